#include "core/Executor.h"

namespace sv {

// The work guard keeps an idle context from stopping; a stopped one would make later poll() calls
// return 0 without running new work.
ManualExecutor::ManualExecutor(std::shared_ptr<ManualTimeSource> time)
    : time_(time ? std::move(time) : std::make_shared<ManualTimeSource>()),
      guard_(asio::make_work_guard(context_)) {
    drain_ = time_->addDrain([this] { runUntilIdle(); });
}

ManualExecutor::~ManualExecutor() {
    time_->removeDrain(drain_);
    // A shared clock outlives this executor: nothing of it may stay behind
    // to be posted to later. Destroyed while the context still takes posts.
    time_->cancelFor(executor()).clear();
    guard_.reset();
}

bool ManualExecutor::isCurrent() const {
    return context_.get_executor().running_in_this_thread();
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t total = 0;
    for (;;) {
        auto n = context_.poll();
        total += n;
        if (n == 0) break;
    }
    return total;
}

void ManualExecutor::advance(Duration d) {
    time_->advance(d);
}

}  // namespace sv
