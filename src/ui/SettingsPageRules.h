#pragma once
// What the settings page shows for a state: the code field's filter, the captions that messages replace, the
// symbols of diagnostic and permission rows, the carrier row, the buttons of the network and update sections
// and the virtual-display status. Plain functions, so the QML only lays them out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/AppPresentation.h"
#include "netdiag/OneCableDiagnostic.h"

namespace sv::ui {

// A system symbol and the name of its colour ("green", "orange", "red",
// "blue", "secondary").
struct SymbolLook {
    std::string symbol;
    std::string color;
    bool operator==(const SymbolLook&) const = default;
};

// A caption and its colour; a message from the owner replaces the default text.
struct Caption {
    std::string text;
    std::string color;
    bool operator==(const Caption&) const = default;
};

// --- Code, presentation, login item -----------------------------------------

// Every character that is a number (its first code point has a numeric type:
// digits of any script, fractions, circled numbers), the first six of them.
std::string filterNumericPairingCode(std::string_view text);

// The pairing message in orange, or the instructions in the secondary colour.
Caption pairingCaption(std::string_view pairingMessage);
// The login item's message in red, or the sign-in note in the secondary colour.
Caption loginItemCaption(std::string_view loginMessage);
// The note shown under "Show app in" for the background presentation; empty otherwise.
std::string presentationCaption(app::AppPresentation presentation);

// --- Displays -----------------------------------------------------------------

struct VirtualDisplayStatus {
    std::string text;
    SymbolLook look;
};
VirtualDisplayStatus virtualDisplayStatus(bool available);

// --- Network ------------------------------------------------------------------

SymbolLook diagnosticRowLook(netdiag::DiagnosticSeverity severity);
// Built by the page after the detail rows; always informational.
netdiag::OneCableDiagnostic carrierRow(const netdiag::OneCableInputs& inputs);
// The detail rows of the disclosure group, carrier last.
std::vector<netdiag::OneCableDiagnostic> networkDetailRows(const netdiag::OneCableInputs& inputs);

struct InternetCheckButton {
    bool present = false;
    std::string title;
    bool enabled = false;
    bool operator==(const InternetCheckButton&) const = default;
};
// Present only while the phone's network is there and is the default route.
InternetCheckButton internetCheckButton(const netdiag::OneCableInputs& inputs);

// --- Permissions --------------------------------------------------------------

enum class PermissionKind { screenRecording, accessibility, localNetwork };

// X has no consent dialog and no privacy panes to open: a row's only action
// ("Check again", its grant) reads the state again, and the Local Network row,
// which follows the Bonjour results, has none.
struct PermissionRow {
    PermissionKind kind;
    bool undetermined = false;
    bool granted = false;
    std::string title;
    std::string detail;
    bool hasGrant = false;
};
// Screen Recording, Accessibility, Local Network (the last from the Bonjour
// results alone: undetermined with none, granted with any).
std::vector<PermissionRow> permissionRows(bool screenRecording, bool accessibility, bool discoveredEmpty);

struct PermissionRowLook {
    SymbolLook status;
    bool needsAttention = false;
    // The detail shows while it needs attention; "Check again" too when the
    // row has a grant action.
    bool showsGrant = false;
    std::string grantToolTip;
};
PermissionRowLook permissionRowLook(const PermissionRow& row);

// --- Updates ------------------------------------------------------------------

// "Checking…" while a check runs, else "Check for Updates".
std::string updateCheckTitle(bool checking);
// "Sundervale %@ (%d) is available." with the version and build.
std::string reminderTitle(std::string_view version, std::int64_t build);

}  // namespace sv::ui
