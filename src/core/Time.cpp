/*
 * Two clocks behind one interface: one reads the operating system and waits on asio timers, the
 * other computes every reading from a simulated elapsed time that only advance() changes. In the
 * simulated clock, schedule() files blocks in a map ordered by due time, and advance() takes them
 * out one by one, posts each to its executor and runs the registered drains so the posted work can
 * finish. One mutex guards the map, the drains and the offsets, and it is released before a block
 * is posted or a drain is called, as either may call the clock again.
 */
#include "core/Time.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <ctime>
#include <optional>
#include <vector>

namespace sv {

SteadyTime SystemTimeSource::steadyNow() const {
    return std::chrono::steady_clock::now();
}

WallTime SystemTimeSource::wallNow() const {
    return std::chrono::system_clock::now();
}

Duration SystemTimeSource::bootNow() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TimerHandle SystemTimeSource::schedule(asio::any_io_executor executor, Duration delay,
                                       std::function<void()> fn) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(executor, std::max(delay, Duration{0}));
    // The handler's own copy of `timer` keeps it alive after this function returns; destroying the
    // timer would abort the wait. Cancelling the handle only sets the flag, so `fn` and what it
    // captured stay until the wait ends.
    timer->async_wait([timer, flag, fn = std::move(fn)](const std::error_code& ec) {
        if (!ec && !flag->load()) fn();
    });
    return TimerHandle(flag);
}

TimeSource& systemTime() {
    static SystemTimeSource clock;
    return clock;
}

ManualTimeSource::ManualTimeSource()
    : steadyBase_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)),
      // A fixed, recognisable wall time: 2026-12-17T11:22:07Z.
      wallBase_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1797506527)) {}

ManualTimeSource::~ManualTimeSource() {
    // Waits for a release() already under way on another thread; a later one finds `alive` false
    // and leaves the clock alone.
    std::lock_guard lock(lifetime_->mutex);
    lifetime_->alive = false;
}

SteadyTime ManualTimeSource::steadyNow() const {
    std::lock_guard lock(mutex_);
    return steadyBase_ + std::chrono::duration_cast<SteadyTime::duration>(elapsed_);
}

WallTime ManualTimeSource::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallBase_ + std::chrono::duration_cast<WallTime::duration>(elapsed_ + wallOffset_);
}

Duration ManualTimeSource::bootNow() const {
    std::lock_guard lock(mutex_);
    return std::chrono::hours(500) + elapsed_;
}

TimerHandle ManualTimeSource::schedule(asio::any_io_executor executor, Duration delay,
                                       std::function<void()> fn) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Key key;
    {
        std::lock_guard lock(mutex_);
        std::optional<std::weak_ptr<void>> owner;
        for (auto& [id, d] : drains_)
            if (d.keepAlive && d.executor == executor) owner = d.keepAlive;
        // The sequence number breaks ties, so blocks due at the same instant fire in the order
        // they were scheduled. With 5 s elapsed, a 2 s delay gives a key at 7 s, and a negative
        // delay gives 5 s.
        key = Key{elapsed_ + std::max(delay, Duration{0}), nextSeq_++};
        entries_.emplace(key, Entry{std::move(executor), std::move(fn), flag, std::move(owner)});
    }
    return TimerHandle(flag, [lifetime = std::weak_ptr<Lifetime>(lifetime_), clock = this, key] {
        release(lifetime, clock, key);
    });
}

void ManualTimeSource::release(const std::weak_ptr<Lifetime>& lifetime, ManualTimeSource* clock,
                               const Key& key) {
    // `life` is declared first so that the mutex outlives the guard locking it. The lifetime lock
    // is taken before the clock's own, since `clock` may be touched only once `alive` is
    // confirmed.
    auto life = lifetime.lock();
    if (!life) return;
    Entry dropped;  // destroyed after both locks are released
    std::lock_guard alive(life->mutex);
    if (!life->alive) return;
    std::lock_guard lock(clock->mutex_);
    auto it = clock->entries_.find(key);
    // The block has already been taken out, by advance() or cancelFor().
    if (it == clock->entries_.end()) return;
    dropped = std::move(it->second);
    clock->entries_.erase(it);
}

void ManualTimeSource::drainAll() {
    std::vector<DrainId> ids;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, d] : drains_) ids.push_back(id);
    }
    // Looked up again before each call: a drain removed by an earlier one (a
    // queue destroyed by the work it ran) is skipped.
    for (auto id : ids) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            auto it = drains_.find(id);
            if (it == drains_.end()) continue;
            fn = it->second.fn;
        }
        fn();
    }
}

void ManualTimeSource::advance(Duration d) {
    Duration target;
    {
        std::lock_guard lock(mutex_);
        target = elapsed_ + d;
    }
    // Work already waiting runs at the old time, so delays it schedules count from before the
    // move.
    drainAll();
    for (;;) {
        Entry entry;
        std::vector<Entry> cancelled;  // released after the lock
        {
            std::unique_lock lock(mutex_);
            auto it = entries_.begin();
            while (it != entries_.end() && it->second.cancelled->load()) {
                cancelled.push_back(std::move(it->second));
                it = entries_.erase(it);
            }
            if (it == entries_.end() || std::get<0>(it->first) > target) {
                elapsed_ = target;
                break;
            }
            // Time stops at each due moment, so a block that schedules again counts from there.
            // Advancing 10 s over a block due at 3 s that re-arms itself for 4 s fires it at 3 s
            // and 7 s, and leaves the next one waiting at 11 s.
            elapsed_ = std::get<0>(it->first);
            entry = std::move(it->second);
            entries_.erase(it);
        }
        // Held while posting: a queue released by the block it is handed must
        // stay whole until the post has finished with it.
        std::shared_ptr<void> keepAlive;
        if (entry.owner) {
            keepAlive = entry.owner->lock();
            if (!keepAlive) continue;  // the executor went away meanwhile
        }
        // The flag is tested again when the block runs, because the handle may be cancelled
        // between the post and the run.
        asio::post(entry.executor, [flag = entry.cancelled, fn = std::move(entry.fn)] {
            if (!flag->load()) fn();
        });
        drainAll();
    }
    drainAll();
}

void ManualTimeSource::jumpWall(Duration d) {
    std::lock_guard lock(mutex_);
    wallOffset_ += d;
}

std::size_t ManualTimeSource::pendingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& [k, e] : entries_)
        if (!e.cancelled->load()) ++n;
    return n;
}

ManualTimeSource::Dropped ManualTimeSource::cancelFor(const asio::any_io_executor& executor) {
    Dropped dropped;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.executor != executor) {
            ++it;
            continue;
        }
        // Setting the flag here also keeps a later cancel() on the handle from calling release().
        it->second.cancelled->store(true);
        dropped.push_back(std::move(it->second.fn));
        it = entries_.erase(it);
    }
    return dropped;
}

ManualTimeSource::DrainId ManualTimeSource::addDrain(std::function<void()> drain,
                                                     asio::any_io_executor executor,
                                                     std::shared_ptr<void> keepAlive) {
    std::lock_guard lock(mutex_);
    auto id = nextDrain_++;
    drains_.emplace(id, Drain{std::move(drain), std::move(executor), std::move(keepAlive)});
    return id;
}

void ManualTimeSource::removeDrain(DrainId id) {
    // Declared before the lock so that the drain's function and `keepAlive` are destroyed after
    // unlocking; their destructors may call the clock.
    std::optional<Drain> removed;
    std::lock_guard lock(mutex_);
    auto it = drains_.find(id);
    if (it == drains_.end()) return;
    removed = std::move(it->second);
    drains_.erase(it);
}

}  // namespace sv
