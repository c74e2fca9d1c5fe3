// The permission and login-item monitors, the setup progress and the page and
// step enumerations.
#include <gmock/gmock.h>

#include "ControllerFixture.h"

namespace sv::app::testing {
namespace {

using loginitem::LoginItemStatus;
using ::testing::ElementsAre;

// Drives the monitors directly, without a controller. As in ControllerFixture, time is declared
// before the executor that is built on it.
struct MonitorFixture : ::testing::Test {
    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    ManualExecutor main{time};
    sv::testing::RecordingLog log;
    AppActivation activation;
    std::shared_ptr<FakePermissionProbe> probe = std::make_shared<FakePermissionProbe>();
    std::shared_ptr<FakeLoginItems> items = std::make_shared<FakeLoginItems>();
};

using PermissionMonitorTest = MonitorFixture;

// The clock is taken just short of the 3-second mark and then just past it, which pins the
// interval from both sides. The second half checks that a dropped monitor leaves neither a timer
// nor an activation handler that still reads.
TEST_F(PermissionMonitorTest, PollsEveryThreeSecondsAndOnActivationUntilItGoesAway) {
    probe->screen = true;
    auto monitor = PermissionMonitor::create(main, probe, activation, log);
    EXPECT_TRUE(monitor->screenRecording.get());
    EXPECT_FALSE(monitor->accessibility.get());
    int published = 0;
    // Subscribed after creation, so the first reading, made while the monitor was created, is not
    // in the count.
    auto sub = monitor->accessibility.onPublish([&](const bool&) { ++published; });
    // Granted in the background: seen within 3 seconds, without activation.
    probe->access = true;
    main.advance(seconds(2.9));
    EXPECT_FALSE(monitor->accessibility.get());
    // 2.9 s + 0.2 s = 3.1 s, just past the first poll at 3 s. The next advance ends at 6.1 s and
    // takes in the second poll at 6 s, which gives the two publications expected below.
    main.advance(seconds(0.2));
    EXPECT_TRUE(monitor->accessibility.get());
    main.advance(seconds(3));
    EXPECT_EQ(published, 2);  // every read publishes, also an unchanged one
    activation.didBecomeActive();
    main.runUntilIdle();
    EXPECT_EQ(published, 3);
    // The poll holds the monitor weakly and stops with it.
    sub.reset();
    monitor.reset();
    // Taken after the monitor is gone. Ten more seconds would cover at least three polls, so an
    // unchanged count shows that none ran.
    auto reads = probe->reads;
    main.advance(seconds(10));
    activation.didBecomeActive();
    main.runUntilIdle();
    EXPECT_EQ(probe->reads, reads);
    // Also rules out a timer that wakes up, finds no monitor and does nothing.
    EXPECT_EQ(time->pendingCount(), 0u);
}

// The request reads the permission afresh: after the grant no second line is logged, and the
// published value turns true although no time has passed and no poll has run.
TEST_F(PermissionMonitorTest, RequestingAccessibilityLogsOnlyWhenMissing) {
    auto monitor = PermissionMonitor::create(main, probe, activation, log);
    monitor->requestAccessibility();
    EXPECT_EQ(log.count("Accessibility permission missing — prompt requested"), 1u);
    probe->access = true;
    monitor->requestAccessibility();
    // The shorter text matches any line with this beginning, whatever its ending, so one match
    // means that the second request added nothing.
    EXPECT_EQ(log.count("Accessibility permission missing"), 1u);
    EXPECT_TRUE(monitor->accessibility.get());
}

using LoginItemMonitorTest = MonitorFixture;

// Awaiting approval counts as not enabled, and the hint belongs to that state alone: it goes away
// once the status read is enabled.
TEST_F(LoginItemMonitorTest, StatusAndTheApprovalHint) {
    items->current = LoginItemStatus::requiresApproval;
    auto monitor = LoginItemMonitor::create(items, activation);
    EXPECT_FALSE(monitor->enabled.get());
    EXPECT_TRUE(monitor->requiresApproval.get());
    EXPECT_EQ(monitor->message.get(), "Allow Sundervale under the desktop's settings \u2192 Autostart.");
    items->current = LoginItemStatus::enabled;
    // This monitor was created without an executor. The new status is visible as soon as the call
    // returns, so nothing needs to be run first.
    activation.didBecomeActive();
    EXPECT_TRUE(monitor->enabled.get());
    EXPECT_FALSE(monitor->requiresApproval.get());
    EXPECT_EQ(monitor->message.get(), "");
}

// Follows one error through its life: a failed call sets it, a refresh that finds the item
// unregistered keeps it, and the next successful call clears it.
TEST_F(LoginItemMonitorTest, ErrorsStayUntilReplacedAndBusyGuardsTheCall) {
    auto monitor = LoginItemMonitor::create(items, activation);
    std::vector<bool> busy;
    auto sub = monitor->busy.onPublish([&](const bool& b) { busy.push_back(b); });
    items->failure = "disk full";
    monitor->setEnabled(true);
    // Busy must go back to false when the service throws as well; otherwise the guard tested at
    // the end would block later calls.
    EXPECT_THAT(busy, ElementsAre(true, false));
    EXPECT_EQ(monitor->message.get(), "disk full");
    EXPECT_FALSE(monitor->enabled.get());
    monitor->refresh();  // not registered: the error stays
    EXPECT_EQ(monitor->message.get(), "disk full");

    items->failure.clear();
    monitor->setEnabled(true);
    EXPECT_TRUE(monitor->enabled.get());
    EXPECT_EQ(monitor->message.get(), "");
    monitor->setEnabled(false);
    EXPECT_FALSE(monitor->enabled.get());
    EXPECT_FALSE(monitor->requiresApproval.get());
    EXPECT_EQ(monitor->message.get(), "");

    // A call made while one is in progress does nothing.
    monitor->busy = true;
    monitor->setEnabled(true);
    // The first "register" is the attempt that threw, the second the one that worked. The call
    // made while busy adds no fourth entry.
    EXPECT_THAT(items->calls, ElementsAre("register", "register", "unregister"));
}

TEST(SetupProgress, FlagsReadPublishAndPersist) {
    Settings settings;
    // Stored as text on purpose: reading accepts "yes" as true, while a later assignment stores a
    // real boolean.
    settings.set("setup.verified", std::string("yes"));
    MacSetupProgress progress(settings);
    EXPECT_FALSE(progress.prepared.get());
    EXPECT_TRUE(progress.connectionVerified.get());
    EXPECT_FALSE(settings.contains("setup.prepared"));  // reading writes nothing
    progress.finished = true;
    EXPECT_EQ(settings.readBool("setup.finished"), true);
    progress.connectionVerified = true;  // unchanged, written all the same
    // Compares the stored value itself, since readBool() would be satisfied by the old "yes" too.
    EXPECT_EQ(settings.value("setup.verified"), SettingValue(true));
    progress.prepared = true;
    progress.displayOnly = false;
    EXPECT_EQ(settings.readBool("setup.prepared"), true);
    // readBool() gives an optional, so this passes only if false was really written; a missing key
    // would not compare equal to false.
    EXPECT_EQ(settings.readBool("setup.displayOnly"), false);
}

TEST(SetupProgress, StartupReadiness) {
    // The ready state from which the cases depart. The second flag is screen recording, the third
    // the input permission and the fourth display only, which is the one that may be false here.
    const MacSetupSnapshot all{true, true, true, false, true};
    struct Case {
        bool login, armed;
        MacSetupSnapshot s;
        bool ready;
    };
    // Each row that is not ready differs from the ready state in exactly one flag, so a condition
    // missing from the check makes its own row fail.
    const Case cases[] = {
        {true, true, all, true},
        {true, true, {true, true, false, true, true}, true},  // display only needs no input permission
        {true, true, {true, true, false, false, true}, false},
        {false, true, all, false},
        {true, false, all, false},
        {true, true, {false, true, true, false, true}, false},
        {true, true, {true, false, true, false, true}, false},
        {true, true, {true, true, true, false, false}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isStartupReady(c.login, c.armed, c.s), c.ready);
}

TEST(SetupProgress, SnapshotJoinsProgressAndPermissions) {
    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    ManualExecutor main{time};
    sv::testing::RecordingLog log;
    AppActivation activation;
    auto probe = std::make_shared<FakePermissionProbe>();
    // Granted before the monitor is created, because the snapshot uses the monitor's first
    // reading; no time passes here for a poll.
    probe->screen = true;
    auto permissions = PermissionMonitor::create(main, probe, activation, log);
    Settings settings;
    MacSetupProgress progress(settings);
    progress.displayOnly = true;
    // Two flags are true, one from each source: screen recording from the monitor and display only
    // from the progress.
    EXPECT_EQ(progress.snapshot(*permissions), (MacSetupSnapshot{false, true, false, true, false}));
}

// These texts and numbers have to match exactly: a different letter case or a number outside the
// range gives no value rather than a nearby one.
TEST(Enumerations, RawValuesAreExact) {
    EXPECT_EQ(macPageFromRaw("settings"), MacPage::settings);
    EXPECT_EQ(macPageFromRaw("Settings"), std::nullopt);
    EXPECT_EQ(macSetupStepFromRaw(2), MacSetupStep::control);
    EXPECT_EQ(macSetupStepFromRaw(5), std::nullopt);
    EXPECT_EQ(macSetupStepFromRaw(-1), std::nullopt);
    EXPECT_EQ(title(MacSetupStep::startup), "Automatic startup");
    EXPECT_EQ(appPresentationFromRaw("background"), AppPresentation::background);
    EXPECT_EQ(appPresentationFromRaw("menubar"), std::nullopt);
    EXPECT_EQ(title(AppPresentation::background), "Background only");
    // The round trip catches a case whose text was changed in one direction only, as well as two
    // cases that share a text.
    for (auto p : allMacPages) EXPECT_EQ(macPageFromRaw(rawValue(p)), p);
    for (auto p : allAppPresentations) EXPECT_EQ(appPresentationFromRaw(rawValue(p)), p);
}

}  // namespace
}  // namespace sv::app::testing
