/*
 * Runs OneCableNetworkMonitor against a fixture tree of interfaces, routes and resolver files,
 * with simulated time in place of real threads. Interface, route and DNS facts are read on a
 * refresh, while path facts travel from a kernel notification through a coalescing monitor on
 * pathQueue to the main executor. Both executors share one clock but run their tasks only when
 * told to, so tests must drain them before expecting a queued result. The kernel feed and the
 * Internet check are replaced by scripted versions that the tests fire by hand.
 */
#include <gtest/gtest.h>

#include "netconfig/NetFixtureTree.h"
#include "netdiag/OneCableDiagnostic.h"
#include "netdiag/OneCableNetworkMonitor.h"
#include "platform/netconfig/LinuxNetworkConfig.h"

namespace sv::netdiag {
namespace {

using netconfig::NetworkPath;
using testing::FixtureInterfaceKind;
using testing::NetFixtureTree;
using C = InternetCheckState;

// Hands the path monitor's callback to the test instead of listening to anything. The pointed-to
// function must outlive the feed, since stop() writes through the pointer.
class ScriptedFeed final : public netconfig::ChangeFeed {
  public:
    explicit ScriptedFeed(std::function<void()>* onChange) : onChange_(onChange) {}
    // Ignores the executor, so the callback runs wherever the test calls it. Tests therefore post
    // the call to pathQueue.
    void start(Executor&, std::function<void()> onChange) override { *onChange_ = std::move(onChange); }
    // Empties the test's function, which makes "stopped" observable as a false kernelChanged.
    void stop() override { *onChange_ = nullptr; }

  private:
    std::function<void()>* onChange_;
};

// Answers when the test says so.
class ScriptedInternetCheck final : public InternetCheck {
  public:
    // Counts the request and keeps the callback without answering, so a check stays in progress
    // until the test calls pending. A second run would overwrite a callback that is still stored.
    void run(std::function<void(bool)> done) override {
        ++runs;
        pending = std::move(done);
    }
    int runs = 0;
    std::function<void(bool)> pending;
};

// Every device gets the same numeric first field; the cases tell devices apart by udid. A missing
// name is how they describe a phone that has not been trusted yet.
usb::UsbmuxDevice device(std::string udid, std::optional<std::string> name) {
    return {1, std::move(udid), std::move(name)};
}

// Owns the fixture tree, both executors and the scripted collaborators. Monitors are locals of the
// test bodies, so they are released before the members they refer to.
struct MonitorFixture : ::testing::Test {
    NetFixtureTree tree;
    ManualExecutor main;
    // The path queue runs on the same simulated clock as the main thread.
    ManualExecutor pathQueue{main.sharedTime()};
    // Set by ScriptedFeed::start and emptied by stop. Calling it while empty would throw
    // std::bad_function_call, so it is usable only while a path monitor is running.
    std::function<void()> kernelChanged;
    std::shared_ptr<netconfig::LinuxNetworkConfig> config =
        std::make_shared<netconfig::LinuxNetworkConfig>(tree.root(), tree.routes());
    std::shared_ptr<ScriptedInternetCheck> check = std::make_shared<ScriptedInternetCheck>();
    // Counts how often the path is really computed, which lets a test tell coalesced notifications
    // from separate evaluations.
    int pathEvaluations = 0;

    // Builds a monitor with every collaborator connected. The evaluation lambda shares ownership
    // of the config but holds the fixture by raw pointer, so the monitor must not outlive the
    // fixture.
    std::shared_ptr<OneCableNetworkMonitor> makeMonitor() {
        auto cfg = config;
        auto pathMonitor = std::make_unique<netconfig::CoalescingPathMonitor>(
            pathQueue,
            [this, cfg] {
                ++pathEvaluations;
                return cfg->currentPath();
            },
            std::make_unique<ScriptedFeed>(&kernelChanged));
        return OneCableNetworkMonitor::create(main, {config, std::move(pathMonitor), check});
    }
    // Repeats until neither executor did any work in a round, because a task on one may post to
    // the other. The sum runs both sides each time; a short-circuiting || would skip the second
    // whenever the first had work.
    void runBoth() {
        while (pathQueue.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }
    // Moves the shared clock through the main executor, then drains both, so path tasks that have
    // become due run as well.
    void advance(Duration d) {
        main.advance(d);
        runBoth();
    }
    // Adds an Ethernet card next to the phone interface but no route, so tethering is present
    // without being the default until a test sets routes.
    void tether(const std::string& name) {
        tree.addInterface("eth0", FixtureInterfaceKind::pciEthernet);
        tree.addInterface(name, FixtureInterfaceKind::phoneDriver);
    }
};

// Feeds the monitor from a tree laid out per case and compares the complete inputs, so a field set
// by mistake fails too.
TEST_F(MonitorFixture, FixtureTreesForEachStateTheRowsDependOn) {
    struct Case {
        const char* name;
        std::function<void(NetFixtureTree&)> lay;
        std::vector<usb::UsbmuxDevice> devices;
        OneCableInputs expected;
    };
    // Starts from defaults and applies an edit, so each expectation lists only the fields that
    // differ.
    auto in = [](auto edit) {
        OneCableInputs i;
        edit(i);
        return i;
    };
    auto phone = [](NetFixtureTree& t) {
        t.addInterface("eth0", FixtureInterfaceKind::pciEthernet);
        t.addInterface("eth1", FixtureInterfaceKind::phoneDriver);
    };
    const Case cases[] = {
        {"no device", [](auto&) {}, {}, OneCableInputs{}},
        {"untrusted device", [](auto&) {}, {device("A", std::nullopt)}, in([](auto& i) {
             i.usbDevicePresent = true;
         })},
        {"trusted device", [](auto&) {}, {device("A", "Ann's iPhone")}, in([](auto& i) {
             i.usbDevicePresent = i.usbDeviceTrusted = true;
         })},
        {"tethering up without a route", phone, {device("A", "Ann's iPhone")}, in([](auto& i) {
             i.usbDevicePresent = i.usbDeviceTrusted = i.iPhoneNetworkPresent = true;
         })},
        {"default route through Ethernet",
         [&](NetFixtureTree& t) {
             phone(t);
             // The lower metric wins whatever the listing order: eth0 at 100 beats eth1 at 600, so
             // the phone is present but not the default.
             t.setIpv4DefaultRoutes({{"eth1", 600}, {"eth0", 100}});
         },
         {device("A", "Ann's iPhone")},
         in([](auto& i) { i.usbDevicePresent = i.usbDeviceTrusted = i.iPhoneNetworkPresent = true; })},
        {"default route through the phone",
         [&](NetFixtureTree& t) {
             phone(t);
             // The metrics are swapped, so eth1 at 100 now wins and iPhoneNetworkIsDefault is
             // expected.
             t.setIpv4DefaultRoutes({{"eth1", 100}, {"eth0", 600}});
         },
         {device("A", "Ann's iPhone")},
         in([](auto& i) {
             i.usbDevicePresent = i.usbDeviceTrusted = i.iPhoneNetworkPresent = i.iPhoneNetworkIsDefault =
                 true;
         })},
        {"IPv6 only, through the phone",
         [&](NetFixtureTree& t) {
             phone(t);
             // Without any IPv4 default route, the IPv6 one decides.
             t.setIpv6DefaultRoutes({{"eth1", 1024}});
         },
         {},
         in([](auto& i) { i.iPhoneNetworkPresent = i.iPhoneNetworkIsDefault = true; })},
        {"IPv4 through Ethernet while IPv6 goes through the phone",
         [&](NetFixtureTree& t) {
             phone(t);
             t.setIpv4DefaultRoutes({{"eth0", 100}});
             // The IPv6 metric of 1 is lower than the IPv4 metric of 100, yet the phone is not the
             // default: an IPv4 default route takes precedence over IPv6, and metrics are not
             // compared across families.
             t.setIpv6DefaultRoutes({{"eth1", 1}});
         },
         {},
         in([](auto& i) { i.iPhoneNetworkPresent = true; })},
        {"one DNS server",
         [](NetFixtureTree& t) { t.setResolvConf("nameserver 192.0.2.53\n"); },
         {},
         in([](auto& i) { i.dnsServerCount = 1; })},
        {"two DNS servers behind the stub",
         [](NetFixtureTree& t) {
             t.setResolvConf("nameserver 127.0.0.53\n");
             t.setSystemdResolvedUpstream("nameserver 192.0.2.53\nnameserver 192.0.2.54\n");
         },
         {},
         in([](auto& i) { i.dnsServerCount = 2; })},
    };
    for (auto& c : cases) {
        // A separate tree per case, in place of the fixture's, keeps interfaces and routes from
        // piling up.
        NetFixtureTree t;
        c.lay(t);
        ManualExecutor mainThread;
        // No path monitor and no Internet check are supplied, so the path flags and check state
        // stay at their defaults in every expectation, even with a default route.
        auto m = OneCableNetworkMonitor::create(
            mainThread,
            {std::make_shared<netconfig::LinuxNetworkConfig>(t.root(), t.routes()), nullptr, nullptr});
        m->updateUSBDevices(c.devices);
        EXPECT_EQ(m->inputs.get(), c.expected) << c.name;
    }
}

// Follows one tethered phone from files to finished rows, joining the monitor with the builders.
TEST_F(MonitorFixture, RowsForAPhoneTetheredOverUsbFromAFixtureTree) {
    tether("eth1");
    tree.setIpv4DefaultRoutes({{"eth1", 100}, {"eth0", 600}});
    tree.setResolvConf("nameserver 172.20.10.1\n");
    auto m = makeMonitor();
    m->updateUSBDevices({device("A", "Ann's iPhone")});
    m->setUsbControlConnected(true);
    m->refresh();
    // Delivers the path update before the check starts; "Connected through iPhone" needs a
    // satisfied path as well as a reachable result.
    runBoth();
    m->runInternetCheck();
    // Answers the check by hand; the result reaches the inputs only when the executors are drained
    // again.
    check->pending(true);
    runBoth();

    auto in = m->inputs.get();
    EXPECT_EQ(OneCableDiagnostic::usbControl(in).title, "USB control connected");
    EXPECT_EQ(OneCableDiagnostic::iPhoneInternet(in).title, "Connected through iPhone");
    EXPECT_EQ(OneCableDiagnostic::iPhoneNetwork(in).title, "Cellular network connected");
    EXPECT_EQ(OneCableDiagnostic::defaultRoute(in).title, "This computer is using the iPhone network");
    EXPECT_EQ(OneCableDiagnostic::dns(in).detail, "1 system DNS server detected.");
    EXPECT_EQ(OneCableDiagnostic::internet(in).title, "Internet reachable");
    // The path counts as expensive because its default route goes through the phone.
    EXPECT_EQ(OneCableDiagnostic::networkCost(in).title, "High-cost network");
}

TEST_F(MonitorFixture, FirstValuesExistBeforeAnythingRunsAndRefreshEveryThreeSeconds) {
    tether("eth1");
    auto m = makeMonitor();
    EXPECT_TRUE(m->inputs.get().iPhoneNetworkPresent) << "create() refreshes synchronously";
    EXPECT_FALSE(m->inputs.get().networkPathSatisfied) << "no path update has arrived yet";

    int publishes = 0;
    auto sub = m->inputs.onPublish([&](const OneCableInputs&) { ++publishes; });
    runBoth();  // the first path update
    // Drops whatever the first path update published, so the counts below belong to the timer
    // alone.
    publishes = 0;

    tree.setIpv4DefaultRoutes({{"eth1", 100}});  // no kernel notification: only the timer sees it
    // Stops just short of the three-second period; the 0.1 s step below completes it and triggers
    // exactly one refresh.
    advance(seconds(2.9));
    EXPECT_FALSE(m->inputs.get().iPhoneNetworkIsDefault);
    EXPECT_EQ(publishes, 0);
    advance(seconds(0.1));
    EXPECT_TRUE(m->inputs.get().iPhoneNetworkIsDefault);
    EXPECT_EQ(publishes, 1);
    // Nine seconds in one step hold three periods, taking the count from 1 to 4.
    advance(seconds(3) * 3);
    EXPECT_EQ(publishes, 4) << "every refresh publishes, also when nothing changed";
}

TEST_F(MonitorFixture, PathChangesAreCoalescedAndReachTheInputsOnTheMainThread) {
    tether("eth1");
    auto m = makeMonitor();
    runBoth();
    ASSERT_EQ(pathEvaluations, 1);
    EXPECT_FALSE(m->inputs.get().networkPathSatisfied);

    tree.setIpv4DefaultRoutes({{"eth1", 100}});
    // Posted to pathQueue because the scripted feed calls back on the caller's executor. All ten
    // fall at the same simulated instant and form one burst.
    for (int i = 0; i < 10; ++i) pathQueue.post([this] { kernelChanged(); });
    pathQueue.runUntilIdle();
    EXPECT_FALSE(m->inputs.get().networkPathSatisfied) << "waits for the burst to settle";
    // Lets the settling delay pass, then drains both queues so the new path also crosses to the
    // main executor.
    advance(milliseconds(100));
    EXPECT_EQ(pathEvaluations, 2) << "ten notifications, one evaluation";
    EXPECT_TRUE(m->inputs.get().networkPathSatisfied);
    EXPECT_TRUE(m->inputs.get().networkPathIsExpensive) << "the default route goes through the phone";
    EXPECT_FALSE(m->inputs.get().networkPathIsConstrained);

    // The route entry stays in the tree; taking the interface down is enough to make the path
    // unsatisfied and clear the expensive flag.
    tree.setUp("eth1", false);
    pathQueue.post([this] { kernelChanged(); });
    advance(milliseconds(100));
    EXPECT_FALSE(m->inputs.get().networkPathSatisfied);
    EXPECT_FALSE(m->inputs.get().networkPathIsExpensive);
}

TEST_F(MonitorFixture, UsbDevicesAndTheControlChannelFlag) {
    auto m = makeMonitor();
    struct Case {
        const char* name;
        std::vector<usb::UsbmuxDevice> devices;
        bool present, trusted;
    };
    // Any device makes usbDevicePresent true. Trust needs at least one name with something other
    // than whitespace, Unicode spaces included: " iPad " counts despite its padding, and one such
    // device is enough for the whole list.
    const Case cases[] = {
        {"none", {}, false, false},
        {"name unknown", {device("A", std::nullopt)}, true, false},
        {"blank name", {device("A", " \t\r\n ")}, true, false},
        {"no-break spaces only", {device("A", "\u00a0\u2028\u3000")}, true, false},
        {"empty name", {device("A", "")}, true, false},
        {"second one named", {device("A", std::nullopt), device("B", " iPad ")}, true, true},
    };
    for (auto& c : cases) {
        m->updateUSBDevices(c.devices);
        EXPECT_EQ(m->inputs.get().usbDevicePresent, c.present) << c.name;
        EXPECT_EQ(m->inputs.get().usbDeviceTrusted, c.trusted) << c.name;
    }
    // As the controller tells it.
    std::shared_ptr<NetworkMonitorHandle> handle = m;
    handle->setUsbControlConnected(true);
    EXPECT_FALSE(m->inputs.get().usbControlConnected) << "published only by the refresh that follows";
    handle->refresh();
    EXPECT_TRUE(m->inputs.get().usbControlConnected);
    // Unlike the control flag, a device update shows in the inputs without a separate refresh.
    handle->updateUSBDevices({device("A", "iPhone")});
    EXPECT_TRUE(m->inputs.get().usbDeviceTrusted);
    handle->setUsbControlConnected(false);
    handle->refresh();
    EXPECT_FALSE(m->inputs.get().usbControlConnected);
}

TEST_F(MonitorFixture, InternetCheckRunsOnceAtATimeAndKeepsItsResultAcrossRefreshes) {
    auto m = makeMonitor();
    m->runInternetCheck();
    m->runInternetCheck();
    EXPECT_EQ(check->runs, 1) << "a second call while checking is ignored";
    EXPECT_EQ(m->inputs.get().internetCheck, C::checking);
    m->refresh();
    // One full timer period, so both a manual and a timed refresh are shown to leave the running
    // state alone.
    advance(seconds(3));
    EXPECT_EQ(m->inputs.get().internetCheck, C::checking);

    std::weak_ptr<OneCableNetworkMonitor> weak = m;
    // Takes the callback out of the scripted check, so the local variable is now what holds it
    // while the test drops its own reference to the monitor.
    auto done = std::move(check->pending);
    m.reset();
    EXPECT_FALSE(weak.expired()) << "a running check keeps the monitor alive";
    // Takes a strong reference again so the inputs can be read after the callback has finished.
    m = weak.lock();
    done(true);
    EXPECT_EQ(m->inputs.get().internetCheck, C::checking) << "the result is written on the main thread";
    runBoth();
    EXPECT_EQ(m->inputs.get().internetCheck, C::reachable);
    // Two timer periods pass and the device list is emptied; neither resets the check result.
    advance(seconds(6));
    m->updateUSBDevices({});
    EXPECT_EQ(m->inputs.get().internetCheck, C::reachable);

    // A finished check no longer blocks a new one, so the run count rises to 2 and the earlier
    // reachable result can be replaced.
    m->runInternetCheck();
    EXPECT_EQ(check->runs, 2);
    check->pending(false);
    runBoth();
    EXPECT_EQ(m->inputs.get().internetCheck, C::failed);
    m->refresh();
    EXPECT_EQ(m->inputs.get().internetCheck, C::failed);
}

TEST_F(MonitorFixture, AMonitorThatIsGoneStopsItsTimerAndPathUpdates) {
    auto m = makeMonitor();
    // Gets the first path update out of the way, so expiry is tested on a monitor with no startup
    // work queued.
    runBoth();
    std::weak_ptr<OneCableNetworkMonitor> weak = m;
    m.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(kernelChanged) << "the kernel feed is stopped";
    // Long enough for three refresh periods; a timer that outlived the monitor would have had time
    // to fire and schedule itself again, leaving an entry in the pending count.
    advance(seconds(10));
    EXPECT_EQ(main.manualTime().pendingCount(), 0u);
}

}  // namespace
}  // namespace sv::netdiag
