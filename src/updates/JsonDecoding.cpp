/*
 * Turns raw bytes into a JSON tree and reads typed values out of it, throwing DecodingError at the
 * first value that breaks a rule. A caller parses, checks the root with object, picks members with
 * member or required, and hands each to a typed reader. The path argument serves only to label the
 * error, so a reader of a nested value needs the joined path.
 */
#include "updates/JsonDecoding.h"

#include <cmath>

namespace sv::updates::json {

nlohmann::json parse(std::span<const std::uint8_t> bytes) {
    // Without exceptions: a parse error is a discarded value, checked below.
    auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) throw DecodingError(DecodingError::Code::dataCorrupted, {});
    return value;
}

const nlohmann::json& object(const nlohmann::json& value, const std::string& path) {
    if (!value.is_object()) throw DecodingError(DecodingError::Code::typeMismatch, path);
    return value;
}

// The pointer refers into the passed object, so it is good only while that tree is alive and
// unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const nlohmann::json& required(const nlohmann::json& object, const char* key, const std::string& path) {
    const auto* found = member(object, key);
    if (!found) throw DecodingError(DecodingError::Code::keyNotFound, join(path, key));
    return *found;
}

std::int64_t integer(const nlohmann::json& value, const std::string& path) {
    // Only integral JSON numbers: 1.5, 1.0 written as a fraction, and numbers
    // beyond 64 bits (which the parser turns into floating point) are refused.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    // The parser stores non-negative integers as unsigned, so 5 takes this branch, and
    // 9223372036854775808 is refused instead of wrapping to a negative value.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= std::uint64_t(INT64_MAX)) return std::int64_t(u);
    }
    throw DecodingError(DecodingError::Code::typeMismatch, path);
}

std::string string(const nlohmann::json& value, const std::string& path) {
    if (!value.is_string()) throw DecodingError(DecodingError::Code::typeMismatch, path);
    return value.get<std::string>();
}

double number(const nlohmann::json& value, double limit, const std::string& path) {
    if (!value.is_number()) throw DecodingError(DecodingError::Code::typeMismatch, path);
    double d = value.get<double>();
    // The finite test is needed because a NaN compares false with the limit and would pass the
    // second test.
    if (!std::isfinite(d) || std::fabs(d) > limit)
        throw DecodingError(DecodingError::Code::dataCorrupted, path);
    return d;
}

http::Url url(const nlohmann::json& value, const std::string& path) {
    auto parsed = http::Url::parse(string(value, path));
    if (!parsed) throw DecodingError(DecodingError::Code::dataCorrupted, path);
    return *parsed;
}

// An empty path means the root: key "a" gives "a", and "b" below it gives "a.b".
std::string join(const std::string& path, const char* key) {
    return path.empty() ? key : path + "." + key;
}

}  // namespace sv::updates::json
