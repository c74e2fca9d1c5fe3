/*
 * Reads two permissions from a probe and publishes them as flags. Creation, a timer that renews
 * itself and the activation notice all end in refresh(), and the callbacks hold the monitor
 * weakly.
 */
#include "controller/PermissionMonitor.h"

namespace sv::app {

std::shared_ptr<PermissionMonitor> PermissionMonitor::create(
    Executor& main, std::shared_ptr<permissions::PermissionProbe> probe, AppActivation& activation,
    diagnostics::LogSink& log) {
    // The timer and observer are set up after construction because weak_from_this() needs an
    // owning shared_ptr.
    std::shared_ptr<PermissionMonitor> monitor(new PermissionMonitor(main, std::move(probe), log));
    monitor->refresh();
    std::weak_ptr<PermissionMonitor> weak = monitor;
    monitor->foregroundObserver_ = activation.observe([weak, &main] {
        main.post([weak] {
            if (auto m = weak.lock()) m->refresh();
        });
    });
    monitor->schedulePoll();
    return monitor;
}

PermissionMonitor::PermissionMonitor(Executor& main, std::shared_ptr<permissions::PermissionProbe> probe,
                                     diagnostics::LogSink& log)
    : main_(main), probe_(std::move(probe)), log_(log) {}

PermissionMonitor::~PermissionMonitor() {
    timer_.cancel();
}

void PermissionMonitor::schedulePoll() {
    std::weak_ptr<PermissionMonitor> weak = weak_from_this();
    // One-shot and armed again after the read, so the next interval starts only once refresh() has
    // returned.
    timer_ = main_.after(pollInterval, [weak] {
        if (auto m = weak.lock()) {
            m->refresh();
            m->schedulePoll();
        }
    });
}

void PermissionMonitor::refresh() {
    // Without a probe both permissions count as missing.
    screenRecording = probe_ ? probe_->screenRecordingGranted() : false;
    accessibility = probe_ ? probe_->accessibilityGranted() : false;
}

void PermissionMonitor::requestAccessibility() {
    // Asks the probe, not the flag, which a view may have overwritten.
    bool trusted = probe_ ? probe_->accessibilityGranted() : false;
    if (!trusted) log_.log("Accessibility permission missing — prompt requested");
    refresh();
}

}  // namespace sv::app
