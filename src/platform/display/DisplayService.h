#pragma once
// The list of displays and the reports of their reconfiguration. The X
// implementation is XcbDisplayService; tests use FakeDisplayService.

#include "core/Observable.h"
#include "platform/display/DisplayTypes.h"

#include <functional>
#include <optional>
#include <vector>

namespace sv::display {

class DisplayService {
public:
    // Called with a display and the flags of one report (DisplayChange bits),
    // on the thread that watches the display configuration.
    using Observer = std::function<void(DisplayId display, std::uint32_t flags)>;

    virtual ~DisplayService() = default;

    // False when the display server could not be reached; then the list is
    // empty and observers are never called.
    virtual bool isConnected() const = 0;
    // The current displays, read afresh. Any thread.
    virtual std::vector<DisplayInfo> displays() = 0;
    // Reports arrive until the subscription is dropped; dropping it waits for
    // a report being delivered on another thread.
    [[nodiscard]] virtual Subscription addObserver(Observer observer) = 0;

    // One display as last seen, without asking the server where the
    // implementation keeps the list current from its change reports; for
    // callers that ask many times a second. Any thread.
    virtual std::optional<DisplayInfo> cachedDisplay(DisplayId id) { return display(id); }

    std::optional<DisplayInfo> display(DisplayId id) {
        auto list = displays();
        if (auto* d = findDisplay(list, id)) return *d;
        return std::nullopt;
    }
    DisplayId mainDisplay() { return mainDisplayID(displays()); }
    bool isOnline(DisplayId id) {
        auto d = display(id);
        return d && d->online;
    }
};

}  // namespace sv::display
