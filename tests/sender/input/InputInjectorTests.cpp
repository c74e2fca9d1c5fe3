// The injector's mapping of the device's input onto events, against the
// recording sink: positions, buttons, wheel steps, keys, text, activity.

#include "sender/input/InputInjector.h"
#include "platform/input/RecordingEventSink.h"
#include "support/log/RecordingLog.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sv::sender {
namespace {

using Events = std::vector<std::string>;

using testing::RecordingLog;

// Drives a real injector against a sink that records each event as text, with a clock moved by
// hand. Taking the events also empties the record, so every expectation covers just the calls
// since the previous one.
class InjectorTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t display = 42;
    void SetUp() override {
        // The display starts at x 1728 and is 1280 by 800 at scale 1, so the fraction 0.5, 0.5
        // lands on 1728 + 640 = 2368 and 400.
        sink->displays[display] = input::DisplayGeometry{1728, 0, 1280, 800, 1.0};
        // Relative motion is counted from here.
        sink->pointer = input::Point{100, 100};
        injector = std::make_unique<InputInjector>(display, sink, log, time);
        // Uses up the first activity declaration and discards its event; otherwise a screensaver
        // reset would precede the first input of every test.
        injector->declareUserActivity();
        sink->take();
        time.advance(seconds(0.1));  // later inputs fall inside the same second
    }
    Events take() { return sink->take(); }

    std::shared_ptr<input::RecordingEventSink> sink = std::make_shared<input::RecordingEventSink>();
    RecordingLog log;
    ManualTimeSource time;
    // Declared last so that it is destroyed first, while the log and clock it was given still
    // exist.
    std::unique_ptr<InputInjector> injector;
};

// A began moves before it presses, and an ended moves before it releases, so both button events
// happen at the touched position.
TEST_F(InjectorTest, TouchesMapOntoTheDisplayAndDragBetweenBeganAndEnded) {
    injector->touch("began", 0.5, 0.5);
    EXPECT_EQ(take(), (Events{"move 2368,400", "button left down"}));
    // The far edge is the last pixel, not the first one past the display.
    injector->touch("moved", 1.0, 1.0);
    EXPECT_EQ(take(), (Events{"move 3007,799"}));
    injector->touch("ended", 1.0, 1.0);
    EXPECT_EQ(take(), (Events{"move 3007,799", "button left up"}));

    // With no touch in progress, ended and cancelled post nothing, not even a move. A moved still
    // positions the pointer, here at 0.25 * 800 = 200.
    injector->touch("ended", 0.5, 0.5);
    injector->touch("cancelled", 0.5, 0.5);
    injector->touch("hover", 0.5, 0.5);
    EXPECT_EQ(take(), Events{});
    injector->touch("moved", 0.0, 0.25);
    EXPECT_EQ(take(), (Events{"move 1728,200"}));
    // -0.5 * 1280 is 640 pixels left of the display's start, giving 1088.
    injector->touch("began", -0.5, 2.0);  // not clamped: outside the display
    injector->touch("cancelled", 0, 0);
    EXPECT_EQ(take(), (Events{"move 1088,1600", "button left down", "move 1728,0", "button left up"}));
}

TEST_F(InjectorTest, FractionsNearTheFarEdgeStayOnTheDisplay) {
    struct Case {
        double x, y;
        const char* expected;
    };
    // 0.9999 * 1280 is 1279.872, which rounds to 1280 and is pulled back to 1279, hence 3007.
    // 1.0005 * 1280 rounds to 1281 and is left alone, giving 3009.
    const Case cases[] = {
        {0.0, 0.0, "move 1728,0"},
        {0.9999, 0.9999, "move 3007,799"},  // rounds up to the edge: kept on the last pixel
        {1.0, 0.5, "move 3007,400"},
        {1.0005, 1.01, "move 3009,808"},  // past the edge is outside, as sent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        injector->touch("moved", c.x, c.y);
        EXPECT_EQ(take(), (Events{c.expected}));
    }
}

TEST_F(InjectorTest, OnADisplayThePointerCannotEnterPointerInputIsRefused) {
    // A virtual display that no output shows: moving there would only pull
    // the local pointer to the edge of the physical display, and a click or a
    // wheel step would act on whatever lies under it there.
    auto& g = sink->displays[display];
    g.pointerReachable = false;
    injector->touch("began", 0.5, 0.5);
    injector->touch("moved", 0.6, 0.5);
    injector->touch("ended", 0.6, 0.5);
    injector->movePointer(10, 10);
    injector->click("left", "click", 1);
    injector->click("right", "down", 1);
    injector->scroll(0, 96);
    EXPECT_EQ(take(), Events{});
    // The matching press was refused, yet the release is posted: a button must be able to come up
    // whatever the display's state.
    injector->click("right", "up", 1);  // letting go is never refused
    EXPECT_EQ(take(), (Events{"button right up"}));
    auto lines = log.lines();
    // Three touch calls were refused, but the message is written once, so a drag does not flood
    // the log.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "touch ignored: the pointer cannot reach display 42"), 1);
    // Keys do not depend on the pointer.
    injector->pressKey(0, {});
    EXPECT_EQ(take(), (Events{"key a down", "key a up"}));
    // The same injector accepts input again at once, so reachability is read from the display on
    // each call and not remembered. The move ends at 110,110 because the refused one left the
    // pointer at 100,100.
    g.pointerReachable = true;
    injector->movePointer(10, 10);
    injector->click("left", "click", 1);
    EXPECT_EQ(take(), (Events{"move 110,110", "button left down", "button left up"}));
}

TEST_F(InjectorTest, TouchWhereThePointerCannotGoIsNotPressed) {
    // The X server holds the pointer inside its outputs' areas: a press there
    // would click whatever lies under the held-back pointer instead.
    sink->unreachable = [](input::Point p) { return p.x >= 2000; };
    // Here the display as a whole is reachable but points from x 2000 on are not. The move to 2368
    // is still posted; it is the press that is withheld, and with nothing pressed the later ended
    // posts nothing.
    injector->touch("began", 0.5, 0.5);
    injector->touch("moved", 0.6, 0.5);
    injector->touch("ended", 0.6, 0.5);
    injector->touch("began", 0.9, 0.5);
    EXPECT_EQ(take(), (Events{"move 2368,400", "move 2496,400", "move 2880,400"}));
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "touch ignored: the pointer cannot reach display 42"), 1);
    // 0.1 * 1280 puts this at 1856, left of the limit, so the earlier refusals do not block a
    // later press.
    injector->touch("began", 0.1, 0.5);
    EXPECT_EQ(take(), (Events{"move 1856,400", "button left down"}));
}

TEST_F(InjectorTest, TouchesWithUnusableCoordinatesNeverLeaveTheButtonHeld) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // One unusable coordinate discards the whole touch, even though the other is fine.
    injector->touch("began", nan, 0.5);
    injector->touch("moved", 0.5, inf);
    EXPECT_EQ(take(), Events{});
    // Finite values are kept but limited to a thousand million either way, so converting them to
    // integers cannot overflow.
    injector->touch("began", 1e300, -1e300);
    EXPECT_EQ(take(), (Events{"move 1000000000,-1000000000", "button left down"}));
    // The release must go out even without a usable position; the move is simply left out.
    injector->touch("ended", nan, nan);
    EXPECT_EQ(take(), (Events{"button left up"}));
    sink->displays.clear();  // the display went away
    injector->touch("began", 0.5, 0.5);
    EXPECT_EQ(take(), Events{});
}

// One wheel step is 48 points: 96 gives two, and 30 twice gives one with 12 left over. A change of
// direction throws the remainder away: after 40, the deltas -40 and -10 make 50 down and thus one
// step, where a plain sum of -10 would give none. Deltas are divided by the display's scale first,
// and a single call yields at most 50 steps.
TEST_F(InjectorTest, ScrollDeltasBecomeWheelStepsWithTheRemainderKept) {
    struct Case {
        const char* name;
        double scale;  // pixels per point; 0 stands for a display that cannot be read
        std::vector<std::pair<double, double>> deltas;
        Events expected;
    };
    // A delta with one non-finite part is dropped whole: the 96 sent beside a NaN would otherwise
    // have been two steps.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"two steps up", 1, {{0, 96}}, {"wheel up 2"}},
        {"down", 1, {{0, -50}}, {"wheel down 1"}},
        {"small deltas add up", 1, {{0, 30}, {0, 30}}, {"wheel up 1"}},
        {"a turn starts afresh", 1, {{0, 40}, {0, -40}, {0, -10}}, {"wheel down 1"}},
        {"divided by the backing scale", 2, {{0, 96}}, {"wheel up 1"}},
        {"no display counts as scale 2", 0, {{0, 96}}, {"wheel up 1"}},
        {"sideways, signs as sent", 1, {{48, 0}, {-96, 0}}, {"wheel left 1", "wheel right 2"}},
        {"less than a step", 2, {{3, -5}}, {}},
        {"not finite is dropped", 1, {{nan, 96}, {0, inf}, {-inf, 0}}, {}},
        {"huge is clamped", 1, {{0, 1e300}, {-1e300, 0}}, {"wheel up 50", "wheel right 50"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scale > 0)
            sink->displays[display] = input::DisplayGeometry{0, 0, 1440, 900, c.scale};
        else
            sink->displays.clear();
        // The remainder lives in the injector, so each row needs a new one or it would inherit the
        // leftovers of the row before.
        InputInjector fresh(display, sink, log, time);
        take();
        fresh.declareUserActivity();
        for (auto [dx, dy] : c.deltas) fresh.scroll(dx, dy);
        auto events = take();
        // The new injector has its own activity timer and so declares activity once more; that
        // event is not what the row tests.
        events.erase(std::remove(events.begin(), events.end(), "screensaver reset"), events.end());
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(InjectorTest, ClicksCountsAndButtons) {
    struct Case {
        std::string button, action;
        std::int64_t count;
        Events expected;
    };
    const Events leftClick = {"button left down", "button left up"};
    auto times = [](const Events& e, int n) {
        Events out;
        for (int i = 0; i < n; ++i) out.insert(out.end(), e.begin(), e.end());
        return out;
    };
    // Counts below 1 act as a single click, and huge ones are capped so a bad message cannot post
    // events endlessly. Any button other than right is treated as left, as the middle row shows;
    // that row's press is let go by the next one.
    const Case cases[] = {
        {"left", "click", 3, times(leftClick, 3)},
        {"left", "click", 0, leftClick},
        {"left", "click", -4, leftClick},
        {"left", "click", std::numeric_limits<std::int64_t>::max(), times(leftClick, InputInjector::maxClickCount)},
        {"right", "click", 2, times({"button right down", "button right up"}, 2)},
        {"middle", "down", 1, {"button left down"}},
        {"left", "up", 1, {"button left up"}},
        {"left", "hold", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button + " " + c.action + " " + std::to_string(c.count));
        injector->click(c.button, c.action, c.count);
        EXPECT_EQ(take(), c.expected);
    }
    sink->pointer.reset();  // no pointer location: nothing is posted
    injector->click("left", "click", 1);
    EXPECT_EQ(take(), Events{});
}

TEST_F(InjectorTest, PointerMotionIsRelativeAndDragsWhileAButtonIsDown) {
    // 110.4 and 94.4 round to 110 and 94, and the next motion continues from there: 110 - 20 = 90.
    injector->movePointer(10.4, -5.6);
    EXPECT_EQ(take(), (Events{"move 110,94"}));
    injector->click("right", "down", 1);
    injector->movePointer(-20, 0);
    // Dropped as a whole, although its vertical part is a valid number.
    injector->movePointer(std::nan(""), 1);
    injector->click("right", "up", 1);
    EXPECT_EQ(take(), (Events{"button right down", "move 90,94", "button right up"}));
}

TEST_F(InjectorTest, KeysWithModifiersAndUnknownNames) {
    // Command becomes Control, the unknown modifier is skipped, and the repeated shift is pressed
    // once. Modifiers come up in the reverse of the order they went down.
    injector->pressKey(0, {"command", "shift", "hyper", "shift"});
    EXPECT_EQ(take(), (Events{"key Control_L down", "key Shift_L down", "key a down", "key a up", "key Shift_L up",
                              "key Control_L up"}));
    // The function modifier has no key of its own here, so Alt alone surrounds the key.
    injector->pressKey(InputInjector::keyCodes().at("forwardDelete"), {"option", "function"});
    EXPECT_EQ(take(), (Events{"key Alt_L down", "key Delete down", "key Delete up", "key Alt_L up"}));
    // Caps Lock is a toggle, so holding it down would not do: it is tapped before the key to
    // switch it on and tapped again to restore it.
    injector->pressKey(InputInjector::keyCodes().at("c"), {"capsLock"});
    EXPECT_EQ(take(), (Events{"key Caps_Lock down", "key Caps_Lock up", "key c down", "key c up", "key Caps_Lock down",
                              "key Caps_Lock up"}));
    injector->pressKey(52, {"command"});  // no key has this code
    EXPECT_EQ(take(), Events{});
}

TEST_F(InjectorTest, CapsLockAlreadyOnIsNotInverted) {
    // A tap now would switch the lock off and type a lower-case letter, so the injector has to
    // look at the current state first.
    sink->capsLock = true;
    injector->pressKey(InputInjector::keyCodes().at("c"), {"capsLock"});
    EXPECT_EQ(take(), (Events{"key c down", "key c up"}));
    EXPECT_TRUE(sink->capsLock);
    sink->capsLock = false;
    injector->pressKey(InputInjector::keyCodes().at("c"), {"capsLock"});
    take();
    EXPECT_FALSE(sink->capsLock);  // switched on for the key only
}

TEST_F(InjectorTest, EveryKeyNameHasAKeysym) {
    // Two names are easy to confuse: delete is the key that erases backwards, forwardDelete the
    // one that erases ahead.
    const std::map<std::string, std::string> expected = {
        {"a", "a"}, {"c", "c"}, {"v", "v"}, {"x", "x"}, {"z", "z"}, {"return", "Return"}, {"tab", "Tab"},
        {"space", "space"}, {"delete", "BackSpace"}, {"escape", "Escape"}, {"forwardDelete", "Delete"},
        {"home", "Home"}, {"end", "End"}, {"pageUp", "Prior"}, {"pageDown", "Next"}, {"left", "Left"},
        {"right", "Right"}, {"down", "Down"}, {"up", "Up"}};
    // A new key name fails here until it is added to the table above; without this, looking it up
    // there would throw.
    ASSERT_EQ(InputInjector::keyCodes().size(), 19u);
    for (auto& [name, code] : InputInjector::keyCodes()) {
        auto keysym = InputInjector::keysymForKeyCode(code);
        ASSERT_TRUE(keysym) << name;
        EXPECT_EQ(input::RecordingEventSink::keysymName(*keysym), expected.at(name)) << name;
    }
    // Key codes reach further than the named keys: neither Insert nor the keypad digit has an
    // entry in the name table, yet both codes translate.
    EXPECT_EQ(input::RecordingEventSink::keysymName(*InputInjector::keysymForKeyCode(114)), "Insert");
    EXPECT_EQ(input::RecordingEventSink::keysymName(*InputInjector::keysymForKeyCode(83)), "KP_1");
}

TEST_F(InjectorTest, TextIsTypedPerCharacter) {
    struct Case {
        std::string text;
        Events expected;
    };
    // Events follow code points, not visible characters, and nothing is composed: e with a
    // separate accent stays two events, while the ready-made letter is one. A carriage return with
    // its line feed counts as one Return, and other control characters are skipped.
    const Case cases[] = {
        {"aé", {"char U+0061", "char U+00E9"}},
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", {"char U+1F1EB", "char U+1F1F7"}},  // a flag: one character of two code points
        {"e\xCC\x81", {"char U+0065", "char U+0301"}},                          // e with a combining accent
        {"a\r\nb\tc", {"char U+0061", "char Return", "char U+0062", "char Tab", "char U+0063"}},
        {"\x01\x7F", {}},
        {"€", {"char U+20AC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        injector->typeText(c.text);
        EXPECT_EQ(take(), c.expected);
    }
}

TEST_F(InjectorTest, UserActivityIsDeclaredAtMostOnceASecond) {
    time.advance(seconds(1.0));  // 1.1 s after the declaration in SetUp
    injector->movePointer(1, 0);
    // Half a second after the last declaration, so no second reset; a delta of 1 is also too small
    // for a wheel step.
    time.advance(seconds(0.5));
    injector->scroll(0, 1);
    EXPECT_EQ(take(), (Events{"screensaver reset", "move 101,100"}));
    // Two seconds after the last declaration. Even empty text counts as activity, though it types
    // nothing.
    time.advance(seconds(1.5));
    injector->typeText("");
    EXPECT_EQ(take(), (Events{"screensaver reset"}));
    time.advance(seconds(2));
    injector->postMediaKey(16);  // its caller declares the activity
    EXPECT_EQ(take(), (Events{"key XF86AudioPlay down", "key XF86AudioPlay up"}));
}

TEST_F(InjectorTest, MediaKeysAndGestures) {
    const std::pair<std::int32_t, const char*> media[] = {
        {16, "XF86AudioPlay"}, {0, "XF86AudioRaiseVolume"}, {1, "XF86AudioLowerVolume"},
        {7, "XF86AudioMute"}, {19, "XF86AudioForward"}, {20, "XF86AudioRewind"}};
    for (auto [type, name] : media) {
        injector->postMediaKey(type);
        EXPECT_EQ(take(), (Events{std::string("key ") + name + " down", std::string("key ") + name + " up"}));
    }
    // Unknown types are ignored without a log line, as the check of the whole log at the end
    // confirms.
    injector->postMediaKey(99);
    injector->postMediaKey(-1);
    EXPECT_EQ(take(), Events{});

    // Gesture names are matched with their case, so the last row posts nothing. Each shortcut
    // releases its keys in reverse order.
    const std::pair<const char*, Events> gestures[] = {
        {"previousSpace", {"key Control_L down", "key Alt_L down", "key Left down", "key Left up", "key Alt_L up",
                           "key Control_L up"}},
        {"nextSpace", {"key Control_L down", "key Alt_L down", "key Right down", "key Right up", "key Alt_L up",
                       "key Control_L up"}},
        {"appExpose", {"key Control_L down", "key Down down", "key Down up", "key Control_L up"}},
        {"showDesktop", {"key Super_L down", "key d down", "key d up", "key Super_L up"}},
        {"missionControl", {"key Control_L down", "key Up down", "key Up up", "key Control_L up"}},
        {"MissionControl", {}},
    };
    for (auto& [gesture, expected] : gestures) {
        SCOPED_TRACE(gesture);
        injector->performSystemGesture(gesture);
        EXPECT_EQ(take(), expected);
    }
    // The whole log is compared: of all the gestures, just the one that falls back to a key
    // shortcut leaves a line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Mission Control helper unavailable — using Control-Up"}));
}

TEST_F(InjectorTest, HeldButtonsAreReleasedWhenTheInjectorIsReplacedOrReleased) {
    // Holds one button by touch and the other by click, as both ways must be covered by the
    // release.
    injector->touch("began", 0.5, 0.5);
    injector->click("right", "down", 1);
    take();
    // The new injector is built before the old one is destroyed, so the releases come from the old
    // one's destruction, not from the new one starting up.
    injector = std::make_unique<InputInjector>(display, sink, log, time);  // the next capture's injector
    EXPECT_EQ(take(), (Events{"button left up", "button right up"}));

    injector->click("left", "down", 1);
    // Forgets the buttons as it releases them, which is why the second call posts nothing.
    injector->releaseAll();  // the connection dropped
    injector->releaseAll();
    EXPECT_EQ(take(), (Events{"screensaver reset", "button left down", "button left up"}));
    // With the touch already forgotten, a late ended causes neither a move nor a second release,
    // and destroying the injector finds nothing held.
    injector->touch("ended", 0.5, 0.5);  // the touch was let go with the rest
    injector.reset();
    EXPECT_EQ(take(), Events{});
}

}  // namespace
}  // namespace sv::sender
