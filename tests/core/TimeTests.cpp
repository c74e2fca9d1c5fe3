// The simulated clocks let go of a block as soon as it can no longer run:
// cancelled, or scheduled on an executor that went away. A clock that never
// moves (a fuzzing run) must not keep what its dead blocks hold (a queue's
// descriptors among them), and a block's destructor may use the clock again.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/BootClock.h"
#include "core/Executor.h"
#include "core/SerialQueue.h"

namespace sv {
namespace {

// Runs `fn` when the last copy of the block holding it is destroyed.
struct OnDestroy {
    std::function<void()> fn;
    ~OnDestroy() {
        if (fn) fn();
    }
};

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// One clock shared by the executors a block may be scheduled on; `spare`
// stays whatever a case destroys.
struct Rig {
    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    ManualExecutor spare{time};
    std::unique_ptr<ManualExecutor> main = std::make_unique<ManualExecutor>(time);
    std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("timers", *time);
    std::unique_ptr<SimulatedBootClock> boot = std::make_unique<SimulatedBootClock>(time);
};

// Every way a waiting block becomes one that can never run, with the clock
// never advanced.
struct DropWay {
    const char* name;
    void (*drop)(Rig& rig, std::function<void()> block);
};
const DropWay dropWays[] = {
    {"handle cancelled, main executor",
     [](Rig& r, std::function<void()> b) { r.main->after(seconds(60), std::move(b)).cancel(); }},
    {"handle cancelled, serial queue",
     [](Rig& r, std::function<void()> b) { r.queue->after(seconds(60), std::move(b)).cancel(); }},
    {"one copy of the handle cancelled",
     [](Rig& r, std::function<void()> b) {
         auto handle = r.main->after(seconds(60), std::move(b));
         auto copy = handle;
         copy.cancel();
         EXPECT_TRUE(handle.isCancelled());
     }},
    {"serial queue destroyed",
     [](Rig& r, std::function<void()> b) {
         r.queue->after(seconds(60), std::move(b));
         r.queue.reset();
     }},
    {"main executor destroyed, clock shared on",
     [](Rig& r, std::function<void()> b) {
         r.main->after(seconds(60), std::move(b));
         r.main.reset();
     }},
    {"boot-clock wait cancelled",
     [](Rig& r, std::function<void()> b) {
         r.boot->schedule(r.main->executor(), seconds(60), std::move(b)).cancel();
         EXPECT_EQ(r.boot->pendingCount(), 0u);
     }},
    {"boot clock destroyed",
     [](Rig& r, std::function<void()> b) {
         r.boot->schedule(r.main->executor(), seconds(60), std::move(b));
         r.boot.reset();
     }},
};

// The block, and what it holds, is gone at once; the clock runs on and never
// runs it.
TEST(ManualTimeSource, ACancelledOrAbandonedBlockIsReleasedWithoutAdvancing) {
    for (const auto& way : dropWays) {
        SCOPED_TRACE(way.name);
        Rig rig;
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> weak = held;
        bool ran = false;
        way.drop(rig, [held = std::move(held), &ran] { ran = true; });
        EXPECT_TRUE(weak.expired()) << "the clock still holds the block";
        EXPECT_EQ(rig.time->pendingCount(), 0u);
        bool later = false;
        rig.spare.after(seconds(1), [&] { later = true; });
        rig.time->advance(seconds(120));
        if (rig.main) rig.main->runUntilIdle();
        EXPECT_FALSE(ran);
        EXPECT_TRUE(later);
    }
}

// The dropped block's destructor uses the clock again (cancels a timer,
// destroys another queue on the clock, schedules): nothing deadlocks.
TEST(ManualTimeSource, ADroppedBlocksDestructorMayUseTheClockAgain) {
    for (const auto& way : dropWays) {
        SCOPED_TRACE(way.name);
        Rig rig;
        auto other = std::make_shared<SerialQueue>("other", *rig.time);
        auto otherTimer = rig.spare.after(seconds(5), [] {});
        bool rescheduled = false;
        auto onDestroy = std::make_shared<OnDestroy>();
        onDestroy->fn = [&rig, other = std::move(other), otherTimer, &rescheduled]() mutable {
            otherTimer.cancel();
            other.reset();
            rig.spare.after(seconds(1), [&rescheduled] { rescheduled = true; });
        };
        way.drop(rig, [onDestroy = std::move(onDestroy)] {});
        EXPECT_EQ(rig.time->pendingCount(), 1u) << "only the block scheduled by the destructor waits";
        rig.spare.advance(seconds(1));
        EXPECT_TRUE(rescheduled);
    }
}

// Schedule and cancel, again and again, on a clock that never moves: nothing
// piles up.
TEST(ManualTimeSource, ManyCancelledTimersHoldNothing) {
    ManualExecutor main;
    auto held = std::make_shared<int>(0);
    for (int i = 0; i < 10000; ++i) main.after(seconds(30), [held] {}).cancel();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(main.manualTime().pendingCount(), 0u);
}

// A serial queue owns an event loop (an epoll, an eventfd, a timerfd). Queues
// that go away with a timer still waiting, on a clock that never moves, as
// each fuzzing input's session does: the descriptors stay flat, well within
// a stock limit of 1,024.
TEST(ManualTimeSource, QueuesGoingAwayWithWaitingTimersLeaveNoDescriptors) {
    ManualTimeSource time;
    auto before = openDescriptors();
    for (int i = 0; i < 600; ++i) {
        SerialQueue queue("leak", time);
        queue.after(seconds(10), [] {});
        auto handle = queue.after(seconds(20), [] {});
        queue.post([handle] { handle.cancel(); });
        queue.sync([] {});
    }
    EXPECT_LE(openDescriptors(), before + 4);
    EXPECT_EQ(time.pendingCount(), 0u);
}

// A handle may outlive its clock (a member destroyed after it): cancelling it
// then does nothing.
TEST(ManualTimeSource, AHandleThatOutlivesItsClockCancelsNothing) {
    TimerHandle steady, boot;
    {
        auto time = std::make_shared<ManualTimeSource>();
        ManualExecutor main(time);
        SimulatedBootClock bootClock(time);
        steady = main.after(seconds(1), [] {});
        boot = bootClock.schedule(main.executor(), seconds(1), [] {});
    }
    steady.cancel();
    boot.cancel();
    EXPECT_TRUE(steady.isCancelled());
    EXPECT_TRUE(boot.isCancelled());
}

}  // namespace
}  // namespace sv
