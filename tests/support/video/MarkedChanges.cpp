/*
 * Paints numbered changes through xcb and reads the numbers back from a grabbed picture. A number
 * is split into two three-bit halves, and each half becomes one solid block whose red, green and
 * blue are fully on or off. send() queues the first mark, the fills and the last mark in that
 * order, and draw() adds a wait for the server. The reader finds the marks by the same block size
 * and margin, so painter and reader must change together.
 */
#include "video/MarkedChanges.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace sv::video::testing {

namespace {

constexpr int kBlock = 32;   // a mark is two blocks side by side
constexpr int kMargin = 16;  // from the area's edges
// 16 + 32 + 16 = 64: fills start 16 rows below the top mark, and send() keeps the same distance
// from the bottom edge.
constexpr int kFillTop = kMargin + kBlock + 16;

std::uint32_t blockColour(int bits) {
    return (bits & 1 ? 0xFF0000u : 0) | (bits & 2 ? 0x00FF00u : 0) | (bits & 4 ? 0x0000FFu : 0);
}

// The colour bits of the block whose top-left corner is at `left`,`top`,
// from the mean of its middle; -1 when a channel is neither dark nor bright.
int readBlock(const Picture& p, int left, int top) {
    // Only the middle 16 x 16 pixels count, starting 8 in from the corner, so colours bleeding
    // over the block's edges do not shift the mean.
    const int x0 = left + kBlock / 4, y0 = top + kBlock / 4, n = kBlock / 2;
    double r = 0, g = 0, b = 0;
    if (p.format() == PixelFormat::BGRA) {
        for (int y = y0; y < y0 + n; ++y)
            for (int x = x0; x < x0 + n; ++x) {
                const std::uint8_t* px = p.data(0) + std::size_t(y) * p.stride(0) + std::size_t(x) * 4;
                b += px[0];
                g += px[1];
                r += px[2];
            }
        r /= n * n;
        g /= n * n;
        b /= n * n;
    } else {
        double luma = 0, cb = 0, cr = 0;
        for (int y = y0; y < y0 + n; ++y)
            for (int x = x0; x < x0 + n; ++x)
                luma += p.data(0)[std::size_t(y) * p.stride(0) + std::size_t(x)];
        // Chroma has half the resolution both ways: a block at 16 is sampled at chroma positions
        // 12 to 19, 64 pairs, hence the divisor n * n / 4.
        for (int y = y0 / 2; y < (y0 + n) / 2; ++y)
            for (int x = x0 / 2; x < (x0 + n) / 2; ++x) {
                const std::uint8_t* uv = p.data(1) + std::size_t(y) * p.stride(1) + std::size_t(x) * 2;
                cb += uv[0];
                cr += uv[1];
            }
        luma = luma / (n * n) - 16;
        cb = cb / (n * n / 4) - 128;
        cr = cr / (n * n / 4) - 128;
        // BT.601 video range, as the converters and the encoder use it.
        r = 1.164 * luma + 1.596 * cr;
        g = 1.164 * luma - 0.813 * cr - 0.391 * cb;
        b = 1.164 * luma + 2.018 * cb;
    }
    int bits = 0;
    for (auto [value, bit] : {std::pair{r, 1}, std::pair{g, 2}, std::pair{b, 4}}) {
        // Pure red, about luma 81, Cb 90, Cr 240, gives r near 254 and g and b near 0, so bits is
        // 1. Values slightly outside 0 to 255 need no clamping.
        if (value > 80 && value < 176) return -1;
        if (value >= 176) bits |= bit;
    }
    return bits;
}

int readMark(const Picture& p, int left, int top) {
    int low = readBlock(p, left, top), high = readBlock(p, left + kBlock, top);
    // Number 13 is painted as low 5 and high 1, and 5 | 1 << 3 gives 13 again. An unreadable half
    // must be caught first, since -1 would swamp the other bits.
    return low < 0 || high < 0 ? -1 : low | high << 3;
}

}  // namespace

ChangeMarks readChangeMarks(const Picture& p) {
    ChangeMarks marks;
    if (p.width() < 256 || p.height() < 128) return marks;
    marks.first = readMark(p, kMargin, kMargin);
    marks.last = readMark(p, p.width() - kMargin - 2 * kBlock, p.height() - kMargin - kBlock);
    return marks;
}

MarkedChangePainter::MarkedChangePainter(xcb_connection_t* connection, xcb_window_t window, int x, int y,
                                         int width, int height, int requests)
    : c_(connection),
      window_(window),
      x_(x),
      y_(y),
      width_(std::max(width, 256)),
      height_(std::max(height, 128)),
      requests_(std::max(requests, 4)) {
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window_, 0, nullptr);
}

void MarkedChangePainter::fill(std::uint32_t colour, const xcb_rectangle_t& r) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t at{std::int16_t(x_ + r.x), std::int16_t(y_ + r.y), r.width, r.height};
    xcb_poly_fill_rectangle(c_, window_, gc_, 1, &at);
}

void MarkedChangePainter::mark(int number, int left, int top) {
    // The second modulo keeps negative numbers in range: -1 becomes 63, and 70 becomes 6.
    int value = ((number % kMarkModulus) + kMarkModulus) % kMarkModulus;
    fill(blockColour(value & 7), {std::int16_t(left), std::int16_t(top), kBlock, kBlock});
    fill(blockColour(value >> 3), {std::int16_t(left + kBlock), std::int16_t(top), kBlock, kBlock});
}

void MarkedChangePainter::split(int writes, std::chrono::microseconds gap) {
    // At least one write, because send() divides by this.
    writes_ = std::max(1, writes);
    gap_ = gap;
}

void MarkedChangePainter::send(int number) {
    mark(number, kMargin, kMargin);
    // The fills stay clear of the marks' rows.
    const int bottom = height_ - kFillTop;
    // Four requests belong to the marks. With 110 requests and 4 writes, 106 fills at 27 a write
    // pause before fills 27, 54 and 81; the remaining 25 leave with the last mark.
    const int fills = requests_ - 4, perWrite = (fills + writes_ - 1) / writes_;
    std::uniform_int_distribution<int> w(24, 240), h(12, 120), colour(0, 0xFFFFFF);
    for (int i = 0; i < fills; ++i) {
        if (i > 0 && i % perWrite == 0) {
            xcb_flush(c_);
            std::this_thread::sleep_for(gap_);
        }
        int rw = std::min(w(random_), width_), rh = std::min(h(random_), bottom - kFillTop);
        int rx = std::uniform_int_distribution<int>(0, width_ - rw)(random_);
        int ry = std::uniform_int_distribution<int>(kFillTop, std::max(kFillTop, bottom - rh))(random_);
        fill(std::uint32_t(colour(random_)),
             {std::int16_t(rx), std::int16_t(ry), std::uint16_t(rw), std::uint16_t(rh)});
    }
    mark(number, width_ - kMargin - 2 * kBlock, height_ - kMargin - kBlock);
    xcb_flush(c_);
}

void MarkedChangePainter::draw(int number) {
    send(number);
    // The server handles one client's requests in order, so this reply arrives only after every
    // fill has been processed. xcb allocates the reply and the caller frees it.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

}  // namespace sv::video::testing
