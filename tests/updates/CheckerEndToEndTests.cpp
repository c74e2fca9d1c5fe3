/*
 * Runs the update checker with its real fetch function against an HTTPS server on loopback,
 * through several releases in a row. The test publishes a manifest, moves the simulated time on,
 * and waits until the checker has fetched and judged it. Two clocks are at work: the checker's
 * schedule follows the fixture's simulated time, while the request takes real time on a worker.
 * The number of requests the server saw is compared after each automatic check, which shows that
 * one day brings exactly one fetch.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "CheckerFixture.h"
#include "core/TaskPool.h"
#include "https/HttpsTestServer.h"

namespace sv::updates {
namespace {

using sv::testing::HttpsTestServer;
using testing::CheckerFixture;
using testing::officialHost;
using testing::validManifest;
using namespace std::chrono_literals;

// The official website on loopback, serving whatever manifest the test sets.
class ManifestSite {
  public:
    ManifestSite() : server([this](HttpsTestServer::Exchange& e) { serve(e); }, options()) {}
    void publish(const UpdateManifest& m) {
        std::lock_guard lock(mutex_);
        body_ = testing::manifestText(m);
    }
    http::HttpsGetter getter() const {
        // The official host name is routed to the local server, whose own CA is the one given to
        // the transport, so the certificate is still checked against the real name.
        return http::HttpsGetter(http::HttpsTransport{{server.connectTo(officialHost())}, server.caPem()});
    }

  private:
    static HttpsTestServer::Options options() {
        HttpsTestServer::Options o;
        o.certificateNames = {officialHost()};
        return o;
    }
    void serve(HttpsTestServer::Exchange& e) {
        std::string body;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and sent after it, so publish() never waits for a slow
            // response.
            body = body_;
        }
        if (e.request().target != "/updates/latest.json") {
            e.respond(404);
            return;
        }
        e.respond(200, body, {{"Content-Type", "application/json"}});
    }

    std::mutex mutex_;
    std::string body_;

  public:
    // Declared after the mutex and the body its handler uses: they exist before the first request
    // can come in and outlive the server.
    HttpsTestServer server;
};

TEST(CheckerEndToEndTests, AServedManifestDrivesTheCheckerFromNoUpdateToASkippedVersion) {
    ManifestSite site;
    site.publish(validManifest("9.4.0", 400));
    // Destruction runs backwards from the fixture: the checker goes first, then the worker, and
    // the site last.
    TaskPool worker(1);
    CheckerFixture f;
    f.checker = UpdateChecker::create(
        f.settings, f.main, f.dependencies(UpdateChecker::defaultFetchManifest(worker, site.getter())));
    auto& c = *f.checker;
    c.startAutomaticChecks([&f] { return f.gateOpen; });

    // The fetch runs on a real worker: wait for its answer to arrive.
    auto checkEnds = [&] {
        // A real deadline, because simulated time stands still while the worker fetches. Each
        // round runs the main executor, which delivers the answer that ends the check.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            f.settle();
            if (!c.checking.get()) return true;
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };

    // The first automatic check is due 30 s after the start. The site offers 9.4.0 (400), the very
    // version the fixture runs, so there is no update.
    f.advance(30);
    ASSERT_TRUE(checkEnds());
    EXPECT_EQ(site.server.requests().size(), 1u);
    EXPECT_EQ(c.message.get(), "Automatic checks run once a day. Downloads open in your browser.");
    EXPECT_FALSE(c.availableUpdate.get());
    EXPECT_FALSE(c.reminderUpdate.get());

    // A new release: the next day's check finds it and the card comes up.
    site.publish(validManifest("9.5.0", 500));
    f.advance(86'400);
    ASSERT_TRUE(checkEnds());
    EXPECT_EQ(site.server.requests().size(), 2u);
    EXPECT_EQ(c.message.get(), "Sundervale 9.5.0 (500) is available.");
    EXPECT_EQ(c.availableUpdate.get(), validManifest("9.5.0", 500));
    EXPECT_TRUE(c.automaticUpdatePending.get());
    // Asserted, not expected, since the next line dereferences it.
    ASSERT_EQ(c.reminderUpdate.get(), validManifest("9.5.0", 500));
    c.markReminderShown(*c.reminderUpdate.get());
    EXPECT_FALSE(c.automaticUpdatePending.get());

    // Skipped: the same release is not reminded about again.
    c.skipVersion();
    EXPECT_FALSE(c.reminderUpdate.get());
    f.advance(86'400);
    ASSERT_TRUE(checkEnds());
    EXPECT_EQ(site.server.requests().size(), 3u);
    // Skipping silences the reminder only; the update itself stays on offer.
    EXPECT_EQ(c.availableUpdate.get(), validManifest("9.5.0", 500));
    EXPECT_FALSE(c.automaticUpdatePending.get());
    EXPECT_FALSE(c.reminderUpdate.get());
    EXPECT_EQ(f.storedPolicy().skippedVersion, "9.5.0");

    // A manifest the site got wrong withdraws the offer.
    auto foreign = validManifest("9.6.0", 600);
    // Newer than anything before, but its download is on another host. The manifest is refused and
    // the earlier 9.5.0 offer is dropped with it.
    foreign.downloadURL = *http::Url::parse("https://downloads.example.org/Sundervale.tar.gz");
    site.publish(foreign);
    c.checkNow();
    ASSERT_TRUE(checkEnds());
    EXPECT_EQ(c.message.get(),
              "Update check failed: The update link is outside the official Sundervale website.");
    EXPECT_FALSE(c.availableUpdate.get());
    f.checker.reset();
}

}  // namespace
}  // namespace sv::updates
