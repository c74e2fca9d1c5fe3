#pragma once
// The desktop's own settings and links that the setup guide and the settings
// page open: the display arrangement tool (the first known one on the search
// path, started with an argument vector; nothing when none is installed) and
// the companion app's store page, a link set by the build.

#include <optional>
#include <string_view>
#include <vector>

#include "netdiag/NetworkSettingsLauncher.h"
#include "platform/http/Url.h"

namespace sv::ui {

// The display tools tried, in order.
const std::vector<netdiag::SettingsTool>& displaySettingsTools();
netdiag::SettingsTool findDisplaySettingsTool(std::string_view searchPath);
// Starts the display tool found in `searchPath`; false when none was started.
bool openDisplaySettings(std::string_view searchPath);

// The build's store link; none when it is not an absolute https URL.
std::optional<http::Url> companionStoreLink(std::string_view text);
std::optional<http::Url> companionStoreLink();

}  // namespace sv::ui
