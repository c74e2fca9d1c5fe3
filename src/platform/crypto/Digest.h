#pragma once
// SHA-256 (FIPS 180-4) and lowercase hexadecimal.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace sv::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
// Two lowercase hexadecimal characters per byte, most significant nibble first.
std::string toHex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::span<const std::uint8_t> data);

}  // namespace sv::crypto
