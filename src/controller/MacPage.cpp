/*
 * Maps pages and setup steps to raw values, and steps to localized titles. Page parsing runs
 * allMacPages through rawValue(), so the switch is the one table of names and a page absent from
 * that array never parses.
 */
#include "controller/MacPage.h"

#include "core/Text.h"

namespace sv::app {

std::string_view rawValue(MacPage page) {
    switch (page) {
        case MacPage::setup:
            return "setup";
        case MacPage::connection:
            return "connection";
        case MacPage::settings:
            return "settings";
        case MacPage::help:
            return "help";
    }
    // Every enumerator returns above, so only a value cast from outside the enumeration gets here.
    return "setup";
}

std::optional<MacPage> macPageFromRaw(std::string_view raw) {
    for (auto p : allMacPages)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

std::optional<MacSetupStep> macSetupStepFromRaw(int raw) {
    // Must precede the cast: 4 gives startup, 5 none.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<MacSetupStep>(raw);
}

std::string title(MacSetupStep step) {
    switch (step) {
        case MacSetupStep::prepare:
            return tr("Prepare devices");
        case MacSetupStep::screen:
            return tr("Screen permission");
        case MacSetupStep::control:
            return tr("Control permission");
        case MacSetupStep::verify:
            return tr("Verify connection");
        case MacSetupStep::startup:
            return tr("Automatic startup");
    }
    return {};
}

}  // namespace sv::app
