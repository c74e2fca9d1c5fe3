#pragma once
// The manifest fetch: one HTTPS GET of the official manifest address with
// short limits, status 200 only, a capped body, and redirects followed only
// within the official website; the body decoded and validated.

#include <stdexcept>

#include "core/Executor.h"
#include "core/Flow.h"
#include "platform/http/HttpsGetter.h"
#include "updates/UpdateManifest.h"

namespace sv::updates {

class UpdateCheckError : public std::runtime_error {
  public:
    enum class Code { invalidResponse };
    explicit UpdateCheckError(Code code);
    Code code() const { return code_; }

  private:
    Code code_;
};

// https://<official host>/updates/latest.json
const http::Url& updateManifestURL();

// The redirect decision: followed only to an official-website URL.
bool followsOfficialWebsiteRedirect(const http::Url& target);

// The request: "Accept: application/json", "User-Agent: Sundervale/0.1", 8 s
// idle and 10 s in all, at most 65,536 bytes, the body read only for 200.
http::HttpsRequest manifestRequest();

// Judges a finished transfer: status 200 or invalidResponse, then the body
// decoded (DecodingError) and validated (UpdateManifestError).
UpdateManifest manifestFromResponse(const http::HttpsResponse& response);

// One whole fetch on `worker`, awaited from the caller's executor. Transfer
// failures arrive as HttpsError (an oversized body as invalidResponse).
Flow<UpdateManifest> fetchUpdateManifest(http::HttpsGetter getter, Executor& worker, CancelToken token);

}  // namespace sv::updates
