// The XTest sink on a private Xvfb: display areas, the pointer, and spare
// keycodes given back when the sink goes away.

#include "platform/input/XTestEventSink.h"
#include "platform/capture/XcbUtil.h"
#include "support/log/RecordingLog.h"
#include "xvfb/XvfbServer.h"

#include <gtest/gtest.h>

namespace sv::input {
namespace {

using testing::NullLog;

std::vector<xcb_keysym_t> keyboardMapping() {
    xcb_screen_t* screen = nullptr;
    auto c = x11::connect({}, &screen);
    const xcb_setup_t* setup = xcb_get_setup(c.get());
    x11::Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
        c.get(), xcb_get_keyboard_mapping(c.get(), setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    auto* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    return {syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get())};
}

std::uint32_t atom(const char* name) {
    auto c = x11::connect({}, nullptr);
    return x11::internAtom(c.get(), name);
}

TEST(XTestEventSink, ReadsDisplaysAndMovesThePointer) {
    SV_REQUIRE_X();
    NullLog log;
    XTestEventSink sink(log);
    ASSERT_TRUE(sink.available());
    auto screen = sink.displayGeometry(atom("screen"));
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width, 1920);
    EXPECT_EQ(screen->height, 1080);
    EXPECT_EQ(screen->scale, 1.0);
    EXPECT_FALSE(sink.displayGeometry(atom("no-such-display")));
    EXPECT_TRUE(sink.movePointer(Point{640, 480}));
    EXPECT_EQ(sink.pointerPosition(), (Point{640, 480}));
    // Beyond X's 16-bit coordinates, or on the framebuffer outside the one
    // output: the server holds the pointer at the edge, and says so.
    EXPECT_FALSE(sink.movePointer(Point{-100000, 100000}));
    EXPECT_EQ(sink.pointerPosition(), (Point{0, 1079}));
    EXPECT_FALSE(sink.movePointer(Point{3000, 500}));
    EXPECT_EQ(sink.pointerPosition(), (Point{1919, 500}));
}

TEST(XTestEventSink, LeavesTheKeyboardMappingAsItFoundIt) {
    SV_REQUIRE_X();
    NullLog log;
    auto before = keyboardMapping();
    {
        XTestEventSink sink(log);
        ASSERT_TRUE(sink.available());
        for (Keysym k : {Keysym(0xE9), Keysym(0x010020AC), Keysym(0x0100263A)}) sink.typeCharacter(k);
        EXPECT_NE(keyboardMapping(), before);
    }
    EXPECT_EQ(keyboardMapping(), before);
}

TEST(XTestEventSink, DoesNothingWithoutAServer) {
    NullLog log;
    XTestEventSink sink(log, ":9999");
    EXPECT_FALSE(sink.available());
    EXPECT_FALSE(sink.movePointer(Point{1, 1}));
    sink.typeCharacter(0xE9);
    EXPECT_FALSE(sink.pointerPosition());
    EXPECT_FALSE(sink.displayGeometry(1));
}

}  // namespace
}  // namespace sv::input
