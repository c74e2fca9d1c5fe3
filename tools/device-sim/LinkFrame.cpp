/*
 * Writes and reads the 4-byte big-endian length in front of a link frame, and words the reason
 * when a length is outside the allowed range.
 */
#include "LinkFrame.h"

namespace sv::devicesim {

Bytes encodeLengthPrefix(std::uint32_t length) {
    // Each cast keeps the low 8 bits of its shift, highest byte first: 1,048,575 becomes 00 0F FF
    // FF.
    return {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
}

Bytes encodeLinkFrame(std::span<const std::uint8_t> payload) {
    Bytes out = encodeLengthPrefix(static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::uint32_t decodeLengthPrefix(std::span<const std::uint8_t, 4> p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

std::optional<std::string> checkFrameLength(std::uint32_t length) {
    if (length == 0) return "frame length 0";
    if (length > maxFrameLength) return "frame length " + std::to_string(length) + " above " + std::to_string(maxFrameLength);
    return std::nullopt;
}

}  // namespace sv::devicesim
