#pragma once
// Clocks and delayed work. Everything that waits or measures an interval goes
// through a TimeSource so that tests can run it on simulated time.

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace sv {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

inline constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline constexpr Duration milliseconds(std::int64_t ms) {
    return std::chrono::milliseconds(ms);
}

// Cancels one scheduled block. Copies share the block; cancel() is safe from any
// thread and makes a block that has not started yet never run.
class TimerHandle {
  public:
    TimerHandle() = default;
    // `release` (optional) is how the clock lets go of the block, and of what it
    // holds, as soon as it is cancelled rather than when it falls due; it runs
    // once, on the cancelling thread, with no lock of the handle's.
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> flag, std::function<void()> release = nullptr)
        : cancelled_(std::move(flag)),
          release_(release ? std::make_shared<const std::function<void()>>(std::move(release)) : nullptr) {}
    void cancel() const {
        if (cancelled_ && !cancelled_->exchange(true) && release_) (*release_)();
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }
    bool valid() const { return cancelled_ != nullptr; }

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::shared_ptr<const std::function<void()>> release_;
};

class TimeSource {
  public:
    virtual ~TimeSource() = default;
    // Monotonic time for intervals; never jumps.
    virtual SteadyTime steadyNow() const = 0;
    // Wall-clock time, only for wire formats and stored records.
    virtual WallTime wallNow() const = 0;
    // Monotonic time that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
    virtual Duration bootNow() const = 0;
    // Runs `fn` on `executor` after `delay`, unless the handle is cancelled first.
    virtual TimerHandle schedule(asio::any_io_executor executor, Duration delay,
                                 std::function<void()> fn) = 0;
};

// The machine's clocks and asio timers.
class SystemTimeSource final : public TimeSource {
  public:
    SteadyTime steadyNow() const override;
    WallTime wallNow() const override;
    Duration bootNow() const override;
    TimerHandle schedule(asio::any_io_executor executor, Duration delay, std::function<void()> fn) override;
};

// The process's real clock. Stateless, so sharing it is safe.
TimeSource& systemTime();

// Simulated time for tests: nothing moves until advance() is called. Due blocks
// are posted to their executors in time order; between two blocks the drain
// hooks run, so an executor can finish what the block started (and schedule
// more) before simulated time moves on. A cancelled block, or one whose
// executor went away, is dropped at once: a clock that never moves (a fuzzing
// run) holds only the blocks still waiting.
class ManualTimeSource final : public TimeSource {
  public:
    ManualTimeSource();
    ~ManualTimeSource() override;
    SteadyTime steadyNow() const override;
    WallTime wallNow() const override;
    Duration bootNow() const override;
    TimerHandle schedule(asio::any_io_executor executor, Duration delay, std::function<void()> fn) override;

    // Moves every clock forward by `d`, firing due blocks on the way.
    void advance(Duration d);
    // Moves only the wall clock (as a user changing the date would).
    void jumpWall(Duration d);
    // Blocks scheduled and not yet fired or cancelled.
    std::size_t pendingCount() const;
    // Blocks taken out of the clock. Their destructors may use the clock (or
    // anything else) again, so the caller keeps them until it holds no lock.
    using Dropped = std::vector<std::function<void()>>;
    // Cancels every block scheduled on `executor` and hands them over: an
    // executor that goes away (a serial queue being destroyed) must never be
    // posted to afterwards, nor leave its blocks behind.
    [[nodiscard]] Dropped cancelFor(const asio::any_io_executor& executor);

    using DrainId = std::uint64_t;
    // `executor` and `keepAlive` (optional) name the executor the drain
    // serves and what keeps it alive: a block scheduled on that executor holds
    // `keepAlive` while it is posted, and is dropped if it is gone by then.
    // After removeDrain returns the drain is no longer started.
    DrainId addDrain(std::function<void()> drain, asio::any_io_executor executor = {},
                     std::shared_ptr<void> keepAlive = {});
    void removeDrain(DrainId id);

    // Held by what may outlive the clock (a queue released late by its own
    // block): under its lock, `alive` says whether the clock still exists,
    // and the clock's destructor waits for it.
    struct Lifetime {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Lifetime> lifetime() const { return lifetime_; }

  private:
    using Key = std::tuple<Duration, std::uint64_t>;
    struct Entry {
        asio::any_io_executor executor;
        std::function<void()> fn;
        std::shared_ptr<std::atomic<bool>> cancelled;
        // What keeps the executor alive, when its drain named one. Held weakly:
        // a waiting block must not keep a queue's state (its descriptors) alive.
        std::optional<std::weak_ptr<void>> owner;
    };
    struct Drain {
        std::function<void()> fn;
        asio::any_io_executor executor;
        std::shared_ptr<void> keepAlive;
    };
    void drainAll();
    // Takes out the block a handle cancelled; the clock may be gone meanwhile.
    static void release(const std::weak_ptr<Lifetime>& lifetime, ManualTimeSource* clock, const Key& key);

    mutable std::mutex mutex_;
    Duration elapsed_{0};
    Duration wallOffset_{0};
    SteadyTime steadyBase_;
    WallTime wallBase_;
    std::uint64_t nextSeq_ = 0;
    std::map<Key, Entry> entries_;
    std::map<DrainId, Drain> drains_;
    DrainId nextDrain_ = 1;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace sv
