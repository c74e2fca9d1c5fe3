#pragma once
// The display-topology objects behind the session's handle types: the
// session's record of removed displays (read by the hello handling through
// TopologyPolicyHandle and by the capture flows through RemovedDisplays) and
// its observer of display changes (dropped by stop()).
//
// A session gets its policy once and keeps it: the factory sets
//     session->displayTopology = std::make_shared<TopologyPolicyAdapter>();
// right after MacSender::create; a session started without one gets one from
// the capture half's start-up.

#include "sender/SenderHooks.h"
#include "sender/display/DisplayTopology.h"
#include "sender/flows/CaptureFlows.h"

#include <cstdint>
#include <set>

namespace sv::sender {

class TopologyPolicyAdapter final : public TopologyPolicyHandle, public RemovedDisplays {
public:
    std::uint64_t generation() const override { return policy_.generation(); }
    std::set<std::uint32_t> removedDisplays() const override {
        return policy_.withLock([](const DisplayTopologyPolicy::Snapshot& s) { return s.removed; });
    }
    DisplayTopologyPolicy& policy() { return policy_; }
    const DisplayTopologyPolicy& policy() const { return policy_; }

private:
    DisplayTopologyPolicy policy_;
};

// Holds the session's monitor; dropping it removes the observer.
class TopologyMonitorAdapter final : public TopologyMonitorHandle {
public:
    TopologyMonitorAdapter(DisplayTopologyNotifier& notifier, diagnostics::LogSink& log,
                           DisplayTopologyMonitor::Handler handler)
        : monitor_(notifier, log, std::move(handler)) {}
    bool isObserving() const { return monitor_.isObserving(); }

private:
    DisplayTopologyMonitor monitor_;
};

}  // namespace sv::sender
