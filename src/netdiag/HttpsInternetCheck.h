#pragma once
// The Internet check over HTTPS: one GET of the captive-network detection page
// of the phone's maker, with short limits, no cookies and no cache; redirects
// are followed only to HTTPS URLs and only a few times, and the body is never
// read. The final status decides. Transfers run on a queue of the check's own.

#include <string>

#include "core/Cancellation.h"
#include "core/SerialQueue.h"
#include "netdiag/InternetCheck.h"
#include "platform/http/HttpsGetter.h"

namespace sv::netdiag {

class HttpsInternetCheck final : public InternetCheck {
  public:
    struct Limits {
        // Longest silence while waiting for the server.
        Duration idle = seconds(5.0);
        // The whole check, every redirect included.
        Duration total = seconds(7.0);
        int maxRedirects = 10;
    };

    // "https://" + the detection host configured for the build + "/hotspot-detect.html".
    static std::string defaultTargetUrl();

    explicit HttpsInternetCheck(http::HttpsGetter getter, std::string targetUrl = defaultTargetUrl());
    HttpsInternetCheck(http::HttpsGetter getter, std::string targetUrl, Limits limits);
    // Stops a transfer that is still running (its `done` reports a failure);
    // checks queued behind it are dropped without a report.
    ~HttpsInternetCheck() override;

    void run(std::function<void(bool reachable)> done) override;

    // Whether a final response means the Internet answered: a status from 200
    // to 399, except a redirect that was not followed (to a URL that is not
    // HTTPS, or without a target), which leaves the question open.
    static bool isReachable(const http::HttpsResponse& response);

  private:
    http::HttpsGetter getter_;
    std::string targetUrl_;
    Limits limits_;
    CancelSource cancel_;
    SerialQueue worker_{"sundervale.internet-check"};
};

}  // namespace sv::netdiag
