#pragma once
// The virtual displays this process has on the X server, read from the records
// the display backend keeps on the root window. A virtual display lives on the
// server, not in the process, so the application waits for its own to be gone
// before it ends.

#include <string>
#include <vector>

namespace sv::app {

// Names of the monitors whose record names this process as owner; empty when
// the server cannot be reached. `display` empty: $DISPLAY.
std::vector<std::string> ownedVirtualDisplays(const std::string& display = {});

// Every virtual display record on the server, whoever owns it (tests, tools).
std::vector<std::string> allVirtualDisplays(const std::string& display = {});

}  // namespace sv::app
