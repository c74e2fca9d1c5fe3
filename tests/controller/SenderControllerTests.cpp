// The controller's state and settings and its session lifecycle, on simulated
// time with scripted sessions.
#include <gmock/gmock.h>

#include "ControllerFixture.h"

namespace sv::app::testing {
namespace {

using ::testing::ElementsAre;
using Phase = MacConnectionPhase;

// Null when the request holds another kind of transport, so callers assert before using it. The
// pointer refers into the request and is good only while that session exists.
const sender::UsbTransport* usbOf(const SessionRequest& r) {
    return std::get_if<sender::UsbTransport>(&r.transport);
}
const sender::TcpTransport* tcpOf(const SessionRequest& r) {
    return std::get_if<sender::TcpTransport>(&r.transport);
}

using ControllerCreation = ControllerFixture;

TEST_F(ControllerCreation, FreshSettingsArmAndStartTheFirstSession) {
    create();
    EXPECT_EQ(controller->presentation.get(), AppPresentation::menuBar);
    EXPECT_EQ(controller->mode.get(), CaptureMode::mirror);
    EXPECT_EQ(controller->quality.get(), StreamQuality::best);
    EXPECT_EQ(controller->host.get(), "127.0.0.1");
    EXPECT_EQ(controller->port.get(), "9000");
    EXPECT_EQ(controller->page.get(), MacPage::setup);
    EXPECT_EQ(controller->target.get(), ConnectionTarget::usb());
    EXPECT_TRUE(controller->shouldStayArmed.get());
    EXPECT_TRUE(controller->running.get());
    // The fake's start-up is still open at this point, so the status stays at the first step.
    EXPECT_EQ(controller->status.get(), "Starting…");
    ASSERT_EQ(factory->sessions.size(), 1u);
    auto* usb = usbOf(session().request);
    ASSERT_NE(usb, nullptr);
    // No device was pushed or chosen, so the request names none.
    EXPECT_EQ(usb->udid, std::nullopt);
    EXPECT_EQ(usb->port, 9000);
    EXPECT_EQ(session().request.endpointName, "USB (wired)");
    EXPECT_EQ(session().starts, 1);
    EXPECT_TRUE(browser->started);
    EXPECT_TRUE(pushUsb);
    // Creation itself persists nothing.
    EXPECT_FALSE(settings.contains("presentation"));
    EXPECT_FALSE(settings.contains("mode"));
}

// Text and numbers are read as booleans: "no" and 0 keep the controller idle, "YES" and 2 arm it,
// and so does a missing key.
TEST_F(ControllerCreation, AutostartOnlyAValueThatReadsFalseKeepsItIdle) {
    struct Case {
        std::optional<SettingValue> stored;
        bool armed;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {SettingValue(true), true},
        {SettingValue(false), false},
        {SettingValue(std::string("no")), false},
        {SettingValue(std::string("YES")), true},
        {SettingValue(std::int64_t(0)), false},
        {SettingValue(std::int64_t(2)), true},
    };
    for (const auto& c : cases) {
        // Without this the case with nothing stored would inherit a value from an earlier round.
        settings.remove("autostart");
        if (c.stored) settings.set("autostart", *c.stored);
        // The factory outlives each controller, so the list is emptied to make the count below
        // that of this case alone.
        factory->sessions.clear();
        create();
        EXPECT_EQ(controller->shouldStayArmed.get(), c.armed);
        EXPECT_EQ(controller->running.get(), c.armed);
        EXPECT_EQ(factory->sessions.size(), c.armed ? 1u : 0u);
        // Browsing and the watcher run either way.
        EXPECT_TRUE(browser->started);
        if (!c.armed) {
            EXPECT_EQ(controller->status.get(), "Idle");
        }
        release();
        run();
    }
}

// Names are matched exactly, with no trimming and no change of case: "Extend" and " extend" both
// give mirror. Reading them never corrects the stored text.
TEST_F(ControllerCreation, EnumerationsFallBackToTheFirstCaseAndKeepTheStoredText) {
    struct Case {
        const char* presentation;
        const char* mode;
        const char* quality;
        AppPresentation p;
        CaptureMode m;
        StreamQuality q;
    };
    const Case cases[] = {
        {"dock", "extend", "balanced", AppPresentation::dock, CaptureMode::extend, StreamQuality::balanced},
        {"background", "mirror", "fast", AppPresentation::background, CaptureMode::mirror,
         StreamQuality::fast},
        {"Dock", "Extend", "BEST", AppPresentation::menuBar, CaptureMode::mirror, StreamQuality::best},
        {"", " extend", "fast ", AppPresentation::menuBar, CaptureMode::mirror, StreamQuality::best},
    };
    for (const auto& c : cases) {
        // Keeps all the controllers of this test idle, including the one made after the loop, so
        // that any session counted at the end would have come from an assignment.
        settings.set("autostart", false);
        settings.set("presentation", std::string(c.presentation));
        settings.set("mode", std::string(c.mode));
        settings.set("quality", std::string(c.quality));
        create();
        EXPECT_EQ(controller->presentation.get(), c.p) << c.presentation;
        EXPECT_EQ(controller->mode.get(), c.m) << c.mode;
        EXPECT_EQ(controller->quality.get(), c.q) << c.quality;
        EXPECT_EQ(settings.readString("mode"), c.mode);
        release();
    }
    // The next assignment writes the raw value, also of an equal value.
    create();
    // The last round left " extend" stored while the controller works with mirror. Assigning
    // mirror changes nothing in the controller but must still replace the stored text.
    controller->mode = CaptureMode::mirror;
    controller->quality = StreamQuality::best;
    EXPECT_EQ(settings.readString("mode"), "mirror");
    EXPECT_EQ(settings.readString("quality"), "best");
    // Neither restarts a session.
    EXPECT_EQ(factory->sessions.size(), 0u);
}

// Each assignment has its effects even when the value is the same: the repeated menuBar sets the
// policy again, so four assignments give four entries.
TEST_F(ControllerCreation, PresentationAssignmentPersistsSetsPolicyAndOpensTheWindow) {
    createIdle();
    controller->presentation = AppPresentation::dock;
    EXPECT_EQ(settings.readString("presentation"), "dock");
    controller->presentation = AppPresentation::menuBar;
    controller->presentation = AppPresentation::menuBar;
    controller->presentation = AppPresentation::background;
    EXPECT_EQ(settings.readString("presentation"), "background");
    EXPECT_THAT(shell->policies, ElementsAre(ActivationPolicy::regular, ActivationPolicy::accessory,
                                             ActivationPolicy::accessory, ActivationPolicy::accessory));
    // A window for dock and background only, at its default page.
    EXPECT_THAT(shell->windows, ElementsAre(std::nullopt, std::nullopt));
}

// Counts the assignments, not the changes: connect adds 1, two equal connecting reports bring it
// to 3, and the stop to 4.
TEST_F(ControllerCreation, EveryPhaseAssignmentReevaluatesTheReminderOnce) {
    createIdle();
    int before = updates->refreshes;
    controller->connect();  // start: waiting
    EXPECT_EQ(updates->refreshes, before + 1);
    session().callbacks.onPhase(Phase::connecting);
    session().callbacks.onPhase(Phase::connecting);
    EXPECT_EQ(updates->refreshes, before + 3);
    controller->stop();  // waiting
    EXPECT_EQ(updates->refreshes, before + 4);
}

// An interruption is allowed only if the shell agrees and the phase is waiting or failed. While a
// connection is being made or used, or a code is asked for, the answer is no.
TEST_F(ControllerCreation, ReminderGate) {
    createIdle();
    EXPECT_TRUE(controller->isIdleForInterruption());
    shell->idle = false;
    EXPECT_FALSE(controller->isIdleForInterruption());
    shell->idle = true;
    controller->connect();
    // One session reports all five phases. A reported failure does not retire it, so it is still
    // the current session when it asks for pairing afterwards.
    for (auto [phase, idle] : {std::pair{Phase::waiting, true},
                               {Phase::connecting, false},
                               {Phase::secured, false},
                               {Phase::streaming, false},
                               {Phase::failed, true}}) {
        session().callbacks.onPhase(phase);
        EXPECT_EQ(controller->isIdleForInterruption(), idle) << toString(phase);
    }
    session().requestPairing("code?");
    EXPECT_FALSE(controller->isIdleForInterruption());  // pairing, and a message shown
    controller->setShell(nullptr);
    controller->pairingMessage = std::string();
    EXPECT_FALSE(controller->isIdleForInterruption());
}

// --- Starting -------------------------------------------------------------------

using SessionStart = ControllerFixture;

// One optional sign and then only ASCII digits, with a value up to 65535. Zero may carry a minus
// sign, leading zeros are unlimited, and blanks, hex and digits of other scripts are refused.
TEST(PortText, ParsesUnsignedSixteenBitDecimal) {
    // The 20-digit text exceeds even 64 bits, so the parser has to reject overflow and not let it
    // wrap into the valid range.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"9000", 9000},
        {"+80", 80},
        {"0", 0},
        {"-0", 0},
        {"-000", 0},
        {"00080", 80},
        {"65535", 65535},
        {"000000000065535", 65535},
        {"65536", std::nullopt},
        {"70000", std::nullopt},
        {"-1", std::nullopt},
        {"80a", std::nullopt},
        {"", std::nullopt},
        {" 80", std::nullopt},
        {"80 ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"\xD9\xA3", std::nullopt},
        {"0x50", std::nullopt},
    };
    // The quotes in the failure message make leading, trailing and empty texts visible.
    for (auto& [text, expected] : cases)
        EXPECT_EQ(SenderController::parsePort(text), expected) << '"' << text << '"';
}

// The attempt ends before a session is made. It still moves the generation on and reports the USB
// link as down, but it is not a failure: the phase stays waiting and no retry is scheduled.
TEST_F(SessionStart, AnUnparsablePortStartsNothingAndKeepsTheStatus) {
    createIdle();
    controller->port = std::string("80a");
    // Set to a text that neither a start nor a failure would produce, so that any write to the
    // status shows.
    controller->status = std::string("Stopped");
    auto generation = controller->senderGeneration();
    // Drops what creation recorded, so the exact list below belongs to connect() alone.
    network->events.clear();
    controller->connect();
    EXPECT_EQ(factory->sessions.size(), 0u);
    EXPECT_FALSE(controller->running.get());
    EXPECT_EQ(controller->connectionPhase.get(), Phase::waiting);
    EXPECT_EQ(controller->status.get(), "Stopped");
    EXPECT_EQ(controller->senderGeneration(), generation + 1);
    EXPECT_THAT(network->events, ElementsAre("usb=false", "refresh"));
    // No retry either.
    main.advance(seconds(10));
    EXPECT_EQ(factory->sessions.size(), 0u);
}

// Two moments matter: whether a host is stored is looked up when connecting, but its text was read
// at creation. The number 5 counts as stored, yet the session dials the default 127.0.0.1.
TEST_F(SessionStart, AnyStoredHostMakesATcpSessionToTheHostReadAtCreation) {
    createIdle();
    // Stored after creation: present now, but the text is the one read then.
    settings.set("host", std::int64_t(5));
    controller->connect();
    auto* tcp = tcpOf(session().request);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->endpoint, (net::Endpoint{"127.0.0.1", 9000}));
    EXPECT_FALSE(tcp->service);

    // Only a new controller reads the new host and port texts. The old request pointer is not used
    // after this; it is fetched again from the new session.
    release();
    settings.set("host", std::string("device.test"));
    settings.set("port", std::string("+7000"));
    // With the key gone the controller starts by itself, so this half needs no connect().
    settings.remove("autostart");
    create();
    tcp = tcpOf(session().request);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->endpoint, (net::Endpoint{"device.test", 7000}));
}

// A chosen Wi-Fi service comes before both other inputs: the stored host would otherwise redirect
// the session, and the port text "bad" would prevent the start.
TEST_F(SessionStart, AWiFiTargetDialsTheServiceWhateverThePortSays) {
    createIdle();
    settings.set("host", std::string("ignored"));
    controller->port = std::string("bad");
    bonjour({service("Pad")});
    controller->selectTarget(ConnectionTarget::wifi(service("Pad")));
    controller->connect();
    auto* tcp = tcpOf(session().request);
    ASSERT_NE(tcp, nullptr);
    ASSERT_TRUE(tcp->service);
    EXPECT_EQ(tcp->service->name, "Pad");
    EXPECT_EQ(session().request.endpointName, "Pad (Wi-Fi)");
}

// The session gets the values current at the time of connecting, as the assignments are made after
// creation and before connect().
TEST_F(SessionStart, TheSessionGetsModeQualityAndCode) {
    createIdle();
    controller->mode = CaptureMode::extend;
    controller->quality = StreamQuality::fast;
    controller->pairingCode = std::string("123456");
    controller->connect();
    EXPECT_EQ(session().request.mode, CaptureMode::extend);
    EXPECT_EQ(session().request.quality, StreamQuality::fast);
    EXPECT_EQ(session().request.pairingCode, "123456");
}

// An unchanged generation matters as much as the missing second session: moving it would make the
// running session's reports look outdated.
TEST_F(SessionStart, StartWhileRunningChangesNothing) {
    create();
    auto generation = controller->senderGeneration();
    controller->start();
    EXPECT_EQ(controller->senderGeneration(), generation);
    EXPECT_EQ(factory->sessions.size(), 1u);
}

// --- Failures and the retry ------------------------------------------------------

using StartFailure = ControllerFixture;

// A failed start is stopped once, dropped and reported in both the status and the log. As the
// controller is still armed, it then tries again with a new session.
TEST_F(StartFailure, IsReportedAndRetriedAfterThreeSeconds) {
    create();
    auto first = factory->last();
    first->failStart("no display");
    // Failing the continuation does not yet deliver the error; the waiting start task has to run
    // before the controller can react.
    run();
    EXPECT_EQ(controller->connectionPhase.get(), Phase::failed);
    EXPECT_EQ(controller->status.get(), "Failed: no display");
    EXPECT_TRUE(log.contains("sender failed to start: no display"));
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(controller->sender(), nullptr);
    EXPECT_FALSE(controller->running.get());
    main.advance(seconds(2.9));
    EXPECT_EQ(factory->sessions.size(), 1u);
    // 2.9 s + 0.2 s = 3.1 s after the failure, just beyond the 3-second wait.
    main.advance(seconds(0.2));
    ASSERT_EQ(factory->sessions.size(), 2u);
    EXPECT_TRUE(controller->running.get());
    EXPECT_EQ(controller->status.get(), "Starting…");
}

// Both calls move the generation that the waiting retry remembers. When its time comes it finds
// another number and starts nothing, so neither a stopped controller nor a replaced session is
// disturbed.
TEST_F(StartFailure, StopOrConnectWithinTheWaitWinsOverTheRetry) {
    create();
    session().failStart("boom");
    run();
    controller->stop();
    EXPECT_EQ(controller->status.get(), "Stopped");
    main.advance(seconds(5));
    EXPECT_EQ(factory->sessions.size(), 1u);

    controller->connect();  // arms and starts at once
    ASSERT_EQ(factory->sessions.size(), 2u);
    session().failStart("again");
    run();
    // One second into the wait of three, so the retry is still pending when connect() overtakes
    // it. The 5 seconds below run past its due time.
    main.advance(seconds(1));
    controller->connect();  // failed: replaced at once
    ASSERT_EQ(factory->sessions.size(), 3u);
    main.advance(seconds(5));
    EXPECT_EQ(factory->sessions.size(), 3u);  // the pending retry found the generation moved
}

// Cancelling is no failure: the phase stays waiting, the controller still counts as running, and
// no second session appears.
TEST_F(StartFailure, ACancelledStartIsNeitherReportedNorRetried) {
    create();
    // Cancels the start-up alone. A stop through the controller would also retire the session and
    // hide how a bare cancellation is treated.
    session().cancelStart();
    run();
    EXPECT_EQ(controller->connectionPhase.get(), Phase::waiting);
    EXPECT_TRUE(controller->running.get());
    main.advance(seconds(5));
    EXPECT_EQ(factory->sessions.size(), 1u);
}

// Being armed decides only about the retry: the failure itself is still reported, and 10 seconds
// later there is no new session.
TEST_F(StartFailure, ADisarmedControllerStaysFailed) {
    create();
    // Clears the flag alone; stop() would end the session too, and then there would be no failure
    // to report.
    controller->shouldStayArmed = false;
    session().failStart("boom");
    run();
    main.advance(seconds(10));
    EXPECT_EQ(factory->sessions.size(), 1u);
    EXPECT_EQ(controller->connectionPhase.get(), Phase::failed);
}

// The clocks differ during sleep. The retry has used 1 of its 3 seconds when the hour passes on
// the boot clock, so it is overdue at once, while the permission poll still has time left.
TEST_F(StartFailure, TheRetryWaitCountsWhileTheMachineSleeps) {
    create();
    session().failStart("boom");
    run();
    main.advance(seconds(1));
    // Taken just before the sleep, so an unchanged count proves that the steady timers did not
    // move with the boot clock.
    auto polls = probe->reads;
    // An hour asleep: steady timers (the 3-second permission poll) keep their
    // remaining time; the retry on the boot clock is due on waking.
    boot.suspend(std::chrono::hours(1));
    run();
    EXPECT_EQ(factory->sessions.size(), 2u);
    EXPECT_EQ(probe->reads, polls);
}

// The restart makes the second session the current one. However the first one's start-up ends, it
// must not mark the second as failed, stop it or reach the log.
TEST_F(StartFailure, AStartErrorOfAStaleSessionIsIgnored) {
    create();
    auto first = factory->last();
    controller->restartIfActive();
    ASSERT_EQ(factory->sessions.size(), 2u);
    first->failStart("late");
    run();
    EXPECT_NE(controller->connectionPhase.get(), Phase::failed);
    EXPECT_TRUE(controller->running.get());
    EXPECT_FALSE(log.mentions("late"));
}

// --- Callbacks ------------------------------------------------------------------

using SessionReports = ControllerFixture;

TEST_F(SessionReports, PhaseAndStatusReachTheControllerAndTheLog) {
    create();
    session().callbacks.onPhase(Phase::connecting);
    session().callbacks.onStatus("Securing USB connection…");
    EXPECT_EQ(controller->connectionPhase.get(), Phase::connecting);
    EXPECT_EQ(controller->status.get(), "Securing USB connection…");
    EXPECT_TRUE(log.contains("status: Securing USB connection…"));
}

// Why nothing is saved in this launch stays on every status line; the log's
// status lines stay the session's own.
TEST_F(SessionReports, ALaunchNoticeEndsEveryStatus) {
    const std::string notice = "Could not read the settings file /s/settings.json. Changes are not saved.";
    settings.set("autostart", false);
    // Built by hand because create() would make its own environment without the notice.
    auto env = environment();
    env.statusNotice = notice;
    controller = SenderController::create(std::move(env));
    run();
    // The notice stands on a line of its own below the status text.
    auto shown = [&](const std::string& text) { return text + "\n" + notice; };
    EXPECT_EQ(controller->status.get(), shown("Idle"));
    controller->connect();
    EXPECT_EQ(controller->status.get(), shown("Starting…"));
    session().callbacks.onStatus("Securing USB connection…");
    EXPECT_EQ(controller->status.get(), shown("Securing USB connection…"));
    EXPECT_TRUE(log.contains("status: Securing USB connection…"));
    session().failStart("boom");
    run();
    EXPECT_EQ(controller->status.get(), shown("Failed: boom"));
    // Exactly 3 seconds are enough: a wait is over once its due time is reached, not only after
    // it.
    main.advance(seconds(3));
    ASSERT_EQ(factory->sessions.size(), 2u);
    // As a session does: it stops its own start-up, then asks.
    session().requestPairing("Enter the code.");
    EXPECT_EQ(controller->status.get(), shown("Pairing code required"));
    controller->stop();
    EXPECT_EQ(controller->status.get(), shown("Stopped"));
    // The notice belongs to what is shown; the log must get each status before the notice is
    // added.
    EXPECT_FALSE(log.mentions(notice));
}

// A session can still report after it was retired. Each of the four late reports must leave phase,
// status, pairing message, log and network monitor untouched.
TEST_F(SessionReports, ReportsOfAStoppedSessionAreDropped) {
    create();
    // The copy still leads into the controller, so nothing but the controller's own check can hold
    // these reports back.
    auto old = factory->last()->callbacks;
    controller->stopSender();
    // Stopping may leave traces of its own, so log and events are emptied first; any entry found
    // below comes from a late report.
    log.clear();
    network->events.clear();
    old.onPhase(Phase::streaming);
    old.onStatus("late");
    old.onSecurityEstablished();
    old.onPairingRequired("late");
    EXPECT_EQ(controller->connectionPhase.get(), Phase::waiting);
    EXPECT_NE(controller->status.get(), "late");
    EXPECT_TRUE(controller->pairingMessage.get().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(network->events.empty());
}

// A secured connection uses up the pairing code. Over USB it raises the USB flag and remembers no
// name; over Wi-Fi it stores the service name and the flag stays down.
TEST_F(SessionReports, SecurityEstablishedOverUsbAndOverWiFi) {
    create();
    controller->pairingCode = std::string("123456");
    network->events.clear();
    session().callbacks.onSecurityEstablished();
    EXPECT_TRUE(controller->pairingCode.get().empty());
    EXPECT_THAT(network->events, ElementsAre("usb=true", "refresh"));
    EXPECT_FALSE(settings.contains("rememberedSecureWiFiName"));
    network->events.clear();
    session().callbacks.onSecurityLost();
    EXPECT_THAT(network->events, ElementsAre("usb=false", "refresh"));

    bonjour({service("Pad")});
    controller->selectTarget(ConnectionTarget::wifi(service("Pad")));
    network->events.clear();
    // session() is looked up again after the change of target, so the report comes from the newest
    // session.
    session().callbacks.onSecurityEstablished();
    EXPECT_EQ(settings.readString("rememberedSecureWiFiName"), "Pad");
    EXPECT_THAT(network->events, ElementsAre("usb=false", "refresh"));
}

// A stored host gives a TCP session that belongs to no service, so there is no name to remember.
// The text equals the default, which shows again that being stored is what counts.
TEST_F(SessionReports, TheHostOverrideRemembersNoWiFiService) {
    settings.set("host", std::string("127.0.0.1"));
    create();
    session().callbacks.onSecurityEstablished();
    EXPECT_FALSE(settings.contains("rememberedSecureWiFiName"));
    EXPECT_THAT(network->events, ::testing::Contains("usb=false"));
}

// --- Pairing ------------------------------------------------------------------------

using Pairing = ControllerFixture;

TEST_F(Pairing, ARequestRetiresTheSessionSoLateReportsCannotLoopIntoARetry) {
    create();
    // Kept because the same session must go on reporting after the controller has dropped it. Its
    // callback is called directly, so its start-up is still open when the controller hears the
    // request.
    auto asking = factory->last();
    asking->callbacks.onPairingRequired(
        "Enter the six-digit code shown in Sundervale on the iPhone or iPad.");
    EXPECT_EQ(controller->connectionPhase.get(), Phase::pairing);
    EXPECT_EQ(controller->sender(), nullptr);
    EXPECT_FALSE(controller->running.get());
    EXPECT_EQ(controller->status.get(), "Pairing code required");
    EXPECT_EQ(controller->pairingMessage.get(),
              "Enter the six-digit code shown in Sundervale on the iPhone or iPad.");
    // Still armed, and yet no retry may follow: the pairing phase waits for the user, and a new
    // session without a code would only ask again.
    EXPECT_TRUE(controller->shouldStayArmed.get());
    // The session reports on its way down: a failed phase, then its start ends with an error.
    asking->callbacks.onPhase(Phase::failed);
    asking->failStart("handshake stopped");
    run();
    // Well beyond the 3-second wait, so a retry set off by the late failure would have shown up as
    // a second session.
    main.advance(seconds(10));
    EXPECT_EQ(controller->connectionPhase.get(), Phase::pairing);
    EXPECT_EQ(controller->status.get(), "Pairing code required");
    EXPECT_EQ(factory->sessions.size(), 1u);
}

// A code is submitted when it has six characters as a reader counts them, whatever they are. The
// emoji with its skin tone is two code points but counts as one, so with five digits it makes six;
// the accented e with four digits makes only five.
TEST_F(Pairing, SubmittingCountsUserPerceivedCharacters) {
    const std::pair<const char*, bool> cases[] = {
        {"12345", false},
        {"1234567", false},
        {"123456", true},
        {"123 56", true},                                            // a blank is a character
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6", true},  // Arabic-Indic digits
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
         "12345",
         true},  // one emoji with a skin tone
        {"e\xCC\x81"
         "2345",
         false},  // é as two code points is one character
        {"", false},
    };
    for (auto& [code, restarts] : cases) {
        // Each case gets a fresh idle controller, so a session can only come from submitting the
        // code.
        createIdle();
        controller->pairingCode = std::string(code);
        controller->submitPairingCode();
        EXPECT_EQ(factory->sessions.size(), restarts ? 1u : 0u) << code;
        if (restarts) {
            EXPECT_TRUE(controller->shouldStayArmed.get());
            // The code reaches the session byte for byte; the count decides only whether it is
            // accepted.
            EXPECT_EQ(session().request.pairingCode, code);
        }
        release();
        // Emptied so that the next case again expects either no session or one.
        factory->sessions.clear();
    }
}

// stop() disarms the controller but leaves the pairing exchange as it is, so a half-typed code and
// the question it answers are still there.
TEST_F(Pairing, StopKeepsTheMessageAndTheCode) {
    create();
    session().requestPairing("code?");
    controller->pairingCode = std::string("12");
    controller->stop();
    EXPECT_EQ(controller->pairingMessage.get(), "code?");
    EXPECT_EQ(controller->pairingCode.get(), "12");
    EXPECT_FALSE(controller->shouldStayArmed.get());
}

// --- Connect, restart -----------------------------------------------------------------

using Operations = ControllerFixture;

// connect() depends on the phase: while connecting it asks the existing session to reconnect and
// makes no new one, after a failure it stops the old session and starts another.
TEST_F(Operations, ConnectReconnectsALiveSessionAndReplacesAFailedOne) {
    create();
    session().callbacks.onPhase(Phase::connecting);
    controller->connect();
    EXPECT_EQ(session().reconnects, 1);
    EXPECT_EQ(factory->sessions.size(), 1u);
    // A session that failed by itself stays referenced and running.
    session().callbacks.onPhase(Phase::failed);
    // Unlike a start-up that ends with an error, a failed phase does not make the controller drop
    // its session, so connect() must still stop it.
    EXPECT_TRUE(controller->running.get());
    controller->connect();
    // The first session is addressed by index because session() now returns its replacement.
    EXPECT_EQ(factory->sessions[0]->stops, 1);
    EXPECT_EQ(factory->sessions.size(), 2u);
}

// Covers three states: idle and disarmed does nothing, armed but not running starts a session, and
// running stops the session and makes a new one.
TEST_F(Operations, RestartIfActiveOnlyWhenRunningOrArmed) {
    createIdle();
    controller->restartIfActive();
    EXPECT_EQ(factory->sessions.size(), 0u);
    // Setting the flag starts nothing by itself; otherwise the restart that follows would have
    // made a second session.
    controller->shouldStayArmed = true;
    controller->restartIfActive();
    EXPECT_EQ(factory->sessions.size(), 1u);
    controller->restartIfActive();
    EXPECT_EQ(factory->sessions.size(), 2u);
    EXPECT_EQ(factory->sessions[0]->stops, 1);
}

// stopSender() only ends the session and leaves the last status standing, whereas stop() replaces
// it with "Stopped".
TEST_F(Operations, StopSenderKeepsTheStatus) {
    create();
    session().callbacks.onStatus("Streaming");
    controller->stopSender();
    EXPECT_EQ(controller->status.get(), "Streaming");
    EXPECT_FALSE(controller->running.get());
    EXPECT_EQ(controller->sender(), nullptr);
}

}  // namespace
}  // namespace sv::app::testing

namespace sv::app::testing {
namespace {

// Without a session factory each start fails in the ordinary way: the error is shown and logged,
// and the armed controller goes on retrying.
TEST(BareController, RunsWithoutAnyOptionalPiece) {
    auto time = std::make_shared<ManualTimeSource>();
    ManualExecutor main(time);
    SimulatedBootClock boot(time);
    Settings settings;
    sv::testing::RecordingLog log;
    AppActivation activation;
    // Only the five required pieces are given; session factory, shell, browser, USB watcher, login
    // items and the rest stay empty.
    auto controller = SenderController::create({main, settings, log, boot, activation});
    main.runUntilIdle();
    EXPECT_EQ(controller->connectionPhase.get(), MacConnectionPhase::failed);
    EXPECT_EQ(controller->status.get(), "Failed: Streaming is not available in this build.");
    // The failed phase alone would allow an interruption, but without a shell there is no one to
    // agree to it.
    EXPECT_FALSE(controller->isIdleForInterruption());
    controller->presentation = AppPresentation::dock;  // no shell: persisted only
    // The login-item monitor exists even without a service behind it and answers with a message
    // instead of calling one.
    controller->loginItem->setEnabled(true);
    EXPECT_EQ(controller->loginItem->message.get(), "Starting at login is not available.");
    main.advance(seconds(3));
    // One failure comes from creation and at least one more from the retry 3 seconds later. The
    // text is only the common beginning, so it matches whatever the reason.
    EXPECT_TRUE(log.count("sender failed to start: ") >= 2);
    controller->stop();
    EXPECT_EQ(controller->status.get(), "Stopped");
}

}  // namespace
}  // namespace sv::app::testing
