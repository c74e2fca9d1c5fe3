/*
 * Draws the tray icon and runs the popup that opens from it. setLook turns a TrayIconLook into
 * pixmaps through render, and activating the icon goes through togglePopup to showPopup, which
 * creates the QML view on first use and reuses it afterwards. placePopup positions the view from
 * the icon's geometry, on each showing and whenever its height changes.
 */
#include "app/qt/TrayIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "core/Text.h"
#include "ui/SymbolImageProvider.h"
#include "ui/UiEngine.h"

namespace sv::app {

QString TrayIconLook::accessibleLabel() const {
    return showsDot() ? QString::fromStdString(tr("Sundervale update available"))
                      : QStringLiteral("Sundervale");
}

QImage TrayIcon::render(const TrayIconLook& look, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity());
    auto symbol = ui::SymbolImageProvider::render(QStringLiteral("MenuBarIcon"), QColor(0x3c, 0x3c, 0x43),
                                                  QSize(size, size));
    painter.drawImage(0, 0, symbol);
    if (look.showsDot()) {
        // The dimming applies to the symbol only; the dot is drawn at full strength.
        painter.setOpacity(1.0);
        // Scales as 5 pixels on a 22 pixel icon with a floor of 4: size 16 would give 3.6 and gets
        // 4, size 48 gives about 10.9.
        double d = std::max(4.0, size * 5.0 / 22.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1d, 0x1d, 0x1f));
        painter.drawEllipse(QRectF(size - d - 0.5, 0.5, d, d));
    }
    return image;
}

TrayIcon::TrayIcon(ui::UiEngine& ui, QObject* parent) : QObject(parent), ui_(ui) {
    // Gives the icon a picture before it can be made visible.
    setLook(look_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
            reason == QSystemTrayIcon::DoubleClick)
            togglePopup();
    });
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::hostAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setPresent(bool present) {
    if (!present) hidePopup();
    icon_.setVisible(present);
}

bool TrayIcon::present() const {
    return icon_.isVisible();
}

bool TrayIcon::embedded() const {
    return icon_.isVisible() && !icon_.geometry().isEmpty();
}

void TrayIcon::setLook(const TrayIconLook& look) {
    look_ = look;
    QIcon icon;
    // Several sizes are supplied so that the tray can take one near its own instead of scaling a
    // single picture.
    for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(QPixmap::fromImage(render(look, size)));
    icon_.setIcon(icon);
    icon_.setToolTip(look.accessibleLabel());
}

void TrayIcon::showPopup() {
    if (!popup_) {
        popup_ = std::make_unique<QQuickView>(&ui_.engine(), nullptr);
        popup_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        popup_->setTitle(QStringLiteral("Sundervale"));
        popup_->setResizeMode(QQuickView::SizeViewToRootObject);
        popup_->setSource(ui::UiEngine::view(QStringLiteral("TrayPopup.qml")));
        // Clicking elsewhere closes it, as a menu would.
        connect(popup_.get(), &QWindow::activeChanged, this, [this] {
            // Losing focus closes the popup only if it has had focus since it was last shown;
            // otherwise an inactive report during opening would hide it at once.
            if (popup_ && popup_->isVisible() && !popup_->isActive() && popupWasActive_) hidePopup();
            if (popup_ && popup_->isActive()) popupWasActive_ = true;
        });
        connect(popup_.get(), &QWindow::heightChanged, this, [this] { placePopup(); });
    }
    popupWasActive_ = false;
    popup_->show();
    placePopup();
    popup_->raise();
    popup_->requestActivate();
}

void TrayIcon::hidePopup() {
    if (popup_) popup_->hide();
}

void TrayIcon::togglePopup() {
    if (popup_ && popup_->isVisible())
        hidePopup();
    else
        showPopup();
}

void TrayIcon::placePopup() {
    if (!popup_) return;
    QRect anchor = icon_.geometry();
    QScreen* screen =
        anchor.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(anchor.center());
    // screenAt returns null when the point lies on no screen.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QSize size = popup_->size();
    if (anchor.isEmpty()) anchor = QRect(area.right() - 24, area.top(), 24, 0);
    // Below an icon in the upper half of the screen, above one in the lower half.
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.center().y() < area.center().y() ? anchor.bottom() + 4 : anchor.top() - size.height() - 4;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A popup larger than the area then sits at its left or top edge.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height()));
    popup_->setPosition(x, y);
}

}  // namespace sv::app
