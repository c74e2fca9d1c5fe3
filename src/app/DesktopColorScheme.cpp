/*
 * Asks the settings portal for the colour scheme over D-Bus at construction, then follows its
 * change signal. The asynchronous reply handled in read and the signal handled in settingChanged
 * take the same path: unwrap the value, map it with colorSchemeFromPortal, hand it to take. take
 * holds the last scheme and calls back only on a difference. An error, or a value that is not an
 * unsigned number, leaves the scheme as it was.
 */
#include "app/DesktopColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <optional>

namespace sv::app {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The value inside however many variants the portal's version wraps it in
// (Read adds one more than ReadOne); none unless it is an unsigned number.
std::optional<unsigned> unwrap(QVariant value) {
    // A reply holding variant(variant(1)) takes two passes and leaves 1. Anything nested deeper
    // than four is still a variant after the loop and fails the type check.
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.userType() != QMetaType::UInt) return std::nullopt;
    return value.toUInt();
}

}  // namespace

ColorScheme colorSchemeFromPortal(unsigned value) {
    switch (value) {
        case 1:
            return ColorScheme::dark;
        case 2:
            return ColorScheme::light;
        default:
            return ColorScheme::noPreference;
    }
}

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, std::function<void(ColorScheme)> changed,
                                       QObject* parent)
    : QObject(parent), bus_(std::move(bus)), changed_(std::move(changed)) {
    if (!bus_.isConnected()) return;
    // Subscribed before the first read is sent, so a change made while that reply is under way is
    // not missed.
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QDBusMessage)));
    read("ReadOne");
}

DesktopColorScheme::~DesktopColorScheme() = default;

// ReadOne first; portals older than it answer with an error, and Read then.
void DesktopColorScheme::read(const char* method) {
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                               QString::fromLatin1(method));
    call << appearance << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const bool first = QByteArray(method) == "ReadOne";
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, first](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // Only the first call may fall back, and only when the method is unknown, so a failing
            // Read cannot start another round.
            if (first && reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"))
                read("Read");
            return;
        }
        if (auto value = unwrap(reply.arguments().first())) take(colorSchemeFromPortal(*value));
    });
}

// (group, key, value): the color-scheme key of the appearance group only.
void DesktopColorScheme::settingChanged(const QDBusMessage& message) {
    const auto args = message.arguments();
    // The count is checked first, since the indexing after it relies on three arguments.
    if (args.size() != 3 || args[0].toString() != appearance || args[1].toString() != colorSchemeKey) return;
    if (auto v = unwrap(args[2])) take(colorSchemeFromPortal(*v));
}

void DesktopColorScheme::take(ColorScheme scheme) {
    if (scheme == scheme_) return;
    // Stored before the callback runs, so scheme() already gives the new value inside it.
    scheme_ = scheme;
    if (changed_) changed_(scheme);
}

}  // namespace sv::app
