// sundervale-screenshots: writes a PNG of the main window on every page and of
// the tray popup in each state of the connection panel, for review. Runs the
// real application (autostart off) on $DISPLAY with the settings folder it is
// given in $XDG_CONFIG_HOME; the panel's states are set on the controller the
// way its sessions and monitors would set them.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QQuickView>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "app/QtMainExecutor.h"
#include "app/SundervaleApp.h"
#include "app/TrayIcon.h"
#include "controller/SenderController.h"
#include "core/Settings.h"
#include "ui/UiEngine.h"

using namespace sv;
using namespace sv::app;

namespace {

// Spins the event loop by hand, since this program never calls exec(). It returns once two frames
// have been shown or three seconds have passed, and then runs events for 150 ms more. Running out
// of time is not reported: the caller goes on and grabs whatever the window holds.
void settle(QQuickView* view) {
    // Two frames after the last change: layouts and images are done.
    QDeadlineTimer deadline(3000);
    int frames = 0;
    auto c = QObject::connect(view, &QQuickWindow::frameSwapped, [&] { ++frames; });
    // A scene at rest draws nothing by itself, so without these requests the frame count could
    // stay at 0 until the deadline.
    view->requestUpdate();
    while (frames < 2 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Objects given to deleteLater() are normally freed by a running exec() loop; here they
        // have to be flushed explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view->requestUpdate();
    }
    // The lambda holds a reference to the local `frames`, so the connection must not outlive this
    // call.
    QObject::disconnect(c);
    QDeadlineTimer pause(150);
    while (!pause.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Paths of written pictures go to stdout and failures to stderr, so stdout lists just the files
// that were saved.
bool save(QQuickView* view, const QString& dir, const QString& name) {
    settle(view);
    auto file = QDir(dir).filePath(name + ".png");
    if (!view->grabWindow().save(file)) {
        std::fprintf(stderr, "sundervale-screenshots: cannot write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
    return true;
}

usb::UsbmuxDevice device() {
    return usb::UsbmuxDevice{1, "00008110-000A1B2C3D4E5F60", "Ann's iPad"};
}

}  // namespace

int main(int argc, char** argv) {
    // argv[1] is read only when there is exactly one argument, because || stops at the first true
    // condition.
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: sundervale-screenshots FOLDER   (needs $DISPLAY)\n");
        return 2;
    }
    // Checked before QApplication is built, as Qt ends the process itself when the xcb platform
    // finds no display.
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "sundervale-screenshots: no X display: set DISPLAY\n");
        return 2;
    }
    // Replaces any platform set in the environment, and must come before QApplication, which picks
    // its platform when constructed.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    ui::UiEngine::chooseStyle();
    QApplication qt(argc, argv);
    // The main window is closed halfway through; by Qt's default that would ask the application to
    // quit with the popup pictures still to come.
    QApplication::setQuitOnLastWindowClosed(false);

    QtMainExecutor main;
    Settings settings(Settings::defaultPath());
    // Both switches are off before the app is handed the settings.
    settings.set("autostart", false);
    settings.set("updates.automatic.enabled", false);
    SundervaleApp app(main, settings, LaunchOptions{});
    auto& c = app.controller();
    bool ok = true;

    // The window on every page.
    for (auto page : allMacPages) {
        app.showMainWindow(page);
        // &= still calls save() after a failure, so one bad picture costs only itself and the exit
        // code becomes 1.
        ok &= save(app.mainWindow().window(), dir,
                   QStringLiteral("window-%1").arg(QString::fromLatin1(rawValue(page).data())));
    }
    app.mainWindow().window()->close();

    // The tray popup in each state of the panel.
    using P = MacConnectionPhase;
    struct State {
        const char* name;
        std::function<void()> set;
    };
    // The baseline each state starts from, undoing what the one before changed. After
    // "streaming-no-accessibility-setup-unfinished" has cleared two flags, "no-screen-recording"
    // gets both back as true and clears only its own. The USB devices, pairingCode and status are
    // not reset here, so the order of the list matters: "waiting-no-device" has to come before the
    // state that reports a device.
    auto armed = [&](P phase) {
        c.shouldStayArmed = true;
        c.permissions->screenRecording = true;
        c.permissions->accessibility = true;
        c.setup->finished = true;
        c.pairingMessage = "";
        c.connectionPhase = phase;
    };
    std::vector<State> states = {
        {"paused",
         [&] {
             armed(P::waiting);
             c.shouldStayArmed = false;
         }},
        {"waiting-no-device", [&] { armed(P::waiting); }},
        {"waiting-usb-device",
         [&] {
             armed(P::waiting);
             c.usbDevicesChanged({device()});
         }},
        {"connecting", [&] { armed(P::connecting); }},
        {"secured", [&] { armed(P::secured); }},
        {"streaming", [&] { armed(P::streaming); }},
        {"streaming-no-accessibility-setup-unfinished",
         [&] {
             armed(P::streaming);
             c.permissions->accessibility = false;
             c.setup->finished = false;
         }},
        {"no-screen-recording",
         [&] {
             armed(P::streaming);
             c.permissions->screenRecording = false;
         }},
        {"pairing",
         [&] {
             armed(P::pairing);
             // Set after armed(), which empties the message.
             c.pairingMessage = "Enter the six-digit code shown in Sundervale on the iPhone or iPad.";
             c.pairingCode = "1234";
         }},
        {"failed",
         [&] {
             armed(P::failed);
             c.status = "Failed: The device refused the connection.";
         }},
    };
    // Opened once and kept open: each state changes the controller under the visible popup, and
    // settle() gives it time to redraw.
    app.tray().showPopup();
    for (const auto& state : states) {
        state.set();
        ok &= save(app.tray().popup(), dir,
                   QStringLiteral("tray-popup-%1").arg(QString::fromLatin1(state.name)));
    }
    app.tray().hidePopup();
    return ok ? 0 : 1;
}
