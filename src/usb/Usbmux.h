#pragma once
// Client of the USB multiplexing daemon (usbmuxd): lists the devices attached
// by cable and opens tunnelled TCP connections to a port on one of them.
//
// Every request uses a daemon connection of its own. The coroutine forms run
// on the executor of the flow that awaits them: the sockets they make belong
// to that executor (for instance a SerialQueue's io_context) and every socket
// callback runs there. A granted Connect hands the caller the connected
// socket itself, an asio::local::stream_protocol::socket bound to that
// executor, which from then on carries the device port's bytes in both
// directions (no multiplexing header is read or written on it again). The
// caller owns it; to wrap it in another type take its descriptor with
// socket.release(). Writes through asio never raise SIGPIPE; callers that
// write the raw descriptor themselves should use send(..., MSG_NOSIGNAL).

#include "core/Executor.h"
#include "core/Flow.h"
#include "core/Time.h"
#include "usb/Plist.h"
#include "usb/UsbmuxDevice.h"
#include "usb/UsbmuxFailure.h"

#include <asio/local/stream_protocol.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sv::usb {

using UsbmuxSocket = asio::local::stream_protocol::socket;

// A cheap value: the daemon's socket path, the time limit and the clock.
// Copies are independent; operations copy it, so it need not outlive them.
class Usbmux {
public:
    using Failure = UsbmuxFailure;
    using Socket = UsbmuxSocket;

    static constexpr const char* defaultSocketPath = "/var/run/usbmuxd";
    static constexpr std::uint16_t lockdownPort = 62078;

    struct Options {
        std::string socketPath = defaultSocketPath;
        // Bounds opening, a whole listing, a whole Connect and the lockdown
        // answer, so that a silent daemon cannot hang a dial. The listening
        // connection waits for events without limit once it is open.
        Duration timeLimit = seconds(5);
        // Where the limit is measured; the system clock when null.
        TimeSource* time = nullptr;
    };

    Usbmux() = default;
    explicit Usbmux(Options options) : options_(std::move(options)) {}

    const Options& options() const { return options_; }
    TimeSource& time() const { return options_.time ? *options_.time : systemTime(); }

    // A connection to the daemon's socket. A missing or refusing daemon gives
    // the platform's std::system_error; a time-out gives errc::timed_out.
    Flow<Socket> open() const;
    // The USB-attached devices, in the daemon's order.
    Flow<std::vector<UsbmuxDevice>> listDevices() const;
    // A tunnel to `port` on the device; throws Failure::refused, noDevice,
    // result(code) or protocolError("unexpected reply to Connect").
    Flow<Socket> connect(std::int64_t deviceID, std::uint16_t port) const;
    // Lists first; the device with exactly this udid (any device when none is
    // given), else noDevice without sending a Connect.
    Flow<Socket> connect(std::optional<std::string> udid, std::uint16_t port) const;
    // The device's "DeviceName" through its lockdown service on port 62078.
    Flow<std::string> deviceName(std::int64_t deviceID) const;

    // Framing on one open daemon connection (used by the watcher's listener).
    // send adds "ProgName" and "ClientVersionString" = "Sundervale".
    static Flow<void> send(Socket& socket, Plist message);
    static Flow<void> sendRaw(Socket& socket, std::string bytes);
    // Exactly `count` bytes; protocolError "socket closed" at end of stream.
    static Flow<std::string> receive(Socket& socket, std::size_t count);
    // One message's body dictionary (empty for a bare 16-byte header).
    static Flow<Plist> readMessage(Socket& socket);

    // Callback forms for code that does not run flows: the operation runs on
    // `queue`, its sockets belong to it, and `done` runs there exactly once,
    // with an error or with a value.
    template <class T>
    using Completion = std::function<void(std::exception_ptr error, std::optional<T> value)>;
    void listDevices(Executor& queue, Completion<std::vector<UsbmuxDevice>> done) const;
    void connect(Executor& queue, std::int64_t deviceID, std::uint16_t port, Completion<Socket> done) const;
    void connect(Executor& queue, std::optional<std::string> udid, std::uint16_t port,
                 Completion<Socket> done) const;
    void deviceName(Executor& queue, std::int64_t deviceID, Completion<std::string> done) const;

private:
    Options options_;
};

}  // namespace sv::usb
