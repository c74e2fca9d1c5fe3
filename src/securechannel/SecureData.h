#pragma once
// The secure random source and the hexadecimal SHA-256 that names pairing items.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sv::securechannel {

struct SecureRandom {
    // `count` bytes from the system's secure generator. Throws
    // SecureChannelError::randomGeneration.
    static std::vector<std::uint8_t> bytes(std::size_t count);
};

// 64 lowercase hexadecimal characters.
std::string sha256Hex(std::span<const std::uint8_t> data);

}  // namespace sv::securechannel
