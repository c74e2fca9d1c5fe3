// Whole sessions with the real X11 services under the private Xvfb: capture,
// encoder and virtual display from the production wiring, the simulated
// device decoding the video over loopback TCP or the fake USB daemon. The
// session's timers run on simulated time; X, sockets, capture, encoder and
// decoder run for real.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <iostream>

#include "SenderTestSupport.h"
#include "SimulatedUsb.h"
#include "device-sim/DecoderVideoSink.h"
#include "device-sim/DeviceSimulator.h"
#include "platform/capture/XcbUtil.h"
#include "platform/video/Psnr.h"
#include "sender/runtime/SenderRuntime.h"
#include "video/MarkedChanges.h"
#include "video/SyntheticScene.h"
#include "xvfb/XvfbServer.h"

namespace sv::sender {
namespace {

using devicesim::DeviceSimulator;
using devicesim::EventKind;
using devicesim::ScreenDescription;
using devicesim::SimulatorConfig;
using devicesim::Transport;

constexpr auto patience = std::chrono::seconds(60);
constexpr double minimumPsnr = 35.0;

video::PicturePtr copyPicture(const video::Picture& p) {
    auto copy = video::Picture::allocate(p.format(), p.width(), p.height());
    for (int plane = 0; plane < p.planeCount(); ++plane) {
        int rowBytes = std::min(p.stride(plane), copy->stride(plane));
        for (int y = 0; y < p.planeHeight(plane); ++y)
            std::memcpy(copy->mutableData(plane) + std::size_t(y) * copy->stride(plane),
                        p.data(plane) + std::size_t(y) * p.stride(plane), std::size_t(rowBytes));
    }
    return copy;
}

// A tap on the capture service: which streams were made, and how many
// pictures were captured.
struct CaptureTapState {
    struct StreamRecord {
        std::uint32_t display = 0;
        int width = 0, height = 0;
    };
    std::mutex mutex;
    std::vector<StreamRecord> streams;
    std::uint64_t frames = 0;
    // The session's drop and outstanding-send counters, read on its queue
    // around each captured picture: what was outstanding at every drop.
    struct Counters {
        std::int64_t drops = 0, pending = 0;
    };
    std::function<Counters()> counters;
    struct Drop {
        std::int64_t dropsAfter = 0, pendingAtDrop = 0;
    };
    std::vector<Drop> drops;

    std::vector<Drop> dropRecords() {
        std::lock_guard lock(mutex);
        return drops;
    }

    std::vector<StreamRecord> streamRecords() {
        std::lock_guard lock(mutex);
        return streams;
    }
    std::uint64_t frameCount() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

class TappedCapture final : public capture::CaptureService {
public:
    TappedCapture(std::shared_ptr<capture::CaptureService> inner, std::shared_ptr<CaptureTapState> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    std::vector<capture::ShareableDisplay> shareableDisplays() override { return inner_->shareableDisplays(); }
    std::shared_ptr<capture::CaptureStream> makeStream(capture::DisplayId display,
                                                       const capture::StreamConfiguration& configuration,
                                                       Executor& executor, capture::CaptureHandlers handlers) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->streams.push_back({display, configuration.width, configuration.height});
        }
        auto onFrame = std::move(handlers.onFrame);
        handlers.onFrame = [state = state_, onFrame](const capture::CaptureFrame& frame) {
            std::function<CaptureTapState::Counters()> counters;
            {
                std::lock_guard lock(state->mutex);
                ++state->frames;
                counters = state->counters;
            }
            auto before = counters ? counters() : CaptureTapState::Counters{};
            if (onFrame) onFrame(frame);
            auto after = counters ? counters() : CaptureTapState::Counters{};
            if (after.drops > before.drops) {
                std::lock_guard lock(state->mutex);
                state->drops.push_back({after.drops, before.pending});
            }
        };
        return inner_->makeStream(display, configuration, executor, std::move(handlers));
    }

private:
    std::shared_ptr<capture::CaptureService> inner_;
    std::shared_ptr<CaptureTapState> state_;
};

// What the encoders were asked: their settings, and for each picture whether
// a key frame was forced and how many frames the session had dropped by then.
// Copies of the pictures handed to the encoder wait here until the device has
// decoded them: they are the reference each decoded picture is compared with.
struct EncoderProbeState {
    struct Call {
        bool forced = false;
        std::int64_t dropsBefore = 0;
    };
    std::mutex mutex;
    std::vector<EncoderSettings> made;
    std::vector<Call> calls;
    // Tags a picture's context on its way through the encoder.
    struct Tagged {
        std::uint64_t id = 0;
        std::any original;
    };
    struct Reference {
        std::uint64_t id = 0;
        video::PicturePtr picture;  // null: not kept
    };
    std::uint64_t nextId = 1;
    std::deque<Reference> undecoded;
    // Off while the device stalls, so hundreds of backed-up pictures are not copied.
    bool keepReferences = true;
    // Read on the sender queue, where the drop counter lives.
    std::function<std::int64_t()> drops;
    // Pictures the encoder itself skipped (they count as session drops too,
    // but force no key frame).
    std::atomic<std::int64_t> encoderDrops{0};

    // The PSNR of a decoded picture against the picture it was encoded from:
    // the oldest submitted one it matches (the encoder may have skipped a few
    // when it fell behind). Called on the device's thread only.
    static constexpr double unchecked = -1;
    double matchDecoded(const video::Picture& decoded) {
        std::vector<video::PicturePtr> candidates;
        {
            std::lock_guard lock(mutex);
            if (!undecoded.empty() && !undecoded.front().picture) {
                undecoded.pop_front();
                return unchecked;
            }
            // On a loaded machine dozens of sent pictures can wait in the
            // socket buffers in front of the device.
            for (std::size_t i = 0; i < undecoded.size() && i < 64 && undecoded[i].picture; ++i)
                candidates.push_back(undecoded[i].picture);
        }
        double best = 0;
        std::size_t bestIndex = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto& c = *candidates[i];
            if (c.width() != decoded.width() || c.height() != decoded.height()) continue;
            auto r = video::psnr(decoded, c);
            if (r && r->all > best) {
                best = r->all;
                bestIndex = i;
            } else if (best >= minimumPsnr) {
                break;  // past the one it was made from: the next pictures differ more
            }
            if (best >= 45) break;
        }
        if (best > 0) {
            std::lock_guard lock(mutex);
            undecoded.erase(undecoded.begin(), undecoded.begin() + std::ptrdiff_t(bestIndex + 1));
        }
        return best;
    }
    // An output that will never reach the device (the encoder skipped it).
    void forget(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto it = std::find_if(undecoded.begin(), undecoded.end(), [&](auto& r) { return r.id == id; });
        if (it != undecoded.end()) undecoded.erase(it);
    }
};

class ProbedEncoder final : public video::VideoEncoder {
public:
    ProbedEncoder(std::unique_ptr<video::VideoEncoder> inner, std::shared_ptr<EncoderProbeState> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    void encode(video::PicturePtr picture, SteadyTime presentationTime, bool forceKeyFrame,
                std::any context) override {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back({forceKeyFrame, state_->drops ? state_->drops() : 0});
        auto id = state_->nextId++;
        state_->undecoded.push_back({id, picture && state_->keepReferences ? copyPicture(*picture) : nullptr});
        inner_->encode(std::move(picture), presentationTime, forceKeyFrame,
                       EncoderProbeState::Tagged{id, std::move(context)});
    }
    void invalidate() override { inner_->invalidate(); }
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }

private:
    std::unique_ptr<video::VideoEncoder> inner_;
    std::shared_ptr<EncoderProbeState> state_;
};

// The device's decoder behind a gate: while closed, the device stops reading
// its connection (its one thread waits here), so the Mac's sends back up.
class GatedSink final : public devicesim::VideoSink {
public:
    explicit GatedSink(std::shared_ptr<devicesim::DecoderVideoSink> inner) : inner_(std::move(inner)) {}
    devicesim::DecodeResult decode(const devicesim::VideoFrameInfo& frame) override {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return open_; });
        }
        return inner_->decode(frame);
    }
    void reset() override { inner_->reset(); }
    void setOpen(bool open) {
        {
            std::lock_guard lock(mutex_);
            open_ = open;
        }
        changed_.notify_all();
    }

private:
    std::shared_ptr<devicesim::DecoderVideoSink> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
};

// Draws on the X screen from a client of its own, as another application would.
class Painter {
public:
    Painter() {
        conn_ = x11::connect({}, &screen_);
        if (conn_) {
            gc_ = xcb_generate_id(conn_.get());
            xcb_create_gc(conn_.get(), gc_, screen_->root, 0, nullptr);
        }
    }
    bool ok() const { return bool(conn_); }
    // Frame `index` of the synthetic screen scene over `area`.
    void scene(const display::PixelRect& area, int index) {
        auto picture = video::testing::SyntheticScene(area.width, area.height).frame(index, video::PixelFormat::BGRA);
        const int rowsPerRequest = std::max(1, 200'000 / (area.width * 4));
        for (int y = 0; y < area.height; y += rowsPerRequest) {
            int rows = std::min(rowsPerRequest, area.height - y);
            std::vector<std::uint8_t> strip(std::size_t(area.width) * 4 * rows);
            for (int r = 0; r < rows; ++r)
                std::memcpy(strip.data() + std::size_t(r) * area.width * 4,
                            picture->data(0) + std::size_t(y + r) * picture->stride(0), std::size_t(area.width) * 4);
            xcb_put_image(conn_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, std::uint16_t(area.width),
                          std::uint16_t(rows), std::int16_t(area.x), std::int16_t(area.y + y), 0, 24,
                          std::uint32_t(strip.size()), strip.data());
        }
        x11::sync(conn_.get());
    }

private:
    x11::Connection conn_;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
};

struct Decoded {
    std::uint64_t sequence = 0;
    bool keyFrame = false;
    int width = 0, height = 0;
    double psnr = 0;
    video::testing::ChangeMarks marks;
};

class VideoEndToEnd : public ::testing::TestWithParam<Transport> {
protected:
    // Declared first: outlives every session and the runtime.
    TestEnvironment env;
    std::shared_ptr<CaptureTapState> tap = std::make_shared<CaptureTapState>();
    std::shared_ptr<EncoderProbeState> probe = std::make_shared<EncoderProbeState>();
    std::shared_ptr<devicesim::DecoderVideoSink> decoder;
    std::shared_ptr<GatedSink> gate;
    std::unique_ptr<DeviceSimulator> sim;
    std::unique_ptr<testing::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<SenderRuntime> runtime;
    std::shared_ptr<MacSender> session;
    Reports reports;
    std::unique_ptr<Painter> painter;
    std::mutex decodedMutex;
    std::vector<Decoded> decoded;

    void SetUp() override {
        SV_REQUIRE_X();
        painter = std::make_unique<Painter>();
        ASSERT_TRUE(painter->ok());
        // The device draws the pointer; the capture leaves it out.
        env.settings.set("localCursor", true);
    }

    void startDevice(Transport transport, ScreenDescription screen) {
        std::string error;
        decoder = devicesim::DecoderVideoSink::create(error);
        ASSERT_TRUE(decoder) << error;
        decoder->setPictureObserver(
            [this](const devicesim::VideoFrameInfo& frame, const video::Picture& picture) {
                Decoded d{frame.sequence,
                          frame.keyFrame,
                          picture.width(),
                          picture.height(),
                          probe->matchDecoded(picture),
                          video::testing::readChangeMarks(picture)};
                std::lock_guard lock(decodedMutex);
                decoded.push_back(d);
            });
        gate = std::make_shared<GatedSink>(decoder);
        SimulatorConfig config;
        config.transport = transport;
        config.pairingCode = "123456";
        config.screen = std::move(screen);
        config.videoSink = gate;
        config.keepVideoPayloads = false;
        // When the gate closes, the Mac's sends back up after a few frames
        // rather than after megabytes of socket buffers.
        config.receiveBufferBytes = 64 * 1024;
        // Pings on the session's clock keep the link alive while simulated time moves.
        config.time = env.time.get();
        config.pingInterval = seconds(1.0);
        sim = std::make_unique<DeviceSimulator>(config);
        sim->start();
        if (transport == Transport::Usb) usbmuxd = simulatedUsbmuxd(sim->port());
    }

    void startSession(Transport transport, CaptureMode mode, StreamQuality quality = StreamQuality::best) {
        std::shared_ptr<UsbDialer> dialer = usbDialerFor(usbmuxd.get());
        SenderRuntimeOptions options;
        options.watchWake = false;
        options.hostName = "Test Computer";
        options.decorate = [this](CaptureFlowsServices& s) {
            s.capture = std::make_shared<TappedCapture>(s.capture, tap);
            auto inner = s.makeEncoder;
            s.makeEncoder = [inner, probe = probe](const EncoderSettings& settings, Executor& delivery,
                                                   video::VideoEncoder::OutputHandler out,
                                                   std::string& error) -> std::unique_ptr<video::VideoEncoder> {
                {
                    std::lock_guard lock(probe->mutex);
                    probe->made.push_back(settings);
                }
                auto untag = [probe, out = std::move(out)](video::EncodedFrame&& frame) {
                    if (frame.status == video::EncodeStatus::Dropped || frame.status == video::EncodeStatus::TooLarge)
                        ++probe->encoderDrops;
                    if (auto* tagged = std::any_cast<EncoderProbeState::Tagged>(&frame.context)) {
                        if (frame.status != video::EncodeStatus::Ok) probe->forget(tagged->id);
                        frame.context = std::any(tagged->original);
                    }
                    out(std::move(frame));
                };
                auto e = inner(settings, delivery, std::move(untag), error);
                if (!e) return nullptr;
                return std::make_unique<ProbedEncoder>(std::move(e), probe);
            };
        };
        runtime = SenderRuntime::create({env.log, env.settings, env.main, env.tasks, *env.time, env.secrets, dialer},
                                        options);
        SenderTransport target = transport == Transport::Usb
                                     ? SenderTransport(UsbTransport{std::string("00008101-SIMULATED"), 9000})
                                     : SenderTransport(TcpTransport{{"127.0.0.1", sim->port()}});
        session = runtime->makeSession(target, "Simulated iPad", mode, quality,
                                       transport == Transport::Usb ? "" : "123456");
        {
            std::lock_guard lock(probe->mutex);
            // Drops under back-pressure only.
            probe->drops = [s = session.get(), p = probe.get()] { return s->dropsTotal - p->encoderDrops; };
        }
        {
            // Both run on the session's queue, where the counters live.
            std::lock_guard lock(tap->mutex);
            tap->counters = [s = session.get(), p = probe.get()] {
                return CaptureTapState::Counters{s->dropsTotal - p->encoderDrops, s->pendingSends};
            };
        }
        reports.attach(*session);
        spawnFlow(env.main, session->start(), [this](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                startFailure = x.what();
            } catch (...) {
                startFailure = "unknown";
            }
        });
    }
    std::string startFailure;

    // Runs the main executor, and simulated time in small steps, until
    // `condition` holds or real time runs out.
    bool driveUntil(const std::function<bool()>& condition, Duration step = milliseconds(20)) {
        return env.driveUntil(condition, step, patience);
    }
    // Pumps without moving simulated time.
    bool pumpUntil(const std::function<bool()>& condition) { return driveUntil(condition, Duration::zero()); }

    std::vector<Decoded> decodedFrames() {
        std::lock_guard lock(decodedMutex);
        return decoded;
    }
    std::size_t decodedCount() {
        std::lock_guard lock(decodedMutex);
        return decoded.size();
    }
    std::optional<display::DisplayInfo> displayInfo(std::uint32_t id) {
        return runtime->services().displays->display(id);
    }
    std::uint32_t virtualDisplayID() {
        std::lock_guard lock(session->captureLock);
        return session->virtualDisplay ? session->virtualDisplay->displayID() : 0;
    }
    template <class T>
    T onQueue(const std::function<T()>& fn) {
        T value{};
        MacSenderTestAccess::onQueue(*session, [&] { value = fn(); });
        return value;
    }
    // Draws scene frames on `area` until the device has decoded `more` new pictures.
    bool paintUntilDecoded(const display::PixelRect& area, std::size_t more, int& index) {
        auto target = decodedCount() + more;
        return driveUntil(
            [&] {
                if (decodedCount() >= target) return true;
                painter->scene(area, index++);
                return false;
            },
            Duration::zero());
    }
    std::size_t encodeCalls() {
        std::lock_guard lock(probe->mutex);
        return probe->calls.size();
    }
    // Until every picture drawn so far has been captured, sent and decoded:
    // nothing moves for a while and the device has decoded all it received.
    bool settle() {
        using Snapshot = std::array<std::size_t, 3>;
        auto snapshot = [&] {
            return Snapshot{std::size_t(tap->frameCount()), encodeCalls(), sim->events().count(EventKind::Video)};
        };
        auto last = snapshot();
        auto since = std::chrono::steady_clock::now();
        return pumpUntil([&] {
            auto now = snapshot();
            if (now != last || decodedCount() != now[2]) {
                last = now;
                since = std::chrono::steady_clock::now();
                return false;
            }
            return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
        });
    }
    void expectAllMatch() {
        auto frames = decodedFrames();
        std::size_t keys = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].psnr == EncoderProbeState::unchecked) continue;
            if (frames[i].keyFrame) ++keys;
            EXPECT_GE(frames[i].psnr, minimumPsnr)
                << "decoded frame " << i << " (sequence " << frames[i].sequence << ", "
                << (frames[i].keyFrame ? "key" : "delta") << ") does not match what was captured";
        }
        EXPECT_GE(keys, 1u);
    }
    // The area of the virtual display on the X screen, once the capture runs on it.
    display::PixelRect virtualArea() {
        display::PixelRect area;
        EXPECT_TRUE(pumpUntil([&] {
            auto id = virtualDisplayID();
            auto info = id ? displayInfo(id) : std::nullopt;
            if (!info || !session->captureSetupComplete) return false;
            area = info->pixelBounds;
            return info->scale == 2;
        })) << "the virtual display never reached its double-density mode";
        return area;
    }

    // A session extending onto a 1200 x 800 desktop that has streamed a few
    // drawn pictures; the virtual display's area.
    display::PixelRect extendAndStream(int& index) {
        startDevice(GetParam(), {1202, 802, 2.0, "Simulated iPad", true});
        startSession(GetParam(), CaptureMode::extend);
        auto area = virtualArea();
        EXPECT_TRUE(paintUntilDecoded(area, 5, index));
        return area;
    }

    void TearDown() override {
        if (HasFailure())
            for (auto& line : env.log.lines()) std::cerr << "log: " << line << "\n";
        if (gate) gate->setOpen(true);
        env.releaseDriving(session);
        runtime.reset();
        if (sim) sim->stop();
    }
};

TEST_P(VideoEndToEnd, ExtendStreamsWhatIsDrawnOnAVirtualDisplaySizedFromTheHello) {
    // 1202 x 802 device pixels: the desktop is 1200 x 800 (multiples of 4),
    // the virtual display half of it in points.
    startDevice(GetParam(), {1202, 802, 2.0, "Simulated iPad", true});
    startSession(GetParam(), CaptureMode::extend);
    ASSERT_TRUE(pumpUntil([&] { return sim->events().count(EventKind::Secured) >= 1; }));
    auto area = virtualArea();
    ASSERT_TRUE(startFailure.empty()) << startFailure;

    auto id = virtualDisplayID();
    auto info = displayInfo(id);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isVirtual);
    EXPECT_EQ(info->pointsWide(), 600);
    EXPECT_EQ(info->pointsHigh(), 400);
    EXPECT_EQ(area.width, 1200);
    EXPECT_EQ(area.height, 800);
    auto streams = tap->streamRecords();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].display, id);
    EXPECT_EQ(streams[0].width, 1200);
    EXPECT_EQ(streams[0].height, 800);
    {
        std::lock_guard lock(probe->mutex);
        ASSERT_EQ(probe->made.size(), 1u);
        EXPECT_EQ(probe->made[0].width, 1200);
        EXPECT_EQ(probe->made[0].height, 800);
        EXPECT_EQ(probe->made[0].averageBitRate, 18'000'000);
    }

    int index = 0;
    ASSERT_TRUE(paintUntilDecoded(area, 30, index));
    auto frames = decodedFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.front().keyFrame);
    EXPECT_EQ(frames.back().width, 1200);
    EXPECT_EQ(frames.back().height, 800);
    expectAllMatch();
    EXPECT_TRUE(pumpUntil([&] { return reports.countPhase(MacConnectionPhase::streaming) == 1; }));
    // Xvfb has no output to spare: the virtual display takes no pointer input, and the status says so.
    EXPECT_EQ(reports.countStatus(
                  "Extending to Simulated iPad (1200×800) — touch and pointer input are unavailable on this display"),
              1u);
    auto stats = sim->stats();
    EXPECT_EQ(stats.decodeErrors, 0u);
    EXPECT_EQ(stats.protocolErrors, 0u);
}

TEST_P(VideoEndToEnd, AKeyFrameRequestMakesTheNextFrameAKeyFrame) {
    startDevice(GetParam(), {1202, 802, 2.0, "Simulated iPad", true});
    startSession(GetParam(), CaptureMode::extend);
    auto area = virtualArea();
    int index = 0;
    ASSERT_TRUE(paintUntilDecoded(area, 10, index));
    ASSERT_TRUE(settle());
    auto keysBefore = sim->stats().keyFrames;
    auto callsBefore = encodeCalls();

    ASSERT_TRUE(sim->send(devicesim::message::keyFrameRequest()));
    ASSERT_TRUE(pumpUntil([&] { return env.log.contains("phone requested keyframe"); }));
    // Pictures handed to the encoder before the request reached the queue are
    // delta frames; the first one handed over after it is forced. On the
    // queue: is the key frame still owed, and how many pictures went before?
    bool owed = false;
    std::size_t callsAtRequest = 0;
    MacSenderTestAccess::onQueue(*session, [&] {
        owed = session->needsKeyframe;
        callsAtRequest = encodeCalls();
    });
    ASSERT_TRUE(paintUntilDecoded(area, 5, index));
    std::vector<EncoderProbeState::Call> calls;
    {
        std::lock_guard lock(probe->mutex);
        calls = probe->calls;
    }
    if (owed) {
        ASSERT_GT(calls.size(), callsAtRequest);
        EXPECT_TRUE(calls[callsAtRequest].forced) << "the first picture after the request was not forced";
    } else {
        // Already encoded by the time the test looked: it was the first after
        // the request, and it is forced.
        auto forced = std::find_if(calls.begin() + std::ptrdiff_t(callsBefore),
                                   calls.begin() + std::ptrdiff_t(callsAtRequest), [](auto& c) { return c.forced; });
        EXPECT_NE(forced, calls.begin() + std::ptrdiff_t(callsAtRequest)) << "no picture was forced";
    }
    // At least that one: a slow machine may also reach the periodic key frame.
    EXPECT_TRUE(pumpUntil([&] { return sim->stats().keyFrames > keysBefore; }));
    expectAllMatch();
}

TEST_P(VideoEndToEnd, FourOutstandingSendsDropFramesAndForceTheNextKeyFrame) {
#if defined(__SANITIZE_THREAD__)
    // Instrumented, the session's encoder and the device's decoder run many
    // times slower: the backlog the stall builds up does not reach the device
    // and decode within the test's patience, so the test would only time out.
    GTEST_SKIP() << "ThreadSanitizer makes the backlog too slow to drain in time";
#endif
    int index = 0;
    auto area = extendAndStream(index);
    ASSERT_FALSE(HasFailure());

    // The device stops reading; the socket buffers fill and sends stay outstanding.
    ASSERT_TRUE(settle());
    {
        std::lock_guard lock(probe->mutex);
        probe->keepReferences = false;
    }
    // Frames may already have been dropped by design (four sends were
    // outstanding on a busy machine): count from the closing of the gate.
    auto dropsBeforeGate = onQueue<std::int64_t>([&] {
        gate->setOpen(false);
        return session->dropsTotal - probe->encoderDrops;
    });
    bool stalled = false;
    ASSERT_TRUE(pumpUntil([&] {
        MacSenderTestAccess::onQueue(*session, [&] {
            // Enough drops, and the last picture was dropped too: the next one
            // handed to the encoder is the forced key frame, and the first
            // whose reference is kept again.
            if (session->dropsTotal - probe->encoderDrops >= dropsBeforeGate + 3 && session->needsKeyframe) {
                std::lock_guard lock(probe->mutex);
                probe->keepReferences = true;
                stalled = true;
            }
        });
        if (stalled) return true;
        painter->scene(area, index++);
        return false;
    })) << "no frame was dropped while the device did not read: "
        << onQueue<std::int64_t>([&] { return session->dropsTotal - probe->encoderDrops - dropsBeforeGate; })
        << " drops, " << probe->encoderDrops << " skipped by the encoder";
    auto drops = tap->dropRecords();
    ASSERT_FALSE(drops.empty());
    for (const auto& drop : drops)
        EXPECT_GE(drop.pendingAtDrop, 4) << "drop " << drop.dropsAfter << " with fewer than four sends outstanding";
    auto decodedBefore = decodedCount();
    // Everything encoded so far reaches the device first, then what follows the drops.
    auto backlog = encodeCalls();
    gate->setOpen(true);
    ASSERT_TRUE(paintUntilDecoded(area, backlog - decodedBefore + 5, index));

    std::vector<EncoderProbeState::Call> calls;
    {
        std::lock_guard lock(probe->mutex);
        calls = probe->calls;
    }
    auto firstAfterDrop = std::find_if(calls.begin(), calls.end(),
                                       [&](auto& c) { return c.dropsBefore > dropsBeforeGate; });
    ASSERT_NE(firstAfterDrop, calls.end());
    EXPECT_TRUE(firstAfterDrop->forced) << "the first picture encoded after a drop was not forced to a key frame";
    // The pictures of the stall are not kept; the first one decoded after
    // them that is, is the forced key frame, and it arrives sharp.
    auto frames = decodedFrames();
    ASSERT_GT(frames.size(), decodedBefore);
    auto afterStall = std::find_if(frames.begin() + std::ptrdiff_t(decodedBefore), frames.end(),
                                   [](auto& d) { return d.psnr != EncoderProbeState::unchecked; });
    ASSERT_NE(afterStall, frames.end());
    EXPECT_TRUE(afterStall->keyFrame) << "the first frame after the drops is a delta frame";
    EXPECT_GE(afterStall->psnr, minimumPsnr) << "the forced key frame arrived blurred";
    expectAllMatch();
    EXPECT_EQ(sim->stats().decodeErrors, 0u);
}

TEST_P(VideoEndToEnd, TheWatchdogReplaysAStaticPictureAsAKeyFrame) {
    int index = 0;
    extendAndStream(index);
    ASSERT_FALSE(HasFailure());
    // Nothing is drawn from here on: the screen is static.
    ASSERT_TRUE(settle());
    auto before = sim->events().count(EventKind::Video);
    ASSERT_TRUE(sim->send(devicesim::message::keyFrameRequest()));
    ASSERT_TRUE(pumpUntil([&] { return env.log.contains("phone requested keyframe"); }));
    auto captured = tap->frameCount();

    ASSERT_TRUE(driveUntil([&] { return sim->events().count(EventKind::Video) > before; }, milliseconds(100)));
    EXPECT_TRUE(env.log.contains("static screen after reconnect — replaying last frame as keyframe"));
    EXPECT_EQ(tap->frameCount(), captured) << "a new capture, not the replay, sent the frame";
    auto video = sim->events().ofKind(EventKind::Video);
    EXPECT_TRUE(video[before].video->keyFrame);
    ASSERT_TRUE(pumpUntil([&] { return decodedCount() >= video.size(); }));
    expectAllMatch();
}

TEST_P(VideoEndToEnd, ARotatedHelloRebuildsTheCaptureOnce) {
    int index = 0;
    extendAndStream(index);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(settle());
    auto first = virtualDisplayID();

    ScreenDescription rotated{802, 1202, 2.0, "Simulated iPad", true};
    ASSERT_TRUE(sim->send(devicesim::message::hello(rotated)));
    ASSERT_TRUE(sim->send(devicesim::message::hello(rotated)));  // the same again changes nothing
    ASSERT_TRUE(driveUntil([&] { return tap->streamRecords().size() >= 2 && session->captureSetupComplete; }));
    auto rotatedArea = virtualArea();
    EXPECT_NE(virtualDisplayID(), first);
    EXPECT_EQ(rotatedArea.width, 800);
    EXPECT_EQ(rotatedArea.height, 1200);
    auto decodedBefore = decodedCount();
    ASSERT_TRUE(paintUntilDecoded(rotatedArea, 10, index));
    // Past the debounce and any capture check: still the one rebuild.
    env.advance(seconds(2));
    auto streams = tap->streamRecords();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].width, 800);
    EXPECT_EQ(streams[1].height, 1200);
    EXPECT_FALSE(displayInfo(first)) << "the old virtual display is still there";
    auto frames = decodedFrames();
    ASSERT_GT(frames.size(), decodedBefore);
    EXPECT_TRUE(frames[decodedBefore].keyFrame);
    EXPECT_EQ(frames.back().width, 800);
    EXPECT_EQ(frames.back().height, 1200);
    expectAllMatch();
    EXPECT_EQ(sim->stats().decodeErrors, 0u);
}

TEST_P(VideoEndToEnd, AVirtualDisplayRemovedFromOutsideIsMadeAgain) {
    int index = 0;
    extendAndStream(index);
    ASSERT_FALSE(HasFailure());
    auto first = virtualDisplayID();
    auto info = displayInfo(first);
    ASSERT_TRUE(info);

    ASSERT_EQ(testing::XvfbServer::shared()->runClient({"xrandr", "--delmonitor", info->name}), 0);
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(reports.statuses.begin(), reports.statuses.end(),
                           [](auto& s) { return s.rfind("Capture stopped: ", 0) == 0; });
    }));
    EXPECT_TRUE(env.log.contains("stream stopped with error: "));
    ASSERT_TRUE(settle());
    auto decodedBefore = decodedCount();
    // The capture check 3 s later rebuilds the extended capture on a new display.
    ASSERT_TRUE(driveUntil([&] { return tap->streamRecords().size() >= 2 && session->captureSetupComplete; },
                           milliseconds(100)));
    EXPECT_TRUE(env.log.contains("capture died — rebuilding pipeline"));
    auto again = virtualArea();
    auto second = virtualDisplayID();
    EXPECT_NE(second, first);
    EXPECT_EQ(again.width, 1200);
    EXPECT_EQ(again.height, 800);
    ASSERT_TRUE(paintUntilDecoded(again, 5, index));
    auto frames = decodedFrames();
    ASSERT_GT(frames.size(), decodedBefore);
    EXPECT_TRUE(frames[decodedBefore].keyFrame);
    expectAllMatch();
}

// An application that draws each change in many requests (110 fills sent
// together, the change's number written first and last): the device sees
// every change once, and never one half drawn.
TEST_P(VideoEndToEnd, AChangeDrawnInManyRequestsArrivesOnceAndWhole) {
    int index = 0;
    auto area = extendAndStream(index);
    ASSERT_FALSE(HasFailure());
    x11::Connection connection;
    xcb_screen_t* screen = nullptr;
    connection = x11::connect({}, &screen);
    ASSERT_TRUE(connection);
    video::testing::MarkedChangePainter painter(connection.get(), screen->root, area.x, area.y, area.width,
                                                area.height);
    ASSERT_TRUE(settle());
    auto since = [&](std::size_t first) {
        auto frames = decodedFrames();
        return std::vector<Decoded>(frames.begin() + std::ptrdiff_t(first), frames.end());
    };
    auto shown = [](const Decoded& d) {
        return "decoded frame " + std::to_string(d.sequence) + " shows " + std::to_string(d.marks.first) +
               " first and " + std::to_string(d.marks.last) + " last";
    };

    // One change at a time, each drawn once the previous one is on the
    // device: whatever the machine's load, every change gives exactly one
    // picture.
    constexpr int stepped = 40;
    auto firstStepped = decodedCount();
    for (int n = 1; n <= stepped; ++n) {
        auto before = decodedCount();
        painter.draw(n);
        ASSERT_TRUE(pumpUntil([&] { return decodedCount() > before; })) << "change " << n << " never arrived";
    }
    ASSERT_TRUE(settle());
    auto steps = since(firstStepped);
    ASSERT_EQ(steps.size(), std::size_t(stepped)) << "a change gave more than one picture";
    for (int n = 1; n <= stepped; ++n) {
        const auto& d = steps[std::size_t(n - 1)];
        EXPECT_TRUE(d.marks.whole()) << shown(d);
        EXPECT_EQ(d.marks.first, n % video::testing::kMarkModulus) << shown(d);
    }

    // Changes at 60 a second, drawn by the application's own clock: the
    // capture may merge changes when the machine is slow, but it never sends
    // a change twice, nor one half drawn.
    constexpr int streamed = 180;
    auto firstStreamed = decodedCount();
    int next = stepped + 1, last = stepped + streamed;
    auto drawAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] {
        if (next > last) return true;
        if (std::chrono::steady_clock::now() >= drawAt) {
            painter.draw(next++);
            drawAt += std::chrono::microseconds(16'667);
        }
        return false;
    }));
    ASSERT_TRUE(settle());
    auto streamedFrames = since(firstStreamed);
    ASSERT_FALSE(streamedFrames.empty());
    int previous = stepped % video::testing::kMarkModulus;
    std::size_t covered = 0;
    for (const auto& d : streamedFrames) {
        ASSERT_TRUE(d.marks.whole()) << shown(d);
        int step = (d.marks.first - previous + video::testing::kMarkModulus) % video::testing::kMarkModulus;
        EXPECT_GT(step, 0) << shown(d) << ", the change of the picture before it";
        covered += std::size_t(step);
        previous = d.marks.first;
    }
    EXPECT_EQ(previous, last % video::testing::kMarkModulus) << "the last change never arrived";
    EXPECT_EQ(covered, std::size_t(streamed));
    std::cout << "streamed: " << streamedFrames.size() << " pictures for " << streamed << " changes\n";
    EXPECT_EQ(sim->stats().decodeErrors, 0u);
}

TEST_P(VideoEndToEnd, MirrorStreamsThePhysicalDisplay) {
    startDevice(GetParam(), {2388, 1668, 2.0, "Simulated iPad", true});
    startSession(GetParam(), CaptureMode::mirror);
    ASSERT_TRUE(pumpUntil([&] { return session->captureSetupComplete.load(); }));
    auto displays = runtime->services().displays->displays();
    auto main = display::mainDisplayID(displays);
    auto info = displayInfo(main);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->isVirtual);
    EXPECT_EQ(virtualDisplayID(), 0u);
    auto streams = tap->streamRecords();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].display, main);
    EXPECT_EQ(streams[0].width, 1920);
    EXPECT_EQ(streams[0].height, 1080);

    int index = 0;
    ASSERT_TRUE(paintUntilDecoded(info->pixelBounds, 10, index));
    auto frames = decodedFrames();
    EXPECT_EQ(frames.back().width, 1920);
    EXPECT_EQ(frames.back().height, 1080);
    expectAllMatch();
    // A mirror capture does not wait for the device's hello: before it has
    // come the status names the device "device".
    EXPECT_TRUE(pumpUntil([&] {
        return reports.countStatus("Mirroring to Simulated iPad (1920×1080)") +
                   reports.countStatus("Mirroring to device (1920×1080)") ==
               1;
    }));
}

INSTANTIATE_TEST_SUITE_P(Transports, VideoEndToEnd, ::testing::Values(Transport::Wifi, Transport::Usb),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return std::string(devicesim::transportName(info.param));
                         });

}  // namespace
}  // namespace sv::sender
