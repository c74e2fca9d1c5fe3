#include "core/SerialQueue.h"

#include <future>
#include <pthread.h>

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
        drain_ = manual_->addDrain([this] {
            if (!isCurrent()) sync([] {});
        });
    }
}

SerialQueue::~SerialQueue() {
    if (manual_) {
        manual_->removeDrain(drain_);
        manual_->cancelFor(executor());
    }
    state_->guard.reset();
    state_->context.stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

bool SerialQueue::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void SerialQueue::sync(const std::function<void()>& fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    asio::post(state_->context, [&] {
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
