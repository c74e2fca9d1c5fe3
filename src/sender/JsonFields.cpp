/*
 * Reads typed values out of parsed JSON without throwing on a wrong shape. The readers share one
 * lookup that yields a pointer or null, then test the JSON type before converting, so a missing
 * member and a mistyped one look the same to the caller.
 */
#include "sender/JsonFields.h"

#include "core/JsonText.h"

#include <cmath>

namespace sv::sender::json {

namespace {
// The result points into the object, so it is valid only while the object lives unchanged. A
// non-object value yields null.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<double> number(const nlohmann::json& object, const char* key) {
    auto* m = member(object, key);
    if (!m || !m->is_number()) return std::nullopt;
    return m->get<double>();
}

std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
    auto* m = member(object, key);
    if (!m) return std::nullopt;
    // nlohmann reports unsigned values as integers too, hence the second test. Its parser stores 5
    // as unsigned and -5 as signed, so they take different branches.
    if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<std::int64_t>();
    if (m->is_number_unsigned()) {
        auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (m->is_number_float()) {
        double d = m->get<double>();
        // 2^63 itself does not fit; everything below it that is whole does.
        if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> string(const nlohmann::json& object, const char* key) {
    auto* m = member(object, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::optional<bool> boolean(const nlohmann::json& object, const char* key) {
    auto* m = member(object, key);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

std::optional<std::vector<std::string>> stringArray(const nlohmann::json& object, const char* key) {
    auto* m = member(object, key);
    if (!m || !m->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *m) {
        // One element of another type rejects the array; an empty array gives an empty list, not
        // nothing.
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<nlohmann::json> parse(const std::uint8_t* data, std::size_t size) {
    return parseJsonText(std::span<const std::uint8_t>(data, size));
}

}  // namespace sv::sender::json
