#pragma once
// The link's length-prefixed frames as the device writes and checks them: a
// 4-byte big-endian length, then that many payload bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sv::devicesim {

using Bytes = std::vector<std::uint8_t>;

// The reader's bounds: a length of 0 or above this is refused.
inline constexpr std::uint32_t maxFrameLength = 1'048'575;

// Length prefix and payload in one buffer, so each frame costs one write.
Bytes encodeLinkFrame(std::span<const std::uint8_t> payload);
// Only the 4-byte prefix announcing `length` bytes (for faults that lie about it).
Bytes encodeLengthPrefix(std::uint32_t length);
std::uint32_t decodeLengthPrefix(std::span<const std::uint8_t, 4> prefix);
// nullopt when the length is within 1...maxFrameLength, else the reason.
std::optional<std::string> checkFrameLength(std::uint32_t length);

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string toText(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace sv::devicesim
