/*
 * Checks the rules that turn connection facts into the panel's texts, symbols and next step, and
 * those that clean and accept a typed pairing code. Tests that need a PanelInputs start from
 * ready(), change the fields under test and compare what statusTitle() or connectionPanelView()
 * returns. No window is opened and no event loop runs, so each expectation depends on its inputs
 * alone.
 */
#include <gtest/gtest.h>

#include "ui/ConnectionPanelRules.h"

using namespace sv::ui;
using P = sv::sender::MacConnectionPhase;

namespace {

// The baseline: armed, both permissions granted, setup finished. Fields not set here keep their
// defaults, and tests lean on that: the "waiting, nothing attached" row needs usbDevicesAttached
// and targetIsWiFi to start out false.
PanelInputs ready(P phase) {
    PanelInputs in;
    in.shouldStayArmed = true;
    in.screenRecording = true;
    in.accessibility = true;
    in.phase = phase;
    in.setupFinished = true;
    in.targetTitle = "Ann's iPad (USB)";
    return in;
}

TEST(ConnectionPanelRules, HeadlineFirstMatchingRuleWins) {
    struct Case {
        const char* name;
        PanelInputs in;
        std::string title;
    };
    // Builds a fresh baseline for each row and applies that row's change to it, so no row can
    // affect another. The generic parameter lets every row pass its own lambda.
    auto with = [](P phase, auto change) {
        auto in = ready(phase);
        change(in);
        return in;
    };
    // The first two rows use the streaming phase on purpose: without their change they would read
    // "Connected to ...", so they show that pausing and a missing permission come before the
    // phase. While waiting, an attached USB device or a Wi-Fi target is enough by itself for
    // "Waiting to reconnect"; only with neither does the title ask for a device.
    std::vector<Case> cases = {
        {"paused whatever the phase", with(P::streaming, [](auto& i) { i.shouldStayArmed = false; }),
         "Automatic connection paused"},
        {"no screen recording", with(P::streaming, [](auto& i) { i.screenRecording = false; }),
         "Allow computer screen display"},
        {"waiting, USB device attached", with(P::waiting, [](auto& i) { i.usbDevicesAttached = true; }),
         "Waiting to reconnect"},
        {"waiting, Wi-Fi target", with(P::waiting, [](auto& i) { i.targetIsWiFi = true; }),
         "Waiting to reconnect"},
        {"waiting, nothing attached", ready(P::waiting), "Connect your iPhone or iPad"},
        {"connecting", ready(P::connecting), "Securing your connection"},
        {"secured", ready(P::secured), "Preparing your display"},
        {"streaming", ready(P::streaming), "Connected to Ann's iPad (USB)"},
        {"pairing", ready(P::pairing), "Pair your Wi-Fi device"},
        {"failed", ready(P::failed), "Connection needs attention"},
        // A title from the network is filled in, never read as a format.
        {"title with a placeholder", with(P::streaming, [](auto& i) { i.targetTitle = "%@ %d (Wi-Fi)"; }),
         "Connected to %@ %d (Wi-Fi)"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every wrong row by name.
    for (const auto& c : cases) EXPECT_EQ(statusTitle(c.in), c.title) << c.name;
}

// The phase stays streaming here, so the resume step and the paused texts must come from
// shouldStayArmed alone. The second half checks the armed counterpart, where the pause control is
// offered.
TEST(ConnectionPanelRules, PausedShowsResumeAndNoPause) {
    auto in = ready(P::streaming);
    in.shouldStayArmed = false;
    auto v = connectionPanelView(in);
    EXPECT_EQ(v.nextStep, NextStep::resumeConnections);
    EXPECT_EQ(v.nextStepTitle, "Resume connections");
    EXPECT_EQ(v.reconnectionTitle, "Automatic connection paused");
    EXPECT_EQ(v.reconnectionSymbol, "pause.circle");
    EXPECT_FALSE(v.showPause);

    auto armed = connectionPanelView(ready(P::waiting));
    EXPECT_EQ(armed.reconnectionTitle, "Automatic reconnection is on");
    EXPECT_EQ(armed.reconnectionSymbol, "arrow.triangle.2.circlepath");
    EXPECT_TRUE(armed.showPause);
}

TEST(ConnectionPanelRules, StreamingStates) {
    // Everything granted, setup finished: green check, no button.
    auto v = connectionPanelView(ready(P::streaming));
    EXPECT_EQ(v.statusSymbol, "checkmark.circle.fill");
    EXPECT_EQ(v.statusColor, "green");
    EXPECT_EQ(v.nextStep, NextStep::none);
    EXPECT_TRUE(v.nextStepTitle.empty());
    EXPECT_EQ(v.caption, "USB connection · Encrypted");
    EXPECT_FALSE(v.showControlHint);

    // Without screen recording: info symbol, the caption still follows the phase.
    auto in = ready(P::streaming);
    // Two inputs change at once to show they act on different parts: the missing permission
    // decides title, symbol and next step, while the Wi-Fi target only shows in the caption. Setup
    // still counts as finished, so the missing permission alone is enough to bring back
    // continueSetup.
    in.screenRecording = false;
    in.targetIsWiFi = true;
    v = connectionPanelView(in);
    EXPECT_EQ(v.statusTitle, "Allow computer screen display");
    EXPECT_EQ(v.statusSymbol, "info.circle");
    EXPECT_EQ(v.statusColor, "primary");
    EXPECT_EQ(v.caption, "Wi-Fi connection · Encrypted");
    EXPECT_EQ(v.nextStep, NextStep::continueSetup);

    // Without Accessibility, setup unfinished: both the hint and "Continue setup".
    in = ready(P::streaming);
    // The inputs were rebuilt from ready() just before, so screen recording is granted again and
    // the target is no longer Wi-Fi.
    in.accessibility = false;
    in.setupFinished = false;
    v = connectionPanelView(in);
    EXPECT_TRUE(v.showControlHint);
    EXPECT_EQ(v.nextStepTitle, "Continue setup");
}

TEST(ConnectionPanelRules, OtherPhases) {
    auto failed = connectionPanelView(ready(P::failed));
    EXPECT_TRUE(failed.showFailure);
    EXPECT_FALSE(failed.showPairingFields);
    EXPECT_EQ(failed.nextStepTitle, "Connection help");
    EXPECT_EQ(failed.caption,
              "Unlock your device and keep Sundervale open on it. A data-capable USB cable is recommended.");

    auto pairing = connectionPanelView(ready(P::pairing));
    EXPECT_TRUE(pairing.showPairingFields);
    EXPECT_FALSE(pairing.showFailure);

    for (auto phase : {P::waiting, P::connecting, P::secured}) {
        auto v = connectionPanelView(ready(phase));
        // One combined check: it fails if any of the three flags is set, without saying which one.
        EXPECT_FALSE(v.showFailure || v.showPairingFields || v.showControlHint);
        EXPECT_EQ(v.nextStep, NextStep::connectionHelp);
    }
}

// One PanelInputs is changed step by step, so the order of the assignments matters. Startup and
// login are ready from the beginning, which leaves setupFinished as the only reason for the first
// result; the last part clears both while setup stays finished.
TEST(ConnectionPanelRules, ReadinessNeedsFinishedSetupAndLoginRow) {
    auto in = ready(P::waiting);
    in.startupReady = true;
    in.loginItemEnabled = true;
    in.setupFinished = false;
    EXPECT_FALSE(connectionPanelView(in).showReadiness);
    in.setupFinished = true;
    auto v = connectionPanelView(in);
    EXPECT_TRUE(v.showReadiness);
    EXPECT_EQ(v.loginTitle, "Starts after computer login");
    EXPECT_EQ(v.loginSymbol, "checkmark.circle");
    in.loginItemEnabled = false;
    in.startupReady = false;
    v = connectionPanelView(in);
    EXPECT_FALSE(v.showReadiness);
    EXPECT_EQ(v.loginTitle, "Automatic startup not configured");
    EXPECT_EQ(v.loginSymbol, "power");
}

TEST(ConnectionPanelRules, ModeCaptions) {
    EXPECT_EQ(displayModeCaption(sv::sender::CaptureMode::extend),
              "Use your device as an additional computer display.");
    EXPECT_EQ(displayModeCaption(sv::sender::CaptureMode::mirror),
              "Show the same computer picture on your device.");
}

// Kept digits stay in their typed order, and whatever follows the sixth is cut: "1234567890" gives
// "123456". Some literals are split in two because a hex escape takes in every hex digit after it:
// "\x81" followed directly by "23" would be read as one longer escape.
TEST(PairingCodeFilter, KeepsAsciiDigitsOnlyAtMostSix) {
    struct Case {
        std::string typed, kept;
    } cases[] = {
        {"123456", "123456"},
        {"12 34-56", "123456"},
        {"code: 9a8b7c", "987"},
        {"1234567890", "123456"},
        {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93", ""},  // full-width digits
        {"\xd9\xa1\xd9\xa2"
         "34",
         "34"},  // Arabic-Indic digits dropped
        {"1\xcc\x81"
         "23",
         "23"},  // a digit with a combining accent is one character
        {"12\r\n34", "1234"},
        {"\xff\xfe"
         "12",
         "12"},  // invalid UTF-8
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(filterPairingCode(c.typed), c.kept) << c.typed;
}

// Length is counted in characters, not bytes: the last string is three full-width digits of three
// bytes each plus "456", so 12 bytes but six characters. The check does not filter first either,
// as filterPairingCode() would leave only "456" of it.
TEST(PairingCodeFilter, SubmitWantsExactlySixCharacters) {
    EXPECT_FALSE(canSubmitPairingCode("12345"));
    EXPECT_TRUE(canSubmitPairingCode("123456"));
    EXPECT_FALSE(canSubmitPairingCode("1234567"));
    // Stored by another view unfiltered: six numeric characters count as six.
    EXPECT_TRUE(
        canSubmitPairingCode("\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93"
                             "456"));
}

}  // namespace
