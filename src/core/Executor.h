#pragma once
// Where work runs. A serial queue, the main thread and the test executor all
// implement this, so code that posts work or waits never knows which it has.

#include "core/Time.h"

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <memory>
#include <string>

namespace sv {

class Executor {
public:
    virtual ~Executor() = default;
    virtual asio::any_io_executor executor() = 0;
    virtual TimeSource& time() = 0;
    // True on the thread that currently runs this executor's work.
    virtual bool isCurrent() const = 0;

    virtual void post(std::function<void()> fn) { asio::post(executor(), std::move(fn)); }
    TimerHandle after(Duration delay, std::function<void()> fn) {
        return time().schedule(executor(), delay, std::move(fn));
    }
};

// A single-threaded executor driven by hand, on simulated time: nothing runs
// until the test calls runUntilIdle() or advance(). Stands in for the main
// thread in tests.
class ManualExecutor final : public Executor {
public:
    // Uses its own simulated clock unless one is shared in.
    explicit ManualExecutor(std::shared_ptr<ManualTimeSource> time = nullptr);
    ~ManualExecutor() override;

    asio::any_io_executor executor() override { return context_.get_executor(); }
    TimeSource& time() override { return *time_; }
    ManualTimeSource& manualTime() { return *time_; }
    std::shared_ptr<ManualTimeSource> sharedTime() { return time_; }
    bool isCurrent() const override;

    // Runs ready work until none is left; returns how many blocks ran.
    std::size_t runUntilIdle();
    // Advances simulated time, running what falls due on the way.
    void advance(Duration d);

private:
    std::shared_ptr<ManualTimeSource> time_;
    mutable asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    ManualTimeSource::DrainId drain_;
};

}  // namespace sv
