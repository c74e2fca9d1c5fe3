#pragma once
// What the setup guide, its pages and its startup step show and allow for a
// state: the first incomplete step that opens the guide and bounds how far it
// may be walked, the step buttons' marks, the confirm and finish conditions,
// and the texts that follow the login item and the permissions. Plain
// functions, so the QML only lays them out.

#include <string>

#include "controller/MacPage.h"
#include "controller/MacSetupProgress.h"
#include "sender/SenderTypes.h"

namespace sv::ui {

using app::MacSetupSnapshot;
using app::MacSetupStep;

// Not prepared: prepare; no screen capture: screen; neither input nor display
// only: control; not verified: verify; otherwise startup (never complete).
MacSetupStep firstIncompleteStep(const MacSetupSnapshot& snapshot);
// Before the first incomplete step: carries a checkmark.
bool stepIsComplete(MacSetupStep step, const MacSetupSnapshot& snapshot);
// Not after the first incomplete step: its button can be pressed.
bool stepIsOpen(MacSetupStep step, const MacSetupSnapshot& snapshot);
// `step`, pulled back to the first incomplete step when it lies beyond it.
MacSetupStep clampedStep(MacSetupStep step, const MacSetupSnapshot& snapshot);
// One step back; prepare stays prepare.
MacSetupStep previousStep(MacSetupStep step);
// "Step %d: %@" with the step's number and title.
std::string stepAccessibilityLabel(MacSetupStep step);

// Prepared, screen capture, and input or display only.
bool permissionsReadyForPicture(const MacSetupSnapshot& snapshot);
// "I can see my computer screen": the above while the picture streams.
bool canConfirmPicture(sender::MacConnectionPhase phase, const MacSetupSnapshot& snapshot);
// Every step before startup complete (the login item is not part of it).
bool canFinishSetup(const MacSetupSnapshot& snapshot);

// The startup step.
struct LoginItemState {
    bool enabled = false;
    bool requiresApproval = false;
};
// "Finish setup", "Open Login Items…" or "Enable and finish setup".
std::string startupPrimaryTitle(const LoginItemState& login);
// The login item card's detail.
std::string startupLoginDetail(const LoginItemState& login);
// "Automatic reconnection is on" or "Automatic connection paused".
std::string reconnectionTitle(bool shouldStayArmed);

// The verify page's recovery button.
enum class VerifyRecovery { none, resumeConnections, reconnect };
VerifyRecovery verifyRecovery(bool shouldStayArmed, sender::MacConnectionPhase phase);
// The Wi-Fi hint shows only for Wi-Fi while no Bonjour result is known.
bool showsWiFiHint(bool useWiFi, bool discoveredEmpty);

}  // namespace sv::ui
