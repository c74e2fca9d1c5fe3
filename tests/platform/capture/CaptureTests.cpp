// The X11 capture service against a private Xvfb: frames only on change, the
// right pixels in both formats, scaling, the pointer, pool limits and the stop
// report of a removed monitor.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "core/SerialQueue.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/capture/XcbUtil.h"
#include "support/log/RecordingLog.h"
#include "video/MarkedChanges.h"
#include "xvfb/XvfbServer.h"

namespace sv::capture {
namespace {

using namespace std::chrono_literals;

using testing::RecordingLog;

// Collects what a stream delivers, from the queue's thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CaptureFrame> frames;
    std::vector<StreamStop> stops;
    bool onQueue = true;

    // Both handlers keep a pointer to this recorder, and the frame handler also a reference to the
    // queue, so both must outlive the deliveries.
    CaptureHandlers handlers(SerialQueue& queue) {
        return CaptureHandlers{[this, &queue](const CaptureFrame& f) {
                                   std::lock_guard lock(mutex);
                                   onQueue = onQueue && queue.isCurrent();
                                   // The stored copy keeps its picture in use, so a recorder that
                                   // never drops a frame can use up a stream's queueDepth.
                                   frames.push_back(f);
                                   changed.notify_all();
                               },
                               [this](const StreamStop& s) {
                                   std::lock_guard lock(mutex);
                                   stops.push_back(s);
                                   changed.notify_all();
                               }};
    }
    // The predicate runs with the mutex held, so it reads frames and stops directly; calling
    // frameCount or lastFrame from it would lock the same mutex twice. False means the timeout
    // passed with the predicate still false.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
    std::size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Returns a copy that stays usable after the lock is released. A frame must have arrived
    // before, as back on an empty vector is undefined.
    CaptureFrame lastFrame() {
        std::lock_guard lock(mutex);
        return frames.back();
    }
    CaptureFrame firstFrame() {
        std::lock_guard lock(mutex);
        return frames.front();
    }
};

// A second X client that draws on the root window and defines monitors.
class Screen {
public:
    Screen() {
        conn_ = x11::connect({}, &screen_);
        gc_ = xcb_generate_id(conn_.get());
        xcb_create_gc(conn_.get(), gc_, screen_->root, 0, nullptr);
    }
    // Paints in root window coordinates, with rgb as 0xRRGGBB. xcb only queues requests, so the
    // sync keeps the drawing from lingering in the client's buffer while a test waits for its
    // frame.
    void fill(int x, int y, int w, int h, std::uint32_t rgb) {
        xcb_change_gc(conn_.get(), gc_, XCB_GC_FOREGROUND, &rgb);
        xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h)};
        xcb_poly_fill_rectangle(conn_.get(), screen_->root, gc_, 1, &r);
        sync();
    }
    void warpPointer(int x, int y) {
        xcb_warp_pointer(conn_.get(), XCB_NONE, screen_->root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
        sync();
    }
    void sync() { x11::sync(conn_.get()); }
    // Atoms are shared by all clients of a server, so interning a monitor's name here gives the
    // number the service uses as its display id.
    DisplayId atom(const std::string& name) { return x11::internAtom(conn_.get(), name); }

private:
    x11::Connection conn_;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
};

// A RandR monitor on the framebuffer beside the "physical" one, removed at the end.
class TestMonitor {
public:
    TestMonitor(std::string name, int w, int h, int x, int y) : name_(std::move(name)) {
        auto* x11 = testing::XvfbServer::shared();
        // For 1280, 800, 1920, 0 this gives 1280/100x800/100+1920+0: pixels over millimetres for
        // each side, then the offset.
        std::string geometry = std::to_string(w) + "/100x" + std::to_string(h) + "/100+" + std::to_string(x) + "+" +
                               std::to_string(y);
        // The monitor is tied to no output, hence none. If xrandr fails, ok_ stays false and
        // remove has nothing to delete.
        ok_ = x11->runClient({"xrandr", "--setmonitor", name_, geometry, "none"}) == 0;
    }
    ~TestMonitor() { remove(); }
    bool ok() const { return ok_; }
    // Clearing ok_ makes a second call do nothing, so a test may remove the monitor early and
    // still let the destructor run.
    void remove() {
        if (ok_) testing::XvfbServer::shared()->runClient({"xrandr", "--delmonitor", name_});
        ok_ = false;
    }

private:
    std::string name_;
    bool ok_ = false;
};

// Gives each test its own queue, service and recorder on the shared X server. Monitors and streams
// are locals of the tests, destroyed before these members, so the queue and recorder outlive the
// streams that use them.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // The skip leaves SetUp and the test body is not run, so no body sees screen or service
        // empty.
        if (!testing::XvfbServer::shared(&why)) GTEST_SKIP() << "no private X server: " << why;
        screen.emplace();
        service.emplace(log);
    }
    StreamConfiguration config(int w, int h, video::PixelFormat format) {
        StreamConfiguration c;
        c.width = w;
        c.height = h;
        c.pixelFormat = format;
        // With no minimum interval and no cursor, the number of frames depends on drawing alone,
        // which the counting tests rely on.
        c.minimumFrameInterval = Duration::zero();
        c.showsCursor = false;
        return c;
    }
    // Waits until no frame has come for a while: proof that nothing more is on its way.
    void settle() { std::this_thread::sleep_for(300ms); }

    RecordingLog log;
    SerialQueue queue{"sender.video"};
    std::optional<Screen> screen;
    std::optional<X11CaptureService> service;
    Recorder recorder;
};

// Points at the four bytes of one BGRA pixel: 0 is blue, 1 green, 2 red, 3 alpha. Rows are stride
// bytes apart; with a stride of 1280, pixel 5, 5 starts at byte 5 * 1280 + 5 * 4 = 6420. The
// position is not checked against the picture's size.
const std::uint8_t* pixel(const video::Picture& p, int x, int y) { return p.data(0) + y * p.stride(0) + x * 4; }

TEST_F(CaptureTest, ListsTheMonitorsWithTheirNameAtomsAndSizes) {
    TestMonitor right("cap-list", 1280, 800, 1920, 0);
    ASSERT_TRUE(right.ok());
    auto displays = service->shareableDisplays();
    ShareableDisplay expected{screen->atom("cap-list"), 1920, 0, 1280, 800, false};
    EXPECT_NE(std::find(displays.begin(), displays.end(), expected), displays.end());
    bool physical = false;
    for (auto& d : displays) physical = physical || (d.id == screen->atom("screen") && d.width == 1920 && d.height == 1080);
    EXPECT_TRUE(physical);
}

TEST_F(CaptureTest, DeliversOneFrameAtStartThenOnlyWhenTheAreaChanges) {
    TestMonitor m("cap-change", 320, 240, 2100, 100);
    ASSERT_TRUE(m.ok());
    // Black before the start gives the first frame a known green byte of 0, so the later 0xFF can
    // only come from the green fill.
    screen->fill(2100, 100, 320, 240, 0x000000);
    auto stream = service->makeStream(screen->atom("cap-change"), config(320, 240, video::PixelFormat::BGRA), queue,
                                      recorder.handlers(queue));
    stream->start();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() == 1; }));

    // Drawing elsewhere on the screen is not a change of this display; the
    // green fill is, and the frame that shows it must be the second: any
    // frame of the unchanged screen would have come before it.
    screen->fill(0, 0, 500, 500, 0x123456);
    screen->fill(2100, 100, 320, 240, 0x00FF00);
    // Waits for the green byte and not for a count, so that the count checked next can still show
    // a surplus frame.
    ASSERT_TRUE(recorder.waitFor([&] { return pixel(*recorder.frames.back().picture, 5, 5)[1] == 0xFF; }));
    EXPECT_EQ(recorder.frameCount(), 2u) << "an unchanged screen produced frames";
    EXPECT_EQ(pixel(*recorder.firstFrame().picture, 5, 5)[1], 0x00);
    EXPECT_TRUE(recorder.onQueue);
    auto frame = recorder.lastFrame();
    EXPECT_EQ(frame.picture->captureTime(), frame.time);
    EXPECT_LE(frame.time, std::chrono::steady_clock::now());
}

TEST_F(CaptureTest, AKnownPatternArrivesWithTheRightPixels) {
    TestMonitor m("cap-pattern", 640, 480, 2000, 100);
    ASSERT_TRUE(m.ok());
    screen->fill(2000, 100, 320, 480, 0xFF0000);  // left half red
    screen->fill(2320, 100, 320, 480, 0x0000FF);  // right half blue
    struct Case {
        const char* name;
        int w, h;
        video::PixelFormat format;
    };
    for (auto c : {Case{"bgra", 640, 480, video::PixelFormat::BGRA}, Case{"bgra scaled", 320, 240, video::PixelFormat::BGRA},
                   Case{"nv12", 640, 480, video::PixelFormat::NV12}, Case{"nv12 scaled", 320, 240, video::PixelFormat::NV12}}) {
        SCOPED_TRACE(c.name);
        Recorder r;
        auto stream = service->makeStream(screen->atom("cap-pattern"), config(c.w, c.h, c.format), queue, r.handlers(queue));
        stream->start();
        ASSERT_TRUE(r.waitFor([&] { return !r.frames.empty(); }));
        stream->stop();
        // lastFrame returns a temporary; the picture outlives it because r.frames still holds the
        // same frame.
        auto& p = *r.lastFrame().picture;
        ASSERT_EQ(p.width(), c.w);
        ASSERT_EQ(p.height(), c.h);
        ASSERT_EQ(p.format(), c.format);
        // Samples the middle of each half: x 160 and 480 at row 240 for 640 by 480, x 80 and 240
        // at row 120 when scaled. That is far from the colour edge at half the width, where
        // scaling may mix red and blue.
        int lx = c.w / 4, rx = c.w * 3 / 4, y = c.h / 2;
        if (c.format == video::PixelFormat::BGRA) {
            EXPECT_EQ(std::vector<int>(pixel(p, lx, y), pixel(p, lx, y) + 4), (std::vector<int>{0, 0, 255, 255}));
            EXPECT_EQ(std::vector<int>(pixel(p, rx, y), pixel(p, rx, y) + 4), (std::vector<int>{255, 0, 0, 255}));
        } else {
            // BT.601 video range: red is Y 82, Cb 90, Cr 240; blue is Y 41, Cb 240, Cr 110.
            auto yAt = [&](int x) { return int(p.data(0)[y * p.stride(0) + x]); };
            // The second plane has half the rows and one Cb, Cr pair for two columns; k picks Cb
            // with 0 and Cr with 1. At x 160, y 240 the pair is in row 120 at byte 160.
            auto uvAt = [&](int x, int k) { return int(p.data(1)[(y / 2) * p.stride(1) + (x / 2) * 2 + k]); };
            EXPECT_NEAR(yAt(lx), 82, 3);
            EXPECT_NEAR(uvAt(lx, 0), 90, 3);
            EXPECT_NEAR(uvAt(lx, 1), 240, 3);
            EXPECT_NEAR(yAt(rx), 41, 3);
            EXPECT_NEAR(uvAt(rx, 0), 240, 3);
            EXPECT_NEAR(uvAt(rx, 1), 110, 3);
        }
    }
}

TEST_F(CaptureTest, AChangeDrawnInManyRequestsGivesOneFrameOnceItIsDrawn) {
    TestMonitor m("cap-many", 640, 480, 2000, 700);
    ASSERT_TRUE(m.ok());
    x11::Connection connection;
    xcb_screen_t* root = nullptr;
    connection = x11::connect({}, &root);
    ASSERT_TRUE(connection);
    video::testing::MarkedChangePainter painter(connection.get(), root->root, 2000, 700, 640, 480);
    auto c = config(640, 480, video::PixelFormat::NV12);
    c.queueDepth = 16;  // the recorder holds every picture
    auto stream = service->makeStream(screen->atom("cap-many"), c, queue, recorder.handlers(queue));
    stream->start();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() == 1; }));
    for (int n = 1; n <= 10; ++n) {
        painter.draw(n);
        // The start frame counts too, so change n is in when there are n + 1 frames. Waiting here
        // before the next draw keeps two changes from merging into one frame.
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() > std::size_t(n); }));
    }
    // Comes before the lock, because the handlers need the mutex to record a surplus frame.
    settle();
    // Held to the end of the test. As it is declared after the stream, it is released before the
    // stream is destroyed, and a handler waiting for it can still finish.
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.frames.size(), 11u) << "a change gave more than one frame";
    for (int n = 1; n <= 10; ++n) {
        const auto& frame = recorder.frames[std::size_t(n)];
        auto marks = video::testing::readChangeMarks(*frame.picture);
        EXPECT_EQ(marks.first, n);
        EXPECT_EQ(marks.last, n);
        // Grabbed after the change had been quiet for the settle interval.
        EXPECT_GE(frame.time - frame.changedAt, c.settleQuiet);
    }
}

TEST_F(CaptureTest, ARemovedMonitorStopsTheStreamWithAReport) {
    TestMonitor m("cap-removed", 320, 240, 2500, 600);
    ASSERT_TRUE(m.ok());
    DisplayId id = screen->atom("cap-removed");
    auto stream = service->makeStream(id, config(320, 240, video::PixelFormat::NV12), queue, recorder.handlers(queue));
    stream->start();
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.frames.empty(); }));
    m.remove();
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.stops.empty(); }));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.stops.size(), 1u);
    EXPECT_EQ(recorder.stops[0].stream, stream->identity());
    EXPECT_EQ(recorder.stops[0].display, id);
    EXPECT_EQ(recorder.stops[0].error.code(), CaptureError::Code::displayRemoved);
    EXPECT_FALSE(recorder.stops[0].error.localizedDescription().empty());
}

TEST_F(CaptureTest, AnUnknownDisplayOrABadSizeIsRefused) {
    // Making a stream for a name no monitor has must succeed, as the refusal is expected from
    // start. A bad size or depth is refused earlier, by makeStream itself.
    auto stream = service->makeStream(screen->atom("no-such-monitor"), config(64, 64, video::PixelFormat::NV12), queue,
                                      recorder.handlers(queue));
    try {
        stream->start();
        FAIL() << "started";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureError::Code::displayNotFound);
    }
    // Each case spoils one value: zero width, negative height, a width of 100000, a depth of 0.
    // The display used below exists, so only the configuration is left to refuse.
    for (auto [w, h, depth] : {std::tuple{0, 64, 8}, std::tuple{64, -2, 8}, std::tuple{100000, 64, 8}, std::tuple{64, 64, 0}}) {
        auto c = config(w, h, video::PixelFormat::NV12);
        c.queueDepth = depth;
        try {
            service->makeStream(screen->atom("screen"), c, queue, recorder.handlers(queue));
            ADD_FAILURE() << w << "x" << h << " depth " << depth << " accepted";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureError::Code::invalidConfiguration);
        }
    }
}

TEST_F(CaptureTest, PointerMotionIsAChangeOnlyWhenTheCursorIsShown) {
    // Inside the screen output's CRTC: the server keeps the pointer within CRTCs.
    TestMonitor m("cap-cursor", 320, 240, 1000, 500);
    ASSERT_TRUE(m.ok());
    screen->fill(1000, 500, 320, 240, 0x808080);
    // Starts the pointer outside the area, which spans x 1000 to 1319 and y 500 to 739, so that
    // the later warp brings it in.
    screen->warpPointer(100, 100);
    auto hidden = config(320, 240, video::PixelFormat::BGRA);
    auto shown = hidden;
    shown.showsCursor = true;

    Recorder without;
    auto plain = service->makeStream(screen->atom("cap-cursor"), hidden, queue, without.handlers(queue));
    plain->start();
    auto stream = service->makeStream(screen->atom("cap-cursor"), shown, queue, recorder.handlers(queue));
    stream->start();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() >= 1; }));
    ASSERT_TRUE(without.waitFor([&] { return without.frames.size() >= 1; }));
    // The fill's damage may still be on its way: let it land before counting.
    settle();
    auto recorded = recorder.frameCount();
    auto plainFrames = without.frameCount();

    // In the picture this is 1160 - 1000 = 160 and 620 - 500 = 120, the centre of the box searched
    // below, x 140 to 179 and y 100 to 139.
    screen->warpPointer(1160, 620);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() > recorded; }));
    settle();
    EXPECT_EQ(without.frameCount(), plainFrames) << "pointer motion counted while the cursor is hidden";
    // The pointer's image is in the picture near its position.
    auto& p = *recorder.lastFrame().picture;
    // The area was filled with 0x808080, so a blue byte other than 0x80 in the box belongs to the
    // cursor. Its shape is not known here, so one such pixel is enough.
    int differing = 0;
    for (int y = 100; y < 140; ++y)
        for (int x = 140; x < 180; ++x) differing += pixel(p, x, y)[0] != 0x80;
    EXPECT_GT(differing, 0);
    screen->warpPointer(100, 100);
}

TEST_F(CaptureTest, HeldPicturesHoldBackFramesUntilOneIsReleased) {
    TestMonitor m("cap-depth", 64, 64, 3000, 100);
    ASSERT_TRUE(m.ok());
    auto c = config(64, 64, video::PixelFormat::NV12);
    c.queueDepth = 2;
    auto stream = service->makeStream(screen->atom("cap-depth"), c, queue, recorder.handlers(queue));
    stream->start();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() == 1; }));
    screen->fill(3000, 100, 64, 64, 0x111111);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() == 2; }));
    screen->fill(3000, 100, 64, 64, 0x222222);
    settle();
    EXPECT_EQ(recorder.frameCount(), 2u) << "a frame without a free picture";
    {
        std::lock_guard lock(recorder.mutex);
        recorder.frames.erase(recorder.frames.begin());  // gives one picture back
    }
    // The count goes from 2 to 1 and back to 2 with no new drawing: the change held back must be
    // kept and delivered once a picture is free.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() == 2; }));
}

TEST_F(CaptureTest, UpdatingTheConfigurationDeliversAFrameOfTheNewShape) {
    TestMonitor m("cap-update", 400, 300, 3200, 100);
    ASSERT_TRUE(m.ok());
    auto stream = service->makeStream(screen->atom("cap-update"), config(400, 300, video::PixelFormat::NV12), queue,
                                      recorder.handlers(queue));
    stream->start();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() == 1; }));
    stream->updateConfiguration(config(200, 150, video::PixelFormat::BGRA));
    // Looks at the newest frame's shape and not at a count, since a frame in the old shape may
    // still arrive first.
    ASSERT_TRUE(recorder.waitFor([&] {
        auto& p = *recorder.frames.back().picture;
        return p.width() == 200 && p.height() == 150 && p.format() == video::PixelFormat::BGRA;
    }));
    EXPECT_EQ(stream->configuration().width, 200);
    EXPECT_THROW(stream->updateConfiguration(config(1, 1, video::PixelFormat::NV12)), CaptureError);
}

TEST_F(CaptureTest, NothingIsDeliveredAfterStop) {
    TestMonitor m("cap-stop", 64, 64, 3300, 100);
    ASSERT_TRUE(m.ok());
    auto stream = service->makeStream(screen->atom("cap-stop"), config(64, 64, video::PixelFormat::NV12), queue,
                                      recorder.handlers(queue));
    stream->start();
    // A late damage report may add a frame before the stop: count from the stop on.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() >= 1; }));
    stream->stop();
    stream->stop();
    // An empty task on the serial queue finishes only after the deliveries queued before it, so
    // the count taken next includes them.
    queue.sync([] {});
    auto beforeStop = recorder.frameCount();
    screen->fill(3300, 100, 64, 64, 0xABCDEF);
    m.remove();
    settle();
    queue.sync([] {});
    EXPECT_EQ(recorder.frameCount(), beforeStop);
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.stops.empty());
}

}  // namespace
}  // namespace sv::capture
