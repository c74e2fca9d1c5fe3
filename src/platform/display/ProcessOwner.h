#pragma once
// Who owns a virtual display: this process's identity as the virtual display
// record stores it, and whether the process a record names still runs.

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

}  // namespace sv::display
