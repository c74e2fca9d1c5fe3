#pragma once
// Collects display reports from any thread and lets a test wait for one.

#include "platform/display/DisplayService.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace sv::testing {

class RecordingDisplayObserver {
public:
    explicit RecordingDisplayObserver(display::DisplayService& service)
        : subscription_(service.addObserver([this](display::DisplayId id, std::uint32_t flags) {
              std::lock_guard lock(mutex_);
              reports_.push_back({id, flags});
              changed_.notify_all();
          })) {}

    std::vector<display::DisplayReport> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }
    // Waits (generously) until a report for `id` has all bits of `flags`.
    bool waitFor(display::DisplayId id, std::uint32_t flags, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (auto& r : reports_)
                if (r.display == id && (r.flags & flags) == flags) return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<display::DisplayReport> reports_;
    Subscription subscription_;
};

}  // namespace sv::testing
