/*
 * Draws every frame from nothing but the picture size and the frame index, so frames can be
 * requested in any order and still come out the same. frame() paints in BGRA, back to front:
 * gradient, text window, then moving blocks that may cover both. grainFrame() takes that BGRA
 * picture and adds noise to it. Both convert to NV12 only as the last step, because all drawing
 * works on four-byte pixels.
 */
#include "video/SyntheticScene.h"

#include <algorithm>
#include <cstdint>

#include "platform/video/PictureConvert.h"

namespace sv::video::testing {

namespace {

// Mixes two numbers into a repeatable pseudo-random one. The arithmetic is unsigned, so overflow
// simply wraps; changing a constant changes every glyph.
std::uint32_t hash(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Clips to the picture, so callers may pass rectangles that stick out. The right and bottom edges
// are computed before x0 and y0 are clamped: x0 = -3 with w = 10 fills columns 0 to 6, not 0 to 9.
void fillRect(Picture& p, int x0, int y0, int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    int x1 = std::min(p.width(), x0 + w), y1 = std::min(p.height(), y0 + h);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = p.mutableData(0) + static_cast<std::ptrdiff_t>(y) * p.stride(0);
        for (int x = x0; x < x1; ++x) {
            row[x * 4 + 0] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            row[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

std::shared_ptr<Picture> SyntheticScene::frame(int index, PixelFormat format) const {
    auto bgra = Picture::allocate(PixelFormat::BGRA, width_, height_);
    Picture& p = *bgra;
    // Background: a smooth diagonal gradient that drifts one pixel a frame.
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = p.mutableData(0) + static_cast<std::ptrdiff_t>(y) * p.stride(0);
        for (int x = 0; x < width_; ++x) {
            int t = x + y + index;
            // The modulo keeps blue within 60 to 199, so the cast to a byte cannot wrap however
            // large the index grows. At 640x360, t = 500 gives 60 + 60 = 120.
            row[x * 4 + 0] = static_cast<std::uint8_t>(60 + (t * 120 / (width_ + height_)) % 140);
            row[x * 4 + 1] = static_cast<std::uint8_t>(40 + (y * 150) / height_);
            row[x * 4 + 2] = static_cast<std::uint8_t>(90 + ((x + index / 2) * 100) / width_ % 120);
            row[x * 4 + 3] = 255;
        }
    }
    // A window of text: glyphs of 5x7 cells at 2 pixels a cell, dark on light;
    // the text scrolls up one line every 20 frames.
    int winX = width_ / 16, winY = height_ / 10, winW = width_ / 2, winH = height_ * 6 / 10;
    fillRect(p, winX, winY, winW, winH, 245, 245, 245);
    const int cellW = 12, cellH = 18, scroll = index / 20;
    // Both loop limits stop before a glyph could cross the window's edge. A glyph covers 10x14
    // pixels of its 12x18 cell, which leaves the gaps between letters and lines.
    for (int line = 0; (line + 1) * cellH < winH - 8; ++line) {
        for (int col = 0; (col + 1) * cellW < winW - 8; ++col) {
            std::uint32_t glyph =
                hash(static_cast<std::uint32_t>(line + scroll), static_cast<std::uint32_t>(col));
            if (glyph % 7 == 0) continue;  // spaces between words
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if (hash(glyph, static_cast<std::uint32_t>(gy * 5 + gx)) & 1)
                        fillRect(p, winX + 6 + col * cellW + gx * 2, winY + 6 + line * cellH + gy * 2, 2, 2,
                                 30, 30, 30);
        }
    }
    // Moving blocks in several colours and speeds.
    struct Block {
        int size, speedX, speedY;
        std::uint8_t b, g, r;
    };
    const Block blocks[] = {{width_ / 8, 7, 3, 40, 80, 220},
                            {width_ / 12, -5, 4, 200, 60, 40},
                            {width_ / 10, 3, -6, 50, 200, 90},
                            {width_ / 14, 9, 1, 230, 230, 30}};
    int k = 0;
    for (const Block& bl : blocks) {
        int spanX = std::max(1, width_ - bl.size), spanY = std::max(1, height_ - bl.size);
        // C++ keeps the sign of a negative remainder, hence the second modulo. At width 640 the
        // second block has spanX 587; at index 100, 311 - 500 = -189 becomes 398.
        int x = ((k * 311 + bl.speedX * index) % spanX + spanX) % spanX;
        int y = ((k * 197 + bl.speedY * index) % spanY + spanY) % spanY;
        fillRect(p, x, y, bl.size, bl.size, bl.b, bl.g, bl.r);
        // A lighter inner square gives the block an edge inside, too.
        fillRect(p, x + bl.size / 4, y + bl.size / 4, bl.size / 2, bl.size / 2,
                 static_cast<std::uint8_t>(bl.b / 2 + 120), static_cast<std::uint8_t>(bl.g / 2 + 120),
                 static_cast<std::uint8_t>(bl.r / 2 + 120));
        ++k;
    }
    if (format == PixelFormat::BGRA) return bgra;
    return toNV12(p);
}

std::shared_ptr<Picture> SyntheticScene::grainFrame(int index, PixelFormat format) const {
    auto picture = std::const_pointer_cast<Picture>(frame(index, PixelFormat::BGRA));
    // The multiplier is odd, so different indexes give different seeds. The state then runs on
    // through the whole picture, so each byte's noise depends on the bytes visited before it.
    std::uint32_t x = static_cast<std::uint32_t>(index) * 2654435761u + 12345;
    for (int y = 0; y < height_; ++y) {
        auto* row = picture->mutableData(0) + static_cast<std::ptrdiff_t>(y) * picture->stride(0);
        for (int i = 0; i < width_ * 4; ++i) {
            if (i % 4 == 3) continue;
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // x % 25 is 0 to 24, so the noise is -12 to +12. The clamp stops bright bytes from
            // wrapping to dark: 245 + 12 gives 255, not 1.
            row[i] = static_cast<std::uint8_t>(std::clamp(row[i] + static_cast<int>(x % 25) - 12, 0, 255));
        }
    }
    if (format == PixelFormat::BGRA) return picture;
    auto nv12 = Picture::allocate(PixelFormat::NV12, width_, height_);
    convertToNV12(*picture, *nv12);
    return nv12;
}

}  // namespace sv::video::testing
