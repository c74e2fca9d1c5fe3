/*
 * Checks the BGRA to NV12 conversion against exact BT.601 arithmetic, against libyuv and against
 * its own portable version. Most tests go through one helper that surrounds the output rows with
 * guard bytes, so a write past a row's end shows up as a changed byte. The last test measures the
 * whole round trip back to BGRA on synthetic screen content.
 */
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/video/BgraToNv12.h"
#include "platform/video/PictureConvert.h"
#include "platform/video/Psnr.h"
#include "video/SyntheticScene.h"

using namespace sv::video;

namespace {

struct Converted {
    std::vector<std::uint8_t> y, uv;
};

// The picture converted into planes with guard bytes past each row's end.
constexpr std::uint8_t kGuard = 0xA5;
// Added to the stride of both planes, so the rows are not packed and a mix-up of width and stride
// shows.
constexpr int kPad = 7;

// The portable function writes chroma only, so with `portable` set the luma plane stays all guard
// bytes and must not be compared.
Converted convert(const std::uint8_t* bgra, int stride, int w, int h, bool portable) {
    // Odd sizes round up to a whole chroma sample: a width of 3 gives 2 samples, 4 bytes, and a
    // stride of 11.
    int yStride = w + kPad, uvStride = (w + 1) / 2 * 2 + kPad;
    Converted c{std::vector<std::uint8_t>(std::size_t(yStride) * h, kGuard),
                std::vector<std::uint8_t>(std::size_t(uvStride) * ((h + 1) / 2), kGuard)};
    if (portable) {
        bgraToNV12ChromaPortable(bgra, stride, c.uv.data(), uvStride, w, h);
    } else {
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(bgraToNV12(bgra, stride, c.y.data(), yStride, c.uv.data(), uvStride, w, h));
    }
    return c;
}

// BT.601 video range, exactly.
double exactU(double r, double g, double b) {
    // The three weights add up to zero, so any grey gives 128. Arguments are doubles so that an
    // average such as 127.5 goes in unrounded.
    return 128 - 0.148223 * r - 0.290993 * g + 0.439216 * b;
}
double exactV(double r, double g, double b) {
    return 128 + 0.439216 * r - 0.367788 * g - 0.071427 * b;
}

}  // namespace

TEST(BgraToNv12, FlatColoursGetTheNearestChromaAndLibyuvsLuma) {
    const int colours[][3] = {{255, 255, 255}, {0, 0, 0},    {128, 128, 128}, {255, 0, 0},
                              {0, 255, 0},     {0, 0, 255},  {200, 150, 100}, {255, 255, 0},
                              {0, 255, 255},   {30, 60, 220}};
    // Both sizes are even, so each chroma sample covers four pixels of one colour and averaging
    // adds no error.
    const int w = 40, h = 6;
    for (const auto& c : colours) {
        std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
        for (int i = 0; i < w * h; ++i) {
            // Colours are listed as red, green, blue, but lie in memory as blue, green, red,
            // alpha.
            bgra[i * 4 + 0] = std::uint8_t(c[2]);
            bgra[i * 4 + 1] = std::uint8_t(c[1]);
            bgra[i * 4 + 2] = std::uint8_t(c[0]);
            bgra[i * 4 + 3] = 255;
        }
        auto ours = convert(bgra.data(), w * 4, w, h, false);
        std::vector<std::uint8_t> y(std::size_t(w) * h), uv(std::size_t(w) * h / 2);
        // libyuv names the format after the little-endian word, so its ARGB is the same byte order
        // as BGRA here.
        libyuv::ARGBToNV12(bgra.data(), w * 4, y.data(), w, uv.data(), w, w, h);
        // Full red, for example, gives 90.2 and 240.0, so the bytes must be 90 and 240.
        long u = std::lround(exactU(c[0], c[1], c[2])), v = std::lround(exactV(c[0], c[1], c[2]));
        for (int row = 0; row < h / 2; ++row) {
            for (int x = 0; x < w / 2; ++x) {
                // w + kPad is the chroma stride only because w is even.
                const std::uint8_t* s = &ours.uv[std::size_t(row) * (w + kPad) + 2 * x];
                ASSERT_EQ(s[0], u) << c[0] << "," << c[1] << "," << c[2];
                ASSERT_EQ(s[1], v) << c[0] << "," << c[1] << "," << c[2];
            }
        }
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(ours.y[std::size_t(row) * (w + kPad) + x], y[std::size_t(row) * w + x]);
    }
}

TEST(BgraToNv12, VectorAndPortableCodeAgreeAtEverySizeAndWriteNoFurther) {
    // A fixed seed keeps the pixels the same from run to run.
    std::mt19937 random(7);
    const int sizes[][2] = {{1, 1},  {2, 2},  {3, 3},  {15, 4}, {16, 2},   {17, 5},
                            {31, 3}, {32, 2}, {33, 7}, {48, 1}, {2388, 3}, {1921, 4}};
    for (const auto& size : sizes) {
        // The 12 spare bytes per row are filled with random values too, so a read past the last
        // pixel is likely to change the result.
        const int w = size[0], h = size[1], stride = w * 4 + 12;
        // One byte in so that no row starts aligned.
        std::vector<std::uint8_t> storage(std::size_t(stride) * h + 1);
        for (auto& b : storage) b = std::uint8_t(random());
        const std::uint8_t* bgra = storage.data() + 1;
        auto vector = convert(bgra, stride, w, h, false);
        auto portable = convert(bgra, stride, w, h, true);
        // The whole planes are compared, guard bytes included; the loop below also catches an
        // overrun that both versions share.
        EXPECT_EQ(vector.uv, portable.uv) << w << "x" << h;
        const int uvStride = (w + 1) / 2 * 2 + kPad, yStride = w + kPad;
        for (int row = 0; row < (h + 1) / 2; ++row)
            for (int i = (w + 1) / 2 * 2; i < uvStride; ++i)
                ASSERT_EQ(vector.uv[std::size_t(row) * uvStride + i], kGuard) << w << "x" << h;
        for (int row = 0; row < h; ++row)
            for (int i = w; i < yStride; ++i)
                ASSERT_EQ(vector.y[std::size_t(row) * yStride + i], kGuard) << w << "x" << h;
    }
}

TEST(BgraToNv12, AnOddLastColumnAndRowAreAveragedWithThemselves) {
    // 3x3: the last chroma sample of each row covers one column, the last
    // row of samples one row.
    const int w = 3, h = 3;
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4, 0);
    auto set = [&](int x, int y, int r, int g, int b) {
        std::uint8_t* p = &bgra[(std::size_t(y) * w + x) * 4];
        p[0] = std::uint8_t(b);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(r);
        p[3] = 255;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) set(x, y, 0, 0, 0);
    set(2, 0, 255, 0, 0);  // the top right sample: red over black
    set(2, 2, 0, 0, 255);  // the bottom right sample: blue alone
    set(0, 2, 0, 255, 0);  // the bottom left sample: green beside black
    auto c = convert(bgra.data(), w * 4, w, h, false);
    const int uvStride = 4 + kPad;
    auto at = [&](int x, int y, int plane) { return int(c.uv[std::size_t(y) * uvStride + 2 * x + plane]); };
    // The sample covers a red and a black pixel in the last column, each counted twice: (255 + 0 +
    // 255 + 0) / 4 = 127.5, which gives U 109 and V 184.
    EXPECT_EQ(at(1, 0, 0), std::lround(exactU(127.5, 0, 0)));
    EXPECT_EQ(at(1, 0, 1), std::lround(exactV(127.5, 0, 0)));
    // A single pixel stands for all four, so blue stays at 255 and gives U 240 and V 110.
    EXPECT_EQ(at(1, 1, 0), std::lround(exactU(0, 0, 255)));
    EXPECT_EQ(at(1, 1, 1), std::lround(exactV(0, 0, 255)));
    EXPECT_EQ(at(0, 1, 0), std::lround(exactU(0, 127.5, 0)));
    EXPECT_EQ(at(0, 1, 1), std::lround(exactV(0, 127.5, 0)));
    // A width of zero is refused with false.
    EXPECT_FALSE(bgraToNV12(bgra.data(), w * 4, c.y.data(), w, c.uv.data(), uvStride, 0, h));
}

TEST(BgraToNv12, ScreenContentComesBackCloserThanThroughLibyuvsChroma) {
    // The reason for our own chroma: libyuv's brings the picture back
    // further from what was on screen (0.8 dB at 1920x1080).
    sv::video::testing::SyntheticScene scene(1280, 720);
    double ours = 0, theirs = 0;
    // Takes frames 0, 5, 10 and 15, the four that the averages at the end divide by.
    for (int frame = 0; frame < 16; frame += 5) {
        auto source = scene.frame(frame, PixelFormat::BGRA);
        auto converted = toNV12(*source);
        ASSERT_TRUE(converted);
        auto reference = Picture::allocate(PixelFormat::NV12, 1280, 720);
        libyuv::ARGBToNV12(source->data(0), source->stride(0), reference->mutableData(0),
                           reference->stride(0), reference->mutableData(1), reference->stride(1), 1280, 720);
        // Both pictures return through the same toBgra, so the difference in PSNR comes from the
        // conversion to NV12 alone.
        auto a = psnr(*source, *toBgra(*converted)), b = psnr(*source, *toBgra(*reference));
        ASSERT_TRUE(a && b);
        std::printf("frame %d: %.2f dB against libyuv's %.2f\n", frame, a->all, b->all);
        ours += a->all;
        theirs += b->all;
    }
    // The lead is required of the average, at 0.4 dB, so a single frame may fall short of it.
    EXPECT_GT(ours / 4, theirs / 4 + 0.4);
}
