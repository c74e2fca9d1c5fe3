/*
 * Forwards the update checker's state to QML and the views' actions back to it. Getters read the
 * checker's current values on each call and keep no copy, while subscriptions turn its changes
 * into the one changed() signal. The checker may be null: getters then give false or empty text,
 * apart from the check button's title, and actions do nothing, except that refreshAutomaticState
 * falls back to the controller's handle.
 */
#include "ui/UpdatesAdapter.h"

#include "ui/AdapterSupport.h"
#include "ui/SettingsPageRules.h"

namespace sv::ui {

UpdatesAdapter::UpdatesAdapter(std::shared_ptr<app::SenderController> controller,
                               std::shared_ptr<updates::UpdateChecker> checker, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), checker_(std::move(checker)) {
    // Without a checker there is nothing to subscribe to, so changed() is never emitted from here.
    if (!checker_) return;
    // One signal serves all properties, so a change in one value makes QML read every bound
    // property again. A new property backed by another checker value needs its own subscription
    // below.
    auto notify = [this] { emit changed(); };
    auto& c = *checker_;
    // The callbacks capture this. subscriptions_ is declared last and so is destroyed first,
    // before checker_ is released.
    subscriptions_.push_back(whenChanged(c.reminderUpdate, notify));
    subscriptions_.push_back(whenChanged(c.automaticChecksEnabled, notify));
    subscriptions_.push_back(whenChanged(c.checking, notify));
    subscriptions_.push_back(whenChanged(c.message, notify));
    subscriptions_.push_back(whenChanged(c.availableUpdate, notify));
    subscriptions_.push_back(whenChanged(c.automaticUpdatePending, notify));
}

UpdatesAdapter::~UpdatesAdapter() = default;

bool UpdatesAdapter::hasReminder() const {
    return checker_ && checker_->reminderUpdate.get().has_value();
}

QString UpdatesAdapter::reminderTitle() const {
    if (!checker_) return {};
    const auto& reminder = checker_->reminderUpdate.get();
    // The ui:: prefix is needed: a plain reminderTitle would find this member function, not the
    // free function that builds the text.
    return reminder ? toQt(ui::reminderTitle(reminder->version, reminder->build)) : QString();
}

bool UpdatesAdapter::automaticChecksEnabled() const {
    return checker_ && checker_->automaticChecksEnabled.get();
}
bool UpdatesAdapter::checking() const {
    return checker_ && checker_->checking.get();
}
QString UpdatesAdapter::checkTitle() const {
    // Built on checking(), so its subscription also keeps this title current; without a checker it
    // is the title for no check running.
    return toQt(updateCheckTitle(checking()));
}
QString UpdatesAdapter::message() const {
    return checker_ ? toQt(checker_->message.get()) : QString();
}
bool UpdatesAdapter::hasAvailableUpdate() const {
    return checker_ && checker_->availableUpdate.get().has_value();
}
bool UpdatesAdapter::automaticUpdatePending() const {
    return checker_ && checker_->automaticUpdatePending.get();
}

void UpdatesAdapter::refreshAutomaticState() {
    // The adapter's own checker comes first; the controller's is told only when there is none,
    // never both.
    if (checker_)
        checker_->refreshAutomaticState();
    else if (controller_ && controller_->updateChecker)
        controller_->updateChecker->refreshAutomaticState();
}

void UpdatesAdapter::markReminderShown() {
    if (!checker_) return;
    // A copy: recording the showing may replace the published reminder.
    auto shown = checker_->reminderUpdate.get();
    // With no reminder published, nothing is recorded.
    if (shown) checker_->markReminderShown(*shown);
}

void UpdatesAdapter::downloadUpdate() {
    if (checker_) checker_->downloadUpdate();
}
void UpdatesAdapter::openReleaseNotes() {
    if (checker_) checker_->openReleaseNotes();
}
void UpdatesAdapter::remindTomorrow() {
    if (checker_) checker_->remindTomorrow();
}
void UpdatesAdapter::skipVersion() {
    if (checker_) checker_->skipVersion();
}
void UpdatesAdapter::checkNow() {
    if (checker_) checker_->checkNow();
}
void UpdatesAdapter::setAutomaticChecksEnabled(bool enabled) {
    if (checker_) checker_->setAutomaticChecksEnabled(enabled);
}

}  // namespace sv::ui
