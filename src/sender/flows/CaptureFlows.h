#pragma once
// The capture half of a streaming session: start-up after the dial (the
// permission waits, the mirror or extend choice, the first capture), capture
// bring-up on a physical or a virtual display, rebuilds when the device's
// screen changes, capture health (stop reports, delayed checks, wake), display
// topology (following display changes while mirroring), and the video path
// from captured picture to sealed video frame.
//
// One CaptureFlows serves the sessions it is handed; every flow takes its
// session by value, runs on the session's task executor and hops to the
// session's queue for the fields that live there. Capture objects (stream,
// encoder, virtual display) are written under the session's captureLock.

#include "platform/capture/CaptureService.h"
#include "platform/display/DisplayService.h"
#include "platform/permissions/PermissionProbe.h"
#include "platform/video/VideoEncoder.h"
#include "sender/MacSender.h"
#include "sender/SenderHooks.h"

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace sv::sender {

class DisplayTopologyNotifier;

using EncoderHandleBase = VideoEncoderHandle;

// The session's own start-up errors, shown by the controller as "Failed: %@".
class SenderError : public std::runtime_error {
public:
    static constexpr int virtualDisplayUnavailable = 2;
    static constexpr int displayNotCapturable = 3;
    static constexpr int noPhysicalDisplay = 4;
    static constexpr int encoderUnavailable = 5;
    SenderError(int code, std::string localizedDescription)
        : std::runtime_error(localizedDescription), code_(code), localized_(std::move(localizedDescription)) {}
    int code() const { return code_; }
    const std::string& localizedDescription() const { return localized_; }

private:
    int code_;
    std::string localized_;
};

// Makes the session's virtual display; called on the main executor.
class VirtualDisplayMaker {
public:
    virtual ~VirtualDisplayMaker() = default;
    virtual bool isAvailable() = 0;
    // Null when the display cannot be made.
    virtual std::shared_ptr<VirtualDisplayHandle> make(const std::string& name, int pointsWide, int pointsHigh,
                                                       int widthMillimeters, int heightMillimeters) = 0;
};

// Implemented by the session's topology policy: the displays reported removed.
class RemovedDisplays {
public:
    virtual ~RemovedDisplays() = default;
    virtual std::set<std::uint32_t> removedDisplays() const = 0;
};

struct EncoderSettings {
    int width = 0;
    int height = 0;
    std::int64_t averageBitRate = 0;
    // The most Annex B bytes one frame may take (the link's frame bound).
    std::size_t maxFrameBytes = 0;
};
// Makes an encoder whose outputs are delivered on `delivery`; null with
// `error` set when none can be made.
using EncoderFactory = std::function<std::unique_ptr<video::VideoEncoder>(
    const EncoderSettings& settings, Executor& delivery, video::VideoEncoder::OutputHandler output,
    std::string& error)>;

struct CaptureFlowsServices {
    std::shared_ptr<capture::CaptureService> capture;
    // Online state, vendor and model numbers, the main display and point
    // sizes; without it every listed display counts as an online physical one.
    std::shared_ptr<display::DisplayService> displays;
    // Whether a display is asleep (its picture is off); none: never.
    std::function<bool(std::uint32_t)> isAsleep;
    std::shared_ptr<permissions::PermissionProbe> permissions;
    // None: virtual displays are unavailable.
    std::shared_ptr<VirtualDisplayMaker> virtualDisplays;
    // The input injector for a display; none leaves the session without input.
    std::function<std::shared_ptr<InputSink>(std::uint32_t display)> makeInputInjector;
    EncoderFactory makeEncoder;
    // Shows the test pattern on a display (main executor); none: not offered.
    std::function<void(std::uint32_t display)> showTestPattern;
    // The process-wide registration of display changes; none: sessions do not
    // follow display changes.
    std::shared_ptr<DisplayTopologyNotifier> topology;
};

class CaptureFlows final : public CaptureHooks {
public:
    using SessionPtr = std::shared_ptr<MacSender>;
    explicit CaptureFlows(CaptureFlowsServices services);

    // --- CaptureHooks ------------------------------------------------------
    Flow<void> startUp(SessionPtr session) override;
    void reconfigureAfterHello(SessionPtr session, std::uint64_t generation) override;
    void scheduleTopologyRefresh(SessionPtr session, Duration after) override;
    void refreshCapture(SessionPtr session) override;
    void encodeReplay(SessionPtr session, std::shared_ptr<PictureHandle> picture) override;

    // --- Capture start and the flows built on it (task executor) -------------
    Flow<std::optional<capture::ShareableDisplay>> mirrorTargetDisplay(SessionPtr session);
    Flow<void> startCapture(SessionPtr session, capture::ShareableDisplay display, int width, int height);
    Flow<void> startExtendedCapture(SessionPtr session, bool allowMirrorFallback);
    Flow<void> startMirrorCapture(SessionPtr session, capture::ShareableDisplay display);
    Flow<capture::ShareableDisplay> waitForDisplay(SessionPtr session, std::uint32_t display);
    Flow<void> reconfigureCapture(SessionPtr session, bool force);
    Flow<void> rebuildMirrorCapture(SessionPtr session);
    Flow<void> fallBackToMirroring(SessionPtr session, std::string reason);
    Flow<void> debouncedReconfigure(SessionPtr session, std::uint64_t generation);

    // --- Capture health ------------------------------------------------------
    // Sender queue.
    void handleStreamStop(SessionPtr session, const capture::StreamStop& report);
    // Any thread.
    void scheduleCaptureCheck(const SessionPtr& session, double delaySeconds);
    Flow<void> rebuildCapture(SessionPtr session);
    Flow<void> restartStream(SessionPtr session, std::shared_ptr<CaptureStreamHandle> old);

    // --- Display topology (TopologyReconcile.cpp) -----------------------------
    // The monitor's handler; any thread.
    void displayTopologyDidChange(const SessionPtr& session, std::uint32_t display, std::uint32_t flags);
    // Never throws.
    Flow<void> reconcileDisplayTopology(SessionPtr session);

    // --- Video path (sender queue) -------------------------------------------
    void handleFrame(MacSender& session, const capture::CaptureFrame& frame);
    // `presentationTime`: the grab's time, or now for a replay.
    void encode(MacSender& session, video::PicturePtr picture, SteadyTime presentationTime);

    // The display size in points that a mirror capture is scaled from.
    std::pair<int, int> pointSize(const capture::ShareableDisplay& display);

private:
    void checkCapture(const std::weak_ptr<MacSender>& weak);
    // Throws SenderError when no encoder can be made.
    std::shared_ptr<VideoEncoderHandle> makeEncoder(const SessionPtr& session, int width, int height);
    void handleEncodedFrame(const std::weak_ptr<MacSender>& weak, const std::weak_ptr<EncoderHandleBase>& encoder,
                            video::EncodedFrame&& frame);
    void sendVideo(MacSender& session, const std::vector<std::uint8_t>& payload);
    void videoSendCompleted(const std::weak_ptr<MacSender>& weak, std::error_code error, std::size_t frameBytes,
                            const std::shared_ptr<net::Connection>& connection);
    Flow<void> deliverStatus(SessionPtr session, std::string text);
    // The mirror or extend choice and the first capture, flag held.
    Flow<void> startFirstCapture(SessionPtr session);
    // Points the input and the capture at a physical display.
    Flow<void> capturePhysicalDisplay(SessionPtr session, capture::ShareableDisplay display);
    Flow<void> replaceInputInjector(SessionPtr session, std::uint32_t display);
    // Rebuilds until the capture matches the latest hello; true when it
    // rebuilt and ended without a stream.
    Flow<bool> reconfigureLoop(SessionPtr session, bool force);
    bool needsRebuild(MacSender& session);
    std::set<std::uint32_t> removedDisplays(const MacSender& session) const;
    void spawn(const SessionPtr& session, Flow<void> flow);
    // Gives the session its topology policy if it has none, and a new monitor.
    Flow<void> attachTopology(SessionPtr session);
    // The reconciliation with the single-flight flag held; true when it must
    // run again.
    Flow<bool> reconcileHoldingFlag(SessionPtr session);
    bool virtualDisplayUsable(MacSender& session);

    CaptureFlowsServices services_;
};

}  // namespace sv::sender
