/*
 * Checks how two lists of displays become a sequence of change reports, and how those reports
 * reach an observer. The table runs diffDisplays on a before and an after list: every display to
 * be reported first gets a beginConfiguration report, and the reports with the actual flags follow
 * once all of those are out. The last test sends a change through FakeDisplayService and its
 * subscription.
 */
#include "platform/display/DisplayTypes.h"
#include "platform/display/FakeDisplayService.h"

#include <gtest/gtest.h>

namespace sv::display {
namespace {

using namespace DisplayChange;

DisplayInfo monitor(DisplayId id, PixelRect r, bool main = false) {
    DisplayInfo d;
    d.id = id;
    d.pixelBounds = r;
    d.online = true;
    d.main = main;
    return d;
}

TEST(DisplayDiff, ReportsEachKindOfChangeAfterBeginReports) {
    auto a = monitor(1, {0, 0, 1920, 1080}, true);
    auto b = monitor(2, {1920, 0, 800, 600});
    struct Case {
        const char* what;
        std::vector<DisplayInfo> before, after;
        std::vector<DisplayReport> expected;
    };
    auto shifted = b;
    shifted.pixelBounds.x = 2000;
    auto doubled = b;
    doubled.pixelBounds = {1920, 0, 1600, 1200};
    // Twice the pixels at scale 2 is still 800x600 points, yet it is reported as a mode change.
    doubled.scale = 2;
    auto off = b;
    off.online = false;
    auto bMain = b, aNotMain = a;
    bMain.main = true;
    aNotMain.main = false;
    // When main moves, only the new main display is reported, not the one that lost it. When the
    // main display is removed, b carries no mark but becomes main as the first in the list, hence
    // its setMain.
    std::vector<Case> cases = {
        {"nothing", {a, b}, {a, b}, {}},
        {"added", {a}, {a, b}, {{2, beginConfiguration}, {2, added | desktopShapeChanged}}},
        {"removed", {a, b}, {a}, {{2, beginConfiguration}, {2, removed | desktopShapeChanged}}},
        {"moved", {a, b}, {a, shifted}, {{2, beginConfiguration}, {2, moved | desktopShapeChanged}}},
        {"double density", {a, b}, {a, doubled}, {{2, beginConfiguration}, {2, setMode | desktopShapeChanged}}},
        {"switched off", {a, b}, {a, off}, {{2, beginConfiguration}, {2, disabled | desktopShapeChanged}}},
        {"switched on", {a, off}, {a, b}, {{2, beginConfiguration}, {2, enabled | desktopShapeChanged}}},
        {"main moves", {a, b}, {aNotMain, bMain}, {{2, beginConfiguration}, {2, setMain}}},
        {"main removed", {a, b}, {b}, {{1, beginConfiguration}, {2, beginConfiguration}, {1, removed | desktopShapeChanged},
                                        {2, setMain | desktopShapeChanged}}},
    };
    for (auto& c : cases) EXPECT_EQ(diffDisplays(c.before, c.after), c.expected) << c.what;
}

TEST(DisplayDiff, MainDisplayIsTheMarkedOneElseTheFirst) {
    EXPECT_EQ(mainDisplayID({}), 0u);
    EXPECT_EQ(mainDisplayID({monitor(7, {}), monitor(3, {})}), 7u);
    EXPECT_EQ(mainDisplayID({monitor(7, {}), monitor(3, {}, true)}), 3u);
}

TEST(FakeDisplayService, ReportsDifferencesAndStopsWhenTheSubscriptionGoes) {
    FakeDisplayService service;
    std::vector<DisplayReport> seen;
    auto sub = service.addObserver([&](DisplayId id, std::uint32_t flags) { seen.push_back({id, flags}); });
    service.setDisplays({monitor(1, {0, 0, 10, 10})});
    // One added display makes two reports, beginConfiguration and the change itself.
    EXPECT_EQ(seen.size(), 2u);
    sub.reset();
    // Removing the display would be reported as well; the count stays at 2 because the
    // subscription is gone.
    service.setDisplays({});
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(service.observerCount(), 0u);
}

}  // namespace
}  // namespace sv::display
