#include "core/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace sv {

SerialQueue::SerialQueue(std::string name, TimeSource& time)
    : name_(std::move(name)), time_(time), state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, threadName = name_.substr(0, 15)] {
        // Linux thread names hold 15 characters.
        pthread_setname_np(pthread_self(), threadName.c_str());
        state->context.run();
    });
    manual_ = dynamic_cast<ManualTimeSource*>(&time_);
    if (manual_) {
        manualLifetime_ = manual_->lifetime();
        // The drain holds the state weakly: a queue destroyed meanwhile is
        // never drained, and nothing here points at the queue object.
        drain_ = manual_->addDrain(
            [weak = std::weak_ptr<State>(state_)] {
                if (auto state = weak.lock()) state->drain();
            },
            executor(), state_);
    }
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->drained.notify_all();
    // Out of the drain list before the context stops: a drain must never wait
    // on a queue that can no longer run its block. Its waiting blocks go too,
    // destroyed outside the clock's locks (their destructors may use the clock
    // again) and while the queue still runs what they may hand it.
    ManualTimeSource::Dropped dropped;
    if (manual_) {
        // A queue released late by its own block may outlive the clock.
        std::lock_guard lock(manualLifetime_->mutex);
        if (manualLifetime_->alive) {
            manual_->removeDrain(drain_);
            dropped = manual_->cancelFor(executor());
        }
    }
    dropped.clear();
    state_->guard.reset();
    state_->context.stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialQueue::State::drain() {
    if (context.get_executor().running_in_this_thread()) return;
    std::unique_lock lock(mutex);
    if (closing) return;
    auto ticket = ++drainsPosted;
    // The block runs on this state's own context, so the state outlives it.
    asio::post(context, [this, ticket] {
        {
            std::lock_guard done(mutex);
            drainsDone = std::max(drainsDone, ticket);
        }
        drained.notify_all();
    });
    drained.wait(lock, [&] { return drainsDone >= ticket || closing; });
}

bool SerialQueue::isCurrent() const {
    return thread_.get_id() == std::this_thread::get_id();
}

void SerialQueue::post(std::function<void()> fn) {
    auto state = state_;
    asio::post(state->context, std::move(fn));
}

void SerialQueue::sync(const std::function<void()>& fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    auto state = state_;
    asio::post(state->context, [&] {
        try {
            fn();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    future.get();
}

}  // namespace sv
