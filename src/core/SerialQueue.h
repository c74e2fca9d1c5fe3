#pragma once
// A named serial queue: one thread running one asio io_context. Blocks run one
// at a time in the order they were queued.

#include "core/Executor.h"

#include <thread>

namespace sv {

class SerialQueue final : public Executor {
public:
    // With a ManualTimeSource, delayed blocks wait for simulated time while the
    // queue's own work (sockets, posted blocks) still runs on its thread.
    explicit SerialQueue(std::string name, TimeSource& time = systemTime());
    // Finishes the block that is running, drops the rest and joins the thread.
    // Destroying a queue from its own thread detaches it instead.
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }
    asio::io_context& context() { return state_->context; }
    asio::any_io_executor executor() override { return state_->context.get_executor(); }
    TimeSource& time() override { return time_; }
    bool isCurrent() const override;

    void async(std::function<void()> fn) { post(std::move(fn)); }
    // Runs `fn` on the queue and waits for it; runs it inline when already on it.
    void sync(const std::function<void()>& fn);

private:
    std::string name_;
    TimeSource& time_;
    // Shared with the thread so that a queue released by its own last block
    // can let the thread finish on state that is still alive.
    struct State {
        asio::io_context context;
        asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(context)};
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
    ManualTimeSource* manual_ = nullptr;
    ManualTimeSource::DrainId drain_ = 0;
};

}  // namespace sv
