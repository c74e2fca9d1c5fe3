/*
 * Turns an icon id from QML into a tinted image. requestImage splits the id into name and colour,
 * and render loads the SVG from the resources, writes the colour into its text and paints it on a
 * transparent image. A name that is malformed, absent or not valid SVG ends in a null image.
 */
#include "ui/SymbolImageProvider.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace sv::ui {

QImage SymbolImageProvider::render(const QString& name, const QColor& color, QSize size) {
    // Names are those of the files in the set; nothing else reaches the path.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9]+(\\.[A-Za-z0-9]+)*$"));
    // The pattern admits no slash and no empty part between dots, so "../x" and "a..b" stop here.
    if (!valid.match(name).hasMatch()) return {};
    QFile file(QStringLiteral(":/sundervale/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    auto svg = file.readAll();
    // The colour goes in before parsing. HexRgb drops the alpha, which the painter's opacity puts
    // back below.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    // Without a usable requested size the icon's own default size applies.
    if (!size.isValid() || size.isEmpty()) size = renderer.defaultSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter);
    return image;
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    auto slash = id.lastIndexOf(QLatin1Char('/'));
    QString name = slash < 0 ? id : id.left(slash);
    // "gear/ff0000" gives the name "gear" and the colour #ff0000; with no slash, or a colour that
    // does not parse, black is used.
    QColor color = slash < 0 ? QColor(Qt::black) : QColor(QLatin1Char('#') + id.mid(slash + 1));
    if (!color.isValid()) color = Qt::black;
    auto image = render(name, color, requestedSize);
    if (size) *size = image.size();
    return image;
}

}  // namespace sv::ui
