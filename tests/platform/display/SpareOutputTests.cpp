// The rule that picks the output a virtual display is shown on, over outputs
// no test server has: connectors with a monitor attached, switched off or
// telling nothing about itself, and outputs a driver reports as connected
// once a display of ours has left them.

#include <gtest/gtest.h>

#include <vector>

#include "platform/display/SpareOutput.h"

namespace sv::display {
namespace {

using enum OutputConnection;

// An output that a CRTC could drive and that describes no monitor.
OutputDescription output(const char* name, OutputConnection connection, bool usedByUs = false) {
    OutputDescription d;
    d.name = name;
    d.connection = connection;
    // Free by default, so a case is refused for its own evidence and not for want of a CRTC.
    d.freeCrtc = true;
    d.usedByUs = usedByUs;
    return d;
}

// Takes and returns a copy, as do the next two helpers, so they can be nested and leave the
// description passed in unchanged.
OutputDescription withEdid(OutputDescription d) {
    d.hasEdid = true;
    return d;
}
OutputDescription withPreferredMode(OutputDescription d) {
    d.preferredModes = 1;
    return d;
}
OutputDescription withSize(OutputDescription d) {
    d.reportsSize = true;
    return d;
}

// A smaller preference is the better choice, and no value means the output must be left alone.
// Signs of a monitor outweigh the rest: HDMI-1 reading disconnected gives 2, but DP-1 in the same
// state with an EDID gives none. Without such signs, earlier use by us decides for a connected
// output: DP-2 gives 2 and HDMI-1 none, while a connected DUMMY1 gives 0 if ours and 1 if not.
TEST(SpareOutput, TakesOnlyOutputsWithNothingBehindThem) {
    struct Case {
        const char* what;
        OutputDescription output;
        std::optional<int> preference;
    };
    // This and noCrtc start from a disconnected DUMMY1, which rates 0, and change one field, so
    // that field alone turns 0 into no value.
    auto lit = output("DUMMY1", disconnected);
    lit.lit = true;
    auto noCrtc = output("DUMMY1", disconnected);
    noCrtc.freeCrtc = false;
    const Case cases[] = {
        {"a dummy output never used", output("DUMMY1", disconnected), 0},
        {"a dummy output we released, read as connected after a probe", output("DUMMY1", connected, true), 0},
        {"a dummy output someone else released, read as connected", output("DUMMY1", connected), 1},
        {"a virtual output of unknown state", output("VIRTUAL1", unknown), 1},
        {"an unused connector", output("HDMI-1", disconnected), 2},
        {"a connector we released, read as connected", output("DP-2", connected, true), 2},
        {"a connector with a screen that tells nothing about itself", output("HDMI-1", connected),
         std::nullopt},
        {"a connector of unknown state", output("VGA-1", unknown), std::nullopt},
        {"a connected monitor with its EDID, switched off", withEdid(output("HDMI-1", connected)),
         std::nullopt},
        {"a monitor with its EDID on a connector we once used", withEdid(output("DP-2", connected, true)),
         std::nullopt},
        {"a monitor that offers a preferred mode", withPreferredMode(output("eDP-1", connected)),
         std::nullopt},
        {"a monitor that gives its size", withSize(output("DP-1", connected)), std::nullopt},
        {"a dummy output that claims a monitor", withEdid(output("DUMMY3", connected, true)), std::nullopt},
        {"a monitor asleep that reads disconnected but kept its EDID", withEdid(output("DP-1", disconnected)),
         std::nullopt},
        {"an output already driven", lit, std::nullopt},
        {"an output without a free CRTC", noCrtc, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(spareOutputPreference(c.output), c.preference) << c.what;
}

// The lowest preference wins, and among equals the earlier output. DUMMY1 connected, DUMMY2
// connected and ours, and DUMMY3 disconnected rate 1, 0 and 0, so index 1 is chosen.
TEST(SpareOutput, PrefersOutputsMadeForItAndOursInTheServersOrder) {
    using List = std::vector<OutputDescription>;
    struct Case {
        const char* what;
        List outputs;
        // An index into outputs, not a preference. Outputs that may not be taken still count, so
        // with the monitor at 0 the first dummy output is 1.
        std::optional<std::size_t> chosen;
    };
    auto physical = withPreferredMode(withEdid(output("HDMI-1", connected)));
    const Case cases[] = {
        {"nothing at all", {}, std::nullopt},
        {"only a monitor", {physical}, std::nullopt},
        {"the first of equals",
         {physical, output("DUMMY1", disconnected), output("DUMMY2", disconnected)},
         1},
        {"ours again before one someone else left",
         {output("DUMMY1", connected), output("DUMMY2", connected, true), output("DUMMY3", disconnected)},
         1},
        {"a dummy output someone else left before a real connector",
         {output("HDMI-2", disconnected), output("DUMMY1", connected)},
         1},
        {"every dummy output released once: the run does not end",
         {physical, output("DUMMY1", connected, true), output("DUMMY2", connected, true)},
         1},
        {"an unused connector when no dummy output is left",
         {physical, output("HDMI-2", connected), output("DP-1", disconnected)},
         2},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseSpareOutput(c.outputs), c.chosen) << c.what;
}

}  // namespace
}  // namespace sv::display
