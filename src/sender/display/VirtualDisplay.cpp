/*
 * Creates a virtual monitor through the backend and then tries to move it to its double-density
 * mode. That mode may not be offered straight after creation, so create returns the display at
 * once and leaves a background flow to retry. The flow holds the display weakly, which leaves its
 * lifetime to the callers. The time source and log are held by reference and must outlive the
 * flow.
 */
#include "sender/display/VirtualDisplay.h"

#include <cmath>
#include <limits>

namespace sv::sender {

VirtualDisplay::VirtualDisplay(std::unique_ptr<display::VirtualMonitor> monitor, std::int64_t pointsWide,
                               std::int64_t pointsHigh, diagnostics::LogSink& log)
    : monitor_(std::move(monitor)), pointsWide_(pointsWide), pointsHigh_(pointsHigh), log_(log) {}

std::shared_ptr<VirtualDisplay> VirtualDisplay::create(const Environment& env, const std::string& name,
                                                       std::int64_t pointsWide, std::int64_t pointsHigh,
                                                       SizeInMillimeters size) {
    if (!isAvailable(env.backend)) {
        env.log.log("virtual display runtime is unavailable");
        return nullptr;
    }
    auto toInt = [](std::int64_t v) {
        // A value that does not fit an int becomes -1 instead of being cut to some other plausible
        // size: 3,000,000,000 is above 2,147,483,647 and so gives -1.
        return v < 0 || v > std::numeric_limits<int>::max() ? -1 : int(v);
    };
    // NaN, infinity, zero, negative and huge sizes become 0, which also keeps the rounding within
    // int; 344.6 becomes 345.
    auto toMM = [](double v) { return std::isfinite(v) && v > 0 && v < 1e6 ? int(std::lround(v)) : 0; };
    display::VirtualMonitorSpec spec{name,    toInt(pointsWide),    toInt(pointsHigh), toMM(size.width),
                                     toMM(size.height), vendorID, productID,         serialNumber,
                                     refreshRate};
    auto made = env.backend.create(spec);
    if (!made.monitor) {
        env.log.log("virtual display setup FAILED: " + made.error);
        return nullptr;
    }
    auto display = std::make_shared<VirtualDisplay>(std::move(made.monitor), pointsWide, pointsHigh, env.log);
    env.log.log("virtual display created: id=" + std::to_string(display->displayID()) + " " +
                std::to_string(pointsWide) + "x" + std::to_string(pointsHigh) + "pt @2x");
    spawnFlow(env.main, waitForHiDPIMode(display, env.main.time(), env.log));
    return display;
}

Flow<void> VirtualDisplay::waitForHiDPIMode(std::weak_ptr<VirtualDisplay> weak, TimeSource& time,
                                            diagnostics::LogSink& log) {
    // Ten tries with 0.2 seconds after each last about 2 seconds.
    for (int attempt = 0; attempt < hiDPITries; ++attempt) {
        // The strong reference ends with this statement, so the display can be removed during the
        // sleep.
        if (auto display = weak.lock())
            if (display->selectHiDPIMode()) co_return;
        try {
            co_await sleepFor(time, seconds(hiDPIRetrySeconds));
        } catch (...) {
            // A failed sleep only shortens the wait between tries.
        }
    }
    log.log("HiDPI mode never appeared — staying at 1x");
}

bool VirtualDisplay::selectHiDPIMode() {
    auto modes = monitor_->modes();
    const display::DisplayMode* chosen = nullptr;
    // Double density means twice as many pixels as points across: for 1280 points, width 1280 with
    // pixelWidth 2560. The first match is taken, and heights are not compared.
    for (auto& m : modes)
        if (m.width == pointsWide_ && m.pixelWidth == 2 * pointsWide_) {
            chosen = &m;
            break;
        }
    if (!chosen) return false;
    // Applying a mode that is already active would be a needless reconfiguration.
    auto current = monitor_->currentMode();
    if (current && current->width == chosen->width && current->pixelWidth == chosen->pixelWidth) {
        log_.log("HiDPI mode already active");
        return true;
    }
    int result = monitor_->applyMode(*chosen);
    log_.log("HiDPI mode selected: " + std::to_string(chosen->width) + "x" + std::to_string(chosen->height) +
             "@2x (result " + std::to_string(result) + ")");
    // A refused mode counts as not selected, so the retry loop tries again.
    return result == 0;
}

}  // namespace sv::sender
