/*
 * Checks the moving test pattern at three levels: the scene computed from a time and a size, the
 * window that looks for its display and redraws it, and the X11 surface that puts the scene on
 * screen. The window tests swap in a recording surface factory and an executor with manual time,
 * so they call show, let the executor run, advance the clock and read the recorded draws and
 * geometry. The surface test draws on a real X server and reads pixels back over a second
 * connection.
 */
#include "platform/display/FakeDisplayService.h"
#include "platform/display/XcbSupport.h"
#include "support/log/RecordingLog.h"
#include "sender/display/TestPatternWindow.h"
#include "sender/display/XcbPatternSurface.h"
#include "xvfb/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace sv::sender {
namespace {

using display::PixelRect;

TEST(PatternScene, FollowsTheFormulasWithoutClamping) {
    struct Case {
        double t, w, h;
        std::int64_t counter;
        const char* text;
    };
    // The counter is the time in whole milliseconds, cut to its last six digits: 12345.6789 s is
    // 12345678 ms and shows as 345678. Fractions are dropped, not rounded, so 999.9999 s gives
    // 999999.
    std::vector<Case> cases = {
        {0.0, 1194, 834, 0, "0"},
        {0.042, 1194, 834, 42, "42"},
        {12345.6789, 1194, 834, 345678, "345678"},
        {999.9999, 100, 200, 999999, "999999"},  // a canvas smaller than the square
    };
    for (auto& c : cases) {
        auto s = patternScene(c.t, c.w, c.h);
        // Sine and cosine are mapped from -1..1 to 0..1 and scaled to the free space, with y kept
        // 100 below the top. At t = 0 on 1194 x 834 the square is at x = 0.5 * 1054 = 527 and y =
        // 594 + 100 = 694.
        EXPECT_DOUBLE_EQ(s.square.x, (std::sin(1.7 * c.t) * 0.5 + 0.5) * (c.w - 140)) << c.t;
        EXPECT_DOUBLE_EQ(s.square.y, (std::cos(2.3 * c.t) * 0.5 + 0.5) * (c.h - 240) + 100) << c.t;
        EXPECT_EQ(s.square.width, 140);
        EXPECT_EQ(s.counter, c.counter);
        EXPECT_EQ(s.counterText, c.text);
        // The digits are centred on (w / 2, 60).
        double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
        for (auto& cell : s.counterCells) {
            left = std::min(left, cell.x);
            right = std::max(right, cell.x + cell.width);
            top = std::min(top, cell.y);
            bottom = std::max(bottom, cell.y + cell.height);
        }
        // The horizontal tolerance is wider because the bounds come from the filled cells, which
        // need not reach both edges of the outer digits.
        EXPECT_NEAR((left + right) / 2, c.w / 2, 8) << c.t;
        EXPECT_NEAR((top + bottom) / 2, 60, 1) << c.t;
    }
    // On a canvas 100 wide the free space is -40, so x is -20 and must stay negative.
    EXPECT_LT(patternScene(0.0, 100, 200).square.x, 0);
}

TEST(PatternScene, TimeCountsFromTheStartOf2001) {
    // 978307200 is the Unix time of 1 January 2001, 00:00 UTC.
    auto at = WallTime(std::chrono::seconds(978307200 + 90));
    EXPECT_DOUBLE_EQ(patternTime(at), 90.0);
}

// Both opening a surface and moving one append to the geometry list, so entry 0 is the opening and
// later entries are changes. Surfaces refer back to the factory and lower its open count on
// destruction, so the factory must outlive them.
struct RecordingSurfaces final : PatternSurfaceFactory {
    struct Surface final : PatternSurface {
        RecordingSurfaces& owner;
        explicit Surface(RecordingSurfaces& o) : owner(o) { ++owner.open_; }
        ~Surface() override { --owner.open_; }
        void setGeometry(const PixelRect& p, int scale) override { owner.geometry.push_back({p, scale}); }
        void draw(const PatternScene& scene) override {
            ++owner.draws;
            owner.lastScene = scene;
        }
    };
    std::unique_ptr<PatternSurface> open(const PixelRect& pixels, int scale) override {
        geometry.push_back({pixels, scale});
        return std::make_unique<Surface>(*this);
    }
    int open_ = 0;
    int draws = 0;
    PatternScene lastScene;
    std::vector<std::pair<PixelRect, int>> geometry;
};

display::DisplayInfo virtualDisplay(display::DisplayId id, PixelRect pixels, int scale = 1) {
    display::DisplayInfo d;
    d.id = id;
    d.pixelBounds = pixels;
    d.scale = scale;
    d.online = true;
    return d;
}

struct PatternFixture : ::testing::Test {
    display::FakeDisplayService displays;
    RecordingSurfaces surfaces;
    ManualExecutor main;
    testing::RecordingLog log;
    // Declared last because it is built from the members above and must be destroyed before them.
    TestPatternWindow window{displays, surfaces, main, log};
};

TEST_F(PatternFixture, ListedDisplayGetsTheWindowAtTheFirstLookAndIsRedrawnEveryFrame) {
    displays.setDisplays({virtualDisplay(9, {1920, 0, 1194, 834})});
    window.show(9);
    main.runUntilIdle();
    EXPECT_TRUE(window.isShowing());
    EXPECT_EQ(window.shownDisplay(), 9u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"test pattern window shown on display 9"}));
    ASSERT_EQ(surfaces.geometry.size(), 1u);
    EXPECT_EQ(surfaces.geometry[0].first, (PixelRect{1920, 0, 1194, 834}));
    int first = surfaces.draws;
    main.advance(seconds(1.0));
    EXPECT_GE(surfaces.draws - first, 59);
    EXPECT_EQ(surfaces.lastScene.width, 1194);
}

TEST_F(PatternFixture, ScreenThatAppearsLateIsFoundOnTheSearchGrid) {
    window.show(9);
    main.runUntilIdle();
    main.advance(seconds(1.0));
    EXPECT_FALSE(window.isShowing());
    displays.setDisplays({virtualDisplay(9, {1920, 0, 600, 400})});
    // The display has been there since 1.0 s, yet at 1.15 s it is still unseen: the search looks
    // at fixed intervals and does not react to the change itself.
    main.advance(seconds(0.15));
    EXPECT_FALSE(window.isShowing());
    main.advance(seconds(0.1));  // the look at 1.2 s
    EXPECT_TRUE(window.isShowing());
}

TEST_F(PatternFixture, ScreenThatNeverAppearsEndsAfterTenLooks) {
    window.show(9);
    main.runUntilIdle();
    main.advance(seconds(2.9));
    EXPECT_EQ(log.count("test pattern: screen"), 0u);
    main.advance(seconds(0.2));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"test pattern: screen for display 9 never appeared"}));
    // Giving up must leave no timer behind.
    EXPECT_EQ(main.manualTime().pendingCount(), 0u);
}

TEST_F(PatternFixture, SecondCallRemovesTheFirstWindowAtOnce) {
    displays.setDisplays({virtualDisplay(9, {1920, 0, 600, 400})});
    window.show(9);
    main.runUntilIdle();
    ASSERT_EQ(surfaces.open_, 1);
    window.show(10);
    // Checked before the executor runs again: the old window goes inside the call to show, not in
    // a later task.
    EXPECT_EQ(surfaces.open_, 0);
    EXPECT_FALSE(window.isShowing());
    main.advance(seconds(3.5));
    EXPECT_EQ(log.count("test pattern: screen for display 10 never appeared"), 1u);
}

TEST_F(PatternFixture, WindowFollowsItsDisplayIntoDoubleDensity) {
    displays.setDisplays({virtualDisplay(9, {1920, 0, 600, 400})});
    window.show(9);
    main.runUntilIdle();
    displays.setDisplays({virtualDisplay(9, {1920, 0, 1200, 800}, 2)});
    main.runUntilIdle();
    ASSERT_EQ(surfaces.geometry.size(), 2u);
    EXPECT_EQ(surfaces.geometry[1], (std::pair{PixelRect{1920, 0, 1200, 800}, 2}));
    main.advance(seconds(0.05));
    // 1200 pixels at scale 2 are 600 points, so the scene keeps its size while the surface
    // doubles.
    EXPECT_EQ(surfaces.lastScene.width, 600);  // still in points
}

// Reads one pixel through the root window, which includes what its child windows show there. The
// top byte is masked off, so the failure value 0xDEADBEEF can never equal a real colour.
std::uint32_t pixelAt(xcb_connection_t* c, xcb_window_t root, int x, int y) {
    display::xcb::Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1, ~0u), nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return 0xDEADBEEF;
    std::uint32_t v;
    std::memcpy(&v, xcb_get_image_data(image.get()), 4);
    return v & 0xFFFFFF;
}

TEST(XcbPatternSurface, DrawsTheFieldTheSquareAndTheCounterOnTheScreen) {
    SV_REQUIRE_X();
    testing::RecordingLog log;
    XcbPatternSurfaceFactory factory(log);
    PixelRect where{2000, 100, 1200, 800};
    auto surface = factory.open(where, 2);
    ASSERT_TRUE(surface);
    // t = 0: the square at x = 230, y = 260 points; the counter "0" at the top.
    auto scene = patternScene(0.0, 600, 400);
    surface->draw(scene);
    auto x = display::xcb::connectWithRandr("");
    ASSERT_TRUE(x);
    // Polls until the colour matches or 20 seconds pass, then compares the last pixel seen, so a
    // failure reports what was really there.
    auto expect = [&](int px, int py, std::uint32_t rgb) {
        // The surface's requests travel on another connection: wait for them.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::uint32_t seen = 0;
        while ((seen = pixelAt(x.get(), x.root, where.x + px, where.y + py)) != rgb &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(seen, rgb) << px << "," << py;
    };
    // Points become pixels at scale 2: 230, 260 turns into 460, 520. The square's side of 140
    // points is 280 pixels, so adding 140 pixels reaches its middle.
    int sqx = int(scene.square.x * 2), sqy = int(scene.square.y * 2);
    expect(sqx + 140, sqy + 140, PatternScene::blue);      // the square's middle
    expect(sqx + 2, sqy + 2, PatternScene::white);         // outside its rounded corner
    expect(10, 790, PatternScene::white);
    // The centre of a filled cell is used because the middle of a "0" as a whole may be empty.
    auto& cell = scene.counterCells.front();
    expect(int((cell.x + cell.width / 2) * 2), int((cell.y + cell.height / 2) * 2), PatternScene::black);
    surface.reset();
}

}  // namespace
}  // namespace sv::sender
