/*
 * Turns the state of the controller, the network monitor and the diagnostic log into Qt strings,
 * lists and maps for the settings page, and passes the page's edits back to them. Getters compute
 * their answer from the current state on each call, and the adapter keeps no copy. The
 * constructor's subscriptions turn source changes into changed() or qualityChanged(), which make
 * bound views read again. The controller, its login item and its permissions must exist, while the
 * network monitor, the exporter and the diagnostic log may be null.
 */
#include "ui/SettingsAdapter.h"

#include <cstdlib>

#include "ui/AdapterSupport.h"
#include "ui/DesktopSettings.h"

namespace sv::ui {

namespace {

QVariantMap symbolMap(const SymbolLook& look) {
    return {{"symbol", toQt(look.symbol)}, {"color", toQt(look.color)}};
}

QVariantMap captionMap(const Caption& caption) {
    return {{"text", toQt(caption.text)}, {"color", toQt(caption.color)}};
}

QVariantMap rowMap(const netdiag::OneCableDiagnostic& row) {
    auto look = diagnosticRowLook(row.severity);
    return {{"id", toQt(row.id)},
            {"title", toQt(row.title)},
            {"detail", toQt(row.detail)},
            {"symbol", toQt(look.symbol)},
            {"color", toQt(look.color)}};
}

// These keys travel to the views in permissionRows() and come back through grantPermission(), so
// both places must spell them alike.
const char* permissionKey(PermissionKind kind) {
    switch (kind) {
        case PermissionKind::screenRecording:
            return "screenRecording";
        case PermissionKind::accessibility:
            return "accessibility";
        case PermissionKind::localNetwork:
            return "localNetwork";
    }
    return "";
}

std::string searchPath() {
    // getenv gives null when PATH is unset, and building a std::string from null is undefined
    // behaviour.
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

}  // namespace

// Empty callbacks are replaced here once, so arrangeDisplays() and openNetworkSettings() can call
// theirs without a check. The subscriptions capture this; they are declared after parts_, so they
// are destroyed before the controller reference goes.
SettingsAdapter::SettingsAdapter(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    if (!parts_.arrangeDisplays) parts_.arrangeDisplays = [] { openDisplaySettings(searchPath()); };
    if (!parts_.openNetworkSettings)
        parts_.openNetworkSettings = [] { netdiag::OneCableNetworkMonitor::openNetworkSettings(); };
    auto& c = *parts_.controller;
    // One shared signal covers nearly all properties: a change in any of these sources makes the
    // views read all of those bound to changed() again.
    auto notify = [this] { emit changed(); };
    subscriptions_.push_back(whenChanged(c.target, notify));
    subscriptions_.push_back(whenChanged(c.usbDevices, notify));
    subscriptions_.push_back(whenChanged(c.discovered, notify));
    subscriptions_.push_back(whenChanged(c.pairingMessage, notify));
    subscriptions_.push_back(whenChanged(c.presentation, notify));
    // Quality has its own signal, so changing it does not rebuild the rows and captions tied to
    // changed().
    subscriptions_.push_back(whenChanged(c.quality, [this] { emit qualityChanged(); }));
    subscriptions_.push_back(whenChanged(c.loginItem->message, notify));
    subscriptions_.push_back(whenChanged(c.permissions->screenRecording, notify));
    subscriptions_.push_back(whenChanged(c.permissions->accessibility, notify));
    if (parts_.network) subscriptions_.push_back(whenChanged(parts_.network->inputs, notify));
    // The log is looked up only at construction, so it must already be set on the controller for
    // its changes to reach the page.
    if (auto& log = c.diagnosticLog) {
        subscriptions_.push_back(whenChanged(log->enabled, notify));
        subscriptions_.push_back(whenChanged(log->hasData, notify));
        subscriptions_.push_back(whenChanged(log->message, notify));
    }
}

SettingsAdapter::~SettingsAdapter() = default;

std::vector<TargetItem> SettingsAdapter::items() const {
    return targetItems(*parts_.controller);
}

QStringList SettingsAdapter::connectionTitles() const {
    QStringList titles;
    for (const auto& item : items()) titles << toQt(item.title);
    return titles;
}

int SettingsAdapter::connectionIndex() const {
    auto index = selectedTargetItem(items(), parts_.controller->target.get());
    return index ? int(*index) : -1;
}

// The list is built again here, so the index counts in the current items, not in those the page
// last drew. With three items, 0 to 2 select a target, while -1 and 3 are ignored.
void SettingsAdapter::selectConnection(int index) {
    auto list = items();
    if (index < 0 || std::size_t(index) >= list.size()) return;
    parts_.controller->selectTarget(list[std::size_t(index)].target);
}

bool SettingsAdapter::targetIsWiFi() const {
    return parts_.controller->target.get().isWiFi();
}

QVariantMap SettingsAdapter::pairingCaption() const {
    // The ui:: prefix is needed: inside the class, the member of the same name hides the free
    // function. The same holds for the other ui:: calls below.
    return captionMap(ui::pairingCaption(parts_.controller->pairingMessage.get()));
}

void SettingsAdapter::editPairingCode(const QString& text) {
    // The filter runs on the field's whole text each time, so pasted text is cut down as typed
    // text is: "12-34 567" is stored as "123456".
    parts_.controller->pairingCode = filterNumericPairingCode(text.toStdString());
}

void SettingsAdapter::codeSubmitted() {
    auto& c = *parts_.controller;
    // A running controller is left alone. Otherwise the armed flag is set first, so start()
    // already finds it set.
    if (c.running.get()) return;
    c.shouldStayArmed = true;
    c.start();
}

QString SettingsAdapter::quality() const {
    return toQt(sender::rawValue(parts_.controller->quality.get()));
}

void SettingsAdapter::setQuality(const QString& raw) {
    // An unknown raw value leaves the quality as it is. No signal is sent from here; it comes from
    // the subscription on the controller's quality.
    if (auto q = sender::streamQualityFromRaw(raw.toStdString())) parts_.controller->quality = *q;
}

// Declared CONSTANT, so the entries must not depend on changing state. Each "raw" is the text
// setQuality() takes back.
QVariantList SettingsAdapter::qualityItems() const {
    QVariantList list;
    for (auto q : sender::allStreamQualities)
        list << QVariantMap{{"raw", toQt(sender::rawValue(q))}, {"title", toQt(sender::title(q))}};
    return list;
}

QString SettingsAdapter::qualityDetail() const {
    return toQt(sender::detail(parts_.controller->quality.get()));
}

QString SettingsAdapter::presentation() const {
    return toQt(app::rawValue(parts_.controller->presentation.get()));
}

void SettingsAdapter::setPresentation(const QString& raw) {
    if (auto p = app::appPresentationFromRaw(raw.toStdString())) parts_.controller->presentation = *p;
}

QVariantList SettingsAdapter::presentationItems() const {
    QVariantList list;
    for (auto p : app::allAppPresentations)
        list << QVariantMap{{"raw", toQt(app::rawValue(p))}, {"title", toQt(app::title(p))}};
    return list;
}

QString SettingsAdapter::presentationCaption() const {
    return toQt(ui::presentationCaption(parts_.controller->presentation.get()));
}

QVariantMap SettingsAdapter::loginCaption() const {
    return captionMap(loginItemCaption(parts_.controller->loginItem->message.get()));
}

QVariantMap SettingsAdapter::virtualDisplayStatus() const {
    // A missing callback counts as unavailable. Nothing subscribes to the callback's answer, so a
    // new one shows only when another source emits changed().
    auto status =
        ui::virtualDisplayStatus(parts_.virtualDisplayAvailable && parts_.virtualDisplayAvailable());
    auto map = symbolMap(status.look);
    map.insert("text", toQt(status.text));
    return map;
}

void SettingsAdapter::arrangeDisplays() {
    parts_.arrangeDisplays();
}

netdiag::OneCableInputs SettingsAdapter::inputs() const {
    // Without a monitor the rows are still built, from default inputs, so callers need no null
    // check.
    return parts_.network ? parts_.network->inputs.get() : netdiag::OneCableInputs{};
}

QVariantList SettingsAdapter::summaryRows() const {
    // Both rows are built from one snapshot, so they cannot describe different moments.
    auto in = inputs();
    return {rowMap(netdiag::OneCableDiagnostic::usbControl(in)),
            rowMap(netdiag::OneCableDiagnostic::iPhoneInternet(in))};
}

QVariantList SettingsAdapter::detailRows() const {
    QVariantList list;
    for (const auto& row : networkDetailRows(inputs())) list << rowMap(row);
    return list;
}

QVariantMap SettingsAdapter::internetCheckButton() const {
    auto button = ui::internetCheckButton(inputs());
    return {{"present", button.present}, {"title", toQt(button.title)}, {"enabled", button.enabled}};
}

void SettingsAdapter::refreshNetwork() {
    if (parts_.network) parts_.network->refresh();
}

void SettingsAdapter::runInternetCheck() {
    if (parts_.network) parts_.network->runInternetCheck();
}

void SettingsAdapter::openNetworkSettings() {
    parts_.openNetworkSettings();
}

QVariantList SettingsAdapter::permissionRows() const {
    auto& c = *parts_.controller;
    QVariantList list;
    // Local network access has no flag of its own: the third argument is whether the discovered
    // list is empty, and the rule derives that row from it.
    for (const auto& row :
         ui::permissionRows(c.permissions->screenRecording.get(), c.permissions->accessibility.get(),
                            c.discovered.get().empty())) {
        auto look = permissionRowLook(row);
        list << QVariantMap{{"kind", permissionKey(row.kind)},  {"title", toQt(row.title)},
                            {"detail", toQt(row.detail)},       {"symbol", toQt(look.status.symbol)},
                            {"color", toQt(look.status.color)}, {"needsAttention", look.needsAttention},
                            {"showsGrant", look.showsGrant},    {"grantToolTip", toQt(look.grantToolTip)}};
    }
    return list;
}

// Other keys, "localNetwork" among them, do nothing; that row offers no grant button.
void SettingsAdapter::grantPermission(const QString& kind) {
    auto& permissions = *parts_.controller->permissions;
    if (kind == QLatin1String("screenRecording"))
        permissions.refresh();
    else if (kind == QLatin1String("accessibility"))
        permissions.requestAccessibility();
}

bool SettingsAdapter::logEnabled() const {
    auto& log = parts_.controller->diagnosticLog;
    return log && log->enabled.get();
}

bool SettingsAdapter::logHasData() const {
    auto& log = parts_.controller->diagnosticLog;
    return log && log->hasData.get();
}

QString SettingsAdapter::logMessage() const {
    auto& log = parts_.controller->diagnosticLog;
    return log ? toQt(log->message.get()) : QString();
}

void SettingsAdapter::setLogEnabled(bool enabled) {
    if (auto& log = parts_.controller->diagnosticLog) log->setEnabled(enabled);
}

void SettingsAdapter::clearLog() {
    if (auto& log = parts_.controller->diagnosticLog) log->clear();
}

void SettingsAdapter::exportReport() {
    // The exporter is a plain pointer that this class does not own, so it must outlive the
    // adapter. start() does not wait for the user's choice; the report is written once the dialog
    // answers.
    if (parts_.exporter) parts_.exporter->start(parts_.controller->diagnosticLog);
}

}  // namespace sv::ui
