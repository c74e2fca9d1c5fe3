#pragma once
// What the connection panel and its small pickers show for a state: the
// headline, caption, next-step button, which rows and buttons appear, and the
// pairing-code filter. Plain functions, so the QML only lays them out.

#include <cstddef>
#include <string>
#include <string_view>

#include "sender/SenderTypes.h"

namespace sv::ui {

using sender::CaptureMode;
using sender::MacConnectionPhase;

// What the panel reads from the controller and its monitors.
struct PanelInputs {
    bool shouldStayArmed = false;
    bool screenRecording = false;
    bool accessibility = false;
    MacConnectionPhase phase = MacConnectionPhase::waiting;
    bool usbDevicesAttached = false;
    bool targetIsWiFi = false;
    std::string targetTitle;
    bool setupFinished = false;
    bool loginItemEnabled = false;
    // isStartupReady(...) of the setup progress for the inputs above.
    bool startupReady = false;
};

enum class NextStep { none, resumeConnections, continueSetup, connectionHelp };

// Symbols are names of our icon set; colours are names the views map.
struct PanelView {
    std::string statusTitle;
    std::string statusSymbol;
    std::string statusColor;  // "green" or "primary"
    std::string caption;
    NextStep nextStep = NextStep::none;
    std::string nextStepTitle;  // empty without a button
    bool showControlHint = false;
    std::string reconnectionTitle;
    std::string reconnectionSymbol;
    std::string loginTitle;
    std::string loginSymbol;
    bool showReadiness = false;
    bool showPairingFields = false;
    bool showFailure = false;
    bool showPause = false;
    bool operator==(const PanelView&) const = default;
};

// All texts localized.
std::string statusTitle(const PanelInputs& in);
PanelView connectionPanelView(const PanelInputs& in);

// The mode picker's caption for a mode.
std::string displayModeCaption(CaptureMode mode);

// The pairing field's filter: keeps the characters (grapheme clusters) that are
// one ASCII digit, at most six of them, in order.
std::string filterPairingCode(std::string_view text);
// User-perceived characters of `text`; "Pair device" wants exactly six.
std::size_t perceivedCharacters(std::string_view text);
bool canSubmitPairingCode(std::string_view code);

}  // namespace sv::ui
