#pragma once
// What the rest of the program knows about one display: a value read from the
// X server's RandR 1.5 monitors, plus the change flags of reconfiguration reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv::display {

// A display's identifier: the X atom that names its RandR monitor. Non-zero,
// stable for as long as the monitor exists, and never handed to another
// monitor (the virtual display backend picks a name no one has used yet).
using DisplayId = std::uint32_t;

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// One mode a display can be set to: its size in points and in pixels. Points
// equal pixels except in a double-density mode, where there are two pixels
// per point in each direction.
struct DisplayMode {
    int width = 0;  // points
    int height = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double refreshRate = 0.0;  // Hz; 0 when unknown
    bool operator==(const DisplayMode&) const = default;
};

struct DisplayInfo {
    DisplayId id = 0;
    std::string name;
    // Where the display's picture lies on the X screen, in framebuffer pixels.
    PixelRect pixelBounds;
    // Pixels per point: 2 in a double-density mode, else 1.
    int scale = 1;
    bool online = false;
    bool main = false;
    // Virtual monitors made by the virtual display backend (by any running
    // copy of it): they carry a well-formed record.
    bool isVirtual = false;
    // Whether the pointer can enter the display: the X server keeps it inside
    // the areas outputs show, so a monitor that lies outside them cannot be
    // pointed at, touched or scrolled.
    bool pointerReachable = true;
    std::uint32_t vendorNumber = 0;  // from the EDID where there is one, else 0
    std::uint32_t modelNumber = 0;
    std::uint32_t serialNumber = 0;
    int widthMillimeters = 0;
    int heightMillimeters = 0;
    std::vector<DisplayMode> modes;
    std::optional<DisplayMode> currentMode;

    // Size in points. X has one pixel space for all monitors, so the origin of
    // a display in points is its pixel origin.
    int pointsWide() const { return pixelBounds.width / scale; }
    int pointsHigh() const { return pixelBounds.height / scale; }
    bool operator==(const DisplayInfo&) const = default;
};

// Bits of a reconfiguration report.
namespace DisplayChange {
inline constexpr std::uint32_t beginConfiguration = 0x1;
inline constexpr std::uint32_t moved = 0x2;
inline constexpr std::uint32_t setMain = 0x4;
inline constexpr std::uint32_t setMode = 0x8;
inline constexpr std::uint32_t added = 0x10;
inline constexpr std::uint32_t removed = 0x20;
inline constexpr std::uint32_t enabled = 0x100;
inline constexpr std::uint32_t disabled = 0x200;
inline constexpr std::uint32_t mirror = 0x400;
inline constexpr std::uint32_t unMirror = 0x800;
inline constexpr std::uint32_t desktopShapeChanged = 0x1000;
}  // namespace DisplayChange

struct DisplayReport {
    DisplayId display = 0;
    std::uint32_t flags = 0;
    bool operator==(const DisplayReport&) const = default;
};

// The reports that turn `before` into `after`: for every display that changed,
// first a begin-configuration report, then (after all of those) one report with
// what changed. Displays that did not change get no report.
std::vector<DisplayReport> diffDisplays(const std::vector<DisplayInfo>& before, const std::vector<DisplayInfo>& after);

// The main display of a list: the one marked main, else the first; 0 for none.
DisplayId mainDisplayID(const std::vector<DisplayInfo>& displays);
const DisplayInfo* findDisplay(const std::vector<DisplayInfo>& displays, DisplayId id);

}  // namespace sv::display
