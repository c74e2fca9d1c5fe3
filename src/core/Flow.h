#pragma once
// Building blocks of the long asynchronous flows (start-up, capture rebuilds,
// topology reconciliation): asio coroutines with cancellable sleeps, one-shot
// continuations that another thread resumes, and hops between executors.

#include "core/Cancellation.h"
#include "core/Executor.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <variant>

namespace sv {

template <class T>
using Flow = asio::awaitable<T>;

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Shared by a Continuation and the coroutine waiting on it. Exactly one of
// value, error or cancellation wins; the waiter is resumed on its own executor.
template <class T>
struct ContinuationState {
    std::mutex mutex;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    bool finished = false;
    std::function<void()> resumeWaiter;  // set while a coroutine waits

    void finish(std::optional<Stored<T>> v, std::exception_ptr e) {
        std::function<void()> resume;
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
            value = std::move(v);
            error = std::move(e);
            resume = std::move(resumeWaiter);
            resumeWaiter = nullptr;
        }
        if (resume) resume();
    }
};

}  // namespace detail

// A one-shot hand-over from any thread into a waiting flow: resume() with a
// value, fail() with an error, or cancel(). The first of them wins; later calls
// do nothing. wait() may be called once.
template <class T = void>
class Continuation {
public:
    Continuation() : state_(std::make_shared<detail::ContinuationState<T>>()) {}

    template <class U = T>
        requires(!std::is_void_v<U>)
    void resume(U value) const {
        state_->finish(detail::Stored<T>(std::move(value)), nullptr);
    }
    template <class U = T>
        requires std::is_void_v<U>
    void resume() const {
        state_->finish(std::monostate{}, nullptr);
    }
    void fail(std::exception_ptr error) const { state_->finish(std::nullopt, std::move(error)); }
    void cancel() const { fail(std::make_exception_ptr(CancellationError())); }
    bool isFinished() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

    // Waits for the outcome; a cancelled token cancels the wait.
    Flow<T> wait(CancelToken token = {}) const { return waitOn(state_, std::move(token)); }

private:
    // A static coroutine so that the frame holds the state, not `this`.
    static Flow<T> waitOn(std::shared_ptr<detail::ContinuationState<T>> state, CancelToken token) {
        auto registration = token.onCancel([state] { state->finish(std::nullopt, std::make_exception_ptr(CancellationError())); });
        // Named, not a temporary inside the co_await: GCC 12 destroys closure
        // and aggregate temporaries of a co_await expression twice, which
        // here released the state one time too many.
        auto initiation = [state](auto handler) {
            auto ex = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [ex, shared] { asio::post(ex, [shared] { (*shared)(); }); };
            {
                std::unique_lock lock(state->mutex);
                if (!state->finished) {
                    state->resumeWaiter = resume;
                    return;
                }
            }
            resume();
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
        registration.reset();
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
    }

    std::shared_ptr<detail::ContinuationState<T>> state_;
};

// Waits `delay` on `time`; throws CancellationError when the token is cancelled
// first (or already was).
inline Flow<void> sleepFor(TimeSource& time, Duration delay, CancelToken token = {}) {
    token.throwIfCancelled();
    Continuation<void> done;
    auto ex = co_await asio::this_coro::executor;
    auto timer = time.schedule(ex, delay, [done] { done.resume(); });
    try {
        co_await done.wait(token);
    } catch (...) {
        timer.cancel();
        throw;
    }
}

// Runs `fn` on `target` and brings its result (or its exception) back to the
// calling flow's executor.
template <class F>
auto runOn(Executor& target, F fn) -> Flow<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    Continuation<R> done;
    target.post([done, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                done.resume();
            } else {
                done.resume(fn());
            }
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    co_return co_await done.wait();
}

// Starts a flow on `executor`. `onDone` (optional) receives its outcome: null
// on success, the error otherwise (cancellation included).
template <class T>
void spawnFlow(Executor& executor, Flow<T> flow, std::function<void(std::exception_ptr)> onDone = nullptr) {
    asio::co_spawn(executor.executor(), std::move(flow), [onDone = std::move(onDone)](std::exception_ptr e, auto&&...) {
        if (onDone) onDone(e);
    });
}

}  // namespace sv
