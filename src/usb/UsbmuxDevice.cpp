#include "usb/UsbmuxDevice.h"

#include "core/Text.h"

namespace sv::usb {

std::string UsbmuxDevice::displayName() const {
    // The name is an argument, never the format: a device called "%@" stays "%@".
    return formatText(tr("%@ (USB)"), name ? *name : tr("iPhone / iPad"));
}

std::optional<UsbmuxDevice> UsbmuxDevice::fromProperties(PlistRef properties) {
    auto connectionType = properties["ConnectionType"].string();
    auto deviceID = properties["DeviceID"].integer();
    auto serial = properties["SerialNumber"].string();
    if (connectionType != "USB" || !deviceID || !serial) return std::nullopt;
    return UsbmuxDevice{*deviceID, *serial, std::nullopt};
}

}  // namespace sv::usb
