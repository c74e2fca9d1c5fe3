/*
 * Checks how a display report travels from the display service through a notifier and a
 * notification center to a monitor's callback, and how a policy turns such reports into a set of
 * removed displays and a generation count. The notification tests build a fixture, take monitors
 * from it, then feed reports through the fake service or post straight to the center, and read the
 * outcome in one list that all monitors of that fixture share. The policy tests call the policy
 * directly and need no fixture.
 */
#include "platform/display/FakeDisplayService.h"
#include "sender/display/DisplayTopology.h"
#include "support/log/RecordingLog.h"

#include <gtest/gtest.h>

namespace sv::sender {
namespace {

using display::DisplayReport;

struct Fixture {
    // The notifier is constructed from the two members above it, so they must stay declared before
    // it. The callback made below captures this fixture, so a monitor must not outlive it; the
    // tests declare theirs after the fixture.
    display::FakeDisplayService displays;
    NotificationCenter center;
    DisplayTopologyNotifier notifier{displays, center};
    testing::RecordingLog log;
    std::vector<DisplayReport> handled;
    std::unique_ptr<DisplayTopologyMonitor> monitor() {
        return std::make_unique<DisplayTopologyMonitor>(notifier, log, [this](display::DisplayId d, std::uint32_t f) {
            handled.push_back({d, f});
        });
    }
};

TEST(DisplayTopologyNotification, PostsOnlyCompletedReportsWithARelevantBit) {
    struct Case {
        std::uint32_t flags;
        bool posted;
    };
    // Bit 0x1 suppresses a report even beside the relevant 0x10, and 0x2 and 0x1000 are not enough
    // alone or together. 0x2 with 0x8 does pass, and the handler then gets the full value 0xa, not
    // just the bit that let it through.
    std::vector<Case> cases = {
        {0x1, false},   {0x1 | 0x10, false}, {0x2, false},   {0x1000, false}, {0x2 | 0x1000, false}, {0x0, false},
        {0x4, true},    {0x8, true},         {0x10, true},   {0x20, true},    {0x100, true},         {0x200, true},
        {0x400, true},  {0x800, true},       {0x2 | 0x8, true},
    };
    for (auto& c : cases) {
        Fixture f;
        auto monitor = f.monitor();
        f.displays.report(7, c.flags);
        if (c.posted) {
            EXPECT_EQ(f.handled, (std::vector<DisplayReport>{{7, c.flags}})) << std::hex << c.flags;
        } else {
            EXPECT_TRUE(f.handled.empty()) << std::hex << c.flags;
        }
    }
}

TEST(DisplayTopologyNotification, MonitorIgnoresMalformedNotificationsAndStopsWhenDropped) {
    Fixture f;
    auto monitor = f.monitor();
    EXPECT_TRUE(monitor->isObserving());
    // Three payloads that must be dropped: no flags at all, a display of the wrong integer type,
    // and flags as a string. The types must match exactly, since the same numbers as two 32-bit
    // unsigned values are accepted below.
    f.center.post(displayTopologyChangedNotification, {{"display", std::uint32_t(3)}});
    f.center.post(displayTopologyChangedNotification, {{"display", std::int64_t(3)}, {"flags", std::uint32_t(0x10)}});
    f.center.post(displayTopologyChangedNotification, {{"display", std::uint32_t(3)}, {"flags", std::string("16")}});
    EXPECT_TRUE(f.handled.empty());
    f.center.post(displayTopologyChangedNotification, {{"display", std::uint32_t(3)}, {"flags", std::uint32_t(0x10)}});
    EXPECT_EQ(f.handled.size(), 1u);
    monitor.reset();
    f.displays.report(3, 0x20);
    EXPECT_EQ(f.handled.size(), 1u);
}

TEST(DisplayTopologyNotification, RegistersOnceForAllMonitors) {
    Fixture f;
    auto first = f.monitor();
    auto second = f.monitor();
    // Dropping one monitor must neither end the registration the others depend on nor make the
    // next one register again.
    first.reset();
    auto third = f.monitor();
    EXPECT_EQ(f.displays.observerCount(), 1u);
    EXPECT_EQ(f.notifier.ensureRegistered(), 0);
    f.displays.report(1, 0x8);
    EXPECT_EQ(f.handled.size(), 2u);  // second and third
}

TEST(DisplayTopologyNotification, WithoutADisplayServerLogsTheCodeAndNeverCalls) {
    Fixture f;
    f.displays.connected = false;
    auto monitor = f.monitor();
    EXPECT_FALSE(monitor->isObserving());
    EXPECT_EQ(f.log.lines(), (std::vector<std::string>{"display topology callback unavailable: 1000"}));
    f.displays.report(1, 0x20);
    // Posting past the display service shows that the monitor itself is not listening, not merely
    // that no report was sent.
    f.center.post(displayTopologyChangedNotification, {{"display", std::uint32_t(1)}, {"flags", std::uint32_t(0x20)}});
    EXPECT_TRUE(f.handled.empty());
    // The result is kept: a later monitor does not try again.
    f.displays.connected = true;
    auto later = f.monitor();
    EXPECT_FALSE(later->isObserving());
    // The later monitor logs the kept failure code again, hence two lines.
    EXPECT_EQ(f.log.count("display topology callback unavailable: "), 2u);
}

TEST(DisplayTopologyPolicy, RecordsReportsIntoTheRemovedSetAndCountsEveryOne) {
    struct Step {
        display::DisplayId display;
        std::uint32_t flags;
        std::set<display::DisplayId> removedAfter;
    };
    // The steps build on each other: display 5 stays removed through the set-mode report and
    // leaves the set only at 0x100, while 6 stays until its own add.
    std::vector<Step> steps = {
        {5, 0x20, {5}},          // removed
        {6, 0x20 | 0x10, {5, 6}},  // remove wins over add
        {5, 0x8, {5, 6}},        // set-mode touches nothing
        {5, 0x100, {6}},         // enabled alone re-adds
        {6, 0x10, {}},           // added
        {9, 0x10, {}},           // an add of a display never removed
    };
    DisplayTopologyPolicy policy;
    EXPECT_EQ(policy.generation(), 0u);
    std::uint64_t expected = 0;
    for (auto& s : steps) {
        policy.recordReport(s.display, s.flags);
        ++expected;
        policy.withLock([&](const DisplayTopologyPolicy::Snapshot& snap) {
            EXPECT_EQ(snap.removed, s.removedAfter) << std::hex << s.flags;
            EXPECT_EQ(snap.generation, expected);
            return 0;
        });
    }
    // A report that neither adds nor removes still raises the generation, here from 6 to 7.
    policy.record(1, false, false);
    EXPECT_EQ(policy.generation(), expected + 1);
}

TEST(DisplayTopologyPolicy, ExclusionIsAbsentOrADifferentDisplay) {
    EXPECT_TRUE(DisplayTopologyPolicy::isNotExcluded(4, std::nullopt));
    EXPECT_TRUE(DisplayTopologyPolicy::isNotExcluded(4, 5u));
    EXPECT_FALSE(DisplayTopologyPolicy::isNotExcluded(4, 4u));
}

}  // namespace
}  // namespace sv::sender
