#pragma once
// One HTTPS GET over libcurl: HTTPS only, no proxy from the environment, no
// cookies, no cache, only the caller's header fields; redirects decided by the
// caller's policy under one deadline and a hop cap; the status judged from the
// head so an unwanted body is never read; the body capped as it arrives.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Cancellation.h"
#include "core/Executor.h"
#include "core/Flow.h"
#include "core/Time.h"
#include "platform/http/Url.h"

namespace sv::http {

struct HttpsHeader {
    std::string name;
    std::string value;
};

struct HttpsRequest {
    explicit HttpsRequest(Url target) : url(std::move(target)) {}

    Url url;
    // The only header fields sent besides the ones HTTP itself needs (Host).
    std::vector<HttpsHeader> headers;
    // Longest wait for the next bytes from the server (connecting included).
    Duration idleTimeout = seconds(60);
    // One deadline for the whole transfer, every redirect hop included.
    Duration totalTimeout = seconds(60);
    // A body longer than this fails with bodyTooLarge as soon as the first
    // byte past it arrives, whatever length the server announced.
    std::size_t maxBodyBytes = 65536;
    // Redirects followed at most; one more fails with tooManyRedirects.
    int maxRedirects = 10;
    // Asked for every redirect (301, 302, 303, 307, 308 with a Location) whose
    // target, resolved against the current URL, is an https URL. True follows
    // it; false (or no policy) makes the redirect response the final one.
    std::function<bool(const Url& target)> followRedirect;
    // Whether the body of the final response with this status is read. When
    // false (or no predicate) the transfer ends with the head, body empty.
    std::function<bool(int status)> readBody;
};

struct HttpsResponse {
    int status = 0;
    // The URL that gave the final response.
    Url url;
    std::vector<std::uint8_t> body;
    int redirectsFollowed = 0;
};

class HttpsError : public std::runtime_error {
  public:
    enum class Code {
        invalidURL,
        cannotFindHost,
        cannotConnect,
        secureConnectionFailed,
        serverCertificateUntrusted,
        timedOut,
        networkConnectionLost,
        badServerResponse,
        bodyTooLarge,
        tooManyRedirects,
        transferFailed,
    };
    // `what()` is the user-facing description of the code.
    HttpsError(Code code, std::string detail = {});
    Code code() const { return code_; }
    // What curl said, for the log; may be empty.
    const std::string& detail() const { return detail_; }

  private:
    Code code_;
    std::string detail_;
};

// Where connections go and whom to trust. The default resolves names with the
// system and trusts the system's certificate store; tests map the official
// host onto a loopback server and trust that server's own CA, so certificate
// and host-name checks stay on.
struct HttpsTransport {
    // curl's connect-to entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
    std::vector<std::string> connectTo;
    // PEM certificates that are the only trusted roots; empty: the system's.
    std::string trustedRootsPem;
};

class HttpsGetter {
  public:
    explicit HttpsGetter(HttpsTransport transport = {}) : transport_(std::move(transport)) {}

    // Runs the whole transfer on the calling thread. Throws HttpsError, or
    // CancellationError once `token` is cancelled (the transfer stops at once).
    HttpsResponse get(const HttpsRequest& request, const CancelToken& token = {}) const;

    // The same transfer on `worker`, awaited from the calling flow. Cancelling
    // `token` ends the wait at once and stops the transfer.
    Flow<HttpsResponse> fetch(Executor& worker, HttpsRequest request, CancelToken token) const;

  private:
    HttpsTransport transport_;
};

}  // namespace sv::http
