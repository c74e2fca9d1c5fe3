#pragma once
// The session's virtual display in extend mode: made at a point size, switched
// to its double-density mode by a short retry loop on the main thread, and
// removed when the last reference goes.

#include "core/Executor.h"
#include "core/Flow.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/display/VirtualDisplayBackend.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sv::sender {

struct SizeInMillimeters {
    double width = 0;
    double height = 0;
};

class VirtualDisplay : public std::enable_shared_from_this<VirtualDisplay> {
public:
    static constexpr std::uint32_t vendorID = 0x5356;
    static constexpr std::uint32_t productID = 0x5355;
    static constexpr std::uint32_t serialNumber = 1;
    static constexpr double refreshRate = 60.0;
    static constexpr int hiDPITries = 10;
    static constexpr double hiDPIRetrySeconds = 0.2;

    struct Environment {
        display::VirtualDisplayBackend& backend;
        Executor& main;  // the double-density loop runs here
        diagnostics::LogSink& log;
    };

    // Whether virtual displays can be made here; asked afresh, any thread.
    static bool isAvailable(display::VirtualDisplayBackend& backend) { return backend.isAvailable(); }

    // Main thread. Null when virtual displays are unavailable or this one
    // cannot be set up (then nothing is left behind).
    static std::shared_ptr<VirtualDisplay> create(const Environment& env, const std::string& name,
                                                  std::int64_t pointsWide, std::int64_t pointsHigh,
                                                  SizeInMillimeters size);

    display::DisplayId displayID() const { return monitor_->displayID(); }
    // Whether the pointer can enter it (an output shows it).
    bool takesPointerInput() const { return monitor_->takesPointerInput(); }
    std::int64_t pointsWide() const { return pointsWide_; }
    std::int64_t pointsHigh() const { return pointsHigh_; }

    // Main thread: switches to the double-density mode when it is offered;
    // true when it is current afterwards.
    bool selectHiDPIMode();

    VirtualDisplay(std::unique_ptr<display::VirtualMonitor> monitor, std::int64_t pointsWide, std::int64_t pointsHigh,
                   diagnostics::LogSink& log);

private:
    static Flow<void> waitForHiDPIMode(std::weak_ptr<VirtualDisplay> display, TimeSource& time,
                                       diagnostics::LogSink& log);

    std::unique_ptr<display::VirtualMonitor> monitor_;
    std::int64_t pointsWide_;
    std::int64_t pointsHigh_;
    diagnostics::LogSink& log_;
};

}  // namespace sv::sender
