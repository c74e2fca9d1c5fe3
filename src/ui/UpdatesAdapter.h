#pragma once
// The update reminder as the views see it: whether a reminder is pending, its
// heading, and the checker's operations. Without an update checker there is
// never a reminder.

#include <QObject>
#include <QString>
#include <memory>

#include "app/SenderController.h"
#include "updates/UpdateChecker.h"

namespace sv::ui {

class UpdatesAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasReminder READ hasReminder NOTIFY changed)
    Q_PROPERTY(QString reminderTitle READ reminderTitle NOTIFY changed)
  public:
    UpdatesAdapter(std::shared_ptr<app::SenderController> controller,
                   std::shared_ptr<updates::UpdateChecker> checker, QObject* parent = nullptr);

    bool hasReminder() const;
    // "Sundervale %@ (%d) is available." with the reminder's version and build.
    QString reminderTitle() const;

    Q_INVOKABLE void refreshAutomaticState();
    // The card came on screen with the reminder it shows now.
    Q_INVOKABLE void markReminderShown();
    Q_INVOKABLE void downloadUpdate();
    Q_INVOKABLE void openReleaseNotes();
    Q_INVOKABLE void remindTomorrow();
    Q_INVOKABLE void skipVersion();

  signals:
    void changed();

  private:
    std::shared_ptr<app::SenderController> controller_;
    std::shared_ptr<updates::UpdateChecker> checker_;
    Subscription subscription_;
};

}  // namespace sv::ui
