// Connection targets: Bonjour browsing, the USB device lists, the automatic
// choice, the user's choice, the two remembered settings and the titles.
#include <map>

#include "controller/SenderController.h"
#include "core/Text.h"

namespace sv::app {

// Results reach the controller through a weak pointer that is locked only once the block runs on
// main_, so a browser still reporting cannot keep the controller alive. main_ is captured by
// reference and has to outlive the browser's callbacks.
void SenderController::startBrowsing() {
    if (!makeBrowser_) return;
    browser_ = makeBrowser_();
    if (!browser_) return;
    std::weak_ptr<SenderController> weak = weak_from_this();
    auto& main = main_;
    browser_->start([weak, &main](const std::vector<net::BrowseResult>& results) {
        main.post([weak, results] {
            if (auto self = weak.lock()) self->discoveredChanged(results);
        });
    });
}

void SenderController::discoveredChanged(const std::vector<net::BrowseResult>& results) {
    discovered = results;
    refreshTarget();
}

void SenderController::usbDevicesChanged(const UsbDeviceList& devices) {
    usbDevices = devices;
    if (oneCableNetwork) oneCableNetwork->updateUSBDevices(devices);
    refreshTarget();
}

// The remembered Wi-Fi service wins only while no USB device is listed and its name is among the
// results. Every other case ends in the USB target, whatever the current target was.
void SenderController::refreshTarget() {
    // The first result of each name wins.
    std::map<std::string, net::BrowseResult> byName;
    for (const auto& result : discovered.get()) byName.emplace(result.service.name, result);
    auto remembered = settings_.readString(rememberedWiFiKey_);

    if (usbDevices.get().empty() && remembered) {
        auto it = byName.find(*remembered);
        if (it != byName.end()) {
            auto* wifi = target.get().asWiFi();
            // Only names are compared, so a repeated announcement of the same service does not
            // restart a running connection.
            if (wifi && wifi->result.service.name == *remembered) return;
            setTargetQuietly(ConnectionTarget::wifi(it->second));
            return;
        }
    }
    auto usb = restoredUSBTarget();
    if (!(usb == target.get())) setTargetQuietly(usb);
}

// A udid matters only with two or more devices. With A1 and B2 listed, a saved "usb:A1" gives
// usb("A1"); a saved "usb", a Wi-Fi name or an unplugged udid gives the plain USB target.
ConnectionTarget SenderController::restoredUSBTarget() const {
    const auto& devices = usbDevices.get();
    if (devices.size() < 2) return ConnectionTarget::usb();
    auto last = settings_.readString(lastTargetKey);
    if (!last || last->rfind("usb:", 0) != 0) return ConnectionTarget::usb();
    auto udid = last->substr(4);
    for (const auto& device : devices)
        if (device.udid == udid) return ConnectionTarget::usb(udid);
    return ConnectionTarget::usb();
}

// Unlike selectTarget, this leaves lastTargetKey alone, so an automatic switch never overwrites
// what the user chose.
void SenderController::setTargetQuietly(const ConnectionTarget& newTarget) {
    if (newTarget == target.get()) return;
    pairingCode = std::string();
    pairingMessage = std::string();
    target = newTarget;
    restartIfActive();
}

void SenderController::selectTarget(const ConnectionTarget& choice) {
    if (choice == target.get()) return;
    pairingCode = std::string();
    pairingMessage = std::string();
    target = choice;
    saveLastTarget();
    restartIfActive();
}

// Writes "usb:" plus the udid, plain "usb", or the bare service name; restoredUSBTarget accepts
// only the first form.
void SenderController::saveLastTarget() {
    const auto& current = target.get();
    if (auto* usb = current.asUsb()) {
        settings_.set(lastTargetKey, usb->udid ? "usb:" + *usb->udid : std::string("usb"));
    } else if (auto* wifi = current.asWiFi()) {
        settings_.set(lastTargetKey, wifi->result.service.name);
    }
}

void SenderController::rememberSecureWiFi() {
    if (auto* wifi = target.get().asWiFi()) settings_.set(rememberedWiFiKey_, wifi->result.service.name);
}

std::string SenderController::targetTitle() const {
    const auto& current = target.get();
    if (current.isWiFi()) return current.wifiTitle().value_or(tr("Wi-Fi device"));
    const auto& devices = usbDevices.get();
    // A udid that is no longer listed falls through to the first device's name, or to the generic
    // title when the list is empty.
    if (auto udid = current.asUsb()->udid) {
        for (const auto& device : devices)
            if (device.udid == *udid) return device.displayName();
    }
    if (devices.empty()) return tr("USB (wired)");
    return devices.front().displayName();
}

std::string SenderController::usbOptionTitle() const {
    const auto& devices = usbDevices.get();
    if (devices.size() == 1) return devices.front().displayName();
    return tr("USB (wired)");
}

}  // namespace sv::app
