#pragma once
// The controller as the views see it: its published state as Qt properties
// with change signals, its operations as invokable methods. Thin: every rule
// stays in the controller or in the rule tables.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "controller/SenderController.h"

namespace sv::ui {

class ControllerAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString modeCaption READ modeCaption NOTIFY modeChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool shouldStayArmed READ shouldStayArmed NOTIFY shouldStayArmedChanged)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(bool canSubmitPairingCode READ canSubmitPairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(QString pairingMessage READ pairingMessage NOTIFY pairingMessageChanged)
    Q_PROPERTY(QString targetTitle READ targetTitle NOTIFY targetChanged)
    Q_PROPERTY(QStringList targetTitles READ targetTitles NOTIFY targetChanged)
    Q_PROPERTY(int selectedTarget READ selectedTarget NOTIFY targetChanged)
    Q_PROPERTY(bool pickerShowsPairingFields READ pickerShowsPairingFields NOTIFY targetChanged)
    Q_PROPERTY(bool discoveredNothing READ discoveredNothing NOTIFY targetChanged)

  public:
    explicit ControllerAdapter(std::shared_ptr<app::SenderController> controller, QObject* parent = nullptr);
    ~ControllerAdapter() override;

    QString page() const;
    void setPage(const QString& raw);
    QString mode() const;
    void setMode(const QString& raw);
    QString modeCaption() const;
    QString phase() const;
    QString status() const;
    bool running() const;
    bool shouldStayArmed() const;
    QString pairingCode() const;
    bool canSubmitPairingCode() const;
    QString pairingMessage() const;
    QString targetTitle() const;
    QStringList targetTitles() const;
    // -1 when no item shows the current target.
    int selectedTarget() const;
    bool pickerShowsPairingFields() const;
    bool discoveredNothing() const;

    Q_INVOKABLE void restartIfActive();
    Q_INVOKABLE void submitPairingCode();
    Q_INVOKABLE void reconnect();
    // The pairing field's edit: filtered to at most six ASCII digits.
    Q_INVOKABLE void editPairingCode(const QString& text);
    // The user chose item `index` of targetTitles.
    Q_INVOKABLE void selectTarget(int index);

    app::SenderController& controller() { return *controller_; }

  signals:
    void pageChanged();
    void modeChanged();
    void phaseChanged();
    void statusChanged();
    void runningChanged();
    void shouldStayArmedChanged();
    void pairingCodeChanged();
    void pairingMessageChanged();
    void targetChanged();

  private:
    std::shared_ptr<app::SenderController> controller_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace sv::ui
