// Browsing and resolving against real avahi-daemons, on a veth pair between
// two network namespaces this test makes (no multicast leaves the machine).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/SerialQueue.h"
#include "platform/net/AvahiServiceBrowser.h"
#include "support/avahi/AvahiLink.h"

namespace sv::net {
namespace {

using namespace std::chrono_literals;

constexpr const char* type = "_sundervale._tcp";

// Every list the browser delivered, and waits on the latest one.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<BrowseResult>> lists;
    bool offExecutor = false;

    ServiceBrowser::OnResults sink(SerialQueue& queue) {
        return [this, &queue](const std::vector<BrowseResult>& r) {
            std::lock_guard lock(mutex);
            if (!queue.isCurrent()) offExecutor = true;
            lists.push_back(r);
            cv.notify_all();
        };
    }
    template <class P>
    bool waitLatest(P pred, std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return !lists.empty() && pred(lists.back()); });
    }
    std::vector<BrowseResult> latest() {
        std::lock_guard lock(mutex);
        return lists.empty() ? std::vector<BrowseResult>{} : lists.back();
    }
};

std::vector<std::string> names(const std::vector<BrowseResult>& r) {
    std::vector<std::string> out;
    for (auto& x : r) out.push_back(x.service.name);
    return out;
}

ServiceResolver::Result resolveNow(ServiceResolver& resolver, const ServiceEndpoint& service,
                                   SerialQueue& queue) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<ServiceResolver::Result> out;
    resolver.resolve(service, queue.executor(), [&](ServiceResolver::Result r) {
        std::lock_guard lock(m);
        out = std::move(r);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait_for(lock, 60s, [&] { return out.has_value(); });
    return out.value_or(ServiceResolver::Result{std::nullopt, "no answer"});
}

// Resolves until the answer has `port` (the device's records may take a
// moment to replace the old ones).
std::optional<Endpoint> resolvePort(ServiceResolver& resolver, const ServiceEndpoint& service,
                                    SerialQueue& queue, std::uint16_t port) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = resolveNow(resolver, service, queue);
        if (r.endpoint && r.endpoint->port == port) return r.endpoint;
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

bool dials(const Endpoint& endpoint, SerialQueue& queue) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<ConnectionState> final;
    auto c = Connection::tcp(queue.executor(), endpoint);
    c->setStateHandler([&](ConnectionState s, std::error_code) {
        if (s != ConnectionState::ready && s != ConnectionState::failed && s != ConnectionState::waiting)
            return;
        std::lock_guard lock(m);
        final = s;
        cv.notify_all();
    });
    c->start();
    std::unique_lock lock(m);
    cv.wait_for(lock, 60s, [&] { return final.has_value(); });
    bool ready = final == ConnectionState::ready;
    lock.unlock();
    c->cancel();
    return ready;
}

TEST(AvahiServiceBrowser, FindsMergesResolvesAndFollowsTheDaemon) {
    testing::AvahiLink link;
    if (!link.error().empty()) GTEST_SKIP() << "no private mDNS link: " << link.error();
    ASSERT_TRUE(link.enterComputer());

    SerialQueue queue("test.bonjour");
    Deliveries got;
    auto connection = AvahiConnection::create();
    AvahiServiceBrowser browser(connection, type, queue.executor());
    browser.start(got.sink(queue));
    AvahiServiceResolver resolver(connection);

    int listener1 = link.listenOnDevice(9123);
    ASSERT_GE(listener1, 0);
    // A name that is outside text: quotes, a percent sign and non-ASCII.
    const std::string padName = "Zed's \"Pad\" 100% \xC3\xA9";
    int padPublisher = link.publish(padName, type, 9123);
    ASSERT_GT(padPublisher, 0);
    ASSERT_TRUE(got.waitLatest([&](auto& r) { return r.size() == 1; }))
        << "no result for the published service";
    link.publish("Alpha", type, 9200);
    ASSERT_TRUE(got.waitLatest([&](auto& r) { return r.size() == 2; }));
    // First-seen order; IPv4 and IPv6 sightings merged into one entry per service.
    auto results = got.latest();
    EXPECT_EQ(names(results), (std::vector<std::string>{padName, "Alpha"}));
    EXPECT_EQ(results[0].service.type, type);
    EXPECT_EQ(results[0].service.domain, "local");
    EXPECT_EQ(results[0].interfaces, std::vector<std::string>{link.computerInterface()});

    // Resolved at the moment of the dial, and dialled.
    auto first = resolvePort(resolver, results[0].service, queue, 9123);
    ASSERT_TRUE(first);
    EXPECT_TRUE(dials(*first, queue)) << first->describe();

    // The device comes back on another port: the entry leaves and returns,
    // and the next resolution follows it.
    int listener2 = link.listenOnDevice(9124);
    ASSERT_GE(listener2, 0);
    link.unpublish(padPublisher);
    ASSERT_TRUE(got.waitLatest([&](auto& r) { return names(r) == std::vector<std::string>{"Alpha"}; }));
    link.publish(padName, type, 9124);
    ASSERT_TRUE(got.waitLatest([&](auto& r) { return r.size() == 2; }));
    EXPECT_EQ(names(got.latest()), (std::vector<std::string>{"Alpha", padName}));
    auto second = resolvePort(resolver, results[0].service, queue, 9124);
    ASSERT_TRUE(second);
    EXPECT_TRUE(dials(*second, queue)) << second->describe();

    // The daemon goes away: the results are cleared and resolving fails at
    // once; it comes back: the client finds it again by itself.
    link.stopComputerDaemon();
    ASSERT_TRUE(got.waitLatest([](auto& r) { return r.empty(); }));
    EXPECT_FALSE(resolveNow(resolver, results[0].service, queue).endpoint);
    ASSERT_TRUE(link.startComputerDaemon()) << link.error();
    ASSERT_TRUE(got.waitLatest([](auto& r) { return r.size() == 2; }));
    {
        std::lock_guard lock(got.mutex);
        EXPECT_FALSE(got.offExecutor);
    }
    ::close(listener1);
    ::close(listener2);
}

}  // namespace
}  // namespace sv::net
