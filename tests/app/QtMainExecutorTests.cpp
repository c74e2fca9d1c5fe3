#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "app/QtMainExecutor.h"
#include "core/Flow.h"
#include "qt/QtTest.h"

using namespace sv;
using sv::app::QtMainExecutor;
using sv::testing::processUntil;

TEST(QtMainExecutor, PostedBlocksRunOnTheGuiThreadInOrder) {
    QtMainExecutor main;
    EXPECT_TRUE(main.isCurrent());
    std::vector<int> order;
    std::atomic<bool> fromOther{false};
    bool otherRanHere = false;
    main.post([&] { order.push_back(1); });
    main.post([&] { order.push_back(2); });
    // Posting never runs the block inline, even on the GUI thread.
    EXPECT_TRUE(order.empty());
    std::thread other([&] {
        EXPECT_FALSE(main.isCurrent());
        main.post([&] {
            otherRanHere = main.isCurrent();
            fromOther = true;
        });
    });
    other.join();
    ASSERT_TRUE(processUntil([&] { return fromOther.load(); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(otherRanHere);
}

TEST(QtMainExecutor, DispatchRunsInlineOnlyOnTheGuiThread) {
    QtMainExecutor main;
    bool ran = false;
    asio::dispatch(main.executor(), [&] { ran = true; });
    EXPECT_TRUE(ran);

    std::atomic<bool> inlineOnOther{false}, done{false};
    std::thread other([&] {
        asio::dispatch(main.executor(), [&] { done = true; });
        inlineOnOther = done.load();
    });
    other.join();
    EXPECT_FALSE(inlineOnOther.load());
    EXPECT_TRUE(processUntil([&] { return done.load(); }));
}

TEST(QtMainExecutor, DelayedBlocksFireOnTheGuiThreadAndCancelledOnesNever) {
    QtMainExecutor main;
    bool fired = false, firedOnMain = false, cancelledRan = false;
    auto cancelled = main.after(milliseconds(1), [&] { cancelledRan = true; });
    cancelled.cancel();
    main.after(milliseconds(5), [&] {
        fired = true;
        firedOnMain = main.isCurrent();
    });
    ASSERT_TRUE(processUntil([&] { return fired; }));
    EXPECT_TRUE(firedOnMain);
    // The cancelled one was due before the one that fired.
    EXPECT_FALSE(cancelledRan);
}

TEST(QtMainExecutor, AsioTimersAndCoroutinesCompleteOnTheGuiThread) {
    QtMainExecutor main;
    bool finished = false, onMain = false;
    asio::co_spawn(
        main.executor(),
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            for (int i = 0; i < 3; ++i) {
                timer.expires_after(std::chrono::milliseconds(2));
                co_await timer.async_wait(asio::use_awaitable);
            }
            onMain = main.isCurrent();
            finished = true;
        },
        asio::detached);
    ASSERT_TRUE(processUntil([&] { return finished; }));
    EXPECT_TRUE(onMain);
}

TEST(QtMainExecutor, WorkLeftAtDestructionIsDroppedWithoutRunning) {
    bool ran = false;
    {
        QtMainExecutor main;
        main.post([&] { ran = true; });
        main.after(seconds(3600), [&] { ran = true; });
        // A dropped block that owns a timer of the context it was posted to
        // is destroyed while the timer's service still exists.
        auto timer = std::make_shared<asio::steady_timer>(main.executor());
        main.post([&ran, timer] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(QtMainExecutor, AThrowingBlockDoesNotStopTheLoop) {
    QtMainExecutor main;
    bool after = false;
    main.post([] { throw std::runtime_error("boom"); });
    main.post([&] { after = true; });
    EXPECT_TRUE(processUntil([&] { return after; }));
}

TEST(QtMainExecutor, CompletionsStillQueuedAtDestructionGoWithTheirServices) {
    // An accept that completed on the reactor thread but has not run yet holds
    // a socket; dropping it must not outlive the socket service.
    for (int round = 0; round < 20; ++round) {
        auto path = std::filesystem::temp_directory_path() /
                    ("sv-exec-" + std::to_string(::getpid()) + "-" + std::to_string(round) + ".sock");
        std::filesystem::remove(path);
        {
            QtMainExecutor main;
            asio::local::stream_protocol::acceptor acceptor(
                main.executor(), asio::local::stream_protocol::endpoint(path.string()));
            bool accepted = false;
            acceptor.async_accept(
                [&](std::error_code, asio::local::stream_protocol::socket) { accepted = true; });
            asio::io_context client;
            asio::local::stream_protocol::socket peer(client);
            peer.connect(asio::local::stream_protocol::endpoint(path.string()));
            // The completion is on its way to the event loop; the executor ends first.
            std::this_thread::yield();
            EXPECT_FALSE(accepted);
        }
        std::filesystem::remove(path);
    }
}

TEST(QtMainExecutor, AProgramEndsWhileACoroutineSleepsOnIt) {
    // Qt deletes what is left in its queue at the end while holding its lock;
    // a block of ours destroyed there posts again and the program hangs. The
    // probe leaves a pending sleep and self-reposting blocks behind.
    char* argv[] = {const_cast<char*>(SUNDERVALE_TEARDOWN_PROBE), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, SUNDERVALE_TEARDOWN_PROBE, nullptr, nullptr, argv, environ), 0);
    std::optional<int> status;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!status && std::chrono::steady_clock::now() < end) {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(status, 0) << "the probe hung in Qt's teardown or failed";
}
