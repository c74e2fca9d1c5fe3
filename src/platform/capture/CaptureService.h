#pragma once
// Screen capture as the streaming session sees it: the displays that can be
// captured, and one stream per display that delivers a picture whenever the
// display's content changed. The X11 implementation and a fake for tests sit
// behind this interface.

#include "core/Executor.h"
#include "core/Time.h"
#include "platform/video/Picture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sv::capture {

// A RandR 1.5 monitor's name atom: non-zero, stable while the monitor exists.
using DisplayId = std::uint32_t;

struct ShareableDisplay {
    DisplayId id = 0;
    // Position and size in the X screen's pixels.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    bool operator==(const ShareableDisplay&) const = default;
};

struct StreamConfiguration {
    // Output size in pixels; the display's picture is scaled to it.
    int width = 0;
    int height = 0;
    // At most one frame per interval; changes in between are merged.
    Duration minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 120);
    // Applications draw a change in many requests: a picture is taken once
    // the display has had no damage for `settleQuiet` (and the server has
    // confirmed that nothing more was on its way), and at the latest
    // `settleCap` after the change's first damage. A zero cap grabs at the
    // first damage.
    Duration settleQuiet = std::chrono::microseconds(1500);
    Duration settleCap = std::chrono::nanoseconds(1'000'000'000 / 120);
    video::PixelFormat pixelFormat = video::PixelFormat::NV12;
    // Pictures that may be held by the consumer at once; while all are held,
    // frames wait (the change is delivered once a picture comes back).
    int queueDepth = 8;
    bool showsCursor = true;
    bool operator==(const StreamConfiguration&) const = default;
};

class CaptureError : public std::runtime_error {
public:
    enum class Code {
        displayNotFound,       // no such display when the stream starts
        displayRemoved,        // the display went away while captured
        connectionFailed,      // the X server is unreachable or closed the connection
        invalidConfiguration,  // a size or depth that cannot be captured
        unsupported,           // the X server lacks an extension capture needs
    };
    CaptureError(Code code, const std::string& what) : std::runtime_error(what), code_(code) {}
    Code code() const { return code_; }
    // The text for the user, in their language.
    std::string localizedDescription() const;

private:
    Code code_;
};

struct CaptureFrame {
    video::PicturePtr picture;
    // When the picture was grabbed, on the steady host clock.
    SteadyTime time{};
    // When the first change it shows was noticed (its first damage report):
    // the wait for the change to settle and the grab lie between the two.
    SteadyTime changedAt{};
};

struct StreamStop {
    // The identity of the stream that stopped (CaptureStream::identity()).
    std::uint64_t stream = 0;
    DisplayId display = 0;
    CaptureError error;
};

class CaptureStream;

// Called on the executor the stream was made with. After stop() returns no new
// call starts (one already running on the executor may still finish). A stop
// report comes at most once, only for a stream that stopped by itself.
struct CaptureHandlers {
    std::function<void(const CaptureFrame&)> onFrame;
    std::function<void(const StreamStop&)> onStop;
};

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Unique for the process's lifetime; compare this, not addresses.
    virtual std::uint64_t identity() const = 0;
    virtual DisplayId display() const = 0;
    virtual StreamConfiguration configuration() const = 0;
    // Begins capturing; the first frame follows at once. Throws CaptureError.
    virtual void start() = 0;
    // Ends capturing; safe to call more than once and from any thread.
    virtual void stop() = 0;
    // Applies a new configuration to a running stream; a frame of the new
    // shape follows. Throws CaptureError for a configuration it cannot take.
    virtual void updateConfiguration(const StreamConfiguration& configuration) = 0;
};

class CaptureService {
public:
    virtual ~CaptureService() = default;
    // Throws CaptureError when the displays cannot be read.
    virtual std::vector<ShareableDisplay> shareableDisplays() = 0;
    // A stream that has not started yet. Throws CaptureError for a bad
    // configuration. `executor` must outlive the stream.
    virtual std::shared_ptr<CaptureStream> makeStream(DisplayId display, const StreamConfiguration& configuration,
                                                      Executor& executor, CaptureHandlers handlers) = 0;
};

// Shared by the implementations: sizes and intervals a stream can run with.
void validateConfiguration(const StreamConfiguration& configuration);
std::uint64_t nextStreamIdentity();

}  // namespace sv::capture
