/*
 * Compares two display lists and turns the differences into reports. diffDisplays() matches
 * displays by id through findDisplay(), picks the main one of each list with mainDisplayID(), and
 * compares the desktops as a whole through desktopShape(). The functions keep no state between
 * calls, so they need no lock as long as the lists stay unchanged meanwhile.
 */
#include "platform/display/DisplayTypes.h"

#include <algorithm>
#include <tuple>

namespace sv::display {

namespace {

// Sorted, so that list order does not count: two online displays of equal size that swap places
// both move, yet the shape stays the same.
std::vector<PixelRect> desktopShape(const std::vector<DisplayInfo>& displays) {
    std::vector<PixelRect> shape;
    for (auto& d : displays)
        if (d.online) shape.push_back(d.pixelBounds);
    std::sort(shape.begin(), shape.end(), [](const PixelRect& a, const PixelRect& b) {
        return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
    });
    return shape;
}

}  // namespace

// The result points into the caller's list and is valid only while that list is left alone.
const DisplayInfo* findDisplay(const std::vector<DisplayInfo>& displays, DisplayId id) {
    for (auto& d : displays)
        if (d.id == id) return &d;
    return nullptr;
}

DisplayId mainDisplayID(const std::vector<DisplayInfo>& displays) {
    for (auto& d : displays)
        if (d.main) return d.id;
    return displays.empty() ? 0 : displays.front().id;
}

// An online display 5 that goes from x 0 to x 1920, alone in its list, gives {5, 0x1} and then {5,
// 0x1002}: moved plus desktopShapeChanged.
std::vector<DisplayReport> diffDisplays(const std::vector<DisplayInfo>& before, const std::vector<DisplayInfo>& after) {
    std::vector<DisplayReport> changes;
    bool shapeChanged = desktopShape(before) != desktopShape(after);
    DisplayId mainBefore = mainDisplayID(before), mainAfter = mainDisplayID(after);
    for (auto& d : before)
        if (!findDisplay(after, d.id)) changes.push_back({d.id, DisplayChange::removed});
    for (auto& d : after) {
        const DisplayInfo* old = findDisplay(before, d.id);
        std::uint32_t flags = 0;
        if (!old) {
            flags |= DisplayChange::added;
        } else {
            if (old->pixelBounds.x != d.pixelBounds.x || old->pixelBounds.y != d.pixelBounds.y)
                flags |= DisplayChange::moved;
            if (old->pixelBounds.width != d.pixelBounds.width || old->pixelBounds.height != d.pixelBounds.height ||
                old->scale != d.scale || old->currentMode != d.currentMode)
                flags |= DisplayChange::setMode;
            if (!old->online && d.online) flags |= DisplayChange::enabled;
            if (old->online && !d.online) flags |= DisplayChange::disabled;
        }
        // Only the new main display is flagged; the one that lost the role gets no flag for it.
        if (d.id == mainAfter && mainAfter != mainBefore) flags |= DisplayChange::setMain;
        if (flags) changes.push_back({d.id, flags});
    }
    if (shapeChanged)
        for (auto& c : changes) c.flags |= DisplayChange::desktopShapeChanged;
    std::vector<DisplayReport> reports;
    reports.reserve(changes.size() * 2);
    for (auto& c : changes) reports.push_back({c.display, DisplayChange::beginConfiguration});
    reports.insert(reports.end(), changes.begin(), changes.end());
    return reports;
}

}  // namespace sv::display
