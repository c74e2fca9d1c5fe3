/*
 * Exposes the controller to the views: getters read its published values on demand, and
 * subscriptions made in the constructor turn changes into Qt signals. Nothing is cached here, so a
 * view that reads a property after its signal gets the controller's current value. Pages, modes
 * and phases cross the boundary as strings. Setters ignore names they do not know, and target
 * choices travel as positions in a list that is rebuilt on each call.
 */
#include "ui/ControllerAdapter.h"

#include "ui/ConnectionPanelRules.h"
#include "ui/DevicePickerRules.h"

namespace sv::ui {

namespace {

QString qt(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Forwards every change of `property` (not repeated equal assignments) to a signal.
template <class T, class Signal>
Subscription forward(Published<T>& property, ControllerAdapter* adapter, Signal signal) {
    // The old and new values are dropped because the views read the property again through its
    // getter. The adapter is held as a raw pointer, so the returned Subscription belongs in the
    // adapter's own subscriptions_.
    return property.onChange([adapter, signal](const T&, const T&) { (adapter->*signal)(); });
}

const char* rawPhase(app::MacConnectionPhase phase) {
    using P = app::MacConnectionPhase;
    switch (phase) {
        case P::waiting:
            return "waiting";
        case P::connecting:
            return "connecting";
        case P::secured:
            return "secured";
        case P::streaming:
            return "streaming";
        case P::pairing:
            return "pairing";
        case P::failed:
            return "failed";
    }
    // Reached only for a value outside the enumerators; such a phase is reported as waiting.
    return "waiting";
}

}  // namespace

ControllerAdapter::ControllerAdapter(std::shared_ptr<app::SenderController> controller, QObject* parent)
    : QObject(parent), controller_(std::move(controller)) {
    auto& c = *controller_;
    subscriptions_.push_back(forward(c.page, this, &ControllerAdapter::pageChanged));
    subscriptions_.push_back(forward(c.mode, this, &ControllerAdapter::modeChanged));
    subscriptions_.push_back(forward(c.connectionPhase, this, &ControllerAdapter::phaseChanged));
    subscriptions_.push_back(forward(c.status, this, &ControllerAdapter::statusChanged));
    subscriptions_.push_back(forward(c.running, this, &ControllerAdapter::runningChanged));
    subscriptions_.push_back(forward(c.shouldStayArmed, this, &ControllerAdapter::shouldStayArmedChanged));
    subscriptions_.push_back(forward(c.pairingCode, this, &ControllerAdapter::pairingCodeChanged));
    subscriptions_.push_back(forward(c.pairingMessage, this, &ControllerAdapter::pairingMessageChanged));
    // The target properties share one signal because they draw on several sources: the chosen
    // target, the attached USB devices, the discovered devices and the phase. A change in one of
    // these makes the views read all of them again.
    subscriptions_.push_back(forward(c.target, this, &ControllerAdapter::targetChanged));
    subscriptions_.push_back(forward(c.usbDevices, this, &ControllerAdapter::targetChanged));
    subscriptions_.push_back(forward(c.discovered, this, &ControllerAdapter::targetChanged));
    // A second subscription to the phase, besides the one for phaseChanged:
    // pickerShowsPairingFields depends on the phase but notifies through targetChanged, so without
    // this line its value would go stale in the views.
    subscriptions_.push_back(forward(c.connectionPhase, this, &ControllerAdapter::targetChanged));
}

ControllerAdapter::~ControllerAdapter() = default;

QString ControllerAdapter::page() const {
    return qt(app::rawValue(controller_->page.get()));
}

void ControllerAdapter::setPage(const QString& raw) {
    // An unknown name yields no page and leaves the current one in place.
    if (auto page = app::macPageFromRaw(raw.toStdString())) controller_->page = *page;
}

QString ControllerAdapter::mode() const {
    return controller_->mode.get() == app::CaptureMode::extend ? QStringLiteral("extend")
                                                               : QStringLiteral("mirror");
}

void ControllerAdapter::setMode(const QString& raw) {
    // Text other than these two names changes nothing, so a bad value from a view cannot switch
    // the mode.
    if (raw == QLatin1String("extend"))
        controller_->mode = app::CaptureMode::extend;
    else if (raw == QLatin1String("mirror"))
        controller_->mode = app::CaptureMode::mirror;
}

QString ControllerAdapter::modeCaption() const {
    return qt(displayModeCaption(controller_->mode.get()));
}
QString ControllerAdapter::phase() const {
    return QString::fromLatin1(rawPhase(controller_->connectionPhase.get()));
}
QString ControllerAdapter::status() const {
    return qt(controller_->status.get());
}
bool ControllerAdapter::running() const {
    return controller_->running.get();
}
bool ControllerAdapter::shouldStayArmed() const {
    return controller_->shouldStayArmed.get();
}
QString ControllerAdapter::pairingCode() const {
    return qt(controller_->pairingCode.get());
}
bool ControllerAdapter::canSubmitPairingCode() const {
    // The qualification is required: inside the class the plain name finds this member, which
    // takes no argument, and hides the free function.
    return sv::ui::canSubmitPairingCode(controller_->pairingCode.get());
}
QString ControllerAdapter::pairingMessage() const {
    return qt(controller_->pairingMessage.get());
}
QString ControllerAdapter::targetTitle() const {
    return qt(controller_->targetTitle());
}

QStringList ControllerAdapter::targetTitles() const {
    QStringList titles;
    for (const auto& item : targetItems(*controller_)) titles << qt(item.title);
    return titles;
}

int ControllerAdapter::selectedTarget() const {
    // The index refers to the same targetItems list that targetTitles() shows, so the two stay
    // aligned as long as both use that function unsorted and unfiltered.
    auto index = selectedTargetItem(targetItems(*controller_), controller_->target.get());
    return index ? int(*index) : -1;
}

bool ControllerAdapter::pickerShowsPairingFields() const {
    return sv::ui::pickerShowsPairingFields(controller_->target.get(), controller_->connectionPhase.get());
}

bool ControllerAdapter::discoveredNothing() const {
    return controller_->discovered.get().empty();
}

void ControllerAdapter::selectTarget(int index) {
    // The list is built anew, so it may differ from the one the view drew when the user chose. The
    // range check drops an index that no longer fits: with two items, 2 is ignored, and so is the
    // -1 that stands for no selection.
    auto items = targetItems(*controller_);
    if (index >= 0 && std::size_t(index) < items.size())
        controller_->selectTarget(items[std::size_t(index)].target);
}

void ControllerAdapter::restartIfActive() {
    controller_->restartIfActive();
}

void ControllerAdapter::submitPairingCode() {
    // Repeats the check behind the canSubmitPairingCode property, so a call that arrives while the
    // code is incomplete does nothing.
    if (canSubmitPairingCode()) controller_->submitPairingCode();
}

void ControllerAdapter::reconnect() {
    controller_->connect();
}

void ControllerAdapter::editPairingCode(const QString& text) {
    // Filtered before it is stored, so "12 34x" becomes "1234". If the stored code was already
    // "1234", the assignment is equal and no pairingCodeChanged follows; a view cannot count on
    // that signal to reset its text.
    controller_->pairingCode = filterPairingCode(text.toStdString());
}

}  // namespace sv::ui
