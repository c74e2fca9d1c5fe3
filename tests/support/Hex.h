/*
 * Turns test literals into byte vectors, either by decoding pairs of hex digits or by copying
 * characters unchanged. Malformed hex throws std::invalid_argument instead of giving short data.
 */
#pragma once
// Hexadecimal test data.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sv::testing {

inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hex");
    };
    std::vector<std::uint8_t> out;
    std::string clean;
    for (char c : hex)
        if (c != ' ' && c != '\n') clean += c;
    if (clean.size() % 2) throw std::invalid_argument("odd hex");
    // The high digit comes first: "1F" gives 1 * 16 + 15 = 31.
    for (std::size_t i = 0; i < clean.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(clean[i]) * 16 + nibble(clean[i + 1])));
    return out;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace sv::testing
