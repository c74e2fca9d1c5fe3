#pragma once
// Keeps the list of devices attached by cable and reports every change: one
// daemon connection in listening mode for attach and detach events, a full
// listing at each (re)start, a name query per unnamed device, and a fresh
// start 3 seconds after any failure.

#include "core/Executor.h"
#include "core/SerialQueue.h"
#include "diagnostics/DiagnosticLog.h"
#include "usb/Usbmux.h"
#include "usb/UsbmuxDevice.h"

#include <functional>
#include <memory>
#include <vector>

namespace sv::usb {

class UsbmuxDeviceWatcher {
public:
    static constexpr const char* queueName = "usbmux.watcher";
    static constexpr Duration retryDelay = seconds(3);

    // Receives the whole list, sorted by udid, on the main executor.
    using OnChange = std::function<void(const std::vector<UsbmuxDevice>&)>;

    // Starts watching at once (on `main`, where all its state lives and every
    // publication is made). The back-off waits on main's clock; the daemon
    // connections run on the watcher's own queue "usbmux.watcher" with
    // `usbmux`'s clock for their time limits.
    UsbmuxDeviceWatcher(Executor& main, diagnostics::LogSink& log, OnChange onChange, Usbmux usbmux = Usbmux());
    // The application keeps its watcher for the life of the process; this
    // stops the loop and closes its connections (nothing is published after).
    ~UsbmuxDeviceWatcher();
    UsbmuxDeviceWatcher(const UsbmuxDeviceWatcher&) = delete;
    UsbmuxDeviceWatcher& operator=(const UsbmuxDeviceWatcher&) = delete;

    // The current list as published; main executor only.
    std::vector<UsbmuxDevice> sortedDevices() const;
    // The queue "usbmux.watcher" on which its daemon connections run.
    SerialQueue& queue();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sv::usb
