/*
 * Turns a virtual monitor's record into sixteen 32-bit words and back. encode() fixes the word
 * order and decode() reads by the same positions, so a change to one needs the same change in the
 * other. encode() checks nothing; the range checks sit in decode(), and decodeBytes() only checks
 * the byte count and copies the bytes into words before calling it.
 */
#include "platform/display/VirtualMonitorRecord.h"

#include <cstring>

namespace sv::display {

std::vector<std::uint32_t> VirtualMonitorRecord::encode() const {
    return {magic,
            pointsWide,
            pointsHigh,
            vendor,
            product,
            serial,
            refreshMilliHertz,
            owner.uid,
            owner.pid,
            std::uint32_t(owner.startTicks & 0xFFFFFFFFu),
            std::uint32_t(owner.startTicks >> 32),
            owner.bootHash,
            grewFromWidth,
            grewFromHeight,
            grewToWidth,
            grewToHeight};
}

std::optional<VirtualMonitorRecord> VirtualMonitorRecord::decode(std::span<const std::uint32_t> words) {
    // The size test comes first: it is what makes words[0] to words[15] readable.
    if (words.size() != wordCount || words[0] != magic) return std::nullopt;
    VirtualMonitorRecord r;
    r.pointsWide = words[1];
    r.pointsHigh = words[2];
    r.vendor = words[3];
    r.product = words[4];
    r.serial = words[5];
    r.refreshMilliHertz = words[6];
    r.owner.uid = words[7];
    r.owner.pid = words[8];
    // Low word first, as in encode(): the words 2 and 1 give 0x100000002. Without widening before
    // the shift the high half would be lost.
    r.owner.startTicks = std::uint64_t(words[9]) | (std::uint64_t(words[10]) << 32);
    r.owner.bootHash = words[11];
    r.grewFromWidth = words[12];
    r.grewFromHeight = words[13];
    r.grewToWidth = words[14];
    r.grewToHeight = words[15];
    auto inRange = [](std::uint32_t v, std::uint32_t low, std::uint32_t high) {
        return v >= low && v <= high;
    };
    if (!inRange(r.pointsWide, 1, maxPoints) || !inRange(r.pointsHigh, 1, maxPoints)) return std::nullopt;
    if (r.refreshMilliHertz > maxRefreshMilliHertz) return std::nullopt;
    // Process id 0 is the kernel's scheduler: no process of ours.
    if (r.owner.pid == 0 || r.owner.pid > 0x7FFFFFFFu) return std::nullopt;
    // Growth is all or nothing: four zeros, or four sides from 1 to maxScreenSide. 1920, 1080,
    // 3840, 0 is refused.
    bool noGrowth =
        r.grewFromWidth == 0 && r.grewFromHeight == 0 && r.grewToWidth == 0 && r.grewToHeight == 0;
    if (!noGrowth) {
        for (auto side : {r.grewFromWidth, r.grewFromHeight, r.grewToWidth, r.grewToHeight})
            if (!inRange(side, 1, maxScreenSide)) return std::nullopt;
        // Growing never makes a side smaller.
        if (r.grewToWidth < r.grewFromWidth || r.grewToHeight < r.grewFromHeight) return std::nullopt;
    }
    return r;
}

std::optional<VirtualMonitorRecord> VirtualMonitorRecord::decodeBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != wordCount * 4) return std::nullopt;
    std::uint32_t words[wordCount];
    // Copied, since a byte span need not be aligned for 32-bit reads.
    std::memcpy(words, bytes.data(), sizeof words);
    return decode(words);
}

}  // namespace sv::display
