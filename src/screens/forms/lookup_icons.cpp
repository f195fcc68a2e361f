/*
 * Draws the lookups' icons as simple strokes, passing lineIcon the colour and a function that
 * paints the shape.
 */
#include "screens/forms/lookup_icons.h"

#include "ui/line_icon.h"

#include <QPainter>

namespace LookupIcons {
QIcon search(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawEllipse(QRectF(4, 4, 11, 11));
        // The circle has its centre at 9.5 and a radius of 5.5, so its rim lies near 13.4 on the
        // diagonal, where the handle begins.
        p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
    });
}

QIcon locationSearching(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawEllipse(QRectF(6, 6, 12, 12));
        p.drawLine(12, 2, 12, 6);
        p.drawLine(12, 18, 12, 22);
        p.drawLine(2, 12, 6, 12);
        p.drawLine(18, 12, 22, 12);
    });
}
} // namespace LookupIcons
