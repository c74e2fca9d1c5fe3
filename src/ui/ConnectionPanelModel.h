#pragma once
// The connection panel's adapter: reads the controller, the permission and
// login-item monitors and the setup progress, runs the panel's rule table on
// every change and hands the result to the QML; the panel's buttons call the
// operations here. Opening the window and quitting go through the host.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controller/SenderController.h"
#include "ui/ConnectionPanelRules.h"

namespace sv::ui {

struct PanelHost {
    // MainWindow.show(page:).
    std::function<void(std::optional<app::MacPage>)> showPage;
    std::function<void()> quit;
};

class ConnectionPanelModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString notice READ notice CONSTANT)
    Q_PROPERTY(QString nextStepTitle READ nextStepTitle NOTIFY changed)
    Q_PROPERTY(bool showControlHint READ showControlHint NOTIFY changed)
    Q_PROPERTY(QString reconnectionTitle READ reconnectionTitle NOTIFY changed)
    Q_PROPERTY(QString reconnectionSymbol READ reconnectionSymbol NOTIFY changed)
    Q_PROPERTY(QString loginTitle READ loginTitle NOTIFY changed)
    Q_PROPERTY(QString loginSymbol READ loginSymbol NOTIFY changed)
    Q_PROPERTY(bool showReadiness READ showReadiness NOTIFY changed)
    Q_PROPERTY(bool showPairingFields READ showPairingFields NOTIFY changed)
    Q_PROPERTY(bool showFailure READ showFailure NOTIFY changed)
    Q_PROPERTY(bool showPause READ showPause NOTIFY changed)

  public:
    ConnectionPanelModel(std::shared_ptr<app::SenderController> controller, PanelHost host,
                         QObject* parent = nullptr);
    ~ConnectionPanelModel() override;

    // What the rule table gets now.
    PanelInputs inputs() const;
    const PanelView& view() const { return view_; }

    QString statusTitle() const { return qt(view_.statusTitle); }
    QString statusSymbol() const { return qt(view_.statusSymbol); }
    QString statusColor() const { return qt(view_.statusColor); }
    QString caption() const { return qt(view_.caption); }
    // A problem of the launch that every state shows (the settings file could not be used).
    QString notice() const;
    QString nextStepTitle() const { return qt(view_.nextStepTitle); }
    bool showControlHint() const { return view_.showControlHint; }
    QString reconnectionTitle() const { return qt(view_.reconnectionTitle); }
    QString reconnectionSymbol() const { return qt(view_.reconnectionSymbol); }
    QString loginTitle() const { return qt(view_.loginTitle); }
    QString loginSymbol() const { return qt(view_.loginSymbol); }
    bool showReadiness() const { return view_.showReadiness; }
    bool showPairingFields() const { return view_.showPairingFields; }
    bool showFailure() const { return view_.showFailure; }
    bool showPause() const { return view_.showPause; }

    // Each time the panel comes on screen: both permission flags, the login
    // item, then the update reminder state.
    Q_INVOKABLE void refreshOnAppear();
    Q_INVOKABLE void activateNextStep();
    Q_INVOKABLE void resumeConnections();
    Q_INVOKABLE void openSetupGuide();
    Q_INVOKABLE void openHelp();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void pauseConnections();
    Q_INVOKABLE void quit();

  signals:
    void changed();

  private:
    static QString qt(const std::string& s) { return QString::fromStdString(s); }
    void update();
    template <class T>
    void watch(Published<T>& property);

    std::shared_ptr<app::SenderController> controller_;
    PanelHost host_;
    PanelView view_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace sv::ui
