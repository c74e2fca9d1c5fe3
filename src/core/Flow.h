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

// A coroutine. Write flows as functions (or members) whose parameters are
// taken by value: a capturing lambda written as a coroutine keeps only a
// pointer to its closure, which dies at the end of the statement that called it.
template <class T>
using Flow = asio::awaitable<T>;

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct SignatureOf {
    using type = void(std::exception_ptr, T);
};
template <>
struct SignatureOf<void> {
    using type = void(std::exception_ptr);
};
template <class T>
using Signature = typename SignatureOf<T>::type;

// Shared by a Continuation and the coroutine waiting on it. Exactly one of
// value, error or cancellation wins; the waiter is resumed on its own executor.
template <class T>
struct ContinuationState {
    std::mutex mutex;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    bool finished = false;
    // Set while a coroutine waits; takes the outcome and posts the resumption.
    std::function<void(std::exception_ptr, std::optional<Stored<T>>&&)> waiter;
    CancelRegistration registration;

    void finish(std::optional<Stored<T>> v, std::exception_ptr e) {
        std::function<void(std::exception_ptr, std::optional<Stored<T>>&&)> w;
        CancelRegistration reg;
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
            reg = std::move(registration);
            if (waiter) {
                w = std::move(waiter);
                waiter = nullptr;
            } else {
                value = std::move(v);
                error = std::move(e);
            }
        }
        if (w) w(std::move(e), std::move(v));
    }
};

// Parks the calling coroutine on `state` until it finishes; `token` cancels
// the wait. `onStart` runs once the waiter is installed, with the waiter's
// executor (a sleep uses it to arm its timer).
template <class T, class OnStart>
auto awaitState(std::shared_ptr<ContinuationState<T>> state, CancelToken token, OnStart onStart) {
    return asio::async_initiate<const asio::use_awaitable_t<>, Signature<T>>(
        [state, token = std::move(token), onStart = std::move(onStart)](auto handler) mutable {
            // Once the waiter is installed another thread may resume the flow
            // and free its frame, this lambda included: everything used after
            // that point lives on this call's stack, and nothing is used after it.
            auto st = state;
            auto cancelToken = std::move(token);
            auto start = std::move(onStart);
            auto ex = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto deliver = [ex, shared](std::exception_ptr e, std::optional<Stored<T>>&& v) {
                asio::post(ex, [shared, e, v = std::move(v)]() mutable {
                    if constexpr (std::is_void_v<T>) {
                        (*shared)(e);
                    } else {
                        (*shared)(e, v ? std::move(*v) : T{});
                    }
                });
            };
            // Arm cancellation and the start hook first: an outcome they
            // produce before the waiter exists is kept and delivered below.
            std::weak_ptr<ContinuationState<T>> weak = st;
            auto registration = cancelToken.onCancel([weak] {
                if (auto s = weak.lock()) s->finish(std::nullopt, std::make_exception_ptr(CancellationError()));
            });
            {
                std::lock_guard lock(st->mutex);
                if (!st->finished) st->registration = std::move(registration);
            }
            start(ex);
            std::unique_lock lock(st->mutex);
            if (st->finished) {
                auto e = st->error;
                auto v = std::move(st->value);
                lock.unlock();
                deliver(e, std::move(v));
                return;
            }
            st->waiter = deliver;
        },
        asio::use_awaitable);
}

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

    // Waits for the outcome; a cancelled token cancels the wait. (Not itself a
    // coroutine, so nothing outlives the call but the shared state.)
    Flow<T> wait(CancelToken token = {}) const {
        return detail::awaitState<T>(state_, std::move(token), [](const asio::any_io_executor&) {});
    }

private:
    std::shared_ptr<detail::ContinuationState<T>> state_;
};

// Waits `delay` on `time`; throws CancellationError when the token is cancelled
// first (or already was). A cancelled sleep drops its timer.
inline Flow<void> sleepFor(TimeSource& time, Duration delay, CancelToken token = {}) {
    auto state = std::make_shared<detail::ContinuationState<void>>();
    std::weak_ptr<detail::ContinuationState<void>> weak = state;
    CancelToken forTimer = token;
    return detail::awaitState<void>(state, std::move(token), [&time, delay, weak, forTimer](
                                                                const asio::any_io_executor& ex) {
        auto timer = std::make_shared<TimerHandle>();
        // Kept by the timer's block, so the cancel hook lives as long as the timer.
        auto registration = std::make_shared<CancelRegistration>();
        *timer = time.schedule(ex, delay, [weak, registration] {
            if (auto s = weak.lock()) s->finish(std::monostate{}, nullptr);
        });
        // Registered after the timer exists: a token cancelled already drops it at once.
        *registration = forTimer.onCancel([timer] { timer->cancel(); });
    });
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
    if constexpr (std::is_void_v<R>) {
        co_await done.wait();
    } else {
        auto result = co_await done.wait();
        co_return result;
    }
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
