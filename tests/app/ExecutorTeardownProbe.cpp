// A program of its own that ends the way the application does: the main-thread
// executor goes while a coroutine sleeps on it and blocks whose destruction
// posts again are still queued, then the QCoreApplication goes. It must end
// (status 0), not hang in Qt's teardown; the tests run it and wait for that.

#include <QCoreApplication>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/QtMainExecutor.h"

namespace {

// Posts a block to `main` when it is destroyed, as asio's coroutine threads
// do; that block holds the next one of a chain of `depth`, as nested
// coroutines' frames do.
struct PostsWhenDestroyed {
    sv::Executor* main;
    bool* ran;
    int depth;
    PostsWhenDestroyed(sv::Executor* m, bool* r, int d) : main(m), ran(r), depth(d) {}
    PostsWhenDestroyed(PostsWhenDestroyed&& o) noexcept : main(o.main), ran(o.ran), depth(o.depth) {
        o.main = nullptr;
    }
    ~PostsWhenDestroyed() {
        if (!main || depth == 0) return;
        asio::post(main->executor(),
                   [next = PostsWhenDestroyed(main, ran, depth - 1), ran = ran] { *ran = true; });
    }
};

}  // namespace

int main(int argc, char** argv) {
    auto qt = std::make_unique<QCoreApplication>(argc, argv);
    bool ran = false, started = false;
    {
        sv::app::QtMainExecutor main;
        asio::co_spawn(
            main.executor(),
            [&]() -> asio::awaitable<void> {
                asio::steady_timer sleep(co_await asio::this_coro::executor);
                sleep.expires_after(std::chrono::hours(1));
                started = true;
                co_await sleep.async_wait(asio::use_awaitable);
                ran = true;
            },
            asio::detached);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!started && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!started) {
            std::fprintf(stderr, "the coroutine never started\n");
            return 2;
        }
        for (int i = 0; i < 8; ++i)
            asio::post(main.executor(), [guard = PostsWhenDestroyed(&main, &ran, 6), &ran] { ran = true; });
    }
    qt.reset();
    if (ran) {
        std::fprintf(stderr, "a block ran after the executor went\n");
        return 3;
    }
    return 0;
}
