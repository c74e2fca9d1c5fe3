#pragma once
// What an output's EDID property tells of the display behind it. The bytes
// come from the X server, which takes them from the display or from any
// client that set the property, so any bytes are read safely.

#include <cstdint>
#include <optional>
#include <span>

namespace sv::display {

// A display's codes as the system reports them elsewhere: the packed
// manufacturer letters and the little-endian product code and serial number
// of the base block. Vendor and product are 16-bit codes.
struct EdidIdentity {
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    bool operator==(const EdidIdentity&) const = default;
};

// None unless `bytes` start with a whole 128-byte base block with the fixed
// EDID header.
std::optional<EdidIdentity> parseEdidIdentity(std::span<const std::uint8_t> bytes);

}  // namespace sv::display
