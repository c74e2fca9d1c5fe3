#pragma once
// The setup guide's persisted progress (four flags in the settings), the
// snapshot that joins it with the permission flags, and the readiness test of
// a computer that reconnects on its own after a restart.

#include <vector>

#include "core/Observable.h"
#include "core/Settings.h"

namespace sv::app {

class PermissionMonitor;

// Made fresh when needed, never stored.
struct MacSetupSnapshot {
    bool prepared = false;
    bool screenRecording = false;
    bool accessibility = false;
    bool displayOnly = false;
    bool connectionVerified = false;
    bool operator==(const MacSetupSnapshot&) const = default;
};

// Main thread only. Every assignment of a flag publishes it and then writes
// it under its key, also when unchanged.
class MacSetupProgress {
  public:
    static constexpr const char* preparedKey = "setup.prepared";
    static constexpr const char* displayOnlyKey = "setup.displayOnly";
    static constexpr const char* connectionVerifiedKey = "setup.verified";
    static constexpr const char* finishedKey = "setup.finished";

    // Reads the four flags (absent or unreadable: false).
    explicit MacSetupProgress(Settings& defaults);
    MacSetupProgress(const MacSetupProgress&) = delete;
    MacSetupProgress& operator=(const MacSetupProgress&) = delete;

    Published<bool> prepared;
    Published<bool> displayOnly;
    Published<bool> connectionVerified;
    Published<bool> finished;

    MacSetupSnapshot snapshot(const PermissionMonitor& permissions) const;

  private:
    Settings& defaults_;
    std::vector<Subscription> persistence_;
};

// Login item enabled, armed, prepared, screen recording, accessibility or
// display only, and a verified connection.
bool isStartupReady(bool loginItemEnabled, bool shouldStayArmed, const MacSetupSnapshot& snapshot);

}  // namespace sv::app
