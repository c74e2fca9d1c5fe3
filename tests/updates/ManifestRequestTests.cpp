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
struct OfficialSite {
    explicit OfficialSite(HttpsTestServer::Handler handler) : server(std::move(handler), options()) {}
    static HttpsTestServer::Options options() {
        HttpsTestServer::Options o;
        o.certificateNames = {officialHost(), "www." + officialHost()};
        return o;
    }
    http::HttpsGetter getter() const {
        return http::HttpsGetter(
            http::HttpsTransport{{server.connectTo(officialHost()), server.connectTo(officialHost(), 8443),
                                  server.connectTo("www." + officialHost())},
                                 server.caPem()});
    }
    // Runs one whole fetch; the manifest, or the error it threw.
    std::pair<std::optional<UpdateManifest>, std::exception_ptr> fetch() {
        std::promise<std::pair<std::optional<UpdateManifest>, std::exception_ptr>> done;
        spawnFlow(caller, [](http::HttpsGetter g, Executor& w, auto& out) -> Flow<void> {
            try {
                auto m = co_await fetchUpdateManifest(g, w, {});
                out.set_value({m, nullptr});
            } catch (...) {
                out.set_value({std::nullopt, std::current_exception()});
            }
        }(getter(), worker, done));
        auto future = done.get_future();
        if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("fetch never ended");
        return future.get();
    }

    HttpsTestServer server;
    TaskPool caller{1};
    TaskPool worker{1};
};

template <class E>
bool throws(const std::exception_ptr& error, std::function<bool(const E&)> check = nullptr) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E& e) {
        return !check || check(e);
    } catch (...) {
    }
    return false;
}

bool invalidResponse(const std::exception_ptr& e) {
    return throws<UpdateCheckError>(e);
}

TEST(ManifestRequestTests, TheAddressAndTheRequest) {
    EXPECT_EQ(updateManifestURL().text(), "https://" + officialHost() + "/updates/latest.json");
    auto manifest = testing::validManifest();
    OfficialSite site(HttpsTestServer::fixed(200, testing::manifestText(manifest),
                                             {{"Content-Type", "application/json"}, {"Set-Cookie", "s=1"}}));
    auto [first, error] = site.fetch();
    ASSERT_TRUE(first) << (error ? "failed" : "");
    EXPECT_EQ(*first, manifest);
    auto [second, error2] = site.fetch();
    EXPECT_TRUE(second);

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
        text.resize(size, ' ');
        return text;
    };
    {
        OfficialSite site(HttpsTestServer::fixed(200, padded(65'536)));
        EXPECT_TRUE(site.fetch().first);
    }
    {
        OfficialSite site(HttpsTestServer::fixed(200, padded(65'537)));
        EXPECT_TRUE(invalidResponse(site.fetch().second));
    }
    {
        // Announced smaller than it is: the chunks go on past the cap.
        auto body = padded(65'537);
        OfficialSite site([body](HttpsTestServer::Exchange& e) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            e.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   std::string(size) + body + "\r\n0\r\n\r\n");
        });
        EXPECT_TRUE(invalidResponse(site.fetch().second));
    }
}

TEST(ManifestRequestTests, OnlyStatus200IsAccepted) {
    for (int status : {201, 204, 304, 404, 500}) {
        SCOPED_TRACE(status);
        OfficialSite site(HttpsTestServer::fixed(status, testing::manifestText(testing::validManifest())));
        EXPECT_TRUE(invalidResponse(site.fetch().second));
    }
}

TEST(ManifestRequestTests, RedirectsStayOnTheOfficialWebsite) {
    auto manifest = testing::manifestText(testing::validManifest());
    const std::pair<std::string, bool> cases[] = {
        {"/updates/moved.json", true},
        {"https://" + officialHost() + "/updates/moved.json", true},
        {"https://" + officialHost() + ":443/updates/moved.json", true},
        {"https://www." + officialHost() + "/updates/moved.json", false},
        {"https://" + officialHost() + ":8443/updates/moved.json", false},
        {"http://" + officialHost() + "/updates/moved.json", false},
        {"https://me@" + officialHost() + "/updates/moved.json", false},
    };
    for (const auto& [location, followed] : cases) {
        SCOPED_TRACE(location);
        OfficialSite site([&](HttpsTestServer::Exchange& e) {
            if (e.request().target == "/updates/latest.json") {
                e.respond(302, "", {{"Location", location}});
            } else {
                e.respond(200, manifest);
            }
        });
        auto [m, error] = site.fetch();
        if (followed) {
            EXPECT_TRUE(m);
            EXPECT_EQ(site.server.requests().size(), 2u);
        } else {
            EXPECT_TRUE(invalidResponse(error));
            EXPECT_EQ(site.server.requests().size(), 1u);
        }
    }
}

TEST(ManifestRequestTests, BodiesThatAreNotAValidManifest) {
    auto schema2 = testing::validManifest();
    schema2.schema = 2;
    auto noTeam = testing::validManifest().toJson();
    noTeam.erase("teamID");
    {
        OfficialSite site(HttpsTestServer::fixed(200, "<html>not json</html>"));
        EXPECT_TRUE(throws<DecodingError>(site.fetch().second));
    }
    {
        OfficialSite site(HttpsTestServer::fixed(200, noTeam.dump()));
        EXPECT_TRUE(throws<DecodingError>(site.fetch().second,
                                          [](const DecodingError& e) { return e.path() == "teamID"; }));
    }
    {
        OfficialSite site(HttpsTestServer::fixed(200, testing::manifestText(schema2)));
        EXPECT_TRUE(throws<UpdateManifestError>(site.fetch().second, [](const UpdateManifestError& e) {
            return e.code() == UpdateManifestError::Code::unsupportedSchema;
        }));
    }
}

TEST(ManifestRequestTests, TransferFailuresArriveUnchanged) {
    // A server whose certificate is for another name.
    HttpsTestServer::Options other;
    other.certificateNames = {"other.test"};
    HttpsTestServer wrong(HttpsTestServer::fixed(200, "{}"), other);
    OfficialSite site(HttpsTestServer::fixed(200, "{}"));
    http::HttpsGetter getter(http::HttpsTransport{{wrong.connectTo(officialHost())}, wrong.caPem()});
    std::promise<std::exception_ptr> done;
    spawnFlow(
        site.caller,
        [](http::HttpsGetter g, Executor& w) -> Flow<void> { co_await fetchUpdateManifest(g, w, {}); }(
                                                 getter, site.worker),
        [&done](std::exception_ptr e) { done.set_value(e); });
    auto error = done.get_future().get();
    EXPECT_TRUE(throws<http::HttpsError>(error, [](const http::HttpsError& e) {
        return e.code() == http::HttpsError::Code::serverCertificateUntrusted;
    }));
}

}  // namespace
}  // namespace sv::updates
