#pragma once
// The wire formats of the USB link, as pure functions: the daemon's 16-byte
// little-endian header with a property-list body, and the device's lockdown
// frames (a 4-byte big-endian length and a property list).

#include "usb/Plist.h"
#include "usb/UsbmuxDevice.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv::usb {

inline constexpr std::size_t usbmuxHeaderSize = 16;
inline constexpr std::uint32_t usbmuxMaxMessageLength = 1'048'575;
inline constexpr std::uint32_t lockdownMaxReplyLength = 65'535;
inline constexpr const char* usbmuxProgramName = "Sundervale";

struct UsbmuxHeader {
    std::uint32_t length = usbmuxHeaderSize;
    std::uint32_t version = 1;
    std::uint32_t type = 8;  // property list
    std::uint32_t tag = 1;
};

std::string encodeUsbmuxHeader(const UsbmuxHeader& header);
UsbmuxHeader decodeUsbmuxHeader(std::string_view bytes16);
// The header and body of one message; the body is written as an XML property list.
std::string encodeUsbmuxMessage(const Plist& body, UsbmuxHeader header = {});
// A request as this client sends it: `body` with "ProgName" and
// "ClientVersionString" set to "Sundervale" (replacing the caller's).
std::string encodeUsbmuxRequest(Plist body);

// Throws protocolError "bad message length <n>" outside 16 to 1,048,575.
void checkUsbmuxLength(std::uint32_t length);
// Parses a body in any property-list format; throws protocolError
// "non-dictionary message" unless its root is a dictionary.
Plist decodeUsbmuxBody(std::string_view body);
// A whole message: header checked, then exactly length - 16 bytes of body
// (throws "socket closed" when fewer are given). Extra bytes are left alone.
Plist decodeUsbmuxMessage(std::string_view bytes);

// The device port in the byte order the daemon expects: 62078 is sent as 32498.
std::uint16_t swapPortBytes(std::uint16_t port);

// The devices of a ListDevices answer, in the daemon's order.
std::vector<UsbmuxDevice> devicesFromList(const Plist& answer);

// The framed GetValue(DeviceName) request to the lockdown service.
std::string encodeLockdownNameRequest();
std::string encodeLockdownFrame(const Plist& body);
// The reply length from its 4 bytes; throws protocolError
// "bad lockdown reply length <n>" for 0 or above 65,535.
std::uint32_t decodeLockdownLength(std::string_view bytes4);
// The name in a reply body; throws protocolError
// "lockdown GetValue(DeviceName) not answered" without a non-empty string "Value".
std::string decodeLockdownName(std::string_view body);

}  // namespace sv::usb
