#pragma once
// How a session opens a tunnelled connection to a port on a USB device. The
// USB multiplexing client implements it; tests bridge to a local listener.

#include "core/Flow.h"
#include "platform/net/Connection.h"

#include <asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace sv::sender {

// A dial that did not produce a tunnel, classified the way the session shows it.
class UsbDialError : public std::runtime_error {
public:
    enum class Kind { noDevice, refused, other };
    UsbDialError(Kind kind, std::string description, std::string localizedDescription)
        : std::runtime_error(description), kind_(kind), localized_(std::move(localizedDescription)) {}
    Kind kind() const { return kind_; }
    const std::string& localizedDescription() const { return localized_; }

private:
    Kind kind_;
    std::string localized_;
};

class UsbDialer {
public:
    virtual ~UsbDialer() = default;
    // A connection that is already a byte stream to `port` on the device
    // (`udid` none: the first attached device), delivering on `executor`.
    // Throws UsbDialError, or another exception for other failures.
    virtual Flow<std::shared_ptr<net::Connection>> connect(std::optional<std::string> udid, std::uint16_t port,
                                                           asio::any_io_executor executor) = 0;
};

}  // namespace sv::sender
