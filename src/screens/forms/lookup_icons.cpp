#include "screens/forms/lookup_icons.h"

#include <QPainter>
#include <QPixmap>
#include <functional>

namespace LookupIcons {
namespace {
QIcon draw(const QColor& color, const std::function<void(QPainter&)>& paint) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    paint(p);
    return QIcon(pixmap);
}
} // namespace

QIcon search(const QColor& color) {
    return draw(color, [](QPainter& p) {
        p.drawEllipse(QRectF(4, 4, 11, 11));
        p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
    });
}

QIcon locationSearching(const QColor& color) {
    return draw(color, [](QPainter& p) {
        p.drawEllipse(QRectF(6, 6, 12, 12));
        p.drawLine(12, 2, 12, 6);
        p.drawLine(12, 18, 12, 22);
        p.drawLine(2, 12, 6, 12);
        p.drawLine(18, 12, 22, 12);
    });
}
} // namespace LookupIcons
