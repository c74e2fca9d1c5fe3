/*
 * Checks a block's length and header, then assembles three codes from fixed offsets.
 */
#include "platform/display/Edid.h"

#include <algorithm>

namespace sv::display {

std::optional<EdidIdentity> parseEdidIdentity(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    constexpr std::size_t baseBlockSize = 128;
    // The size test must come first: std::equal and the indexing below do no bounds checks.
    if (bytes.size() < baseBlockSize || !std::equal(std::begin(header), std::end(header), bytes.begin()))
        return std::nullopt;
    EdidIdentity id;
    // High byte first, unlike the fields below: 0x10, 0xAC gives 0x10AC.
    id.vendor = (std::uint32_t(bytes[8]) << 8) | bytes[9];
    id.product = std::uint32_t(bytes[10]) | (std::uint32_t(bytes[11]) << 8);
    // Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit.
    id.serial = std::uint32_t(bytes[12]) | (std::uint32_t(bytes[13]) << 8) |
                (std::uint32_t(bytes[14]) << 16) | (std::uint32_t(bytes[15]) << 24);
    return id;
}

}  // namespace sv::display
