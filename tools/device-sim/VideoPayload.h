#pragma once
// The plaintext of a sealed video frame: the ASCII timing prefix
// {"cap":C,"snd":S} followed directly by one encoded picture as an H.264
// Annex B byte stream.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace sv::devicesim {

struct VideoPayload {
    std::int64_t captureMs = 0;  // wall clock, milliseconds since 1970
    std::int64_t sendMs = 0;
    std::vector<std::uint8_t> annexB;
    std::vector<int> nalTypes;  // in stream order
    bool keyFrame = false;      // holds an IDR slice
    // Empty when the picture is laid out as it must be: every unit behind a
    // 4-byte start code, and a key frame opening with SPS then PPS.
    std::string layoutProblem;
};

// The parsed payload, or the reason the prefix is malformed.
std::variant<VideoPayload, std::string> parseVideoPayload(std::span<const std::uint8_t> payload);

// The NAL unit types of an Annex B stream (3- or 4-byte start codes).
std::vector<int> annexBNalTypes(std::span<const std::uint8_t> annexB);

// The timing prefix the Mac writes; used by tests that play the Mac.
std::string videoTimingPrefix(std::int64_t captureMs, std::int64_t sendMs);

}  // namespace sv::devicesim
