#pragma once
// What the controller tells the cable network monitor: the attached USB
// devices, and whether a session's secure control channel runs over USB.

#include <vector>

#include "usb/UsbmuxDevice.h"

namespace sv::netdiag {

class NetworkMonitorHandle {
  public:
    virtual ~NetworkMonitorHandle() = default;
    virtual void updateUSBDevices(const std::vector<usb::UsbmuxDevice>& devices) = 0;
    // The monitor's control-channel flag; the controller calls refresh() after it.
    virtual void setUsbControlConnected(bool connected) = 0;
    virtual void refresh() = 0;
};

}  // namespace sv::netdiag
