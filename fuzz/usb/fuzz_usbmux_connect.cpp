// The USB client's Connect: whatever the daemon answers (one message, several,
// a cut one, nothing) ends the request with a tunnel or a clear failure.

#include <condition_variable>

#include "MiniUsbmuxd.h"
#include "core/SerialQueue.h"
#include "core/Time.h"
#include "usb/Usbmux.h"

using namespace sv;
using namespace sv::usb;

namespace {
struct Target {
    MiniUsbmuxd daemon;
    // Time limits on a clock that never moves: the daemon always closes.
    ManualTimeSource time;
    SerialQueue queue{"fuzz.usbmux", time};
    Usbmux usbmux{Usbmux::Options{daemon.socketPath(), seconds(5), &time}};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    target.daemon.setReply("Connect", std::string(reinterpret_cast<const char*>(data), size));
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    target.usbmux.connect(target.queue, std::int64_t{1}, std::uint16_t{9000},
                          [&](std::exception_ptr, std::optional<UsbmuxSocket> tunnel) {
                              // A granted tunnel is closed at once.
                              tunnel.reset();
                              std::lock_guard lock(mutex);
                              done = true;
                              changed.notify_all();
                          });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
    return 0;
}
