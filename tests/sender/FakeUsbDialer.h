/*
 * Scripts the outcome of a USB dial from an atomic setting read when the dial runs. A hanging dial
 * parks a continuation in a list guarded by a mutex, then suspends; release() takes the whole list
 * and settles its entries from the caller's thread. close() sets a flag under the same mutex
 * before it releases, so a hanging dial is either in the list to be drained or sees the flag and
 * throws.
 */
#pragma once
// A USB dialer for tests: fails as told, hangs until released, or bridges
// the tunnel to a TCP port on loopback (as the fake USB daemon does).

#include "sender/UsbDialer.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace sv::sender {

class FakeUsbDialer final : public UsbDialer {
public:
    enum class Behaviour { hang, noDevice, refused, other, bridge };
    // Atomic because tests set these while a dial may run on another thread. A change affects the
    // next dial, not one already hanging.
    std::atomic<Behaviour> behaviour{Behaviour::hang};
    std::atomic<std::uint16_t> bridgePort{0};
    std::atomic<int> calls{0};

    Flow<std::shared_ptr<net::Connection>> connect(std::optional<std::string>, std::uint16_t,
                                                   Executor& queue) override {
        ++calls;
        switch (behaviour.load()) {
            case Behaviour::noDevice:
                throw UsbDialError(UsbDialError::Kind::noDevice, "no device", "No device is attached.");
            case Behaviour::refused:
                throw UsbDialError(UsbDialError::Kind::refused, "refused", "The device refused the connection.");
            case Behaviour::other:
                throw UsbDialError(UsbDialError::Kind::other, "usbmux result 7", "The daemon answered 7.");
            case Behaviour::bridge: {
                asio::ip::tcp::socket socket(queue.executor());
                // A blocking connect; if nothing listens on the port it throws asio's system
                // error, not a UsbDialError.
                socket.connect({asio::ip::make_address("127.0.0.1"), bridgePort.load()});
                co_return net::Connection::adopt(std::move(socket), "usb tunnel");
            }
            case Behaviour::hang:
                break;
        }
        Continuation<std::shared_ptr<net::Connection>> pending;
        {
            // The flag check and the push share one lock; otherwise close() could drain the list
            // between them and leave this dial parked forever. The lock ends before the await,
            // since release() needs the mutex.
            std::lock_guard lock(mutex_);
            if (closed_) throw UsbDialError(UsbDialError::Kind::noDevice, "closed", "closed");
            hanging_.push_back(pending);
        }
        co_return co_await pending.wait();
    }

    // Ends every hanging dial with `tunnel` (or a failure when null).
    void release(std::shared_ptr<net::Connection> tunnel = nullptr) {
        std::vector<Continuation<std::shared_ptr<net::Connection>>> pending;
        {
            std::lock_guard lock(mutex_);
            // Swapping first lets the continuations run without the mutex, so resumed code may
            // dial again, and a second release() finds nothing to settle twice.
            pending.swap(hanging_);
        }
        for (auto& p : pending) {
            if (tunnel) {
                p.resume(tunnel);
            } else {
                p.fail(std::make_exception_ptr(UsbDialError(UsbDialError::Kind::noDevice, "gone", "gone")));
            }
        }
    }
    // Ends hanging dials and makes later ones fail at once.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        release();
    }
    std::size_t hanging() {
        std::lock_guard lock(mutex_);
        return hanging_.size();
    }
    ~FakeUsbDialer() override { close(); }

private:
    std::mutex mutex_;
    std::vector<Continuation<std::shared_ptr<net::Connection>>> hanging_;
    bool closed_ = false;
};

}  // namespace sv::sender
