#pragma once
// The update checker as the views see it: the reminder card, the updates
// section of the settings page and the tray icon's pending flag. Without an
// update checker there is never a reminder. Main thread only.

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "controller/SenderController.h"
#include "updates/UpdateChecker.h"

namespace sv::ui {

class UpdatesAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasReminder READ hasReminder NOTIFY changed)
    Q_PROPERTY(QString reminderTitle READ reminderTitle NOTIFY changed)
    Q_PROPERTY(bool automaticChecksEnabled READ automaticChecksEnabled NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString checkTitle READ checkTitle NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool hasAvailableUpdate READ hasAvailableUpdate NOTIFY changed)
    Q_PROPERTY(bool automaticUpdatePending READ automaticUpdatePending NOTIFY changed)

  public:
    // The controller's own handle is told to refresh when there is no checker.
    explicit UpdatesAdapter(std::shared_ptr<app::SenderController> controller,
                            std::shared_ptr<updates::UpdateChecker> checker = nullptr,
                            QObject* parent = nullptr);
    ~UpdatesAdapter() override;

    bool hasReminder() const;
    QString reminderTitle() const;
    bool automaticChecksEnabled() const;
    bool checking() const;
    QString checkTitle() const;
    QString message() const;
    bool hasAvailableUpdate() const;
    bool automaticUpdatePending() const;

    Q_INVOKABLE void refreshAutomaticState();
    // Records one showing of the reminder that is current now.
    Q_INVOKABLE void markReminderShown();
    Q_INVOKABLE void downloadUpdate();
    Q_INVOKABLE void openReleaseNotes();
    Q_INVOKABLE void remindTomorrow();
    Q_INVOKABLE void skipVersion();
    Q_INVOKABLE void checkNow();
    Q_INVOKABLE void setAutomaticChecksEnabled(bool enabled);

  signals:
    void changed();

  private:
    std::shared_ptr<app::SenderController> controller_;
    std::shared_ptr<updates::UpdateChecker> checker_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace sv::ui
