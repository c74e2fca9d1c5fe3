// Boot-clock waits: the simulated suspend against steady timers, and the
// machine's timerfd.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/BootClock.h"
#include "core/Executor.h"
#include "core/SerialQueue.h"

namespace sv {
namespace {

// Boot and wall time include the suspend, steady time does not: 1 s of running plus 1 h asleep
// reads as 3601 s against 1 s.
TEST(SimulatedBootClock, ASuspendMovesBootTimeButNotSteadyTime) {
    auto time = std::make_shared<ManualTimeSource>();
    ManualExecutor main(time);
    SimulatedBootClock boot(time);
    std::vector<std::string> fired;
    auto steadyBefore = time->steadyNow();
    auto bootBefore = boot.now();
    auto wallBefore = time->wallNow();
    boot.schedule(main.executor(), seconds(3), [&] { fired.push_back("boot 3s"); });
    boot.schedule(main.executor(), seconds(7200), [&] { fired.push_back("boot 2h"); });
    auto cancelled = boot.schedule(main.executor(), seconds(1), [&] { fired.push_back("cancelled"); });
    cancelled.cancel();
    main.after(seconds(3), [&] { fired.push_back("steady 3s"); });

    main.advance(seconds(1));
    boot.suspend(std::chrono::hours(1));
    // The 3 s boot wait came due during the suspend, so it fires here without steady time moving.
    main.runUntilIdle();
    EXPECT_EQ(time->steadyNow() - steadyBefore, seconds(1));
    EXPECT_EQ(boot.now() - bootBefore, seconds(3601));
    EXPECT_EQ(time->wallNow() - wallBefore, std::chrono::seconds(3601));
    EXPECT_EQ(fired, (std::vector<std::string>{"boot 3s"}));
    // Only the 2-hour wait is left; the cancelled one is not counted.
    EXPECT_EQ(boot.pendingCount(), 1u);

    // The steady timer keeps its remaining 2 seconds; the 2-hour wait has 3599 s left.
    main.advance(seconds(2));
    EXPECT_EQ(fired, (std::vector<std::string>{"boot 3s", "steady 3s"}));
    // Boot time reaches 1 + 3600 + 2 + 3596 = 7199 s, one second short of the 2-hour wait.
    main.advance(seconds(3596));
    EXPECT_EQ(fired.size(), 2u);
    main.advance(seconds(1));
    EXPECT_EQ(fired.back(), "boot 2h");
    EXPECT_EQ(boot.pendingCount(), 0u);
}

TEST(SimulatedBootClock, WithoutASuspendItRunsLikeSteadyTime) {
    auto time = std::make_shared<ManualTimeSource>();
    ManualExecutor main(time);
    SimulatedBootClock boot(time);
    int fired = 0;
    boot.schedule(main.executor(), seconds(3), [&] { ++fired; });
    // One millisecond before the deadline, to show that the wait does not fire early.
    main.advance(seconds(2.999));
    EXPECT_EQ(fired, 0);
    main.advance(seconds(0.001));
    EXPECT_EQ(fired, 1);
}

TEST(SystemBootClock, AWaitEndsOnTheExecutorAndACancelledOneNever) {
    SerialQueue queue("test.boot");
    std::mutex mutex;
    std::condition_variable cv;
    bool fired = false, cancelledFired = false, onQueue = false;
    auto start = systemBootClock().now();
    // Due before the 20 ms wait on the same queue, so if cancelling had failed it would normally
    // have run by the time `fired` is set.
    auto handle = systemBootClock().schedule(queue.executor(), milliseconds(5), [&] {
        std::lock_guard lock(mutex);
        cancelledFired = true;
    });
    handle.cancel();
    // The returned handle is discarded, and the wait still has to fire: dropping a handle does not
    // cancel.
    systemBootClock().schedule(queue.executor(), milliseconds(20), [&] {
        std::lock_guard lock(mutex);
        fired = true;
        onQueue = queue.isCurrent();
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate covers a wait that ended before this thread began waiting; 30 s only bounds a
    // failing run.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return fired; }));
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(cancelledFired);
    EXPECT_GE(systemBootClock().now() - start, milliseconds(20));
}

}  // namespace
}  // namespace sv
