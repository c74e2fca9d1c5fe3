// Feeds arbitrary bytes to the readers of the USB link's outside input: the
// daemon's messages (header and property-list body, and what the client reads
// from them) and the lockdown service's name reply.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ReadFields.h"
#include "usb/UsbmuxDevice.h"
#include "usb/UsbmuxFailure.h"
#include "usb/UsbmuxMessage.h"

using namespace sv::usb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // As read from the daemon: the header decides how much body follows.
    try {
        readFields(decodeUsbmuxMessage(bytes));
    } catch (const UsbmuxFailure&) {
    }
    // The body parser on its own, whatever the header says.
    if (size > usbmuxHeaderSize) {
        try {
            readFields(decodeUsbmuxBody(bytes.substr(usbmuxHeaderSize)));
        } catch (const UsbmuxFailure&) {
        }
    }
    // As read from the lockdown service: 4 length bytes, then the reply.
    try {
        std::uint32_t n = decodeLockdownLength(bytes);
        if (bytes.size() - 4 >= n) (void)decodeLockdownName(bytes.substr(4, n));
    } catch (const UsbmuxFailure&) {
    }
    return 0;
}
