/*
 * Runs the HTTPS getter against small local TLS servers whose handlers misbehave in chosen ways,
 * and checks the response or the error code. Most tests build a Site, take a getter that is routed
 * to it and trusts its CA, and adjust the request from request() for the one limit or policy at
 * stake. What the server recorded is the second witness: it shows which requests and header fields
 * really arrived, and that refused connections sent none. Handlers that stall wait for the server
 * to stop, so they do not outlive their test by long.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>

#include "core/TaskPool.h"
#include "https/HttpsTestServer.h"
#include "platform/http/HttpsGetter.h"

namespace sv::http {
namespace {

using sv::testing::HttpsTestServer;
using namespace std::chrono_literals;

// The certificate, the routing and the URLs have to agree on this name, or the handshake would
// fail in tests that are about something else.
constexpr const char* kHost = "site.test";

// Throws on a bad URL, so that a slip in a test shows up as such and not as an error of the
// getter.
Url url(const std::string& text) {
    auto parsed = Url::parse(text);
    if (!parsed) throw std::runtime_error("bad test URL " + text);
    return *parsed;
}

// A server issued for kHost and a getter that reaches it as https://site.test.
struct Site {
    explicit Site(HttpsTestServer::Handler handler) : server(std::move(handler), options()) {}
    // Static because it is called while the server member is still being built, before the object
    // can be used.
    static HttpsTestServer::Options options() {
        HttpsTestServer::Options o;
        o.certificateNames = {kHost};
        return o;
    }
    // Builds a new getter at each call, with the route to this server and the server's own CA as
    // the only one trusted.
    HttpsGetter getter() const {
        return HttpsGetter(HttpsTransport{{server.connectTo(kHost)}, server.caPem()});
    }

    HttpsTestServer server;
};

// The limits are generous so that only tests which lower them run into one. The body is wanted for
// status 200 alone; tests of other statuses rely on that.
HttpsRequest request(const std::string& path = "/doc") {
    HttpsRequest r(url(std::string("https://") + kHost + path));
    r.idleTimeout = 30s;
    r.totalTimeout = 60s;
    r.readBody = [](int status) { return status == 200; };
    return r;
}

// Other kinds of exception pass through and fail the test themselves. If nothing is thrown, the
// failure is recorded and transferFailed is returned, a code that none of these tests expects.
HttpsError::Code errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const HttpsError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no HttpsError";
    return HttpsError::Code::transferFailed;
}

TEST(HttpsGetterTests, ReadsABodyUpToTheCapAndRefusesOneByteMore) {
    const std::size_t cap = 65536;
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;  // chunked, with a smaller Content-Length announced too
        bool accepted;
    };
    const Case cases[] = {
        {"exactly the cap", cap, false, true},
        {"one byte over", cap + 1, false, false},
        {"chunked at the cap", cap, true, true},
        {"chunked, one over, small length announced", cap + 1, true, false},
        {"empty", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler may refer to the case because the site is destroyed at the end of each
        // round, before the case is.
        Site site([&c](HttpsTestServer::Exchange& e) {
            std::string body(c.size, 'x');
            if (!c.chunked) {
                e.respond(200, body);
                return;
            }
            // With chunked encoding the announced length of 10 does not count, so the getter has
            // to go by the bytes that really arrive.
            if (!e.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n"
                        "Connection: close\r\n\r\n"))
                return;
            // One byte over the cap, 65537, goes out as sixteen chunks of 4096 and a last one of
            // 1.
            for (std::size_t at = 0; at < body.size(); at += 4096) {
                std::size_t n = std::min<std::size_t>(4096, body.size() - at);
                char size[16];
                // Chunk sizes are written in hexadecimal: 4096 is sent as 1000.
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                // Sending fails once the getter has given up on a body that is too large, and the
                // handler then has to stop.
                if (!e.send(size) || !e.send(std::string_view(body).substr(at, n)) || !e.send("\r\n")) return;
            }
            e.send("0\r\n\r\n");
        });
        auto r = request();
        r.maxBodyBytes = cap;
        if (c.accepted) {
            auto response = site.getter().get(r);
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body.size(), c.size);
        } else {
            EXPECT_EQ(errorOf([&] { site.getter().get(r); }), HttpsError::Code::bodyTooLarge);
        }
    }
}

TEST(HttpsGetterTests, StatusOtherThanWantedEndsAtTheHeadWithoutReadingTheBody) {
    for (int status : {204, 304, 404, 500}) {
        SCOPED_TRACE(status);
        // The head promises a body that never comes: a client that read it
        // would wait for its 30-second idle limit.
        Site site([status](HttpsTestServer::Exchange& e) {
            std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
            // Responses with 204 and 304 have no body by definition, so only the other two
            // statuses can promise one.
            if (status != 204 && status != 304) head += "Content-Length: 5000\r\n";
            head += "\r\n";
            e.send(head);
            // Keeps the connection open, so the getter cannot finish merely because the server
            // hung up.
            e.waitForStop(120s);
        });
        auto started = std::chrono::steady_clock::now();
        auto response = site.getter().get(request());
        EXPECT_EQ(response.status, status);
        EXPECT_TRUE(response.body.empty());
        // Below the 30 second idle limit, so a getter that waited for the body would fail here
        // even if it returned the right status.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
}

TEST(HttpsGetterTests, SendsOnlyTheGivenHeaderFieldsAndIgnoresTheEnvironmentsProxy) {
    // A proxy that does not exist: taking it from the environment would fail.
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    // The answer sets a cookie to show that no later request carries it.
    Site site(HttpsTestServer::fixed(200, "{}", {{"Set-Cookie", "a=b"}}));
    auto r = request();
    r.headers = {{"Accept", "application/json"}, {"User-Agent", "Sundervale/0.1"}};
    site.getter().get(r);
    site.getter().get(r);

    auto requests = site.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& seen : requests) {
        std::set<std::string> names;
        for (const auto& [name, value] : seen.headers) names.insert(name);
        // Compares the complete set of names: apart from Host, the client adds nothing of its own.
        EXPECT_EQ(names, (std::set<std::string>{"Host", "Accept", "User-Agent"}));
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.target, "/doc");
        // Asked for in lower case although sent as Accept, since header names do not depend on
        // case.
        EXPECT_EQ(seen.header("accept"), "application/json");
        EXPECT_EQ(seen.header("user-agent"), "Sundervale/0.1");
        EXPECT_FALSE(seen.header("cookie"));
    }
    // Without an Accept of the caller's, none is sent (curl would add its own).
    r.headers = {{"User-Agent", "Sundervale/0.1"}};
    site.getter().get(r);
    EXPECT_FALSE(site.server.requests().back().header("accept"));
}

TEST(HttpsGetterTests, RedirectsFollowTheCallersPolicy) {
    Site site([](HttpsTestServer::Exchange& e) {
        const auto& target = e.request().target;
        if (target == "/start") {
            e.respond(302, "", {{"Location", "moved/here"}});  // relative
        } else if (target == "/moved/here") {
            e.respond(200, "landed");
        } else if (target == "/away") {
            e.respond(301, "", {{"Location", "https://elsewhere.test/x"}});
        } else if (target == "/plain") {
            e.respond(307, "", {{"Location", "http://site.test/moved/here"}});
        } else {
            e.respond(404);
        }
    });
    std::vector<std::string> asked;
    auto r = request("/start");
    // The policy is given the target already resolved to a full URL, and records it, so the test
    // sees both what was asked and how often.
    r.followRedirect = [&asked](const Url& to) {
        asked.push_back(to.text());
        // Allows hops within the test site only, so /away is asked about but not followed.
        return to.host() == kHost;
    };
    auto followed = site.getter().get(r);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(std::string(followed.body.begin(), followed.body.end()), "landed");
    EXPECT_EQ(followed.url.text(), "https://site.test/moved/here");
    EXPECT_EQ(followed.redirectsFollowed, 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"https://site.test/moved/here"}));

    // Refused: the redirect itself is the final response, its body unread.
    r.url = url("https://site.test/away");
    auto refused = site.getter().get(r);
    EXPECT_EQ(refused.status, 301);
    EXPECT_EQ(refused.url.text(), "https://site.test/away");
    EXPECT_EQ(asked.back(), "https://elsewhere.test/x");

    // Never to plain http, whatever the policy says.
    asked.clear();
    r.url = url("https://site.test/plain");
    r.followRedirect = [&asked](const Url& to) {
        asked.push_back(to.text());
        return true;
    };
    EXPECT_EQ(site.getter().get(r).status, 307);
    // The policy was not even asked: the scheme is checked before it.
    EXPECT_TRUE(asked.empty());

    // No policy: nothing is followed.
    r.url = url("https://site.test/start");
    r.followRedirect = nullptr;
    EXPECT_EQ(site.getter().get(r).status, 302);
}

TEST(HttpsGetterTests, AFoldedLocationIsFollowedWholeAndOnlyAnEmptyLineEndsTheHead) {
    Site site([](HttpsTestServer::Exchange& e) {
        const auto& target = e.request().target;
        if (target == "/folded") {
            // The second line begins with a blank and so continues the Location value.
            e.send("HTTP/1.1 302 Found\r\nLocation: /moved\r\n /elsewhere\r\nContent-Length: 0\r\n\r\n");
        } else if (target == "/blank-line") {
            // The line with a single blank continues X-Note and does not end the head. If it were
            // taken for the end, the Location after it would be lost and the result would be the
            // 302.
            e.send("HTTP/1.1 302 Found\r\nX-Note: a\r\n \r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n");
        } else {
            e.respond(200, "moved");
        }
    });
    std::vector<std::string> asked;
    auto r = request("/folded");
    r.followRedirect = [&asked](const Url& to) {
        asked.push_back(to.text());
        return true;
    };
    // The whole value, joined by a blank (which the resolution escapes), not
    // its first line.
    EXPECT_EQ(site.getter().get(r).status, 200);
    // The line break and the blank after it become one blank, written as %20 in the resolved URL.
    EXPECT_EQ(asked, (std::vector<std::string>{"https://site.test/moved%20/elsewhere"}));

    asked.clear();
    r.url = url("https://site.test/blank-line");
    EXPECT_EQ(site.getter().get(r).status, 200);
    EXPECT_EQ(asked, (std::vector<std::string>{"https://site.test/moved"}));
}

TEST(HttpsGetterTests, ARedirectLoopStopsAtTheHopCap) {
    Site site(HttpsTestServer::fixed(302, "", {{"Location", "/loop"}}));
    auto r = request("/loop");
    r.maxRedirects = 3;
    r.followRedirect = [](const Url&) { return true; };
    EXPECT_EQ(errorOf([&] { site.getter().get(r); }), HttpsError::Code::tooManyRedirects);
    // The first request and three followed redirects; the fourth is not.
    EXPECT_EQ(site.server.requests().size(), 4u);
}

TEST(HttpsGetterTests, AStalledServerHitsTheIdleLimit) {
    // Takes the request and never answers, so only a time limit can end the transfer.
    Site site([](HttpsTestServer::Exchange& e) { e.waitForStop(120s); });
    auto r = request();
    r.idleTimeout = 300ms;
    r.totalTimeout = 60s;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { site.getter().get(r); }), HttpsError::Code::timedOut);
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the getter really waited and did not fail at once for another
    // reason.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 30s);  // well before the total limit
}

TEST(HttpsGetterTests, ADrippingServerHitsTheTotalLimitAcrossHops) {
    // A redirect first, then a body that keeps coming one byte at a time: the
    // idle limit never fires, the one deadline over both hops does.
    Site site([](HttpsTestServer::Exchange& e) {
        if (e.request().target == "/doc") {
            e.respond(302, "", {{"Location", "/drip"}});
            return;
        }
        // At one byte every 20 milliseconds this body would take over half an hour, so it cannot
        // end before the deadline.
        if (!e.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
        // The wait doubles as the pause between bytes: it is false after 20 milliseconds and true
        // once the server is stopping.
        while (!e.waitForStop(20ms))
            if (!e.send("x")) return;
    });
    auto r = request();
    r.idleTimeout = 20s;
    r.totalTimeout = 800ms;
    // Above the announced length, so the size cap cannot be what ends the transfer.
    r.maxBodyBytes = 200000;
    r.followRedirect = [](const Url&) { return true; };
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { site.getter().get(r); }), HttpsError::Code::timedOut);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 15s);
    // Two requests prove that the redirect was followed and that the limit struck during the
    // second hop.
    EXPECT_EQ(site.server.requests().size(), 2u);
}

TEST(HttpsGetterTests, RefusesACertificateThatDoesNotCheckOut) {
    // Issued for another name.
    HttpsTestServer::Options otherName;
    otherName.certificateNames = {"other.test"};
    HttpsTestServer wrongName(HttpsTestServer::fixed(200, "{}"), otherName);
    // The right CA is trusted and the route is for kHost, so the name in the certificate is the
    // only thing that does not match.
    HttpsGetter toWrongName(HttpsTransport{{wrongName.connectTo(kHost)}, wrongName.caPem()});
    EXPECT_EQ(errorOf([&] { toWrongName.get(request()); }), HttpsError::Code::serverCertificateUntrusted);

    // Issued by a CA the client does not trust.
    Site site(HttpsTestServer::fixed(200, "{}"));
    // Exists only to lend its CA, which did not issue the first site's certificate.
    Site stranger(HttpsTestServer::fixed(200, "{}"));
    HttpsGetter untrusted(HttpsTransport{{site.server.connectTo(kHost)}, stranger.server.caPem()});
    EXPECT_EQ(errorOf([&] { untrusted.get(request()); }), HttpsError::Code::serverCertificateUntrusted);

    // The system's trust store does not know the test CA either.
    HttpsGetter systemTrust(HttpsTransport{{site.server.connectTo(kHost)}, {}});
    EXPECT_EQ(errorOf([&] { systemTrust.get(request()); }), HttpsError::Code::serverCertificateUntrusted);
    // The handshake fails before any request is sent, so neither the path nor the header fields
    // reach a server that was not accepted.
    EXPECT_TRUE(site.server.requests().empty());
}

TEST(HttpsGetterTests, OnlyHttpsIsFetched) {
    Site site(HttpsTestServer::fixed(200, "{}"));
    auto r = request();
    r.url = url("http://site.test/doc");
    EXPECT_EQ(errorOf([&] { site.getter().get(r); }), HttpsError::Code::invalidURL);
    // The scheme is refused before a connection is opened.
    EXPECT_EQ(site.server.connectionCount(), 0u);
}

TEST(HttpsGetterTests, FetchRunsOnAWorkerAndCancellationStopsIt) {
    Site site([](HttpsTestServer::Exchange& e) {
        if (e.request().target == "/stall") {
            e.waitForStop(120s);
            return;
        }
        e.respond(200, "ok");
    });
    // Two pools, so that the flow starts on one while the fetch is handed to the other.
    TaskPool caller(1);
    TaskPool worker(1);
    auto getter = site.getter();

    std::promise<int> status;
    // The flow gets all it needs as parameters, which are kept in the coroutine's frame. Captures
    // would belong to the lambda object, which is gone after this statement while the flow may
    // still be running.
    spawnFlow(caller, [](HttpsGetter g, Executor& w, HttpsRequest r, std::promise<int>& out) -> Flow<void> {
        auto response = co_await g.fetch(w, std::move(r), {});
        out.set_value(response.status);
    }(getter, worker, request(), status));
    auto done = status.get_future();
    // A bounded wait that ends the test on failure, because get() on a promise that is never
    // fulfilled would hang.
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(done.get(), 200);

    CancelSource cancel;
    std::promise<std::exception_ptr> ended;
    spawnFlow(
        caller,
        [](HttpsGetter g, Executor& w, HttpsRequest r, CancelToken t) -> Flow<void> {
            co_await g.fetch(w, std::move(r), std::move(t));
        }(getter, worker, request("/stall"), cancel.token()),
        [&ended](std::exception_ptr e) { ended.set_value(e); });
    // The count includes the first fetch. Waiting for the second request makes sure the
    // cancellation meets a transfer in progress and not one that has yet to start.
    ASSERT_TRUE(site.server.waitForRequests(2, 60s));
    cancel.cancel();
    auto outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
    // The flow's end handler receives the exception, and it must be a cancellation, not a transfer
    // error.
    EXPECT_TRUE(isCancellation(outcome.get()));
    // The blocking form stops too.
    CancelSource cancelAgain;
    auto blocking =
        std::async(std::launch::async, [&] { getter.get(request("/stall"), cancelAgain.token()); });
    // The third request in all; again the transfer has to be under way before it is cancelled.
    ASSERT_TRUE(site.server.waitForRequests(3, 60s));
    cancelAgain.cancel();
    ASSERT_EQ(blocking.wait_for(60s), std::future_status::ready);
    // The future hands on what get() threw in the other thread.
    EXPECT_THROW(blocking.get(), CancellationError);
}

}  // namespace
}  // namespace sv::http
