/*
 * Puts the controller's setup, permission, login item and connection values into the flags,
 * strings and step numbers the QML guide reads. The getters keep no copies: they read the current
 * value on each call, and the constructor's subscriptions only tell the views to read again. Step
 * decisions go to the rule functions with a fresh snapshot, so an operation first writes its flag
 * and then asks which step comes next. The startup step adds three flags of its own, which decide
 * whether a change of the login item also finishes the setup.
 */
#include "ui/SetupAdapter.h"

#include "ui/AdapterSupport.h"
#include "ui/DesktopSettings.h"
#include "ui/SetupGuideRules.h"

namespace sv::ui {

namespace {

// The views pass plain numbers. One that names no step, such as 9, counts as prepare, the step
// that is open in any state.
MacSetupStep stepOf(int raw) {
    return app::macSetupStepFromRaw(raw).value_or(MacSetupStep::prepare);
}

}  // namespace

SetupAdapter::SetupAdapter(std::shared_ptr<app::SenderController> controller, Settings& defaults,
                           std::shared_ptr<http::UrlOpener> opener, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), defaults_(defaults), opener_(std::move(opener)) {
    auto& c = *controller_;
    // One signal serves all properties, because derived ones such as firstIncompleteStep depend on
    // several sources at once.
    auto notify = [this] { emit changed(); };
    // `changed` goes out first, so the properties have been announced before the guide reacts to
    // permissionChanged by moving its step.
    auto permission = [this] {
        emit changed();
        emit permissionChanged();
    };
    // The callbacks capture `this`, so the subscriptions live in a member. It is declared after
    // controller_ and is therefore destroyed before that reference is released.
    subscriptions_.push_back(whenChanged(c.setup->prepared, notify));
    subscriptions_.push_back(whenChanged(c.setup->displayOnly, notify));
    subscriptions_.push_back(whenChanged(c.setup->connectionVerified, notify));
    subscriptions_.push_back(whenChanged(c.setup->finished, notify));
    subscriptions_.push_back(whenChanged(c.permissions->screenRecording, permission));
    subscriptions_.push_back(whenChanged(c.permissions->accessibility, permission));
    // The views hear of the new state before loginEnabledChanged, which may finish the setup and
    // switch the page.
    subscriptions_.push_back(whenChanged(c.loginItem->enabled, [this] {
        emit changed();
        loginEnabledChanged();
    }));
    subscriptions_.push_back(whenChanged(c.loginItem->requiresApproval, notify));
    subscriptions_.push_back(whenChanged(c.loginItem->busy, notify));
    subscriptions_.push_back(whenChanged(c.loginItem->message, notify));
    subscriptions_.push_back(whenChanged(c.connectionPhase, notify));
    subscriptions_.push_back(whenChanged(c.shouldStayArmed, notify));
    subscriptions_.push_back(whenChanged(c.discovered, notify));
}

SetupAdapter::~SetupAdapter() = default;

// Taken anew for each question, so a rule asked right after a write sees the new flag.
app::MacSetupSnapshot SetupAdapter::snapshot() const {
    return controller_->setup->snapshot(*controller_->permissions);
}

bool SetupAdapter::prepared() const {
    return controller_->setup->prepared.get();
}
bool SetupAdapter::displayOnly() const {
    return controller_->setup->displayOnly.get();
}
bool SetupAdapter::connectionVerified() const {
    return controller_->setup->connectionVerified.get();
}
bool SetupAdapter::screenRecording() const {
    return controller_->permissions->screenRecording.get();
}
bool SetupAdapter::accessibility() const {
    return controller_->permissions->accessibility.get();
}
int SetupAdapter::firstIncompleteStep() const {
    // `ui::` is needed because the member of the same name hides the free function here.
    return app::rawValue(ui::firstIncompleteStep(snapshot()));
}

bool SetupAdapter::canConfirmPicture() const {
    return ui::canConfirmPicture(controller_->connectionPhase.get(), snapshot());
}

bool SetupAdapter::useWiFi() const {
    return defaults_.boolForKey(preferWiFiKey);
}

// No subscription covers this setting, so the setter announces it itself, and only for a real
// change: setting true twice emits once.
void SetupAdapter::setUseWiFi(bool on) {
    bool before = useWiFi();
    defaults_.set(preferWiFiKey, on);
    if (before != on) emit changed();
}

bool SetupAdapter::discoveredEmpty() const {
    return controller_->discovered.get().empty();
}

QString SetupAdapter::verifyRecovery() const {
    switch (ui::verifyRecovery(controller_->shouldStayArmed.get(), controller_->connectionPhase.get())) {
        case VerifyRecovery::resumeConnections:
            return QStringLiteral("resume");
        case VerifyRecovery::reconnect:
            return QStringLiteral("reconnect");
        case VerifyRecovery::none:
            break;
    }
    return QStringLiteral("none");
}

QString SetupAdapter::reconnectionTitle() const {
    return toQt(ui::reconnectionTitle(controller_->shouldStayArmed.get()));
}

bool SetupAdapter::loginEnabled() const {
    return controller_->loginItem->enabled.get();
}
bool SetupAdapter::loginRequiresApproval() const {
    return controller_->loginItem->requiresApproval.get();
}
bool SetupAdapter::loginBusy() const {
    return controller_->loginItem->busy.get();
}
QString SetupAdapter::loginMessage() const {
    return toQt(controller_->loginItem->message.get());
}

QString SetupAdapter::loginDetail() const {
    // The order is enabled, then requiresApproval; both are bool, so a swap would still compile.
    return toQt(startupLoginDetail({loginEnabled(), loginRequiresApproval()}));
}

QString SetupAdapter::startupPrimaryTitle() const {
    return toQt(ui::startupPrimaryTitle({loginEnabled(), loginRequiresApproval()}));
}

bool SetupAdapter::stepOpen(int step) const {
    return stepIsOpen(stepOf(step), snapshot());
}
bool SetupAdapter::stepComplete(int step) const {
    return stepIsComplete(stepOf(step), snapshot());
}
QString SetupAdapter::stepTitle(int step) const {
    return toQt(app::title(stepOf(step)));
}
QString SetupAdapter::stepAccessibilityLabel(int step) const {
    return toQt(ui::stepAccessibilityLabel(stepOf(step)));
}
int SetupAdapter::previousStep(int step) const {
    return app::rawValue(ui::previousStep(stepOf(step)));
}

int SetupAdapter::startSetup() {
    controller_->setup->prepared = true;
    return firstIncompleteStep();
}

// The answer can lie behind the current step: switching display only off without the accessibility
// permission leads back to control, even if the connection was already verified.
int SetupAdapter::chooseDisplayOnly(bool displayOnly) {
    controller_->setup->displayOnly = displayOnly;
    return firstIncompleteStep();
}

int SetupAdapter::refreshPermissions() {
    controller_->permissions->refresh();
    return firstIncompleteStep();
}

int SetupAdapter::clampStep(int step) const {
    return app::rawValue(clampedStep(stepOf(step), snapshot()));
}

// The condition is tested again at the press, since the stream may have ended after the button was
// enabled. Once it holds, only the verified flag was open, so startup can be returned directly.
int SetupAdapter::confirmPicture() {
    if (!ui::canConfirmPicture(controller_->connectionPhase.get(), snapshot())) return -1;
    controller_->setup->connectionVerified = true;
    return app::rawValue(MacSetupStep::startup);
}

void SetupAdapter::showHelp() {
    controller_->page = app::MacPage::help;
}

void SetupAdapter::checkAgain() {
    controller_->permissions->refresh();
}

void SetupAdapter::resumeConnections() {
    // Raising this flag ends the "resume" answer of verifyRecovery; start() then runs with it
    // already set.
    controller_->shouldStayArmed = true;
    controller_->start();
}

void SetupAdapter::reconnect() {
    controller_->connect();
}

void SetupAdapter::openStoreLink() {
    // Does nothing when there is no link or no opener.
    if (auto url = companionStoreLink(); url && opener_) opener_->open(*url);
}

void SetupAdapter::startupActionsAppeared() {
    startupOnScreen_ = true;
    // Cleared before the refresh: if that finds the item enabled, loginEnabledChanged sees no
    // pending request, so merely showing the step does not finish the setup.
    finishWhenEnabled_ = false;
    controller_->loginItem->refresh();
}

// Leaving the step withdraws the request, so an item enabled later does not switch the page by
// surprise.
void SetupAdapter::startupActionsGone() {
    startupOnScreen_ = false;
    finishWhenEnabled_ = false;
}

// Covers an item that becomes enabled some time after the button was pressed. It acts only while
// the step is shown, a press is pending and startupPrimaryAction is not itself running.
void SetupAdapter::loginEnabledChanged() {
    if (startupOnScreen_ && !inPrimaryAction_ && finishWhenEnabled_ && loginEnabled()) finishSetup(true);
}

void SetupAdapter::finishSetup(bool requireEnabled) {
    // Permissions are read again first, so one withdrawn since the last read stops the finish
    // below.
    controller_->permissions->refresh();
    if (!canFinishSetup(snapshot())) return;
    // With requireEnabled false the setup can finish without the login item.
    if (requireEnabled && !loginEnabled()) return;
    controller_->setup->finished = true;
    controller_->page = app::MacPage::connection;
}

void SetupAdapter::startupPrimaryAction() {
    if (loginEnabled()) {
        finishSetup(true);
        return;
    }
    // Set before either path below, so an item that gets enabled only later still finishes the
    // setup through loginEnabledChanged.
    finishWhenEnabled_ = true;
    if (loginRequiresApproval()) {
        openLoginItems();
        return;
    }
    // The change watcher stays quiet during the registration: this press
    // finishes setup itself right after it.
    inPrimaryAction_ = true;
    controller_->loginItem->setEnabled(true);
    inPrimaryAction_ = false;
    // The outcome is read back from the item. If it is neither enabled nor waiting for approval,
    // the page stays and the request remains pending.
    if (loginEnabled())
        finishSetup(true);
    else if (loginRequiresApproval())
        openLoginItems();
}

void SetupAdapter::setLoginEnabled(bool enabled) {
    controller_->loginItem->setEnabled(enabled);
}

void SetupAdapter::openLoginItems() {}

}  // namespace sv::ui
