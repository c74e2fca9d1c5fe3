#pragma once
// The capture flows' test bench: fake capture, display, virtual-display and
// encoder services, a session on simulated time, and helpers to run flows and
// move the clock.
#include "core/SerialQueue.h"
#include "core/TaskPool.h"
#include "platform/capture/FakeCaptureService.h"
#include "platform/display/FakeDisplayService.h"
#include "sender/display/DisplayTopology.h"
#include "sender/flows/CaptureFlows.h"
#include "sender/flows/CaptureHandles.h"
#include "support/log/RecordingLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace sv::sender::flowtest {

using namespace std::chrono_literals;

using testing::RecordingLog;

class FakeVirtualDisplay final : public VirtualDisplayHandle {
public:
    explicit FakeVirtualDisplay(std::uint32_t id) : id_(id) {}
    std::uint32_t displayID() const override { return id_; }
    std::uint32_t id_;
};

// Makes virtual displays that the fake capture service then lists.
class FakeMaker final : public VirtualDisplayMaker {
public:
    explicit FakeMaker(std::shared_ptr<capture::FakeCaptureService> c) : capture(std::move(c)) {}
    bool isAvailable() override { return true; }
    std::shared_ptr<VirtualDisplayHandle> make(const std::string&, int pw, int ph, int mw, int mh) override {
        std::lock_guard l(mutex);
        made.push_back({pw, ph, mw, mh});
        if (failing) return nullptr;
        auto id = nextID++;
        auto list = capture->shareableDisplays();
        list.push_back({id, 4000, 0, pw, ph, false});
        capture->setDisplays(list);
        if (displays) {
            auto infos = displays->displays();
            display::DisplayInfo info;
            info.id = id;
            info.pixelBounds = {4000, 0, pw, ph};
            info.online = true;
            info.isVirtual = true;
            infos.push_back(info);
            displays->setDisplays(infos);
        }
        return std::make_shared<FakeVirtualDisplay>(id);
    }
    std::shared_ptr<capture::FakeCaptureService> capture;
    // Set: made displays are also listed (online) by this display service.
    std::shared_ptr<display::FakeDisplayService> displays;
    std::mutex mutex;
    std::vector<std::array<int, 4>> made;
    std::atomic<bool> failing{false};
    std::uint32_t nextID = 100;
};

class FakeEncoder final : public video::VideoEncoder {
public:
    FakeEncoder(int w, int h, OutputHandler output = {}) : w_(w), h_(h), output(std::move(output)) {}
    void encode(video::PicturePtr, SteadyTime when, bool force, std::any context) override {
        std::lock_guard l(mutex);
        forced.push_back(force);
        presented.push_back(when);
        contexts.push_back(std::move(context));
    }
    // Answers the i-th picture as the real encoder would, on the caller's thread.
    void answer(std::size_t i, video::EncodeStatus status) {
        video::EncodedFrame f;
        f.status = status;
        {
            std::lock_guard l(mutex);
            f.context = contexts.at(i);
        }
        output(std::move(f));
    }
    void invalidate() override { invalidated = true; }
    int width() const override { return w_; }
    int height() const override { return h_; }
    std::mutex mutex;
    std::vector<bool> forced;
    std::vector<SteadyTime> presented;
    std::vector<std::any> contexts;
    std::atomic<bool> invalidated{false};
    int w_, h_;
    OutputHandler output;
};

class FakePermissions final : public permissions::PermissionProbe {
public:
    bool screenRecordingGranted() override {
        std::lock_guard l(mutex);
        if (clock) screenChecks.push_back(clock->steadyNow());
        return screen;
    }
    bool accessibilityGranted() override { return accessibility; }
    std::vector<SteadyTime> screenCheckTimes() {
        std::lock_guard l(mutex);
        return screenChecks;
    }
    std::atomic<bool> screen{true}, accessibility{true};
    // When set, each Screen Recording check is noted with its time.
    TimeSource* clock = nullptr;

private:
    std::mutex mutex;
    std::vector<SteadyTime> screenChecks;
};

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

class CaptureFlowsTest : public ::testing::Test {
protected:
    CaptureFlowsTest()
        : time(std::make_shared<ManualTimeSource>()),
          main("main", *time),
          tasks(2, *time),
          capture(std::make_shared<capture::FakeCaptureService>()),
          displays(std::make_shared<display::FakeDisplayService>()),
          maker(std::make_shared<FakeMaker>(capture)),
          permissions(std::make_shared<FakePermissions>()) {
        settings.set("localCursor", false);
        capture->setDisplays({{1, 0, 0, 1920, 1080, true}});
        display::DisplayInfo physical;
        physical.id = 1;
        physical.pixelBounds = {0, 0, 1920, 1080};
        physical.online = true;
        physical.main = true;
        displays->setDisplays({physical});
    }

    std::shared_ptr<CaptureFlows> makeFlows() {
        CaptureFlowsServices services;
        services.capture = capture;
        services.displays = displays;
        services.permissions = permissions;
        services.virtualDisplays = maker;
        services.isAsleep = [this](std::uint32_t) { return asleep.load(); };
        services.makeEncoder = [this](const EncoderSettings& s, Executor&, video::VideoEncoder::OutputHandler output,
                                      std::string& error) -> std::unique_ptr<video::VideoEncoder> {
            std::lock_guard l(mutex);
            encoderSettings.push_back(s);
            if (failEncoder) {
                error = "refused";
                return nullptr;
            }
            auto e = std::make_unique<FakeEncoder>(s.width, s.height, std::move(output));
            encoders.push_back(e.get());
            return e;
        };
        if (adjustServices) adjustServices(services);
        return std::make_shared<CaptureFlows>(std::move(services));
    }

    std::shared_ptr<MacSender> makeSession(CaptureMode mode, StreamQuality quality = StreamQuality::best) {
        flows = makeFlows();
        SenderEnvironment env{log, settings, main, taskExecutor ? *taskExecutor : tasks, *time, nullptr, nullptr, flows, {}};
        auto s = MacSender::create(env, TcpTransport{{"127.0.0.1", 9}}, "Test", mode, quality, "");
        sessions.push_back(s);
        s->onStatus = [this](const std::string& text) {
            std::lock_guard l(mutex);
            statuses.push_back(text);
        };
        return s;
    }

    void hello(MacSender& s, std::int64_t w, std::int64_t h, std::optional<bool> resize = std::nullopt) {
        std::lock_guard l(s.desktopSession.lock);
        ASSERT_TRUE(s.desktopSession.accept({w, h, 2.0, "iPad", resize}));
    }

    // Runs a flow to its end; returns its error.
    std::exception_ptr run(Flow<void> flow) {
        std::atomic<bool> done{false};
        std::exception_ptr error;
        spawnFlow(tasks, std::move(flow), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return done.load(); }));
        return error;
    }

    bool hasStatus(const std::string& text) {
        std::lock_guard l(mutex);
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    bool statusStartingWith(const std::string& prefix) {
        std::lock_guard l(mutex);
        return std::any_of(statuses.begin(), statuses.end(), [&](auto& s) { return s.rfind(prefix, 0) == 0; });
    }
    std::shared_ptr<StreamHandle> currentStream(MacSender& s) {
        std::lock_guard l(s.captureLock);
        return std::dynamic_pointer_cast<StreamHandle>(s.stream);
    }
    // Advances simulated time in small steps until `condition` holds.
    bool advanceUntil(Duration total, const std::function<bool()>& condition, Duration step = 100ms) {
        for (Duration t{0}; t < total; t += step) {
            time->advance(step);
            main.sync([] {});
            // Let the flows that the step woke run before simulated time moves on.
            if (eventually([&] { return condition(); }, 300ms)) return true;
        }
        return eventually([&] { return condition(); });
    }

    // A stopped session is often let go last on its own queue's thread, after
    // the test: it must be gone before the clock and the queues it uses are,
    // and before another test moves a clock whose drain still lists its queue.
    void TearDown() override {
        for (auto& weak : sessions)
            if (auto s = weak.lock()) s->stop();
        EXPECT_TRUE(eventually([&] {
            return std::all_of(sessions.begin(), sessions.end(), [](auto& w) { return w.expired(); });
        }));
    }

    // Lets the topology refresh that start-up schedules run to its end.
    void runStartUpRefresh(MacSender& s) {
        auto before = capture->displayRequests();
        time->advance(400ms);
        EXPECT_TRUE(eventually([&] { return capture->displayRequests() > before; }));
        EXPECT_TRUE(eventually([&] {
            std::lock_guard l(s.desktopSession.lock);
            return !s.desktopSession.rebuilding;
        }));
    }

    std::shared_ptr<ManualTimeSource> time;
    Settings settings;
    RecordingLog log;
    SerialQueue main;
    TaskPool tasks;
    std::shared_ptr<capture::FakeCaptureService> capture;
    std::shared_ptr<display::FakeDisplayService> displays;
    std::shared_ptr<FakeMaker> maker;
    std::shared_ptr<FakePermissions> permissions;
    std::shared_ptr<CaptureFlows> flows;
    std::mutex mutex;
    std::vector<std::string> statuses;
    std::vector<EncoderSettings> encoderSettings;
    std::vector<FakeEncoder*> encoders;
    bool failEncoder = false;
    std::atomic<bool> asleep{false};
    // Set: sessions made next run their flows there instead of on `tasks`.
    Executor* taskExecutor = nullptr;
    // Every session made, so that none outlives the test.
    std::vector<std::weak_ptr<MacSender>> sessions;
    // Changes the services of the next makeFlows().
    std::function<void(CaptureFlowsServices&)> adjustServices;
};

}  // namespace sv::sender::flowtest
