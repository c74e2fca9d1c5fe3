/*
 * Turns errors of the USB link into two kinds of text: localized for the user, and fixed English
 * for logs. The log text is built once, at construction, so what() can return a pointer into the
 * object. The two free functions at the end accept any exception and share one routine, differing
 * only in the member function they pass.
 */
#include "usb/UsbmuxFailure.h"

#include "core/Text.h"

#include <system_error>

namespace sv::usb {

namespace {
std::string debugText(UsbmuxFailure::Kind kind, std::int64_t code, const std::string& detail) {
    switch (kind) {
        case UsbmuxFailure::Kind::result: return "result(" + std::to_string(code) + ")";
        case UsbmuxFailure::Kind::protocolError: return "protocolError(\"" + detail + "\")";
        case UsbmuxFailure::Kind::noDevice: return "noDevice";
        case UsbmuxFailure::Kind::refused: return "refused";
    }
    return "unknown";
}
}  // namespace

// debug_ is built from the members, as the parameter detail has already been moved from; this
// relies on debug_ being declared last.
UsbmuxFailure::UsbmuxFailure(Kind kind, std::int64_t code, std::string detail)
    : kind_(kind), code_(code), detail_(std::move(detail)), debug_(debugText(kind_, code_, detail_)) {}

std::string UsbmuxFailure::errorDescription() const {
    switch (kind_) {
        case Kind::result: return formatText(tr("usbmuxd result %d"), code_);
        case Kind::protocolError: return formatText(tr("usbmuxd protocol error: %@"), detail_);
        case Kind::noDevice: return tr("no USB device attached");
        case Kind::refused: return tr("the device is not listening on the port");
    }
    return {};
}

namespace {
// A null pointer gives an empty text. The specific types are caught before std::exception, their
// common base, which would otherwise take them.
std::string describe(const std::exception_ptr& error, std::string (UsbmuxFailure::*text)() const) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const UsbmuxFailure& f) {
        return (f.*text)();
    } catch (const std::system_error& e) {
        return e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}
}  // namespace

std::string describeError(const std::exception_ptr& error) { return describe(error, &UsbmuxFailure::errorDescription); }

std::string diagnosticDescription(const std::exception_ptr& error) {
    return describe(error, &UsbmuxFailure::debugDescription);
}

}  // namespace sv::usb
