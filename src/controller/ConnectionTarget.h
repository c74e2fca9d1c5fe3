#pragma once
// Where the next session goes, as the user sees it: a device on the cable
// (one named device, or any attached one) or one Bonjour result.

#include <optional>
#include <string>
#include <variant>

#include "platform/net/ServiceBrowser.h"

namespace sv::app {

struct UsbTarget {
    // The device's serial number; none: any attached device.
    std::optional<std::string> udid;
    bool operator==(const UsbTarget&) const = default;
};

struct WiFiTarget {
    net::BrowseResult result;
    bool operator==(const WiFiTarget&) const = default;
};

class ConnectionTarget {
  public:
    ConnectionTarget() = default;
    static ConnectionTarget usb(std::optional<std::string> udid = std::nullopt) {
        return ConnectionTarget(UsbTarget{udid});
    }
    static ConnectionTarget wifi(net::BrowseResult result) {
        return ConnectionTarget(WiFiTarget{std::move(result)});
    }

    bool isUsb() const { return std::holds_alternative<UsbTarget>(value_); }
    bool isWiFi() const { return std::holds_alternative<WiFiTarget>(value_); }
    const UsbTarget* asUsb() const { return std::get_if<UsbTarget>(&value_); }
    const WiFiTarget* asWiFi() const { return std::get_if<WiFiTarget>(&value_); }

    // "%@ (Wi-Fi)" with the service name for a wifi target; none for usb.
    std::optional<std::string> wifiTitle() const;

    bool operator==(const ConnectionTarget&) const = default;

  private:
    explicit ConnectionTarget(std::variant<UsbTarget, WiFiTarget> v) : value_(std::move(v)) {}
    std::variant<UsbTarget, WiFiTarget> value_;
};

}  // namespace sv::app
