// The texts read for a network interface and its device, as the kernel or a
// USB device may write them.

#include <gtest/gtest.h>

#include "platform/netconfig/SysfsTexts.h"

namespace sv::netconfig {
namespace {

TEST(SysfsTexts, FlagsAreOneHexadecimalNumber) {
    // The prefix is optional. Sixteen digits fill 64 bits, and a seventeenth gives no value
    // instead of a clamped one. A sign or a second prefix after the first is refused, though
    // strtoul would accept either once the first is stripped.
    const std::pair<const char*, std::optional<unsigned long>> cases[] = {
        {"0x1003\n", 0x1003},
        {" 1003 ", 0x1003},
        {"0X1", 0x1},
        {"0xffffffffffffffff", 0xffffffffffffffffUL},
        {"0x10000000000000000", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"0x1 0x2", std::nullopt},
    };
    for (const auto& [text, flags] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseInterfaceFlags(text), flags);
    }
}

TEST(SysfsTexts, OnlyADriverLineNamesTheDriver) {
    // The key must start its line and the value must match whole; spaces and a carriage return
    // around the value are ignored.
    const std::pair<const char*, bool> cases[] = {
        {"DRIVER=ipheth\n", true},   {"DEVTYPE=usb_interface\nDRIVER= ipheth \r\nPRODUCT=5ac/12a8/1\n", true},
        {"DRIVER=iphethx\n", false}, {"XDRIVER=ipheth\n", false},
        {"PRODUCT=ipheth\n", false}, {"", false},
    };
    for (const auto& [text, names] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ueventNamesDriver(text, "ipheth"), names);
    }
}

}  // namespace
}  // namespace sv::netconfig
