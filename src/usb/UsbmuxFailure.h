#pragma once
// The USB link's own errors. Errors of the socket itself (a missing daemon,
// a reset, a time-out) are std::system_error and are never wrapped in these.

#include <cstdint>
#include <exception>
#include <string>

namespace sv::usb {

class UsbmuxFailure : public std::exception {
public:
    enum class Kind { result, protocolError, noDevice, refused };

    static UsbmuxFailure result(std::int64_t code) { return UsbmuxFailure(Kind::result, code, {}); }
    // `what` is a fixed English text, such as "socket closed".
    static UsbmuxFailure protocolError(std::string what) { return UsbmuxFailure(Kind::protocolError, 0, std::move(what)); }
    static UsbmuxFailure noDevice() { return UsbmuxFailure(Kind::noDevice, 0, {}); }
    static UsbmuxFailure refused() { return UsbmuxFailure(Kind::refused, 0, {}); }

    Kind kind() const { return kind_; }
    std::int64_t code() const { return code_; }
    const std::string& detail() const { return detail_; }

    // The localized text shown to a user: "usbmuxd result %d", ...
    std::string errorDescription() const;
    // The case and its value, for log lines: result(1), protocolError("socket closed"), noDevice.
    std::string debugDescription() const { return debug_; }
    const char* what() const noexcept override { return debug_.c_str(); }

    bool operator==(const UsbmuxFailure& o) const {
        return kind_ == o.kind_ && code_ == o.code_ && detail_ == o.detail_;
    }

private:
    UsbmuxFailure(Kind kind, std::int64_t code, std::string detail);
    Kind kind_;
    std::int64_t code_;
    std::string detail_;
    std::string debug_;
};

// For any error that a USB operation ends with: the localized text for a
// UsbmuxFailure, the error's own text otherwise.
std::string describeError(const std::exception_ptr& error);
// For log lines: the failure's case and value, or the error's own text.
std::string diagnosticDescription(const std::exception_ptr& error);

}  // namespace sv::usb
