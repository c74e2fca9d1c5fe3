#pragma once
// Strict reads of the update checker's stored and fetched JSON records: a
// member of the wrong type, an integer that is not integral or beyond 64 bits,
// or a number that is not finite fails the whole record with DecodingError.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "updates/UpdateManifest.h"

namespace sv::updates::json {

// Parses one whole UTF-8 JSON text; anything else is dataCorrupted.
nlohmann::json parse(std::span<const std::uint8_t> bytes);

// `object` must be a JSON object.
const nlohmann::json& object(const nlohmann::json& value, const std::string& path);

// The member, or nullptr when it is missing or null.
const nlohmann::json* member(const nlohmann::json& object, const char* key);
// The member; keyNotFound when it is missing (or null).
const nlohmann::json& required(const nlohmann::json& object, const char* key, const std::string& path);

std::int64_t integer(const nlohmann::json& value, const std::string& path);
std::string string(const nlohmann::json& value, const std::string& path);
// A number whose magnitude is at most `limit` (so it converts safely).
double number(const nlohmann::json& value, double limit, const std::string& path);
// A string that parses as an absolute URL.
http::Url url(const nlohmann::json& value, const std::string& path);

std::string join(const std::string& path, const char* key);

}  // namespace sv::updates::json
