#pragma once
// H.264 byte-stream helpers: the device receives one Annex B access unit per
// video frame, with the parameter sets first on key frames and a 4-byte start
// code before every unit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sv::video {

inline constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

// H.264 NAL unit types that matter here.
enum class NalType : std::uint8_t {
    NonIdrSlice = 1,
    IdrSlice = 5,
    Sei = 6,
    Sps = 7,
    Pps = 8,
    AccessUnitDelimiter = 9,
};

// Appends `unit` behind a 4-byte start code.
void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit);

// Appends every unit of `data`, a run of NAL units each behind a 4-byte
// big-endian length, behind 4-byte start codes, in order. A length that runs
// past the end of the data ends the walk; the units before it are kept.
// Returns the number of units appended.
std::size_t appendLengthPrefixedUnits(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data);

// The units of an Annex B stream (3- or 4-byte start codes), without their
// start codes. For tests and the simulator's checks.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

inline NalType nalType(std::span<const std::uint8_t> unit) {
    return static_cast<NalType>(unit.empty() ? 0 : unit[0] & 0x1f);
}

}  // namespace sv::video
