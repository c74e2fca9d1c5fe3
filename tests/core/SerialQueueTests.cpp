// Serial queues whose last owner is released by their own block, the
// simulated clock draining queues that go away meanwhile, and the task pool
// going away under a poster.

#include "core/Executor.h"
#include "core/SerialQueue.h"
#include "core/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace sv {
namespace {

using namespace std::chrono_literals;

// Waits (generously) for a flag another thread sets.
bool waitFor(const std::atomic<bool>& flag) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Each way a block reaches a queue, with the block holding the queue's last
// owner: the poster must be done with the queue's state before it goes.
TEST(SerialQueue, ABlockReleasingTheQueuesLastOwnerLetsEveryPosterFinish) {
    ManualTimeSource time;
    struct Way {
        const char* name;
        void (*post)(SerialQueue& queue, ManualTimeSource& time, std::function<void()> block);
    };
    const Way ways[] = {
        {"post", [](SerialQueue& q, ManualTimeSource&, std::function<void()> b) { q.post(std::move(b)); }},
        {"asio post on the executor",
         [](SerialQueue& q, ManualTimeSource&, std::function<void()> b) { asio::post(q.executor(), std::move(b)); }},
        {"simulated timer",
         [](SerialQueue& q, ManualTimeSource& t, std::function<void()> b) {
             q.after(milliseconds(1), std::move(b));
             t.advance(milliseconds(1));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        for (int i = 0; i < 200; ++i) {
            auto queue = std::make_shared<SerialQueue>("release", time);
            auto* raw = queue.get();
            auto released = std::make_shared<std::atomic<bool>>(false);
            way.post(*raw, time, [queue = std::move(queue), released]() mutable {
                queue.reset();
                released->store(true);
            });
            ASSERT_TRUE(waitFor(*released));
        }
    }
}

// The pool goes away as soon as the block another thread posted has run; the
// poster may still be waking the pool's threads then, on the pool's state.
TEST(TaskPool, GoingAwayRightAfterAPostedBlockRanLetsItsPosterFinish) {
    for (int i = 0; i < 200; ++i) {
        auto pool = std::make_unique<TaskPool>(2);
        std::atomic<bool> ran{false};
        std::thread poster([&] { asio::post(pool->executor(), [&] { ran = true; }); });
        bool posted = waitFor(ran);
        pool.reset();
        poster.join();
        ASSERT_TRUE(posted);
    }
}

// The clock's drains run one after the other; one of them (the test's own
// executor running its blocks) destroys a queue whose drain comes later.
TEST(SerialQueue, ADrainNeverReachesAQueueDestroyedByAnEarlierDrain) {
    auto time = std::make_shared<ManualTimeSource>();
    ManualExecutor main(time);  // its drain is registered first
    auto queue = std::make_unique<SerialQueue>("drained", *time);
    main.post([&] { queue.reset(); });
    auto advanced = std::async(std::launch::async, [&] { time->advance(milliseconds(5)); });
    ASSERT_EQ(advanced.wait_for(30s), std::future_status::ready) << "the clock waited on a destroyed queue";
    advanced.get();
    EXPECT_FALSE(queue);
}

// A queue destroyed by its own block while the clock is draining it: the
// drain ends instead of waiting on a context that no longer runs.
TEST(SerialQueue, ADrainEndsWhenTheQueueGoesAwayUnderIt) {
    ManualTimeSource time;
    for (int i = 0; i < 200; ++i) {
        auto queue = std::make_shared<SerialQueue>("going", time);
        auto* raw = queue.get();
        std::promise<void> release;
        auto gate = release.get_future().share();
        raw->post([gate, queue = std::move(queue)]() mutable {
            gate.wait();
            queue.reset();
        });
        auto advanced = std::async(std::launch::async, [&] { time.advance(milliseconds(1)); });
        release.set_value();
        ASSERT_EQ(advanced.wait_for(30s), std::future_status::ready) << "the drain waited on a stopped queue";
        EXPECT_NO_THROW(advanced.get());
    }
}

}  // namespace
}  // namespace sv
