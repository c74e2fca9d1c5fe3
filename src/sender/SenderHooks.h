#pragma once
// The seams between the session and the parts that capture, encode and inject:
// the session calls these interfaces; the capture and input work implements
// them. Tests use recording fakes. A session built without an implementation
// logs what it could not do instead of doing nothing silently.

#include "core/Flow.h"
#include "core/Time.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv::platform::cursor {
class CursorSource;
}

namespace sv::sender {

class MacSender;

// What the control-message dispatcher drives: the device's input turned into
// events on the captured display.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void declareUserActivity() = 0;
    virtual void touch(const std::string& phase, double x, double y) = 0;
    virtual void scroll(double dx, double dy) = 0;
    virtual void movePointer(double dx, double dy) = 0;
    virtual void click(const std::string& button, const std::string& action, std::int64_t count) = 0;
    virtual void typeText(const std::string& text) = 0;
    virtual void pressKey(std::uint16_t keyCode, const std::vector<std::string>& modifiers) = 0;
    virtual void performSystemGesture(const std::string& gesture) = 0;
    virtual void postMediaKey(std::int32_t keyType) = 0;
    // Lets go of held buttons, so a dropped connection leaves no drag behind.
    virtual void releaseHeldInput() = 0;
};

// Handles of the capture objects a session holds; dropping one releases it.
class CaptureStreamHandle {
public:
    virtual ~CaptureStreamHandle() = default;
    // Asks the stream to stop capturing; `done` runs when it has (any thread).
    virtual void stopCapture(std::function<void()> done) = 0;
};
class VideoEncoderHandle {
public:
    virtual ~VideoEncoderHandle() = default;
    virtual void invalidate() = 0;
};
class VirtualDisplayHandle {
public:
    virtual ~VirtualDisplayHandle() = default;
    virtual std::uint32_t displayID() const = 0;
    // False where no output shows the display: the pointer cannot enter it,
    // so touch and pointer input are refused there.
    virtual bool takesPointerInput() const { return true; }
};
class TopologyMonitorHandle {
public:
    virtual ~TopologyMonitorHandle() = default;
};
// The session's record of display changes; only its change counter is read here.
class TopologyPolicyHandle {
public:
    virtual ~TopologyPolicyHandle() = default;
    // Read under the policy's own lock.
    virtual std::uint64_t generation() const = 0;
};
// The last captured picture, kept for replays.
class PictureHandle {
public:
    virtual ~PictureHandle() = default;
};

// The capture half of a session: start-up after the dial, rebuilds, topology
// and the video path. Every call but startUp() runs on the sender queue.
class CaptureHooks {
public:
    virtual ~CaptureHooks() = default;
    // Permission waits, the mirror/extend choice and the first capture. Runs as
    // a flow on the task executor after start() has armed the dial and the
    // loops. CancellationError ends it silently; other errors reach the
    // controller.
    virtual Flow<void> startUp(std::shared_ptr<MacSender> session) = 0;
    // A hello was accepted while a capture runs: rebuild if the size changed.
    virtual void reconfigureAfterHello(std::shared_ptr<MacSender> session, std::uint64_t generation) = 0;
    // Re-check the display topology `after` from now.
    virtual void scheduleTopologyRefresh(std::shared_ptr<MacSender> session, Duration after) = 0;
    // After a system or screen wake.
    virtual void refreshCapture(std::shared_ptr<MacSender> session) = 0;
    // Encodes `picture` again, as a key frame (the watchdog's replay).
    virtual void encodeReplay(std::shared_ptr<MacSender> session, std::shared_ptr<PictureHandle> picture) = 0;
};

// Platform services the session reads directly.
struct SenderPlatform {
    // Pointer position and cursor image; none disables cursor reports.
    std::shared_ptr<platform::cursor::CursorSource> cursor;
    // A display's bounds in the pointer's global coordinates: x, y, width,
    // height, and its pixels per point (cursor images are in pixels).
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        double scale = 1;
    };
    std::function<std::optional<Rect>(std::uint32_t displayID)> displayBounds;
    // The host's name as the device shows it; "Mac" stands in when empty.
    std::string hostName;
};

}  // namespace sv::sender
