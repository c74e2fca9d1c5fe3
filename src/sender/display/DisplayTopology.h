#pragma once
// Following display changes while a session streams: one process-wide
// registration turns display reconfiguration reports into the notification
// "Sundervale.displayTopologyChanged"; each session observes it with a
// DisplayTopologyMonitor and keeps the displays reported removed in its
// DisplayTopologyPolicy.

#include "core/Observable.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/display/DisplayService.h"
#include "sender/display/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace sv::sender {

inline constexpr const char* displayTopologyChangedNotification = "Sundervale.displayTopologyChanged";
// The report bits that can matter to a session: set-main, set-mode, add,
// remove, enabled, disabled, mirror and unmirror.
inline constexpr std::uint32_t displayTopologyMask = 0xF3C;

// Registration failed: no display server to watch.
inline constexpr int displayRegistrationFailure = 1000;

// The one registration of a process (the application makes it and hands it to
// every session). The display-service observer is added on first use and never
// removed; its result code stays.
class DisplayTopologyNotifier {
public:
    DisplayTopologyNotifier(display::DisplayService& displays, NotificationCenter& center);

    // Makes the registration on the first call; the result code: 0 is success.
    int ensureRegistered();
    NotificationCenter& center() { return center_; }

    // The filter between a report and the notification.
    static void displayReconfigurationCallback(NotificationCenter& center, display::DisplayId display, std::uint32_t flags);

private:
    display::DisplayService& displays_;
    NotificationCenter& center_;
    std::once_flag once_;
    int result_ = displayRegistrationFailure;
    Subscription registration_;
};

// One session's observer of the notification; dropping it removes the observer.
class DisplayTopologyMonitor {
public:
    using Handler = std::function<void(display::DisplayId display, std::uint32_t flags)>;

    DisplayTopologyMonitor(DisplayTopologyNotifier& notifier, diagnostics::LogSink& log, Handler handler);
    bool isObserving() const { return observing_; }

private:
    Subscription observer_;
    bool observing_ = false;
};

// A session's lock-protected record of the displays reported removed and not
// re-added since, with a counter of all reports recorded.
class DisplayTopologyPolicy {
public:
    struct Snapshot {
        const std::set<display::DisplayId>& removed;
        std::uint64_t generation;
    };

    void record(display::DisplayId display, bool removed, bool added);
    // What a session does with a report: removed when it carries the remove
    // bit, added when it carries the add or enabled bit.
    void recordReport(display::DisplayId display, std::uint32_t flags);

    // Runs `fn` with the removed set and generation under the lock (for set
    // arithmetic that must see one state).
    template <class F>
    auto withLock(F fn) const {
        std::lock_guard lock(mutex_);
        return fn(Snapshot{removed_, generation_});
    }
    std::uint64_t generation() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    bool isRemoved(display::DisplayId display) const {
        std::lock_guard lock(mutex_);
        return removed_.count(display) > 0;
    }

    static bool isNotExcluded(display::DisplayId display, std::optional<display::DisplayId> excluded) {
        return !excluded || *excluded != display;
    }

private:
    mutable std::mutex mutex_;
    std::set<display::DisplayId> removed_;
    std::uint64_t generation_ = 0;
};

}  // namespace sv::sender
