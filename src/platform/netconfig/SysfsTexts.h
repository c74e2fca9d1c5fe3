#pragma once
// The small texts the kernel shows for a network interface under
// /sys/class/net and for the device behind it: the interface flags, the link
// state, the device's uevent and a USB device's product name. A USB device
// names its own product, so every text is taken as it comes.

#include <optional>
#include <string_view>

namespace sv::netconfig {

// The flags file ("0x1003\n"): hexadecimal, with or without "0x", white space
// around it. None for anything else.
std::optional<unsigned long> parseInterfaceFlags(std::string_view text);

// Whether the operstate file reports the link down. Drivers that do not track
// their link report "unknown", which does not count against it.
bool operstateIsDown(std::string_view text);

// Whether a uevent file has a DRIVER= line naming `driver`.
bool ueventNamesDriver(std::string_view uevent, std::string_view driver);

// Whether a USB product name names an iPhone or iPad, in any case.
bool productNamesPhone(std::string_view product);

}  // namespace sv::netconfig
