#pragma once
// Makes virtual displays: monitors that the system lists like attached ones
// but that have no hardware behind them. The X implementation is
// XcbVirtualDisplayBackend.

#include "platform/display/DisplayTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv::display {

struct VirtualMonitorSpec {
    std::string name;  // a base name; each monitor gets a unique name built from it
    int pointsWide = 0;
    int pointsHigh = 0;
    int widthMillimeters = 0;
    int heightMillimeters = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    double refreshRate = 60.0;
};

// One virtual display. It starts in its single-density mode (one pixel per
// point) and offers a double-density mode; destroying the object removes it.
class VirtualMonitor {
public:
    virtual ~VirtualMonitor() = default;
    virtual DisplayId displayID() const = 0;
    virtual const std::string& name() const = 0;
    // Whether the pointer can enter it: true where an output shows it; false
    // for a monitor that no output shows, which the X server keeps the pointer out of.
    virtual bool takesPointerInput() const = 0;
    // The modes offered, in order.
    virtual std::vector<DisplayMode> modes() = 0;
    virtual std::optional<DisplayMode> currentMode() = 0;
    // 0 on success, else the system's error code.
    virtual int applyMode(const DisplayMode& mode) = 0;
};

struct VirtualMonitorResult {
    std::unique_ptr<VirtualMonitor> monitor;  // null on failure
    std::string error;                        // why, on failure
};

class VirtualDisplayBackend {
public:
    virtual ~VirtualDisplayBackend() = default;
    // Whether virtual displays can be made here. Asked afresh at every call;
    // any thread.
    virtual bool isAvailable() = 0;
    // Makes one; on failure nothing is left behind. Any thread.
    virtual VirtualMonitorResult create(const VirtualMonitorSpec& spec) = 0;
};

}  // namespace sv::display
