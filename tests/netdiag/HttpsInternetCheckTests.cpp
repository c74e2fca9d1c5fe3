/*
 * Drives the HTTPS reachability check against a local test server and judges it by the boolean it
 * reports and by what the server saw. Detector joins the server to a getter that maps made-up host
 * names to it and trusts its CA, and runOnce turns the asynchronous callback into a return value.
 * The later tests cover redirects, trust, time limits and the monitor that starts the check.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "https/HttpsTestServer.h"
#include "netdiag/HttpsInternetCheck.h"
#include "netdiag/OneCableNetworkMonitor.h"

namespace sv::netdiag {
namespace {

using sv::testing::HttpsTestServer;
using namespace std::chrono_literals;

constexpr const char* host = "captive.test";
const std::string target = std::string("https://") + host + "/hotspot-detect.html";

struct Detector {
    explicit Detector(HttpsTestServer::Handler handler) : server(std::move(handler), options()) {}
    // The certificate names both hosts, so a redirect from one to the other still passes name
    // verification.
    static HttpsTestServer::Options options() {
        HttpsTestServer::Options o;
        o.certificateNames = {host, "elsewhere.test"};
        return o;
    }
    // Both names are routed to the local server, so no DNS lookup or outside host is needed, and
    // the server's own CA is what makes its certificate acceptable.
    http::HttpsGetter getter() const {
        return http::HttpsGetter(http::HttpsTransport{
            {server.connectTo(host), server.connectTo("elsewhere.test")}, server.caPem()});
    }
    std::unique_ptr<HttpsInternetCheck> check(HttpsInternetCheck::Limits limits = {}) const {
        return std::make_unique<HttpsInternetCheck>(getter(), target, limits);
    }
    HttpsTestServer server;
};

// Blocks until the callback has delivered its answer through the promise.
bool runOnce(InternetCheck& check) {
    std::promise<bool> result;
    auto future = result.get_future();
    check.run([&result](bool reachable) { result.set_value(reachable); });
    if (future.wait_for(60s) != std::future_status::ready) {
        // Recorded as a failure of its own, since a bare false would let a hang pass wherever the
        // caller expects an unreachable result.
        ADD_FAILURE() << "the check never finished";
        return false;
    }
    return future.get();
}

TEST(HttpsInternetCheck, TheFinalStatusDecides) {
    struct Case {
        int status;
        bool reachable;
    };
    // The values sit on both sides of the accepted range: 200 and 399 pass, 199 and 404 do not.
    for (auto c : {Case{200, true}, Case{204, true}, Case{304, true}, Case{399, true}, Case{404, false},
                   Case{500, false}, Case{199, false}}) {
        Detector detector(HttpsTestServer::fixed(c.status));
        EXPECT_EQ(runOnce(*detector.check()), c.reachable) << c.status;
    }
}

TEST(HttpsInternetCheck, SendsOneBareGetAndNeverReadsTheBody) {
    // A body far larger than any the HTTPS layer would read.
    Detector detector(HttpsTestServer::fixed(200, std::string(1 << 20, 'x')));
    EXPECT_TRUE(runOnce(*detector.check()));
    auto requests = detector.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/hotspot-detect.html");
    EXPECT_EQ(r.header("User-Agent"), "Sundervale/0.1");
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
    EXPECT_EQ(r.header("Host"), host);
}

TEST(HttpsInternetCheck, RedirectsOnlyToHttpsAndOnlyAFewTimes) {
    struct Case {
        const char* name;
        HttpsTestServer::Handler handler;
        bool reachable;
    };
    auto redirectTo = [](std::string location, int finalStatus) {
        return [location, finalStatus](HttpsTestServer::Exchange& e) {
            // Only the first path redirects and any other gets the final status, so one server
            // plays both hops. For the plain HTTP case that status is 200: following the redirect
            // would report success, so false shows it was not followed.
            if (e.request().target == "/hotspot-detect.html")
                e.respond(302, {}, {{"Location", location}});
            else
                e.respond(finalStatus);
        };
    };
    const Case cases[] = {
        {"to another HTTPS host, then 204", redirectTo("https://elsewhere.test/ok", 204), true},
        {"to a page that is missing", redirectTo("/gone", 404), false},
        {"to plain HTTP, which is not followed", redirectTo("http://elsewhere.test/ok", 200), false},
        {"a redirect without a target", [](auto& e) { e.respond(302); }, false},
        {"a redirect loop",
         [](auto& e) {
             e.respond(307, {}, {{"Location", "/hotspot-detect.html"}});
         },
         false},
    };
    // The loop case runs here with the default limits, which must end it too.
    for (auto& c : cases) {
        Detector detector(c.handler);
        EXPECT_EQ(runOnce(*detector.check()), c.reachable) << c.name;
    }
    Detector loop([](auto& e) { e.respond(307, {}, {{"Location", "/hotspot-detect.html"}}); });
    HttpsInternetCheck::Limits limits;
    // With three redirects allowed the server sees 1 + 3 = 4 requests, and the fourth answer,
    // again a redirect, is not followed.
    limits.maxRedirects = 3;
    EXPECT_FALSE(runOnce(*loop.check(limits)));
    EXPECT_EQ(loop.server.requests().size(), 4u) << "the first request and three redirects";
}

TEST(HttpsInternetCheck, FailsWithoutAServerOrWithAnUntrustedOne) {
    // The name is sent to a loopback port where this test starts no server, so the attempt fails
    // before any HTTP exchange.
    HttpsInternetCheck noServer(http::HttpsGetter(http::HttpsTransport{{"captive.test:443:127.0.0.1:9"}, {}}),
                                target);
    EXPECT_FALSE(runOnce(noServer));

    Detector detector(HttpsTestServer::fixed(204));
    // Same server and route as a working check, but with an empty CA, so trust is the only
    // difference.
    HttpsInternetCheck untrusted(
        http::HttpsGetter(http::HttpsTransport{{detector.server.connectTo(host)}, {}}), target);
    EXPECT_FALSE(runOnce(untrusted)) << "the server's CA is not trusted";

    HttpsInternetCheck plain(detector.getter(), "http://captive.test/hotspot-detect.html");
    EXPECT_FALSE(runOnce(plain));
    // The one connection belongs to the untrusted attempt above; the plain URL added none.
    EXPECT_EQ(detector.server.connectionCount(), 1u) << "nothing is sent for a URL that is not HTTPS";
}

TEST(HttpsInternetCheck, ASilentServerFailsWithinTheLimits) {
    Detector detector([](HttpsTestServer::Exchange& e) { e.waitForStop(120s); });
    HttpsInternetCheck::Limits limits;
    // Both limits are far shorter than the handler's wait of 120 seconds, so only they can end the
    // check in time.
    limits.idle = 200ms;
    limits.total = 400ms;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runOnce(*detector.check(limits)));
    EXPECT_EQ(detector.server.requests().size(), 1u) << "the request arrived; only the answer never came";
    // Generous for a busy machine, far below the minute the server would stall.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HttpsInternetCheck, TwoCallsOnTheMonitorMakeOneRequest) {
    Detector detector(HttpsTestServer::fixed(204));
    ManualExecutor main;
    // The first two dependencies stay null because this test needs only the internet check.
    auto monitor =
        OneCableNetworkMonitor::create(main, {nullptr, nullptr, std::shared_ptr(detector.check())});
    // The executor is not run between the two calls, so the second arrives while the first is
    // still in the checking state.
    monitor->runInternetCheck();
    monitor->runInternetCheck();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (monitor->inputs.get().internetCheck == InternetCheckState::checking &&
           std::chrono::steady_clock::now() < deadline) {
        // The result reaches the monitor's inputs through this executor, so the loop has to keep
        // running it while the request proceeds on its own.
        main.runUntilIdle();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(monitor->inputs.get().internetCheck, InternetCheckState::reachable);
    EXPECT_EQ(detector.server.requests().size(), 1u);
}

// Only parses the built-in URL; nothing is sent to it.
TEST(HttpsInternetCheck, TheBuildsTargetIsTheDetectionPageOverHttps) {
    auto url = http::Url::parse(HttpsInternetCheck::defaultTargetUrl());
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_FALSE(url->host().empty());
    EXPECT_EQ(url->port(), std::nullopt);
    EXPECT_TRUE(url->text().ends_with("/hotspot-detect.html"));
}

}  // namespace
}  // namespace sv::netdiag
