#pragma once
// The main window's pages and the setup guide's steps.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sv::app {

enum class MacPage { setup, connection, settings, help };
inline constexpr std::array<MacPage, 4> allMacPages{MacPage::setup, MacPage::connection, MacPage::settings,
                                                    MacPage::help};
// "setup", "connection", "settings", "help".
std::string_view rawValue(MacPage page);
// Exactly the four lower-case raw values.
std::optional<MacPage> macPageFromRaw(std::string_view raw);

enum class MacSetupStep { prepare = 0, screen = 1, control = 2, verify = 3, startup = 4 };
inline constexpr std::array<MacSetupStep, 5> allMacSetupSteps{MacSetupStep::prepare, MacSetupStep::screen,
                                                              MacSetupStep::control, MacSetupStep::verify,
                                                              MacSetupStep::startup};
inline int rawValue(MacSetupStep step) {
    return static_cast<int>(step);
}
// 0 to 4; anything else gives none.
std::optional<MacSetupStep> macSetupStepFromRaw(int raw);
// Localized: "Prepare devices", "Screen permission", "Control permission",
// "Verify connection", "Automatic startup".
std::string title(MacSetupStep step);

}  // namespace sv::app
