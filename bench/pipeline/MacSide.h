#pragma once
// The sender end of the pipeline benchmark: a real MacSender dialling the
// simulated device over loopback TCP (handshake, sealed link, pings), with
// the real CaptureFlows video path fed by the X11 capture service and the
// libx264 encoder. Only the start-up choice of a display is left out: the
// benchmark starts the capture of the display and size it measures itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/SerialQueue.h"
#include "core/Settings.h"
#include "core/TaskPool.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/keychain/MemorySecretStore.h"
#include "sender/MacSender.h"
#include "sender/flows/CaptureFlows.h"

namespace sv::bench {

class QuietLog final : public diagnostics::LogSink {
  public:
    void log(std::string_view message) override;
    bool verbose = false;
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Where the encoder's time went, since the last take.
struct EncoderTimings {
    std::vector<double> waitedMs;    // behind the picture being encoded
    std::vector<double> encodingMs;  // this picture's encode
    std::vector<double> qp;          // the quantiser it was coded with
    long dropped = 0;                // skipped for a newer picture, or over the frame bound
};

struct SenderCounters {
    std::int64_t framesSent = 0;
    std::int64_t dropsTotal = 0;
    std::int64_t pendingSends = 0;
};

class MacSide {
  public:
    MacSide(std::string display, bool verbose);
    ~MacSide();

    // Dials the device on 127.0.0.1:`port`, waits for the secured link and
    // its hello, then captures the X screen's first monitor at the quality's
    // size. Throws std::runtime_error when any of it does not happen in time.
    void start(std::uint16_t port, sender::StreamQuality quality);
    // Lets the capture deliver as fast as the picture changes.
    void removeFrameInterval();
    // The capture's wait for a change to settle (quiet interval and cap).
    void setSettle(Duration quiet, Duration cap);
    SenderCounters counters();
    // Stops the session and waits until it is gone.
    void stop();
    int captureWidth() const { return width_; }
    int captureHeight() const { return height_; }
    // Slice threads of the session's encoder.
    int encoderThreads() const { return encoderThreads_; }
    // Each frame's arrival on the session's queue (where it is submitted to
    // the encoder and its `cap` is taken), since the last call.
    struct Delivery {
        double sinceGrabMs = 0;    // from the end of the grab
        double sinceChangeMs = 0;  // from the first damage of the change it shows
        std::int64_t wallMs = 0;   // the wall clock then, in `cap`'s unit
    };
    std::vector<Delivery> takeDeliveries();
    EncoderTimings takeEncoderTimings();

  private:
    class Hooks;
    class TimedCapture;
    std::string display_;
    QuietLog log_;
    Settings settings_;
    SerialQueue main_{"bench.main"};
    TaskPool tasks_{2};
    std::shared_ptr<keychain::MemorySecretStore> secrets_ = std::make_shared<keychain::MemorySecretStore>();
    std::shared_ptr<capture::X11CaptureService> capture_;
    std::shared_ptr<TimedCapture> timed_;
    std::atomic<int> encoderThreads_{0};
    std::mutex timingsMutex_;
    EncoderTimings timings_;
    std::shared_ptr<sender::CaptureFlows> flows_;
    std::shared_ptr<sender::MacSender> session_;
    int width_ = 0, height_ = 0;
};

}  // namespace sv::bench
