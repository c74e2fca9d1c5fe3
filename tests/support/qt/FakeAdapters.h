/*
 * Gives a view data to bind to and records, in order, the operations it invokes, so a test can
 * drive the view and then compare `calls`. The properties are MEMBER properties: a write through
 * Qt's property system emits the notify signal when the value changes, but a plain C++ assignment
 * to the field is silent. A test that assigns fields directly must therefore emit the matching
 * signal afterwards, or bindings keep the old value. Invokable operations leave the published
 * fields alone, so a state that should follow a click has to be set by the test. The classes share
 * no state with each other.
 */
#pragma once
// Stand-ins for the adapters the views read, with the same properties and
// operations; each operation counts its calls, so a test sees what a view did.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace sv::testing {

// Related properties share a notify signal here, so the signal to emit depends on the field that
// was assigned: `modeChanged` covers the caption too, `pairingCodeChanged` also covers
// `canSubmitPairingCode`, and `targetChanged` covers the title list, the selection and both
// discovery flags.
class FakeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString page MEMBER page NOTIFY pageChanged)
    Q_PROPERTY(QString mode MEMBER mode NOTIFY modeChanged)
    Q_PROPERTY(QString modeCaption MEMBER modeCaption NOTIFY modeChanged)
    Q_PROPERTY(QString status MEMBER status NOTIFY statusChanged)
    Q_PROPERTY(QString pairingCode MEMBER pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(QString pairingMessage MEMBER pairingMessage NOTIFY pairingMessageChanged)
    Q_PROPERTY(bool canSubmitPairingCode MEMBER canSubmitPairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(QString phase MEMBER phase NOTIFY phaseChanged)
    Q_PROPERTY(bool shouldStayArmed MEMBER shouldStayArmed NOTIFY shouldStayArmedChanged)
    Q_PROPERTY(QStringList targetTitles MEMBER targetTitles NOTIFY targetChanged)
    Q_PROPERTY(int selectedTarget MEMBER selectedTarget NOTIFY targetChanged)
    Q_PROPERTY(bool pickerShowsPairingFields MEMBER pickerShowsPairingFields NOTIFY targetChanged)
    Q_PROPERTY(bool discoveredNothing MEMBER discoveredNothing NOTIFY targetChanged)
  public:
    QString phase = "waiting";
    bool shouldStayArmed = true;
    QString page = "setup";
    QString mode = "mirror";
    QString modeCaption = "Show the same computer picture on your device.";
    QString status = "Idle";
    QString pairingCode;
    QString pairingMessage;
    // Not derived from `pairingCode`: a test that fills in a code must set this as well before
    // emitting `pairingCodeChanged`, or the view still sees a code that cannot be submitted.
    bool canSubmitPairingCode = false;
    QStringList targetTitles{"USB (wired)"};
    // An index into `targetTitles`. The default list has one entry, so 0 is its only valid index;
    // a test choosing another must extend the list first.
    int selectedTarget = 0;
    bool pickerShowsPairingFields = false;
    bool discoveredNothing = true;
    // Not a property, so it is read from C++ rather than by a binding. Entries accumulate for the
    // life of the object and nothing here empties it; a test interested only in later calls clears
    // it or compares from a known length.
    QStringList calls;

    Q_INVOKABLE void restartIfActive() { calls << "restartIfActive"; }
    Q_INVOKABLE void submitPairingCode() { calls << "submitPairingCode"; }
    Q_INVOKABLE void reconnect() { calls << "reconnect"; }
    // The argument is joined to the name after a colon, so typing "12" records
    // "editPairingCode:12". `pairingCode` keeps its value, which means the text does not come back
    // to the view through the property.
    Q_INVOKABLE void editPairingCode(const QString& text) { calls << "editPairingCode:" + text; }
    // Recorded as, for example, "selectTarget:1". `selectedTarget` does not move, so a binding to
    // it still gives the earlier choice until the test changes it and emits `targetChanged`.
    Q_INVOKABLE void selectTarget(int index) { calls << "selectTarget:" + QString::number(index); }

  signals:
    void phaseChanged();
    void shouldStayArmedChanged();
    void pageChanged();
    void modeChanged();
    void statusChanged();
    void pairingCodeChanged();
    void pairingMessageChanged();
    void targetChanged();
};

// One signal serves every property, so a test can assign several fields and emit `changed` once;
// bindings then re-read the whole state. The titles, symbols and flags are independent values, and
// a consistent combination is up to the test.
class FakePanelState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusTitle MEMBER statusTitle NOTIFY changed)
    Q_PROPERTY(QString statusSymbol MEMBER statusSymbol NOTIFY changed)
    Q_PROPERTY(QString statusColor MEMBER statusColor NOTIFY changed)
    Q_PROPERTY(QString caption MEMBER caption NOTIFY changed)
    Q_PROPERTY(QString notice MEMBER notice NOTIFY changed)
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
    QString notice;
    QString nextStepTitle = "Connection help";
    bool showControlHint = false;
    QString reconnectionTitle = "Automatic reconnection is on";
    QString reconnectionSymbol = "arrow.triangle.2.circlepath";
    QString loginTitle = "Automatic startup not configured";
    QString loginSymbol = "power";
    bool showReadiness = false;
    bool showPairingFields = false;
    bool showFailure = false;
    // Stays true after `pauseConnections()`, which only records the call; to show the paused panel
    // a test assigns the new state itself.
    bool showPause = true;
    QStringList calls;

    Q_INVOKABLE void refreshOnAppear() { calls << "refreshOnAppear"; }
    Q_INVOKABLE void activateNextStep() { calls << "activateNextStep"; }
    Q_INVOKABLE void openSetupGuide() { calls << "openSetupGuide"; }
    Q_INVOKABLE void openHelp() { calls << "openHelp"; }
    Q_INVOKABLE void openSettings() { calls << "openSettings"; }
    Q_INVOKABLE void reconnect() { calls << "reconnect"; }
    Q_INVOKABLE void pauseConnections() { calls << "pauseConnections"; }
    // Only recorded, so a test can trigger the quit control and go on running to inspect the
    // result.
    Q_INVOKABLE void quit() { calls << "quit"; }

  signals:
    void changed();
};

class FakeUpdates : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasReminder MEMBER hasReminder NOTIFY changed)
    Q_PROPERTY(QString reminderTitle MEMBER reminderTitle NOTIFY changed)
    Q_PROPERTY(bool automaticChecksEnabled MEMBER automaticChecksEnabled NOTIFY changed)
    Q_PROPERTY(bool checking MEMBER checking NOTIFY changed)
    Q_PROPERTY(QString checkTitle MEMBER checkTitle NOTIFY changed)
    Q_PROPERTY(QString message MEMBER message NOTIFY changed)
    Q_PROPERTY(bool hasAvailableUpdate MEMBER hasAvailableUpdate NOTIFY changed)
    Q_PROPERTY(bool automaticUpdatePending MEMBER automaticUpdatePending NOTIFY changed)
  public:
    bool automaticChecksEnabled = true;
    bool checking = false;
    QString checkTitle = "Check for Updates";
    QString message = "Sundervale is up to date.";
    bool hasAvailableUpdate = false;
    bool automaticUpdatePending = false;
    // Off by default although `reminderTitle` already has text, so setting this flag alone and
    // emitting `changed` is enough to present a complete reminder. `remindTomorrow()` and
    // `skipVersion()` do not turn it off again.
    bool hasReminder = false;
    QString reminderTitle = "Sundervale 1.4.0 (37) is available.";
    QStringList calls;

    Q_INVOKABLE void refreshAutomaticState() { calls << "refreshAutomaticState"; }
    Q_INVOKABLE void markReminderShown() { calls << "markReminderShown"; }
    Q_INVOKABLE void downloadUpdate() { calls << "downloadUpdate"; }
    Q_INVOKABLE void openReleaseNotes() { calls << "openReleaseNotes"; }
    Q_INVOKABLE void remindTomorrow() { calls << "remindTomorrow"; }
    Q_INVOKABLE void skipVersion() { calls << "skipVersion"; }
    // Leaves `checking` and `checkTitle` as they are; the busy state of a check appears only when
    // the test sets those fields.
    Q_INVOKABLE void checkNow() { calls << "checkNow"; }
    // Shares its name with the property's usual setter, but the property is bound to the member,
    // so writing the property does not come through here and is not recorded. The bool is
    // formatted as a number: true gives "setAutomaticChecksEnabled:1", false gives ":0". The
    // published value stays unchanged.
    Q_INVOKABLE void setAutomaticChecksEnabled(bool on) {
        calls << QString("setAutomaticChecksEnabled:%1").arg(on);
    }

  signals:
    void changed();
};

// The setup guide's adapter: operations return the step the fake is told to
// give (`nextStep`), or compute it from `firstIncompleteStep`.
class FakeSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool prepared MEMBER prepared NOTIFY changed)
    Q_PROPERTY(bool displayOnly MEMBER displayOnly NOTIFY changed)
    Q_PROPERTY(bool connectionVerified MEMBER connectionVerified NOTIFY changed)
    Q_PROPERTY(bool screenRecording MEMBER screenRecording NOTIFY changed)
    Q_PROPERTY(bool accessibility MEMBER accessibility NOTIFY changed)
    Q_PROPERTY(int firstIncompleteStep MEMBER firstIncompleteStep NOTIFY changed)
    Q_PROPERTY(bool canConfirmPicture MEMBER canConfirmPicture NOTIFY changed)
    Q_PROPERTY(bool useWiFi MEMBER useWiFi NOTIFY changed)
    Q_PROPERTY(bool discoveredEmpty MEMBER discoveredEmpty NOTIFY changed)
    Q_PROPERTY(QString verifyRecovery MEMBER verifyRecovery NOTIFY changed)
    Q_PROPERTY(QString reconnectionTitle MEMBER reconnectionTitle NOTIFY changed)
    Q_PROPERTY(bool loginEnabled MEMBER loginEnabled NOTIFY changed)
    Q_PROPERTY(bool loginRequiresApproval MEMBER loginRequiresApproval NOTIFY changed)
    Q_PROPERTY(bool loginBusy MEMBER loginBusy NOTIFY changed)
    Q_PROPERTY(QString loginMessage MEMBER loginMessage NOTIFY changed)
    Q_PROPERTY(QString loginDetail MEMBER loginDetail NOTIFY changed)
    Q_PROPERTY(QString startupPrimaryTitle MEMBER startupPrimaryTitle NOTIFY changed)
  public:
    bool prepared = false;
    bool displayOnly = false;
    bool connectionVerified = false;
    bool screenRecording = false;
    bool accessibility = false;
    // The one value from which the step queries below are computed. Steps count from 0, so with 2
    // here, steps 0 and 1 are complete, step 2 is open but not complete, and step 3 is closed. A
    // value of 5 makes all five titled steps complete. It is not recalculated from `prepared`, the
    // permission flags or `connectionVerified`.
    int firstIncompleteStep = 0;
    bool canConfirmPicture = false;
    bool useWiFi = false;
    bool discoveredEmpty = true;
    QString verifyRecovery = "none";
    QString reconnectionTitle = "Automatic reconnection is on";
    bool loginEnabled = false;
    bool loginRequiresApproval = false;
    bool loginBusy = false;
    QString loginMessage;
    QString loginDetail = "Not enabled yet. Enable this for use without a separate display.";
    QString startupPrimaryTitle = "Enable and finish setup";
    QStringList calls;

    // This and the other const queries are not recorded, so `calls` holds what the view did and
    // not how often its bindings were evaluated.
    Q_INVOKABLE bool stepOpen(int step) const { return step <= firstIncompleteStep; }
    Q_INVOKABLE bool stepComplete(int step) const { return step < firstIncompleteStep; }
    Q_INVOKABLE QString stepTitle(int step) const {
        static const char* titles[] = {"Prepare devices", "Screen permission", "Control permission",
                                       "Verify connection", "Automatic startup"};
        // The bound must match the number of titles above. Any step outside 0 to 4, such as the -1
        // from a refused `confirmPicture()`, gives an empty title instead of reading past the
        // array.
        return step >= 0 && step < 5 ? titles[step] : "";
    }
    Q_INVOKABLE QString stepAccessibilityLabel(int step) const {
        // Steps are numbered from 0 inside and from 1 for the listener: step 0 gives "Step 1:
        // Prepare devices".
        return QString("Step %1: %2").arg(step + 1).arg(stepTitle(step));
    }
    // Stops at the first step: 3 gives 2, while 0 gives 0.
    Q_INVOKABLE int previousStep(int step) const { return step > 0 ? step - 1 : 0; }
    Q_INVOKABLE int startSetup() {
        calls << "startSetup";
        return firstIncompleteStep;
    }
    // Returns the step to go to but does not store the choice in `displayOnly`. If the choice
    // should lead to a different step, the test sets `firstIncompleteStep` before the view makes
    // this call.
    Q_INVOKABLE int chooseDisplayOnly(bool on) {
        calls << QString("chooseDisplayOnly:%1").arg(on);
        return firstIncompleteStep;
    }
    Q_INVOKABLE int refreshPermissions() {
        calls << "refreshPermissions";
        return firstIncompleteStep;
    }
    // Limits the upper end only: with `firstIncompleteStep` at 2, step 4 becomes 2 and step 1
    // stays 1.
    Q_INVOKABLE int clampStep(int step) const {
        return step <= firstIncompleteStep ? step : firstIncompleteStep;
    }
    Q_INVOKABLE int confirmPicture() {
        calls << "confirmPicture";
        // 4 is the index of the last title, "Automatic startup"; -1 means the picture could not be
        // confirmed yet. `firstIncompleteStep` does not advance, so `stepOpen(4)` stays false
        // unless the test has raised it.
        return canConfirmPicture ? 4 : -1;
    }
    Q_INVOKABLE void showHelp() { calls << "showHelp"; }
    Q_INVOKABLE void checkAgain() { calls << "checkAgain"; }
    Q_INVOKABLE void resumeConnections() { calls << "resumeConnections"; }
    Q_INVOKABLE void reconnect() { calls << "reconnect"; }
    Q_INVOKABLE void openStoreLink() { calls << "openStoreLink"; }
    Q_INVOKABLE void startupActionsAppeared() { calls << "startupActionsAppeared"; }
    Q_INVOKABLE void startupActionsGone() { calls << "startupActionsGone"; }
    Q_INVOKABLE void startupPrimaryAction() { calls << "startupPrimaryAction"; }
    Q_INVOKABLE void finishSetup(bool requireEnabled) {
        calls << QString("finishSetup:%1").arg(requireEnabled);
    }
    // Refuses: the published value stays, as an owner that fails would leave it.
    Q_INVOKABLE void setLoginEnabled(bool on) { calls << QString("setLoginEnabled:%1").arg(on); }
    Q_INVOKABLE void openLoginItems() { calls << "openLoginItems"; }

    // Publishes a permission change the way the real adapter does.
    void changePermissions(bool screen, bool input) {
        // Both fields are assigned before either signal goes out, so a directly connected handler
        // never sees half of the change. `changed` comes first, letting bindings update before
        // `permissionChanged` handlers run. Both signals are emitted even when the values are the
        // same. `firstIncompleteStep` is untouched, so a test that expects the guide to advance
        // sets it beforehand.
        screenRecording = screen;
        accessibility = input;
        emit changed();
        emit permissionChanged();
    }

  signals:
    void changed();
    void permissionChanged();
};

// `quality` and `qualityDetail` announce themselves through `qualityChanged`; the other changeable
// properties use `changed`. The two item lists are CONSTANT and have no signal, so a test replaces
// them before the view is created, as existing bindings would not re-read them.
class FakeSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList connectionTitles MEMBER connectionTitles NOTIFY changed)
    Q_PROPERTY(int connectionIndex MEMBER connectionIndex NOTIFY changed)
    Q_PROPERTY(bool targetIsWiFi MEMBER targetIsWiFi NOTIFY changed)
    Q_PROPERTY(QVariantMap pairingCaption MEMBER pairingCaption NOTIFY changed)
    Q_PROPERTY(QString quality MEMBER quality NOTIFY qualityChanged)
    Q_PROPERTY(QVariantList qualityItems MEMBER qualityItems CONSTANT)
    Q_PROPERTY(QString qualityDetail MEMBER qualityDetail NOTIFY qualityChanged)
    Q_PROPERTY(QString presentation MEMBER presentation NOTIFY changed)
    Q_PROPERTY(QVariantList presentationItems MEMBER presentationItems CONSTANT)
    Q_PROPERTY(QString presentationCaption MEMBER presentationCaption NOTIFY changed)
    Q_PROPERTY(QVariantMap loginCaption MEMBER loginCaption NOTIFY changed)
    Q_PROPERTY(QVariantMap virtualDisplayStatus MEMBER virtualDisplayStatus NOTIFY changed)
    Q_PROPERTY(QVariantList summaryRows MEMBER summaryRows NOTIFY changed)
    Q_PROPERTY(QVariantList detailRows MEMBER detailRows NOTIFY changed)
    Q_PROPERTY(QVariantMap internetCheckButton MEMBER internetCheckButton NOTIFY changed)
    Q_PROPERTY(QVariantList permissionRows MEMBER permissionRows NOTIFY changed)
    Q_PROPERTY(bool logEnabled MEMBER logEnabled NOTIFY changed)
    Q_PROPERTY(bool logHasData MEMBER logHasData NOTIFY changed)
    Q_PROPERTY(QString logMessage MEMBER logMessage NOTIFY changed)
  public:
    // Builds one entry for `summaryRows` or `detailRows`. It is static, so a test can make
    // replacement rows without an instance. Permission rows have other keys ("kind" in place of
    // "id", plus the grant fields) and are written out in full.
    static QVariantMap row(const QString& id, const QString& title, const QString& detail,
                           const QString& symbol, const QString& color) {
        return {{"id", id}, {"title", title}, {"detail", detail}, {"symbol", symbol}, {"color", color}};
    }
    QStringList connectionTitles{"USB (wired)"};
    int connectionIndex = 0;
    bool targetIsWiFi = false;
    QVariantMap pairingCaption{{"text",
                                "Enter the code shown on the iPhone or iPad only when pairing a new Wi-Fi "
                                "device. The resulting credential is stored in the keyring."},
                               {"color", "secondary"}};
    // Matches the "raw" key of an entry in `qualityItems`, not its title. `qualityDetail` does not
    // follow it, so a test changing the quality assigns both.
    QString quality = "best";
    QVariantList qualityItems{QVariantMap{{"raw", "best"}, {"title", "Best (native)"}},
                              QVariantMap{{"raw", "balanced"}, {"title", "Balanced (75%)"}},
                              QVariantMap{{"raw", "fast"}, {"title", "Fast (50%)"}}};
    QString qualityDetail = "Full resolution; needs the most bandwidth.";
    QString presentation = "menuBar";
    QVariantList presentationItems{QVariantMap{{"raw", "menuBar"}, {"title", "Tray"}},
                                   QVariantMap{{"raw", "dock"}, {"title", "Taskbar"}},
                                   QVariantMap{{"raw", "background"}, {"title", "Background only"}}};
    QString presentationCaption;
    QVariantMap loginCaption{{"text", "Starts only after you sign in."}, {"color", "secondary"}};
    QVariantMap virtualDisplayStatus{
        {"text", "Available"}, {"symbol", "checkmark.circle.fill"}, {"color", "green"}};
    QVariantList summaryRows{
        row("usbControl", "USB control", "Connected over USB.", "checkmark.circle.fill", "green"),
        row("iPhoneInternet", "iPhone Internet", "Not in use.", "minus.circle.fill", "secondary")};
    QVariantList detailRows{row("carrier", "Carrier or plan support", "Not detectable automatically.",
                                "info.circle.fill", "blue")};
    QVariantMap internetCheckButton{{"present", false}, {"title", ""}, {"enabled", false}};
    // The two defaults cover a granted permission and one that needs attention without offering a
    // grant button, so both looks appear without any preparation.
    QVariantList permissionRows{QVariantMap{{"kind", "screenRecording"},
                                            {"title", "Screen Recording"},
                                            {"detail", "Required to capture the display."},
                                            {"symbol", "checkmark.circle.fill"},
                                            {"color", "green"},
                                            {"needsAttention", false},
                                            {"showsGrant", false},
                                            {"grantToolTip", ""}},
                                QVariantMap{{"kind", "localNetwork"},
                                            {"title", "Local Network"},
                                            {"detail", "Required for Wi-Fi mode."},
                                            {"symbol", "questionmark.circle.fill"},
                                            {"color", "orange"},
                                            {"needsAttention", true},
                                            {"showsGrant", false},
                                            {"grantToolTip", ""}}};
    bool logEnabled = false;
    bool logHasData = false;
    QString logMessage;
    QStringList calls;
    // What exportReport() does besides being counted (the real adapter hands
    // it to the long-lived exporter).
    std::function<void()> onExport;

    Q_INVOKABLE void selectConnection(int index) { calls << QString("selectConnection:%1").arg(index); }
    Q_INVOKABLE void editPairingCode(const QString& text) { calls << "editPairingCode:" + text; }
    Q_INVOKABLE void codeSubmitted() { calls << "codeSubmitted"; }
    Q_INVOKABLE void arrangeDisplays() { calls << "arrangeDisplays"; }
    Q_INVOKABLE void refreshNetwork() { calls << "refreshNetwork"; }
    Q_INVOKABLE void runInternetCheck() { calls << "runInternetCheck"; }
    Q_INVOKABLE void openNetworkSettings() { calls << "openNetworkSettings"; }
    Q_INVOKABLE void grantPermission(const QString& kind) { calls << "grantPermission:" + kind; }
    // Refuses: the published value stays.
    Q_INVOKABLE void setLogEnabled(bool on) { calls << QString("setLogEnabled:%1").arg(on); }
    Q_INVOKABLE void clearLog() { calls << "clearLog"; }
    Q_INVOKABLE void exportReport() {
        calls << "exportReport";
        // The call is recorded first, so the callback already finds it in `calls`. The check
        // matters because invoking an empty `std::function` throws; without a callback the export
        // is just counted.
        if (onExport) onExport();
    }

  signals:
    void changed();
    void qualityChanged();
};

}  // namespace sv::testing
