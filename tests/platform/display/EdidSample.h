#pragma once
// The EDID base block of a display by "DEL" (0x10AC), product 0xA0C4, serial
// 0x4C313233.

#include <cstdint>
#include <vector>

namespace sv::testing {

inline std::vector<std::uint8_t> edidBaseBlock() {
    std::vector<std::uint8_t> b(128, 0);
    const std::uint8_t start[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                  0x10, 0xAC, 0xC4, 0xA0, 0x33, 0x32, 0x31, 0x4C};
    std::copy(std::begin(start), std::end(start), b.begin());
    return b;
}

}  // namespace sv::testing
