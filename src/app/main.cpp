// sundervale: the application. One instance per user and X display; a second
// launch asks the running one to show its window and ends. The only argument
// is the marker the autostart entry passes at login.

#include <QApplication>
#include <QIcon>
#include <QQuickWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/QtMainExecutor.h"
#include "app/ShutdownSignals.h"
#include "app/SingleInstance.h"
#include "app/SundervaleApp.h"
#include "core/ProcessMemory.h"
#include "core/Settings.h"
#include "platform/loginitem/XdgAutostartLoginItem.h"
#include "ui/UiEngine.h"

int main(int argc, char** argv) {
    using namespace sv;
    using namespace sv::app;

    // Picture-sized buffers stay mapped between sessions, so resident size stays flat.
    pinMallocMmapThreshold();
    const bool atLogin = loginitem::XdgAutostartLoginItem::launchedAtLogin(argc, argv);

    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "sundervale: no X display: set DISPLAY\n");
        return 1;
    }
    // This is an X11 application: its capture, input and virtual displays are X's.
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    ui::UiEngine::chooseStyle();
    // Our views are a few static panels: Qt Quick's own software renderer
    // draws them at no measurable cost, where its OpenGL path loads a driver
    // (without a GPU, Mesa's llvmpipe and LLVM) that took 88 of the 179 MiB
    // resident with the window open, and kept them after it was closed. An
    // explicit choice in the environment still wins.
    if (!std::getenv("QT_QUICK_BACKEND") && !std::getenv("QSG_RHI_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sundervale"));
    QApplication::setDesktopFileName(QString::fromLatin1(loginitem::XdgAutostartLoginItem::applicationID));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/sundervale/icons/AppIcon.svg")));

    // From here a SIGTERM, SIGINT or SIGHUP ends the program the way Quit does:
    // the session starts dialling while the application is made, before the
    // event loop runs. The request waits in the signals' pipe until then.
    bool quitRequested = false;
    ShutdownSignals shutdownSignals([&](int) {
        quitRequested = true;
        QCoreApplication::quit();
    });

    QtMainExecutor main;
    std::string error;
    std::unique_ptr<SingleInstance> instance;
    if (auto paths = InstancePaths::forDisplay(display, error)) {
        instance = SingleInstance::acquire(main, *paths, error);
        if (!instance && error.empty()) {
            if (SingleInstance::askToReopen(*paths, atLogin, std::chrono::seconds(10), error)) return 0;
            std::fprintf(stderr, "sundervale: another instance holds %s but did not answer: %s\n",
                         paths->lock.c_str(), error.c_str());
            return 1;
        }
    }
    if (!instance)
        std::fprintf(stderr, "sundervale: running without the single-instance guard: %s\n", error.c_str());

    Settings settings(Settings::defaultPath());
    auto application = std::make_unique<SundervaleApp>(main, settings, LaunchOptions{atLogin});
    if (instance) instance->onReopen([&](bool askedAtLogin) { application->reopen(askedAtLogin); });
    // The session manager's "die" at the end of the session reaches the
    // event loop as a quit, like the signals above. Its save requests are
    // checkpoints as often as logouts (one follows every registration), so
    // they end nothing.

    application->finishLaunching();
    // A quit asked for while launching (the loop was not running yet, so Qt
    // dropped it) ends the program without entering the loop.
    int rc = quitRequested ? 0 : QApplication::exec();
    bool clean = application->shutdown();
    application.reset();
    instance.reset();
    if (!clean) std::fprintf(stderr, "sundervale: a virtual display was still on the X server at exit\n");
    return rc;
}
