/*
 * Builds a SenderController on simulated time and surrounds it with collaborators that record what
 * they are told and do only what a test tells them. environment() hands these fakes to the
 * controller, and create() builds it and drains the executor. From then on a test acts through the
 * newest session's callbacks and start-up result, the pushed USB and Bonjour lists, or the clock.
 * No real time passes, so a wait ends only when the test advances the time source that the
 * executor and the boot clock share. A controller must be released through release(), because an
 * open start-up keeps references to it.
 */
#pragma once
// A controller on simulated time with scripted collaborators: a fake session
// factory whose sessions the test drives, a fake Bonjour browser, a USB list
// pushed by hand, and recording monitors.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/SenderController.h"
#include "core/BootClock.h"
#include "core/Cancellation.h"
#include "core/Executor.h"
#include "core/Settings.h"
#include "platform/net/FakeServiceBrowser.h"
#include "support/log/RecordingLog.h"

namespace sv::app::testing {

// start() stays suspended on startDone until the test ends it: finishStart() succeeds, failStart()
// throws into the waiting task, and cancelStart() or stop() abandons it. A fresh session therefore
// remains in its start-up for as long as the test likes.
class FakeSession final : public ControllerSession {
  public:
    explicit FakeSession(SessionRequest r) : request(std::move(r)) {}
    void setCallbacks(SessionCallbacks c) override { callbacks = std::move(c); }
    Flow<void> start() override {
        ++starts;
        return startDone.wait();
    }
    // Like a real session, a stop abandons a start-up still under way.
    void stop() override {
        ++stops;
        startDone.cancel();
    }
    void reconnect() override { ++reconnects; }

    // The session's start-up ends with an error.
    void failStart(const std::string& message) {
        // The error travels as an exception pointer and is rethrown where start() is awaited. Its
        // text is what the tests then expect after "Failed: " in the status.
        startDone.fail(std::make_exception_ptr(std::runtime_error(message)));
    }
    void cancelStart() { startDone.cancel(); }
    // A Wi-Fi session without a usable code stops itself, then asks.
    void requestPairing(const std::string& message) {
        // The start-up is cancelled before the callback runs, so the controller hears the request
        // from a session whose start has already been given up.
        startDone.cancel();
        callbacks.onPairingRequired(message);
    }
    void finishStart() { startDone.resume(); }

    SessionRequest request;
    // Public so that a test can report as the session would. A test may also copy them and call
    // the copy after the controller has dropped the session.
    SessionCallbacks callbacks;
    Continuation<void> startDone;
    int starts = 0;
    int stops = 0;
    int reconnects = 0;
};

class FakeSessionFactory final : public SessionFactory {
  public:
    // The factory keeps a reference to each session it makes. A test can thus still read the
    // counters of a session that the controller has stopped and let go.
    std::shared_ptr<ControllerSession> makeSession(const SessionRequest& request) override {
        auto s = std::make_shared<FakeSession>(request);
        sessions.push_back(s);
        return s;
    }
    // Null as long as no session has been made or after a test has cleared the list.
    std::shared_ptr<FakeSession> last() const { return sessions.empty() ? nullptr : sessions.back(); }
    std::vector<std::shared_ptr<FakeSession>> sessions;
};

class FakeNetworkMonitor final : public netdiag::NetworkMonitorHandle {
  public:
    void updateUSBDevices(const std::vector<usb::UsbmuxDevice>& d) override { deviceLists.push_back(d); }
    // Shares one list with refresh(), so a test can check the order of the two calls, for example
    // "usb=false" followed by "refresh".
    void setUsbControlConnected(bool c) override { events.push_back(c ? "usb=true" : "usb=false"); }
    void refresh() override { events.push_back("refresh"); }
    std::vector<std::vector<usb::UsbmuxDevice>> deviceLists;
    std::vector<std::string> events;
};

class FakeUpdateChecker final : public updates::UpdateCheckerHandle {
  public:
    void refreshAutomaticState() override { ++refreshes; }
    int refreshes = 0;
};

// Both questions add to the same counter. Compare reads with an earlier value to see whether a
// poll took place, not with a number of polls.
class FakePermissionProbe final : public permissions::PermissionProbe {
  public:
    bool screenRecordingGranted() override {
        ++reads;
        return screen;
    }
    bool accessibilityGranted() override {
        ++reads;
        return access;
    }
    bool screen = false;
    bool access = false;
    int reads = 0;
};

// A non-empty failure makes both calls throw and leaves current as it was. The attempt is recorded
// before the throw, so calls lists failed attempts too.
class FakeLoginItems final : public loginitem::LoginItemService {
  public:
    loginitem::LoginItemStatus status() override { return current; }
    void registerItem() override {
        calls.push_back("register");
        if (!failure.empty()) throw loginitem::LoginItemError(failure);
        current = loginitem::LoginItemStatus::enabled;
    }
    void unregisterItem() override {
        calls.push_back("unregister");
        if (!failure.empty()) throw loginitem::LoginItemError(failure);
        current = loginitem::LoginItemStatus::notRegistered;
    }
    loginitem::LoginItemStatus current = loginitem::LoginItemStatus::notRegistered;
    std::string failure;
    std::vector<std::string> calls;
};

// windows keeps the optional page as passed, so an entry of nullopt means that the window was
// requested without naming a page.
class FakeShell final : public ApplicationShell {
  public:
    void setActivationPolicy(ActivationPolicy p) override { policies.push_back(p); }
    void showMainWindow(std::optional<MacPage> page) override { windows.push_back(page); }
    bool interfaceAllowsInterruption() const override { return idle; }
    std::vector<ActivationPolicy> policies;
    std::vector<std::optional<MacPage>> windows;
    bool idle = true;
};

inline usb::UsbmuxDevice device(std::string udid, std::optional<std::string> name = std::nullopt,
                                int id = 1) {
    return usb::UsbmuxDevice{id, std::move(udid), std::move(name)};
}

// Type and domain are fixed, so two services made here differ at most in name and interface.
inline net::BrowseResult service(std::string name, std::string interface = "eth0") {
    return net::BrowseResult{net::ServiceEndpoint{std::move(name), "_sundervale._tcp", "local"}, {interface}};
}

// Members are built in the order declared: time must precede main and boot, which are constructed
// from it. The controller comes last and so would be destroyed first, before the objects its
// environment was built from.
class ControllerFixture : public ::testing::Test {
  protected:
    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    ManualExecutor main{time};
    SimulatedBootClock boot{time};
    Settings settings;
    sv::testing::RecordingLog log;
    AppActivation activation;
    std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
    std::shared_ptr<FakeNetworkMonitor> network = std::make_shared<FakeNetworkMonitor>();
    std::shared_ptr<FakeUpdateChecker> updates = std::make_shared<FakeUpdateChecker>();
    std::shared_ptr<FakePermissionProbe> probe = std::make_shared<FakePermissionProbe>();
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    // Not owned. It points to the browser made for the latest controller and is null until one has
    // been made; the unique_ptr handed out decides how long it stays valid.
    net::FakeServiceBrowser* browser = nullptr;
    // Empty until the controller asks for a USB watcher, and calling an empty std::function
    // throws. usb() therefore needs create() first.
    std::function<void(const UsbDeviceList&)> pushUsb;
    std::shared_ptr<SenderController> controller;

    // The factories capture the fixture itself, so the fixture has to outlive any controller made
    // from this environment.
    SenderControllerEnvironment environment() {
        SenderControllerEnvironment env{main, settings, log, boot, activation};
        env.makeNetworkMonitor = [this] { return network; };
        env.loginItems = loginItems;
        env.makeUpdateChecker = [this] { return updates; };
        env.permissionProbe = probe;
        env.sessions = factory;
        env.makeBrowser = [this]() -> std::unique_ptr<net::ServiceBrowser> {
            auto b = std::make_unique<net::FakeServiceBrowser>();
            // The address must be taken before the return, which moves the pointer out of b.
            browser = b.get();
            return b;
        };
        env.makeUsbWatcher =
            [this](std::function<void(const UsbDeviceList&)> onChange) -> std::shared_ptr<void> {
            pushUsb = std::move(onChange);
            // The watcher is just an opaque handle to its owner, so any non-null shared pointer
            // will do. Dropping it does not empty pushUsb.
            return std::make_shared<int>(0);
        };
        env.shell = shell;
        return env;
    }

    void create() {
        // Draining the executor lets whatever creation queued finish before the test looks at the
        // result.
        controller = SenderController::create(environment());
        main.runUntilIdle();
    }
    // Autostart off: a controller that starts idle.
    void createIdle() {
        // Must be written before creation, which reads it. The value stays in settings, so a later
        // create() in the same test is idle too unless the key is removed.
        settings.set("autostart", false);
        create();
    }

    // The start task holds its session and the controller until the start
    // ends: stop first, as the application never lets its controller go.
    void release() {
        // Makes a second call harmless: a test may release early and the destructor still calls
        // this again.
        if (!controller) return;
        // Stopping cancels the open start-up, and the following run lets the start task end and
        // give up its references. Only then can the reset drop the last one; the final run clears
        // what the destruction left queued.
        controller->stop();
        run();
        controller.reset();
        run();
    }
    // Runs while the members still exist, so the executor is there to finish the controller's
    // tasks.
    ~ControllerFixture() override { release(); }

    // Needs at least one session. It looks up the newest one on each call, so after a restart the
    // same expression names a different session.
    FakeSession& session() {
        auto s = factory->last();
        EXPECT_NE(s, nullptr);
        return *s;
    }
    void run() { main.runUntilIdle(); }
    void usb(const UsbDeviceList& devices) {
        pushUsb(devices);
        run();
    }
    // Publishing alone may leave work queued, so the executor is drained before the test goes on.
    void bonjour(const std::vector<net::BrowseResult>& results) {
        browser->publish(results);
        run();
    }
};

}  // namespace sv::app::testing
