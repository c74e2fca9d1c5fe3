// Display changes reaching a session: reports through the process-wide
// registration and the session's monitor, the debounced refresh, and the
// reconciliation of a mirroring capture, against fake capture and display
// services. The flows run on a manual executor so that every timer is checked
// to the step of simulated time.
#include "sender/flows/CaptureFlowsFixture.h"
#include "sender/flows/TopologyPolicyAdapter.h"

namespace sv::sender {
namespace {

using namespace flowtest;
using namespace display::DisplayChange;

// Runs a hook (once) while the displays are being listed.
class HookedCapture final : public capture::CaptureService {
public:
    explicit HookedCapture(std::shared_ptr<capture::FakeCaptureService> inner) : inner_(std::move(inner)) {}
    std::vector<capture::ShareableDisplay> shareableDisplays() override {
        auto list = inner_->shareableDisplays();
        std::function<void()> hook;
        {
            std::lock_guard l(mutex_);
            hook = std::exchange(onNextList_, nullptr);
        }
        if (hook) hook();
        return list;
    }
    std::shared_ptr<capture::CaptureStream> makeStream(capture::DisplayId display,
                                                       const capture::StreamConfiguration& configuration,
                                                       Executor& executor, capture::CaptureHandlers handlers) override {
        return inner_->makeStream(display, configuration, executor, std::move(handlers));
    }
    void onNextList(std::function<void()> hook) {
        std::lock_guard l(mutex_);
        onNextList_ = std::move(hook);
    }

private:
    std::shared_ptr<capture::FakeCaptureService> inner_;
    std::mutex mutex_;
    std::function<void()> onNextList_;
};

struct Physical {
    std::uint32_t id;
    int x, width, height;
    bool main;
};
const Physical builtIn{1, 0, 1920, 1080, true};
const Physical external{5, 1920, 2560, 1440, false};

class TopologyTest : public CaptureFlowsTest {
protected:
    TopologyTest() : manual(time), hooked(std::make_shared<HookedCapture>(capture)) {
        notifier = std::make_shared<DisplayTopologyNotifier>(*displays, center);
        taskExecutor = &manual;
        maker->displays = displays;
        adjustServices = [this](CaptureFlowsServices& services) {
            services.topology = notifier;
            services.capture = hooked;
        };
    }

    void TearDown() override {
        if (session) {
            session->stop();
            settle();
            session.reset();
        }
        settle();
        CaptureFlowsTest::TearDown();
    }

    // Both services list these physical displays (and the virtual ones made so
    // far); the display service reports the difference.
    void attach(std::vector<Physical> list) {
        // (Read from the display service: listing the capture's displays counts as a query.)
        std::vector<capture::ShareableDisplay> shareable;
        std::vector<display::DisplayInfo> infos;
        for (const auto& d : displays->displays()) {
            if (!d.isVirtual) continue;
            infos.push_back(d);
            shareable.push_back({d.id, d.pixelBounds.x, 0, d.pixelBounds.width, d.pixelBounds.height, false});
        }
        for (const auto& p : list) {
            shareable.push_back({p.id, p.x, 0, p.width, p.height, p.main});
            display::DisplayInfo info;
            info.id = p.id;
            info.pixelBounds = {p.x, 0, p.width, p.height};
            info.online = true;
            info.main = p.main;
            infos.push_back(info);
        }
        capture->setDisplays(shareable);
        displays->setDisplays(infos);
        settle();
    }

    // One report as the display server would send it.
    void report(std::uint32_t display, std::uint32_t flags) {
        displays->report(display, flags);
        settle();
    }

    // Runs everything that is ready, on the session's queue, the main queue and
    // the flows' executor, until nothing is left.
    void settle() {
        for (int idle = 0; idle < 3;) {
            if (session) session->queue().sync([] {});
            main.sync([] {});
            idle = manual.runUntilIdle() ? 0 : idle + 1;
        }
    }

    // Moves simulated time in small steps, letting each step's work finish.
    void step(Duration total) {
        const Duration slice = 50ms;
        for (Duration done{0}; done < total;) {
            auto d = std::min(slice, total - done);
            time->advance(d);
            settle();
            done += d;
        }
    }

    // A session through its start-up; with a hello known before it starts.
    std::shared_ptr<MacSender> start(CaptureMode mode, bool withHello = false) {
        session = makeSession(mode);
        if (withHello) hello(*session, 2388, 1668);
        auto outcome = std::make_shared<std::optional<std::exception_ptr>>();
        spawnFlow(manual, flows->startUp(session), [outcome](std::exception_ptr e) { *outcome = e; });
        settle();
        EXPECT_TRUE(outcome->has_value());
        EXPECT_FALSE(outcome->value_or(nullptr));
        // Start-up's own refresh, 0.35 s after the first capture.
        step(400ms);
        return session;
    }

    std::uint32_t capturedDisplay() {
        auto stream = currentStream(*session);
        return stream ? stream->stream()->display() : 0;
    }
    TopologyPolicyAdapter& policy() { return dynamic_cast<TopologyPolicyAdapter&>(*session->displayTopology); }
    std::uint64_t applied() {
        std::uint64_t value = 0;
        session->queue().sync([&] { value = session->appliedTopologyRevision; });
        return value;
    }
    std::size_t logged(const std::string& prefix) { return log.count(prefix); }
    void stopSession() {
        session->stop();
        settle();
    }

    ManualExecutor manual;
    NotificationCenter center;
    std::shared_ptr<DisplayTopologyNotifier> notifier;
    std::shared_ptr<HookedCapture> hooked;
    std::shared_ptr<MacSender> session;
};

TEST_F(TopologyTest, BurstOfReportsStartsOneReconciliationAfterTheLast) {
    start(CaptureMode::mirror);
    const auto runs = capture->displayRequests();
    const auto generation = policy().generation();

    // Begin-configuration and moved-only reports are filtered out before the session.
    report(1, beginConfiguration | setMode);
    report(1, moved);
    report(1, desktopShapeChanged);
    EXPECT_EQ(policy().generation(), generation);

    for (int i = 0; i < 5; ++i) {
        if (i > 0) step(50ms);
        report(1, setMode);
    }
    EXPECT_EQ(policy().generation(), generation + 5);
    EXPECT_TRUE(policy().removedDisplays().empty());
    step(300ms);
    EXPECT_EQ(capture->displayRequests(), runs);
    step(50ms);
    EXPECT_EQ(capture->displayRequests(), runs + 1);
    step(3s);
    EXPECT_EQ(capture->displayRequests(), runs + 1);
    // Same display at the same size: nothing rebuilt, but the revision caught up.
    EXPECT_EQ(capture->streams().size(), 1u);
    EXPECT_EQ(applied(), generation + 5);
    stopSession();
}

TEST_F(TopologyTest, UnpluggedMirroredDisplayMovesTheCaptureToAnotherOne) {
    attach({builtIn, external});
    start(CaptureMode::mirror);
    ASSERT_EQ(capturedDisplay(), 1u);

    attach({external});
    EXPECT_EQ(policy().removedDisplays(), (std::set<std::uint32_t>{1}));
    step(350ms);
    EXPECT_EQ(capturedDisplay(), 5u);
    EXPECT_TRUE(capture->streams()[0]->stopped());
    EXPECT_EQ(currentStream(*session)->stream()->configuration().width, 2560);
    EXPECT_FALSE(session->captureIsExtended);
    EXPECT_EQ(logged("display topology reconciled: adaptive=false"), 1u);
    EXPECT_EQ(applied(), policy().generation());
    EXPECT_EQ(encoderSettings.size(), 2u);

    // Plugged in again: the display is no longer excluded, but the one being
    // captured still qualifies, so the capture stays.
    attach({builtIn, external});
    EXPECT_TRUE(policy().removedDisplays().empty());
    step(2s);
    EXPECT_EQ(capturedDisplay(), 5u);
    EXPECT_EQ(capture->streams().size(), 2u);
    EXPECT_EQ(applied(), policy().generation());
    stopSession();
}

TEST_F(TopologyTest, DisplayReportedRemovedIsLeftOutByTheMirrorChoiceUntilReEnabled) {
    attach({builtIn, external});
    start(CaptureMode::mirror);
    ASSERT_EQ(capturedDisplay(), 1u);

    // Still listed and online, but reported removed (with an add bit too: removal wins).
    report(1, removed | added);
    step(350ms);
    EXPECT_EQ(capturedDisplay(), 5u);

    // An enable report alone takes it out of the removed set.
    auto generation = policy().generation();
    report(1, enabled);
    EXPECT_TRUE(policy().removedDisplays().empty());
    EXPECT_EQ(policy().generation(), generation + 1);
    // Now 5 goes: 1 may be chosen again.
    report(5, removed);
    step(350ms);
    EXPECT_EQ(capturedDisplay(), 1u);
    EXPECT_EQ(logged("display topology reconciled: adaptive=false"), 2u);
    stopSession();
}

TEST_F(TopologyTest, OnlyMonitorUnpluggedExtendsAndTheCaptureReturnsWhenOneIsPluggedIn) {
    start(CaptureMode::mirror);
    hello(*session, 2388, 1668);
    ASSERT_EQ(capturedDisplay(), 1u);

    attach({});
    step(350ms);
    EXPECT_TRUE(session->captureIsExtended);
    EXPECT_FALSE(session->physicalDisplayForControls);
    EXPECT_EQ(capturedDisplay(), 100u);
    EXPECT_EQ(currentStream(*session)->stream()->configuration().width, 2388);
    EXPECT_EQ(logged("display topology reconciled: adaptive=true"), 1u);
    // The virtual display's own arrival is reconciled too, and changes nothing.
    step(2s);
    EXPECT_EQ(maker->made.size(), 1u);
    EXPECT_EQ(capture->streams().size(), 2u);
    EXPECT_EQ(applied(), policy().generation());

    attach({builtIn});
    step(350ms);
    EXPECT_EQ(capturedDisplay(), 1u);
    EXPECT_FALSE(session->captureIsExtended);
    EXPECT_EQ(logged("display topology reconciled: adaptive=false"), 1u);
    {
        std::lock_guard l(session->captureLock);
        EXPECT_FALSE(session->virtualDisplay);
    }
    stopSession();
}

TEST_F(TopologyTest, WithoutAPhysicalDisplayOrAHelloTheRunRepeatsEverySecond) {
    start(CaptureMode::mirror);
    const auto runs = capture->displayRequests();
    attach({});
    step(350ms);
    EXPECT_EQ(capture->displayRequests(), runs + 1);
    EXPECT_EQ(capturedDisplay(), 1u);  // nothing to move to yet
    step(1s);
    EXPECT_EQ(capture->displayRequests(), runs + 2);
    step(1s);
    EXPECT_EQ(capture->displayRequests(), runs + 3);

    hello(*session, 2388, 1668);
    step(1s);
    EXPECT_TRUE(session->captureIsExtended);
    EXPECT_EQ(capturedDisplay(), 100u);
    EXPECT_EQ(logged("display topology reconciled: adaptive=true"), 1u);
    stopSession();
}

TEST_F(TopologyTest, ChangesDuringStartUpWaitForTheFirstCaptureThenOneRefreshRuns) {
    permissions->screen = false;
    session = makeSession(CaptureMode::mirror);
    auto done = std::make_shared<bool>(false);
    spawnFlow(manual, flows->startUp(session), [done](std::exception_ptr) { *done = true; });
    settle();
    ASSERT_FALSE(*done);

    // The monitor is there before the capture; its reports reach a
    // reconciliation that does nothing yet.
    report(1, setMode);
    step(1s);
    EXPECT_EQ(capture->displayRequests(), 0);
    EXPECT_EQ(applied(), 0u);

    permissions->screen = true;
    for (int i = 0; i < 60 && !currentStream(*session); ++i) step(50ms);
    ASSERT_TRUE(currentStream(*session));
    EXPECT_TRUE(session->captureSetupComplete);
    const auto runs = capture->displayRequests();
    step(300ms);
    EXPECT_EQ(capture->displayRequests(), runs);
    step(100ms);
    EXPECT_EQ(capture->displayRequests(), runs + 1);
    EXPECT_EQ(applied(), 1u);
    step(3s);
    EXPECT_EQ(capture->displayRequests(), runs + 1);
    EXPECT_EQ(capture->streams().size(), 1u);
    EXPECT_TRUE(*done);
    stopSession();
}

TEST_F(TopologyTest, BusySingleFlightFlagMakesTheRunRetryEvery035Seconds) {
    attach({builtIn, external});
    start(CaptureMode::mirror);
    {
        std::lock_guard l(session->desktopSession.lock);
        ASSERT_TRUE(session->desktopSession.tryTakeRebuilding());
    }
    const auto runs = capture->displayRequests();
    report(1, removed);
    step(350ms);
    step(350ms);
    EXPECT_EQ(capture->displayRequests(), runs);
    EXPECT_EQ(capturedDisplay(), 1u);
    {
        std::lock_guard l(session->desktopSession.lock);
        session->desktopSession.releaseRebuilding();
    }
    step(350ms);
    EXPECT_EQ(capture->displayRequests(), runs + 1);
    EXPECT_EQ(capturedDisplay(), 5u);
    stopSession();
}

TEST_F(TopologyTest, ReportDuringTheDisplayQueryGivesUpAndRunsAgainASecondLater) {
    attach({builtIn, external});
    start(CaptureMode::mirror);
    hooked->onNextList([this] { displays->report(1, removed); });
    report(5, setMode);
    step(350ms);
    // That run saw the topology move under it and left the capture alone.
    EXPECT_EQ(capturedDisplay(), 1u);
    EXPECT_EQ(logged("display topology reconciled"), 0u);
    step(900ms);
    EXPECT_EQ(capturedDisplay(), 1u);
    step(100ms);
    EXPECT_EQ(capturedDisplay(), 5u);
    EXPECT_EQ(applied(), policy().generation());
    stopSession();
}

TEST_F(TopologyTest, DisplayQueryErrorIsLoggedAndRetriedEverySecond) {
    start(CaptureMode::mirror);
    capture->setDisplaysError(capture::CaptureError(capture::CaptureError::Code::connectionFailed, "no server"));
    report(1, setMode);
    step(350ms);
    EXPECT_EQ(logged("display topology refresh failed: no server"), 1u);
    step(1s);
    EXPECT_EQ(logged("display topology refresh failed: no server"), 2u);
    capture->setDisplaysError(std::nullopt);
    step(1s);
    EXPECT_EQ(applied(), policy().generation());
    step(3s);
    EXPECT_EQ(logged("display topology refresh failed: "), 2u);
    EXPECT_EQ(capturedDisplay(), 1u);
    stopSession();
}

TEST_F(TopologyTest, ExtendSessionRecordsReportsButNeverReconciles) {
    start(CaptureMode::extend, true);
    ASSERT_TRUE(session->captureIsExtended);
    const auto runs = capture->displayRequests();
    const auto generation = policy().generation();
    report(100, removed);
    EXPECT_EQ(policy().generation(), generation + 1);
    EXPECT_EQ(policy().removedDisplays(), (std::set<std::uint32_t>{100}));
    step(3s);
    EXPECT_EQ(capture->displayRequests(), runs);
    EXPECT_EQ(capture->streams().size(), 1u);
    stopSession();
}

TEST_F(TopologyTest, StoppedSessionEndsPendingRefreshesAndObservesNoMore) {
    attach({builtIn, external});
    start(CaptureMode::mirror);
    const auto runs = capture->displayRequests();
    report(1, removed);
    stopSession();
    step(2s);
    EXPECT_EQ(capture->displayRequests(), runs);
    EXPECT_EQ(capture->streams().size(), 1u);
    // The monitor went with the stop.
    auto generation = policy().generation();
    report(5, removed);
    EXPECT_EQ(policy().generation(), generation);
}

}  // namespace
}  // namespace sv::sender
