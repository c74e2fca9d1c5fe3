/*
 * Bridges the callback style of the multiplexing client to a coroutine. The callback either wraps
 * the tunnel's socket as a connection or converts the failure into a UsbDialError, and the waiting
 * flow resumes with that result or rethrows it.
 */
#include "sender/UsbmuxDialer.h"

namespace sv::sender {

Flow<std::shared_ptr<net::Connection>> UsbmuxDialer::connect(std::optional<std::string> udid, std::uint16_t port,
                                                             Executor& queue) {
    // The callback form runs the dial on the queue, so the tunnel's socket
    // belongs to the queue and delivers there.
    Continuation<std::shared_ptr<net::Connection>> done;
    // Must be built before the next call moves `udid` away; both the log name and the dial need
    // it.
    std::string name = "usb tunnel to " + udid.value_or("first device") + " port " + std::to_string(port);
    usbmux_.connect(queue, std::move(udid), port,
                    [done, name](std::exception_ptr error, std::optional<usb::Usbmux::Socket> socket) {
                        if (socket) {
                            done.resume(net::Connection::adopt(std::move(*socket), name));
                            return;
                        }
                        // Rethrowing lets the catch clauses sort failures by type. A callback with
                        // neither socket nor error throws here too, so the waiter is still
                        // resumed, with kind `other`.
                        try {
                            if (error) std::rethrow_exception(error);
                            throw std::runtime_error("USB dial ended without a tunnel");
                        } catch (const usb::UsbmuxFailure& f) {
                            auto kind = f.kind() == usb::UsbmuxFailure::Kind::noDevice ? UsbDialError::Kind::noDevice
                                        : f.kind() == usb::UsbmuxFailure::Kind::refused ? UsbDialError::Kind::refused
                                                                                         : UsbDialError::Kind::other;
                            // The debug text becomes what(), and the user-facing text goes to
                            // localizedDescription().
                            done.fail(std::make_exception_ptr(UsbDialError(kind, f.debugDescription(),
                                                                           f.errorDescription())));
                        } catch (...) {
                            auto e = std::current_exception();
                            done.fail(std::make_exception_ptr(UsbDialError(
                                UsbDialError::Kind::other, usb::diagnosticDescription(e), usb::describeError(e))));
                        }
                    });
    co_return co_await done.wait();
}

}  // namespace sv::sender
