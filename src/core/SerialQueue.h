#pragma once
// A named serial queue: one thread running one asio io_context. Blocks run one
// at a time in the order they were queued.

#include "core/Executor.h"

#include <asio/steady_timer.hpp>

#include <condition_variable>
#include <mutex>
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

    // Safe when the block releases the queue's last owner: the queue's state
    // stays alive until this call has finished with it.
    void post(std::function<void()> fn) override;
    void async(std::function<void()> fn) { post(std::move(fn)); }
    // Runs `fn` on the queue and waits for it; runs it inline when already on it.
    void sync(const std::function<void()>& fn);

private:
    std::string name_;
    TimeSource& time_;
    // Shared with the thread, with every poster while it posts and with the
    // simulated clock's pending blocks, so that a queue released by its own
    // last block lets all of them finish on state that is still alive.
    struct State {
        asio::io_context context;
        asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(context)};
        // An idle thread then waits in asio's reactor, which a post wakes while
        // it still holds the context's lock; without a reactor the thread waits
        // on a condition variable that a post signals only after unlocking,
        // when the block it posted may already have destroyed the context.
        asio::steady_timer reactor{context};

        // The simulated clock's drain: waits until the queue has run what is
        // queued now, or until the queue starts going away.
        std::mutex mutex;
        std::condition_variable drained;
        std::uint64_t drainsPosted = 0, drainsDone = 0;
        bool closing = false;
        void drain();
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
    ManualTimeSource* manual_ = nullptr;
    std::shared_ptr<ManualTimeSource::Lifetime> manualLifetime_;
    ManualTimeSource::DrainId drain_ = 0;
};

}  // namespace sv
