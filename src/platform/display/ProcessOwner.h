#pragma once
// Who owns a virtual display: this process's identity as the virtual display
// record stores it, and whether the process a record names still runs.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/display/VirtualMonitorRecord.h"

namespace sv::display {

// This process: its user, id, start time and boot.
VirtualMonitorOwner currentProcessOwner();

enum class OwnerState {
    running,  // the process still runs (or may: it cannot be told)
    gone,     // it has ended on this machine
};
// Only a process of this boot on this machine can be judged: an owner from
// elsewhere (another machine on the same X server, an unknown boot) counts as
// running, so its displays are never touched.
OwnerState ownerState(const VirtualMonitorOwner& owner);

// The start time in a process's stat file (/proc/<pid>/stat, the whole text):
// field 22, in clock ticks since boot. None unless the fields after the
// command name are there and that one is a decimal number. Any process
// chooses its own command name, so the text is read as outside input.
std::optional<std::uint64_t> statStartTicks(std::string_view stat);

}  // namespace sv::display
