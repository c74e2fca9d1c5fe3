// The USB client's streaming reader: messages read one after another from a
// daemon connection (as the listening connection reads its events) until the
// bytes run out or one is refused.

#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "ReadFields.h"
#include "core/Flow.h"
#include "core/SerialQueue.h"
#include "core/Time.h"
#include "usb/Usbmux.h"
#include "usb/UsbmuxMessage.h"

using namespace sv;
using namespace sv::usb;

namespace {
struct Target {
    ManualTimeSource time;
    SerialQueue queue{"fuzz.usbmux", time};
};

Flow<void> readAll(std::shared_ptr<UsbmuxSocket> socket) {
    for (;;) {
        readFields(co_await Usbmux::readMessage(*socket));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // The whole input is written up front (it fits the socket's buffer), then
    // the daemon's end closes.
    for (std::size_t sent = 0; sent < size;) {
        auto n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    auto socket = std::make_shared<UsbmuxSocket>(target.queue.executor());
    socket->assign(asio::local::stream_protocol(), fds[0]);
    std::promise<void> finished;
    spawnFlow(target.queue, readAll(socket), [&](std::exception_ptr) { finished.set_value(); });
    finished.get_future().wait();
    target.queue.sync([&] { socket.reset(); });
    return 0;
}
