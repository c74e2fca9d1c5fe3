// The texts the network rows read from sysfs: an interface's flags and link
// state, its device's uevent and a USB device's product name (which the
// device names itself). Flags read back from their own hexadecimal form;
// blanks around a link state do not change it; a later DRIVER= line still
// counts; a product name is matched in any case.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/netconfig/SysfsTexts.h"

using namespace sv::netconfig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string s(text);

    if (auto flags = parseInterfaceFlags(text)) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx\n", *flags);
        if (parseInterfaceFlags(hex) != flags || parseInterfaceFlags(hex + 2) != flags) std::abort();
    }

    if (operstateIsDown(" " + s + "\n") != operstateIsDown(text)) std::abort();

    bool names = ueventNamesDriver(text, "ipheth");
    if (names &&
        (text.find("DRIVER=") == std::string_view::npos || text.find("ipheth") == std::string_view::npos))
        std::abort();
    if (!ueventNamesDriver(s + "\nDRIVER=ipheth\n", "ipheth")) std::abort();

    std::string upper = s;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    if (productNamesPhone(upper) != productNamesPhone(text)) std::abort();
    if (!productNamesPhone(s + "iPad")) std::abort();
    return 0;
}
