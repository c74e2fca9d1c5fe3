/*
 * Exercises the update manifest fetch end to end over real HTTPS on loopback: the request it
 * sends, its size cap, and the statuses, redirects, bodies and certificates it accepts or refuses.
 * A test gives a site a handler that plays the server, then calls fetch, which runs the coroutine
 * on one pool, hands it a second as its worker and blocks the test thread until an outcome
 * arrives. Failures come back as short strings with a prefix for the exception type, so a test
 * checks which layer refused as well as that something did. Where it matters, the server's record
 * of requests then shows what was really sent.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "UpdateTestSupport.h"
#include "core/TaskPool.h"
#include "https/HttpsTestServer.h"
#include "updates/ManifestRequest.h"

namespace sv::updates {
namespace {

using sv::testing::HttpsTestServer;
using namespace std::chrono_literals;
using testing::officialHost;

// The official website on loopback: a server whose certificate names the
// official host (and a subdomain), reached through connect-to mappings of
// the official host on 443 and 8443 and of the subdomain.
struct Outcome {
    std::optional<UpdateManifest> manifest;
    std::string error;  // empty when the fetch returned a manifest
};

struct OfficialSite {
    explicit OfficialSite(HttpsTestServer::Handler handler) : server(std::move(handler), options()) {}
    // Static, because the constructor calls it while initialising the server, before the pools
    // exist.
    static HttpsTestServer::Options options() {
        HttpsTestServer::Options o;
        o.certificateNames = {officialHost(), "www." + officialHost()};
        return o;
    }
    // The subdomain and port 8443 lead to the same server, so a redirect to either would succeed
    // if it were followed. A refusal therefore comes from the redirect rule and not from an
    // unreachable address.
    http::HttpsGetter getter() const {
        return http::HttpsGetter(
            http::HttpsTransport{{server.connectTo(officialHost()), server.connectTo(officialHost(), 8443),
                                  server.connectTo("www." + officialHost())},
                                 server.caPem()});
    }
    // Runs one whole fetch. The error is classified on the thread that
    // caught it, so no exception object is shared across threads.
    Outcome fetch() { return fetchWith(getter()); }
    Outcome fetchWith(http::HttpsGetter g) {
        std::promise<Outcome> done;
        // The lambda captures nothing and takes all it needs as parameters: a coroutine frame
        // keeps its parameters, but captures live in the closure, a temporary that is gone once
        // this statement ends.
        spawnFlow(caller, [](http::HttpsGetter g, Executor& w, std::promise<Outcome>& out) -> Flow<void> {
            Outcome outcome;
            try {
                outcome.manifest = co_await fetchUpdateManifest(g, w, {});
            } catch (const UpdateCheckError&) {
                outcome.error = "invalidResponse";
            } catch (const DecodingError& e) {
                // The path tells decoding failures apart: a missing team gives "decoding:teamID",
                // while text that is not JSON gives "decoding:" with an empty path.
                outcome.error = "decoding:" + e.path();
            } catch (const UpdateManifestError& e) {
                outcome.error = "manifest:" + std::to_string(int(e.code()));
            } catch (const http::HttpsError& e) {
                // Handlers are tried in order, so std::exception has to stay last or it would take
                // the types derived from it.
                outcome.error = "https:" + std::to_string(int(e.code()));
            } catch (const std::exception& e) {
                outcome.error = std::string("other:") + e.what();
            }
            out.set_value(std::move(outcome));
        }(std::move(g), worker, done));
        // The coroutine may already have set its value here. That is harmless, since the promise's
        // shared state keeps it until the future is read.
        auto future = done.get_future();
        // Well above the request's total timeout of 10 seconds, so a stalled transfer should end
        // by its own limit first.
        if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("fetch never ended");
        return future.get();
    }

    HttpsTestServer server;
    TaskPool caller{1};
    TaskPool worker{1};
};

TEST(ManifestRequestTests, TheAddressAndTheRequest) {
    EXPECT_EQ(updateManifestURL().text(), "https://" + officialHost() + "/updates/latest.json");
    auto request = manifestRequest();
    EXPECT_EQ(request.url, updateManifestURL());
    EXPECT_EQ(request.idleTimeout, seconds(8));
    EXPECT_EQ(request.totalTimeout, seconds(10));
    EXPECT_EQ(request.maxBodyBytes, 65'536u);
    auto manifest = testing::validManifest();
    // The cookie is there to be ignored: if the second fetch sent it back, the exact set of header
    // names below would no longer match.
    OfficialSite site(HttpsTestServer::fixed(200, testing::manifestText(manifest),
                                             {{"Content-Type", "application/json"}, {"Set-Cookie", "s=1"}}));
    auto first = site.fetch();
    ASSERT_TRUE(first.manifest) << first.error;
    EXPECT_EQ(*first.manifest, manifest);
    EXPECT_TRUE(site.fetch().manifest);

    auto requests = site.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/updates/latest.json");
        std::set<std::string> names;
        for (const auto& h : r.headers) names.insert(h.first);
        EXPECT_EQ(names, (std::set<std::string>{"Host", "Accept", "User-Agent"}));
        EXPECT_EQ(r.header("Host"), officialHost());
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), "Sundervale/0.1");
    }
    // Two fetches, two connections: nothing is kept between them.
    EXPECT_EQ(site.server.connectionCount(), 2u);
}

TEST(ManifestRequestTests, TheBodyCapIs65536Bytes) {
    // A valid manifest padded with white space to the size under test.
    auto padded = [](std::size_t size) {
        auto text = testing::manifestText(testing::validManifest());
        // JSON allows trailing white space, so the padded text still decodes and its size is the
        // only thing under test.
        text.resize(size, ' ');
        return text;
    };
    {
        OfficialSite site(HttpsTestServer::fixed(200, padded(65'536)));
        EXPECT_TRUE(site.fetch().manifest);
    }
    {
        OfficialSite site(HttpsTestServer::fixed(200, padded(65'537)));
        EXPECT_EQ(site.fetch().error, "invalidResponse");
    }
    {
        // Announced smaller than it is: the chunks go on past the cap.
        auto body = padded(65'537);
        OfficialSite site([body](HttpsTestServer::Exchange& e) {
            char size[16];
            // 65,537 is 10001 in hexadecimal, so the whole body goes out as one chunk headed
            // "10001".
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            e.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   std::string(size) + body + "\r\n0\r\n\r\n");
        });
        EXPECT_EQ(site.fetch().error, "invalidResponse");
    }
}

TEST(ManifestRequestTests, OnlyStatus200IsAccepted) {
    for (int status : {201, 204, 304, 404, 500}) {
        SCOPED_TRACE(status);
        // The body is a valid manifest each time, leaving the status as the only ground for
        // refusal, even for another success code such as 201.
        OfficialSite site(HttpsTestServer::fixed(status, testing::manifestText(testing::validManifest())));
        EXPECT_EQ(site.fetch().error, "invalidResponse");
    }
}

TEST(ManifestRequestTests, RedirectsStayOnTheOfficialWebsite) {
    auto manifest = testing::manifestText(testing::validManifest());
    struct Case {
        std::string location;
        bool followed;
    };
    // A target is followed when it keeps https, the exact host and the default port, whether
    // relative, absolute or with :443 spelled out. A subdomain, another port, plain http or a user
    // name in the address is refused.
    const Case cases[] = {
        {"/updates/moved.json", true},
        {"https://" + officialHost() + "/updates/moved.json", true},
        {"https://" + officialHost() + ":443/updates/moved.json", true},
        {"https://www." + officialHost() + "/updates/moved.json", false},
        {"https://" + officialHost() + ":8443/updates/moved.json", false},
        {"http://" + officialHost() + "/updates/moved.json", false},
        {"https://me@" + officialHost() + "/updates/moved.json", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.location);
        OfficialSite site([&](HttpsTestServer::Exchange& e) {
            if (e.request().target == "/updates/latest.json") {
                e.respond(302, "", {{"Location", k.location}});
            } else {
                // Any other target gets a good manifest, so a redirect followed by mistake would
                // show up as a success.
                e.respond(200, manifest);
            }
        });
        auto outcome = site.fetch();
        if (k.followed) {
            EXPECT_TRUE(outcome.manifest) << outcome.error;
            EXPECT_EQ(site.server.requests().size(), 2u);
        } else {
            EXPECT_EQ(outcome.error, "invalidResponse");
            // One request means the refusal came before the new address was asked for anything.
            EXPECT_EQ(site.server.requests().size(), 1u);
        }
    }
}

TEST(ManifestRequestTests, BodiesThatAreNotAValidManifest) {
    auto schema2 = testing::validManifest();
    // Still decodes, since only the value is unsupported, so the failure carries the "manifest:"
    // prefix and not "decoding:".
    schema2.schema = 2;
    auto noTeam = testing::validManifest().toJson();
    // Erased from the JSON because the key has to be absent, not merely empty.
    noTeam.erase("teamID");
    const std::pair<std::string, std::string> cases[] = {
        {"<html>not json</html>", "decoding:"},
        {noTeam.dump(), "decoding:teamID"},
        {testing::manifestText(schema2),
         "manifest:" + std::to_string(int(UpdateManifestError::Code::unsupportedSchema))},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        OfficialSite site(HttpsTestServer::fixed(200, body));
        EXPECT_EQ(site.fetch().error, expected);
    }
}

TEST(ManifestRequestTests, TransferFailuresArriveUnchanged) {
    // A server whose certificate is for another name.
    HttpsTestServer::Options other;
    other.certificateNames = {"other.test"};
    HttpsTestServer wrong(HttpsTestServer::fixed(200, "{}"), other);
    // Supplies only the pools and fetchWith here; the getter below maps the official host to the
    // other server.
    OfficialSite site(HttpsTestServer::fixed(200, "{}"));
    // The getter is given that server's own CA, which leaves the certificate's name as the
    // mismatch.
    auto outcome = site.fetchWith(
        http::HttpsGetter(http::HttpsTransport{{wrong.connectTo(officialHost())}, wrong.caPem()}));
    EXPECT_EQ(outcome.error,
              "https:" + std::to_string(int(http::HttpsError::Code::serverCertificateUntrusted)));
}

}  // namespace
}  // namespace sv::updates
