#pragma once
// The production pieces of a controller's environment: the Bonjour browser
// over Avahi and the USB device watcher over the multiplexing daemon. One
// AvahiConnection serves the browser and the sessions' resolver: give the
// sender runtime an AvahiServiceResolver on the same connection
// (SenderRuntimeBase::resolver), so Wi-Fi targets are resolved at each dial.

#include <functional>
#include <memory>

#include "controller/SenderController.h"
#include "platform/net/AvahiServiceBrowser.h"
#include "usb/Usbmux.h"

namespace sv::app {

// Browsers of "_sundervale._tcp" over `connection`, delivering on `main`.
std::function<std::unique_ptr<net::ServiceBrowser>()> avahiBrowserFactory(
    std::shared_ptr<net::AvahiConnection> connection, Executor& main);

// Starts a UsbmuxDeviceWatcher on `main` for the controller.
std::function<std::shared_ptr<void>(std::function<void(const UsbDeviceList&)>)> usbWatcherFactory(
    Executor& main, diagnostics::LogSink& log, usb::Usbmux usbmux = usb::Usbmux());

}  // namespace sv::app
