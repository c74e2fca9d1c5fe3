/*
 * Turns the state of a controller and its permission, login-item and setup parts into one view for
 * the panel. Each watched value calls update(), which gathers fresh inputs, runs the rule table
 * and emits changed() only when the view differs. Button handlers go the other way, to the
 * controller or through the host's callbacks.
 */
#include "ui/ConnectionPanelModel.h"

namespace sv::ui {

ConnectionPanelModel::ConnectionPanelModel(std::shared_ptr<app::SenderController> controller, PanelHost host,
                                           QObject* parent)
    : QObject(parent), controller_(std::move(controller)), host_(std::move(host)) {
    auto& c = *controller_;
    watch(c.shouldStayArmed);
    watch(c.connectionPhase);
    watch(c.usbDevices);
    watch(c.target);
    watch(c.discovered);
    // Permissions, login item and setup may each be null; an absent one is not watched, and
    // inputs() makes the same tests.
    if (c.permissions) {
        watch(c.permissions->screenRecording);
        watch(c.permissions->accessibility);
    }
    if (c.loginItem) watch(c.loginItem->enabled);
    if (c.setup) {
        watch(c.setup->finished);
        watch(c.setup->prepared);
        watch(c.setup->displayOnly);
        watch(c.setup->connectionVerified);
    }
    view_ = connectionPanelView(inputs());
}

ConnectionPanelModel::~ConnectionPanelModel() = default;

template <class T>
void ConnectionPanelModel::watch(Published<T>& property) {
    // The callback captures this, so the subscription must not outlive the model; subscriptions_
    // is declared last and is therefore destroyed before view_ and controller_.
    subscriptions_.push_back(property.onPublish([this](const T&) { update(); }));
}

PanelInputs ConnectionPanelModel::inputs() const {
    const auto& c = *controller_;
    PanelInputs in;
    in.shouldStayArmed = c.shouldStayArmed.get();
    in.phase = c.connectionPhase.get();
    in.usbDevicesAttached = !c.usbDevices.get().empty();
    in.targetIsWiFi = c.target.get().isWiFi();
    in.targetTitle = c.targetTitle();
    if (c.permissions) {
        in.screenRecording = c.permissions->screenRecording.get();
        in.accessibility = c.permissions->accessibility.get();
    }
    in.loginItemEnabled = c.loginItem && c.loginItem->enabled.get();
    if (c.setup) {
        in.setupFinished = c.setup->finished.get();
        // Readiness needs both setup and permissions, because the snapshot is taken from the two
        // together; otherwise startupReady keeps its default.
        if (c.permissions)
            in.startupReady = app::isStartupReady(in.loginItemEnabled, in.shouldStayArmed,
                                                  c.setup->snapshot(*c.permissions));
    }
    return in;
}

void ConnectionPanelModel::update() {
    auto next = connectionPanelView(inputs());
    // Compare before next is moved from, and store before emitting, so that getters called from
    // changed() slots read the new view.
    bool same = next == view_;
    view_ = std::move(next);
    if (!same) emit changed();
}

void ConnectionPanelModel::refreshOnAppear() {
    auto& c = *controller_;
    if (c.permissions) c.permissions->refresh();
    if (c.loginItem) c.loginItem->refresh();
    if (c.updateChecker) c.updateChecker->refreshAutomaticState();
}

void ConnectionPanelModel::activateNextStep() {
    // Acts on the stored view, so the step taken is the one whose title nextStepTitle() returns.
    switch (view_.nextStep) {
        case NextStep::resumeConnections:
            resumeConnections();
            break;
        case NextStep::continueSetup:
            openSetupGuide();
            break;
        case NextStep::connectionHelp:
            openHelp();
            break;
        case NextStep::none:
            break;
    }
}

void ConnectionPanelModel::resumeConnections() {
    controller_->shouldStayArmed = true;
    controller_->start();
}

void ConnectionPanelModel::openSetupGuide() {
    // Calling an empty std::function throws, so this test lets a host leave showPage unset.
    if (host_.showPage) host_.showPage(app::MacPage::setup);
}
void ConnectionPanelModel::openHelp() {
    if (host_.showPage) host_.showPage(app::MacPage::help);
}
void ConnectionPanelModel::openSettings() {
    if (host_.showPage) host_.showPage(app::MacPage::settings);
}
void ConnectionPanelModel::reconnect() {
    controller_->connect();
}
void ConnectionPanelModel::pauseConnections() {
    controller_->stop();
}
QString ConnectionPanelModel::notice() const {
    return controller_ ? qt(controller_->statusNotice()) : QString();
}

void ConnectionPanelModel::quit() {
    if (host_.quit) host_.quit();
}

}  // namespace sv::ui
