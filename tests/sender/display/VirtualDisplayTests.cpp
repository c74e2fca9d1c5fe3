/*
 * Checks how a virtual display is created, switched to its double-density mode and removed, first
 * against a scripted backend and then on a real X server. In the scripted tests creation queues
 * the mode search on a hand-driven executor, so tries happen as the test runs it and advances its
 * time. The backend counts mode reads and records mode changes, which shows how far the search
 * got. In the X tests topology reports pass through a notifier and a monitor into a policy and a
 * list, and the test waits on that list before it looks at the display.
 */
#include "platform/display/RecordingDisplayObserver.h"
#include "platform/display/XcbDisplayService.h"
#include "platform/display/XcbVirtualDisplayBackend.h"
#include "sender/display/DisplayTopology.h"
#include "support/log/RecordingLog.h"
#include "sender/display/VirtualDisplay.h"
#include "xvfb/XvfbServer.h"

#include <gtest/gtest.h>

#include <condition_variable>

namespace sv::sender {
namespace {

using display::DisplayMode;
using namespace display::DisplayChange;

// A backend whose monitors offer what the test scripts.
struct ScriptedBackend final : display::VirtualDisplayBackend {
    // Holds a reference to the backend, so the backend must outlive it. Its destructor clears the
    // owner's alive flag, which is how a test sees that the display has been let go.
    struct Monitor final : display::VirtualMonitor {
        ScriptedBackend& owner;
        std::string name_ = "fake";
        explicit Monitor(ScriptedBackend& o) : owner(o) {}
        ~Monitor() override { owner.alive = false; }
        display::DisplayId displayID() const override { return 42; }
        const std::string& name() const override { return name_; }
        bool takesPointerInput() const override { return true; }
        std::vector<DisplayMode> modes() override {
            ++owner.modeReads;
            // The read is counted before the comparison: with modesHiddenFor = 3, reads 1 to 3 get
            // an empty list and the fourth gets the scripted modes.
            return owner.modeReads > owner.modesHiddenFor ? owner.modes : std::vector<DisplayMode>{};
        }
        std::optional<DisplayMode> currentMode() override { return owner.current; }
        int applyMode(const DisplayMode& m) override {
            // Recorded before the result is known, so refused attempts count too. The current mode
            // changes for result 0 alone; after a failure the backend goes on reporting the old
            // one.
            owner.applied.push_back(m);
            if (owner.applyResult == 0) owner.current = m;
            return owner.applyResult;
        }
    };

    bool available = true;
    bool failCreate = false;
    std::vector<DisplayMode> modes;
    int modesHiddenFor = 0;  // reads that see no modes
    int modeReads = 0;
    std::optional<DisplayMode> current;
    int applyResult = 0;
    std::vector<DisplayMode> applied;
    std::optional<display::VirtualMonitorSpec> spec;
    bool alive = false;

    bool isAvailable() override { return available; }
    display::VirtualMonitorResult create(const display::VirtualMonitorSpec& s) override {
        // Kept before the refusal, so an empty spec proves that create() was never reached, not
        // merely that it failed.
        spec = s;
        if (failCreate) return {nullptr, "refused"};
        alive = true;
        return {std::make_unique<Monitor>(*this), {}};
    }
};

struct HiDPIFixture : ::testing::Test {
    ScriptedBackend backend;
    ManualExecutor main;
    testing::RecordingLog log;
    // Size in points, then in pixels, then the refresh rate: doubled has 1200 / 600 = 2 pixels per
    // point, single has one.
    DisplayMode single{600, 400, 600, 400, 60}, doubled{600, 400, 1200, 800, 60};
    void SetUp() override {
        backend.modes = {single, doubled};
        backend.current = single;
    }
    std::shared_ptr<VirtualDisplay> make() {
        return VirtualDisplay::create({backend, main, log}, "Sundervale", 600, 400, {147, 68});
    }
};

TEST_F(HiDPIFixture, CreatesWithTheFixedIdentityAndSwitchesAtTheFirstTry) {
    auto display = make();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->displayID(), 42u);
    ASSERT_TRUE(backend.spec);
    EXPECT_EQ(backend.spec->vendor, 0x5356u);
    EXPECT_EQ(backend.spec->product, 0x5355u);
    EXPECT_EQ(backend.spec->serial, 1u);
    EXPECT_EQ(backend.spec->refreshRate, 60.0);
    EXPECT_EQ(backend.spec->widthMillimeters, 147);
    // Runs the first try, which creation left queued. Comparing the whole log afterwards also
    // fixes the order: creation line first, then the switch.
    main.runUntilIdle();
    EXPECT_EQ(backend.applied, (std::vector<DisplayMode>{doubled}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"virtual display created: id=42 600x400pt @2x",
                                                     "HiDPI mode selected: 600x400@2x (result 0)"}));
    // Long enough for the entire retry period to pass; a single recorded change shows that success
    // ended the search.
    main.advance(seconds(5));
    EXPECT_EQ(backend.applied.size(), 1u);
}

TEST_F(HiDPIFixture, AlreadyActiveNeedsNoConfiguration) {
    backend.current = doubled;
    auto display = make();
    main.runUntilIdle();
    EXPECT_TRUE(backend.applied.empty());
    EXPECT_EQ(log.count("HiDPI mode already active"), 1u);
}

TEST_F(HiDPIFixture, ModeOfferedLateIsTakenOnTheRetryGridAndTheFirstMatchWins) {
    // Also two pixels per point, but 500 points high instead of the requested 400. It is listed
    // before doubled and wins, so a match depends on density and list order, not on the requested
    // height.
    DisplayMode tall{600, 500, 1200, 1000, 60};
    backend.modes = {single, tall, doubled};
    backend.modesHiddenFor = 3;
    auto display = make();
    main.runUntilIdle();
    // The tries at 0, 0.2 and 0.4 s are reads 1 to 3, all of them empty.
    main.advance(seconds(0.2));
    main.advance(seconds(0.2));
    EXPECT_TRUE(backend.applied.empty());
    main.advance(seconds(0.2));  // the fourth try, 0.6 s after creation
    EXPECT_EQ(backend.applied, (std::vector<DisplayMode>{tall}));
}

TEST_F(HiDPIFixture, FailingConfigurationIsRetriedAndLoggedEachTimeThenGivenUp) {
    // With a nonzero result the current mode stays single, so the next try finds the same work
    // still to do.
    backend.applyResult = 8;
    auto display = make();
    main.runUntilIdle();
    // Tries at 0, 0.2 and so on up to 1.8 s make ten by 1.9 s. The further step to 2.1 s passes
    // 2.0 s, by which the search has given up.
    main.advance(seconds(1.9));
    EXPECT_EQ(log.count("HiDPI mode selected: 600x400@2x (result 8)"), 10u);
    EXPECT_EQ(log.count("HiDPI mode never appeared"), 0u);
    main.advance(seconds(0.2));
    EXPECT_EQ(log.count("HiDPI mode never appeared — staying at 1x"), 1u);
}

TEST_F(HiDPIFixture, DroppedDisplayIsRemovedAndTheLoopStillEndsWithItsLine) {
    backend.modes = {single};
    auto display = make();
    main.runUntilIdle();
    // Destroys the monitor while the search is still waiting for its next try. The read count
    // staying at 1 shows that the rest of the search no longer touches the backend.
    display.reset();
    EXPECT_FALSE(backend.alive);
    main.advance(seconds(3));
    EXPECT_EQ(log.count("HiDPI mode never appeared — staying at 1x"), 1u);
    EXPECT_EQ(backend.modeReads, 1);
}

TEST_F(HiDPIFixture, UnavailableOrRefusedCreatesNothing) {
    backend.available = false;
    EXPECT_FALSE(make());
    EXPECT_FALSE(backend.spec);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"virtual display runtime is unavailable"}));
    backend.available = true;
    backend.failCreate = true;
    EXPECT_FALSE(make());
    EXPECT_EQ(log.count("virtual display setup FAILED: refused"), 1u);
    // Neither failure may leave a mode search queued for a display that does not exist.
    EXPECT_EQ(main.runUntilIdle(), 0u);
}

// The whole road on a real X server: created, listed with its size, switched
// to double density, removed, and every step seen as a topology change.
class VirtualDisplayOnX : public ::testing::Test {
protected:
    void SetUp() override {
        SV_REQUIRE_X();
        displays = std::make_unique<display::XcbDisplayService>(log);
        backend = std::make_unique<display::XcbVirtualDisplayBackend>(log);
        notifier = std::make_unique<DisplayTopologyNotifier>(*displays, center);
        monitor = std::make_unique<DisplayTopologyMonitor>(*notifier, log, [this](display::DisplayId d, std::uint32_t f) {
            // The policy hears of a report before the list does. Once waitFor() has found a
            // report, generation() and isRemoved() already reflect it and need no wait of their
            // own.
            policy.recordReport(d, f);
            std::lock_guard lock(mutex);
            seen.push_back({d, f});
            changed.notify_all();
        });
    }
    bool waitFor(display::DisplayId id, std::uint32_t flags) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            // Searches every report so far, not just the newest, so one that arrived before the
            // wait began still counts. The flags are a mask: one common bit is enough.
            for (auto& r : seen)
                if (r.display == id && (r.flags & flags)) return true;
            return false;
        });
    }

    testing::RecordingLog log;
    NotificationCenter center;
    DisplayTopologyPolicy policy;
    std::unique_ptr<display::XcbDisplayService> displays;
    std::unique_ptr<display::XcbVirtualDisplayBackend> backend;
    std::unique_ptr<DisplayTopologyNotifier> notifier;
    std::unique_ptr<DisplayTopologyMonitor> monitor;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<display::DisplayReport> seen;
};

TEST_F(VirtualDisplayOnX, IsListedSwitchedAndRemovedWithTopologyReports) {
    ManualExecutor main;
    EXPECT_TRUE(VirtualDisplay::isAvailable(*backend));
    // A 2388 x 1668 pixel device gives a display of half its pixels in points.
    auto vd = VirtualDisplay::create({*backend, main, log}, "Sundervale", 1194, 834, {147, 68});
    ASSERT_TRUE(vd);
    auto id = vd->displayID();
    ASSERT_TRUE(waitFor(id, added));
    auto info = displays->display(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pointsWide(), 1194);
    EXPECT_EQ(info->pointsHigh(), 834);
    EXPECT_EQ(info->vendorNumber, VirtualDisplay::vendorID);
    EXPECT_TRUE(info->online);
    EXPECT_NE(displays->mainDisplay(), id);

    // Read while the first try still sits in the executor, so it can be compared with the
    // generation after the mode change.
    auto before = policy.generation();
    main.runUntilIdle();  // the first double-density try
    EXPECT_EQ(log.count("HiDPI mode selected: 1194x834@2x (result 0)"), 1u);
    ASSERT_TRUE(waitFor(id, setMode));
    EXPECT_GT(policy.generation(), before);
    info = displays->display(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->scale, 2);
    // 1194 × 2 = 2388 and 834 × 2 = 1668 pixels. The width in points stays 1194, so the switch
    // changes the density and not the size of the desktop.
    EXPECT_EQ(info->pixelBounds.width, 2388);
    EXPECT_EQ(info->pixelBounds.height, 1668);
    EXPECT_EQ(info->pointsWide(), 1194);
    EXPECT_FALSE(policy.isRemoved(id));

    vd.reset();
    ASSERT_TRUE(waitFor(id, removed));
    EXPECT_TRUE(policy.isRemoved(id));
    EXPECT_FALSE(displays->display(id));
    main.advance(seconds(3));
    EXPECT_EQ(log.count("HiDPI mode never appeared"), 0u);
}

TEST_F(VirtualDisplayOnX, DisplayThatDoesNotFitFailsCleanly) {
    ManualExecutor main;
    // Taken first so that the comparison below can show that a failed creation leaves no extra
    // display listed.
    auto before = displays->displays();
    auto vd = VirtualDisplay::create({*backend, main, log}, "Sundervale", 2400, 1600, {147, 68});
    EXPECT_FALSE(vd);
    EXPECT_EQ(log.count("virtual display setup FAILED: "), 1u);
    EXPECT_EQ(displays->displays(), before);
    EXPECT_EQ(main.runUntilIdle(), 0u);
}

}  // namespace
}  // namespace sv::sender
