#pragma once
// Follows the two permissions the application needs (capturing the screen and
// injecting input) on the main thread: read at creation, every 3 seconds and
// whenever the application becomes active. Views may write the flags too.

#include <memory>

#include "controller/AppActivation.h"
#include "core/Executor.h"
#include "core/Observable.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/permissions/PermissionProbe.h"

namespace sv::app {

class PermissionMonitor : public std::enable_shared_from_this<PermissionMonitor> {
  public:
    static constexpr Duration pollInterval = std::chrono::seconds(3);

    // The poll holds the monitor weakly and ends when the monitor goes away.
    static std::shared_ptr<PermissionMonitor> create(Executor& main,
                                                     std::shared_ptr<permissions::PermissionProbe> probe,
                                                     AppActivation& activation, diagnostics::LogSink& log);
    ~PermissionMonitor();
    PermissionMonitor(const PermissionMonitor&) = delete;
    PermissionMonitor& operator=(const PermissionMonitor&) = delete;

    Published<bool> screenRecording{false};
    Published<bool> accessibility{false};

    // Re-reads both; both publish, also when unchanged.
    void refresh();
    // X11 has no consent prompt: reads the permission, logs when it is
    // missing, then refreshes.
    void requestAccessibility();

  private:
    PermissionMonitor(Executor& main, std::shared_ptr<permissions::PermissionProbe> probe,
                      diagnostics::LogSink& log);
    void schedulePoll();

    Executor& main_;
    std::shared_ptr<permissions::PermissionProbe> probe_;
    diagnostics::LogSink& log_;
    TimerHandle timer_;
    Subscription foregroundObserver_;
};

}  // namespace sv::app
