/*
 * Delivers a cancellation to registered handlers once. The mutex decides each race between add()
 * and cancel(): a handler is either stored and run by cancel(), or run at once by add().
 */
#include "core/Cancellation.h"

#include <vector>

namespace sv {

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void CancelState::cancel() {
    std::map<Id, std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true)) return;
        handlers.swap(handlers_);
    }
    // Runs outside the lock, so a handler may call add() or remove() without deadlock.
    for (auto& [id, h] : handlers) h();
}

CancelState::Id CancelState::add(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load()) {
            auto id = next_++;
            handlers_.emplace(id, std::move(handler));
            return id;
        }
    }
    handler();
    // Stored ids start at 1, so a later remove(0) erases nothing.
    return 0;
}

void CancelState::remove(Id id) {
    std::lock_guard lock(mutex_);
    handlers_.erase(id);
}

CancelRegistration CancelToken::onCancel(std::function<void()> handler) const {
    if (!state_) return {};
    auto id = state_->add(std::move(handler));
    return CancelRegistration(state_, id);
}

}  // namespace sv
