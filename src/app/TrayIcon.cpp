/*
 * Paints the tray icon itself and runs the popup that belongs to it. Looks reach the tray through
 * setLook(), which stores the look, renders it at several sizes for the desktop's colour scheme
 * and swaps the icon and tooltip; the constructor and the scheme watcher call it again with the
 * stored look. Clicks go to togglePopup(). The first showPopup() builds the QML view, and later
 * ones reuse it. placePopup() works from the icon's current geometry, so it runs at each showing
 * and again when the view's height changes.
 */
#include "app/TrayIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/Text.h"
#include "ui/SymbolImageProvider.h"
#include "ui/UiEngine.h"

namespace sv::app {

QString TrayIconLook::accessibleLabel() const {
    return showsDot() ? QString::fromStdString(tr("Sundervale update available"))
                      : QStringLiteral("Sundervale");
}

namespace {

struct IconColors {
    QColor glyph;
    QColor dot;
    // Drawn around the glyph and the dot where the panel's shade is unknown,
    // so that one of the two stands out on a dark panel and on a light one.
    std::optional<QColor> halo;
};

// The dot has the glyph's colour in each case. Only noPreference leaves the switch and gets a
// halo: a dark glyph with a light rim.
IconColors colorsFor(ColorScheme scheme) {
    // Dark enough, and light enough, to stand out 3:1 from the panel also at
    // the dimmed opacity.
    const QColor dark(0x1d, 0x1d, 0x1f), light(0xf5, 0xf5, 0xf7);
    switch (scheme) {
        case ColorScheme::dark:
            return {light, light, std::nullopt};
        case ColorScheme::light:
            return {dark, dark, std::nullopt};
        case ColorScheme::noPreference:
            break;
    }
    return {dark, dark, light};
}

// `shape` (its alpha) spread by `radius` pixels and filled with `color`.
QImage spread(const QImage& shape, int radius, const QColor& color) {
    // Stamps the shape at each offset within a rounded disc. With radius 1 the limit is 2, so all
    // nine offsets count; with radius 2 it is 6, so (2,1) is drawn and the corner (2,2) is not.
    QImage out(shape.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (dx * dx + dy * dy <= radius * radius + radius) p.drawImage(dx, dy, shape);
    // SourceIn keeps the alpha gathered so far and replaces only the colour, so the symbol's own
    // colour doesn't matter here.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

}  // namespace

// Works in two layers: halo and symbol are first joined at full strength in `glyph`, then that
// picture is dimmed onto `image` and the dot is added on top. It uses no member state, so the
// result depends on the arguments and the symbol alone.
QImage TrayIcon::render(const TrayIconLook& look, int size, ColorScheme scheme) {
    const auto colors = colorsFor(scheme);
    // One pixel at sizes 16 to 32 (32 / 22 rounds to 1) and two at 48.
    const int haloRadius = std::max(1, int(std::lround(size / 22.0)));
    QImage glyph(size, size, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        QPainter painter(&glyph);
        auto symbol =
            ui::SymbolImageProvider::render(QStringLiteral("MenuBarIcon"), colors.glyph, QSize(size, size));
        if (colors.halo) painter.drawImage(0, 0, spread(symbol, haloRadius, *colors.halo));
        painter.drawImage(0, 0, symbol);
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dimmed as one picture: the halo never shows through the glyph.
    painter.setOpacity(look.opacity());
    painter.drawImage(0, 0, glyph);
    if (look.showsDot()) {
        // Back to full strength, so the dot stays clear over a glyph dimmed to 0.6.
        painter.setOpacity(1.0);
        double d = std::max(4.0, size * 5.0 / 22.0);
        // Top right corner, half a pixel in from both edges: at size 22 the dot is 5 wide and
        // spans 16.5 to 21.5. At size 16 the minimum diameter of 4 applies.
        QRectF dot(size - d - 0.5, 0.5, d, d);
        painter.setPen(Qt::NoPen);
        if (colors.halo) {
            painter.setBrush(*colors.halo);
            painter.drawEllipse(dot.adjusted(-haloRadius, -haloRadius, haloRadius, haloRadius));
        }
        painter.setBrush(colors.dot);
        painter.drawEllipse(dot);
    }
    return image;
}

TrayIcon::TrayIcon(ui::UiEngine& ui, QObject* parent) : QObject(parent), ui_(ui) {
    // scheme_ is still null here, so this first icon is drawn for noPreference, with the halo. The
    // watcher's callback ignores its argument, because setLook() asks scheme_ itself.
    setLook(look_);
    scheme_ = std::make_unique<DesktopColorScheme>(
        QDBusConnection::sessionBus(), [this](ColorScheme) { setLook(look_); }, this);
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
    auto scheme = scheme_ ? scheme_->scheme() : ColorScheme::noPreference;
    // One picture for each size lets the tray take a fitting one, with its halo and dot computed
    // for that size, instead of scaling another.
    for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(QPixmap::fromImage(render(look, size, scheme)));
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
            // Losing focus closes the popup only if it has had focus since the last showPopup().
            // Without the flag, an activeChanged that arrives before the window gets focus could
            // close it at once.
            if (popup_ && popup_->isVisible() && !popup_->isActive() && popupWasActive_) hidePopup();
            if (popup_ && popup_->isActive()) popupWasActive_ = true;
        });
        // The view takes its size from the QML root, so content can change the height while the
        // popup is open. Above an icon, the top edge depends on that height.
        connect(popup_.get(), &QWindow::heightChanged, this, [this] { placePopup(); });
    }
    // Reset before show(), so that an activation from an earlier opening doesn't count for this
    // one.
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
    // screenAt() gives null when the icon's centre lies on no screen. With no screen at all the
    // popup keeps its position.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QSize size = popup_->size();
    // Without icon geometry, a flat strip at the top right stands in for the icon. On a 1920x1080
    // area at the origin its centre is x 1906, so a popup 300 wide would start at 1756 and is
    // clamped to 1619, with y at 3.
    if (anchor.isEmpty()) anchor = QRect(area.right() - 24, area.top(), 24, 0);
    // Below an icon in the upper half of the screen, above one in the lower half.
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.center().y() < area.center().y() ? anchor.bottom() + 4 : anchor.top() - size.height() - 4;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A popup larger than the area is aligned to its left or top edge.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height()));
    popup_->setPosition(x, y);
}

}  // namespace sv::app
