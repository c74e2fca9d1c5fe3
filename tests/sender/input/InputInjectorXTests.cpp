// Injected input arriving at a real X window on a display whose origin is not
// 0,0: positions, buttons, drags, wheel steps, keysyms and modifier states.

#include "sender/input/InputInjector.h"
#include "platform/capture/XcbUtil.h"
#include "platform/input/XTestEventSink.h"
#include "support/log/RecordingLog.h"
#include "xvfb/XvfbServer.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>

namespace sv::sender {
namespace {

using testing::NullLog;

struct Seen {
    std::uint8_t type = 0;
    std::uint8_t detail = 0;
    int x = 0, y = 0;  // in the window
    std::uint16_t state = 0;
};

// An X client with one window laid over the test display, reading its input.
class TestWindow {
public:
    TestWindow(int x, int y, int w, int h) {
        conn_ = x11::connect({}, &screen_);
        window_ = xcb_generate_id(conn_.get());
        std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                         XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, window_, screen_->root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(conn_.get(), window_);
        xcb_set_input_focus(conn_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
    }
    ~TestWindow() { xcb_destroy_window(conn_.get(), window_); sync(); }
    void sync() { x11::sync(conn_.get()); }

    // The next input event that matches, waiting up to 20 s.
    std::optional<Seen> next(std::uint8_t type, const std::function<bool(const Seen&)>& match = {}) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            x11::Reply<xcb_generic_event_t> e(xcb_poll_for_event(conn_.get()));
            if (!e) {
                pollfd p{xcb_get_file_descriptor(conn_.get()), POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            std::uint8_t t = e->response_type & 0x7f;
            if (t != type) continue;
            Seen s{t};
            if (t == XCB_MOTION_NOTIFY) {
                auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e.get());
                s = Seen{t, m->detail, m->event_x, m->event_y, m->state};
            } else {  // key and button events share one layout
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(e.get());
                s = Seen{t, k->detail, k->event_x, k->event_y, k->state};
            }
            if (!match || match(s)) return s;
        }
        return std::nullopt;
    }
    // What a keycode means now, in its first column.
    input::Keysym keysymOf(std::uint8_t keycode) {
        x11::Reply<xcb_get_keyboard_mapping_reply_t> r(
            xcb_get_keyboard_mapping_reply(conn_.get(), xcb_get_keyboard_mapping(conn_.get(), keycode, 1), nullptr));
        return r && r->keysyms_per_keycode ? xcb_get_keyboard_mapping_keysyms(r.get())[0] : 0;
    }
    std::uint32_t atom(const std::string& name) { return x11::internAtom(conn_.get(), name); }

private:
    x11::Connection conn_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
};

class InjectorXTest : public ::testing::Test {
protected:
    // The server keeps the pointer inside its CRTCs, so the display lies within the screen output's.
    static constexpr int X = 1000, Y = 400, W = 800, H = 600;
    void SetUp() override {
        std::string why;
        server = testing::XvfbServer::shared(&why);
        if (!server) GTEST_SKIP() << "no private X server: " << why;
        ASSERT_EQ(server->runClient({"xrandr", "--setmonitor", "input-offset", "800/200x600/150+1000+400", "none"}), 0);
        window.emplace(X, Y, W, H);
        sink = std::make_shared<input::XTestEventSink>(log);
        ASSERT_TRUE(sink->available());
        injector = std::make_unique<InputInjector>(window->atom("input-offset"), sink, log);
    }
    void TearDown() override {
        injector.reset();
        if (server) server->runClient({"xrandr", "--delmonitor", "input-offset"});
    }
    testing::XvfbServer* server = nullptr;
    NullLog log;
    std::optional<TestWindow> window;
    std::shared_ptr<input::XTestEventSink> sink;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(InjectorXTest, TouchesLandOnTheDisplayAndDrag) {
    injector->touch("began", 0.25, 0.5);
    auto press = window->next(XCB_BUTTON_PRESS);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->detail, 1);
    EXPECT_EQ(press->x, 200);
    EXPECT_EQ(press->y, 300);
    injector->touch("moved", 0.5, 0.75);
    auto drag = window->next(XCB_MOTION_NOTIFY, [](const Seen& s) { return s.x == 400; });
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->y, 450);
    EXPECT_TRUE(drag->state & XCB_BUTTON_MASK_1);
    injector->touch("ended", 0.5, 0.75);
    auto release = window->next(XCB_BUTTON_RELEASE);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->detail, 1);
}

TEST_F(InjectorXTest, RelativeDragsScrollsAndAButtonLeftHeld) {
    injector->touch("moved", 0.5, 0.5);
    ASSERT_TRUE(window->next(XCB_MOTION_NOTIFY, [](const Seen& s) { return s.x == 400 && s.y == 300; }));
    injector->click("right", "down", 1);
    injector->movePointer(30, -20);
    auto drag = window->next(XCB_MOTION_NOTIFY, [](const Seen& s) { return s.x == 430; });
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->y, 280);
    EXPECT_TRUE(drag->state & XCB_BUTTON_MASK_3);
    // Replaced while the button is held: the new capture's injector starts with it let go.
    injector = std::make_unique<InputInjector>(window->atom("input-offset"), sink, log);
    auto release = window->next(XCB_BUTTON_RELEASE);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->detail, 3);

    injector->scroll(0, -2 * InputInjector::pointsPerWheelStep);
    injector->scroll(InputInjector::pointsPerWheelStep, 0);
    for (int expected : {5, 5, 6}) {
        auto wheel = window->next(XCB_BUTTON_PRESS);
        ASSERT_TRUE(wheel);
        EXPECT_EQ(wheel->detail, expected);
    }
}

TEST_F(InjectorXTest, KeysArriveWithTheirModifiers) {
    injector->pressKey(InputInjector::keyCodes().at("c"), {"command", "shift"});
    auto key = window->next(XCB_KEY_PRESS, [&](const Seen& s) { return window->keysymOf(s.detail) == XK_c; });
    ASSERT_TRUE(key);
    EXPECT_EQ(key->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    injector->pressKey(InputInjector::keyCodes().at("left"), {"option"});
    key = window->next(XCB_KEY_PRESS, [&](const Seen& s) { return window->keysymOf(s.detail) == XK_Left; });
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->state & XCB_MOD_MASK_1);
    EXPECT_FALSE(key->state & XCB_MOD_MASK_CONTROL);
}

TEST_F(InjectorXTest, CapsLockAlreadyOnStaysOnThroughAKeyWithCapsLock) {
    auto tapCapsLock = [&] {
        sink->key(XK_Caps_Lock, true);
        sink->key(XK_Caps_Lock, false);
    };
    tapCapsLock();
    ASSERT_TRUE(sink->capsLockOn());
    injector->pressKey(InputInjector::keyCodes().at("c"), {"capsLock"});
    auto key = window->next(XCB_KEY_PRESS, [&](const Seen& s) { return window->keysymOf(s.detail) == XK_c; });
    tapCapsLock();  // leave the server as it was, whatever happened
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->state & XCB_MOD_MASK_LOCK);
    EXPECT_FALSE(sink->capsLockOn());
}

TEST_F(InjectorXTest, TextAndMediaKeysArriveAsTheirKeysyms) {
    injector->typeText("Aé");
    auto upper = window->next(XCB_KEY_PRESS, [&](const Seen& s) { return window->keysymOf(s.detail) == XK_a; });
    ASSERT_TRUE(upper);
    EXPECT_TRUE(upper->state & XCB_MOD_MASK_SHIFT);
    auto accented = window->next(XCB_KEY_PRESS, [&](const Seen& s) { return window->keysymOf(s.detail) == XK_eacute; });
    ASSERT_TRUE(accented);
    EXPECT_FALSE(accented->state & XCB_MOD_MASK_SHIFT);
    injector->postMediaKey(16);
    EXPECT_TRUE(window->next(XCB_KEY_PRESS,
                             [&](const Seen& s) { return window->keysymOf(s.detail) == XF86XK_AudioPlay; }));
}

}  // namespace
}  // namespace sv::sender
