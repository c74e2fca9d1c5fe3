#pragma once
// What the virtual display backend tells every X client about a monitor it
// made: a root-window property named after the monitor, holding the monitor's
// size in points and its identity. It is written before the monitor appears
// and removed after it is gone, so a reader never sees one without the other.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sv::display {

struct VirtualMonitorRecord {
    std::uint32_t pointsWide = 0;
    std::uint32_t pointsHigh = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    std::uint32_t refreshMilliHertz = 0;

    static std::string propertyName(const std::string& monitorName) { return "_SUNDERVALE_VIRTUAL_" + monitorName; }
    std::vector<std::uint32_t> encode() const { return {pointsWide, pointsHigh, vendor, product, serial, refreshMilliHertz}; }
    static std::optional<VirtualMonitorRecord> decode(std::span<const std::uint32_t> words) {
        if (words.size() < 6 || words[0] == 0 || words[1] == 0) return std::nullopt;
        return VirtualMonitorRecord{words[0], words[1], words[2], words[3], words[4], words[5]};
    }
};

}  // namespace sv::display
