/*
 * Finds and launches a desktop's display settings program from a fixed table of candidates, and
 * supplies the companion app's store link once it has passed a check.
 */
#include "ui/DesktopSettings.h"

#include "core/BuildInfo.h"

namespace sv::ui {

const std::vector<netdiag::SettingsTool>& displaySettingsTools() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Each entry pairs a program with its arguments; an empty list means it is
    // started without any.
    static const std::vector<netdiag::SettingsTool> tools = {
        {"gnome-control-center", {"display"}}, {"systemsettings", {"kcm_kscreen"}},
        {"systemsettings5", {"kcm_kscreen"}},  {"cinnamon-settings", {"display"}},
        {"xfce4-display-settings", {}},        {"mate-display-properties", {}},
        {"lxqt-config-monitor", {}},           {"arandr", {}},
    };
    return tools;
}

netdiag::SettingsTool findDisplaySettingsTool(std::string_view searchPath) {
    return netdiag::findSettingsTool(searchPath, displaySettingsTools());
}

bool openDisplaySettings(std::string_view searchPath) {
    return netdiag::launchSettingsTool(findDisplaySettingsTool(searchPath));
}

std::optional<http::Url> companionStoreLink(std::string_view text) {
    auto url = http::Url::parse(text);
    // Only an https URL with a host passes; text that does not parse, or an http link, gives
    // nullopt.
    if (!url || url->scheme() != "https" || url->host().empty()) return std::nullopt;
    return url;
}

std::optional<http::Url> companionStoreLink() {
    // The built-in link goes through the same check, so callers must handle nullopt here too.
    return companionStoreLink(buildinfo::companionStoreUrl);
}

}  // namespace sv::ui
