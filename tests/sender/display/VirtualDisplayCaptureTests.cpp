// A virtual display made by the backend is something the capture service can
// stream: it is listed with its size, and what is drawn on it arrives.

#include "platform/capture/X11CaptureService.h"
#include "platform/capture/XcbUtil.h"
#include "platform/display/XcbVirtualDisplayBackend.h"
#include "core/SerialQueue.h"
#include "support/log/RecordingLog.h"
#include "xvfb/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace sv {
namespace {

using namespace std::chrono_literals;

// Collects what the stream's callbacks deliver. The mutex guards both lists, because the callbacks
// may run on another thread than the test.
struct Frames {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<capture::CaptureFrame> frames;
    std::vector<capture::StreamStop> stops;
    // The callbacks capture this object, so it must outlive the stream; the test declares it
    // before the stream for that reason.
    capture::CaptureHandlers handlers() {
        return {[this](const capture::CaptureFrame& f) {
                    std::lock_guard lock(mutex);
                    frames.push_back(f);
                    changed.notify_all();
                },
                [this](const capture::StreamStop& s) {
                    std::lock_guard lock(mutex);
                    stops.push_back(s);
                    changed.notify_all();
                }};
    }
    // The condition is evaluated with the mutex held, so it may read the lists but must not lock
    // again. Returns false if it still does not hold after 30 seconds.
    template <class P>
    bool waitFor(P done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, done);
    }
};

TEST(VirtualDisplayCapture, DrawnPatternArrivesAndRemovalStopsTheStream) {
    SV_REQUIRE_X();
    testing::RecordingLog log;
    display::XcbVirtualDisplayBackend backend(log);
    ASSERT_TRUE(backend.isAvailable());
    auto made = backend.create({"Sundervale Test", 400, 300, 100, 75});
    ASSERT_TRUE(made.monitor) << made.error;
    // Copied now because the monitor is gone by the time the id is compared with the reported
    // stop.
    auto id = made.monitor->displayID();

    capture::X11CaptureService service(log);
    auto listed = service.shareableDisplays();
    auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& d) { return d.id == id; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->width, 400);
    EXPECT_EQ(it->height, 300);

    // Paint the display's left half red and right half blue, from another client.
    xcb_screen_t* screen = nullptr;
    auto conn = x11::connect({}, &screen);
    ASSERT_TRUE(conn);
    auto gc = xcb_generate_id(conn.get());
    xcb_create_gc(conn.get(), gc, screen->root, 0, nullptr);
    auto fill = [&](int x, int y, int w, int h, std::uint32_t rgb) {
        xcb_change_gc(conn.get(), gc, XCB_GC_FOREGROUND, &rgb);
        xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h)};
        xcb_poly_fill_rectangle(conn.get(), screen->root, gc, 1, &r);
        x11::sync(conn.get());
    };
    // The display's own origin is added because drawing goes to the root window, whose coordinates
    // span the whole screen.
    fill(it->x, it->y, 200, 300, 0xff0000);
    fill(it->x + 200, it->y, 200, 300, 0x0000ff);

    SerialQueue queue("sender.video");
    Frames frames;
    capture::StreamConfiguration config;
    config.width = 400;
    config.height = 300;
    config.pixelFormat = video::PixelFormat::BGRA;
    config.showsCursor = false;
    auto stream = service.makeStream(id, config, queue, frames.handlers());
    stream->start();
    ASSERT_TRUE(frames.waitFor([&] { return !frames.frames.empty(); }));
    {
        // Held while the picture is read, since another frame could grow the list and move its
        // elements. The block ends the lock before the next wait, which takes the same mutex and
        // would otherwise deadlock.
        std::lock_guard lock(frames.mutex);
        const auto& p = *frames.frames.back().picture;
        ASSERT_EQ(p.width(), 400);
        ASSERT_EQ(p.height(), 300);
        // Rows are a stride apart, which may be more than 400 * 4 bytes, so the row offset must
        // not be computed from the width.
        auto at = [&](int x, int y) { return p.data(0) + y * p.stride(0) + x * 4; };
        EXPECT_EQ(at(10, 10)[2], 0xff);   // red, B G R A in memory
        EXPECT_EQ(at(10, 10)[0], 0x00);
        EXPECT_EQ(at(390, 290)[0], 0xff);  // blue
        EXPECT_EQ(at(390, 290)[2], 0x00);
    }

    // The stream object is still held here, so the stop that arrives comes from losing the
    // display, not from ending the stream.
    made.monitor.reset();  // the display goes away
    ASSERT_TRUE(frames.waitFor([&] { return !frames.stops.empty(); }));
    // Declared after the stream, so it is released before the stream is destroyed and a late
    // callback cannot block on it.
    std::lock_guard lock(frames.mutex);
    EXPECT_EQ(frames.stops[0].display, id);
}

}  // namespace
}  // namespace sv
