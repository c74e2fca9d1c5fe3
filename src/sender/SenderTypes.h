#pragma once
// The value types that describe one streaming session, shared by the session
// and the application controller that creates it: the connection phases it
// reports, the capture mode, the stream quality and how the device is reached.

#include "platform/net/Connection.h"
#include "platform/net/ServiceBrowser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sv::sender {

// Phases of the connection as the controller shows them. A session reports
// waiting, connecting, secured, streaming and failed; pairing is the controller's.
enum class MacConnectionPhase { waiting, connecting, secured, streaming, pairing, failed };
const char* toString(MacConnectionPhase phase);

enum class CaptureMode { mirror, extend };
std::string_view rawValue(CaptureMode mode);
// Exact, case-sensitive.
std::optional<CaptureMode> captureModeFromRaw(std::string_view raw);

enum class StreamQuality { best, balanced, fast };
inline constexpr StreamQuality allStreamQualities[] = {StreamQuality::best, StreamQuality::balanced,
                                                       StreamQuality::fast};
std::string_view rawValue(StreamQuality quality);
std::optional<StreamQuality> streamQualityFromRaw(std::string_view raw);
// Localized title and detail for the settings page.
std::string title(StreamQuality quality);
std::string detail(StreamQuality quality);
// 1.0, 0.75, 0.5.
double captureScale(StreamQuality quality);
// Bits per second: 18, 10 and 6 million.
std::int64_t averageBitRate(StreamQuality quality);
// A capture dimension scaled by the quality: truncated, then rounded down to even.
int scaledCaptureDimension(double dimension, StreamQuality quality);

// How a session reaches the device.
struct TcpTransport {
    net::Endpoint endpoint;  // the "host" and "port" settings, or an address
    // A Bonjour service instead of `endpoint`: resolved afresh at every dial,
    // so a redial follows a device whose address or port changed.
    std::optional<net::ServiceEndpoint> service = std::nullopt;
    bool operator==(const TcpTransport&) const = default;
};
struct UsbTransport {
    std::optional<std::string> udid;  // the device's serial number; none means any attached device
    std::uint16_t port = 9000;
    bool operator==(const UsbTransport&) const = default;
};
using SenderTransport = std::variant<TcpTransport, UsbTransport>;
inline bool isUsb(const SenderTransport& t) { return std::holds_alternative<UsbTransport>(t); }

}  // namespace sv::sender
