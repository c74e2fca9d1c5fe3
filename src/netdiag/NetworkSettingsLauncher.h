#pragma once
// Opens the desktop's network settings with the first known settings tool
// found on the search path. Nothing happens when none is installed.

#include <string>
#include <string_view>
#include <vector>

namespace sv::netdiag {

struct SettingsTool {
    std::string program;
    std::vector<std::string> arguments;
};

// The tools tried, in order.
const std::vector<SettingsTool>& networkSettingsTools();

// The full path of the first of `tools` found in `searchPath` (a PATH value)
// with its argument vector; empty program when none is found. Only absolute
// folders of the search path are looked in.
SettingsTool findSettingsTool(std::string_view searchPath, const std::vector<SettingsTool>& tools);
SettingsTool findNetworkSettingsTool(std::string_view searchPath);

// Starts `tool` (a full path and its arguments, no shell), detached from this
// process; returns whether it was started. An empty program starts nothing.
bool launchSettingsTool(const SettingsTool& tool);

// Starts the tool found in `searchPath`, detached from this process; returns
// whether one was started.
bool launchNetworkSettings(std::string_view searchPath);

}  // namespace sv::netdiag
