// Injected input arriving at a real X window on a display whose origin is not
// 0,0: positions, buttons, drags, wheel steps, keysyms and modifier states.

#include "sender/input/InputInjector.h"
#include "platform/capture/XcbUtil.h"
#include "platform/input/XTestEventSink.h"
#include "support/log/RecordingLog.h"
#include "xvfb/InputWindow.h"
#include "xvfb/XvfbServer.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace sv::sender {
namespace {

using testing::NullLog;

using testing::Seen;
using TestWindow = testing::InputWindow;

// Gives each test an input window laid over a monitor whose origin is 1000,400, and an injector
// aimed at that monitor by the atom of its name. Events are read in window coordinates, so the
// origin must already be out of them: a fraction of 0.25 across 800 pixels has to arrive as 200,
// not 1200.
class InjectorXTest : public ::testing::Test {
protected:
    // The server keeps the pointer inside its CRTCs, so the display lies within the screen output's.
    static constexpr int X = 1000, Y = 400, W = 800, H = 600;
    void SetUp() override {
        std::string why;
        server = testing::XvfbServer::shared(&why);
        if (!server) GTEST_SKIP() << "no private X server: " << why;
        // The geometry repeats W, H, X and Y as text, with the size in millimetres after each
        // slash, so a change to those constants has to be made here as well.
        ASSERT_EQ(server->runClient({"xrandr", "--setmonitor", "input-offset", "800/200x600/150+1000+400", "none"}), 0);
        window.emplace(X, Y, W, H);
        sink = std::make_shared<input::XTestEventSink>(log);
        ASSERT_TRUE(sink->available());
        injector = std::make_unique<InputInjector>(window->atom("input-offset"), sink, log);
    }
    void TearDown() override {
        // The injector goes while its monitor still exists. GoogleTest also runs TearDown after a
        // skip in SetUp, which is why the server may be null here.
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
    // Waits for the motion at 0.5 * 800 = 400. X reports in the state which buttons were already
    // down, so the button 1 bit is what makes this a drag and not a plain move.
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
    // Settles the pointer at a known spot first, since the relative move is checked against it:
    // 400 + 30 = 430 and 300 - 20 = 280.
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

    // X delivers wheel steps as button presses. Two steps of negative vertical travel must give
    // button 5 twice, then one step of positive horizontal travel gives button 6, in that order.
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
    // A key event's state holds the modifiers that were down before it, so both must have been
    // pressed ahead of the letter. "command" is expected to arrive as Control.
    EXPECT_EQ(key->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    injector->pressKey(InputInjector::keyCodes().at("left"), {"option"});
    key = window->next(XCB_KEY_PRESS, [&](const Seen& s) { return window->keysymOf(s.detail) == XK_Left; });
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->state & XCB_MOD_MASK_1);
    // Also shows that Control from the previous chord was let go.
    EXPECT_FALSE(key->state & XCB_MOD_MASK_CONTROL);
}

TEST_F(InjectorXTest, CapsLockAlreadyOnStaysOnThroughAKeyWithCapsLock) {
    // One press and release flips the lock, so the same helper turns it on and later off again.
    auto tapCapsLock = [&] {
        sink->key(XK_Caps_Lock, true);
        sink->key(XK_Caps_Lock, false);
    };
    tapCapsLock();
    ASSERT_TRUE(sink->capsLockOn());
    // Tapping Caps Lock again to apply the modifier would turn the lock off, and the letter would
    // arrive without the lock bit.
    injector->pressKey(InputInjector::keyCodes().at("c"), {"capsLock"});
    auto key = window->next(XCB_KEY_PRESS, [&](const Seen& s) { return window->keysymOf(s.detail) == XK_c; });
    tapCapsLock();  // leave the server as it was, whatever happened
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->state & XCB_MOD_MASK_LOCK);
    // The tap above flips whatever pressKey left behind, so finding the lock off now proves that
    // it was still on after the key.
    EXPECT_FALSE(sink->capsLockOn());
}

TEST_F(InjectorXTest, TextAndMediaKeysArriveAsTheirKeysyms) {
    injector->typeText("Aé");
    // The capital is matched by the keysym of its key, XK_a, with Shift in the state; the accented
    // letter must come from a key that needs no Shift.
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
