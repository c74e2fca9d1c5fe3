/*
 * Builds the GET for the update manifest, runs it on a worker and turns the response into a
 * manifest. manifestRequest sets the limits and the redirect and body rules, the getter does the
 * transfer, and manifestFromResponse judges the result, so a manifest reaches the caller only
 * after status, decoding and validation have passed.
 */
#include "updates/ManifestRequest.h"

#include "core/BuildInfo.h"
#include "core/Text.h"

namespace sv::updates {

UpdateCheckError::UpdateCheckError(Code code)
    : std::runtime_error(tr("The update server returned an invalid response.")), code_(code) {}

const http::Url& updateManifestURL() {
    // Parsed on the first call and shared afterwards; if the lambda throws, the static stays
    // uninitialised and the next call tries again.
    static const http::Url url = [] {
        auto parsed = http::Url::parse("https://" + std::string(buildinfo::officialWebsiteHost) +
                                       "/updates/latest.json");
        // The host is checked when the build is configured, so this holds.
        if (!parsed) throw std::logic_error("the official manifest address does not form a URL");
        return *parsed;
    }();
    return url;
}

bool followsOfficialWebsiteRedirect(const http::Url& target) {
    return isOfficialWebsiteURL(target);
}

http::HttpsRequest manifestRequest() {
    http::HttpsRequest request(updateManifestURL());
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "Sundervale/0.1"}};
    request.idleTimeout = seconds(8);
    request.totalTimeout = seconds(10);
    request.maxBodyBytes = 65'536;
    request.followRedirect = followsOfficialWebsiteRedirect;
    request.readBody = [](int status) { return status == 200; };
    return request;
}

UpdateManifest manifestFromResponse(const http::HttpsResponse& response) {
    // The status is tested before decoding because readBody declines the body for anything but
    // 200.
    if (response.status != 200) throw UpdateCheckError(UpdateCheckError::Code::invalidResponse);
    auto manifest = UpdateManifest::decode(response.body);
    manifest.validate();
    return manifest;
}

Flow<UpdateManifest> fetchUpdateManifest(http::HttpsGetter getter, Executor& worker, CancelToken token) {
    http::HttpsResponse response;
    try {
        response = co_await getter.fetch(worker, manifestRequest(), std::move(token));
    } catch (const http::HttpsError& e) {
        // An oversized body is a bad answer, not a failed transfer, so it gets the same error as a
        // wrong status.
        if (e.code() == http::HttpsError::Code::bodyTooLarge)
            throw UpdateCheckError(UpdateCheckError::Code::invalidResponse);
        throw;
    }
    co_return manifestFromResponse(response);
}

}  // namespace sv::updates
