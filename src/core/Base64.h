#pragma once
// Standard Base64 (RFC 4648, with padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: only the standard alphabet, length a multiple of 4, correct padding,
// and no stray bits in the last character. Anything else gives nullopt.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace sv
