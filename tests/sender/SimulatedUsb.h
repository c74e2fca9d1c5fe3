#pragma once
// The fake USB daemon through which the end-to-end tests reach the simulated
// device, and the session's dialer through it.

#include "fake-usbmuxd/FakeUsbmuxd.h"
#include "sender/UsbmuxDialer.h"

#include <cstdint>
#include <memory>

namespace sv::sender {

// A daemon listing one simulated iPad whose port 9000 leads to devicePort on loopback.
inline std::unique_ptr<testing::FakeUsbmuxd> simulatedUsbmuxd(std::uint16_t devicePort) {
    auto usbmuxd = std::make_unique<testing::FakeUsbmuxd>();
    usbmuxd->setDevices({{1, "00008101-SIMULATED", "USB", "Simulated iPad"}});
    usbmuxd->bridge(9000, devicePort);
    return usbmuxd;
}

// A dialer through the daemon; none when the test has no daemon (Wi-Fi).
inline std::shared_ptr<UsbDialer> usbDialerFor(const testing::FakeUsbmuxd* usbmuxd) {
    if (!usbmuxd) return nullptr;
    usb::Usbmux::Options options;
    options.socketPath = usbmuxd->socketPath();
    return std::make_shared<UsbmuxDialer>(usb::Usbmux(options));
}

}  // namespace sv::sender
