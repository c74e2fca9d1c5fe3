// The controller's object: creation in order, the settings and what their
// assignments persist, the reminder gate. The session lifecycle lives in
// SenderControllerSessions.cpp and the targets in SenderControllerTargets.cpp.
#include "controller/SenderController.h"

#include "core/Text.h"
#include "diagnostics/DiagnosticLogController.h"

namespace sv::app {

// Carries the finished sub-objects from create() into the constructor, where they can initialize
// the controller's const members.
struct SenderController::Parts {
    std::shared_ptr<netdiag::NetworkMonitorHandle> network;
    std::shared_ptr<LoginItemMonitor> loginItem;
    std::shared_ptr<diagnostics::DiagnosticLogController> diagnosticLog;
    std::shared_ptr<updates::UpdateCheckerHandle> updateChecker;
    std::shared_ptr<PermissionMonitor> permissions;
    std::unique_ptr<MacSetupProgress> setup;
};

std::shared_ptr<SenderController> SenderController::create(SenderControllerEnvironment environment) {
    // The sub-objects, in this order.
    Parts parts;
    // Calling an empty std::function throws, so the optional factories are tested first. The login
    // item, permission and setup objects are built in any case.
    if (environment.makeNetworkMonitor) parts.network = environment.makeNetworkMonitor();
    parts.loginItem = LoginItemMonitor::create(environment.loginItems, environment.activation);
    if (environment.makeDiagnosticLog) parts.diagnosticLog = environment.makeDiagnosticLog();
    if (environment.makeUpdateChecker) parts.updateChecker = environment.makeUpdateChecker();
    parts.permissions = PermissionMonitor::create(environment.main, environment.permissionProbe,
                                                  environment.activation, environment.log);
    parts.setup = std::make_unique<MacSetupProgress>(environment.settings);

    // The constructor moves the sessions, factories, shell and notice out of environment, so they
    // must not be read from it afterwards. initialize() is a separate step because
    // weak_from_this() yields an empty pointer until a shared_ptr owns the controller.
    std::shared_ptr<SenderController> controller(new SenderController(environment, std::move(parts)));
    controller->initialize();
    return controller;
}

SenderController::SenderController(SenderControllerEnvironment& environment, Parts parts)
    : oneCableNetwork(std::move(parts.network)),
      loginItem(std::move(parts.loginItem)),
      diagnosticLog(std::move(parts.diagnosticLog)),
      updateChecker(std::move(parts.updateChecker)),
      permissions(std::move(parts.permissions)),
      setup(std::move(parts.setup)),
      main_(environment.main),
      settings_(environment.settings),
      log_(environment.log),
      bootClock_(environment.bootClock),
      sessions_(std::move(environment.sessions)),
      makeBrowser_(std::move(environment.makeBrowser)),
      makeUsbWatcher_(std::move(environment.makeUsbWatcher)),
      shell_(std::move(environment.shell)),
      statusNotice_(std::move(environment.statusNotice)) {}

// Releases the fields only: neither the session nor the browser is stopped
// (the process keeps its controller for good; tests let it go).
SenderController::~SenderController() {
    // The retry callback holds the controller weakly; cancelling just ends the wait early.
    retryTimer_.cancel();
}

void SenderController::initialize() {
    // Initial values, in field order; none of them runs the persistence steps.
    auto text = [this](const char* key) { return settings_.readString(key); };
    // An absent key and an unknown name both end as menuBar. No listener is installed yet, so the
    // shell is not told of this value.
    presentation =
        appPresentationFromRaw(text(presentationKey).value_or("")).value_or(AppPresentation::menuBar);
    setStatus(tr("Idle"));
    // The default address does not select TCP by itself: buildTransport() checks whether the host
    // key is stored. Host and port get no listener in installPersistence(), so assigning them
    // saves nothing.
    host = text(hostKey).value_or("127.0.0.1");
    port = text(portKey).value_or("9000");
    // Only the exact text "extend" selects extend; absent or other text gives mirror.
    mode = text(modeKey).value_or("") == "extend" ? CaptureMode::extend : CaptureMode::mirror;
    quality = sender::streamQualityFromRaw(text(qualityKey).value_or("")).value_or(StreamQuality::best);
    // Placed after the reads so that loading writes nothing back, and before start() so that the
    // first phase change already reaches the update checker.
    installPersistence();

    startBrowsing();
    if (makeUsbWatcher_) {
        std::weak_ptr<SenderController> weak = weak_from_this();
        // The controller owns the watcher, so a strong pointer in its handler would form a cycle
        // and keep both alive.
        usbWatcher_ = makeUsbWatcher_([weak](const UsbDeviceList& devices) {
            if (auto self = weak.lock()) self->usbDevicesChanged(devices);
        });
    }

    // Only a stored value that reads as false keeps a fresh controller idle.
    if (settings_.contains(autostartKey) && !settings_.boolForKey(autostartKey)) return;
    // Set before start() because handleStartFailure() schedules a retry only while this flag is
    // true. An absent autostart key also leads here, which is why the test above asks contains()
    // as well as the value.
    shouldStayArmed = true;
    start();
}

void SenderController::installPersistence() {
    // Publish listeners run on every assignment, also of an equal value.
    persistence_.push_back(presentation.onPublish([this](const AppPresentation& value) {
        settings_.set(presentationKey, std::string(rawValue(value)));
        // shell_ is looked up at each publication, so a shell set later is used from the next
        // assignment on. The policy is applied before the window is opened.
        if (shell_) {
            shell_->setActivationPolicy(activationPolicy(value));
            if (value != AppPresentation::menuBar) shell_->showMainWindow(std::nullopt);
        }
    }));
    persistence_.push_back(mode.onPublish(
        [this](const CaptureMode& value) { settings_.set(modeKey, std::string(sender::rawValue(value))); }));
    persistence_.push_back(quality.onPublish([this](const StreamQuality& value) {
        settings_.set(qualityKey, std::string(sender::rawValue(value)));
    }));
    // The phase itself is ignored: any assignment, even of the same phase, makes the update
    // checker look again.
    persistence_.push_back(connectionPhase.onPublish([this](const MacConnectionPhase&) {
        if (updateChecker) updateChecker->refreshAutomaticState();
    }));
}

void SenderController::setStatus(const std::string& text) {
    // With the notice "Not saved", "Idle" is published as "Idle", a line break, then "Not saved".
    // Text assigned to status directly would lack the notice.
    status = statusNotice_.empty() ? text : text + "\n" + statusNotice_;
}

void SenderController::setShell(std::shared_ptr<ApplicationShell> shell) {
    // Only stores the pointer; the current presentation is not applied to the new shell here.
    shell_ = std::move(shell);
}

bool SenderController::isIdleForInterruption() const {
    // Without a shell the answer is false, so no reminder interrupts.
    if (!shell_ || !shell_->interfaceAllowsInterruption()) return false;
    auto phase = connectionPhase.get();
    if (phase != MacConnectionPhase::waiting && phase != MacConnectionPhase::failed) return false;
    // Checked apart from the phase because stopSender() sets the phase to waiting but leaves
    // pairingMessage alone, so a request can still be showing then.
    return pairingMessage.get().empty();
}

}  // namespace sv::app
