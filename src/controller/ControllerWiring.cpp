/*
 * Builds the functions with which a controller later creates its service browser and USB watcher;
 * nothing is started until they are called.
 */
#include "controller/ControllerWiring.h"

#include "usb/UsbmuxDeviceWatcher.h"

namespace sv::app {

std::function<std::unique_ptr<net::ServiceBrowser>()> avahiBrowserFactory(
    std::shared_ptr<net::AvahiConnection> connection, Executor& main) {
    // The connection is shared and lives as long as this function does, but `main` is held by
    // reference and must outlive it.
    return [connection, &main]() -> std::unique_ptr<net::ServiceBrowser> {
        return std::make_unique<net::AvahiServiceBrowser>(connection, SenderController::serviceType,
                                                          main.executor());
    };
}

std::function<std::shared_ptr<void>(std::function<void(const UsbDeviceList&)>)> usbWatcherFactory(
    Executor& main, diagnostics::LogSink& log, usb::Usbmux usbmux) {
    return
        [&main, &log, usbmux](std::function<void(const UsbDeviceList&)> onChange) -> std::shared_ptr<void> {
            // The shared_ptr<void> still destroys the real watcher type when its last owner lets
            // go.
            return std::make_shared<usb::UsbmuxDeviceWatcher>(main, log, std::move(onChange), usbmux);
        };
}

}  // namespace sv::app
