/*
 * Tests for internet access by fetching one HTTPS address on a worker and judging only the status
 * of the answer. The result reaches the caller through a callback, and a failed request counts as
 * unreachable.
 */
#include "netdiag/HttpsInternetCheck.h"

namespace sv::netdiag {

#ifndef SUNDERVALE_CAPTIVE_CHECK_HOST
#define SUNDERVALE_CAPTIVE_CHECK_HOST "captive.apple.com"
#endif

std::string HttpsInternetCheck::defaultTargetUrl() {
    return std::string("https://") + SUNDERVALE_CAPTIVE_CHECK_HOST + "/hotspot-detect.html";
}

HttpsInternetCheck::HttpsInternetCheck(http::HttpsGetter getter, std::string targetUrl)
    : HttpsInternetCheck(std::move(getter), std::move(targetUrl), Limits{}) {}

HttpsInternetCheck::HttpsInternetCheck(http::HttpsGetter getter, std::string targetUrl, Limits limits)
    : getter_(std::move(getter)), targetUrl_(std::move(targetUrl)), limits_(limits) {}

HttpsInternetCheck::~HttpsInternetCheck() {
    // Runs before the members are destroyed, so a request still in flight is told to stop first.
    cancel_.cancel();
}

bool HttpsInternetCheck::isReachable(const http::HttpsResponse& response) {
    int s = response.status;
    // These redirects fail although they lie within 200 to 399: 204 passes, 302 and 404 do not.
    bool unfollowedRedirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    return s >= 200 && s <= 399 && !unfollowedRedirect;
}

void HttpsInternetCheck::run(std::function<void(bool reachable)> done) {
    auto url = http::Url::parse(targetUrl_);
    if (!url || url->scheme() != "https") {
        // A bad address is reported on the calling thread before run() returns; other results come
        // from the worker.
        done(false);
        return;
    }
    http::HttpsRequest request(*url);
    request.headers = {{"User-Agent", "Sundervale/0.1"}};
    request.idleTimeout = limits_.idle;
    request.totalTimeout = limits_.total;
    request.maxRedirects = limits_.maxRedirects;
    // The getter offers only HTTPS targets; each of them is followed.
    request.followRedirect = [](const http::Url&) { return true; };
    // Only the status counts: the transfer ends with the head.
    request.readBody = [](int) { return false; };
    // The job holds its own copies and no pointer to this object.
    worker_.async([getter = getter_, request = std::move(request), token = cancel_.token(),
                   done = std::move(done)]() mutable {
        bool reachable = false;
        try {
            reachable = isReachable(getter.get(request, token));
        } catch (...) {
            // Every failure (time-out, no route, TLS, cancellation) is a failed check.
        }
        // Called outside the try, so an exception from the callback is not mistaken for a failed
        // request.
        auto report = std::move(done);
        report(reachable);
    });
}

}  // namespace sv::netdiag
