#pragma once
// A display service whose list the test sets; setDisplays() reports the
// differences to the observers as the X implementation would.

#include "platform/display/DisplayService.h"
#include "platform/display/ObserverList.h"

#include <mutex>
#include <utility>

namespace sv::display {

class FakeDisplayService final : public DisplayService {
public:
    bool connected = true;

    bool isConnected() const override { return connected; }
    std::vector<DisplayInfo> displays() override {
        std::lock_guard lock(mutex_);
        return displays_;
    }
    Subscription addObserver(Observer observer) override { return observers_.add(std::move(observer)); }

    void setDisplays(std::vector<DisplayInfo> displays) {
        std::vector<DisplayInfo> before;
        {
            std::lock_guard lock(mutex_);
            before = std::exchange(displays_, displays);
        }
        for (auto& r : diffDisplays(before, displays)) observers_.notify(r.display, r.flags);
    }
    // Sends one report as it stands, without changing the list.
    void report(DisplayId display, std::uint32_t flags) { observers_.notify(display, flags); }
    std::size_t observerCount() const { return observers_.size(); }

private:
    std::mutex mutex_;
    std::vector<DisplayInfo> displays_;
    ObserverList<DisplayId, std::uint32_t> observers_;
};

}  // namespace sv::display
