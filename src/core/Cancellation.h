#pragma once
// One cancellation signal shared by a flow and everything it waits on, and the
// one error type that says "this was cancelled" (callers treat it as silent).

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace sv {

class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("cancelled") {}
};

bool isCancellation(const std::exception_ptr& error);

// The shared state behind a token. cancel() runs every registered handler once,
// on the cancelling thread; a handler registered after cancellation runs at once.
class CancelState {
public:
    using Id = std::uint64_t;
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    Id add(std::function<void()> handler);
    void remove(Id id);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::map<Id, std::function<void()>> handlers_;
    Id next_ = 1;
};

// Unregisters its handler when destroyed.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(std::shared_ptr<CancelState> state, CancelState::Id id) : state_(std::move(state)), id_(id) {}
    CancelRegistration(CancelRegistration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
    CancelRegistration& operator=(CancelRegistration&& o) noexcept {
        reset();
        state_ = std::move(o.state_);
        id_ = o.id_;
        return *this;
    }
    ~CancelRegistration() { reset(); }
    void reset() {
        if (state_) state_->remove(id_);
        state_.reset();
    }

private:
    std::shared_ptr<CancelState> state_;
    CancelState::Id id_ = 0;
};

// What a flow sees: whether it is cancelled, and a way to be told. A default
// token is never cancelled.
class CancelToken {
public:
    CancelToken() = default;
    explicit CancelToken(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
    bool isCancelled() const { return state_ && state_->isCancelled(); }
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> handler) const;

private:
    std::shared_ptr<CancelState> state_;
};

class CancelSource {
public:
    CancelSource() : state_(std::make_shared<CancelState>()) {}
    void cancel() const { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }
    CancelToken token() const { return CancelToken(state_); }

private:
    std::shared_ptr<CancelState> state_;
};

}  // namespace sv
