#pragma once
// The fixed tables and texts of the control channel: the pong, the media
// actions, the HID usage and key-name maps, the touch-latency window and the
// outgoing "ping", "cursor" and "cursorImg" texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/LogText.h"

namespace sv::sender {

// The reply to the device's "ping".
struct RemotePong {
    std::string type = "pong";
    double t = 0;   // the ping's "t", echoed
    double mt = 0;  // the Mac's wall clock, milliseconds since 1970
    std::optional<std::vector<std::string>> capabilities;

    // Compact JSON, keys in the order type, t, mt, capabilities.
    std::string encode() const;
    // "type", "t" and "mt" required; "capabilities" optional.
    static std::optional<RemotePong> decode(std::string_view text);
};

enum class RemoteMediaAction { rewind, playPause, fastForward, volumeDown, mute, volumeUp };
std::optional<RemoteMediaAction> remoteMediaActionFromRaw(std::string_view raw);
// The media key type each action posts.
std::int32_t mediaKeyType(RemoteMediaAction action);

// USB HID keyboard page usage to virtual key code.
std::optional<std::uint16_t> hidUsageToKeyCode(std::int64_t usage);
std::size_t hidUsageTableSize();
// The injector's named keys ("a", "return", "left", ...), exact match.
std::optional<std::uint16_t> namedKeyCode(std::string_view name);

// The touch-latency window: samples in milliseconds.
inline constexpr double latencyLowerBoundMs = -50;
inline constexpr double latencyUpperBoundMs = 1000;
// Adds one sample when it lies strictly inside the bounds (negative ones as 0);
// a window of 240 or more loses its 120 oldest first.
void addLatencySample(std::vector<double>& window, double latencyMs);
struct LatencyPercentiles {
    double p50 = 0;
    double p95 = 0;
};
// Upper median and the 95th percentile, each rounded half away from zero.
LatencyPercentiles latencyPercentiles(const std::vector<double>& window);

std::string pingText(std::int64_t drops, std::int64_t pending, LatencyPercentiles latency, std::int64_t capFps);
std::string cursorPositionText(double x, double y);
inline constexpr std::string_view cursorHiddenText = R"({"type":"cursor","v":0})";
std::string cursorImageText(double nw, double nh, double ax, double ay, std::string_view pngBase64);

using diagnostics::escapeForLog;

}  // namespace sv::sender
