#pragma once
// Watches the network path: the first rating soon after start, then a new one
// whenever a burst of kernel notifications has settled and the rating differs
// from the last one delivered. Everything runs on one queue; the handler is
// called there.

#include <functional>
#include <memory>
#include <mutex>

#include "core/Executor.h"
#include "platform/netconfig/NetworkConfig.h"

namespace sv::netconfig {

// Tells that something about links, addresses or routes may have changed.
class ChangeFeed {
  public:
    virtual ~ChangeFeed() = default;
    // `onChange` runs on `queue` for every notification.
    virtual void start(Executor& queue, std::function<void()> onChange) = 0;
    // Stops the notifications; `onChange` may still run for what the queue
    // has already taken in, never after the queue has run what stop() posted.
    virtual void stop() = 0;
};

class PathMonitor {
  public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~PathMonitor() = default;
    virtual void start(Handler handler) = 0;
    // The handler is not called after cancel() returns (a call running on the
    // queue at that moment may still finish).
    virtual void cancel() = 0;
};

class CoalescingPathMonitor final : public PathMonitor {
  public:
    // Bursts of notifications closer together than this give one evaluation.
    static constexpr Duration defaultSettleDelay = std::chrono::milliseconds(100);

    CoalescingPathMonitor(Executor& queue, std::function<NetworkPath()> evaluate,
                          std::unique_ptr<ChangeFeed> feed, Duration settleDelay = defaultSettleDelay);
    ~CoalescingPathMonitor() override;

    void start(Handler handler) override;
    void cancel() override;

  private:
    struct State;
    static void changed(const std::shared_ptr<State>& state);
    static void evaluateAndDeliver(const std::shared_ptr<State>& state);

    Executor& queue_;
    std::unique_ptr<ChangeFeed> feed_;
    std::shared_ptr<State> state_;
};

// The machine's path monitor: rtnetlink notifications on a serial queue of
// its own, named `queueName`, rated by `config`.
std::unique_ptr<PathMonitor> makeSystemPathMonitor(std::shared_ptr<const NetworkConfig> config,
                                                   std::string queueName, TimeSource& time = systemTime());

}  // namespace sv::netconfig
