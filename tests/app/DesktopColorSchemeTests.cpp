// The desktop's colour scheme read from a settings portal of the test's own,
// on a private session bus: the first answer, later changes, and a portal
// that only knows the older Read method.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <vector>

#include "app/DesktopColorScheme.h"
#include "dbus/PrivateSecretService.h"
#include "qt/QtTest.h"

using namespace sv::app;
using sv::testing::processUntil;

namespace {

// Plays the settings portal on the bus: remote calls reach its public slots, and the class info
// sets the D-Bus interface name they are exported under. QDBusContext lets a slot answer its
// current call with an error.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  public:
    FakePortal(QDBusConnection bus, unsigned scheme, bool knowsReadOne)
        : bus_(std::move(bus)), scheme_(scheme), knowsReadOne_(knowsReadOne) {}

    // The new value is stored before the signal goes out, so a read prompted by the signal already
    // gets it.
    void change(unsigned scheme) {
        scheme_ = scheme;
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.Settings"),
                                                 QStringLiteral("SettingChanged"));
        // The QDBusVariant wrapper makes the third argument a D-Bus variant; a bare unsigned would
        // change the signal's signature.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        bus_.send(signal);
    }

  public slots:
    // Slot names become D-Bus member names, so renaming one changes what callers can reach.
    QDBusVariant ReadOne(const QString& group, const QString& key) {
        if (!knowsReadOne_) {
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                           QStringLiteral("no ReadOne"));
            // Once an error reply is sent, Qt ignores the slot's return value; this only satisfies
            // the return type.
            return {};
        }
        return value(group, key);
    }
    // The older method wraps the value in one more variant.
    QDBusVariant Read(const QString& group, const QString& key) {
        return QDBusVariant(QVariant::fromValue(value(group, key)));
    }

  private:
    // Shared by both read slots. With scheme_ at 1, ReadOne answers variant(1) and Read answers
    // variant(variant(1)).
    QDBusVariant value(const QString& group, const QString& key) {
        if (group != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), key);
            return {};
        }
        return QDBusVariant(QVariant::fromValue(scheme_));
    }

    QDBusConnection bus_;
    unsigned scheme_;
    bool knowsReadOne_;
};

TEST(DesktopColorScheme, FollowsTheSettingsPortal) {
    SV_REQUIRE_QT_X();
#if defined(__SANITIZE_THREAD__)
    // Qt's D-Bus thread drops the last reference to strings this thread made,
    // counted by Qt's atomics inside its own uninstrumented library on one
    // side and inline in this program on the other: ThreadSanitizer sees only
    // half of that hand-over.
    GTEST_SKIP() << "ThreadSanitizer cannot follow Qt's D-Bus string hand-over";
#endif
    EXPECT_EQ(colorSchemeFromPortal(0), ColorScheme::noPreference);
    EXPECT_EQ(colorSchemeFromPortal(1), ColorScheme::dark);
    EXPECT_EQ(colorSchemeFromPortal(2), ColorScheme::light);
    // A number with no meaning of its own falls back to no preference.
    EXPECT_EQ(colorSchemeFromPortal(7), ColorScheme::noPreference);

    for (bool knowsReadOne : {true, false}) {
        SCOPED_TRACE(knowsReadOne ? "ReadOne" : "Read only");
        sv::testing::PrivateSessionBus bus;
        ASSERT_TRUE(bus.running()) << bus.error();
        // Qt keeps connections by name across the process, so each pass uses its own: portal-1 and
        // app-1, then portal-0 and app-0.
        const QString portalName = QStringLiteral("portal-%1").arg(knowsReadOne);
        const QString appName = QStringLiteral("app-%1").arg(knowsReadOne);
        {
            auto portalBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), portalName);
            ASSERT_TRUE(portalBus.isConnected());
            FakePortal portal(portalBus, 1, knowsReadOne);
            // The object is exported before the service name is claimed, so whoever finds the name
            // also finds the object.
            ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                                 QDBusConnection::ExportAllSlots));
            ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

            // Declared before the watcher, whose callback holds a reference to it, so it is
            // destroyed after the watcher.
            std::vector<ColorScheme> seen;
            auto appBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), appName);
            DesktopColorScheme scheme(appBus, [&](ColorScheme s) { seen.push_back(s); });
            // Waiting for dark before the first change proves the initial read; the later waits
            // keep one change from overtaking another.
            ASSERT_TRUE(processUntil([&] { return scheme.scheme() == ColorScheme::dark; }));
            portal.change(2);
            ASSERT_TRUE(processUntil([&] { return scheme.scheme() == ColorScheme::light; }));
            portal.change(0);
            ASSERT_TRUE(processUntil([&] { return scheme.scheme() == ColorScheme::noPreference; }));
            // Comparing the whole list also catches repeated, missing or misordered callbacks,
            // which the waits alone would let through.
            EXPECT_EQ(seen, (std::vector<ColorScheme>{ColorScheme::dark, ColorScheme::light,
                                                      ColorScheme::noPreference}));
        }
        // The inner block has ended, so the portal, the watcher and the local connection handles
        // are gone before the named connections are dropped, while the bus still runs.
        QDBusConnection::disconnectFromBus(portalName);
        QDBusConnection::disconnectFromBus(appName);
    }
}

}  // namespace

#include "DesktopColorSchemeTests.moc"
