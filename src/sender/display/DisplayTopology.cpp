/*
 * Carries display reconfiguration reports from the display service to the sessions. A monitor asks
 * the notifier to register, and only if that succeeds does it subscribe its handler to the
 * notification the notifier posts. The policy stands apart: whoever receives a report feeds it in,
 * and readers on other threads see it through the policy's own lock.
 */
#include "sender/display/DisplayTopology.h"

#include "platform/display/DisplayTypes.h"

namespace sv::sender {

using namespace display::DisplayChange;

DisplayTopologyNotifier::DisplayTopologyNotifier(display::DisplayService& displays, NotificationCenter& center)
    : displays_(displays), center_(center) {}

int DisplayTopologyNotifier::ensureRegistered() {
    std::call_once(once_, [this] {
        // Returning here still uses up the once flag, so later calls keep reporting
        // displayRegistrationFailure.
        if (!displays_.isConnected()) return;
        registration_ = displays_.addObserver(
            [&center = center_](display::DisplayId display, std::uint32_t flags) {
                displayReconfigurationCallback(center, display, flags);
            });
        result_ = 0;
    });
    return result_;
}

void DisplayTopologyNotifier::displayReconfigurationCallback(NotificationCenter& center, display::DisplayId display,
                                                             std::uint32_t flags) {
    // Begin reports come before the change has taken effect. A report with just bit 0x2 shares
    // nothing with 0xF3C and is dropped as well.
    if ((flags & beginConfiguration) || !(flags & displayTopologyMask)) return;
    center.post(displayTopologyChangedNotification, {{"display", display}, {"flags", flags}});
}

DisplayTopologyMonitor::DisplayTopologyMonitor(DisplayTopologyNotifier& notifier, diagnostics::LogSink& log,
                                               Handler handler) {
    int result = notifier.ensureRegistered();
    if (result != 0) {
        log.log("display topology callback unavailable: " + std::to_string(result));
        return;
    }
    observer_ = notifier.center().addObserver(
        displayTopologyChangedNotification, [handler = std::move(handler)](const Notification& n) {
            auto display = n.userInfo.find("display");
            auto flags = n.userInfo.find("flags");
            // Anyone can post under this name, so missing keys or values of another variant type
            // are ignored.
            if (display == n.userInfo.end() || flags == n.userInfo.end()) return;
            auto* d = std::get_if<std::uint32_t>(&display->second);
            auto* f = std::get_if<std::uint32_t>(&flags->second);
            if (d && f) handler(*d, *f);
        });
    observing_ = true;
}

void DisplayTopologyPolicy::record(display::DisplayId display, bool removed, bool added) {
    std::lock_guard lock(mutex_);
    // Removal wins when a report carries both kinds of bit.
    if (removed)
        removed_.insert(display);
    else if (added)
        removed_.erase(display);
    // Counts reports that leave the set unchanged too.
    ++generation_;
}

void DisplayTopologyPolicy::recordReport(display::DisplayId display, std::uint32_t flags) {
    record(display, (flags & display::DisplayChange::removed) != 0, (flags & (added | enabled)) != 0);
}

}  // namespace sv::sender
