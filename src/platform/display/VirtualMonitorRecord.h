#pragma once
// What the virtual display backend tells every X client about a monitor it
// made: a root-window property named after the monitor, holding the monitor's
// size in points, its identity, the process that owns it and how far it grew
// the screen. It is written before the monitor appears and removed after it
// is gone, so a reader never sees one without the other.
//
// Any X client can write root-window properties, so a record is outside input:
// decode() accepts only the exact layout with every value in range.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sv::display {

// The process that made a virtual display: its user, its process id, when it
// started (clock ticks since boot, so a reused id is told apart) and the boot
// it ran in (a hash of the kernel's boot id; 0 when unknown).
struct VirtualMonitorOwner {
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    std::uint64_t startTicks = 0;
    std::uint32_t bootHash = 0;
    bool operator==(const VirtualMonitorOwner&) const = default;
};

struct VirtualMonitorRecord {
    static constexpr std::uint32_t magic = 0x53564431;  // "SVD1"
    static constexpr std::size_t wordCount = 16;
    // Twice this still fits X's 16-bit coordinates.
    static constexpr std::uint32_t maxPoints = 16383;
    static constexpr std::uint32_t maxRefreshMilliHertz = 1'000'000;
    static constexpr std::uint32_t maxScreenSide = 32767;

    std::uint32_t pointsWide = 0;
    std::uint32_t pointsHigh = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    std::uint32_t refreshMilliHertz = 0;
    VirtualMonitorOwner owner;
    // The screen size before this monitor grew it and the size it grew it
    // to; all 0 when it did not grow the screen.
    std::uint32_t grewFromWidth = 0;
    std::uint32_t grewFromHeight = 0;
    std::uint32_t grewToWidth = 0;
    std::uint32_t grewToHeight = 0;

    bool grewScreen() const { return grewToWidth != 0; }
    bool operator==(const VirtualMonitorRecord&) const = default;

    static constexpr const char* propertyPrefix = "_SUNDERVALE_VIRTUAL_";
    static std::string propertyName(const std::string& monitorName) { return propertyPrefix + monitorName; }

    std::vector<std::uint32_t> encode() const;
    // The record in `words`, or none unless they hold exactly one record whose
    // values are all in range. Pure: no X, no system calls.
    static std::optional<VirtualMonitorRecord> decode(std::span<const std::uint32_t> words);
    // The same from the property's bytes (32-bit words in this machine's order).
    static std::optional<VirtualMonitorRecord> decodeBytes(std::span<const std::uint8_t> bytes);
};

}  // namespace sv::display
