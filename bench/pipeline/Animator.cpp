#include "Animator.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/XcbUtil.h"
#include "video/MarkedChanges.h"
#include "video/SyntheticScene.h"

namespace sv::bench {

namespace {

constexpr int kFrames = 16;  // distinct pictures, cycled

// Commands arrive as lines on stdin; end of file ends the animator.
class Commands {
  public:
    // The next complete line, if one is there within `timeoutMs` (0: do not
    // wait). Sets `closed` at end of file.
    bool next(std::string& line, int timeoutMs) {
        for (;;) {
            // Lines already buffered are handed out before stdin is touched, so several commands
            // arriving in one read are returned one per call, even after end of file.
            auto end = buffered_.find('\n');
            if (end != std::string::npos) {
                line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return true;
            }
            if (closed) return false;
            pollfd p{0, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            char chunk[256];
            ssize_t n = read(0, chunk, sizeof chunk);
            if (n <= 0) {
                closed = true;
                return false;
            }
            buffered_.append(chunk, std::size_t(n));
            // The caller's wait applies to the first poll; once data has come, an incomplete line
            // is not waited for and stays buffered.
            timeoutMs = 0;
        }
    }
    bool closed = false;

  private:
    std::string buffered_;
};

// Every image request of the X clients that connect from now on (ffmpeg's
// x11grab), seen through the RECORD extension: the animator draws the next
// picture as soon as one is made, so each grab finds exactly one new picture
// whatever the grabber's own clock does.
class GrabWatch {
  public:
    // RECORD needs two connections: enabling a context turns the data connection over to the
    // recorded stream, so the control connection creates, disables and frees it. Returns null if a
    // step fails.
    static std::unique_ptr<GrabWatch> start(const std::string& display) {
        std::unique_ptr<GrabWatch> w(new GrabWatch);
        w->control_ = XOpenDisplay(display.c_str());
        w->data_ = XOpenDisplay(display.c_str());
        if (!w->control_ || !w->data_) return nullptr;
        int shmMajor = 0, event = 0, error = 0;
        XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
        // Plain X_GetImage is watched in any case. Extension opcodes are assigned by the server,
        // so the MIT-SHM range is added only when the extension is present.
        ranges[0]->core_requests.first = ranges[0]->core_requests.last = X_GetImage;
        int count = 1;
        if (XQueryExtension(w->control_, "MIT-SHM", &shmMajor, &event, &error)) {
            ranges[1]->ext_requests.ext_major.first = ranges[1]->ext_requests.ext_major.last =
                static_cast<unsigned char>(shmMajor);
            ranges[1]->ext_requests.ext_minor.first = ranges[1]->ext_requests.ext_minor.last = 4;  // GetImage
            count = 2;
        }
        XRecordClientSpec clients = XRecordFutureClients;
        w->context_ = XRecordCreateContext(w->control_, 0, &clients, 1, ranges, count);
        XFree(ranges[0]);
        XFree(ranges[1]);
        if (!w->context_) return nullptr;
        // The context must exist on the server before the other connection refers to it.
        XSync(w->control_, False);
        if (!XRecordEnableContextAsync(w->data_, w->context_, &GrabWatch::intercepted,
                                       reinterpret_cast<XPointer>(w.get())))
            return nullptr;
        return w;
    }
    ~GrabWatch() {
        if (context_) {
            // Order matters: disabling makes the server send the end-of-data record, the data
            // connection is read until intercepted() has seen it, and then the context is freed
            // and the connections closed.
            XRecordDisableContext(control_, context_);
            XSync(control_, False);
            while (!ended_ && data_) XRecordProcessReplies(data_);
            XRecordFreeContext(control_, context_);
        }
        if (data_) XCloseDisplay(data_);
        if (control_) XCloseDisplay(control_);
    }
    int fd() const { return ConnectionNumber(data_); }
    // Grabs seen since the last call.
    long take() {
        // Runs intercepted() for the replies that have arrived, without blocking. It runs on this
        // same thread, so pending_ needs no lock.
        XRecordProcessReplies(data_);
        long n = pending_;
        pending_ = 0;
        return n;
    }

  private:
    GrabWatch() = default;
    static void intercepted(XPointer self, XRecordInterceptData* data) {
        auto* w = reinterpret_cast<GrabWatch*>(self);
        // Start and end records come through the same callback, so the category is checked before
        // counting.
        if (data->category == XRecordFromClient) ++w->pending_;
        if (data->category == XRecordEndOfData) w->ended_ = true;
        XRecordFreeData(data);
    }
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    long pending_ = 0;
    bool ended_ = false;
};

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

    const bool fills = o.content == "fills" || o.content == "fills-split";
    std::unique_ptr<video::testing::MarkedChangePainter> painter;
    if (fills) {
        std::uint32_t black = 0;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &black);
        xcb_rectangle_t all{static_cast<std::int16_t>(o.x), static_cast<std::int16_t>(o.y),
                            static_cast<std::uint16_t>(o.width), static_cast<std::uint16_t>(o.height)};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &all);
        painter = std::make_unique<video::testing::MarkedChangePainter>(c, screen->root, o.x, o.y, o.width,
                                                                        o.height, o.requestsPerChange);
        // Five writes 0.3 ms apart: a program that flushes while it works out
        // the rest of the change.
        if (o.content == "fills-split") painter->split(5, std::chrono::microseconds(300));
        x11::sync(c);
    }
    video::testing::SyntheticScene scene(o.width, o.height);
    std::vector<xcb_pixmap_t> pixmaps;
    std::vector<std::uint8_t> rows;
    for (int i = 0; i < (fills ? 0 : kFrames); ++i) {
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

    auto draw = [&](long index) {
        if (painter) {
            // Many requests, one write, then a round trip: the next change
            // starts only once this one is drawn.
            painter->draw(static_cast<int>(index));
            return;
        }
        xcb_copy_area(c, pixmaps[std::size_t(index % kFrames)], screen->root, gc, 0, 0,
                      static_cast<std::int16_t>(o.x), static_cast<std::int16_t>(o.y),
                      static_cast<std::uint16_t>(o.width), static_cast<std::uint16_t>(o.height));
        // Each copy is complete before the next is asked for, so the server
        // never queues a backlog of pictures.
        x11::sync(c);
    };
    Commands commands;
    std::string command;
    double timedSeconds = 0, since = monotonic();
    long drawn = 0, index = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    long periodNs = o.fps > 0 ? static_cast<long>(1e9 / o.fps) : 0;
    while (!commands.closed && !xcb_connection_has_error(c)) {
        if (commands.next(command, 0) && command == "follow") {
            timedSeconds += monotonic() - since;
            auto watch = GrabWatch::start(o.display);
            std::printf(watch ? "following\n" : "follow failed\n");
            std::fflush(stdout);
            // A grab that comes while the picture for it is still being
            // drawn finds the previous one again: counted as late.
            long grabs = 0, late = 0;
            while (watch && !commands.closed) {
                pollfd p[2] = {{0, POLLIN, 0}, {watch->fd(), POLLIN, 0}};
                poll(p, 2, 100);
                long n = watch->take();
                if (n > 0) {
                    grabs += n;
                    late += n - 1;
                    draw(++index);
                    long during = watch->take();
                    grabs += during;
                    late += during;
                }
                if (commands.next(command, 0) && command == "timed") break;
            }
            watch.reset();
            std::printf("followed %ld %ld\n", grabs, late);
            std::fflush(stdout);
            since = monotonic();
            clock_gettime(CLOCK_MONOTONIC, &next);
            continue;
        }
        draw(++index);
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
    timedSeconds += monotonic() - since;
    std::printf("drawn %ld %.3f\n", drawn, timedSeconds);
    std::fflush(stdout);
    for (auto p : pixmaps) xcb_free_pixmap(c, p);
    return 0;
}

}  // namespace sv::bench
