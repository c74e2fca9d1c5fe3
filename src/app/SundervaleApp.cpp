/*
 * Builds the services, the controller and the views into one Parts object and takes them down
 * again in an order that keeps users ahead of what they use. The constructor makes the runtime and
 * the factories, hands them to the controller, then puts adapters over it and a window and tray
 * icon over those. finishLaunching applies the first presentation; after that, subscriptions carry
 * controller changes to the tray icon, and the controller reaches back through QtShell. shutdown
 * stops the session and keeps the event loop running while its display goes away, and the
 * destructor calls it before releasing anything.
 */
#include "app/SundervaleApp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <cstdio>

#include "app/InterfaceState.h"
#include "app/MainWindow.h"
#include "app/OwnedVirtualDisplays.h"
#include "app/SessionRestart.h"
#include "app/TrayIcon.h"
#include "controller/ControllerSession.h"
#include "controller/ControllerWiring.h"
#include "controller/SenderController.h"
#include "core/BootClock.h"
#include "core/TaskPool.h"
#include "core/Text.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticLogController.h"
#include "netdiag/OneCableNetworkMonitor.h"
#include "platform/display/XcbVirtualDisplayBackend.h"
#include "platform/http/UrlOpener.h"
#include "platform/keychain/SecretStore.h"
#include "platform/loginitem/XdgAutostartLoginItem.h"
#include "platform/net/AvahiServiceBrowser.h"
#include "platform/permissions/PermissionProbe.h"
#include "sender/UsbmuxDialer.h"
#include "sender/runtime/SenderRuntime.h"
#include "ui/ConnectionPanelModel.h"
#include "ui/ControllerAdapter.h"
#include "ui/DiagnosticExport.h"
#include "ui/SettingsAdapter.h"
#include "ui/SetupAdapter.h"
#include "ui/UiEngine.h"
#include "ui/UpdatesAdapter.h"
#include "ui/WidgetSaveDialog.h"
#include "updates/UpdateChecker.h"

namespace sv::app {

namespace {

// What the controller asks of the toolkit, answered by the application.
class QtShell final : public ApplicationShell {
  public:
    // The reference is plain, so the shell must not be called once the application is gone. Calls
    // that come before the window is built do not reach one: both targets check for it.
    explicit QtShell(SundervaleApp& app) : app_(app) {}
    void setActivationPolicy(ActivationPolicy policy) override {
        policy_ = policy;
        app_.applyActivationPolicy(policy);
    }
    void showMainWindow(std::optional<MacPage> page) override { app_.showMainWindow(page); }
    bool interfaceAllowsInterruption() const override { return InterfaceState::read().allowsInterruption(); }
    ActivationPolicy policy() const { return policy_; }

  private:
    SundervaleApp& app_;
    ActivationPolicy policy_ = ActivationPolicy::accessory;
};

}  // namespace

// Members are destroyed from the bottom up, so the log and the task pool outlast the runtime, the
// controller and the views declared after them.
struct SundervaleApp::Parts {
    Parts(Executor& main, Settings& settings, LaunchOptions options)
        : main(main),
          settings(settings),
          options(options),
          sessionRestart(options.launchedAtLogin),
          log(settings) {}

    Executor& main;
    Settings& settings;
    LaunchOptions options;
    SessionRestart sessionRestart;
    diagnostics::DiagnosticLog log;
    TaskPool tasks{4};
    AppActivation activation;
    // The report's save dialog opens from here, never from the page that asks.
    ui::DiagnosticExport chooser{std::make_unique<ui::WidgetSaveDialog>()};
    // Null until the controller runs the factory that makes it, like updateChecker below. Kept
    // here as the concrete type because the settings page is given it too.
    std::shared_ptr<netdiag::OneCableNetworkMonitor> network;
    std::shared_ptr<display::XcbVirtualDisplayBackend> displays;
    std::unique_ptr<sender::SenderRuntime> runtime;
    std::shared_ptr<RuntimeSessionFactory> sessions;
    std::shared_ptr<QtShell> shell;
    std::shared_ptr<updates::UpdateChecker> updateChecker;
    std::shared_ptr<SenderController> controller;

    ui::UiEngine ui;
    std::unique_ptr<ui::ControllerAdapter> controllerAdapter;
    std::unique_ptr<ui::ConnectionPanelModel> panel;
    std::unique_ptr<ui::UpdatesAdapter> updates;
    std::unique_ptr<ui::SetupAdapter> setup;
    std::unique_ptr<ui::SettingsAdapter> settingsPage;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<TrayIcon> tray;
    std::vector<Subscription> subscriptions;
    std::vector<QMetaObject::Connection> connections;
    // Runs only after a login launch that found no tray host. The callback captures the
    // application, so the destructor cancels it through this handle.
    TimerHandle trayHostWait;
    bool shutDown = false;
};

SundervaleApp::SundervaleApp(Executor& main, Settings& settings, LaunchOptions options)
    : parts_(std::make_unique<Parts>(main, settings, options)) {
    // p names the Parts on the heap and nothing in this constructor's frame, so callbacks that
    // capture it by reference stay valid for as long as parts_ does.
    auto& p = *parts_;
    std::shared_ptr<keychain::SecretStore> secrets = keychain::makeDefaultSecretStore();
    // One Avahi client browses for devices and resolves the chosen one at each dial.
    auto avahi = net::AvahiConnection::create();
    usb::Usbmux::Options usbmuxOptions;
    if (options.usbmuxSocket) usbmuxOptions.socketPath = *options.usbmuxSocket;
    // The dialer and the USB watcher are both built from this object, so a socket path from the
    // options applies to dialing and watching alike.
    const usb::Usbmux usbmux(usbmuxOptions);
    p.runtime = sender::SenderRuntime::create({p.log, p.settings, p.main, p.tasks, systemTime(), secrets,
                                               std::make_shared<sender::UsbmuxDialer>(usbmux),
                                               std::make_shared<net::AvahiServiceResolver>(avahi)});
    p.shell = std::make_shared<QtShell>(*this);

    SenderControllerEnvironment env{p.main, p.settings, p.log, systemBootClock(), p.activation};
    env.makeNetworkMonitor = [&p]() -> std::shared_ptr<netdiag::NetworkMonitorHandle> {
        p.network = netdiag::OneCableNetworkMonitor::create(
            p.main, netdiag::OneCableNetworkMonitor::systemPlatform());
        return p.network;
    };
    env.loginItems = std::make_shared<loginitem::XdgAutostartLoginItem>();
    env.makeDiagnosticLog = [&p] {
        return diagnostics::DiagnosticLogController::create(p.log, p.settings, p.main, p.chooser);
    };
    env.makeUpdateChecker = [&p]() -> std::shared_ptr<updates::UpdateCheckerHandle> {
        p.updateChecker = updates::UpdateChecker::create(p.settings, p.main);
        return p.updateChecker;
    };
    env.permissionProbe = std::make_shared<permissions::X11PermissionProbe>();
    p.sessions = std::make_shared<RuntimeSessionFactory>(*p.runtime);
    env.sessions = p.sessions;
    env.makeBrowser = avahiBrowserFactory(avahi, p.main);
    env.makeUsbWatcher = usbWatcherFactory(p.main, p.log, usbmux);
    env.shell = p.shell;
    // Has to be filled in before env is moved into the controller below.
    if (auto file = p.settings.unreadableFile())
        env.statusNotice =
            formatText(tr("Could not read the settings file %@. Changes are not saved."), file->string());
    p.controller = SenderController::create(std::move(env));
    // What became of a settings file that could not be used. Its switch for
    // the log was in that file, so the log is off now: standard error is told
    // too, and the log once it is switched on in this launch.
    if (const auto& problem = p.settings.loadProblem(); !problem.empty()) {
        std::fprintf(stderr, "sundervale: %s\n", problem.c_str());
        p.log.log(problem);
        if (p.controller->diagnosticLog)
            p.subscriptions.push_back(
                p.controller->diagnosticLog->enabled.onChange([&p, problem](bool, bool on) {
                    // problem is captured by value, so the callback has its own text. Switching
                    // the log off writes nothing.
                    if (on) p.log.log(problem);
                }));
    }

    p.controllerAdapter = std::make_unique<ui::ControllerAdapter>(p.controller);
    p.panel = std::make_unique<ui::ConnectionPanelModel>(
        p.controller, ui::PanelHost{[this](std::optional<MacPage> page) { showMainWindow(page); },
                                    [] { QCoreApplication::quit(); }});
    p.updates = std::make_unique<ui::UpdatesAdapter>(p.controller, p.updateChecker);
    // Names are exposed before the window and the tray icon are made from the same engine, so they
    // are in place for the content of both.
    p.ui.expose(QStringLiteral("controller"), p.controllerAdapter.get());
    p.ui.expose(QStringLiteral("panelState"), p.panel.get());
    p.ui.expose(QStringLiteral("updates"), p.updates.get());
    p.displays = std::make_shared<display::XcbVirtualDisplayBackend>(p.log);
    p.setup = std::make_unique<ui::SetupAdapter>(p.controller, p.settings,
                                                 std::make_shared<http::DesktopUrlOpener>());
    // p.network is read now, so the page has to come after the controller. The availability check
    // holds its own share of the display backend and can be asked at any later time.
    p.settingsPage = std::make_unique<ui::SettingsAdapter>(
        ui::SettingsAdapter::Parts{p.controller,
                                   p.network,
                                   &p.chooser,
                                   [displays = p.displays] { return displays->isAvailable(); },
                                   {},
                                   {}});
    p.ui.expose(QStringLiteral("setup"), p.setup.get());
    p.ui.expose(QStringLiteral("settings"), p.settingsPage.get());
    p.window = std::make_unique<MainWindow>(p.ui);
    p.tray = std::make_unique<TrayIcon>(p.ui);

    // The icon: present only for the menu-bar presentation, dimmed while
    // nothing runs.
    auto look = [&p] {
        // Reads the whole state anew at each change instead of tracking which value moved. running
        // and idle are not opposites: a running session whose phase is waiting or failed sets
        // both.
        auto phase = p.controller->connectionPhase.get();
        TrayIconLook l;
        l.running = p.controller->running.get();
        l.idle = phase == MacConnectionPhase::waiting || phase == MacConnectionPhase::failed;
        l.updatePending = p.updateChecker && p.updateChecker->automaticUpdatePending.get();
        // A change that leaves the look as it was, such as waiting to failed, does not touch the
        // icon.
        if (!(l == p.tray->look())) p.tray->setLook(l);
    };
    p.subscriptions.push_back(p.controller->running.onChange([look](bool, bool) { look(); }));
    p.subscriptions.push_back(
        p.controller->connectionPhase.onChange([look](MacConnectionPhase, MacConnectionPhase) { look(); }));
    if (p.updateChecker)
        p.subscriptions.push_back(
            p.updateChecker->automaticUpdatePending.onChange([look](bool, bool) { look(); }));
    // The subscriptions report later changes; the first look is set by hand.
    look();
    p.subscriptions.push_back(p.controller->presentation.onPublish([this](const AppPresentation& value) {
        auto& p = *parts_;
        p.tray->setPresent(showsMenuBarExtra(value));
        // A menu-bar presentation without a tray host would leave no way in.
        if (showsMenuBarExtra(value) && !TrayIcon::hostAvailable()) {
            p.log.log("no system tray host: opening the main window");
            showMainWindow(std::nullopt);
        }
    }));

    // The lambda has no receiver object, so Qt would go on calling it after this application is
    // gone. The stored connection lets the destructor end that.
    p.connections.push_back(QObject::connect(
        qGuiApp, &QGuiApplication::applicationStateChanged, [this](Qt::ApplicationState state) {
            auto& p = *parts_;
            if (state == Qt::ApplicationActive) p.activation.didBecomeActive();
            // Gaining and losing the focus both refresh the update state, while the hidden and
            // suspended states do not.
            if (state == Qt::ApplicationActive || state == Qt::ApplicationInactive) {
                if (p.controller->updateChecker) p.controller->updateChecker->refreshAutomaticState();
            }
        }));
}

// Silences the callers first: the signal connections, the tray wait and the subscriptions have
// callbacks that use the tray, the window and the controller released below. If shutdown has
// already run, the call here does not wait again.
SundervaleApp::~SundervaleApp() {
    shutdown();
    auto& p = *parts_;
    for (auto& c : p.connections) QObject::disconnect(c);
    p.trayHostWait.cancel();
    p.subscriptions.clear();
    // Views before the adapters they read, adapters before the controller.
    p.tray.reset();
    p.window.reset();
    // The engine lives until Parts goes, so its names are set to null before the adapters behind
    // them are deleted.
    p.ui.expose(QStringLiteral("controller"), nullptr);
    p.ui.expose(QStringLiteral("panelState"), nullptr);
    p.ui.expose(QStringLiteral("updates"), nullptr);
    p.ui.expose(QStringLiteral("setup"), nullptr);
    p.ui.expose(QStringLiteral("settings"), nullptr);
    p.settingsPage.reset();
    p.setup.reset();
    p.panel.reset();
    p.controllerAdapter.reset();
    p.updates.reset();
    p.controller.reset();
    // The session factory was built on *p.runtime, so the controller, which was given that
    // factory, is released first.
    p.runtime.reset();
}

// Applies the presentation found at launch, then settles the window. With setup finished, a
// menu-bar presentation and a tray host, no window opens; take away any one of the three and it
// does. A missing setup object counts as unfinished. A login launch opens no window here, though
// it may start a wait that does.
void SundervaleApp::finishLaunching() {
    auto& p = *parts_;
    auto presentation = p.controller->presentation.get();
    p.shell->setActivationPolicy(activationPolicy(presentation));
    p.tray->setPresent(showsMenuBarExtra(presentation));
    // The reminder gate holds the controller weakly: no controller, no reminder.
    if (p.updateChecker)
        p.updateChecker->startAutomaticChecks([weak = std::weak_ptr<SenderController>(p.controller)] {
            auto controller = weak.lock();
            return controller && controller->isIdleForInterruption();
        });
    bool trayOnly =
        p.controller->setup && p.controller->setup->finished.get() && showsMenuBarExtra(presentation);
    bool hostMissing = showsMenuBarExtra(presentation) && !TrayIcon::hostAvailable();
    if (p.options.launchedAtLogin) {
        // No window at login; but a menu-bar presentation needs a tray host to
        // be reachable. Desktops start their panel alongside us, so give it time.
        if (hostMissing) {
            // Both conditions are read again when the wait ends, as the presentation may have
            // changed or a host appeared. With the default of 10 seconds, a host that comes up
            // after 3 leaves the window closed.
            p.trayHostWait = p.main.after(p.options.trayHostGrace, [this] {
                auto& p = *parts_;
                if (showsMenuBarExtra(p.controller->presentation.get()) && !TrayIcon::hostAvailable()) {
                    p.log.log("no system tray host: opening the main window");
                    showMainWindow(std::nullopt);
                }
            });
        }
        return;
    }
    if (trayOnly && hostMissing) {
        p.log.log("no system tray host: opening the main window");
        std::fprintf(stderr, "sundervale: no system tray host on this display, opening the window instead\n");
        trayOnly = false;
    }
    if (!trayOnly) showMainWindow(std::nullopt);
}

void SundervaleApp::reopen(bool askedAtLogin) {
    // The login item starting while the program already runs: it stays as it is.
    if (askedAtLogin) return;
    showMainWindow(std::nullopt);
}

void SundervaleApp::showMainWindow(std::optional<MacPage> page) {
    auto& p = *parts_;
    // p.controller is assigned when create returns, and the window later still, so a call through
    // the shell during construction ends here.
    if (!p.controller || !p.window) return;  // not yet built
    auto& c = *p.controller;
    if (c.permissions) c.permissions->refresh();
    if (c.loginItem) c.loginItem->refresh();
    // A page that was asked for wins over the setup state. It is set before present(), so the
    // window comes up on it.
    c.page = page.value_or(c.setup && c.setup->finished.get() ? MacPage::connection : MacPage::setup);
    p.window->present();
}

// The result speaks of virtual displays only: sessions still winding down at the deadline do not
// make it false.
bool SundervaleApp::shutdown(std::chrono::milliseconds timeout) {
    auto& p = *parts_;
    // A repeated call reports the present state without stopping or waiting again.
    if (p.shutDown) return ownedVirtualDisplays().empty();
    // Set before the loop below, since an event handled there may call shutdown again.
    p.shutDown = true;
    // At termination only the update loop is cancelled on purpose; the session
    // is stopped because its display lives on the X server.
    if (p.updateChecker) p.updateChecker->cancelAutomaticChecks();
    p.tray->setPresent(false);
    p.controller->stopSender();
    // The session lets go of its display on its own queue and ends its flows
    // there and here; the main thread keeps serving it meanwhile, so that
    // nothing of it is left behind when the executors go.
    QDeadlineTimer deadline(timeout);
    bool gone = ownedVirtualDisplays().empty();
    // Waits for the displays and the sessions, whichever take longer, up to the deadline. With a
    // timeout of 0 and a display left, the body does not run and the result is false.
    while ((!gone || !p.sessions->allGone()) && !deadline.hasExpired()) {
        // Each round handles pending events for at most 20 ms, so the conditions are looked at
        // often. User input is included, so other callbacks of this application can run in the
        // middle of shutdown.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        gone = ownedVirtualDisplays().empty();
    }
    if (!gone) p.log.log("a virtual display was still present at exit");
    return gone;
}

// Like mainWindow and tray below, dereferences without a check: the constructor has filled all
// three, and the references hold until the destructor.
SenderController& SundervaleApp::controller() {
    return *parts_->controller;
}
// Without a window the policy is dropped here; finishLaunching sets it again once there is one.
void SundervaleApp::applyActivationPolicy(ActivationPolicy policy) {
    if (parts_->window) parts_->window->setTaskbarEntry(policy == ActivationPolicy::regular);
}

MainWindow& SundervaleApp::mainWindow() {
    return *parts_->window;
}
TrayIcon& SundervaleApp::tray() {
    return *parts_->tray;
}

}  // namespace sv::app
