// Following display changes while a session streams: the session's monitor
// records each report in the session's policy and re-arms one refresh timer;
// when the timer fires, a mirroring capture is reconciled with the displays now
// attached (kept, moved to another physical display, moved to the virtual
// display, or back from it to a physical one).
#include "sender/flows/CaptureFields.h"
#include "sender/flows/CaptureFlows.h"
#include "sender/flows/TopologyPolicyAdapter.h"

namespace sv::sender {

using flows::hasStream;

namespace {
// A burst of reports (a replug sends several) ends in one run this long after
// the last report; a busy single-flight flag is tried again after the same time.
constexpr double refreshAfterChange = 0.35;
// A run that found the topology moving, or could not finish, tries again after this.
constexpr double refreshAfterUnsettledRun = 1.0;

std::uint64_t policyGeneration(const MacSender& s) { return s.displayTopology ? s.displayTopology->generation() : 0; }

bool haveHello(MacSender& s) {
    std::lock_guard lock(s.desktopSession.lock);
    return s.desktopSession.latest.has_value();
}

Flow<void> markApplied(std::shared_ptr<MacSender> s, std::uint64_t revision) {
    auto next = runOn(s->queue(), [s, revision] { s->appliedTopologyRevision = revision; });
    co_await std::move(next);
}

struct CapturedDisplay {
    std::uint32_t id = 0;
    MacSender::Size points;
};
}  // namespace

Flow<void> CaptureFlows::attachTopology(SessionPtr s) {
    // The policy is made once per session; the hello handling reads it on the
    // queue, so it is put there.
    auto made = runOn(s->queue(), [s] {
        if (!s->displayTopology) s->displayTopology = std::make_shared<TopologyPolicyAdapter>();
    });
    co_await std::move(made);
    if (!services_.topology) co_return;

    std::weak_ptr<MacSender> weak = s;
    // The session holds this CaptureFlows (its capture hooks), so `this` is
    // alive whenever the session still is.
    auto monitor = std::make_shared<TopologyMonitorAdapter>(
        *services_.topology, s->log(), [this, weak](std::uint32_t display, std::uint32_t flags) {
            if (auto session = weak.lock()) displayTopologyDidChange(session, display, flags);
        });
    // stop() sets `stopped` before it takes the monitor under the same lock:
    // a stopped session keeps no observer.
    std::shared_ptr<TopologyMonitorHandle> previous;
    {
        std::lock_guard lock(s->captureLock);
        if (!s->stopped) previous = std::exchange(s->topologyMonitor, std::move(monitor));
    }
}

void CaptureFlows::displayTopologyDidChange(const SessionPtr& s, std::uint32_t display, std::uint32_t flags) {
    if (auto* policy = dynamic_cast<TopologyPolicyAdapter*>(s->displayTopology.get()))
        policy->policy().recordReport(display, flags);
    scheduleTopologyRefresh(s, seconds(refreshAfterChange));
}

void CaptureFlows::scheduleTopologyRefresh(SessionPtr session, Duration after) {
    std::weak_ptr<MacSender> weak = session;
    session->queue().async([this, weak, after] {
        auto s = weak.lock();
        if (!s || s->stopped) return;
        // Only the timer armed last may start a run.
        auto armed = ++s->topologyTimerGeneration;
        s->queue().after(after, [this, weak, armed] {
            auto s = weak.lock();
            if (!s || s->stopped || s->topologyTimerGeneration != armed) return;
            spawn(s, reconcileDisplayTopology(s));
        });
    });
}

Flow<void> CaptureFlows::reconcileDisplayTopology(SessionPtr s) {
    // Start-up's first capture comes first; an extended session's own virtual
    // display needs no reconciling.
    if (s->stopped || !s->captureSetupComplete) co_return;
    if (s->mode == CaptureMode::extend && !s->physicalDisplayForControls) co_return;
    bool took;
    {
        std::lock_guard lock(s->desktopSession.lock);
        took = s->desktopSession.tryTakeRebuilding();
    }
    if (!took) {
        scheduleTopologyRefresh(s, seconds(refreshAfterChange));
        co_return;
    }

    bool again = true;
    try {
        auto run = reconcileHoldingFlag(s);
        again = co_await std::move(run);
    } catch (const CancellationError&) {
    } catch (const std::exception& e) {
        s->log().log(std::string("display topology refresh failed: ") + e.what());
    } catch (...) {
        s->log().log("display topology refresh failed");
    }
    {
        std::lock_guard lock(s->desktopSession.lock);
        s->desktopSession.releaseRebuilding();
    }
    if (s->stopped) co_return;
    // Reports that arrived during this run ask for another.
    auto applied = runOn(s->queue(), [s] { return s->appliedTopologyRevision; });
    auto revision = co_await std::move(applied);
    if (again || revision != policyGeneration(*s)) scheduleTopologyRefresh(s, seconds(refreshAfterUnsettledRun));
}

bool CaptureFlows::virtualDisplayUsable(MacSender& s) {
    std::optional<std::uint32_t> id;
    {
        std::lock_guard lock(s.captureLock);
        if (s.virtualDisplay) id = s.virtualDisplay->displayID();
    }
    if (!id) return false;
    if (services_.displays && !services_.displays->isOnline(*id)) return false;
    return !removedDisplays(s).count(*id);
}

Flow<bool> CaptureFlows::reconcileHoldingFlag(SessionPtr s) {
    const auto revision = policyGeneration(*s);
    std::optional<capture::ShareableDisplay> target;
    try {
        auto query = mirrorTargetDisplay(s);
        target = co_await std::move(query);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        s->log().log(std::string("display topology refresh failed: ") + e.what());
        co_return true;
    }
    if (s->stopped) co_return false;
    // The displays changed while they were read: the next run works from the new state.
    if (policyGeneration(*s) != revision) co_return true;

    auto read = runOn(s->queue(), [s] { return CapturedDisplay{s->captureDisplayID, s->displayPointsSize}; });
    auto captured = co_await std::move(read);
    const bool extended = s->captureIsExtended;
    const bool streaming = hasStream(*s);
    if (target) {
        auto points = pointSize(*target);
        if (!extended && streaming && captured.id == target->id && captured.points.width == points.first &&
            captured.points.height == points.second) {
            auto done = markApplied(s, revision);
            co_await std::move(done);
            co_return false;
        }
    } else {
        if (extended && streaming && virtualDisplayUsable(*s)) {
            auto done = markApplied(s, revision);
            co_await std::move(done);
            co_return false;
        }
        // Without a physical display the device's screen description sizes
        // the virtual one; until it is known, look again every second.
        if (!haveHello(*s)) co_return true;
    }

    if (auto old = flows::takeStream(*s)) {
        auto stopping = flows::stopStream(old);
        co_await std::move(stopping);
    }
    if (s->stopped) co_return false;
    flows::dropEncoder(*s);
    auto keyframe = flows::setNeedsKeyframe(s);
    co_await std::move(keyframe);
    // The capture stays stopped until the run that sees the newest reports.
    if (policyGeneration(*s) != revision) co_return true;

    try {
        if (target) {
            // Mirroring for controls stays as it was.
            auto mirror = startMirrorCapture(s, *target);
            co_await std::move(mirror);
        } else {
            flows::dropVirtualDisplay(*s);
            auto extend = startExtendedCapture(s, false);
            co_await std::move(extend);
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        s->log().log(std::string("display topology refresh failed: ") + e.what());
        co_return true;
    }
    auto done = markApplied(s, revision);
    co_await std::move(done);
    s->log().log(std::string("display topology reconciled: adaptive=") + (s->captureIsExtended ? "true" : "false"));
    co_return false;
}

}  // namespace sv::sender
