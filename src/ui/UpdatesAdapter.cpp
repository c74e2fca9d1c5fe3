#include "ui/UpdatesAdapter.h"

#include "core/Text.h"

namespace sv::ui {

UpdatesAdapter::UpdatesAdapter(std::shared_ptr<app::SenderController> controller,
                               std::shared_ptr<updates::UpdateChecker> checker, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), checker_(std::move(checker)) {
    if (checker_)
        subscription_ = checker_->reminderUpdate.onPublish(
            [this](const std::optional<updates::UpdateManifest>&) { emit changed(); });
}

bool UpdatesAdapter::hasReminder() const {
    return checker_ && checker_->reminderUpdate.get().has_value();
}

QString UpdatesAdapter::reminderTitle() const {
    if (!hasReminder()) return {};
    const auto& m = *checker_->reminderUpdate.get();
    return QString::fromStdString(formatText(sv::tr("Sundervale %@ (%d) is available."), m.version, m.build));
}

void UpdatesAdapter::refreshAutomaticState() {
    if (controller_->updateChecker) controller_->updateChecker->refreshAutomaticState();
}

void UpdatesAdapter::markReminderShown() {
    if (hasReminder()) checker_->markReminderShown(*checker_->reminderUpdate.get());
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

}  // namespace sv::ui
