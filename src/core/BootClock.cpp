#include "core/BootClock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <ctime>
#include <system_error>
#include <tuple>
#include <vector>

namespace sv {

Duration SystemBootClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TimerHandle SystemBootClock::schedule(asio::any_io_executor executor, Duration delay,
                                      std::function<void()> fn) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        // No timerfd (never seen on a supported kernel): the steady clock is
        // the closest stand-in, as a wait that ignores sleep still ends.
        return systemTime().schedule(std::move(executor), delay, std::move(fn));
    }
    // An all-zero value would disarm the timer: wait at least a nanosecond.
    auto ns = std::max<std::int64_t>(delay.count(), 1);
    itimerspec spec{};
    // A delay of 1'500'000'000 ns becomes tv_sec 1 and tv_nsec 500'000'000. it_interval stays
    // zero, so the timer expires once.
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    timerfd_settime(fd, 0, &spec, nullptr);
    // The descriptor owns the fd from here on and closes it with the last wait.
    auto descriptor = std::make_shared<asio::posix::stream_descriptor>(executor, fd);
    // The handler's capture keeps the descriptor alive after schedule() returns. A wait that ends
    // in an error does not run fn.
    descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                           [descriptor, flag, fn = std::move(fn)](const std::error_code& ec) {
                               std::uint64_t expirations = 0;
                               [[maybe_unused]] auto n =
                                   ::read(descriptor->native_handle(), &expirations, sizeof expirations);
                               if (!ec && !flag->load()) fn();
                           });
    return TimerHandle(flag);
}

BootClock& systemBootClock() {
    static SystemBootClock clock;
    return clock;
}

struct SimulatedBootClock::State : std::enable_shared_from_this<SimulatedBootClock::State> {
    struct Entry {
        asio::any_io_executor executor;
        std::function<void()> fn;
        std::shared_ptr<std::atomic<bool>> cancelled;
        TimerHandle steady;
    };
    using Key = std::tuple<Duration, std::uint64_t>;

    std::shared_ptr<ManualTimeSource> time;
    mutable std::mutex mutex;
    Duration suspended{0};
    // Breaks ties in Key, so waits due at the same time stay distinct in the map and are visited
    // in the order they were scheduled.
    std::uint64_t nextSeq = 0;
    std::map<Key, Entry> entries;

    // Call with the mutex held: suspend() changes `suspended` under it.
    Duration nowLocked() const { return time->bootNow() + suspended; }

    // Runs the entry's block on its executor, once, unless it was cancelled.
    static void post(Entry& e) {
        // Moves fn out, so the caller must erase the entry afterwards. asio::post never runs the
        // block inline, so suspend() can call this while holding the mutex.
        asio::post(e.executor, [flag = e.cancelled, fn = std::move(e.fn)] {
            if (!flag->load()) fn();
        });
    }

    // The steady-time stand-in of a boot-clock wait: fires when the remaining
    // boot time has passed on the steady clock.
    void arm(const Key& key, Entry& e, Duration remaining) {
        // Held weakly so that a pending steady timer does not keep the state alive once the clock
        // is gone.
        std::weak_ptr<State> weak = weak_from_this();
        e.steady = time->schedule(e.executor, remaining, [weak, key] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void()> fn;
            std::shared_ptr<std::atomic<bool>> flag;
            {
                std::lock_guard lock(self->mutex);
                auto it = self->entries.find(key);
                // suspend() may have posted this wait already, or the destructor cleared it; the
                // missing entry keeps fn from running twice.
                if (it == self->entries.end()) return;
                // Taken out under the lock but called after its release, so fn may call
                // schedule(), which locks the same mutex.
                fn = std::move(it->second.fn);
                flag = it->second.cancelled;
                self->entries.erase(it);
            }
            if (!flag->load()) fn();
        });
    }
};

SimulatedBootClock::SimulatedBootClock(std::shared_ptr<ManualTimeSource> time)
    : state_(std::make_shared<State>()) {
    state_->time = std::move(time);
}

SimulatedBootClock::~SimulatedBootClock() {
    // Destroyed outside the lock: a block's destructor may cancel another wait.
    std::map<State::Key, State::Entry> entries;
    {
        std::lock_guard lock(state_->mutex);
        entries.swap(state_->entries);
    }
    for (auto& [key, e] : entries) e.steady.cancel();
}

Duration SimulatedBootClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->nowLocked();
}

TimerHandle SimulatedBootClock::schedule(asio::any_io_executor executor, Duration delay,
                                         std::function<void()> fn) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    delay = std::max(delay, Duration{0});
    State::Key key;
    {
        std::lock_guard lock(state_->mutex);
        key = State::Key{state_->nowLocked() + delay, state_->nextSeq++};
        auto& e = state_->entries.emplace(key, State::Entry{std::move(executor), std::move(fn), flag, {}})
                      .first->second;
        state_->arm(key, e, delay);
    }
    // A cancelled wait lets go of its block, and of its steady stand-in, at once.
    return TimerHandle(flag, [weak = std::weak_ptr<State>(state_), key] {
        auto state = weak.lock();
        if (!state) return;
        State::Entry dropped;  // destroyed after the lock is released
        {
            std::lock_guard lock(state->mutex);
            auto it = state->entries.find(key);
            if (it == state->entries.end()) return;
            dropped = std::move(it->second);
            state->entries.erase(it);
        }
        dropped.steady.cancel();
    });
}

void SimulatedBootClock::suspend(Duration d) {
    state_->time->jumpWall(d);
    std::vector<State::Entry> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    state_->suspended += d;
    auto now = state_->nowLocked();
    for (auto it = state_->entries.begin(); it != state_->entries.end();) {
        auto& e = it->second;
        e.steady.cancel();
        if (e.cancelled->load()) {
            dropped.push_back(std::move(e));
            it = state_->entries.erase(it);
        } else if (std::get<0>(it->first) <= now) {
            State::post(e);
            it = state_->entries.erase(it);
        } else {
            state_->arm(it->first, e, std::get<0>(it->first) - now);
            ++it;
        }
    }
}

std::size_t SimulatedBootClock::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    // Cancelled entries can linger in the map until their timer fires or suspend() sweeps them, so
    // the map's size would count too many.
    std::size_t n = 0;
    for (auto& [key, e] : state_->entries)
        if (!e.cancelled->load()) ++n;
    return n;
}

}  // namespace sv
