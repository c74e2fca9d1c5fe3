/*
 * Maps a snapshot of connection state to what the panel shows, with functions that keep no state
 * between calls. connectionPanelView takes its title from statusTitle and derives the other texts,
 * symbols and flags from the same inputs. The pairing-code functions split text into
 * user-perceived characters through ICU, so a digit with a combining mark is one character and not
 * a digit.
 */
#include "ui/ConnectionPanelRules.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/Text.h"

namespace sv::ui {

namespace {

// Calls `each(begin, end)` for every grapheme cluster of `text` (UTF-16 offsets
// into `u`). Invalid UTF-8 becomes replacement characters, which are not digits.
template <class F>
void forEachCharacter(const icu::UnicodeString& u, F each) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the text is walked by code point; moveIndex32 steps over a
    // surrogate pair as one, so no pair is split.
    if (U_FAILURE(status)) {
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) each(i, u.moveIndex32(i, 1));
        return;
    }
    // The iterator refers to u rather than copying it, so u must stay alive and unchanged during
    // the loop. Empty text gives DONE at the first next() and no call.
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        each(start, end);
}

}  // namespace

std::string statusTitle(const PanelInputs& in) {
    using P = MacConnectionPhase;
    // The order sets the priority: a pause hides a missing screen permission, and both hide the
    // phase. A paused panel in the failed phase still reads "Automatic connection paused".
    if (!in.shouldStayArmed) return tr("Automatic connection paused");
    if (!in.screenRecording) return tr("Allow computer screen display");
    switch (in.phase) {
        case P::waiting:
            if (in.usbDevicesAttached || in.targetIsWiFi) return tr("Waiting to reconnect");
            return tr("Connect your iPhone or iPad");
        case P::connecting:
            return tr("Securing your connection");
        case P::secured:
            return tr("Preparing your display");
        case P::streaming:
            return formatText(tr("Connected to %@"), in.targetTitle);
        case P::pairing:
            return tr("Pair your Wi-Fi device");
        case P::failed:
            return tr("Connection needs attention");
    }
    return {};
}

PanelView connectionPanelView(const PanelInputs& in) {
    using P = MacConnectionPhase;
    PanelView v;
    bool streaming = in.phase == P::streaming;
    v.statusTitle = statusTitle(in);
    bool connectedAndAllowed = streaming && in.screenRecording;
    v.statusSymbol = connectedAndAllowed ? "checkmark.circle.fill" : "info.circle";
    v.statusColor = connectedAndAllowed ? "green" : "primary";
    if (streaming)
        v.caption = in.targetIsWiFi ? tr("Wi-Fi connection · Encrypted") : tr("USB connection · Encrypted");
    else
        v.caption =
            tr("Unlock your device and keep Sundervale open on it. A data-capable USB cable is recommended.");

    // The first matching case wins. Armed, with screen recording allowed, setup finished and the
    // phase waiting, the step is connectionHelp; the same inputs while streaming leave nextStep at
    // its default.
    if (!in.shouldStayArmed) {
        v.nextStep = NextStep::resumeConnections;
        v.nextStepTitle = tr("Resume connections");
    } else if (!in.screenRecording || !in.setupFinished) {
        v.nextStep = NextStep::continueSetup;
        v.nextStepTitle = tr("Continue setup");
    } else if (!streaming) {
        v.nextStep = NextStep::connectionHelp;
        v.nextStepTitle = tr("Connection help");
    }

    v.showControlHint = streaming && !in.accessibility;
    if (in.shouldStayArmed) {
        v.reconnectionTitle = tr("Automatic reconnection is on");
        v.reconnectionSymbol = "arrow.triangle.2.circlepath";
    } else {
        v.reconnectionTitle = tr("Automatic connection paused");
        v.reconnectionSymbol = "pause.circle";
    }
    if (in.loginItemEnabled) {
        v.loginTitle = tr("Starts after computer login");
        v.loginSymbol = "checkmark.circle";
    } else {
        v.loginTitle = tr("Automatic startup not configured");
        v.loginSymbol = "power";
    }
    v.showReadiness = in.setupFinished && in.startupReady;
    v.showPairingFields = in.phase == P::pairing;
    v.showFailure = in.phase == P::failed;
    v.showPause = in.shouldStayArmed;
    return v;
}

std::string displayModeCaption(CaptureMode mode) {
    return mode == CaptureMode::extend ? tr("Use your device as an additional computer display.")
                                       : tr("Show the same computer picture on your device.");
}

std::string filterPairingCode(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    std::string kept;
    forEachCharacter(u, [&](int32_t begin, int32_t end) {
        // A cluster longer than one UTF-16 unit, such as a digit with a combining mark, is dropped
        // whole. "12a3 4567" yields "123456": the letter and space are skipped, and the 7 comes
        // after six kept digits.
        if (kept.size() >= 6 || end - begin != 1) return;
        char16_t c = u.charAt(begin);
        if (c >= u'0' && c <= u'9') kept += char(c);
    });
    return kept;
}

std::size_t perceivedCharacters(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    std::size_t n = 0;
    // An e followed by U+0301 takes three bytes of UTF-8 but counts as one.
    forEachCharacter(u, [&](int32_t, int32_t) { ++n; });
    return n;
}

bool canSubmitPairingCode(std::string_view code) {
    // Counts characters without looking at what they are; keeping to digits is filterPairingCode's
    // part.
    return perceivedCharacters(code) == 6;
}

}  // namespace sv::ui
