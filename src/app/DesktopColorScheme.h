#pragma once
// The desktop's colour scheme as the settings portal tells it
// (org.freedesktop.appearance color-scheme): dark, light, or no preference
// where the portal says none or does not run. Read without blocking the GUI
// thread, and followed while the program runs.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <functional>

class QDBusPendingCallWatcher;

namespace sv::app {

enum class ColorScheme { noPreference, dark, light };

// The portal's number for the scheme: 1 dark, 2 light, anything else none.
ColorScheme colorSchemeFromPortal(unsigned value);

class DesktopColorScheme final : public QObject {
    Q_OBJECT
  public:
    // `changed` runs on the GUI thread whenever the scheme read differs from
    // the one before (starting from no preference).
    DesktopColorScheme(QDBusConnection bus, std::function<void(ColorScheme)> changed,
                       QObject* parent = nullptr);
    ~DesktopColorScheme() override;

    ColorScheme scheme() const { return scheme_; }

  private slots:
    void settingChanged(const QDBusMessage& message);

  private:
    void read(const char* method);
    void take(ColorScheme scheme);

    QDBusConnection bus_;
    std::function<void(ColorScheme)> changed_;
    ColorScheme scheme_ = ColorScheme::noPreference;
};

}  // namespace sv::app
