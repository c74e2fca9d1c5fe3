/*
 * Decides from a snapshot of flags where the setup guide stands and what it allows.
 * firstIncompleteStep is the base: the checkmarks, the open buttons and the clamping compare a
 * step's raw value with its result. The confirm and finish conditions test the flags directly, and
 * the rest picks texts and the recovery button.
 */
#include "ui/SetupGuideRules.h"

#include "core/Text.h"

namespace sv::ui {

// The first failing test wins, whatever was reached later: a verified connection without screen
// recording still gives screen. The tests must follow the order of the raw values, which the
// functions below compare.
MacSetupStep firstIncompleteStep(const MacSetupSnapshot& s) {
    if (!s.prepared) return MacSetupStep::prepare;
    if (!s.screenRecording) return MacSetupStep::screen;
    if (!s.accessibility && !s.displayOnly) return MacSetupStep::control;
    if (!s.connectionVerified) return MacSetupStep::verify;
    return MacSetupStep::startup;
}

bool stepIsComplete(MacSetupStep step, const MacSetupSnapshot& snapshot) {
    return app::rawValue(step) < app::rawValue(firstIncompleteStep(snapshot));
}

bool stepIsOpen(MacSetupStep step, const MacSetupSnapshot& snapshot) {
    return app::rawValue(step) <= app::rawValue(firstIncompleteStep(snapshot));
}

MacSetupStep clampedStep(MacSetupStep step, const MacSetupSnapshot& snapshot) {
    return stepIsOpen(step, snapshot) ? step : firstIncompleteStep(snapshot);
}

// Below prepare there is no raw value, so the lookup fails and the fallback keeps prepare.
MacSetupStep previousStep(MacSetupStep step) {
    return app::macSetupStepFromRaw(app::rawValue(step) - 1).value_or(MacSetupStep::prepare);
}

std::string stepAccessibilityLabel(MacSetupStep step) {
    // Raw values count from 0 and the label from 1, so startup, raw value 4, reads as step 5.
    return formatText(tr("Step %d: %@"), app::rawValue(step) + 1, app::title(step));
}

bool permissionsReadyForPicture(const MacSetupSnapshot& s) {
    return s.prepared && s.screenRecording && (s.accessibility || s.displayOnly);
}

bool canConfirmPicture(sender::MacConnectionPhase phase, const MacSetupSnapshot& snapshot) {
    return phase == sender::MacConnectionPhase::streaming && permissionsReadyForPicture(snapshot);
}

bool canFinishSetup(const MacSetupSnapshot& snapshot) {
    return permissionsReadyForPicture(snapshot) && snapshot.connectionVerified;
}

std::string startupPrimaryTitle(const LoginItemState& login) {
    // Enabled is tested first and wins if both flags are set.
    if (login.enabled) return tr("Finish setup");
    if (login.requiresApproval) return tr("Open Login Items…");
    return tr("Enable and finish setup");
}

std::string startupLoginDetail(const LoginItemState& login) {
    if (login.enabled) return tr("Enabled — no need to open the computer app manually.");
    if (login.requiresApproval) return tr("Waiting for approval in the desktop's settings.");
    return tr("Not enabled yet. Enable this for use without a separate display.");
}

std::string reconnectionTitle(bool shouldStayArmed) {
    return shouldStayArmed ? tr("Automatic reconnection is on") : tr("Automatic connection paused");
}

VerifyRecovery verifyRecovery(bool shouldStayArmed, sender::MacConnectionPhase phase) {
    // A pause goes before a failure: with both, the button offers to resume, not to reconnect.
    if (!shouldStayArmed) return VerifyRecovery::resumeConnections;
    if (phase == sender::MacConnectionPhase::failed) return VerifyRecovery::reconnect;
    return VerifyRecovery::none;
}

bool showsWiFiHint(bool useWiFi, bool discoveredEmpty) {
    return useWiFi && discoveredEmpty;
}

}  // namespace sv::ui
