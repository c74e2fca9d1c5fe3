// The controller with the real session factory, under the private X server,
// reaching the simulated device over the "host"/"port" override and over the
// fake USB daemon. Timers run on simulated time; X, sockets, capture, encoder
// and the device run for real.
#include <gmock/gmock.h>

#include <algorithm>

#include "controller/ControllerSession.h"
#include "controller/ControllerWiring.h"
#include "controller/SenderController.h"
#include "device-sim/DeviceSimulator.h"
#include "sender/SenderTestSupport.h"
#include "sender/SimulatedUsb.h"
#include "sender/runtime/SenderRuntime.h"
#include "xvfb/XvfbServer.h"

namespace sv::app {
namespace {

using devicesim::DeviceSimulator;
using devicesim::SimulatorConfig;
using devicesim::Transport;
using Phase = MacConnectionPhase;
using ::testing::ElementsAre;

constexpr auto patience = std::chrono::seconds(90);

// The runtime's sessions, remembered weakly so that teardown can wait until
// every one is gone: a session outlives the controller's stop on its queue and
// in the main executor's pending reports, and still uses the environment then.
class TrackedSessionFactory final : public SessionFactory {
  public:
    explicit TrackedSessionFactory(sender::SenderRuntime& runtime) : runtime_(runtime) {}
    std::shared_ptr<ControllerSession> makeSession(const SessionRequest& r) override {
        auto session = runtime_.makeSession(r.transport, r.endpointName, r.mode, r.quality, r.pairingCode);
        made.push_back(session);
        return wrapSession(std::move(session));
    }
    bool allGone() const {
        return std::all_of(made.begin(), made.end(), [](auto& w) { return w.expired(); });
    }
    std::vector<std::weak_ptr<sender::MacSender>> made;

  private:
    sender::SenderRuntime& runtime_;
};

class ControllerEndToEnd : public ::testing::Test {
  protected:
    // Declared first: outlives the runtime, the controller and every session.
    sender::TestEnvironment env;
    SimulatedBootClock boot{env.time};
    AppActivation activation;
    std::unique_ptr<DeviceSimulator> sim;
    std::unique_ptr<sv::testing::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<sender::SenderRuntime> runtime;
    std::shared_ptr<TrackedSessionFactory> sessions;
    std::shared_ptr<SenderController> controller;
    std::vector<Phase> phases;
    Subscription phaseLog;

    void SetUp() override { SV_REQUIRE_X(); }

    void TearDown() override {
        if (controller) {
            controller->stop();
            controller.reset();
        }
        // Every session must be gone before the runtime and the environment
        // it uses are: a late one would run on freed executors and services.
        if (sessions) {
            EXPECT_TRUE(driveUntil([&] { return sessions->allGone(); }));
        }
        sessions.reset();
        runtime.reset();
        env.main.runUntilIdle();
    }

    void startDevice(Transport transport) {
        SimulatorConfig config;
        config.transport = transport;
        config.pairingCode = "123456";
        config.keepVideoPayloads = false;
        config.time = env.time.get();
        config.pingInterval = seconds(1.0);
        sim = std::make_unique<DeviceSimulator>(config);
        sim->start();
        if (transport == Transport::Usb) usbmuxd = sender::simulatedUsbmuxd(sim->port());
    }

    void createController() {
        sender::SenderRuntimeOptions options;
        options.watchWake = false;
        options.hostName = "Test Computer";
        runtime = sender::SenderRuntime::create({env.log, env.settings, env.main, env.tasks, *env.time,
                                                 env.secrets, sender::usbDialerFor(usbmuxd.get())},
                                                options);
        SenderControllerEnvironment e{env.main, env.settings, env.log, boot, activation};
        e.permissionProbe = std::make_shared<permissions::X11PermissionProbe>();
        sessions = std::make_shared<TrackedSessionFactory>(*runtime);
        e.sessions = sessions;
        if (usbmuxd) {
            usb::Usbmux::Options o;
            o.socketPath = usbmuxd->socketPath();
            e.makeUsbWatcher = usbWatcherFactory(env.main, env.log, usb::Usbmux(o));
        }
        controller = SenderController::create(std::move(e));
        phases.push_back(controller->connectionPhase.get());
        phaseLog = controller->connectionPhase.onChange(
            [this](const Phase&, const Phase& p) { phases.push_back(p); });
    }

    bool driveUntil(const std::function<bool()>& condition) {
        return env.driveUntil(condition, milliseconds(20), patience);
    }
    bool reached(Phase p) {
        return driveUntil([&] { return controller->connectionPhase.get() == p; });
    }
};

TEST_F(ControllerEndToEnd, OverTheHostOverrideAPairingCodeLeadsToStreaming) {
    startDevice(Transport::Wifi);
    env.settings.set("host", std::string("127.0.0.1"));
    env.settings.set("port", std::to_string(sim->port()));
    env.settings.set("mode", std::string("mirror"));
    createController();
    // No pairing yet: the session asks for the code shown on the device.
    ASSERT_TRUE(reached(Phase::pairing)) << controller->status.get();
    EXPECT_EQ(controller->pairingMessage.get(),
              "Enter the six-digit code shown in Sundervale on the iPhone or iPad.");
    EXPECT_FALSE(controller->running.get());
    controller->pairingCode = std::string("123456");
    controller->submitPairingCode();
    ASSERT_TRUE(reached(Phase::streaming)) << controller->status.get();
    EXPECT_TRUE(controller->pairingCode.get().empty());
    EXPECT_TRUE(controller->pairingMessage.get().empty());
    EXPECT_THAT(phases, ElementsAre(Phase::waiting, Phase::connecting, Phase::pairing, Phase::waiting,
                                    Phase::connecting, Phase::secured, Phase::streaming));
    // A TCP session to the override remembers no Wi-Fi service.
    EXPECT_FALSE(env.settings.contains("rememberedSecureWiFiName"));
    controller->stop();
    EXPECT_EQ(controller->status.get(), "Stopped");
    EXPECT_TRUE(driveUntil([&] { return sim->stats().connections >= 2; }));
}

TEST_F(ControllerEndToEnd, OverTheFakeUsbDaemonTheWatchedDeviceIsStreamedTo) {
    startDevice(Transport::Usb);
    env.settings.set("mode", std::string("mirror"));
    createController();
    // Listed at once, named when the device has answered the name query.
    ASSERT_TRUE(driveUntil([&] { return controller->targetTitle() == "Simulated iPad (USB)"; }))
        << controller->targetTitle();
    EXPECT_EQ(controller->usbDevices.get().size(), 1u);
    ASSERT_TRUE(reached(Phase::streaming)) << controller->status.get();
    // One device needs no choice: its list restarts nothing.
    EXPECT_THAT(phases, ElementsAre(Phase::waiting, Phase::connecting, Phase::secured, Phase::streaming));
}

}  // namespace
}  // namespace sv::app
