/*
 * Turns the controller's present USB and Wi-Fi lists into picker rows and finds the current
 * target's row by comparing targets. Nothing is kept between calls, so an index fits only the list
 * it was computed from.
 */
#include "ui/DevicePickerRules.h"

#include "core/Text.h"

namespace sv::ui {

std::vector<TargetItem> targetItems(const app::SenderController& controller) {
    std::vector<TargetItem> items;
    items.push_back({controller.usbOptionTitle(), app::ConnectionTarget::usb()});
    const auto& devices = controller.usbDevices.get();
    // The general USB row above stays in either case: one attached device gives one USB row, two
    // give three.
    if (devices.size() >= 2)
        for (const auto& d : devices) items.push_back({d.displayName(), app::ConnectionTarget::usb(d.udid)});
    for (const auto& result : controller.discovered.get()) {
        auto target = app::ConnectionTarget::wifi(result);
        items.push_back({target.wifiTitle().value_or(tr("Wi-Fi device")), target});
    }
    return items;
}

std::optional<std::size_t> selectedTargetItem(const std::vector<TargetItem>& items,
                                              const app::ConnectionTarget& target) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].target == target) return i;
    return std::nullopt;
}

bool pickerShowsPairingFields(const app::ConnectionTarget& target, app::MacConnectionPhase phase) {
    using P = app::MacConnectionPhase;
    return target.isWiFi() && phase != P::secured && phase != P::streaming;
}

}  // namespace sv::ui
