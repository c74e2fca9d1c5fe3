#pragma once
// A thread-safe list of callbacks. Removing one (dropping its Subscription)
// waits for a delivery in progress on another thread, so that an observer's
// owner may be destroyed right after; removal from inside a delivery is fine.

#include "core/Observable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace sv::display {

template <class... Args>
class ObserverList {
public:
    using Callback = std::function<void(Args...)>;

    ObserverList() : state_(std::make_shared<State>()) {}

    [[nodiscard]] Subscription add(Callback callback) {
        std::uint64_t id;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->next++;
            state_->entries.emplace(id, std::move(callback));
        }
        return Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock()) {
                std::lock_guard delivery(state->delivery);
                std::lock_guard lock(state->mutex);
                state->entries.erase(id);
            }
        });
    }

    void notify(Args... args) const {
        std::lock_guard delivery(state_->delivery);
        std::map<std::uint64_t, Callback> entries;
        {
            std::lock_guard lock(state_->mutex);
            entries = state_->entries;
        }
        for (auto& [id, callback] : entries) {
            {
                // An earlier observer of this round may have removed this one.
                std::lock_guard lock(state_->mutex);
                if (!state_->entries.count(id)) continue;
            }
            callback(args...);
        }
    }

    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->entries.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::recursive_mutex delivery;
        std::map<std::uint64_t, Callback> entries;
        std::uint64_t next = 1;
    };
    std::shared_ptr<State> state_;
};

}  // namespace sv::display
