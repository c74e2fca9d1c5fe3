#pragma once
// The small decisions of the capture flows and the video path, kept free of
// platform objects so that each can be checked on its own: sizes, the choice of
// the display to mirror, when a capture must be rebuilt or waited for, the
// video payload's timing prefix and the statistics window.

#include "core/Time.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace sv::sender::flows {

// Clears the two lowest bits: desktop sizes are multiples of 4.
inline std::int64_t roundDownToMultipleOf4(std::int64_t v) { return v & ~std::int64_t(3); }

// The virtual display for a configured desktop of `pixelsWide` x `pixelsHigh`:
// half the pixels in points (even), and a phone-like physical size whose
// orientation follows the desktop (a square counts as landscape).
struct VirtualDisplayShape {
    int pointsWide = 0;
    int pointsHigh = 0;
    int widthMillimeters = 0;
    int heightMillimeters = 0;
    bool operator==(const VirtualDisplayShape&) const = default;
};
VirtualDisplayShape virtualDisplayShape(std::int64_t pixelsWide, std::int64_t pixelsHigh);

// What the mirror choice needs to know of one display the capture service lists.
struct MirrorCandidate {
    std::uint32_t id = 0;
    bool online = false;
    std::uint32_t vendorNumber = 0;
    std::uint32_t modelNumber = 0;
    // A virtual display of ours (this session's, another session's or one
    // left behind): never a physical display to mirror.
    bool isVirtual = false;
};
inline constexpr std::uint32_t placeholderVendor = 0x756E6B6E;  // 'unkn'
inline constexpr std::uint32_t placeholderModel = 0x76697274;   // 'virt'

// The physical display to mirror: the one being captured while it qualifies,
// else the main display, else the lowest identifier. Displays that are offline,
// recorded as removed, our own virtual display or any other virtual display
// of ours, or placeholders ('unkn'/'virt' together) never qualify.
std::optional<std::uint32_t> chooseMirrorTarget(const std::vector<MirrorCandidate>& listed,
                                                const std::set<std::uint32_t>& removed,
                                                std::optional<std::uint32_t> ownVirtualDisplay,
                                                std::uint32_t currentCapture, std::uint32_t mainDisplay);

// Whether a running capture no longer matches the device's latest hello.
struct RebuildInputs {
    bool physicalDisplayForControls = false;
    bool captureIsExtended = false;
    bool haveHello = false;
    // allowsDesktopResize absent or true.
    bool resizePermitted = true;
    std::int64_t helloPixelsWide = 0;
    std::int64_t helloPixelsHigh = 0;
    std::optional<std::int64_t> configuredWidth;
    std::optional<std::int64_t> configuredHeight;
};
bool captureNeedsRebuild(const RebuildInputs& in);

// What a capture check does when it finds no stream.
enum class CaptureCheckAction { rebuild, waitWhileAsleep };
struct CaptureCheckInputs {
    bool captureIsExtended = false;
    std::uint32_t captureDisplayID = 0;
    bool removed = false;
    bool online = false;
    bool asleep = false;
};
CaptureCheckAction captureCheckAction(const CaptureCheckInputs& in);

// Delays of capture health, in seconds.
inline constexpr double checkAfterStreamStop = 3.0;
inline constexpr double checkWhileAsleep = 15.0;
inline constexpr double checkAfterFailedRebuild = 5.0;
inline constexpr double checkAfterWakeWithoutStream = 1.0;

// Milliseconds since 1970, truncated toward zero.
std::int64_t unixMillis(WallTime t);

// The plaintext of one video frame: {"cap":C,"snd":S} directly followed by the
// Annex B bytes of the picture.
std::vector<std::uint8_t> videoPayload(std::int64_t captureMs, std::int64_t sendMs,
                                       std::span<const std::uint8_t> annexB);

// The largest link frame the device reads (its length field, the 4 bytes
// themselves not counted).
inline constexpr std::size_t maxLinkFrameLength = 1'048'575;
// The most Annex B bytes a video frame may carry so that its link frame, with
// the longest timing prefix and the seal, stays within that bound.
std::size_t maxVideoAnnexBBytes();

// Back-pressure: a captured frame is dropped while more than `maxPending`
// sends are outstanding.
inline bool dropUnderBackPressure(std::int64_t pendingSends, std::int64_t maxPending) {
    return pendingSends > maxPending;
}

// Adds a completed send to the statistics window; once the window is at least
// a second old, closes it and returns its megabits per second.
std::optional<double> addToStatsWindow(std::int64_t& bytesInWindow, SteadyTime& windowStart, std::int64_t frameBytes,
                                       SteadyTime now);

// Log and status texts.
std::string encoderReadyLine(int width, int height, std::int64_t bitRate, std::string_view quality,
                             bool lowLatencyRateControl);
std::string captureStartedLine(int width, int height, std::uint32_t display, bool extendMode, bool localCursor);
// "Extending to %@ (%d×%d)" or "Mirroring to %@ (%d×%d)", localized.
std::string captureStatus(bool extended, const std::string& deviceName, int width, int height);
// "phone hello: WxH @Sx", the scale in its shortest form (2.0, 3.0, 2.5).
std::string phoneHelloLine(std::int64_t width, std::int64_t height, double scale);

}  // namespace sv::sender::flows
