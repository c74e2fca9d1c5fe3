#pragma once
// The application around the controller: builds the production services, the
// controller and the views, maps the presentation to Linux (menu bar: a tray
// icon with the connection panel in a popup; dock: a normal window; background:
// no icon), decides at launch whether the main window opens, reopens it on a
// second launch, and ends cleanly: the session stopped and its virtual display
// gone before the process exits.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "controller/AppPresentation.h"
#include "controller/MacPage.h"
#include "core/Executor.h"
#include "core/Settings.h"

namespace sv::app {

class MainWindow;
class SenderController;
class TrayIcon;

struct LaunchOptions {
    // Started by the autostart entry at login.
    bool launchedAtLogin = false;
    // How long a login launch waits for a tray host before it opens the window.
    std::chrono::milliseconds trayHostGrace = std::chrono::seconds(10);
    // The USB multiplexing daemon's socket; none: the system daemon's.
    std::optional<std::string> usbmuxSocket = std::nullopt;
};

class SundervaleApp {
  public:
    // GUI thread, after the QApplication is made. `settings` is the user
    // defaults file; it must outlive the application.
    SundervaleApp(Executor& main, Settings& settings, LaunchOptions options);
    ~SundervaleApp();
    SundervaleApp(const SundervaleApp&) = delete;
    SundervaleApp& operator=(const SundervaleApp&) = delete;

    // What launching does once the controller exists: the activation policy,
    // the tray icon, and the main window unless the application was started at
    // login or setup is finished with the menu-bar presentation.
    void finishLaunching();
    // A second launch, the user starting it again: the main window. A second
    // launch at login (`askedAtLogin`) changes nothing.
    void reopen(bool askedAtLogin);
    // MainWindow.show(page:): fresh permission and login-item state, the page
    // (none: connection once setup is finished, else setup), the window.
    void showMainWindow(std::optional<MacPage> page);
    // Stops the session and runs the event loop until this process has no
    // virtual display left on the X server, at most `timeout`. True when none is left.
    bool shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The activation policy as the window manager sees it: a regular
    // application's main window has a taskbar entry, an accessory's none.
    void applyActivationPolicy(ActivationPolicy policy);

    SenderController& controller();
    MainWindow& mainWindow();
    TrayIcon& tray();

    struct Parts;

  private:
    std::unique_ptr<Parts> parts_;
};

}  // namespace sv::app
