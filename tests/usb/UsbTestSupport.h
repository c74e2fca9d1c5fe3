#pragma once
// Small helpers shared by the USB link's tests.

#include "diagnostics/DiagnosticLog.h"
#include "support/log/RecordingLog.h"
#include "usb/Usbmux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sv::usb::test {

template <class T>
struct Outcome {
    std::exception_ptr error;
    std::optional<T> value;
};

// Starts a callback-form operation and waits (in real time, generously) for
// its one completion; a second completion fails the test.
template <class T, class Start>
Outcome<T> finish(Start start, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto promise = std::make_shared<std::promise<Outcome<T>>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    start([promise, calls](std::exception_ptr error, std::optional<T> value) {
        if (calls->fetch_add(1) == 0)
            promise->set_value(Outcome<T>{error, std::move(value)});
        else
            ADD_FAILURE() << "completed more than once";
    });
    if (future.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "operation did not complete";
        return {};
    }
    return future.get();
}

// The UsbmuxFailure inside `error`, if that is what it holds.
inline std::optional<UsbmuxFailure> failureOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const UsbmuxFailure& f) {
        return f;
    } catch (...) {
        return std::nullopt;
    }
}

inline std::optional<std::error_code> systemErrorOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

using testing::RecordingLog;

}  // namespace sv::usb::test
