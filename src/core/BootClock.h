#pragma once
// A clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME) and
// delayed work on it: a wait of 3 seconds that spans a suspend of an hour ends
// at resume, not 3 seconds after it. Steady-clock timers (TimeSource) stand
// still during a suspend; use this where a wait must include the sleep.

#include <asio/any_io_executor.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/Time.h"

namespace sv {

class BootClock {
  public:
    virtual ~BootClock() = default;
    // Time since boot, sleep included.
    virtual Duration now() const = 0;
    // Runs `fn` on `executor` once `delay` of boot time has passed, unless the
    // handle is cancelled first.
    virtual TimerHandle schedule(asio::any_io_executor executor, Duration delay,
                                 std::function<void()> fn) = 0;
};

// The machine's boot clock: one timerfd on CLOCK_BOOTTIME per wait.
class SystemBootClock final : public BootClock {
  public:
    Duration now() const override;
    TimerHandle schedule(asio::any_io_executor executor, Duration delay, std::function<void()> fn) override;
};

// The process's real boot clock. Stateless, so sharing it is safe.
BootClock& systemBootClock();

// The boot clock of simulated time. advance() on the underlying ManualTimeSource
// moves steady and boot time together; suspend() models the machine sleeping:
// boot and wall time move, steady time stands still, and boot-clock waits that
// fall due during the sleep run at once (in due order) while steady-clock
// timers keep their remaining time.
class SimulatedBootClock final : public BootClock {
  public:
    explicit SimulatedBootClock(std::shared_ptr<ManualTimeSource> time);
    ~SimulatedBootClock() override;

    Duration now() const override;
    TimerHandle schedule(asio::any_io_executor executor, Duration delay, std::function<void()> fn) override;

    // The machine sleeps for `d` and wakes.
    void suspend(Duration d);
    // Boot-clock waits not yet fired or cancelled.
    std::size_t pendingCount() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sv
