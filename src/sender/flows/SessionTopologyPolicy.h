#pragma once
// The session's record of display changes behind the two views the session
// and the capture flows read: the change counter (TopologyPolicyHandle) and
// the displays reported removed (RemovedDisplays). Whoever follows display
// changes records them in policy().

#include "sender/SenderHooks.h"
#include "sender/display/DisplayTopology.h"
#include "sender/flows/CaptureFlows.h"

#include <set>

namespace sv::sender {

class SessionTopologyPolicy final : public TopologyPolicyHandle, public RemovedDisplays {
public:
    DisplayTopologyPolicy& policy() { return policy_; }
    const DisplayTopologyPolicy& policy() const { return policy_; }

    std::uint64_t generation() const override { return policy_.generation(); }
    std::set<std::uint32_t> removedDisplays() const override {
        return policy_.withLock([](const DisplayTopologyPolicy::Snapshot& s) {
            return std::set<std::uint32_t>(s.removed.begin(), s.removed.end());
        });
    }

private:
    DisplayTopologyPolicy policy_;
};

}  // namespace sv::sender
