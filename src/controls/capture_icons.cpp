/*
 * Draws each icon as a callback that lineIcon runs with a painter for the given colour. The
 * callbacks set no pen or brush themselves, so the stroke style comes from lineIcon alone. Parts
 * of a picture join only because their coordinates meet, so moving one shape means moving its
 * neighbours.
 */
#include "controls/capture_icons.h"

#include "ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace CaptureIcons {
QIcon camera(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawRoundedRect(3, 7, 18, 13, 2, 2);
        p.drawLine(8, 7, 10, 4);
        p.drawLine(10, 4, 14, 4);
        p.drawLine(14, 4, 16, 7);
        p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
    });
}

QIcon gallery(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawRoundedRect(3, 4, 18, 16, 2, 2);
        p.drawEllipse(QPointF(8.5, 9), 1.5, 1.5);
        QPainterPath hills;
        hills.moveTo(4, 18);
        hills.lineTo(10, 12);
        hills.lineTo(14, 16);
        hills.lineTo(16, 14);
        hills.lineTo(20, 18);
        p.drawPath(hills);
    });
}

QIcon paperClip(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        QPainterPath path;
        // One unbroken stroke: down at x 15, up at 8, down at 13 and up at 10, with a curve at
        // each turn.
        path.moveTo(15, 7);
        path.lineTo(15, 17);
        path.cubicTo(15, 22, 8, 22, 8, 17);
        path.lineTo(8, 6);
        path.cubicTo(8, 2, 13, 2, 13, 6);
        path.lineTo(13, 16);
        path.cubicTo(13, 18, 10, 18, 10, 16);
        path.lineTo(10, 8);
        p.drawPath(path);
    });
}

QIcon trash(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawLine(4, 6, 20, 6);
        p.drawLine(9, 6, 10, 3);
        p.drawLine(10, 3, 14, 3);
        p.drawLine(14, 3, 15, 6);
        p.drawRoundedRect(6, 6, 12, 15, 1, 1);
        p.drawLine(10, 10, 10, 17);
        p.drawLine(14, 10, 14, 17);
    });
}

QIcon rotateRight(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: this
        // starts at twelve and runs 270 degrees, leaving the upper right quarter open. Both barbs
        // start at the arc's top end, (11.5, 5), so the arrow reads clockwise.
        p.drawArc(QRectF(4, 5, 15, 15), 90 * 16, 270 * 16);
        p.drawLine(QPointF(11.5, 5), QPointF(8, 2));
        p.drawLine(QPointF(11.5, 5), QPointF(8, 8.5));
    });
}

QIcon pencil(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        QPainterPath path;
        path.moveTo(4, 20);
        path.lineTo(5, 15);
        path.lineTo(16, 4);
        path.lineTo(20, 8);
        path.lineTo(9, 19);
        path.closeSubpath();
        p.drawPath(path);
        // Both ends lie on the long edges of the shaft, two units in from its blunt end: (16, 4)
        // becomes (14, 6) and (20, 8) becomes (18, 10).
        p.drawLine(14, 6, 18, 10);
    });
}

QIcon save(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawRoundedRect(4, 4, 16, 16, 2, 2);
        p.drawRect(8, 4, 8, 5);
        p.drawRect(7, 13, 10, 7);
    });
}
} // namespace CaptureIcons
