/*
 * Translates between two framings of NAL units: appendLengthPrefixedUnits swaps length prefixes
 * for start codes by way of appendUnit, and splitAnnexB cuts a start-code stream back into units.
 * The spans splitAnnexB returns point into the caller's buffer, which must outlive them.
 */
#include "platform/video/AnnexB.h"

namespace sv::video {

void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

std::size_t appendLengthPrefixedUnits(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
    std::size_t offset = 0, count = 0;
    while (data.size() - offset >= 4) {
        std::uint64_t length = (std::uint64_t(data[offset]) << 24) | (std::uint64_t(data[offset + 1]) << 16) |
                               (std::uint64_t(data[offset + 2]) << 8) | std::uint64_t(data[offset + 3]);
        // The four prefix bytes are already known to be present, so this subtraction cannot wrap.
        // A length of 5 with only 3 bytes left stops here.
        if (length > data.size() - offset - 4) break;
        appendUnit(out, data.subspan(offset + 4, static_cast<std::size_t>(length)));
        offset += 4 + static_cast<std::size_t>(length);
        ++count;
    }
    return count;
}

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> s) {
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::vector<std::span<const std::uint8_t>> units;
    // Position just past the next start code at or after `from`, or npos.
    auto nextStart = [&](std::size_t from, std::size_t& codeAt) -> std::size_t {
        for (std::size_t i = from; i + 3 <= s.size(); ++i) {
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
                // A zero just before 00 00 01 counts as part of the code, so in 65 00 00 00 01 41
                // the first unit is only 65. Requiring i > from keeps codeAt from falling before
                // the unit's start.
                codeAt = (i > from && s[i - 1] == 0) ? i - 1 : i;
                return i + 3;
            }
        }
        codeAt = s.size();
        return npos;
    };
    std::size_t codeAt = 0;
    std::size_t begin = nextStart(0, codeAt);
    while (begin != npos) {
        std::size_t nextCode = 0;
        std::size_t next = nextStart(begin, nextCode);
        // For the last unit nextCode is the stream's size, so the unit runs to the end.
        units.push_back(s.subspan(begin, nextCode - begin));
        begin = next;
    }
    return units;
}

}  // namespace sv::video
