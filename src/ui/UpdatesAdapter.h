#pragma once
// The update reminder as the views see it: whether a reminder is pending, its
// heading, and the checker's operations. Until an update checker is plugged
// into the controller there is never a reminder.

#include <QObject>
#include <QString>
#include <memory>

#include "app/SenderController.h"

namespace sv::ui {

class UpdatesAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasReminder READ hasReminder NOTIFY changed)
    Q_PROPERTY(QString reminderTitle READ reminderTitle NOTIFY changed)
  public:
    explicit UpdatesAdapter(std::shared_ptr<app::SenderController> controller, QObject* parent = nullptr)
        : QObject(parent), controller_(std::move(controller)) {}

    bool hasReminder() const { return false; }
    QString reminderTitle() const { return {}; }

    Q_INVOKABLE void refreshAutomaticState() {
        if (controller_->updateChecker) controller_->updateChecker->refreshAutomaticState();
    }
    Q_INVOKABLE void markReminderShown() {}
    Q_INVOKABLE void downloadUpdate() {}
    Q_INVOKABLE void openReleaseNotes() {}
    Q_INVOKABLE void remindTomorrow() {}
    Q_INVOKABLE void skipVersion() {}

  signals:
    void changed();

  private:
    std::shared_ptr<app::SenderController> controller_;
};

}  // namespace sv::ui
