// Real H.264 from the platform encoder, sent sealed by the Mac side, decoded by
// the simulator: pictures counted, key frames seen, latency measured from the
// timing prefix, the decoded picture close to what was encoded and saved as PNG.

#include "MacPeer.h"
#include "core/SerialQueue.h"
#include "device-sim/DecoderVideoSink.h"
#include "device-sim/DeviceSimulator.h"
#include "device-sim/VideoPayload.h"
#include "platform/video/H264Encoder.h"
#include "platform/video/Psnr.h"
#include "video/SyntheticScene.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace sv::devicesim;
using namespace sv::devicesim::testing;

// Sends twelve encoded pictures through the whole path: encoder, sealed video frames, simulator,
// decoding sink, and back to a comparison with the source scene. The encoder's callback fills a
// shared vector under a mutex, and the test waits for each picture before it encodes the next. The
// sink's observer then pairs decoded pictures with scene frames by counting, so the order of
// sending must be kept. Statistics and PSNR values are read after the last VideoDecoded event has
// been seen.
TEST(DeviceSimDecode, EncodedFramesAreDecodedMeasuredAndSaved) {
    constexpr int kFrames = 12;
    sv::video::testing::SyntheticScene scene(320, 240);

    // Encode first, on the encoder's thread, collecting the access units.
    sv::SerialQueue delivery("test.encoder");
    std::mutex mutex;
    std::condition_variable done;
    std::vector<sv::video::EncodedFrame> encoded;
    std::string error;
    sv::video::EncoderConfig ec;
    ec.width = 320;
    ec.height = 240;
    auto encoder = sv::video::H264Encoder::create(
        ec, delivery,
        [&](sv::video::EncodedFrame&& f) {
            std::lock_guard lock(mutex);
            encoded.push_back(std::move(f));
            done.notify_all();
        },
        error);
    ASSERT_TRUE(encoder) << error;
    for (int i = 0; i < kFrames; ++i) {
        // Pictures are 17 ms apart, and key frames are forced at 0 and 8. These are the two that
        // stats.keyFrames must show.
        encoder->encode(scene.frame(i), sv::SteadyTime{} + std::chrono::milliseconds(17 * i), i == 0 || i == 8);
        // One at a time, so the encoder never skips a picture for a newer one.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return int(encoded.size()) == i + 1; }));
    }
    // Running this on the delivery queue lets callbacks queued earlier finish first. From here on
    // the test reads the vector without the mutex.
    delivery.sync([&] { encoder->invalidate(); });

    std::string decoderError;
    auto sink = DecoderVideoSink::create(decoderError);
    ASSERT_TRUE(sink) << decoderError;
    std::vector<double> psnrs;
    int index = 0;
    sink->setPictureObserver([&](const VideoFrameInfo&, const sv::video::Picture& picture) {
        // The n-th decoded picture is compared with the n-th scene frame, so one lost picture
        // would shift all later pairs. A comparison without a result is stored as 0, which fails
        // the 30 dB check below.
        auto p = sv::video::psnr(picture, *scene.frame(index++));
        psnrs.push_back(p ? p->luma : 0);
    });
    SimulatorConfig config;
    config.pairingCode = "000111";
    config.videoSink = sink;
    config.keepVideoPayloads = false;
    DeviceSimulator sim(config);
    // MacPeer keeps a reference to this identity, so it must be declared before the peer and
    // outlive it.
    auto mac = sc::SecureIdentity(sv::crypto::X25519PrivateKey::generate());
    MacPeer peer(sim.start(), mac);
    ASSERT_TRUE(peer.handshake(sc::SecurePairingMode::code, "000111").secured);
    peer.readControl();  // hello

    // The prefix carries wall-clock milliseconds since the epoch. Both fields of each frame get
    // this same moment, so the latency includes the time spent sending earlier frames.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& frame : encoded) {
        ASSERT_EQ(frame.status, sv::video::EncodeStatus::Ok);
        Bytes payload = toBytes(videoTimingPrefix(now, now));
        payload.insert(payload.end(), frame.annexB.begin(), frame.annexB.end());
        peer.writeFrame(peer.seal(payload, sc::SecureFrameKind::video));
    }
    ASSERT_TRUE(sim.waitForCount(EventKind::VideoDecoded, kFrames, sv::seconds(60)));

    auto stats = sim.stats();
    EXPECT_EQ(stats.videoFrames, std::uint64_t(kFrames));
    EXPECT_EQ(stats.keyFrames, 2u);
    EXPECT_EQ(stats.decodedFrames, std::uint64_t(kFrames));
    EXPECT_EQ(stats.decodeErrors, 0u);
    EXPECT_EQ(stats.decodeLatency.samples, std::size_t(kFrames));
    EXPECT_GE(stats.decodeLatency.medianMs, 0);
    for (const auto& e : sim.events().ofKind(EventKind::Video)) {
        EXPECT_EQ(e.problem, "");
        EXPECT_TRUE(e.video->annexB.empty());  // not kept when told so
        EXPECT_GT(e.video->annexBBytes, 0u);
    }
    ASSERT_EQ(psnrs.size(), std::size_t(kFrames));
    // H.264 is lossy, so an exact match can't be asked for. With 8-bit samples, 30 dB is a root
    // mean square error of about 8 steps out of 255.
    for (double p : psnrs) EXPECT_GT(p, 30.0);

    auto file = std::filesystem::temp_directory_path() / ("devicesim-frame-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(sink->saveLastPicture(file, error)) << error;
    std::ifstream in(file, std::ios::binary);
    char signature[8] = {};
    in.read(signature, 8);
    // A PNG file starts with one non-text byte followed by the letters PNG, so the comparison
    // skips the first byte.
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    std::filesystem::remove(file);
}
