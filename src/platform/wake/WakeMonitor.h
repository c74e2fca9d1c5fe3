#pragma once
// Tells a session that the machine woke from sleep, so that it can refresh a
// capture whose picture went stale. On Linux the signal is logind's
// PrepareForSleep(false) on the system bus; where there is no logind, nothing
// is ever reported.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>
#include <map>

namespace sv::wake {

class WakeMonitor {
public:
    // Called with a reason text ("system wake") on the monitor's own thread.
    using Handler = std::function<void(const std::string& reason)>;
    virtual ~WakeMonitor() = default;
    // Returns the remover of this observer; calling it after the monitor is
    // gone does nothing.
    virtual std::function<void()> addObserver(Handler handler) = 0;
};

// A monitor that never reports (no bus, tests).
class NoWakeMonitor final : public WakeMonitor {
public:
    std::function<void()> addObserver(Handler) override {
        return [] {};
    }
};

class LogindWakeMonitor final : public WakeMonitor {
public:
    // `busAddress` empty: the system bus. Null, with `error` set, when the bus
    // cannot be reached; callers then use NoWakeMonitor.
    static std::shared_ptr<LogindWakeMonitor> start(const std::string& busAddress, std::string& error);
    ~LogindWakeMonitor() override;
    std::function<void()> addObserver(Handler handler) override;

    struct Impl;
    explicit LogindWakeMonitor(std::unique_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace sv::wake
