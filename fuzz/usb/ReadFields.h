#pragma once
// What the USB client reads from a daemon message, for the targets that feed
// it messages.

#include "usb/Plist.h"
#include "usb/UsbmuxDevice.h"
#include "usb/UsbmuxMessage.h"

namespace sv::usb {

inline void readFields(const Plist& message) {
    (void)devicesFromList(message);
    (void)UsbmuxDevice::fromProperties(message["Properties"]);
    (void)message["MessageType"].string();
    (void)message["DeviceID"].integer();
    (void)message["Number"].integer();
}

}  // namespace sv::usb
