#pragma once
// Stand-ins for the adapters the views read, with the same properties and
// operations; each operation counts its calls, so a test sees what a view did.

#include <QObject>
#include <QString>
#include <QStringList>

namespace sv::testing {

class FakeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString page MEMBER page NOTIFY pageChanged)
    Q_PROPERTY(QString mode MEMBER mode NOTIFY modeChanged)
    Q_PROPERTY(QString modeCaption MEMBER modeCaption NOTIFY modeChanged)
    Q_PROPERTY(QString status MEMBER status NOTIFY statusChanged)
    Q_PROPERTY(QString pairingCode MEMBER pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(QString pairingMessage MEMBER pairingMessage NOTIFY pairingMessageChanged)
    Q_PROPERTY(bool canSubmitPairingCode MEMBER canSubmitPairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(QStringList targetTitles MEMBER targetTitles NOTIFY targetChanged)
    Q_PROPERTY(int selectedTarget MEMBER selectedTarget NOTIFY targetChanged)
    Q_PROPERTY(bool pickerShowsPairingFields MEMBER pickerShowsPairingFields NOTIFY targetChanged)
    Q_PROPERTY(bool discoveredNothing MEMBER discoveredNothing NOTIFY targetChanged)
  public:
    QString page = "setup";
    QString mode = "mirror";
    QString modeCaption = "Show the same Mac picture on your device.";
    QString status = "Idle";
    QString pairingCode;
    QString pairingMessage;
    bool canSubmitPairingCode = false;
    QStringList targetTitles{"USB (wired)"};
    int selectedTarget = 0;
    bool pickerShowsPairingFields = false;
    bool discoveredNothing = true;
    QStringList calls;

    Q_INVOKABLE void restartIfActive() { calls << "restartIfActive"; }
    Q_INVOKABLE void submitPairingCode() { calls << "submitPairingCode"; }
    Q_INVOKABLE void reconnect() { calls << "reconnect"; }
    Q_INVOKABLE void editPairingCode(const QString& text) { calls << "editPairingCode:" + text; }
    Q_INVOKABLE void selectTarget(int index) { calls << "selectTarget:" + QString::number(index); }

  signals:
    void pageChanged();
    void modeChanged();
    void statusChanged();
    void pairingCodeChanged();
    void pairingMessageChanged();
    void targetChanged();
};

class FakePanelState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusTitle MEMBER statusTitle NOTIFY changed)
    Q_PROPERTY(QString statusSymbol MEMBER statusSymbol NOTIFY changed)
    Q_PROPERTY(QString statusColor MEMBER statusColor NOTIFY changed)
    Q_PROPERTY(QString caption MEMBER caption NOTIFY changed)
    Q_PROPERTY(QString nextStepTitle MEMBER nextStepTitle NOTIFY changed)
    Q_PROPERTY(bool showControlHint MEMBER showControlHint NOTIFY changed)
    Q_PROPERTY(QString reconnectionTitle MEMBER reconnectionTitle NOTIFY changed)
    Q_PROPERTY(QString reconnectionSymbol MEMBER reconnectionSymbol NOTIFY changed)
    Q_PROPERTY(QString loginTitle MEMBER loginTitle NOTIFY changed)
    Q_PROPERTY(QString loginSymbol MEMBER loginSymbol NOTIFY changed)
    Q_PROPERTY(bool showReadiness MEMBER showReadiness NOTIFY changed)
    Q_PROPERTY(bool showPairingFields MEMBER showPairingFields NOTIFY changed)
    Q_PROPERTY(bool showFailure MEMBER showFailure NOTIFY changed)
    Q_PROPERTY(bool showPause MEMBER showPause NOTIFY changed)
  public:
    QString statusTitle = "Connect your iPhone or iPad";
    QString statusSymbol = "info.circle";
    QString statusColor = "primary";
    QString caption = "Unlock your device.";
    QString nextStepTitle = "Connection help";
    bool showControlHint = false;
    QString reconnectionTitle = "Automatic reconnection is on";
    QString reconnectionSymbol = "arrow.triangle.2.circlepath";
    QString loginTitle = "Automatic startup not configured";
    QString loginSymbol = "power";
    bool showReadiness = false;
    bool showPairingFields = false;
    bool showFailure = false;
    bool showPause = true;
    QStringList calls;

    Q_INVOKABLE void refreshOnAppear() { calls << "refreshOnAppear"; }
    Q_INVOKABLE void activateNextStep() { calls << "activateNextStep"; }
    Q_INVOKABLE void openSetupGuide() { calls << "openSetupGuide"; }
    Q_INVOKABLE void openHelp() { calls << "openHelp"; }
    Q_INVOKABLE void openSettings() { calls << "openSettings"; }
    Q_INVOKABLE void reconnect() { calls << "reconnect"; }
    Q_INVOKABLE void pauseConnections() { calls << "pauseConnections"; }
    Q_INVOKABLE void quit() { calls << "quit"; }

  signals:
    void changed();
};

class FakeUpdates : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasReminder MEMBER hasReminder NOTIFY changed)
    Q_PROPERTY(QString reminderTitle MEMBER reminderTitle NOTIFY changed)
  public:
    bool hasReminder = false;
    QString reminderTitle = "Sundervale 1.4.0 (37) is available.";
    QStringList calls;

    Q_INVOKABLE void refreshAutomaticState() { calls << "refreshAutomaticState"; }
    Q_INVOKABLE void markReminderShown() { calls << "markReminderShown"; }
    Q_INVOKABLE void downloadUpdate() { calls << "downloadUpdate"; }
    Q_INVOKABLE void openReleaseNotes() { calls << "openReleaseNotes"; }
    Q_INVOKABLE void remindTomorrow() { calls << "remindTomorrow"; }
    Q_INVOKABLE void skipVersion() { calls << "skipVersion"; }

  signals:
    void changed();
};

}  // namespace sv::testing
