#include <gtest/gtest.h>

#include <functional>

#include "CheckerFixture.h"
#include "updates/ManifestRequest.h"

namespace sv::updates {
namespace {

using testing::CheckerFixture;
using testing::validManifest;

// In seconds, the unit that advance() takes.
constexpr double kDay = 86'400;
const std::string kStatusOn = "Automatic checks run once a day. Downloads open in your browser.";
const std::string kStatusOff = "Automatic checks are off. You can still check manually.";

TEST(UpdateCheckerTests, FirstAutomaticCheckAtThirtySecondsThenOncePerDay) {
    CheckerFixture f;
    auto& c = f.start();
    EXPECT_EQ(c.message.get(), kStatusOn);
    // Stops a tenth of a second short of the 30-second mark, so that the next step lands exactly
    // on it.
    f.advance(29.9);
    EXPECT_EQ(f.fetch.calls, 0);
    f.advance(0.1);
    ASSERT_EQ(f.fetch.calls, 1);
    EXPECT_TRUE(c.checking.get());
    // The attempt is stored before the fetch ends.
    EXPECT_EQ(f.storedPolicy().lastCheckAttempt, f.now());

    f.fetch.succeed(validManifest("9.4.2", 420));
    f.settle();
    EXPECT_FALSE(c.checking.get());
    EXPECT_EQ(c.message.get(), "Sundervale 9.4.2 (420) is available.");
    EXPECT_EQ(c.availableUpdate.get(), validManifest("9.4.2", 420));
    EXPECT_TRUE(c.automaticUpdatePending.get());
    EXPECT_EQ(c.reminderUpdate.get(), validManifest("9.4.2", 420));

    // Ticks every 60 seconds, but no second check within the day.
    f.advance(kDay - 61);
    EXPECT_EQ(f.fetch.calls, 1);
    f.advance(61);
    EXPECT_EQ(f.fetch.calls, 2);
}

TEST(UpdateCheckerTests, AnAttemptTwentyThreeHoursAgoWaitsAnotherHour) {
    CheckerFixture f;
    auto p = f.anchored();
    // 23 hours have passed, so the check is due 3,600 s after the start. That falls between the
    // ticks at 3,570 s and 3,630 s, and the later one runs it. The steps below stop at 30 s, 3,540
    // s and 3,630 s.
    p.lastCheckAttempt = f.now() + -23 * 3600.0;
    f.store(p);
    f.start();
    f.advance(30);
    EXPECT_EQ(f.fetch.calls, 0);
    f.advance(3600 - 60 - 30);
    EXPECT_EQ(f.fetch.calls, 0);
    f.advance(90);
    EXPECT_EQ(f.fetch.calls, 1);
}

TEST(UpdateCheckerTests, AWallClockJumpNeitherForcesNorSkipsAChecksDueTime) {
    CheckerFixture f;
    auto& c = f.startWithUpdate(validManifest());
    // Puts the card away for a day, so the forward jump also tests that a reminder does not come
    // back early.
    c.remindTomorrow();
    // The user sets the clock three days forward: nothing is due for that.
    f.time().jumpWall(seconds(3 * kDay));
    f.advance(600);
    EXPECT_EQ(f.fetch.calls, 1);
    EXPECT_FALSE(c.reminderUpdate.get());
    // ... and back by a week: the check still comes a day after the last one.
    f.time().jumpWall(seconds(-7 * kDay));
    // Together with the 600 s above this makes 86,310 s of real waiting, 90 s short of a day. The
    // following 120 s carry the clock past the due time and the next tick, whatever the wall clock
    // says.
    f.advance(kDay - 600 - 30 - 60);
    EXPECT_EQ(f.fetch.calls, 1);
    f.advance(120);
    EXPECT_EQ(f.fetch.calls, 2);
}

// The user sets the clock a day and an hour forward: past the day that
// "Remind Me Tomorrow" and a seen reminder wait, short of the two days after
// which an update is no longer reminded about. Whatever runs next must move
// the stored dates with the clock before it reads or writes one; otherwise a
// postponed card comes back at once (and stays), a date written in the new
// time is moved again by the next reconciliation and lands a day ahead (a
// seen card reminded about a day late, a check repeated at the next tick, a
// found update not reminded about), or the start-up delay is cut short.
TEST(UpdateCheckerTests, EveryActionMovesTheStoredDatesWithAWallClockSetADayAndAnHourForward) {
    using Step = std::function<void(CheckerFixture&)>;
    struct Case {
        const char* name;
        Step before;  // before the clock is set forward
        Step act;     // right after
        bool card;
        bool pending;
    };
    const Step foundUpdate = [](CheckerFixture& f) { f.startWithUpdate(validManifest()); };
    const Case cases[] = {
        {"a refresh after Remind Me Tomorrow",
         [](CheckerFixture& f) { f.startWithUpdate(validManifest()).remindTomorrow(); },
         [](CheckerFixture& f) { f.checker->refreshAutomaticState(); }, false, false},
        {"a check by hand", foundUpdate,
         [](CheckerFixture& f) {
             f.checker->checkNow();
             f.settle();
             f.fetch.succeed(validManifest("9.4.0", 400));
             f.settle();
         },
         false, false},
        {"the answer to an automatic check",
         [](CheckerFixture& f) {
             f.startWithUpdate(validManifest());
             // The next day's check, in flight.
             f.advance(kDay);
             ASSERT_EQ(f.fetch.pending.size(), 1u);
         },
         [](CheckerFixture& f) {
             f.fetch.succeed(validManifest());
             f.settle();
         },
         true, true},
        {"the card coming on screen", foundUpdate,
         [](CheckerFixture& f) { f.checker->markReminderShown(validManifest()); }, true, false},
        {"Remind Me Tomorrow", foundUpdate, [](CheckerFixture& f) { f.checker->remindTomorrow(); }, false,
         false},
        {"a refresh within the start-up delay",
         [](CheckerFixture& f) {
             auto p = f.anchored();
             p.cachedManifest = validManifest();
             p.lastSuccessfulCheck = p.lastCheckAttempt = f.now() + -3600.0;
             f.store(p);
             f.start();
             f.advance(10);
         },
         [](CheckerFixture& f) { f.checker->refreshAutomaticState(); }, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CheckerFixture f;
        k.before(f);
        f.time().jumpWall(seconds(kDay + 3600));
        k.act(f);
        EXPECT_EQ(f.checker->reminderUpdate.get().has_value(), k.card);
        EXPECT_EQ(f.checker->automaticUpdatePending.get(), k.pending);

        // The next tick reconciles again: it repeats no check, and no stored
        // date lies ahead of the present.
        int fetches = f.fetch.calls;
        f.advance(60);
        EXPECT_EQ(f.fetch.calls, fetches);
        auto stored = f.storedPolicy();
        auto expectNotAhead = [&f](const char* field, const std::optional<Date>& date, double allowed) {
            if (date) {
                EXPECT_LE(*date - f.now(), allowed) << field << " lies ahead";
            }
        };
        expectNotAhead("lastCheckAttempt", stored.lastCheckAttempt, 0);
        expectNotAhead("lastSuccessfulCheck", stored.lastSuccessfulCheck, 0);
        expectNotAhead("lastReminder", stored.lastReminder, 0);
        expectNotAhead("remindAfter", stored.remindAfter, kDay);
    }
}

TEST(UpdateCheckerTests, TheLoopsSleepsCountWhileTheMachineSleeps) {
    CheckerFixture f;
    auto& c = f.startWithUpdate(validManifest());
    EXPECT_EQ(f.fetch.calls, 1);
    // Asleep for two days: the tick due meanwhile comes at once on waking,
    // and the check it finds due (by the boot clock) runs.
    f.bootClock.suspend(seconds(2 * kDay));
    f.settle();
    EXPECT_EQ(f.fetch.calls, 2);
    f.fetch.succeed(validManifest());
    f.settle();
    EXPECT_EQ(c.reminderUpdate.get(), validManifest());
}

TEST(UpdateCheckerTests, NoReminderBeforeThirtySecondsSinceCreation) {
    CheckerFixture f;
    auto p = f.anchored();
    p.cachedManifest = validManifest();
    // The last check is an hour old, so no new one falls due in this test. The reminder has to
    // come from the stored manifest alone, which the fetch count of zero at the end confirms.
    p.lastSuccessfulCheck = f.now() + -3600.0;
    p.lastCheckAttempt = f.now() + -3600.0;
    f.store(p);
    auto& c = f.create();
    // Started directly with a gate that is open from the beginning, so the gate cannot be what
    // holds the card back.
    c.startAutomaticChecks([] { return true; });
    // An update found in an earlier run is offered again at once...
    EXPECT_EQ(c.availableUpdate.get(), validManifest());
    // ... but no pending flag and no card yet.
    f.advance(10);
    // Asks for a new evaluation at 10 s, to show that the 30-second wait is a rule of the
    // evaluation and not merely an effect of the loop not having ticked yet.
    c.refreshAutomaticState();
    EXPECT_FALSE(c.automaticUpdatePending.get());
    EXPECT_FALSE(c.reminderUpdate.get());
    f.advance(20);
    EXPECT_TRUE(c.automaticUpdatePending.get());
    EXPECT_EQ(c.reminderUpdate.get(), validManifest());
    EXPECT_EQ(f.fetch.calls, 0);
}

TEST(UpdateCheckerTests, ACheckByHandDuringAnAutomaticOneJoinsIt) {
    CheckerFixture f;
    auto& c = f.start();
    f.advance(30);
    ASSERT_EQ(f.fetch.calls, 1);
    // No second fetch is started, but the pending one now counts as made by hand. Its result is
    // therefore reported with "up to date", where a purely automatic check would go back to the
    // status sentence.
    c.checkNow();
    f.settle();
    EXPECT_EQ(c.message.get(), "Checking the official Sundervale website…");
    EXPECT_EQ(f.fetch.calls, 1);
    f.fetch.succeed(validManifest("9.4.0", 400));
    f.settle();
    EXPECT_EQ(c.message.get(), "Sundervale is up to date.");
    EXPECT_FALSE(c.checking.get());
}

TEST(UpdateCheckerTests, ResultsOfAChecksByHand) {
    struct Case {
        const char* name;
        UpdateManifest manifest;
        std::string message;
        bool available;
    };
    auto newerSystem = validManifest("9.5.0", 500);
    newerSystem.minimumMacOS = "7.0";
    const Case cases[] = {
        {"newer version", validManifest("9.5.0", 500), "Sundervale 9.5.0 (500) is available.", true},
        {"same version, higher build", validManifest("9.4.0", 401), "Sundervale 9.4.0 (401) is available.",
         true},
        {"same version and build", validManifest("9.4.0", 400), "Sundervale is up to date.", false},
        {"older version", validManifest("9.3.9", 999), "Sundervale is up to date.", false},
        {"needs a newer system", newerSystem, "This update requires Linux 7.0 or later.", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CheckerFixture f;
        // The automatic check, answered with nothing new.
        auto& c = f.startWithUpdate(validManifest("9.4.0", 400));
        c.checkNow();
        f.settle();
        f.fetch.succeed(k.manifest);
        f.settle();
        EXPECT_EQ(c.message.get(), k.message);
        EXPECT_EQ(c.availableUpdate.get().has_value(), k.available);
        if (k.available) {
            // The user has read it: no card follows for a day.
            EXPECT_EQ(f.storedPolicy().lastReminder, f.now());
            EXPECT_FALSE(c.automaticUpdatePending.get());
            EXPECT_FALSE(c.reminderUpdate.get());
        }
    }
}

TEST(UpdateCheckerTests, AnAutomaticCheckShowsOnlyTheStatusForAnUpdateThisSystemCannotRun) {
    CheckerFixture f;
    auto& c = f.start();
    // Newer than the running version, so the required system is the one thing that keeps it from
    // being offered.
    auto m = validManifest("9.5.0", 500);
    m.minimumMacOS = "7.0";
    f.advance(30);
    f.fetch.succeed(m);
    f.settle();
    EXPECT_EQ(c.message.get(), kStatusOn);
    EXPECT_FALSE(c.availableUpdate.get());
    // The manifest is cached even though it is not offered. The cache holds what the website last
    // announced, and whether it applies is decided separately.
    EXPECT_EQ(f.storedPolicy().cachedManifest, m);
}

TEST(UpdateCheckerTests, AFailedCheckWithdrawsAnEarlierUpdate) {
    CheckerFixture f;
    auto& c = f.startWithUpdate(validManifest());
    ASSERT_TRUE(c.availableUpdate.get());
    ASSERT_TRUE(c.reminderUpdate.get());

    c.checkNow();
    f.settle();
    // A check by hand reports the failure with its reason, unlike an automatic one, which falls
    // back to the status sentence.
    f.fetch.fail(std::make_exception_ptr(UpdateCheckError(UpdateCheckError::Code::invalidResponse)));
    f.settle();
    EXPECT_EQ(c.message.get(), "Update check failed: The update server returned an invalid response.");
    EXPECT_FALSE(c.availableUpdate.get());
    EXPECT_FALSE(c.reminderUpdate.get());
    EXPECT_FALSE(c.automaticUpdatePending.get());
    EXPECT_FALSE(c.checking.get());
    auto stored = f.storedPolicy();
    // The failure clears the cached manifest but keeps the time of the attempt, because the day's
    // wait is counted from attempts and not from successes.
    EXPECT_FALSE(stored.cachedManifest);
    EXPECT_TRUE(stored.lastCheckAttempt);

    // A restart does not bring it back.
    auto& again = f.create();
    EXPECT_FALSE(again.availableUpdate.get());
}

TEST(UpdateCheckerTests, AnAutomaticFailureShowsTheStatusSentenceAndWaitsForTheNextDueTime) {
    CheckerFixture f;
    auto& c = f.start();
    f.advance(30);
    // A failed automatic check is not retried at the following ticks. The attempt at 30 s makes
    // the next one due at 86,430 s; the steps below stop at 86,370 s and then exactly there.
    f.fetch.fail(std::make_exception_ptr(std::runtime_error("The request timed out.")));
    f.settle();
    EXPECT_EQ(c.message.get(), kStatusOn);
    f.advance(kDay - 60);
    EXPECT_EQ(f.fetch.calls, 1);
    f.advance(60);
    EXPECT_EQ(f.fetch.calls, 2);
}

TEST(UpdateCheckerTests, TheSwitchTurnsAutomaticChecksAndRemindersOff) {
    CheckerFixture f;
    auto& c = f.startWithUpdate(validManifest());
    ASSERT_TRUE(c.reminderUpdate.get());

    // Takes effect at once, without waiting for a tick: the sentence changes, the card and the
    // pending flag go, and the choice is stored.
    c.setAutomaticChecksEnabled(false);
    EXPECT_EQ(c.message.get(), kStatusOff);
    EXPECT_FALSE(c.automaticUpdatePending.get());
    EXPECT_FALSE(c.reminderUpdate.get());
    EXPECT_EQ(f.settings.value(UpdateChecker::enabledKey), SettingValue(false));
    // Two days would bring further checks if the loop still fetched; the count stays at the one
    // made before the switch.
    f.advance(2 * kDay);
    EXPECT_EQ(f.fetch.calls, 1);

    // By hand it still works.
    c.checkNow();
    f.settle();
    ASSERT_EQ(f.fetch.calls, 2);
    f.fetch.succeed(validManifest("9.4.0", 400));
    f.settle();
    EXPECT_EQ(c.message.get(), "Sundervale is up to date.");

    // Stored off: the checker starts off.
    auto& again = f.create();
    EXPECT_FALSE(again.automaticChecksEnabled.get());
    EXPECT_EQ(again.message.get(), kStatusOff);
    // Only a stored Boolean counts.
    f.settings.set(UpdateChecker::enabledKey, std::string("no"));
    EXPECT_TRUE(f.create().automaticChecksEnabled.get());
}

TEST(UpdateCheckerTests, SkippingAVersionLastsAcrossRestartsButNotPastANewerOne) {
    CheckerFixture f;
    auto& c = f.startWithUpdate(validManifest("10.0"));
    ASSERT_EQ(c.reminderUpdate.get(), validManifest("10.0"));
    c.skipVersion();
    EXPECT_FALSE(c.reminderUpdate.get());
    EXPECT_FALSE(c.automaticUpdatePending.get());
    EXPECT_EQ(f.storedPolicy().skippedVersion, "10.0");

    // A second run on the same settings. The test reads f.checker from here on, because c belongs
    // to the first run. The earlier attempt is still stored, so the next fetch comes a day later
    // and not after 30 s.
    f.start();
    f.advance(kDay + 60);
    ASSERT_EQ(f.fetch.calls, 2);
    // Written differently from the skipped "10.0" but equal to it, as missing pieces count as 0.
    // Skipping therefore works by value and not by text: the update stays available, but no card
    // appears.
    f.fetch.succeed(validManifest("10.0.0"));
    f.settle();
    EXPECT_TRUE(f.checker->availableUpdate.get());
    EXPECT_FALSE(f.checker->automaticUpdatePending.get());
    EXPECT_FALSE(f.checker->reminderUpdate.get());

    f.advance(kDay);
    ASSERT_EQ(f.fetch.calls, 3);
    // Greater than the skipped version, so the reminder returns although the skip is still stored.
    f.fetch.succeed(validManifest("10.1"));
    f.settle();
    EXPECT_EQ(f.checker->reminderUpdate.get(), validManifest("10.1"));
    // skipVersion without a card does nothing.
    f.checker->remindTomorrow();
    f.checker->skipVersion();
    EXPECT_EQ(f.storedPolicy().skippedVersion, "10.0");
}

TEST(UpdateCheckerTests, RemindTomorrowAndDownload) {
    CheckerFixture f;
    auto& c = f.startWithUpdate(validManifest());
    ASSERT_TRUE(c.reminderUpdate.get());

    // Opening the download also postpones the reminder, just as asking for tomorrow does:
    // lastReminder is set to now and remindAfter to a day later.
    c.downloadUpdate();
    EXPECT_FALSE(c.reminderUpdate.get());
    EXPECT_FALSE(c.automaticUpdatePending.get());
    auto stored = f.storedPolicy();
    EXPECT_EQ(stored.lastReminder, f.now());
    EXPECT_EQ(stored.remindAfter, f.now() + kDay);
    EXPECT_EQ(f.opener->opened, std::vector<std::string>{validManifest().downloadURL.text()});

    // Back after a day (the next check confirms the update).
    f.advance(kDay - 60);
    EXPECT_FALSE(c.reminderUpdate.get());
    f.advance(60);
    f.fetch.succeed(validManifest());
    f.settle();
    EXPECT_EQ(c.reminderUpdate.get(), validManifest());

    // Reading the notes is no decision about the update, so the card stays.
    c.openReleaseNotes();
    EXPECT_EQ(f.opener->opened.back(), validManifest().releaseNotesURL.text());
    EXPECT_EQ(c.reminderUpdate.get(), validManifest());
}

TEST(UpdateCheckerTests, DownloadOfAnUpdateNoLongerApplicableDoesNothing) {
    CheckerFixture f;
    auto p = f.anchored();
    p.cachedManifest = validManifest("9.5");
    p.lastSuccessfulCheck = f.now();
    f.store(p);
    f.create();
    ASSERT_TRUE(f.checker->availableUpdate.get());
    // The same checker now runs a newer version (as after an update in place).
    f.version = "9.6";
    auto& newer = f.create();
    EXPECT_FALSE(newer.availableUpdate.get());
    // Comparing the whole policy shows that the calls below record no reminder, in addition to
    // opening no page.
    auto before = f.storedPolicy();
    newer.downloadUpdate();
    newer.openReleaseNotes();
    EXPECT_TRUE(f.opener->opened.empty());
    EXPECT_EQ(f.storedPolicy(), before);
}

TEST(UpdateCheckerTests, TheGateAndMarkingTheReminderShown) {
    CheckerFixture f;
    f.gateOpen = false;
    auto& c = f.startWithUpdate(validManifest());
    EXPECT_TRUE(c.automaticUpdatePending.get());
    EXPECT_FALSE(c.reminderUpdate.get());

    // The controller re-evaluates through its handle when what the gate reads changes.
    f.gateOpen = true;
    std::shared_ptr<UpdateCheckerHandle> handle = f.checker;
    handle->refreshAutomaticState();
    ASSERT_EQ(c.reminderUpdate.get(), validManifest());

    c.markReminderShown(validManifest("1.0"));
    EXPECT_TRUE(c.automaticUpdatePending.get());
    EXPECT_FALSE(f.storedPolicy().lastReminder);

    c.markReminderShown(validManifest());
    EXPECT_FALSE(c.automaticUpdatePending.get());
    EXPECT_EQ(f.storedPolicy().lastReminder, f.now());
    // The card stays while the gate allows...
    f.advance(60);
    EXPECT_EQ(c.reminderUpdate.get(), validManifest());
    // ... goes when it closes, and does not come back the same day.
    f.gateOpen = false;
    c.refreshAutomaticState();
    EXPECT_FALSE(c.reminderUpdate.get());
    f.gateOpen = true;
    c.refreshAutomaticState();
    EXPECT_FALSE(c.reminderUpdate.get());
}

TEST(UpdateCheckerTests, AStoredPolicyThatDoesNotDecodeIsReplaced) {
    CheckerFixture f;
    // The bytes spell {"lastReminder":1e300}. That is well-formed JSON with a finite number, so it
    // is the value that is refused and not the syntax.
    f.settings.set(AutomaticUpdatePolicy::storageKey,
                   Bytes{'{', '"', 'l', 'a', 's', 't', 'R', 'e', 'm', 'i', 'n',
                         'd', 'e', 'r', '"', ':', '1', 'e', '3', '0', '0', '}'});
    f.create();
    auto stored = f.storedPolicy();
    AutomaticUpdatePolicy expected;
    // The replacement is an empty policy apart from its clock reference, which ties the wall time
    // to the boot clock and the boot session.
    expected.clockReference = UpdateClockReference{f.now(), f.monotonic(), f.bootID};
    EXPECT_EQ(stored, expected);
}

TEST(UpdateCheckerTests, StartingTwiceKeepsOneLoopWithTheNewGate) {
    CheckerFixture f;
    auto& c = f.create();
    // Counts calls of the first gate. It has to stay at 0, since the second start replaces that
    // gate before the loop has ticked.
    int firstGate = 0;
    c.startAutomaticChecks([&firstGate] {
        ++firstGate;
        return true;
    });
    c.startAutomaticChecks([] { return false; });
    f.advance(30);
    EXPECT_EQ(f.fetch.calls, 1);
    f.fetch.succeed(validManifest());
    f.settle();
    EXPECT_EQ(firstGate, 0);
    EXPECT_FALSE(c.reminderUpdate.get());
    EXPECT_TRUE(c.automaticUpdatePending.get());

    c.cancelAutomaticChecks();
    EXPECT_FALSE(c.automaticChecksRunning());
    f.advance(3 * kDay);
    EXPECT_EQ(f.fetch.calls, 1);
}

TEST(UpdateCheckerTests, ACheckerThatGoesAwayMidFetchLeavesNothingBehind) {
    CheckerFixture f;
    f.start();
    f.advance(30);
    ASSERT_EQ(f.fetch.pending.size(), 1u);
    // Copied out before the checker goes, so that the fetch can still be inspected afterwards.
    auto call = f.fetch.pending.front();
    f.checker.reset();
    f.settle();
    // The fetch was told to stop; answering it now changes nothing.
    EXPECT_TRUE(call.isFinished());
    f.advance(kDay);
    // No sleep is left waiting on the boot clock, which shows that the loop ended with its
    // checker.
    EXPECT_EQ(f.bootClock.pendingCount(), 0u);
}

}  // namespace
}  // namespace sv::updates
