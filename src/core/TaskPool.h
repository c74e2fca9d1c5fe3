#pragma once
// The shared task executor: a few threads on which independent flows run
// concurrently (a flow itself never runs on two threads at once).

#include "core/Executor.h"

#include <asio/execution/execute.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

namespace sv {

class TaskPool final : public Executor {
public:
    explicit TaskPool(std::size_t threads = 4, TimeSource& time = systemTime()) : pool_(threads), time_(time) {}
    // Waits for the pool's work, then for every poster still inside a post.
    ~TaskPool() override {
        pool_.join();
        posters_.waitUntilNone();
    }
    asio::any_io_executor executor() override { return Counted(&posters_, pool_.get_executor()); }
    TimeSource& time() override { return time_; }
    bool isCurrent() const override { return pool_.get_executor().running_in_this_thread(); }
    void stop() { pool_.stop(); }

private:
    // The threads still inside a post. asio hands a post to an idle pool
    // thread by signalling it after it has unlocked, so the posted work can
    // have run, and the pool be on its way out, while its poster is still
    // signalling the pool's condition variable.
    class Posters {
    public:
        void enter() {
            std::lock_guard lock(mutex_);
            ++inside_;
        }
        void leave() {
            std::lock_guard lock(mutex_);
            if (--inside_ == 0) none_.notify_all();
        }
        void waitUntilNone() {
            std::unique_lock lock(mutex_);
            none_.wait(lock, [&] { return inside_ == 0; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable none_;
        int inside_ = 0;
    };

    // The pool's executor, counting its posters; every property is the pool's own.
    template <class Inner>
    class Counted {
    public:
        Counted(Posters* posters, Inner inner) : posters_(posters), inner_(std::move(inner)) {}

        template <class Property>
        auto query(const Property& p) const -> decltype(asio::query(std::declval<const Inner&>(), p)) {
            return asio::query(inner_, p);
        }
        template <class Property>
        auto require(const Property& p) const
            -> Counted<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
            return {posters_, asio::require(inner_, p)};
        }
        template <class Property>
        auto prefer(const Property& p) const
            -> Counted<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
            return {posters_, asio::prefer(inner_, p)};
        }

        template <class F>
        void execute(F&& f) const {
            struct Inside {
                Posters* posters;
                explicit Inside(Posters* p) : posters(p) { posters->enter(); }
                ~Inside() { posters->leave(); }
            } inside(posters_);
            asio::execution::execute(inner_, std::forward<F>(f));
        }

        friend bool operator==(const Counted& a, const Counted& b) noexcept {
            return a.posters_ == b.posters_ && a.inner_ == b.inner_;
        }
        friend bool operator!=(const Counted& a, const Counted& b) noexcept { return !(a == b); }

    private:
        template <class>
        friend class Counted;
        Posters* posters_;
        Inner inner_;
    };

    Posters posters_;  // outlives the pool and every poster inside it
    mutable asio::thread_pool pool_;
    TimeSource& time_;
};

}  // namespace sv
