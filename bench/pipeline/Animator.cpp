#include "Animator.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/capture/XcbUtil.h"
#include "video/SyntheticScene.h"

namespace sv::bench {

namespace {

constexpr int kFrames = 16;  // distinct pictures, cycled

bool stdinClosed() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return read(0, &c, 1) <= 0;
}

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int runAnimator(const AnimatorOptions& o) {
    xcb_screen_t* screen = nullptr;
    auto conn = x11::connect(o.display, &screen);
    if (!conn) {
        std::fprintf(stderr, "animator: cannot connect to %s\n", o.display.c_str());
        return 1;
    }
    xcb_connection_t* c = conn.get();
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);

    // Rows per put-image request, within the server's request size.
    std::size_t maxBytes = std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
    std::size_t rowBytes = std::size_t(o.width) * 4;
    int rowsPerPut = static_cast<int>(std::max<std::size_t>(1, maxBytes / rowBytes));

    video::testing::SyntheticScene scene(o.width, o.height);
    std::vector<xcb_pixmap_t> pixmaps;
    std::vector<std::uint8_t> rows;
    for (int i = 0; i < kFrames; ++i) {
        auto picture = o.content == "grain" ? scene.grainFrame(i, video::PixelFormat::BGRA)
                                            : scene.frame(i, video::PixelFormat::BGRA);
        xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, static_cast<std::uint16_t>(o.width),
                          static_cast<std::uint16_t>(o.height));
        for (int y = 0; y < o.height; y += rowsPerPut) {
            int n = std::min(rowsPerPut, o.height - y);
            rows.resize(rowBytes * std::size_t(n));
            for (int r = 0; r < n; ++r)
                std::memcpy(&rows[rowBytes * std::size_t(r)],
                            picture->data(0) + std::size_t(y + r) * picture->stride(0), rowBytes);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(o.width),
                          static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0,
                          screen->root_depth, static_cast<std::uint32_t>(rows.size()), rows.data());
        }
        pixmaps.push_back(pixmap);
        x11::sync(c);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    double start = monotonic();
    long drawn = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    long periodNs = o.fps > 0 ? static_cast<long>(1e9 / o.fps) : 0;
    while (!stdinClosed()) {
        xcb_copy_area(c, pixmaps[std::size_t(drawn % kFrames)], screen->root, gc, 0, 0,
                      static_cast<std::int16_t>(o.x), static_cast<std::int16_t>(o.y),
                      static_cast<std::uint16_t>(o.width), static_cast<std::uint16_t>(o.height));
        // Each copy is complete before the next is asked for, so the server
        // never queues a backlog of pictures.
        x11::sync(c);
        if (xcb_connection_has_error(c)) break;
        ++drawn;
        if (periodNs > 0) {
            next.tv_nsec += periodNs;
            while (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    std::printf("drawn %ld %.3f\n", drawn, monotonic() - start);
    std::fflush(stdout);
    for (auto p : pixmaps) xcb_free_pixmap(c, p);
    return 0;
}

}  // namespace sv::bench
