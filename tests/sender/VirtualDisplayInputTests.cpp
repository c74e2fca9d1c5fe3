// The device's touch and pointer input on the extended display, over the
// production wiring: on a real Xorg server with spare outputs the virtual
// display is an output's, and a touch, a drag, relative motion, a click and a
// scroll sent by the simulated device arrive at a window on it, at the right
// place; on Xvfb, which has no output to spare, the same input is refused and
// the user is told. The session's timers run on simulated time.
#include <X11/keysym.h>

#include <iostream>

#include "SenderTestSupport.h"
#include "device-sim/DeviceMessages.h"
#include "device-sim/DeviceSimulator.h"
#include "sender/runtime/SenderRuntime.h"
#include "xvfb/InputWindow.h"
#include "xvfb/XorgDummyServer.h"
#include "xvfb/XvfbServer.h"

namespace sv::sender {
namespace {

using devicesim::DeviceSimulator;
using devicesim::EventKind;
using devicesim::SimulatorConfig;
using devicesim::Transport;
using testing::Seen;
namespace message = devicesim::message;

constexpr auto patience = std::chrono::seconds(60);

class VirtualDisplayInput : public ::testing::Test {
  protected:
    // Declared first: outlives every session and the runtime.
    TestEnvironment env;
    std::unique_ptr<DeviceSimulator> sim;
    std::unique_ptr<SenderRuntime> runtime;
    std::shared_ptr<MacSender> session;
    Reports reports;
    std::string display;

    // A session on `x` extending onto a 1200 x 800 desktop: a display of
    // 600 x 400 points, 1200 x 800 pixels once in double density.
    void start(const std::string& x) {
        display = x;
        SenderRuntimeOptions options;
        options.display = x;
        options.watchWake = false;
        options.hostName = "Test Computer";
        runtime = SenderRuntime::create(
            {env.log, env.settings, env.main, env.tasks, *env.time, env.secrets, nullptr}, options);
        startSession();
    }
    // A new device and session on the same runtime.
    void startSession() {
        SimulatorConfig config;
        config.transport = Transport::Wifi;
        config.pairingCode = "123456";
        config.screen = {1200, 800, 2.0, "Simulated iPad", true};
        config.keepVideoPayloads = false;
        // Pings on the session's clock keep the link alive while simulated time moves.
        config.time = env.time.get();
        config.pingInterval = seconds(1.0);
        sim = std::make_unique<DeviceSimulator>(config);
        sim->start();
        session = runtime->makeSession(TcpTransport{{"127.0.0.1", sim->port()}}, "Simulated iPad",
                                       CaptureMode::extend, StreamQuality::fast, "123456");
        reports.attach(*session);
        spawnFlow(env.main, session->start(), [](std::exception_ptr) {});
    }
    void stopSession() {
        env.releaseDriving(session);
        if (sim) sim->stop();
    }

    bool driveUntil(const std::function<bool()>& condition, Duration step = milliseconds(20)) {
        return env.driveUntil(condition, step, patience);
    }

    std::uint32_t virtualDisplayID() {
        std::lock_guard lock(session->captureLock);
        return session->virtualDisplay ? session->virtualDisplay->displayID() : 0;
    }
    // The display's area once the capture runs on it in double density.
    std::optional<display::DisplayInfo> streamingDisplay() {
        std::optional<display::DisplayInfo> info;
        driveUntil([&] {
            auto id = virtualDisplayID();
            info = id ? runtime->services().displays->display(id) : std::nullopt;
            return info && info->scale == 2 && session->captureSetupComplete &&
                   sim->events().count(EventKind::Video) > 0;
        });
        return info;
    }
    // Sends one control message and lets the session handle it.
    void send(const std::string& json) { ASSERT_TRUE(sim->send(json)); }
    std::vector<std::string> outputsLit() {
        auto x = display::xcb::connectWithRandr(display);
        std::vector<std::string> names;
        display::xcb::Reply<xcb_randr_get_screen_resources_current_reply_t> res(
            xcb_randr_get_screen_resources_current_reply(
                x.get(), xcb_randr_get_screen_resources_current(x.get(), x.root), nullptr));
        auto* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(res.get()); ++i) {
            display::xcb::Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                x.get(), xcb_randr_get_output_info(x.get(), outputs[i], 0), nullptr));
            if (info && info->crtc)
                names.emplace_back(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                   xcb_randr_get_output_info_name_length(info.get()));
        }
        return names;
    }
    // Asks the server to probe its outputs afresh, as xrandr -q and the
    // desktops' display settings do; returns the names of those that read connected.
    std::vector<std::string> probeOutputs() {
        auto x = display::xcb::connectWithRandr(display);
        std::vector<std::string> connected;
        display::xcb::Reply<xcb_randr_get_screen_resources_reply_t> res(xcb_randr_get_screen_resources_reply(
            x.get(), xcb_randr_get_screen_resources(x.get(), x.root), nullptr));
        auto* outputs = xcb_randr_get_screen_resources_outputs(res.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_outputs_length(res.get()); ++i) {
            display::xcb::Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                x.get(), xcb_randr_get_output_info(x.get(), outputs[i], 0), nullptr));
            if (info && info->connection == XCB_RANDR_CONNECTION_CONNECTED)
                connected.emplace_back(
                    reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                    xcb_randr_get_output_info_name_length(info.get()));
        }
        return connected;
    }
    std::pair<int, int> pointer() {
        xcb_screen_t* screen = nullptr;
        auto c = x11::connect(display, &screen);
        x11::Reply<xcb_query_pointer_reply_t> r(
            xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), screen->root), nullptr));
        return {r->root_x, r->root_y};
    }

    void TearDown() override {
        if (HasFailure())
            for (auto& line : env.log.lines()) std::cerr << "log: " << line << "\n";
        stopSession();
        runtime.reset();
    }
};

TEST_F(VirtualDisplayInput, TouchDragMotionClickAndScrollArriveOnTheExtendedDisplay) {
    testing::XorgDummyServer* server = nullptr;
    SV_REQUIRE_XORG_DUMMY(server);
    start(server->display());
    auto info = streamingDisplay();
    ASSERT_TRUE(info) << "the virtual display never streamed in double density";
    EXPECT_TRUE(info->pointerReachable);
    const auto area = info->pixelBounds;
    EXPECT_EQ(area, (display::PixelRect{1920, 0, 1200, 800}));
    EXPECT_EQ(outputsLit().size(), 2u);
    testing::InputWindow window(area.x, area.y, area.width, area.height, server->display());

    // A touch and a drag, placed by fractions of the display.
    send(message::touch("began", 0.25, 0.5));
    auto press = window.next(XCB_BUTTON_PRESS);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->detail, 1);
    EXPECT_EQ(press->x, 300);
    EXPECT_EQ(press->y, 400);
    send(message::touch("moved", 0.5, 0.75));
    auto drag = window.next(XCB_MOTION_NOTIFY, [](const Seen& s) { return s.x == 600 && s.y == 600; });
    ASSERT_TRUE(drag);
    EXPECT_TRUE(drag->state & XCB_BUTTON_MASK_1);
    send(message::touch("ended", 1.0, 1.0));  // the far corner is the display's last pixel
    auto release = window.next(XCB_BUTTON_RELEASE);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->x, 1199);
    EXPECT_EQ(release->y, 799);

    // Relative motion from there, then a click and a scroll where it went.
    send(message::pointerMotion(-199, -299));
    ASSERT_TRUE(window.next(XCB_MOTION_NOTIFY, [](const Seen& s) { return s.x == 1000 && s.y == 500; }));
    send(message::pointerButton("left", "click", 1));
    auto click = window.next(XCB_BUTTON_PRESS, [](const Seen& s) { return s.detail == 1; });
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x, 1000);
    EXPECT_EQ(click->y, 500);
    // 96 points of the device's scrolling are 48 on this double-density display: one step.
    send(message::scroll(0, 96));
    auto wheel = window.next(XCB_BUTTON_PRESS, [](const Seen& s) { return s.detail >= 4; });
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->detail, 4);
    EXPECT_EQ(wheel->x, 1000);
    EXPECT_EQ(wheel->y, 500);
    for (auto& status : reports.statuses) EXPECT_EQ(status.find("unavailable"), std::string::npos) << status;

    // Stopping the session gives the output back.
    env.releaseDriving(session);
    EXPECT_EQ(outputsLit(), std::vector<std::string>{"DUMMY0"});
}

// Xorg's dummy driver reads an output that showed a display as connected,
// with no CRTC, once any client probes the outputs: one X server's twenty
// sessions in a row, with such a probe between them, each extend onto an
// output, and a touch lands on the pixel it names.
TEST_F(VirtualDisplayInput, TwentySessionsInARowWithTheOutputsProbedBetweenThemEachTakeATouch) {
    testing::XorgDummyServer* server = nullptr;
    SV_REQUIRE_XORG_DUMMY(server);
    start(server->display());
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("session " + std::to_string(i + 1));
        if (i > 0) startSession();
        auto info = streamingDisplay();
        ASSERT_TRUE(info) << "the virtual display never streamed in double density";
        ASSERT_TRUE(info->pointerReachable);
        const auto area = info->pixelBounds;
        EXPECT_EQ(area, (display::PixelRect{1920, 0, 1200, 800}));
        auto lit = outputsLit();
        ASSERT_EQ(lit.size(), 2u);
        std::string shownBy = lit[0] == "DUMMY0" ? lit[1] : lit[0];

        // A pixel of its own in each session.
        int px = 37 + 50 * i, py = 790 - 35 * i;
        testing::InputWindow window(area.x, area.y, area.width, area.height, server->display());
        send(message::touch("began", double(px) / area.width, double(py) / area.height));
        auto press = window.next(XCB_BUTTON_PRESS);
        ASSERT_TRUE(press);
        EXPECT_EQ(press->x, px);
        EXPECT_EQ(press->y, py);
        EXPECT_EQ(pointer(), (std::pair{area.x + px, area.y + py}));
        send(message::touch("ended", double(px) / area.width, double(py) / area.height));
        ASSERT_TRUE(window.next(XCB_BUTTON_RELEASE));

        stopSession();
        ASSERT_EQ(outputsLit(), std::vector<std::string>{"DUMMY0"});
        auto connected = probeOutputs();
        if (i == 0) {
            ASSERT_NE(std::find(connected.begin(), connected.end(), shownBy), connected.end())
                << shownBy << " reads disconnected after its release: this server no longer shows the fault";
        }
    }
    for (auto& status : reports.statuses) EXPECT_EQ(status.find("unavailable"), std::string::npos) << status;
}

TEST_F(VirtualDisplayInput, WithoutASpareOutputPointerInputIsRefusedAndTheUserIsTold) {
    SV_REQUIRE_X();
    start(testing::XvfbServer::shared()->display());
    auto info = streamingDisplay();
    ASSERT_TRUE(info) << "the virtual display never streamed in double density";
    EXPECT_FALSE(info->pointerReachable);
    ASSERT_TRUE(driveUntil([&] {
        return std::any_of(reports.statuses.begin(), reports.statuses.end(), [](const std::string& s) {
            return s ==
                   "Extending to Simulated iPad (600×400) — touch and pointer input are unavailable on this "
                   "display";
        });
    })) << (reports.statuses.empty() ? std::string("no status") : reports.statuses.back());

    // A window over the physical display: nothing the device points at may land there.
    testing::InputWindow window(0, 0, 1920, 1080, display);
    auto before = pointer();
    send(message::touch("began", 0.5, 0.5));
    send(message::touch("moved", 0.6, 0.5));
    send(message::touch("ended", 0.6, 0.5));
    send(message::pointerMotion(40, 40));
    send(message::pointerButton("left", "click", 1));
    send(message::scroll(0, 960));
    // The keyboard still works, and its key shows that all of the above was handled.
    send(message::keyPressNamed("a"));
    std::vector<Seen> earlier;
    ASSERT_TRUE(window.next(
        XCB_KEY_PRESS, [&](const Seen& s) { return window.keysymOf(s.detail) == XK_a; }, &earlier));
    for (auto& e : earlier)
        EXPECT_NE(e.type, XCB_BUTTON_PRESS) << "button " << int(e.detail) << " reached the display";
    EXPECT_EQ(pointer(), before);
    EXPECT_TRUE(env.log.contains("touch ignored: the pointer cannot reach display"));
}

}  // namespace
}  // namespace sv::sender
