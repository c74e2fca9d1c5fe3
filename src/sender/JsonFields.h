#pragma once
// Typed reads of members of a JSON object received from the device: each gives
// nothing when the member is missing or has another JSON type.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv::sender::json {

// Any JSON number, as a double.
std::optional<double> number(const nlohmann::json& object, const char* key);
// A whole number that fits in a signed 64-bit integer (1.0 counts, 1.5 does not).
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key);
std::optional<std::string> string(const nlohmann::json& object, const char* key);
std::optional<bool> boolean(const nlohmann::json& object, const char* key);
// An array whose elements are all strings.
std::optional<std::vector<std::string>> stringArray(const nlohmann::json& object, const char* key);

// Strict parse of one JSON text: valid UTF-8, nothing after the value, nested
// no deeper than maxJsonNesting (core/JsonText.h).
std::optional<nlohmann::json> parse(const std::uint8_t* data, std::size_t size);

}  // namespace sv::sender::json
