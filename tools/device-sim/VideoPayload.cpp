/*
 * Splits a video payload into its two timestamps and the picture, then examines how the picture is
 * laid out. One index, `at`, moves through the prefix as each literal and number is accepted, and
 * what remains after the closing brace is the picture. A bad prefix or a missing first start code
 * yields an error text, while later layout faults are only noted in `layoutProblem` of a parsed
 * payload.
 */
#include "VideoPayload.h"

#include <charconv>
#include <string_view>

namespace sv::devicesim {

namespace {

// Plain base-10: at least one digit, no sign, no leading zero unless the
// number is 0.
bool readInteger(std::span<const std::uint8_t> p, std::size_t& at, std::int64_t& out) {
    std::size_t start = at;
    while (at < p.size() && p[at] >= '0' && p[at] <= '9') ++at;
    // Eighteen digits always fit in an int64, so the conversion cannot overflow.
    if (at == start || at - start > 18) return false;
    if (p[start] == '0' && at - start > 1) return false;
    auto first = reinterpret_cast<const char*>(p.data() + start);
    return std::from_chars(first, first + (at - start), out).ec == std::errc();
}

bool readLiteral(std::span<const std::uint8_t> p, std::size_t& at, std::string_view literal) {
    // `at` never passes p.size(), so this subtraction cannot wrap around.
    if (p.size() - at < literal.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p.data() + at), literal.size()) != literal) return false;
    at += literal.size();
    return true;
}

}  // namespace

std::vector<int> annexBNalTypes(std::span<const std::uint8_t> s) {
    std::vector<int> types;
    // A start code counts only if a byte follows it to hold the type. Adding to i, rather than
    // subtracting from the size, keeps inputs under 3 bytes from wrapping.
    for (std::size_t i = 0; i + 3 < s.size() + 0; ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // The type is the low five bits of the byte after the start code: 0x65 gives 5, an IDR
            // slice. In 00 00 00 01 the match begins at the second zero, so both start code
            // lengths are found.
            if (i + 3 < s.size()) types.push_back(s[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

std::string videoTimingPrefix(std::int64_t captureMs, std::int64_t sendMs) {
    return "{\"cap\":" + std::to_string(captureMs) + ",\"snd\":" + std::to_string(sendMs) + "}";
}

std::variant<VideoPayload, std::string> parseVideoPayload(std::span<const std::uint8_t> p) {
    VideoPayload v;
    std::size_t at = 0;
    if (!readLiteral(p, at, "{\"cap\":")) return std::string("video payload does not start with {\"cap\":");
    if (!readInteger(p, at, v.captureMs)) return std::string("video capture time is not a plain decimal integer");
    if (!readLiteral(p, at, ",\"snd\":")) return std::string("video timing prefix lacks ,\"snd\":");
    if (!readInteger(p, at, v.sendMs)) return std::string("video send time is not a plain decimal integer");
    if (!readLiteral(p, at, "}")) return std::string("video timing prefix does not end with }");
    v.annexB.assign(p.begin() + static_cast<std::ptrdiff_t>(at), p.end());
    static const std::uint8_t startCode[4] = {0, 0, 0, 1};
    // Five bytes are the least that can hold the start code and one unit's header byte.
    if (v.annexB.size() < 5 || !std::equal(startCode, startCode + 4, v.annexB.begin()))
        return std::string("the picture does not begin with 00 00 00 01 right after the timing prefix");
    v.nalTypes = annexBNalTypes(v.annexB);
    for (int t : v.nalTypes)
        if (t == 5) v.keyFrame = true;
    // Count 4-byte start codes: every unit must have one.
    std::size_t fourByte = 0;
    for (std::size_t i = 0; i + 4 <= v.annexB.size(); ++i)
        if (v.annexB[i] == 0 && v.annexB[i + 1] == 0 && v.annexB[i + 2] == 0 && v.annexB[i + 3] == 1) {
            ++fourByte;
            i += 3;
        }
    // The type list counts 3-byte start codes as well, so a stream with 00 00 00 01 before one
    // unit and 00 00 01 before the next has two types but one 4-byte code, and the counts differ.
    if (fourByte != v.nalTypes.size()) v.layoutProblem = "a unit is not preceded by a 4-byte start code";
    else if (v.keyFrame && (v.nalTypes.size() < 3 || v.nalTypes[0] != 7 || v.nalTypes[1] != 8))
        v.layoutProblem = "a key frame does not open with the sequence and picture parameter sets";
    return v;
}

}  // namespace sv::devicesim
