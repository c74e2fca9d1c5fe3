/*
 * Turns change notifications into path ratings. A notification goes from the feed to changed(),
 * which arms one timer; when it fires, evaluateAndDeliver() rates the path and calls the handler
 * if the rating is new. start() posts the first rating directly, without the timer. Blocks handed
 * to the queue, timer and feed hold the shared state weakly, so one that runs after the state is
 * gone does nothing.
 */
#include "platform/netconfig/PathMonitor.h"

#include <optional>

#include "core/SerialQueue.h"
#include "platform/netconfig/RtnetlinkListener.h"

namespace sv::netconfig {

struct CoalescingPathMonitor::State {
    Executor& queue;
    std::function<NetworkPath()> evaluate;
    Duration settleDelay;

    std::mutex mutex;  // guards the two below: cancel() comes from another thread
    Handler handler;
    bool cancelled = false;

    // Touched only on the queue.
    bool settling = false;
    TimerHandle settleTimer;
    // Empty until the first evaluation, and an empty optional equals no path, so the first rating
    // counts as new even if it is all false.
    std::optional<NetworkPath> lastDelivered;

    State(Executor& q, std::function<NetworkPath()> e, Duration d)
        : queue(q), evaluate(std::move(e)), settleDelay(d) {}
};

CoalescingPathMonitor::CoalescingPathMonitor(Executor& queue, std::function<NetworkPath()> evaluate,
                                             std::unique_ptr<ChangeFeed> feed, Duration settleDelay)
    : queue_(queue),
      feed_(std::move(feed)),
      state_(std::make_shared<State>(queue, std::move(evaluate), settleDelay)) {}

CoalescingPathMonitor::~CoalescingPathMonitor() {
    cancel();
}

void CoalescingPathMonitor::start(Handler handler) {
    {
        std::lock_guard lock(state_->mutex);
        state_->handler = std::move(handler);
    }
    std::weak_ptr<State> weak = state_;
    // The feed starts before the first rating is posted, so that a change after that rating is
    // still noticed.
    if (feed_)
        feed_->start(queue_, [weak] {
            if (auto s = weak.lock()) changed(s);
        });
    queue_.post([weak] {
        if (auto s = weak.lock()) evaluateAndDeliver(s);
    });
}

void CoalescingPathMonitor::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        state_->handler = nullptr;
    }
    if (feed_) feed_->stop();
    std::weak_ptr<State> weak = state_;
    queue_.post([weak] {
        if (auto s = weak.lock()) s->settleTimer.cancel();
    });
}

void CoalescingPathMonitor::changed(const std::shared_ptr<State>& state) {
    // Later notifications do not restart the timer, so a steady stream cannot put off the rating
    // for ever. With a delay of 100 ms, changes at 0, 40 and 90 ms give one evaluation at about
    // 100 ms.
    if (state->settling) return;
    state->settling = true;
    std::weak_ptr<State> weak = state;
    state->settleTimer = state->queue.after(state->settleDelay, [weak] {
        if (auto s = weak.lock()) {
            s->settling = false;
            evaluateAndDeliver(s);
        }
    });
}

void CoalescingPathMonitor::evaluateAndDeliver(const std::shared_ptr<State>& state) {
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) return;
    }
    auto path = state->evaluate();
    if (state->lastDelivered == path) return;
    state->lastDelivered = path;
    // Copied under the lock but called outside it: the handler may then call cancel(), which takes
    // the same mutex. A cancel() during the evaluation leaves the copy empty.
    Handler handler;
    {
        std::lock_guard lock(state->mutex);
        handler = state->handler;
    }
    if (handler) handler(path);
}

namespace {

class SystemPathMonitor final : public PathMonitor {
  public:
    SystemPathMonitor(std::shared_ptr<const NetworkConfig> config, std::string queueName, TimeSource& time)
        : queue_(std::move(queueName), time),
          inner_(
              queue_, [config] { return config->currentPath(); }, std::make_unique<RtnetlinkListener>()) {}
    ~SystemPathMonitor() override {
        inner_.cancel();
        // Let the queue finish what cancel() posted before its members go.
        queue_.sync([] {});
    }

    void start(Handler handler) override { inner_.start(std::move(handler)); }
    void cancel() override { inner_.cancel(); }

  private:
    // Declared before inner_, which refers to it, so it is built first and destroyed last.
    SerialQueue queue_;
    CoalescingPathMonitor inner_;
};

}  // namespace

std::unique_ptr<PathMonitor> makeSystemPathMonitor(std::shared_ptr<const NetworkConfig> config,
                                                   std::string queueName, TimeSource& time) {
    return std::make_unique<SystemPathMonitor>(std::move(config), std::move(queueName), time);
}

}  // namespace sv::netconfig
