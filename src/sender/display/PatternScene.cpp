/*
 * Computes one frame of the pattern from a time and a canvas size, keeping no state between
 * frames. The same inputs give the same square position and counter, so a surface can simply ask
 * again for the next frame.
 */
#include "sender/display/PatternScene.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace sv::sender {

namespace {

// 5 x 7 cells per digit, one row a byte, the leftmost cell the highest bit.
constexpr std::array<std::array<std::uint8_t, 7>, 10> digitRows = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
}};
// A cell size that gives digits about as tall as those of a 72-point font.
constexpr double cell = 7.2;
constexpr double counterCentreY = 60;

}  // namespace

double patternTime(WallTime now) {
    constexpr double referenceDate = 978307200.0;  // 2001-01-01T00:00:00Z in Unix seconds
    return std::chrono::duration<double>(now.time_since_epoch()).count() - referenceDate;
}

PatternScene patternScene(double t, double width, double height) {
    PatternScene s;
    s.width = width;
    s.height = height;
    // Sine and cosine are mapped to 0..1, then stretched. On a canvas 1080 high, y runs from 100
    // to 940, so the 140-point square just reaches the bottom edge.
    s.square = {(std::sin(1.7 * t) * 0.5 + 0.5) * (width - PatternScene::squareSize),
                (std::cos(2.3 * t) * 0.5 + 0.5) * (height - 240) + 100, PatternScene::squareSize,
                PatternScene::squareSize};
    double ms = std::floor(t * 1000);
    // Converting a non-finite double to an integer is undefined, hence the check. For t =
    // 1234.5678, ms is 1234567 and the counter 234567.
    s.counter = std::isfinite(ms) ? std::int64_t(std::fmod(ms, 1'000'000.0)) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(s.counter));
    s.counterText = text;
    // A digit takes five cells plus one of gap, and the last gap is dropped: six digits are 36 *
    // 7.2 - 7.2 = 252 points wide.
    double textWidth = double(s.counterText.size()) * 6 * cell - cell;
    double left = width * 0.5 - textWidth / 2, top = counterCentreY - 3.5 * cell;
    for (std::size_t i = 0; i < s.counterText.size(); ++i) {
        int digit = s.counterText[i] - '0';
        if (digit < 0 || digit > 9) continue;  // the minus sign of a time before 2001
        // The mask moves from 0x10 to 0x01 as the column goes from left to right.
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (digitRows[std::size_t(digit)][std::size_t(row)] & (0x10 >> col))
                    s.counterCells.push_back({left + (double(i) * 6 + col) * cell, top + row * cell, cell, cell});
    }
    return s;
}

}  // namespace sv::sender
