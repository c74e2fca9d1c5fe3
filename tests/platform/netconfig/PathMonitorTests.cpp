/*
 * Drives CoalescingPathMonitor with manual time and a hand-fired change feed. A notification
 * travels from the feed's callback through the queue to a 100 ms settle timer; when that fires,
 * the monitor evaluates the path once and delivers it only if it differs from the last one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/netconfig/PathMonitor.h"

namespace sv::netconfig {
namespace {

// Stands in for the kernel's notifications.
class ScriptedFeed final : public ChangeFeed {
  public:
    // The monitor owns the feed, so the test keeps this shared part to fire the callback and to
    // see the stop.
    struct Shared {
        std::function<void()> onChange;
        bool stopped = false;
    };
    explicit ScriptedFeed(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void start(Executor&, std::function<void()> onChange) override {
        shared_->onChange = std::move(onChange);
    }
    void stop() override { shared_->stopped = true; }

  private:
    std::shared_ptr<Shared> shared_;
};

struct PathMonitorFixture : ::testing::Test {
    ManualExecutor queue;
    std::shared_ptr<ScriptedFeed::Shared> feed = std::make_shared<ScriptedFeed::Shared>();
    NetworkPath current;
    int evaluations = 0;
    std::vector<NetworkPath> delivered;
    // Declared last, so that the members its lambda and feed use are built before it and destroyed
    // after it.
    CoalescingPathMonitor monitor{queue,
                                  [this] {
                                      ++evaluations;
                                      return current;
                                  },
                                  std::make_unique<ScriptedFeed>(feed), milliseconds(100)};

    void notify(int times) {
        // Needs monitor.start() first: until then onChange is empty and calling it would throw.
        for (int i = 0; i < times; ++i) queue.post([this] { feed->onChange(); });
        queue.runUntilIdle();
    }
};

TEST_F(PathMonitorFixture, DeliversTheFirstPathAtOnceThenOneEvaluationPerBurst) {
    current = {true, false, false};
    monitor.start([this](const NetworkPath& p) { delivered.push_back(p); });
    queue.runUntilIdle();
    ASSERT_EQ(delivered, (std::vector<NetworkPath>{current}));
    ASSERT_EQ(evaluations, 1);

    current = {true, true, false};
    notify(5);
    queue.advance(milliseconds(50));
    notify(3);  // still the same burst
    EXPECT_EQ(evaluations, 1) << "nothing is read before the burst settles";
    // Now 100 ms have passed since the first notification but only 50 ms since the last three.
    // Later notifications do not restart the timer, so a steady stream of them cannot put off the
    // evaluation for good.
    queue.advance(milliseconds(50));
    EXPECT_EQ(evaluations, 2);
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered.back(), current);

    notify(2);
    queue.advance(milliseconds(100));
    EXPECT_EQ(evaluations, 3);
    EXPECT_EQ(delivered.size(), 2u) << "an unchanged path is not delivered again";

    current = {};
    notify(1);
    queue.advance(milliseconds(100));
    EXPECT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered.back(), NetworkPath{});
}

TEST_F(PathMonitorFixture, CancelStopsTheFeedAndEveryLaterDelivery) {
    monitor.start([this](const NetworkPath& p) { delivered.push_back(p); });
    queue.runUntilIdle();
    ASSERT_EQ(delivered.size(), 1u);
    // The changed path and the running timer would give a second delivery if cancel() did not drop
    // the timer.
    current = {true, false, false};
    notify(1);
    monitor.cancel();
    queue.advance(milliseconds(500));
    EXPECT_TRUE(feed->stopped);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(queue.manualTime().pendingCount(), 0u) << "the settle timer is dropped";
}

}  // namespace
}  // namespace sv::netconfig
