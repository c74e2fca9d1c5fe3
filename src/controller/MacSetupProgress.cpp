/*
 * Loads four setup flags from the settings, writes each later assignment back, and joins them with
 * the current permission flags in a snapshot. isStartupReady() judges that snapshot alone, without
 * access to the monitors.
 */
#include "controller/MacSetupProgress.h"

#include "controller/PermissionMonitor.h"

namespace sv::app {

MacSetupProgress::MacSetupProgress(Settings& defaults)
    : prepared(defaults.boolForKey(preparedKey)),
      displayOnly(defaults.boolForKey(displayOnlyKey)),
      connectionVerified(defaults.boolForKey(connectionVerifiedKey)),
      finished(defaults.boolForKey(finishedKey)),
      defaults_(defaults) {
    // Installed after the initial reads, so reading writes nothing; the
    // listener runs after the publication, so observers see the value first.
    auto persist = [this](Published<bool>& flag, const char* key) {
        // persistence_ is declared after the flags, so the subscriptions are destroyed before the
        // flags they listen to.
        persistence_.push_back(flag.onPublish([this, key](const bool& value) { defaults_.set(key, value); }));
    };
    persist(prepared, preparedKey);
    persist(displayOnly, displayOnlyKey);
    persist(connectionVerified, connectionVerifiedKey);
    persist(finished, finishedKey);
}

MacSetupSnapshot MacSetupProgress::snapshot(const PermissionMonitor& permissions) const {
    // Positional: the five booleans must follow the field order of MacSetupSnapshot, as a swapped
    // pair would still compile.
    return MacSetupSnapshot{prepared.get(), permissions.screenRecording.get(),
                            permissions.accessibility.get(), displayOnly.get(), connectionVerified.get()};
}

// With accessibility false, displayOnly true still passes; nothing makes up for a missing
// screenRecording.
bool isStartupReady(bool loginItemEnabled, bool shouldStayArmed, const MacSetupSnapshot& snapshot) {
    return loginItemEnabled && shouldStayArmed && snapshot.prepared && snapshot.screenRecording &&
           (snapshot.accessibility || snapshot.displayOnly) && snapshot.connectionVerified;
}

}  // namespace sv::app
