/*
 * Runs the caller's painting code on a transparent pixmap and wraps the result as an icon; at
 * scale 2 that is 48 by 48 pixels.
 */
#include "ui/line_icon.h"

#include <QPainter>
#include <QPixmap>

QIcon lineIcon(const QColor& color, const std::function<void(QPainter&)>& paint, int scale) {
    QPixmap pixmap(24 * scale, 24 * scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (scale != 1)
        p.scale(scale, scale);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    paint(p);
    return QIcon(pixmap);
}
