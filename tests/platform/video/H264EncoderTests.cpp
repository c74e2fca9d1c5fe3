#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "EncoderHarness.h"
#include "platform/video/AnnexB.h"
#include "platform/video/PictureConvert.h"
#include "platform/video/Psnr.h"
#include "platform/video/RealTimeRateControl.h"
#include "video/SyntheticScene.h"

using namespace sv;
using namespace sv::video;
using namespace sv::video::testing;

namespace {

// Every unit must sit behind exactly 00 00 00 01, the first one at offset 0.
// Emulation prevention keeps 00 00 01 out of the units themselves, so every
// such triple is a start code.
void expectFourByteStartCodes(const std::vector<std::uint8_t>& s) {
    ASSERT_GE(s.size(), 5u);
    EXPECT_TRUE(s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 1);
    for (std::size_t i = 2; i < s.size(); ++i) {
        if (s[i] == 1 && s[i - 1] == 0 && s[i - 2] == 0) {
            ASSERT_GE(i, 3u);
            EXPECT_EQ(s[i - 3], 0) << "3-byte start code at " << i - 2;
        }
    }
}

std::vector<NalType> unitTypes(const std::vector<std::uint8_t>& annexB) {
    std::vector<NalType> types;
    for (auto unit : splitAnnexB(annexB)) types.push_back(nalType(unit));
    return types;
}

bool hasIdrSlice(const std::vector<std::uint8_t>& annexB) {
    auto t = unitTypes(annexB);
    return std::find(t.begin(), t.end(), NalType::IdrSlice) != t.end();
}

struct EncoderTest : ::testing::Test {
    SerialQueue queue{"test.sender"};
    OutputCollector outputs;
};

}  // namespace

TEST_F(EncoderTest, KeyFramesCarryParameterSetsFirstAndEveryUnitHasAFourByteStartCode) {
    SyntheticScene scene(640, 360);
    auto burst = configFor(640, 360);
    burst.maxQueuedPictures = 8;  // submitted in bursts: nothing may be skipped
    auto encoder = makeEncoder(burst, queue, outputs.handler(&queue));
    ASSERT_TRUE(encoder);
    for (int i = 0; i < 6; ++i) encoder->encode(scene.frame(i), at(i), /*forceKeyFrame=*/i == 4);
    ASSERT_TRUE(outputs.waitFor(6));
    for (std::size_t i = 0; i < 6; ++i) {
        const EncodedFrame& f = outputs.at(i);
        ASSERT_EQ(f.status, EncodeStatus::Ok);
        expectFourByteStartCodes(f.annexB);
        auto types = unitTypes(f.annexB);
        bool key = i == 0 || i == 4;
        EXPECT_EQ(f.keyFrame, key) << "frame " << i;
        if (key) {
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(types[0], NalType::Sps);
            EXPECT_EQ(types[1], NalType::Pps);
            EXPECT_TRUE(hasIdrSlice(f.annexB));
            EXPECT_EQ(std::count(types.begin(), types.end(), NalType::Sps), 1);
        } else {
            for (NalType t : types) {
                EXPECT_NE(t, NalType::Sps);
                EXPECT_NE(t, NalType::Pps);
                EXPECT_NE(t, NalType::IdrSlice);
            }
        }
    }
    EXPECT_EQ(outputs.offQueue(), 0) << "outputs must arrive on the delivery queue";
}

TEST_F(EncoderTest, EachPictureComesOutBeforeTheNextGoesInWithItsContext) {
    SyntheticScene scene(640, 360);
    auto encoder = makeEncoder(configFor(640, 360), queue, outputs.handler(&queue));
    ASSERT_TRUE(encoder);
    auto decoder = [] {
        std::string error;
        return H264Decoder::create(error);
    }();
    ASSERT_TRUE(decoder);
    for (int i = 0; i < 30; ++i) {
        auto pic = scene.frame(i);
        auto stamped = std::const_pointer_cast<Picture>(pic);
        stamped->setCaptureTime(SteadyTime{} + std::chrono::milliseconds(1000 + i));
        encoder->encode(pic, at(i), false, std::any(i * 10));
        // No frame delay: this picture's own output comes before the next
        // picture is submitted.
        ASSERT_TRUE(outputs.waitFor(static_cast<std::size_t>(i) + 1)) << "no output for picture " << i;
        EncodedFrame& f = outputs.at(static_cast<std::size_t>(i));
        ASSERT_EQ(f.status, EncodeStatus::Ok);
        EXPECT_EQ(std::any_cast<int>(f.context), i * 10);
        EXPECT_EQ(f.captureTime, SteadyTime{} + std::chrono::milliseconds(1000 + i));
        ASSERT_TRUE(decodeOne(*decoder, f)) << "picture " << i;
    }
    EXPECT_EQ(outputs.size(), 30u);
}

// What the device shows must match what was captured: every decoded frame at
// "best", the forced key frames in the middle of motion included.
struct BestQualityTest : EncoderTest, ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(BestQualityTest, EveryFrameStaysAbove35dBIncludingForcedKeyFrames) {
    const auto [width, height] = GetParam();
    const int frames = 120;
    SyntheticScene scene(width, height);
    // Only the forced key frames are counted: the periodic one must not fall
    // due however slowly a busy or instrumented machine encodes.
    auto config = configFor(width, height, 18'000'000);
    config.maxKeyFrameIntervalDuration = seconds(24 * 3600.0);
    auto encoder = makeEncoder(config, queue, outputs.handler());
    ASSERT_TRUE(encoder);
    std::string error;
    auto decoder = H264Decoder::create(error);
    ASSERT_TRUE(decoder) << error;

    double worst = 1000, worstKey = 1000;
    std::size_t bytes = 0, keyBytes = 0;
    int keys = 0;
    for (int i = 0; i < frames; ++i) {
        auto source = scene.frame(i);
        bool force = i > 0 && i % 40 == 0;
        encoder->encode(source, at(i), force);
        ASSERT_TRUE(outputs.waitFor(static_cast<std::size_t>(i) + 1));
        const EncodedFrame& f = outputs.at(static_cast<std::size_t>(i));
        ASSERT_EQ(f.status, EncodeStatus::Ok);
        bool decodedKey = false;
        auto shown = decodeOne(*decoder, f, &decodedKey);
        ASSERT_TRUE(shown);
        if (force || i == 0) {
            EXPECT_TRUE(f.keyFrame) << "frame " << i;
            EXPECT_TRUE(decodedKey) << "frame " << i;
            EXPECT_TRUE(hasIdrSlice(f.annexB));
        }
        auto q = psnr(*source, *shown);
        ASSERT_TRUE(q);
        EXPECT_GE(q->all, 35.0) << "frame " << i << (f.keyFrame ? " (key frame)" : "") << " luma " << q->luma;
        EXPECT_GE(q->luma, 35.0) << "frame " << i;
        worst = std::min(worst, q->all);
        bytes += f.annexB.size();
        if (f.keyFrame) {
            ++keys;
            keyBytes += f.annexB.size();
            worstKey = std::min(worstKey, q->all);
        }
    }
    double mbps = bytes * 8.0 / (frames / 60.0) / 1e6;
    std::printf(
        "best %dx%d: worst PSNR %.2f dB, worst key frame %.2f dB, %d key frames of %zu bytes on average, "
        "%.1f Mbit/s at 60 fps\n",
        width, height, worst, worstKey, keys, keyBytes / std::max(1, keys), mbps);
    EXPECT_EQ(keys, 3);
    // Average bit rate control: well within twice the target over two seconds.
    EXPECT_LT(mbps, 36.0);
}

INSTANTIATE_TEST_SUITE_P(DeviceSizes, BestQualityTest,
                         ::testing::Values(std::make_pair(1920, 1080), std::make_pair(2388, 1668)));

TEST_F(EncoderTest, BgraPicturesAreConvertedBeforeEncoding) {
    SyntheticScene scene(640, 360);
    auto encoder = makeEncoder(configFor(640, 360), queue, outputs.handler());
    ASSERT_TRUE(encoder);
    std::string error;
    auto decoder = H264Decoder::create(error);
    ASSERT_TRUE(decoder) << error;
    for (int i = 0; i < 5; ++i) {
        auto bgra = scene.frame(i, PixelFormat::BGRA);
        encoder->encode(bgra, at(i), false);
        ASSERT_TRUE(outputs.waitFor(static_cast<std::size_t>(i) + 1));
        auto shown = decodeOne(*decoder, outputs.at(static_cast<std::size_t>(i)));
        ASSERT_TRUE(shown);
        auto q = psnr(*bgra, *shown);
        ASSERT_TRUE(q);
        EXPECT_GE(q->all, 35.0) << "frame " << i;
    }
}

// A replay of the last picture after a resize, or any picture of another size,
// is scaled to the encoder's size: never read past its planes.
TEST_F(EncoderTest, PicturesOfAnotherSizeAreScaledAndUnreadableOnesAnswered) {
    const int width = 640, height = 360;
    auto burst = configFor(width, height);
    burst.maxQueuedPictures = 8;  // submitted in bursts: nothing may be skipped
    auto encoder = makeEncoder(burst, queue, outputs.handler());
    ASSERT_TRUE(encoder);
    std::string error;
    auto decoder = H264Decoder::create(error);
    ASSERT_TRUE(decoder) << error;

    struct Case {
        int w, h;
        PixelFormat format;
    };
    const Case cases[] = {{1280, 720, PixelFormat::NV12}, {320, 180, PixelFormat::NV12},
                          {333, 201, PixelFormat::NV12},  {1000, 1000, PixelFormat::BGRA},
                          {2, 2, PixelFormat::BGRA},      {640, 360, PixelFormat::NV12}};
    std::size_t n = 0;
    for (const Case& c : cases) {
        SyntheticScene scene(c.w, c.h);
        auto source = scene.frame(static_cast<int>(n), c.format);
        encoder->encode(source, at(int(n)), false);
        ASSERT_TRUE(outputs.waitFor(n + 1));
        const EncodedFrame& f = outputs.at(n++);
        ASSERT_EQ(f.status, EncodeStatus::Ok) << c.w << "x" << c.h;
        auto shown = decodeOne(*decoder, f);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->width(), width);
        EXPECT_EQ(shown->height(), height);
        // The picture shown is the source, scaled.
        auto expected = Picture::allocate(PixelFormat::NV12, width, height);
        ASSERT_TRUE(convertToNV12(*source, *expected));
        auto q = psnr(*expected, *shown);
        ASSERT_TRUE(q);
        EXPECT_GE(q->all, 30.0) << c.w << "x" << c.h;
    }

    // Planes that do not cover the picture's size are refused, not read.
    auto tiny = Picture::allocate(PixelFormat::NV12, 16, 16);
    std::array<Picture::Plane, 2> short_{Picture::Plane{tiny->mutableData(0), 8},
                                         Picture::Plane{tiny->mutableData(1), 16}};
    encoder->encode(std::make_shared<Picture>(PixelFormat::NV12, 16, 16, short_, tiny), at(int(n)), false,
                    std::any(1));
    std::array<Picture::Plane, 2> missing{Picture::Plane{tiny->mutableData(0), 16},
                                          Picture::Plane{nullptr, 0}};
    encoder->encode(std::make_shared<Picture>(PixelFormat::NV12, 16, 16, missing, tiny), at(int(n)), false,
                    std::any(2));
    encoder->encode(nullptr, at(int(n)), false, std::any(3));
    ASSERT_TRUE(outputs.waitFor(n + 3));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(outputs.at(n + k).status, EncodeStatus::BadPicture);
        EXPECT_EQ(std::any_cast<int>(outputs.at(n + k).context), k + 1);
    }
    // And the session goes on.
    encoder->encode(SyntheticScene(width, height).frame(9), at(int(n) + 1), false);
    ASSERT_TRUE(outputs.waitFor(n + 4));
    EXPECT_EQ(outputs.at(n + 3).status, EncodeStatus::Ok);
}

// A picture waits at most behind the one being encoded: submitted faster than
// the encoder takes them, every older waiting picture is dropped for the
// newest. Outputs keep their order; a forced key frame of a dropped picture
// moves to the next one encoded, and without one owed the frame after drops
// is a delta frame.
TEST_F(EncoderTest, OnlyTheNewestPictureWaitsAndDropsKeepTheirKeyFrame) {
    SyntheticScene scene(1920, 1080);
    std::vector<PicturePtr> pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(scene.frame(i));
    auto encoder = makeEncoder(configFor(1920, 1080), queue, outputs.handler());
    ASSERT_TRUE(encoder);
    const int count = 24, forced = 6;
    int maxWaiting = 0;
    // Two bursts: the first with a forced key frame, the second without.
    for (int i = 0; i < count; ++i) {
        encoder->encode(pictures[i % 4], at(i), i == forced, std::any(i));
        maxWaiting = std::max(maxWaiting, encoder->queuedPictures());
        if (i == count / 2 - 1) {
            ASSERT_TRUE(outputs.waitFor(count / 2));
        }
    }
    ASSERT_TRUE(outputs.waitFor(count));
    EXPECT_LE(maxWaiting, 1);
    int dropped = 0, deltaAfterDrop = 0;
    bool keyOwed = false, keySeen = false, afterDrop = false;
    for (int i = 0; i < count; ++i) {
        const EncodedFrame& f = outputs.at(static_cast<std::size_t>(i));
        EXPECT_EQ(std::any_cast<int>(f.context), i) << "outputs must keep submission order";
        if (f.status == EncodeStatus::Dropped) {
            ++dropped;
            afterDrop = true;
            if (i == forced) keyOwed = true;
            continue;
        }
        ASSERT_EQ(f.status, EncodeStatus::Ok);
        if (i == forced || (keyOwed && !keySeen)) {
            EXPECT_TRUE(f.keyFrame) << "the key frame asked for at " << forced << " must come by frame " << i;
            keySeen = true;
        } else if (afterDrop && i > 0) {
            EXPECT_FALSE(f.keyFrame) << "frame " << i << " after drops should be a delta frame";
            ++deltaAfterDrop;
        }
        afterDrop = false;
    }
    EXPECT_GT(dropped, 0) << "24 pictures submitted at once should overrun a queue of one";
    EXPECT_GT(deltaAfterDrop, 0);
    EXPECT_TRUE(keySeen);
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(count));
}

TEST(EncoderInvalidation, NoOutputIsDeliveredAfterInvalidateAndNewPicturesAreIgnored) {
    ManualExecutor delivery;
    int delivered = 0;
    std::string error;
    SyntheticScene scene(320, 180);
    auto encoder = H264Encoder::create(
        configFor(320, 180), delivery, [&](EncodedFrame&&) { ++delivered; }, error);
    ASSERT_TRUE(encoder) << error;
    encoder->encode(scene.frame(0), at(0), false);
    // Wait until the first output is posted, then run it.
    for (int spins = 0; delivered == 0 && spins < 60000; ++spins) {
        delivery.runUntilIdle();
        if (delivered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(delivered, 1);
    // Outputs encoded but not yet run on the delivery executor, and pictures
    // still queued, are all dropped by invalidate().
    for (int i = 1; i < 8; ++i) encoder->encode(scene.frame(i), at(i), false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    encoder->invalidate();
    encoder->encode(scene.frame(9), at(9), true);
    delivery.runUntilIdle();
    EXPECT_EQ(delivered, 1);
    encoder.reset();
    delivery.runUntilIdle();
    EXPECT_EQ(delivered, 1);
}

// A key frame at least every 3600 frames, and at least every 60 seconds of the
// delivery executor's clock.
TEST(EncoderKeyFrames, IntervalLimitsInFramesAndInTime) {
    SerialQueue queue("test.sender");
    {
        OutputCollector outputs;
        auto burst = configFor(64, 64);
        burst.maxQueuedPictures = 8;  // submitted in bursts: nothing may be skipped
        auto encoder = makeEncoder(burst, queue, outputs.handler());
        ASSERT_TRUE(encoder);
        SyntheticScene scene(64, 64);
        std::vector<PicturePtr> pictures;
        for (int i = 0; i < 8; ++i) pictures.push_back(scene.frame(i));
        const int count = 3602;
        for (int i = 0; i < count; ++i) {
            encoder->encode(pictures[i % 8], at(i), false);
            if (i % 3 == 2) {
                ASSERT_TRUE(outputs.waitFor(static_cast<std::size_t>(i) + 1));
            }
        }
        ASSERT_TRUE(outputs.waitFor(count));
        int lastKey = -1, longestGap = 0;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(outputs.at(static_cast<std::size_t>(i)).status, EncodeStatus::Ok);
            if (outputs.at(static_cast<std::size_t>(i)).keyFrame) {
                if (lastKey >= 0) longestGap = std::max(longestGap, i - lastKey);
                lastKey = i;
            }
        }
        EXPECT_GT(lastKey, 0);
        EXPECT_LE(longestGap, 3600);
        EXPECT_GE(longestGap, 1);
    }
    {
        ManualExecutor delivery;
        std::vector<bool> keys;
        std::string error;
        auto encoder = H264Encoder::create(
            configFor(64, 64), delivery, [&](EncodedFrame&& f) { keys.push_back(f.keyFrame); }, error);
        ASSERT_TRUE(encoder) << error;
        SyntheticScene scene(64, 64);
        auto step = [&](Duration advance) {
            delivery.advance(advance);
            std::size_t before = keys.size();
            encoder->encode(scene.frame(static_cast<int>(before)), delivery.time().steadyNow(), false);
            for (int spins = 0; keys.size() == before && spins < 60000; ++spins) {
                delivery.runUntilIdle();
                if (keys.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return keys.size() > before && keys.back();
        };
        EXPECT_TRUE(step(Duration(0)));
        EXPECT_FALSE(step(seconds(30.0)));
        EXPECT_FALSE(step(seconds(29.9)));
        EXPECT_TRUE(step(seconds(0.1))) << "60 s after the last key frame";
        EXPECT_FALSE(step(seconds(1.0)));
    }
}

TEST(EncoderCreation, RefusedConfigurationsGiveAnError) {
    ManualExecutor delivery;
    struct Case {
        const char* name;
        EncoderConfig config;
    };
    EncoderConfig odd = configFor(641, 360), zero = configFor(0, 0), huge = configFor(40000, 40000),
                  preset = configFor(640, 360), rate = configFor(640, 360, 0);
    preset.speedPreset = "not-a-preset";
    for (const Case& c : {Case{"odd", odd}, Case{"zero", zero}, Case{"huge", huge}, Case{"preset", preset},
                          Case{"rate", rate}}) {
        std::string error;
        auto encoder = H264Encoder::create(
            c.config, delivery, [](EncodedFrame&&) {}, error);
        EXPECT_FALSE(encoder) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(EncoderCreation, ReportsTheSliceThreadsItRunsWith) {
    ManualExecutor delivery;
    std::string error;
    EncoderConfig three = configFor(640, 360);
    three.threads = 3;
    auto fixed = H264Encoder::create(
        three, delivery, [](EncodedFrame&&) {}, error);
    ASSERT_TRUE(fixed) << error;
    EXPECT_EQ(fixed->sliceThreads(), 3);
    auto picked = H264Encoder::create(
        configFor(640, 360), delivery, [](EncodedFrame&&) {}, error);
    ASSERT_TRUE(picked) << error;
    EXPECT_GE(picked->sliceThreads(), 1);
    EXPECT_LE(picked->sliceThreads(), 6);
    EXPECT_EQ(picked->config().threads, 0);  // what was asked stays as it was
}

namespace {
// A screen of fresh random pixels every frame: nothing to predict, nothing to
// compress; the worst case for the link's frame bound.
PicturePtr noiseScreen(int width, int height, std::uint32_t seed) {
    auto picture = Picture::allocate(PixelFormat::BGRA, width, height);
    std::uint32_t x = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* row = picture->mutableData(0) + std::size_t(y) * picture->stride(0);
        for (int i = 0; i < width * 4; i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            row[i] = std::uint8_t(x);
            row[i + 1] = std::uint8_t(x >> 8);
            row[i + 2] = std::uint8_t(x >> 16);
            row[i + 3] = 0xFF;
        }
    }
    return picture;
}
}  // namespace

// The link refuses frames over 1,048,575 bytes. Noise at the largest size and
// rate must still come out within the bound, key frames and delta frames
// alike, each one decodable; ordinary content afterwards is back above 35 dB.
TEST_F(EncoderTest, NoiseAtTheLargestSizeStaysWithinTheFrameBound) {
    const int width = 2388, height = 1668;
    const std::size_t bound = 1'048'494;  // what the sender allows for Annex B bytes
    auto config = configFor(width, height, 18'000'000);
    config.maxFrameBytes = bound;
    auto encoder = makeEncoder(config, queue, outputs.handler());
    ASSERT_TRUE(encoder);
    std::string error;
    auto decoder = H264Decoder::create(error);
    ASSERT_TRUE(decoder) << error;
    SyntheticScene scene(width, height);

    // Noise from the first frame, a forced key frame in the middle of it,
    // then ordinary content again.
    const int noise = 8, total = noise + 90;
    int ordinaryBelow35 = 0;
    for (int i = 0; i < total; ++i) {
        auto source = i < noise ? noiseScreen(width, height, std::uint32_t(i)) : scene.frame(i);
        encoder->encode(source, at(i), i == 4);
        ASSERT_TRUE(outputs.waitFor(static_cast<std::size_t>(i) + 1));
        const EncodedFrame& f = outputs.at(static_cast<std::size_t>(i));
        ASSERT_EQ(f.status, EncodeStatus::Ok) << "frame " << i;
        EXPECT_LE(f.annexB.size(), bound) << "frame " << i << (f.keyFrame ? " (key frame)" : "");
        auto shown = decodeOne(*decoder, f);
        ASSERT_TRUE(shown) << "frame " << i;
        if (i >= noise) {
            auto q = psnr(*source, *shown);
            ASSERT_TRUE(q);
            // The rate control pays for the noise for a moment; it must not
            // keep ordinary content blurred for long after (a second here).
            if (i >= noise + 60) {
                EXPECT_GE(q->all, 35.0) << "frame " << i;
            }
            if (q->all < 35.0) ++ordinaryBelow35;
        }
    }
    std::printf("frames of ordinary content below 35 dB after the noise: %d\n", ordinaryBelow35);
}

TEST(RealTimeRateControl, AverageRateFollowsTimeNotFrameCount) {
    // A model encoder: a delta frame costs `perSecondAtZero * interval`
    // bits at quantiser 0, halving every 6 steps; key frames cost ten times
    // as much. Whatever the change rate, the bit rate must come out at the
    // target over ten seconds.
    struct Case {
        double changesPerSecond;
        double target;
    };
    for (Case c : {Case{30, 18e6}, Case{60, 18e6}, Case{120, 18e6}, Case{60, 6e6}, Case{120, 10e6}}) {
        RealTimeRateControl rc(c.target);
        const double perSecondAtZero = 9e8;
        double bits = 0;
        int frames = int(c.changesPerSecond * 12);
        for (int i = 0; i < frames; ++i) {
            bool key = i % int(c.changesPerSecond * 5) == 0;
            int qp = rc.quantiserFor(key);
            double cost = perSecondAtZero / c.changesPerSecond * std::exp2(-qp / 6.0) * (key ? 10 : 1);
            rc.frameDone(at(i, c.changesPerSecond), std::int64_t(cost), qp, key);
            if (i >= int(c.changesPerSecond * 2)) bits += cost;  // the first two seconds settle
        }
        double rate = bits / 10.0;
        EXPECT_NEAR(rate / c.target, 1.0, 0.15) << c.changesPerSecond << " changes a second";
    }
}

TEST(RealTimeRateControl, QuantiserStaysWithinItsLimitsAndStartsAtTheFirstOne) {
    RealTimeRateControl::Limits limits;
    limits.firstQp = 22;
    RealTimeRateControl rc(18e6, limits);
    EXPECT_EQ(rc.quantiserFor(true), 22 - limits.keyFrameOffset);
    // Content far too cheap for the budget: no finer than the minimum.
    for (int i = 0; i < 120; ++i) rc.frameDone(at(i), 100, rc.quantiserFor(false), false);
    EXPECT_EQ(rc.quantiserFor(false), limits.minQp);
    EXPECT_EQ(rc.quantiserFor(true), limits.minQp);
    // Content far too expensive: no coarser than the maximum, and the debt
    // it runs up is bounded.
    for (int i = 120; i < 240; ++i) rc.frameDone(at(i), 50'000'000, rc.quantiserFor(false), false);
    EXPECT_EQ(rc.quantiserFor(false), limits.maxQp);
    EXPECT_LE(rc.debtBits(), 0.5 * 18e6 + 1);
    // A presentation time that goes back counts as no time passed.
    double before = rc.debtBits();
    rc.frameDone(at(0), 0, 30, false);
    EXPECT_DOUBLE_EQ(rc.debtBits(), before);
}

TEST(RealTimeRateControl, OneOddFrameMovesNothingAndALastingChangeIsFollowedAtTheNextFrame) {
    // A model encoder as above, at 60 changes a second on content that needs
    // the budget. One frame that costs three times what it should (a finer
    // quantiser that started to code noise, a jump of the content) must not
    // make the next frames coarser: that is the swing between quantisers
    // that a picture hardly gains from. Content that got eight times as
    // expensive for good must be followed from the second frame of it on.
    const double target = 18e6, perSecondAtZero = 3.6e8;  // about quantiser 26
    auto cost = [&](int qp, double factor) { return perSecondAtZero / 60 * std::exp2(-qp / 6.0) * factor; };
    RealTimeRateControl rc(target);
    int i = 0;
    for (; i < 240; ++i) {
        int qp = rc.quantiserFor(i == 0);
        rc.frameDone(at(i), std::int64_t(cost(qp, 1)), qp, i == 0);
    }
    int steady = rc.quantiserFor(false);
    rc.frameDone(at(i++), std::int64_t(cost(steady, 3)), steady, false);
    EXPECT_EQ(rc.quantiserFor(false), steady) << "after one odd frame";
    for (int k = 0; k < 2; ++k, ++i) {
        int qp = rc.quantiserFor(false);
        rc.frameDone(at(i), std::int64_t(cost(qp, 8)), qp, false);
    }
    EXPECT_GE(rc.quantiserFor(false), steady + 3) << "two frames into content eight times as expensive";
}
