#include "platform/display/SpareOutput.h"

#include <string_view>

namespace sv::display {

namespace {

// Outputs made for this (VIRTUAL1 of some drivers, DUMMYn of Xorg's dummy
// driver) have no connector a screen could be plugged into.
bool madeForVirtualDisplays(std::string_view name) {
    return name.starts_with("VIRTUAL") || name.starts_with("DUMMY");
}

}  // namespace

std::optional<int> spareOutputPreference(const OutputDescription& output) {
    if (output.lit || !output.freeCrtc) return std::nullopt;
    // A monitor that describes itself is attached, perhaps only switched
    // off: it must not light up with a display of ours.
    if (output.hasEdid || output.preferredModes > 0 || output.reportsSize) return std::nullopt;
    bool fresh = output.connection == OutputConnection::disconnected;
    if (madeForVirtualDisplays(output.name)) return fresh || output.usedByUs ? 0 : 1;
    // A connector otherwise reads connected when something is plugged in,
    // even a screen that tells nothing about itself; one that carries our
    // mark and describes no monitor is taken for the one we released.
    if (fresh || output.usedByUs) return 2;
    return std::nullopt;
}

std::optional<std::size_t> chooseSpareOutput(std::span<const OutputDescription> outputs) {
    std::optional<std::size_t> best;
    std::optional<int> bestPreference;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto preference = spareOutputPreference(outputs[i]);
        if (preference && (!bestPreference || *preference < *bestPreference)) {
            best = i;
            bestPreference = preference;
        }
    }
    return best;
}

}  // namespace sv::display
