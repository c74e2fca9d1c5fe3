#pragma once
// What one frame of the test pattern shows: a white field, a blue rounded
// square that moves, and a running millisecond counter. Pure geometry, in the
// canvas's points with the origin at the top left; a surface draws it.

#include "core/Time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sv::sender {

struct PatternRect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct PatternScene {
    static constexpr double squareSize = 140;
    static constexpr double cornerRadius = 20;
    static constexpr std::uint32_t white = 0xFFFFFF;
    static constexpr std::uint32_t blue = 0x007AFF;
    static constexpr std::uint32_t black = 0x000000;

    double width = 0, height = 0;  // the canvas
    PatternRect square;
    std::int64_t counter = 0;  // 0 to 999,999
    std::string counterText;
    // The counter's digits as filled cells of a monospaced block font,
    // centred at (width / 2, 60).
    std::vector<PatternRect> counterCells;
};

// Seconds since 2001-01-01 00:00:00 UTC, the pattern's time base.
double patternTime(WallTime now);
PatternScene patternScene(double t, double width, double height);

}  // namespace sv::sender
