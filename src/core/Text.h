#pragma once
// User-visible text: looked up by its English text in the catalogue, and
// printf-style formatting with %@ (text), %d/%ld/%lld (integers), %u and %f
// (with an optional precision). Formatting never depends on the C locale of
// the process, so protocol texts always use "." as the decimal separator.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace sv {

// The localized form of an English text; the English catalogue is the identity.
std::string tr(std::string_view english);

using FormatArg = std::variant<std::string_view, std::int64_t, std::uint64_t, double>;

std::string formatList(std::string_view format, std::initializer_list<FormatArg> args);

template <class T>
FormatArg toFormatArg(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return std::int64_t(v ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<T>) {
        return double(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return std::int64_t(v);
    } else if constexpr (std::is_integral_v<T>) {
        return std::uint64_t(v);
    } else {
        return std::string_view(v);
    }
}

// formatText("Failed: %@", message), formatText("%d×%d", w, h), ...
// A placeholder without an argument prints nothing; extra arguments are ignored.
template <class... Args>
std::string formatText(std::string_view format, const Args&... args) {
    return formatList(format, {toFormatArg(args)...});
}

// A decimal number with exactly `precision` digits after ".".
std::string formatDecimal(double value, int precision);

// Control characters (below U+0020, and DEL) as \xHH, so that outside text
// (device and service names) cannot split or forge a log line.
std::string escapeControlCharacters(std::string_view text);

// A decimal signed 64-bit number: an optional sign, then ASCII digits only;
// nullopt for anything else or a value beyond 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text);

}  // namespace sv
