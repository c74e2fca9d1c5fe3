#pragma once
// Strict parsing of JSON texts that come from outside the process (the
// device's messages): valid UTF-8, one value and nothing after it, and no
// deeper nesting than a small limit. Printing, copying and comparing a value
// recurse once per level, so a text nested thousands deep would exhaust the
// stack later, far from where it arrived.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace sv {

// Objects and arrays inside one another, the outermost counting as one.
inline constexpr int maxJsonNesting = 64;

// Nothing when the text is not JSON or is nested deeper than `maxNesting`.
std::optional<nlohmann::json> parseJsonText(std::span<const std::uint8_t> text,
                                            int maxNesting = maxJsonNesting);
std::optional<nlohmann::json> parseJsonText(std::string_view text, int maxNesting = maxJsonNesting);

}  // namespace sv
