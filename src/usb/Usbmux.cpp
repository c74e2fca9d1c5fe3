/*
 * Runs usbmuxd requests as coroutines over local sockets, under a time limit. A public method
 * copies the client into a flow, which obtains a socket and passes it to bounded; that starts the
 * Deadline, runs the matching steps function and translates its errors. Steps that produce a
 * connection move the socket out to the caller, while the others let it close. The callback forms
 * spawn the same flows on a queue and report through deliver.
 */
#include "usb/Usbmux.h"

#include "usb/UsbmuxMessage.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <memory>
#include <system_error>

namespace sv::usb {

namespace {

using Socket = UsbmuxSocket;

// Closes the socket when the time limit passes first, which ends whatever is
// pending on it; the operation then reports a time-out instead of that error.
// The timer runs on the socket's own executor, so it never races the
// operation; it is disarmed before the socket is handed over or destroyed.
class Deadline {
public:
    // The callback keeps a reference to socket, so that object must stay in place until the timer
    // is cancelled. The flag is shared, so the callback never depends on the Deadline itself being
    // alive.
    Deadline(const Usbmux& usbmux, asio::any_io_executor executor, Socket& socket)
        : expired_(std::make_shared<bool>(false)) {
        handle_ = usbmux.time().schedule(executor, usbmux.options().timeLimit, [expired = expired_, &socket] {
            *expired = true;
            std::error_code ignored;
            socket.close(ignored);
        });
    }
    ~Deadline() { handle_.cancel(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void disarm() { handle_.cancel(); }

    // Socket errors leave as std::system_category codes, which compare equal
    // to the portable std::errc conditions (asio's own category does not).
    [[noreturn]] void rethrow(const std::exception_ptr& error) const {
        // Tested first because the close reaches the pending operation as an ordinary socket
        // error, which would hide the time-out.
        if (*expired_) throw std::system_error(std::make_error_code(std::errc::timed_out), "usbmuxd");
        try {
            std::rethrow_exception(error);
        } catch (const std::system_error& e) {
            // Other categories, such as the one of asio's end of file, pass unchanged, and so do
            // exceptions that are no system_error.
            if (e.code().category() != asio::error::get_system_category()) throw;
            throw std::system_error(std::error_code(e.code().value(), std::system_category()), "usbmuxd");
        }
    }

private:
    std::shared_ptr<bool> expired_;
    TimerHandle handle_;
};

Plist message(const char* type) {
    Plist m = Plist::dict();
    m.set("MessageType", Plist::string(type));
    return m;
}

Flow<void> connectToDaemon(const Usbmux& usbmux, Socket& socket) {
    co_await socket.async_connect(asio::local::stream_protocol::endpoint(usbmux.options().socketPath),
                                  asio::use_awaitable);
}

// Runs one request's steps on `socket` under the time limit; the socket
// closes when this returns unless a step hands it on.
template <class T, class... Params, class... Args>
Flow<T> bounded(Usbmux self, Socket socket, Flow<T> (*steps)(Usbmux, Socket&, Deadline&, Params...), Args... args) {
    // Socket and deadline live in this coroutine's frame, so the references given to steps hold
    // across every suspension. The deadline is destroyed before the socket parameter, which
    // cancels the timer in time.
    Deadline deadline(self, socket.get_executor(), socket);
    std::exception_ptr error;
    try {
        co_return co_await steps(self, socket, deadline, args...);
    } catch (...) {
        error = std::current_exception();
    }
    deadline.rethrow(error);
}

Flow<Socket> openSteps(Usbmux self, Socket& socket, Deadline& deadline) {
    co_await connectToDaemon(self, socket);
    // The limit covers the opening alone. Nothing suspends between this line and the move, so the
    // timer cannot fire in between.
    deadline.disarm();
    co_return std::move(socket);
}

Flow<std::vector<UsbmuxDevice>> listSteps(Usbmux self, Socket& socket, Deadline&) {
    co_await connectToDaemon(self, socket);
    co_await Usbmux::send(socket, message("ListDevices"));
    Plist answer = co_await Usbmux::readMessage(socket);
    co_return devicesFromList(answer);
}

Flow<Socket> connectSteps(Usbmux self, Socket& socket, Deadline& deadline, std::int64_t deviceID, std::uint16_t port) {
    co_await connectToDaemon(self, socket);
    Plist request = message("Connect");
    request.set("DeviceID", Plist::integer(deviceID));
    // usbmuxd expects the port in network byte order, so 62078 (0xF27E) is sent as 32498 (0x7EF2).
    request.set("PortNumber", Plist::integer(swapPortBytes(port)));
    co_await Usbmux::send(socket, std::move(request));
    Plist answer = co_await Usbmux::readMessage(socket);
    // A bare header arrives as an empty dictionary and is refused here, as is an answer without a
    // MessageType.
    if (answer.ref().size() == 0 || answer["MessageType"].string() != "Result")
        throw UsbmuxFailure::protocolError("unexpected reply to Connect");
    // A missing or non-integer Number becomes -1 and ends in result(-1), so it cannot pass for
    // success.
    switch (std::int64_t code = answer["Number"].integer().value_or(-1)) {
        // receive reads exact counts, so nothing beyond the reply has been taken from the stream
        // and the caller gets the device's data from its first byte.
        case 0: deadline.disarm(); co_return std::move(socket);
        case 2: throw UsbmuxFailure::noDevice();
        case 3: throw UsbmuxFailure::refused();
        default: throw UsbmuxFailure::result(code);
    }
}

// One request per tunnel, no retry.
Flow<std::string> nameSteps(Usbmux, Socket& tunnel, Deadline&) {
    co_await Usbmux::sendRaw(tunnel, encodeLockdownNameRequest());
    // The answer is a 4-byte length followed by the body, so the first read has to finish before
    // the second knows its size.
    std::uint32_t length = decodeLockdownLength(co_await Usbmux::receive(tunnel, 4));
    co_return decodeLockdownName(co_await Usbmux::receive(tunnel, length));
}

Flow<Socket> openFlow(Usbmux self) {
    Socket socket(co_await asio::this_coro::executor);
    co_return co_await bounded(self, std::move(socket), openSteps);
}

Flow<std::vector<UsbmuxDevice>> listFlow(Usbmux self) {
    Socket socket(co_await asio::this_coro::executor);
    co_return co_await bounded(self, std::move(socket), listSteps);
}

Flow<Socket> connectIDFlow(Usbmux self, std::int64_t deviceID, std::uint16_t port) {
    Socket socket(co_await asio::this_coro::executor);
    co_return co_await bounded(self, std::move(socket), connectSteps, deviceID, port);
}

Flow<Socket> connectUdidFlow(Usbmux self, std::optional<std::string> udid, std::uint16_t port) {
    // Listing and connecting each have a time limit of their own, so with the default of 5 seconds
    // this can take about 10. Without a udid the first listed device is taken.
    auto devices = co_await self.listDevices();
    const UsbmuxDevice* chosen = nullptr;
    for (const auto& device : devices) {
        if (!udid || device.udid == *udid) {
            chosen = &device;
            break;
        }
    }
    if (!chosen) throw UsbmuxFailure::noDevice();
    co_return co_await self.connect(chosen->deviceID, port);
}

Flow<std::string> deviceNameFlow(Usbmux self, std::int64_t deviceID) {
    Socket tunnel = co_await self.connect(deviceID, Usbmux::lockdownPort);
    co_return co_await bounded(self, std::move(tunnel), nameSteps);
}

template <class T>
void deliver(Executor& queue, Flow<T> flow, Usbmux::Completion<T> done) {
    // The lambda captures nothing: it is a temporary that may be gone while the coroutine still
    // runs, so its state travels as parameters, which are moved into the coroutine frame.
    asio::co_spawn(
        queue.executor(),
        [](Flow<T> flow, Usbmux::Completion<T> done) -> Flow<void> {
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(co_await std::move(flow));
            } catch (...) {
                error = std::current_exception();
            }
            // Called outside the try, so an exception from done itself does not lead to a second
            // call. An empty done is skipped, though the operation has run.
            if (done) done(error, std::move(value));
        }(std::move(flow), std::move(done)),
        asio::detached);
}

}  // namespace

// The coroutine gets a copy of *this, so this object may be destroyed while the flow runs. A
// TimeSource set in the options is held by pointer and must last as long as the flow.
Flow<UsbmuxSocket> Usbmux::open() const { return openFlow(*this); }
Flow<std::vector<UsbmuxDevice>> Usbmux::listDevices() const { return listFlow(*this); }
Flow<UsbmuxSocket> Usbmux::connect(std::int64_t deviceID, std::uint16_t port) const {
    return connectIDFlow(*this, deviceID, port);
}
Flow<UsbmuxSocket> Usbmux::connect(std::optional<std::string> udid, std::uint16_t port) const {
    return connectUdidFlow(*this, std::move(udid), port);
}
Flow<std::string> Usbmux::deviceName(std::int64_t deviceID) const { return deviceNameFlow(*this, deviceID); }

Flow<void> Usbmux::send(Socket& socket, Plist message) { co_await sendRaw(socket, encodeUsbmuxRequest(std::move(message))); }

// The bytes are taken by value because asio::buffer only points at them; the coroutine frame keeps
// them alive until the write is complete.
Flow<void> Usbmux::sendRaw(Socket& socket, std::string bytes) {
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
}

Flow<std::string> Usbmux::receive(Socket& socket, std::size_t count) {
    std::string bytes(count, '\0');
    auto [ec, got] = co_await asio::async_read(socket, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
    if (got == count) co_return bytes;
    // If 10 of 16 bytes arrive before the stream ends, got is 10 and ec is eof, which becomes a
    // protocol error.
    if (ec == asio::error::eof) throw UsbmuxFailure::protocolError("socket closed");
    throw std::system_error(ec);
}

Flow<Plist> Usbmux::readMessage(Socket& socket) {
    auto header = decodeUsbmuxHeader(co_await receive(socket, usbmuxHeaderSize));
    // The length counts the header too, so 416 means 400 more bytes. The check has to come before
    // the subtraction, which would turn a length under 16 into a huge count.
    checkUsbmuxLength(header.length);
    if (header.length == usbmuxHeaderSize) co_return Plist::dict();
    co_return decodeUsbmuxBody(co_await receive(socket, header.length - usbmuxHeaderSize));
}

void Usbmux::listDevices(Executor& queue, Completion<std::vector<UsbmuxDevice>> done) const {
    deliver(queue, listDevices(), std::move(done));
}
void Usbmux::connect(Executor& queue, std::int64_t deviceID, std::uint16_t port, Completion<Socket> done) const {
    deliver(queue, connect(deviceID, port), std::move(done));
}
void Usbmux::connect(Executor& queue, std::optional<std::string> udid, std::uint16_t port,
                     Completion<Socket> done) const {
    // The flow holds its own copies of the client and the udid, so the caller's may go away before
    // done runs.
    deliver(queue, connect(std::move(udid), port), std::move(done));
}
void Usbmux::deviceName(Executor& queue, std::int64_t deviceID, Completion<std::string> done) const {
    deliver(queue, deviceName(deviceID), std::move(done));
}

}  // namespace sv::usb
