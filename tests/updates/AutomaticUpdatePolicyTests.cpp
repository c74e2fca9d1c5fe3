/*
 * Checks the stored policy behind automatic update checks: how its dates survive a changed clock,
 * when it allows a reminder, and which saved records it accepts. The tests work on plain values,
 * with the current time passed in, so there is no waiting and no checker involved. Reconciling
 * comes first in the policy's life: it moves the saved dates onto the present clock and re-anchors
 * them, and the reminder rule then compares those dates with now. Most tests are tables of cases
 * that sit on or right beside a limit, so a change of a comparison from < to <= shows up as a
 * named case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "UpdateTestSupport.h"
#include "updates/AutomaticUpdatePolicy.h"

namespace sv::updates {
namespace {

constexpr double kDay = 86'400;
const Date kNow{788'000'000};  // a moment in 2025

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A policy with all four dates present, anchored at `anchor`.
AutomaticUpdatePolicy datedPolicy(std::optional<UpdateClockReference> anchor) {
    AutomaticUpdatePolicy p;
    // The offsets all differ, so a date shifted or stored under another's name is noticed.
    // remindAfter is the one that lies in the future.
    p.lastCheckAttempt = kNow + -3600;
    p.lastSuccessfulCheck = kNow + -7200;
    p.lastReminder = kNow + -kDay;
    p.remindAfter = kNow + 600;
    p.skippedVersion = "1.0";
    p.clockReference = std::move(anchor);
    return p;
}

TEST(AutomaticUpdatePolicyTests, ReconciliationShiftsDatesByTheUnexplainedSkew) {
    struct Case {
        const char* name;
        UpdateClockReference reference;
        Date now;
        const char* bootID;
        double monotonic;
        // Signed seconds, added to each of the four dates: positive when the wall clock ran ahead
        // of the time that really passed.
        double expectedShift;
    };
    // Within one boot the shift is the wall difference minus the monotonic difference: 86,410 - 10
    // = 86,400, and (60 - 7200) - 60 = -7200. After another boot the stored reading says nothing,
    // and the new reading counts as the time passed: 18,000 - 300 = 17,700. A reading that went
    // backwards or is negative counts as zero, so the whole wall difference is the shift. The same
    // holds for a process-only identifier, unless both sides carry the same one: 4000 - 1000 =
    // 3000.
    const Case cases[] = {
        {"clock set a day forward", {kNow, 1000, "boot-A"}, kNow + 86'410, "boot-A", 1010, 86'400},
        {"clock set back two hours", {kNow, 1000, "boot-A"}, kNow + (60 - 7200), "boot-A", 1060, -7200},
        {"nothing happened", {kNow, 1000, "boot-A"}, kNow + 500, "boot-A", 1500, 0},
        {"monotonic went backwards", {kNow, 1000, "boot-A"}, kNow + 300, "boot-A", 900, 300},
        {"another boot", {kNow, 90'000, "boot-A"}, kNow + 5 * 3600, "boot-B", 300, 5 * 3600 - 300},
        {"another boot, negative reading", {kNow, 10, "boot-A"}, kNow + 100, "boot-B", -5, 100},
        {"current identifier process-only", {kNow, 1000, "boot-A"}, kNow + 4000, "process:X", 2000, 4000},
        {"stored identifier process-only", {kNow, 1000, "process:Y"}, kNow + 4000, "boot-A", 2000, 4000},
        {"same process identifier", {kNow, 1000, "process:Y"}, kNow + 4000, "process:Y", 2000, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = datedPolicy(c.reference);
        // Works on a copy, since the expected dates are computed from the untouched original.
        auto p = before;
        p.reconcileClock(c.now, c.bootID, c.monotonic);
        EXPECT_DOUBLE_EQ(p.lastCheckAttempt->sinceReference,
                         before.lastCheckAttempt->sinceReference + c.expectedShift);
        EXPECT_DOUBLE_EQ(p.lastSuccessfulCheck->sinceReference,
                         before.lastSuccessfulCheck->sinceReference + c.expectedShift);
        EXPECT_DOUBLE_EQ(p.lastReminder->sinceReference,
                         before.lastReminder->sinceReference + c.expectedShift);
        EXPECT_DOUBLE_EQ(p.remindAfter->sinceReference, before.remindAfter->sinceReference + c.expectedShift);
        EXPECT_EQ(p.skippedVersion, before.skippedVersion);
        // The anchor moves to the present reading, also when nothing was shifted; otherwise the
        // next call would count the same skew again.
        EXPECT_EQ(p.clockReference, (UpdateClockReference{c.now, c.monotonic, c.bootID}));
    }
}

TEST(AutomaticUpdatePolicyTests, WithoutAReferenceFutureDatesAreClamped) {
    AutomaticUpdatePolicy p;
    p.lastCheckAttempt = kNow + 60;
    p.lastSuccessfulCheck = kNow + -60;
    p.lastReminder = kNow + 60;
    p.remindAfter = kNow + 3 * kDay;
    // With no anchor the skew is unknown, so only impossible dates are touched. A check in the
    // future is forgotten, a reminder in the future becomes now, and remindAfter is cut from three
    // days to one day ahead. The check of a minute ago stays.
    p.reconcileClock(kNow, "boot-A", 42);
    EXPECT_FALSE(p.lastCheckAttempt);
    EXPECT_EQ(p.lastSuccessfulCheck, kNow + -60);
    EXPECT_EQ(p.lastReminder, kNow);
    EXPECT_EQ(p.remindAfter, kNow + kDay);
    EXPECT_EQ(p.clockReference, (UpdateClockReference{kNow, 42, "boot-A"}));

    AutomaticUpdatePolicy q;
    q.lastSuccessfulCheck = kNow + 1;
    // Twelve hours ahead is within the one-day limit and stays as it is; dates that were never set
    // are not invented.
    q.remindAfter = kNow + 12 * 3600;
    q.reconcileClock(kNow, "boot-A", 42);
    EXPECT_FALSE(q.lastSuccessfulCheck);
    EXPECT_EQ(q.remindAfter, kNow + 12 * 3600);
    EXPECT_FALSE(q.lastCheckAttempt);
    EXPECT_FALSE(q.lastReminder);

    // At the bound itself nothing moves.
    AutomaticUpdatePolicy r;
    r.lastCheckAttempt = kNow;
    r.remindAfter = kNow + kDay;
    r.reconcileClock(kNow, "boot-A", 42);
    EXPECT_EQ(r.lastCheckAttempt, kNow);
    EXPECT_EQ(r.remindAfter, kNow + kDay);
}

TEST(AutomaticUpdatePolicyTests, ReminderRuleAtItsBoundaries) {
    auto manifest = testing::validManifest("1.2.1");
    struct Case {
        const char* name;
        // Applied to a fresh policy for each case, so no case inherits a date from the one before.
        std::function<void(AutomaticUpdatePolicy&)> setUp;
        bool expected;
    };
    // A reminder needs a successful check that is not in the future and is less than 172,800 s
    // (two days) old. The last reminder must be at least 86,400 s back, remindAfter must not be
    // later than now, and the offered 1.2.1 must be newer than the skipped version. The first
    // limit excludes its end value while the second includes it.
    const Case cases[] = {
        {"no successful check", [](AutomaticUpdatePolicy&) {}, false},
        {"checked 172,799 s ago", [](AutomaticUpdatePolicy& p) { p.lastSuccessfulCheck = kNow + -172'799; },
         true},
        {"checked 172,800 s ago", [](AutomaticUpdatePolicy& p) { p.lastSuccessfulCheck = kNow + -172'800; },
         false},
        {"checked just now", [](AutomaticUpdatePolicy& p) { p.lastSuccessfulCheck = kNow; }, true},
        {"checked in the future", [](AutomaticUpdatePolicy& p) { p.lastSuccessfulCheck = kNow + 1; }, false},
        {"reminded 86,399 s ago",
         [](AutomaticUpdatePolicy& p) {
             // The fresh check satisfies the first condition, so the reminder date alone decides
             // this case.
             p.lastSuccessfulCheck = kNow;
             p.lastReminder = kNow + -86'399;
         },
         false},
        {"reminded 86,400 s ago",
         [](AutomaticUpdatePolicy& p) {
             p.lastSuccessfulCheck = kNow;
             p.lastReminder = kNow + -86'400;
         },
         true},
        {"remind after now",
         [](AutomaticUpdatePolicy& p) {
             p.lastSuccessfulCheck = kNow;
             p.remindAfter = kNow;
         },
         true},
        {"remind after a second from now",
         [](AutomaticUpdatePolicy& p) {
             p.lastSuccessfulCheck = kNow;
             p.remindAfter = kNow + 1;
         },
         false},
        {"1.2 skipped",
         [](AutomaticUpdatePolicy& p) {
             p.lastSuccessfulCheck = kNow;
             p.skippedVersion = "1.2";
         },
         true},
        {"1.2.1 skipped",
         [](AutomaticUpdatePolicy& p) {
             p.lastSuccessfulCheck = kNow;
             p.skippedVersion = "1.2.1";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutomaticUpdatePolicy p;
        c.setUp(p);
        EXPECT_EQ(p.shouldRemind(manifest, kNow), c.expected);
    }
    AutomaticUpdatePolicy skipped;
    skipped.lastSuccessfulCheck = kNow;
    skipped.skippedVersion = "1.2";
    // Versions compare by number, not as text: 1.2 and 1.2.0 are the same release, so skipping one
    // silences the other. Skipping 1.2 silences the older 1.1.9 too, but not 1.2.1.
    EXPECT_FALSE(skipped.shouldRemind(testing::validManifest("1.2.0"), kNow));
    EXPECT_FALSE(skipped.shouldRemind(testing::validManifest("1.1.9"), kNow));
    EXPECT_TRUE(skipped.shouldRemind(testing::validManifest("1.2.1"), kNow));
}

TEST(AutomaticUpdatePolicyTests, StoredFormRoundTripsWithOnlyPresentKeys) {
    AutomaticUpdatePolicy only;
    only.skippedVersion = "2.0";
    auto encoded = nlohmann::json::parse(only.encode());
    // Compared as parsed JSON, so key order and spacing do not matter. Unset fields must be left
    // out, not written as null.
    EXPECT_EQ(encoded, nlohmann::json({{"skippedVersion", "2.0"}}));
    only.reconcileClock(kNow, "boot-A", 12.5);
    encoded = nlohmann::json::parse(only.encode());
    EXPECT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded["clockReference"],
              nlohmann::json(
                  {{"wallDate", kNow.sinceReference}, {"monotonicSeconds", 12.5}, {"bootID", "boot-A"}}));

    // Both clock values have fractions, so storing whole seconds would break the round trip.
    auto full = datedPolicy(UpdateClockReference{Date{788'000'000.123456}, 98765.4321, "boot-A"});
    full.cachedManifest = testing::validManifest();
    EXPECT_EQ(AutomaticUpdatePolicy::decode(full.encode()), full);
    // The 2001 reference: 0 is 2001-01-01T00:00:00Z, and dates are plain numbers.
    EXPECT_EQ(Date::fromWall(std::chrono::system_clock::time_point(std::chrono::seconds(978'307'200))),
              Date{0});
    EXPECT_TRUE(nlohmann::json::parse(full.encode())["lastReminder"].is_number());
}

TEST(AutomaticUpdatePolicyTests, RecordsThatDoNotDecode) {
    auto manifest = testing::validManifest().toJson();
    auto noTeam = manifest;
    noTeam.erase("teamID");
    // Each text is paired with whether it decodes. At the top level null means absent and unknown
    // keys are ignored, but a clockReference must be complete, with a bootID that is not null. One
    // bad part rejects the whole record, as the manifest without its teamID shows. Dates may be
    // negative, yet have a limit: -8e9 decodes, 8.1e9 does not.
    const std::pair<std::string, bool> cases[] = {
        {"{}", true},
        {R"({"lastReminder": null, "skippedVersion": null, "unknown": [1]})", true},
        {R"({"lastReminder": 1.5e8})", true},
        {R"({"lastReminder": -8e9})", true},
        {R"({"clockReference": {"wallDate": 1, "monotonicSeconds": 2, "bootID": "b"}})", true},
        {"{\"cachedManifest\": " + manifest.dump() + "}", true},
        {R"({"clockReference": {"wallDate": 1, "monotonicSeconds": 2}})", false},
        {R"({"clockReference": {"wallDate": 1, "monotonicSeconds": 2, "bootID": null}})", false},
        {R"({"clockReference": {"wallDate": "1", "monotonicSeconds": 2, "bootID": "b"}})", false},
        {R"({"clockReference": 5})", false},
        {R"({"lastReminder": "2025-03-01"})", false},
        {R"({"skippedVersion": 2})", false},
        {"{\"cachedManifest\": " + noTeam.dump() + "}", false},
        // Out of range or not finite: never converted.
        {R"({"lastCheckAttempt": 1e300})", false},
        {R"({"lastCheckAttempt": -1e300})", false},
        {R"({"remindAfter": 1e400})", false},
        {R"({"lastSuccessfulCheck": 8.1e9})", false},
        {R"({"clockReference": {"wallDate": 1, "monotonicSeconds": 1e308, "bootID": "b"}})", false},
        {"[]", false},
        {"", false},
        {"{", false},
    };
    for (const auto& [text, decodes] : cases) {
        SCOPED_TRACE(text);
        if (decodes) {
            EXPECT_NO_THROW(AutomaticUpdatePolicy::decode(bytes(text)));
        } else {
            // Text that is not JSON at all must also end in DecodingError, so a caller has one
            // type to catch.
            EXPECT_THROW(AutomaticUpdatePolicy::decode(bytes(text)), DecodingError);
        }
    }
    EXPECT_EQ(AutomaticUpdatePolicy::decode(bytes("{}")), AutomaticUpdatePolicy{});
}

}  // namespace
}  // namespace sv::updates
