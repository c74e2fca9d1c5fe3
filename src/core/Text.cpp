/*
 * Builds text without the C locale: numbers go through std::to_chars or std::to_string, and
 * formatList() walks a format string and fills its placeholders in order. The stored type of an
 * argument decides how it is read, and the conversion letter only how it is shown, so a mismatch
 * between the two cannot misread memory as printf would. parseDecimal() is the strict way back
 * from text to an integer.
 */
#include "core/Text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace sv {

std::string tr(std::string_view english) {
    return std::string(english);
}

std::string formatDecimal(double value, int precision) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    // The largest double has 309 digits before the point, which leaves room for about 200
    // decimals; a precision that does not fit gives "0". Rounding uses the exact binary value, so
    // 1.005 with two decimals gives "1.00".
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

namespace {
// A double shown as an integer: converting NaN or a value beyond the range
// straight to an integer is undefined, so those are pinned first.
long long wholeNumber(double v) {
    if (std::isnan(v)) return 0;
    // This constant is 2^63, one more than the largest long long, so equality must be pinned too.
    // Values in range lose their fraction: -2.7 gives -2.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(v);
}

std::string argText(const FormatArg& a, char conv, int precision) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string_view>) {
                return std::string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                if (conv == 'f') return formatDecimal(v, precision < 0 ? 6 : precision);
                if (conv == '@') return formatDecimal(v, precision < 0 ? 6 : precision);
                return std::to_string(wholeNumber(v));
            } else {
                if (conv == 'f') return formatDecimal(static_cast<double>(v), precision < 0 ? 6 : precision);
                // The sign follows the argument's type and not the letter, so -1 stays "-1" even
                // under %u.
                return std::to_string(v);
            }
        },
        a);
}
}  // namespace

std::string formatList(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        int precision = -1;
        if (format[j] == '.') {
            ++j;
            precision = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                precision = precision * 10 + (format[j++] - '0');
        }
        while (j < format.size() && format[j] == 'l') ++j;
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        char conv = format[j];
        // An unknown conversion is copied as it stands and uses up no argument: in "%x %d" the
        // first argument goes to %d.
        if (conv != '@' && conv != 'd' && conv != 'i' && conv != 'u' && conv != 'f') {
            out.append(format.substr(i, j - i + 1));
            i = j;
            continue;
        }
        if (next != args.end()) out += argText(*next++, conv, precision);
        i = j;
    }
    return out;
}

std::string escapeControlCharacters(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned because UTF-8 bytes from 0x80 up would be negative in a signed char, pass
    // the test below 0x20 and be escaped. A line feed becomes \x0A.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t largest = std::uint64_t(INT64_MAX);
    if (!negative) {
        if (magnitude > largest) return std::nullopt;
        return std::int64_t(magnitude);
    }
    if (magnitude > largest + 1) return std::nullopt;
    // The magnitude of INT64_MIN is 2^63, one more than INT64_MAX, so it cannot be converted first
    // and negated afterwards.
    return magnitude == largest + 1 ? INT64_MIN : -std::int64_t(magnitude);
}

}  // namespace sv
