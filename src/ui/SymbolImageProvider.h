#pragma once
// Serves our SVG icon set to QML as "image://symbol/<name>/<rrggbb>": the
// symbol drawn in that colour at the requested size.

#include <QQuickImageProvider>

namespace sv::ui {

class SymbolImageProvider final : public QQuickImageProvider {
  public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The symbol `name` in `color` at `size` device pixels; a null image for a
    // name that is not in the set.
    static QImage render(const QString& name, const QColor& color, QSize size);
};

}  // namespace sv::ui
