#pragma once
// What the single-cable network monitor has gathered: the USB device, the
// control channel, the phone's network interface and route, DNS, the path and
// the user-started Internet check, as one value the diagnostic rows read.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sv::netdiag {

enum class InternetCheckState { notTested, checking, reachable, failed };

std::string_view rawValue(InternetCheckState state);
std::optional<InternetCheckState> internetCheckStateFromRawValue(std::string_view text);

struct OneCableInputs {
    bool usbDevicePresent = false;
    bool usbDeviceTrusted = false;
    bool usbControlConnected = false;
    bool iPhoneNetworkPresent = false;
    bool iPhoneNetworkIsDefault = false;
    std::int64_t dnsServerCount = 0;
    bool networkPathSatisfied = false;
    bool networkPathIsExpensive = false;
    bool networkPathIsConstrained = false;
    InternetCheckState internetCheck = InternetCheckState::notTested;

    bool operator==(const OneCableInputs&) const = default;
};

}  // namespace sv::netdiag
