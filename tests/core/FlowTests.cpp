/*
 * Exercises coroutine flows, one-shot continuations, timers and serial queues. Many tests use a
 * ManualExecutor, where the test thread decides when queued blocks run and when simulated time
 * moves, so waiting can be checked without real delays. The run helper starts a flow, drains the
 * executor and records the ending in an Outcome, which stays not done while the flow is suspended.
 * Tests that involve a SerialQueue run blocks on a real thread and synchronise through promises,
 * sync calls or atomics before they read results.
 */
#include "core/Flow.h"
#include "core/SerialQueue.h"
#include "core/TaskPool.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

using namespace sv;

namespace {

// The token and the duration are copied into the coroutine frame, but the time source is held by
// reference and must outlive the flow. A cancelled sleep throws out of the co_await, so the value
// is never returned.
Flow<int> sleepThenValue(TimeSource& time, Duration d, CancelToken token, int value) {
    co_await sleepFor(time, d, token);
    co_return value;
}

// An empty error means a normal ending only once done is true; before that it says nothing, so
// tests check done first.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

// The completion handler keeps a reference to the Outcome, which therefore has to outlive the
// flow, even when the flow finishes long after this returns. The handler receives just an error,
// so a test that needs the flow's value stores it through a captured variable.
template <class T>
Outcome* run(ManualExecutor& ex, Flow<T> flow, Outcome& out) {
    spawnFlow(ex, std::move(flow), [&out](std::exception_ptr e) {
        out.done = true;
        out.error = e;
    });
    ex.runUntilIdle();
    return &out;
}

}  // namespace

TEST(Flow, SleepEndsOnlyWhenSimulatedTimeReachesIt) {
    ManualExecutor ex;
    CancelSource cancel;
    int result = 0;
    Outcome out;
    // The lambda is kept in a named variable because its coroutine reaches the captures through
    // the lambda object, which must still exist when the sleep ends.
    auto flow = [&]() -> Flow<void> { result = co_await sleepThenValue(ex.time(), seconds(3), cancel.token(), 7); };
    run(ex, flow(), out);
    EXPECT_FALSE(out.done);
    // 2.999 s leaves the flow one millisecond short of its 3 s sleep, and the next advance lands
    // exactly on the deadline.
    ex.advance(seconds(2.999));
    EXPECT_FALSE(out.done);
    ex.advance(milliseconds(1));
    EXPECT_TRUE(out.done);
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(out.error);
}

TEST(Flow, CancelledSleepThrowsCancellationAndDropsItsTimer) {
    ManualExecutor ex;
    CancelSource cancel;
    Outcome out;
    run(ex, sleepThenValue(ex.time(), seconds(10), cancel.token(), 1), out);
    // One pending timer proves the sleep really registered, which gives the count of zero after
    // cancelling its meaning. Time is never advanced, so the cancellation alone wakes the flow.
    EXPECT_EQ(ex.manualTime().pendingCount(), 1u);
    cancel.cancel();
    ex.runUntilIdle();
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(isCancellation(out.error));
    EXPECT_EQ(ex.manualTime().pendingCount(), 0u);
}

TEST(Flow, SleepOnAnAlreadyCancelledTokenNeverWaits) {
    ManualExecutor ex;
    CancelSource cancel;
    cancel.cancel();
    Outcome out;
    // No advance follows: draining the executor must be enough to finish the flow.
    run(ex, sleepThenValue(ex.time(), seconds(10), cancel.token(), 1), out);
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(isCancellation(out.error));
}

TEST(Flow, ContinuationResumedFromAnotherThreadDeliversOnTheFlowsExecutor) {
    SerialQueue queue("test.flow");
    Continuation<std::string> cont;
    std::promise<std::pair<std::string, bool>> got;
    spawnFlow(queue, [&]() -> Flow<void> {
        auto v = co_await cont.wait();
        got.set_value({v, queue.isCurrent()});
    }());
    // The flow may or may not have reached its wait when this thread resumes it. Both orders must
    // deliver the value, so the continuation has to keep an outcome that arrives early.
    std::thread other([&] { cont.resume(std::string("hello")); });
    other.join();
    // Blocks until the flow has run on the queue; joining the other thread only shows that resume
    // returned.
    auto [value, onQueue] = got.get_future().get();
    EXPECT_EQ(value, "hello");
    EXPECT_TRUE(onQueue);
}

TEST(Flow, WaitingFlowsOwningTheirContinuationReleaseItOnce) {
    // Each flow holds the only other reference to its continuation's state;
    // one release too many frees it while the flow still uses it (ASan).
    ManualExecutor ex;
    int finished = 0;
    std::vector<Continuation<void>> conts(20);
    for (auto& c : conts)
        spawnFlow(ex, [](Continuation<void> c, int& f) -> Flow<void> {
            co_await c.wait();
            ++f;
        }(c, finished));
    // Brings all twenty flows to their wait before the first resume.
    ex.runUntilIdle();
    for (auto& c : conts) c.resume();
    // Drops the test's copies before the executor runs again, so each flow finishes on the
    // reference it holds itself.
    conts.clear();
    ex.runUntilIdle();
    EXPECT_EQ(finished, 20);
}

TEST(Flow, ContinuationFirstOutcomeWins) {
    ManualExecutor ex;
    Continuation<int> cont;
    // All three outcomes arrive before anyone waits. The failure is first and is kept; the value 5
    // and the cancellation are ignored.
    cont.fail(std::make_exception_ptr(std::runtime_error("boom")));
    cont.resume(5);
    cont.cancel();
    Outcome out;
    run(ex, [&]() -> Flow<void> { co_await cont.wait(); }(), out);
    ASSERT_TRUE(out.done);
    ASSERT_TRUE(out.error);
    EXPECT_FALSE(isCancellation(out.error));
    EXPECT_THROW(std::rethrow_exception(out.error), std::runtime_error);
}

TEST(Flow, ContinuationCancelledWhileWaiting) {
    ManualExecutor ex;
    Continuation<void> cont;
    Outcome out;
    run(ex, cont.wait(), out);
    EXPECT_FALSE(out.done);
    cont.cancel();
    ex.runUntilIdle();
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(isCancellation(out.error));
}

TEST(Flow, HopToAnotherExecutorAndBack) {
    ManualExecutor flowExec;
    // Both executors share one time source but are drained separately. The flow is therefore still
    // unfinished after the first drain: main has to run the block, and then flowExec has to run
    // the rest of the flow.
    ManualExecutor main(flowExec.sharedTime());
    bool ranOnMain = false;
    bool backOnFlow = false;
    int value = 0;
    Outcome out;
    run(flowExec, [&]() -> Flow<void> {
        value = co_await runOn(main, [&] {
            ranOnMain = main.isCurrent();
            return 42;
        });
        backOnFlow = flowExec.isCurrent();
    }(), out);
    EXPECT_FALSE(out.done);
    main.runUntilIdle();
    flowExec.runUntilIdle();
    EXPECT_TRUE(out.done);
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(backOnFlow);
    EXPECT_EQ(value, 42);
}

TEST(Flow, ErrorThrownOnTheOtherExecutorReachesTheFlow) {
    ManualExecutor ex;
    Outcome out;
    // The block is sent to the flow's own executor, so the single drain inside run covers both the
    // throw and its delivery.
    run(ex, runOn(ex, []() -> int { throw std::runtime_error("on main"); }), out);
    ASSERT_TRUE(out.done);
    EXPECT_THROW(std::rethrow_exception(out.error), std::runtime_error);
}

TEST(Timers, DelayedBlockDoesNothingOnceItsOwnerIsGone) {
    ManualExecutor ex;
    int ran = 0;
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> weak = owner;
    // The timer is not cancelled when the owner goes. It still comes due at 1 s, but the weak
    // pointer no longer locks and the count stays at 0.
    ex.after(seconds(1), [weak, &ran] {
        if (auto o = weak.lock()) ++ran;
    });
    owner.reset();
    ex.advance(seconds(2));
    EXPECT_EQ(ran, 0);
}

// Timers are added as 3 s, 1 s, 2 s, and the 1 s one is cancelled before time moves. The 2 s block
// adds another 500 ms later, at 2.5 s, which must still run within the same 5 s advance and ahead
// of the 3 s block.
TEST(Timers, CancelledBlockNeverRunsAndOthersKeepTheirOrder) {
    ManualExecutor ex;
    std::vector<int> order;
    ex.after(seconds(3), [&] { order.push_back(3); });
    auto h = ex.after(seconds(1), [&] { order.push_back(1); });
    ex.after(seconds(2), [&] {
        order.push_back(2);
        ex.after(milliseconds(500), [&] { order.push_back(25); });
    });
    h.cancel();
    ex.advance(seconds(5));
    EXPECT_EQ(order, (std::vector<int>{2, 25, 3}));
}

TEST(Timers, SerialQueueOnSimulatedTime) {
    auto time = std::make_shared<ManualTimeSource>();
    SerialQueue queue("test.timer", *time);
    std::atomic<int> ran{0};
    std::atomic<bool> onQueue{false};
    queue.after(seconds(1), [&] {
        onQueue = queue.isCurrent();
        ++ran;
    });
    // An empty synchronous block flushes the queue, so a timer block posted too early would
    // already have been counted.
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 0);
    // The count is read straight after this call, so advance may return only once the queue's
    // thread has run the block that came due.
    time->advance(seconds(1));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(onQueue.load());
}

TEST(Timers, WallJumpDoesNotMoveSteadyTime) {
    ManualTimeSource t;
    auto s0 = t.steadyNow();
    auto w0 = t.wallNow();
    t.jumpWall(-std::chrono::hours(24));
    EXPECT_EQ(t.steadyNow(), s0);
    EXPECT_EQ(t.wallNow(), w0 - std::chrono::hours(24));
}

TEST(SerialQueueTest, RunsBlocksInOrderOnOneNamedThread) {
    SerialQueue queue("sender.video");
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    // The vector and the set need no lock: only the queue's thread touches them until sync has
    // returned. The index is captured by value because the loop moves on before the block runs.
    for (int i = 0; i < 100; ++i) queue.async([&, i] {
        seen.push_back(i);
        threads.insert(std::this_thread::get_id());
    });
    queue.sync([] {});
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.name(), "sender.video");
}

TEST(SerialQueueTest, ReleasedByItsOwnLastBlock) {
    auto queue = std::make_shared<SerialQueue>("test.self");
    std::promise<void> done;
    // The call goes through a raw pointer because the shared pointer is moved into the block
    // within the same expression.
    auto* raw = queue.get();
    raw->async([q = std::move(queue), &done]() mutable {
        q.reset();  // the queue is destroyed on its own thread
        done.set_value();
    });
    // The time limit turns a queue that hangs while being destroyed on its own thread into a
    // failed expectation.
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(SystemClock, BootClockAdvancesAndIsAtLeastSteady) {
    auto& t = systemTime();
    auto b = t.bootNow();
    EXPECT_GT(b.count(), 0);
    EXPECT_GE(t.bootNow(), b);
}
