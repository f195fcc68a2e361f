/*
 * Paints the larger control icons through one local helper, draw, which fixes the doubled scale
 * for them all. Outlines use the pen that lineIcon prepares; solid parts are given the colour
 * explicitly, which is why some callbacks capture it. The three GPS icons share crosshair and
 * differ in what is added to it.
 */
#include "controls/code_icons.h"

#include "ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace CodeIcons {
namespace {
// Drawn on a doubled pixmap so the large buttons stay sharp.
QIcon draw(const QColor& color, const std::function<void(QPainter&)>& paint) {
    return lineIcon(color, paint, 2);
}

void crosshair(QPainter& p) {
    // The ring reaches from 5 to 19 on both axes, so each of the four ticks ends exactly on it.
    p.drawEllipse(QPointF(12, 12), 7, 7);
    p.drawLine(12, 2, 12, 5);
    p.drawLine(12, 19, 12, 22);
    p.drawLine(2, 12, 5, 12);
    p.drawLine(19, 12, 22, 12);
}
} // namespace

QIcon barcodeScan(const QColor& color) {
    return draw(color, [color](QPainter& p) {
        p.drawLine(3, 7, 3, 3);
        p.drawLine(3, 3, 7, 3);
        p.drawLine(17, 3, 21, 3);
        p.drawLine(21, 3, 21, 7);
        p.drawLine(3, 17, 3, 21);
        p.drawLine(3, 21, 7, 21);
        p.drawLine(17, 21, 21, 21);
        p.drawLine(21, 21, 21, 17);
        // Each pair is a left edge and a width: {9, 2} fills x 9 to 11. The bars are all 10 high,
        // from y 7 to 17.
        const int bars[][2] = {{7, 1}, {9, 2}, {12, 1}, {14, 2}, {17, 1}};
        for (const auto& b : bars)
            p.fillRect(b[0], 7, b[1], 10, color);
    });
}

QIcon nfc(const QColor& color) {
    return draw(color, [](QPainter& p) {
        p.drawRoundedRect(4, 3, 16, 18, 3, 3);
        // Starts at 300 degrees and runs 120 anticlockwise, through three o'clock to 60, so the
        // wave bulges to the right. Both waves are centred on (12, 12), with radii 4 and 7.
        p.drawArc(QRectF(8, 8, 8, 8), 300 * 16, 120 * 16);
        p.drawArc(QRectF(5, 5, 14, 14), 300 * 16, 120 * 16);
    });
}

QIcon locationPin(const QColor& color) {
    return draw(color, [color](QPainter& p) {
        QPainterPath path;
        path.moveTo(12, 22);
        path.cubicTo(5, 14, 5, 11, 5, 9);
        // The curve before ends at (5, 9), the arc's own start at 180 degrees, so no joining line
        // is added. The negative sweep goes clockwise over the top to (19, 9), where the next
        // curve begins.
        path.arcTo(QRectF(5, 2, 14, 14), 180, -180);
        path.cubicTo(19, 11, 19, 14, 12, 22);
        path.closeSubpath();
        p.fillPath(path, color);
        // The eye is painted white over the filled pin, not cut out, so it stays white on any
        // background.
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 9), 2.5, 2.5);
    });
}

QIcon hourglass(const QColor& color) {
    return draw(color, [](QPainter& p) {
        p.drawLine(6, 3, 18, 3);
        p.drawLine(6, 21, 18, 21);
        QPainterPath path;
        path.moveTo(7, 3);
        path.lineTo(17, 3);
        path.lineTo(12, 12);
        path.lineTo(17, 21);
        path.lineTo(7, 21);
        path.lineTo(12, 12);
        path.closeSubpath();
        p.drawPath(path);
    });
}

QIcon gpsFixed(const QColor& color) {
    return draw(color, [color](QPainter& p) {
        crosshair(p);
        // Set after crosshair has drawn, or the ring would be filled as well and hide the dot.
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 3, 3);
    });
}

QIcon gpsNotFixed(const QColor& color) {
    return draw(color, [](QPainter& p) { crosshair(p); });
}

QIcon gpsOff(const QColor& color) {
    return draw(color, [](QPainter& p) {
        crosshair(p);
        p.drawLine(3, 3, 21, 21);
    });
}
} // namespace CodeIcons
