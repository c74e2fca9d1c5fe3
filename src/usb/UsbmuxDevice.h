#pragma once
// One iPhone or iPad attached by cable, as the multiplexing daemon reports it.

#include "usb/Plist.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sv::usb {

struct UsbmuxDevice {
    // The daemon's number for this attachment; valid only while it stays attached.
    std::int64_t deviceID = 0;
    // The serial number; also the device's identity in lists.
    std::string udid;
    // Read from the device; absent until it has answered the name query.
    // Outside text: show it as plain text, never use it as a format or markup.
    std::optional<std::string> name;

    const std::string& id() const { return udid; }

    // "%@ (USB)" with the name, or with "iPhone / iPad" while it is unknown.
    std::string displayName() const;

    // A device only for "ConnectionType" = "USB", an integer "DeviceID" and a
    // string "SerialNumber"; devices attached over the network give nothing.
    static std::optional<UsbmuxDevice> fromProperties(PlistRef properties);

    bool operator==(const UsbmuxDevice&) const = default;
};

}  // namespace sv::usb
