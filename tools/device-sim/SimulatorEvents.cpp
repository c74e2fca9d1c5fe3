/*
 * Keeps the list of simulator events under one mutex and lets other threads wait for it to reach a
 * state. Each append stores the event, wakes the waiters and then calls the observer, if one is
 * set. The waits all go through waitFor, which runs a predicate over the whole list, so events
 * logged before the wait began count too.
 */
#include "SimulatorEvents.h"

#include <algorithm>

namespace sv::devicesim {

const char* eventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::Connected: return "connected";
        case EventKind::ClientHello: return "clientHello";
        case EventKind::HandshakeRefused: return "handshakeRefused";
        case EventKind::Secured: return "secured";
        case EventKind::Disconnected: return "disconnected";
        case EventKind::Pong: return "pong";
        case EventKind::Ping: return "ping";
        case EventKind::Cursor: return "cursor";
        case EventKind::CursorImage: return "cursorImg";
        case EventKind::UnknownControl: return "unknownControl";
        case EventKind::Video: return "video";
        case EventKind::VideoDecoded: return "videoDecoded";
        case EventKind::ProtocolError: return "protocolError";
        case EventKind::Sent: return "sent";
        case EventKind::FaultInjected: return "fault";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

void EventLog::append(Event e) {
    e.at = time_.steadyNow();
    std::function<void(const Event&)> observer;
    Event copy;
    {
        std::lock_guard lock(mutex_);
        // The observer is copied under the lock and called after it is released, so it may itself
        // use the log, and setObserver can replace it meanwhile.
        observer = observer_;
        // The event is moved into the list next, so the observer needs its own copy; without an
        // observer that cost is saved.
        if (observer) copy = e;
        events_.push_back(std::move(e));
    }
    changed_.notify_all();
    if (observer) observer(copy);
}

void EventLog::setObserver(std::function<void(const Event&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<Event> EventLog::snapshot() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t EventLog::count(EventKind kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; }));
}

std::vector<Event> EventLog::ofKind(EventKind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.kind == kind) out.push_back(e);
    return out;
}

bool EventLog::waitFor(const Predicate& predicate, Duration timeout) const {
    // Real time on purpose: this bounds how long a test waits for another
    // thread, it measures nothing.
    std::unique_lock lock(mutex_);
    // The predicate runs with the mutex held, so it must not call back into this log. It is tested
    // before the first wait and once more at the timeout.
    return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
}

std::optional<Event> EventLog::waitForEvent(EventKind kind, Duration timeout, std::size_t n) const {
    std::optional<Event> found;
    waitFor(
        [&](const std::vector<Event>& events) {
            std::size_t seen = 0;
            for (const auto& e : events)
                if (e.kind == kind && ++seen == n) {
                    // Copied while the lock is held, since a later append may reallocate the list.
                    // With n = 2 the first match only raises `seen` to 1 and the second is
                    // returned; n = 0 matches nothing and runs into the timeout.
                    found = e;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

bool EventLog::waitForCount(EventKind kind, std::size_t n, Duration timeout) const {
    return waitFor(
        [&](const std::vector<Event>& events) {
            return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                          [&](const Event& e) { return e.kind == kind; })) >= n;
        },
        timeout);
}

}  // namespace sv::devicesim
