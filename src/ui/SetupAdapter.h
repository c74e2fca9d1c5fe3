#pragma once
// The setup guide, its pages and its startup step as the views see them: the
// progress flags, the permission flags, the login item and the guide's
// operations. The selected step stays in the view; every operation that moves
// it returns the step to show. Main thread only.

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "controller/SenderController.h"
#include "core/Settings.h"
#include "platform/http/UrlOpener.h"

namespace sv::ui {

class SetupAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool prepared READ prepared NOTIFY changed)
    Q_PROPERTY(bool displayOnly READ displayOnly NOTIFY changed)
    Q_PROPERTY(bool connectionVerified READ connectionVerified NOTIFY changed)
    Q_PROPERTY(bool screenRecording READ screenRecording NOTIFY changed)
    Q_PROPERTY(bool accessibility READ accessibility NOTIFY changed)
    Q_PROPERTY(int firstIncompleteStep READ firstIncompleteStep NOTIFY changed)
    Q_PROPERTY(bool canConfirmPicture READ canConfirmPicture NOTIFY changed)
    Q_PROPERTY(bool useWiFi READ useWiFi WRITE setUseWiFi NOTIFY changed)
    Q_PROPERTY(bool discoveredEmpty READ discoveredEmpty NOTIFY changed)
    Q_PROPERTY(QString verifyRecovery READ verifyRecovery NOTIFY changed)
    Q_PROPERTY(QString reconnectionTitle READ reconnectionTitle NOTIFY changed)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY changed)
    Q_PROPERTY(bool loginRequiresApproval READ loginRequiresApproval NOTIFY changed)
    Q_PROPERTY(bool loginBusy READ loginBusy NOTIFY changed)
    Q_PROPERTY(QString loginMessage READ loginMessage NOTIFY changed)
    Q_PROPERTY(QString loginDetail READ loginDetail NOTIFY changed)
    Q_PROPERTY(QString startupPrimaryTitle READ startupPrimaryTitle NOTIFY changed)

  public:
    static constexpr const char* preferWiFiKey = "setup.preferWiFi";

    // The controller's setup progress, permission monitor and login item must
    // exist. `opener` opens the companion app's store link.
    SetupAdapter(std::shared_ptr<app::SenderController> controller, Settings& defaults,
                 std::shared_ptr<http::UrlOpener> opener, QObject* parent = nullptr);
    ~SetupAdapter() override;

    bool prepared() const;
    bool displayOnly() const;
    bool connectionVerified() const;
    bool screenRecording() const;
    bool accessibility() const;
    int firstIncompleteStep() const;
    bool canConfirmPicture() const;
    bool useWiFi() const;
    void setUseWiFi(bool on);
    bool discoveredEmpty() const;
    // "none", "resume" or "reconnect".
    QString verifyRecovery() const;
    QString reconnectionTitle() const;
    bool loginEnabled() const;
    bool loginRequiresApproval() const;
    bool loginBusy() const;
    QString loginMessage() const;
    QString loginDetail() const;
    QString startupPrimaryTitle() const;

    // Steps are their raw values, 0 to 4.
    Q_INVOKABLE bool stepOpen(int step) const;
    Q_INVOKABLE bool stepComplete(int step) const;
    Q_INVOKABLE QString stepTitle(int step) const;
    Q_INVOKABLE QString stepAccessibilityLabel(int step) const;
    Q_INVOKABLE int previousStep(int step) const;
    // Each returns the step the guide shows next.
    Q_INVOKABLE int startSetup();
    Q_INVOKABLE int chooseDisplayOnly(bool displayOnly);
    Q_INVOKABLE int refreshPermissions();
    Q_INVOKABLE int clampStep(int step) const;
    // Marks the connection verified and returns startup when the picture may be
    // confirmed now; otherwise changes nothing and returns -1.
    Q_INVOKABLE int confirmPicture();
    Q_INVOKABLE void showHelp();

    // The permission pages' one action: X has no consent prompt and no
    // privacy pane, so asking means reading both permissions again.
    Q_INVOKABLE void checkAgain();
    Q_INVOKABLE void resumeConnections();
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void openStoreLink();

    // The startup step's button row.
    Q_INVOKABLE void startupActionsAppeared();
    Q_INVOKABLE void startupActionsGone();
    Q_INVOKABLE void startupPrimaryAction();
    Q_INVOKABLE void finishSetup(bool requireEnabled);
    Q_INVOKABLE void setLoginEnabled(bool enabled);
    // The autostart entry needs no approval, so there is no settings pane to open.
    Q_INVOKABLE void openLoginItems();

  signals:
    void changed();
    // Either permission flag changed (the guide then pulls its step back).
    void permissionChanged();

  private:
    app::MacSetupSnapshot snapshot() const;
    void loginEnabledChanged();

    std::shared_ptr<app::SenderController> controller_;
    Settings& defaults_;
    std::shared_ptr<http::UrlOpener> opener_;
    std::vector<Subscription> subscriptions_;
    // The startup row's view state: the user asked to enable the login item
    // from it, and setup finishes once the item is enabled.
    bool startupOnScreen_ = false;
    bool finishWhenEnabled_ = false;
    bool inPrimaryAction_ = false;
};

}  // namespace sv::ui
