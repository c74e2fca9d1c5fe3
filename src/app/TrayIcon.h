#pragma once
// The menu-bar presentation on Linux: an icon in the desktop's tray whose
// click opens a frameless popup holding the connection panel. The icon is the
// application's symbol, dimmed while nothing streams, with a dot while an
// automatic update reminder is pending and the connection is idle, drawn for
// the desktop's colour scheme.

#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <memory>

#include "app/DesktopColorScheme.h"

namespace sv::ui {
class UiEngine;
}

namespace sv::app {

struct TrayIconLook {
    bool running = false;
    bool idle = true;
    bool updatePending = false;
    bool operator==(const TrayIconLook&) const = default;

    bool showsDot() const { return idle && updatePending; }
    double opacity() const { return running ? 1.0 : 0.6; }
    // "Sundervale update available" (localized) with the dot, else "Sundervale".
    QString accessibleLabel() const;
};

class TrayIcon final : public QObject {
    Q_OBJECT
  public:
    explicit TrayIcon(ui::UiEngine& ui, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether a tray host runs on this display now.
    static bool hostAvailable();

    // Shows or removes the icon (and hides the popup with it).
    void setPresent(bool present);
    bool present() const;
    // True once the tray host has embedded the icon (it has a place on screen).
    bool embedded() const;
    void setLook(const TrayIconLook& look);
    const TrayIconLook& look() const { return look_; }

    void showPopup();
    void hidePopup();
    void togglePopup();
    // None until the popup was first opened.
    QQuickView* popup() const { return popup_.get(); }

    // The icon's picture for a look, `size` pixels square, for a panel of the
    // desktop's colour scheme (readable on dark and light panels alike where
    // the desktop states none).
    static QImage render(const TrayIconLook& look, int size, ColorScheme scheme = ColorScheme::noPreference);
    const DesktopColorScheme* colorScheme() const { return scheme_.get(); }

  private:
    void placePopup();

    ui::UiEngine& ui_;
    QSystemTrayIcon icon_;
    std::unique_ptr<DesktopColorScheme> scheme_;
    TrayIconLook look_;
    std::unique_ptr<QQuickView> popup_;
    bool popupWasActive_ = false;
};

}  // namespace sv::app
