/*
 * Checks the picture tools against results that can be worked out by hand. PNG output is read back
 * through libpng and compared channel by channel, PSNR figures are compared with the formula for a
 * known error, and the H.264 decoder is fed malformed input that must yield no picture. Sample
 * rows are addressed through the stride, since a row in memory may be longer than the visible
 * pixels.
 */
#include "platform/video/H264Decoder.h"
#include "platform/video/PictureConvert.h"
#include "platform/video/PngWriter.h"
#include "platform/video/Psnr.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace sv::video;

namespace {

// Returns an empty vector on failure and leaves w and h untouched, so callers assert the size or
// the dimensions before they index the pixels.
std::vector<std::uint8_t> readPngAsRgba(const std::vector<std::uint8_t>& png, int& w, int& h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    // Choosing the format after the header is read makes libpng convert to 8-bit RGBA whatever the
    // file stores. PNG_IMAGE_SIZE depends on this format, so it has to come second: 3x2 pixels
    // give 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    return pixels;
}

}  // namespace

TEST(PngWriter, BgraAndRgbaRoundTripWithPaddedRows) {
    // 3x2 pixels, rows padded to 16 bytes.
    std::vector<std::uint8_t> bgra(32, 0xEE);
    const std::uint8_t px[6][4] = {{10, 20, 30, 255}, {40, 50, 60, 128}, {70, 80, 90, 0},
                                   {1, 2, 3, 4},      {5, 6, 7, 8},      {9, 10, 11, 12}};
    // Pixel 4 is row 1, column 1, so it lands at byte 16 + 4 = 20. Bytes 12 to 15 of each row keep
    // 0xEE, and an encoder that ignored the stride would show them as pixels.
    for (int i = 0; i < 6; ++i) std::memcpy(&bgra[(i / 3) * 16 + (i % 3) * 4], px[i], 4);
    int w = 0, h = 0;
    auto rgba = readPngAsRgba(encodePng(bgra.data(), 3, 2, 16, ChannelOrder::BGRA), w, h);
    ASSERT_EQ(rgba.size(), 24u);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // Blue and red swap places on the way out: pixel 0 is stored as 10, 20, 30 and must read back
    // as 30, 20, 10. Alpha 0 must not wipe the colour of pixel 2.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rgba[i * 4 + 0], px[i][2]) << i;
        EXPECT_EQ(rgba[i * 4 + 1], px[i][1]) << i;
        EXPECT_EQ(rgba[i * 4 + 2], px[i][0]) << i;
        EXPECT_EQ(rgba[i * 4 + 3], px[i][3]) << i;
    }
    auto same = readPngAsRgba(encodePng(bgra.data(), 3, 2, 16, ChannelOrder::RGBA), w, h);
    ASSERT_EQ(same.size(), 24u);
    EXPECT_EQ(same[0], px[0][0]);
    EXPECT_EQ(same[2], px[0][2]);

    EXPECT_TRUE(encodePng(nullptr, 3, 2, 16).empty());
    EXPECT_TRUE(encodePng(bgra.data(), 0, 2, 16).empty());
    EXPECT_TRUE(encodePng(bgra.data(), 5, 2, 16).empty()) << "a stride shorter than a row";
}

TEST(PngWriter, SavesADecodedStylePictureAsAPrivateFile) {
    auto nv12 = Picture::allocate(PixelFormat::NV12, 64, 32);
    // Luma 180 with both chroma samples at 128 is a neutral grey: (180 - 16) * 255 / 219 is about
    // 191, inside the tolerance below. The chroma plane has half the rows, hence 16.
    std::memset(nv12->mutableData(0), 180, static_cast<std::size_t>(nv12->stride(0)) * 32);
    std::memset(nv12->mutableData(1), 128, static_cast<std::size_t>(nv12->stride(1)) * 16);
    // The process id keeps test processes that run at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("sv-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(savePng(*nv12, dir / "frame.png", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "frame.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(dir / "frame.png", std::ios::binary);
    std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    int w = 0, h = 0;
    auto rgba = readPngAsRgba(png, w, h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 32);
    // Grey: Y 180 in video range is about 190 in full range.
    EXPECT_NEAR(rgba[0], 190, 3);
    EXPECT_EQ(rgba[3], 255);
    // A missing parent folder is reported as a failure, not created.
    EXPECT_FALSE(savePng(*nv12, dir / "missing-folder" / "frame.png", error));
    std::filesystem::remove_all(dir);
}

TEST(Psnr, IdenticalKnownErrorAndMismatchedPictures) {
    // Both pictures must start with equal samples, and with luma 0, for the first comparison and
    // the error of 5 to hold.
    auto a = Picture::allocate(PixelFormat::NV12, 16, 16);
    auto b = Picture::allocate(PixelFormat::NV12, 16, 16);
    auto same = psnr(*a, *b);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->all, kPsnrIdentical);
    // Every luma sample off by 5: MSE 25 over the Y plane.
    for (int y = 0; y < 16; ++y) std::memset(b->mutableData(0) + y * b->stride(0), 5, 16);
    auto off = psnr(*a, *b);
    ASSERT_TRUE(off);
    // 65025 / 25 = 2601, which is about 34.15 dB. The combined figure below is higher, about 35.91
    // dB, because the error-free chroma dilutes the MSE to 16.67.
    EXPECT_NEAR(off->luma, 10 * std::log10(255.0 * 255.0 / 25.0), 1e-9);
    EXPECT_EQ(off->chroma, kPsnrIdentical);
    // 256 luma and 128 chroma samples: MSE 25 * 256 / 384.
    EXPECT_NEAR(off->all, 10 * std::log10(255.0 * 255.0 / (25.0 * 256 / 384)), 1e-9);
    EXPECT_FALSE(psnr(*a, *Picture::allocate(PixelFormat::NV12, 16, 18)));
    // BGRA against NV12 compares in NV12 (mid grey survives the round trip).
    for (int y = 0; y < 16; ++y) std::memset(a->mutableData(0) + y * a->stride(0), 128, 16);
    for (int y = 0; y < 8; ++y) std::memset(a->mutableData(1) + y * a->stride(1), 128, 16);
    auto bgra = toBgra(*a);
    ASSERT_TRUE(bgra);
    auto cross = psnr(*bgra, *a);
    ASSERT_TRUE(cross);
    // Above 40 dB means an MSE under about 6.5, which leaves room for rounding in the two colour
    // conversions.
    EXPECT_GT(cross->all, 40.0);
}

TEST(H264Decoder, GarbageIsRefusedWithoutHarmAndTheDecoderStaysUsable) {
    std::string error;
    auto decoder = H264Decoder::create(error);
    ASSERT_TRUE(decoder) << error;
    std::vector<DecodedPicture> out;
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF},
        {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF},
        {0, 0, 1, 0x68},
        std::vector<std::uint8_t>(4096, 0xA5),
        {},
    };
    // One decoder takes all the inputs in turn, so whatever state a refused input leaves behind is
    // carried into the next call.
    for (const auto& input : inputs) {
        error.clear();
        decoder->decode(input, out, error);  // may fail; must not crash
    }
    EXPECT_TRUE(out.empty());
    // Flushing would hand over pictures still held back, so an empty result here shows that none
    // was queued either.
    decoder->flush(out);
    EXPECT_TRUE(out.empty());
}
