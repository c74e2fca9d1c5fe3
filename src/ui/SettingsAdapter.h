#pragma once
// The settings page as the views see it: the connection picker's items, the
// numeric code field, quality and presentation, the display rows, the
// Internet-sharing rows and buttons, the permission rows and the diagnostic
// log's switch, clear and export. The login item and the update section come
// from the setup and update adapters. Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

#include "controller/SenderController.h"
#include "diagnostics/DiagnosticLogController.h"
#include "netdiag/OneCableNetworkMonitor.h"
#include "ui/DevicePickerRules.h"
#include "ui/DiagnosticExport.h"
#include "ui/SettingsPageRules.h"

namespace sv::ui {

class SettingsAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList connectionTitles READ connectionTitles NOTIFY changed)
    Q_PROPERTY(int connectionIndex READ connectionIndex NOTIFY changed)
    Q_PROPERTY(bool targetIsWiFi READ targetIsWiFi NOTIFY changed)
    Q_PROPERTY(QVariantMap pairingCaption READ pairingCaption NOTIFY changed)
    Q_PROPERTY(QString quality READ quality WRITE setQuality NOTIFY qualityChanged)
    Q_PROPERTY(QVariantList qualityItems READ qualityItems CONSTANT)
    Q_PROPERTY(QString qualityDetail READ qualityDetail NOTIFY qualityChanged)
    Q_PROPERTY(QString presentation READ presentation WRITE setPresentation NOTIFY changed)
    Q_PROPERTY(QVariantList presentationItems READ presentationItems CONSTANT)
    Q_PROPERTY(QString presentationCaption READ presentationCaption NOTIFY changed)
    Q_PROPERTY(QVariantMap loginCaption READ loginCaption NOTIFY changed)
    Q_PROPERTY(QVariantMap virtualDisplayStatus READ virtualDisplayStatus NOTIFY changed)
    Q_PROPERTY(QVariantList summaryRows READ summaryRows NOTIFY changed)
    Q_PROPERTY(QVariantList detailRows READ detailRows NOTIFY changed)
    Q_PROPERTY(QVariantMap internetCheckButton READ internetCheckButton NOTIFY changed)
    Q_PROPERTY(QVariantList permissionRows READ permissionRows NOTIFY changed)
    Q_PROPERTY(bool logEnabled READ logEnabled NOTIFY changed)
    Q_PROPERTY(bool logHasData READ logHasData NOTIFY changed)
    Q_PROPERTY(QString logMessage READ logMessage NOTIFY changed)

  public:
    struct Parts {
        std::shared_ptr<app::SenderController> controller;
        // None: the Internet-sharing rows show the monitor's empty inputs.
        std::shared_ptr<netdiag::OneCableNetworkMonitor> network;
        // The long-lived exporter the controller's diagnostic log was made with.
        DiagnosticExport* exporter = nullptr;
        // Whether virtual displays can be made here (asked on every rebuild).
        std::function<bool()> virtualDisplayAvailable;
        // "Arrange Displays…"; default: the first known display tool on PATH.
        std::function<void()> arrangeDisplays;
        // "Network Settings…"; default: the monitor's opener.
        std::function<void()> openNetworkSettings;
    };

    explicit SettingsAdapter(Parts parts, QObject* parent = nullptr);
    ~SettingsAdapter() override;

    QStringList connectionTitles() const;
    int connectionIndex() const;
    bool targetIsWiFi() const;
    QVariantMap pairingCaption() const;
    QString quality() const;
    void setQuality(const QString& raw);
    QVariantList qualityItems() const;
    QString qualityDetail() const;
    QString presentation() const;
    void setPresentation(const QString& raw);
    QVariantList presentationItems() const;
    QString presentationCaption() const;
    QVariantMap loginCaption() const;
    QVariantMap virtualDisplayStatus() const;
    QVariantList summaryRows() const;
    QVariantList detailRows() const;
    QVariantMap internetCheckButton() const;
    QVariantList permissionRows() const;
    bool logEnabled() const;
    bool logHasData() const;
    QString logMessage() const;

    Q_INVOKABLE void selectConnection(int index);
    // The field's whole new text: every numeric character, at most six.
    Q_INVOKABLE void editPairingCode(const QString& text);
    Q_INVOKABLE void codeSubmitted();
    Q_INVOKABLE void arrangeDisplays();
    Q_INVOKABLE void refreshNetwork();
    Q_INVOKABLE void runInternetCheck();
    Q_INVOKABLE void openNetworkSettings();
    // A row's "Check again": "screenRecording" or "accessibility". X shows no
    // consent dialog, so granting means reading both permissions again.
    Q_INVOKABLE void grantPermission(const QString& kind);
    Q_INVOKABLE void setLogEnabled(bool enabled);
    Q_INVOKABLE void clearLog();
    Q_INVOKABLE void exportReport();

  signals:
    void changed();
    void qualityChanged();

  private:
    netdiag::OneCableInputs inputs() const;
    std::vector<TargetItem> items() const;

    Parts parts_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace sv::ui
