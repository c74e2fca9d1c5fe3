/*
 * Decides which texts, symbols and colours the settings page shows, from plain values passed in.
 * The functions keep no state between calls, so the same input gives the same answer in a given
 * language. Symbols and colours are returned as names for the views to resolve. Permission rows
 * take two steps: permissionRows() sets the facts and permissionRowLook() turns each row into its
 * appearance.
 */
#include "ui/SettingsPageRules.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/Text.h"

namespace sv::ui {

using netdiag::DiagnosticSeverity;
using netdiag::OneCableDiagnostic;
using netdiag::OneCableInputs;

// Walks the text by grapheme cluster and keeps those whose first code point has a Unicode numeric
// type, so "½" and non-ASCII digits stay too. "12a3456789" gives "123456". The limit is six
// clusters, not bytes, so the result can be longer than six bytes. Malformed UTF-8 becomes U+FFFD,
// which is not numeric and drops out.
std::string filterNumericPairingCode(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a cluster iterator nothing can be judged, so the whole text is dropped rather than
    // passed on unfiltered.
    if (U_FAILURE(status)) return {};
    // The iterator refers to u instead of owning a copy, so u must stay alive and unchanged during
    // the loop.
    clusters->setText(u);
    icu::UnicodeString kept;
    int count = 0;
    for (int32_t begin = clusters->first(), end = clusters->next();
         end != icu::BreakIterator::DONE && count < 6; begin = end, end = clusters->next()) {
        if (u_getIntPropertyValue(u.char32At(begin), UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
        // The whole cluster is copied, so combining marks stay with their digit and count as part
        // of it.
        kept.append(u, begin, end - begin);
        ++count;
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

// A message from pairing replaces the standing hint and changes the colour; the two are never
// shown together.
Caption pairingCaption(std::string_view pairingMessage) {
    if (!pairingMessage.empty()) return {std::string(pairingMessage), "orange"};
    return {
        tr("Enter the code shown on the iPhone or iPad only when pairing a new Wi-Fi device. The resulting "
           "credential is stored in the keyring."),
        "secondary"};
}

Caption loginItemCaption(std::string_view loginMessage) {
    if (!loginMessage.empty()) return {std::string(loginMessage), "red"};
    return {tr("Starts only after you sign in. Sundervale cannot bypass disk-encryption unlock at boot."),
            "secondary"};
}

std::string presentationCaption(app::AppPresentation presentation) {
    // Only the background presentation has a caption; the others give an empty text.
    if (presentation != app::AppPresentation::background) return {};
    return tr(
        "No tray or taskbar icon — streaming keeps running. Open Sundervale again from your application "
        "launcher to show this window.");
}

VirtualDisplayStatus virtualDisplayStatus(bool available) {
    if (available) return {tr("Available"), {"checkmark.circle.fill", "green"}};
    return {tr("Physical-display fallback"), {"exclamationmark.triangle.fill", "orange"}};
}

SymbolLook diagnosticRowLook(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::success:
            return {"checkmark.circle.fill", "green"};
        case DiagnosticSeverity::warning:
            return {"exclamationmark.triangle.fill", "orange"};
        case DiagnosticSeverity::unavailable:
            return {"minus.circle.fill", "secondary"};
        case DiagnosticSeverity::informational:
            return {"info.circle.fill", "blue"};
    }
    // Reached only by a value outside the enum, which then looks informational.
    return {"info.circle.fill", "blue"};
}

// Informational in both cases, because even a present interface does not prove that the carrier
// allows tethering.
OneCableDiagnostic carrierRow(const OneCableInputs& inputs) {
    return {"carrier", tr("Carrier or plan support"),
            inputs.iPhoneNetworkPresent
                ? tr("A tethering interface is present. Carrier entitlement still cannot be read directly "
                     "by a computer app.")
                : tr("Not detectable automatically. If Personal Hotspot remains unavailable after trust "
                     "and setup, check the carrier and plan."),
            DiagnosticSeverity::informational};
}

std::vector<OneCableDiagnostic> networkDetailRows(const OneCableInputs& inputs) {
    return {OneCableDiagnostic::iPhoneNetwork(inputs), OneCableDiagnostic::defaultRoute(inputs),
            OneCableDiagnostic::dns(inputs),           OneCableDiagnostic::internet(inputs),
            OneCableDiagnostic::networkCost(inputs),   carrierRow(inputs)};
}

InternetCheckButton internetCheckButton(const OneCableInputs& inputs) {
    // The test is offered only when the iPhone network is both present and the default route;
    // otherwise a check would run over another connection.
    if (!inputs.iPhoneNetworkPresent || !inputs.iPhoneNetworkIsDefault) return {};
    bool checking = inputs.internetCheck == netdiag::InternetCheckState::checking;
    // During a check the button stays in place but is disabled, so it cannot start a second one.
    return {true, checking ? tr("Testing…") : tr("Test Internet"), !checking};
}

// A found device stands as proof of local network access. Finding none proves nothing, so that row
// becomes undetermined instead of denied. The last value in each row says whether it can offer a
// grant button.
std::vector<PermissionRow> permissionRows(bool screenRecording, bool accessibility, bool discoveredEmpty) {
    return {
        {PermissionKind::screenRecording, false, screenRecording, tr("Screen Recording"),
         tr("Required to capture the display."), true},
        {PermissionKind::accessibility, false, accessibility, tr("Accessibility"),
         tr("Required for touch input from the device."), true},
        {PermissionKind::localNetwork, discoveredEmpty, !discoveredEmpty, tr("Local Network"),
         tr("Required for Wi-Fi mode. If no device appears, check that Avahi runs on this computer and that "
            "its "
            "firewall lets multicast DNS through, allow Sundervale under Local Network on the device, and "
            "keep the "
            "iPhone or iPad app open."),
         false},
    };
}

PermissionRowLook permissionRowLook(const PermissionRow& row) {
    PermissionRowLook look;
    // Tested first because an undetermined row also has granted false and would otherwise get the
    // red cross.
    if (row.undetermined)
        look.status = {"questionmark.circle.fill", "orange"};
    else if (row.granted)
        look.status = {"checkmark.circle.fill", "green"};
    else
        look.status = {"xmark.circle.fill", "red"};
    look.needsAttention = row.undetermined || !row.granted;
    // With no device found, the local network row needs attention but shows no button, since its
    // hasGrant is false.
    look.showsGrant = look.needsAttention && row.hasGrant;
    if (row.hasGrant)
        look.grantToolTip = formatText(
            tr("Check this permission again. Linux shows no permission dialog: %@ is given by the X "
               "session itself, so start Sundervale inside your graphical X session."),
            row.title);
    return look;
}

std::string updateCheckTitle(bool checking) {
    return checking ? tr("Checking…") : tr("Check for Updates");
}

// Version "2.1" with build 45 reads "Sundervale 2.1 (45) is available." in English.
std::string reminderTitle(std::string_view version, std::int64_t build) {
    return formatText(tr("Sundervale %@ (%d) is available."), std::string(version), build);
}

}  // namespace sv::ui
