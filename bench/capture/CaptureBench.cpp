// Cost of one captured frame (MIT-SHM grab plus libyuv conversion and
// scaling) on a private Xvfb, at the sizes the device asks for.

#include "platform/capture/X11Grabber.h"
#include "platform/capture/XcbUtil.h"
#include "xvfb/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace sv;

// A server large enough for the biggest case, with its monitor covering it.
testing::XvfbServer& server() {
    // Built on first use and shared by all cases, so starting the server is not part of a measured
    // frame. The largest case, 2388x1668, fits inside 2400x1680.
    static testing::XvfbServer s(testing::XvfbOptions{2400, 1680, 2400, 1680});
    return s;
}

// Connection and grabber are set up once ahead of the loop, so the time per iteration is that of
// grab() and of releasing its picture.
void grabFrame(benchmark::State& state, int width, int height, video::PixelFormat format, double outputScale,
               bool cursor) {
    if (!server().running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    xcb_screen_t* screen = nullptr;
    auto conn = x11::connect(server().display(), &screen);
    if (!conn) {
        state.SkipWithError("cannot connect");
        return;
    }
    capture::X11Grabber grabber(conn.get(), screen);
    capture::StreamConfiguration config;
    // Clearing the lowest bit keeps both sides even, as NV12 stores one chroma sample per 2x2
    // pixels: 1668 * 0.75 = 1251 becomes 1250.
    config.width = int(width * outputScale) & ~1;
    config.height = int(height * outputScale) & ~1;
    config.pixelFormat = format;
    config.queueDepth = 2;
    // The captured area keeps its full size while config carries the scaled one; that difference
    // is what makes a case scale.
    grabber.configure(capture::Rect{0, 0, width, height}, config);
    for (auto _ : state) {
        // Declared inside the loop, so the reference to one picture is dropped before the next
        // grab.
        video::PicturePtr picture;
        if (grabber.grab(cursor, picture) != capture::X11Grabber::Status::ok) {
            state.SkipWithError("grab failed");
            return;
        }
        benchmark::DoNotOptimize(picture->data(0));
    }
    state.SetLabel(std::to_string(config.width) + "x" + std::to_string(config.height));
}

// BENCHMARK registers functions that take just the state, so each case fixes its size, format,
// scale and cursor in a small wrapper.
void nv12_1080p(benchmark::State& s) { grabFrame(s, 1920, 1080, video::PixelFormat::NV12, 1.0, false); }
void nv12_1080p_cursor(benchmark::State& s) { grabFrame(s, 1920, 1080, video::PixelFormat::NV12, 1.0, true); }
void nv12_1080p_balanced(benchmark::State& s) { grabFrame(s, 1920, 1080, video::PixelFormat::NV12, 0.75, false); }
void bgra_1080p(benchmark::State& s) { grabFrame(s, 1920, 1080, video::PixelFormat::BGRA, 1.0, false); }
void nv12_2388x1668(benchmark::State& s) { grabFrame(s, 2388, 1668, video::PixelFormat::NV12, 1.0, false); }
void nv12_2388x1668_balanced(benchmark::State& s) { grabFrame(s, 2388, 1668, video::PixelFormat::NV12, 0.75, false); }
void bgra_2388x1668(benchmark::State& s) { grabFrame(s, 2388, 1668, video::PixelFormat::BGRA, 1.0, false); }

BENCHMARK(nv12_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(nv12_1080p_cursor)->Unit(benchmark::kMillisecond);
BENCHMARK(nv12_1080p_balanced)->Unit(benchmark::kMillisecond);
BENCHMARK(bgra_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(nv12_2388x1668)->Unit(benchmark::kMillisecond);
BENCHMARK(nv12_2388x1668_balanced)->Unit(benchmark::kMillisecond);
BENCHMARK(bgra_2388x1668)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
