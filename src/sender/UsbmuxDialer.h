#pragma once
// The session's USB dials through the USB multiplexing daemon.

#include "sender/UsbDialer.h"
#include "usb/Usbmux.h"

namespace sv::sender {

class UsbmuxDialer final : public UsbDialer {
public:
    explicit UsbmuxDialer(usb::Usbmux usbmux = {}) : usbmux_(std::move(usbmux)) {}
    Flow<std::shared_ptr<net::Connection>> connect(std::optional<std::string> udid, std::uint16_t port,
                                                   Executor& queue) override;

private:
    usb::Usbmux usbmux_;
};

}  // namespace sv::sender
