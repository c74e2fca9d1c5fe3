/*
 * Runs the sending half of the benchmark inside this process and times a frame at two points on
 * its way. Frames pass from the X11 capture through TimedCapture, which notes each delivery, into
 * the capture flows, and then through an encoder whose output handler is wrapped to collect
 * EncoderTimings. start() first brings up the session and only then the capture; the settle and
 * interval changes and counters() need the session it creates. The take functions empty what they
 * return, so a caller can discard warm-up figures by taking once before measuring. stop() ends the
 * session and waits for its last reference to go.
 */
#include "MacSide.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ChildProcess.h"
#include "platform/video/H264Encoder.h"
#include "sender/flows/CaptureHandles.h"

namespace sv::bench {

void QuietLog::log(std::string_view message) {
    std::lock_guard lock(mutex_);
    // Each message is kept even when not printed, so lines() can return the whole log later.
    // Printing under the same lock keeps messages from different threads whole and in stored
    // order.
    lines_.emplace_back(message);
    if (verbose) std::cerr << "  [sender] " << message << "\n";
}

std::vector<std::string> QuietLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// The session's capture half as the benchmark needs it: start-up does
// nothing (the benchmark starts the capture), replays go to the real flows.
class MacSide::Hooks final : public sender::CaptureHooks {
  public:
    explicit Hooks(std::shared_ptr<sender::CaptureFlows> flows) : flows_(std::move(flows)) {}
    // The co_return makes this a coroutine that finishes without doing anything, so session
    // start-up does not begin a capture of its own.
    Flow<void> startUp(std::shared_ptr<sender::MacSender>) override { co_return; }
    void reconfigureAfterHello(std::shared_ptr<sender::MacSender>, std::uint64_t) override {}
    void scheduleTopologyRefresh(std::shared_ptr<sender::MacSender>, Duration) override {}
    void refreshCapture(std::shared_ptr<sender::MacSender>) override {}
    void encodeReplay(std::shared_ptr<sender::MacSender> session,
                      std::shared_ptr<sender::PictureHandle> picture) override {
        flows_->encodeReplay(std::move(session), std::move(picture));
    }

  private:
    std::shared_ptr<sender::CaptureFlows> flows_;
};

// The X11 capture service with each frame's hand-over to the session's queue
// timed on the way through.
class MacSide::TimedCapture final : public capture::CaptureService {
  public:
    // Wraps the real service instead of replacing it: displays and streams come from inner_, and
    // only the frame handler is changed. That handler holds a plain pointer to this object, so the
    // object has to outlive the streams it makes.
    explicit TimedCapture(std::shared_ptr<capture::CaptureService> inner) : inner_(std::move(inner)) {}
    std::vector<capture::ShareableDisplay> shareableDisplays() override {
        return inner_->shareableDisplays();
    }
    std::shared_ptr<capture::CaptureStream> makeStream(capture::DisplayId display,
                                                       const capture::StreamConfiguration& configuration,
                                                       Executor& executor,
                                                       capture::CaptureHandlers handlers) override {
        // The session's handler is moved out first, then called from the wrapper that takes its
        // place; the other handlers pass through unchanged.
        auto onFrame = std::move(handlers.onFrame);
        handlers.onFrame = [this, onFrame](const capture::CaptureFrame& frame) {
            // One reading serves both intervals, so they differ only by the time between the
            // change and the end of the grab. The wall clock is read separately because a steady
            // time cannot be compared with a capture timestamp.
            auto now = std::chrono::steady_clock::now();
            using Ms = std::chrono::duration<double, std::milli>;
            Delivery d{Ms(now - frame.time).count(), Ms(now - frame.changedAt).count(),
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()};
            {
                // The lock covers only the append and is released before the frame is handed on,
                // so take() does not wait for the session's work.
                std::lock_guard lock(mutex_);
                deliveries_.push_back(d);
            }
            if (onFrame) onFrame(frame);
        };
        return inner_->makeStream(display, configuration, executor, std::move(handlers));
    }
    std::vector<Delivery> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(deliveries_, {});
    }

  private:
    std::shared_ptr<capture::CaptureService> inner_;
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

namespace {

template <class F>
bool waitUntil(F condition, double seconds) {
    double deadline = nowSeconds() + seconds;
    while (nowSeconds() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts as met.
    return condition();
}

}  // namespace

// Builds the capture and the flows but opens no connection; that is left to start(). The encoder
// factory and its output wrapper keep a plain pointer to this object, so it must stay alive while
// the flows can still encode.
MacSide::MacSide(std::string display, bool verbose) : display_(std::move(display)) {
    log_.verbose = verbose;
    capture_ = std::make_shared<capture::X11CaptureService>(log_, display_);
    timed_ = std::make_shared<TimedCapture>(capture_);
    sender::CaptureFlowsServices services;
    services.capture = timed_;
    services.makeEncoder = [this](const sender::EncoderSettings& s, Executor& delivery,
                                  video::VideoEncoder::OutputHandler output,
                                  std::string& error) -> std::unique_ptr<video::VideoEncoder> {
        video::EncoderConfig config;
        config.width = s.width;
        config.height = s.height;
        config.averageBitRate = static_cast<int>(s.averageBitRate);
        config.maxFrameBytes = s.maxFrameBytes;
        auto timed = [this, output = std::move(output)](video::EncodedFrame&& frame) {
            {
                std::lock_guard lock(timingsMutex_);
                // Only coded frames add to the three lists, which therefore stay the same length
                // and match by index. Dropped and oversized frames share one count, and any other
                // status is passed on uncounted.
                if (frame.status == video::EncodeStatus::Ok) {
                    timings_.waitedMs.push_back(std::chrono::duration<double, std::milli>(frame.waited).count());
                    timings_.encodingMs.push_back(
                        std::chrono::duration<double, std::milli>(frame.encoding).count());
                    timings_.qp.push_back(frame.qp);
                } else if (frame.status == video::EncodeStatus::Dropped ||
                           frame.status == video::EncodeStatus::TooLarge) {
                    ++timings_.dropped;
                }
            }
            // Called for every frame whatever its status, and outside the lock, so the session
            // sees the same results as without the timing.
            output(std::move(frame));
        };
        auto encoder = video::H264Encoder::create(config, delivery, std::move(timed), error);
        // Replaced whenever the flows make another encoder, so encoderThreads() describes the
        // latest one and is 0 before the first.
        if (encoder) encoderThreads_ = encoder->sliceThreads();
        return encoder;
    };
    flows_ = std::make_shared<sender::CaptureFlows>(std::move(services));
}

MacSide::~MacSide() {
    // Runs while the members still exist, since the session was given the log, queues and settings
    // of this object.
    stop();
}

// Connects, then captures, with up to 30 seconds for each of the two waits. The hello has to come
// first because the capture is started on an established session. A failure inside startCapture()
// is rethrown here, on the caller's thread.
void MacSide::start(std::uint16_t port, sender::StreamQuality quality) {
    sender::SenderEnvironment env{
        log_, settings_, main_, tasks_, systemTime(), secrets_, nullptr, std::make_shared<Hooks>(flows_), {}};
    session_ = sender::MacSender::create(env, sender::TcpTransport{{"127.0.0.1", port}}, "Bench iPad",
                                         sender::CaptureMode::mirror, quality, "123456");
    spawnFlow(main_, session_->start());
    auto session = session_;
    bool ready = waitUntil(
        [&] {
            if (!session->connectionReady) return false;
            std::lock_guard lock(session->desktopSession.lock);
            return session->desktopSession.latest.has_value();
        },
        30);
    if (!ready) throw std::runtime_error("the session did not secure its link and get the hello in time");

    auto displays = capture_->shareableDisplays();
    if (displays.empty()) throw std::runtime_error("no display to capture on " + display_);
    auto target = displays.front();
    width_ = sender::scaledCaptureDimension(target.width, quality);
    height_ = sender::scaledCaptureDimension(target.height, quality);
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    spawnFlow(tasks_, flows_->startCapture(session, target, width_, height_), [&](std::exception_ptr e) {
        // Stored before done is set: the waiting thread reads failure only after seeing the atomic
        // flag, which makes this write visible to it.
        failure = e;
        done = true;
    });
    if (!waitUntil([&] { return done.load(); }, 30))
        throw std::runtime_error("the capture did not start in time");
    if (failure) std::rethrow_exception(failure);
}

namespace {
// Applies one change to the running stream's configuration. It edits a copy of the current one and
// sends that back whole, so settings the change does not touch keep their values. The stream
// handle is copied under captureLock and used after the lock is released.
void reconfigure(sender::MacSender& session,
                 const std::function<void(capture::StreamConfiguration&)>& change) {
    std::shared_ptr<sender::StreamHandle> handle;
    {
        std::lock_guard lock(session.captureLock);
        handle = std::dynamic_pointer_cast<sender::StreamHandle>(session.stream);
    }
    if (!handle) throw std::runtime_error("no capture stream");
    auto config = handle->stream()->configuration();
    change(config);
    handle->stream()->updateConfiguration(config);
}
}  // namespace

void MacSide::removeFrameInterval() {
    reconfigure(*session_, [](capture::StreamConfiguration& config) {
        config.minimumFrameInterval = Duration::zero();
        // The settle cap goes to zero as well, while settleQuiet stays as it was. A later
        // setSettle() brings a cap back without restoring the frame interval, so the order of the
        // two calls matters.
        config.settleCap = Duration::zero();
    });
}

void MacSide::setSettle(Duration quiet, Duration cap) {
    reconfigure(*session_, [&](capture::StreamConfiguration& config) {
        config.settleQuiet = quiet;
        config.settleCap = cap;
    });
}

EncoderTimings MacSide::takeEncoderTimings() {
    std::lock_guard lock(timingsMutex_);
    // Swapping in an empty value under the lock returns each frame's timing exactly once and sets
    // the dropped count back to 0.
    return std::exchange(timings_, {});
}

std::vector<MacSide::Delivery> MacSide::takeDeliveries() {
    return timed_->take();
}

SenderCounters MacSide::counters() {
    SenderCounters c;
    auto session = session_;
    // Reads the three values in one block on the session's own queue, so work on that queue cannot
    // change one between the reads. sync returns after the block has run, which is why it may fill
    // the local c by reference.
    session->queue().sync([&] {
        c.framesSent = session->framesSent;
        c.dropsTotal = session->dropsTotal;
        c.pendingSends = session->pendingSends;
    });
    return c;
}

// Does nothing before start() or on a second call, so the destructor can call it again. This
// object's own reference is dropped before the wait, because the weak pointer cannot expire while
// it is held. If others still hold the session after 30 seconds, a warning is printed and the call
// returns.
void MacSide::stop() {
    if (!session_) return;
    session_->stop();
    std::weak_ptr<sender::MacSender> weak = session_;
    session_.reset();
    if (!waitUntil([&] { return weak.expired(); }, 30))
        std::cerr << "warning: the session outlived its stop\n";
}

}  // namespace sv::bench
