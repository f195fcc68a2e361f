#include "controls/control_icons.h"

#include "ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace ControlIcons {
QIcon clear(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawLine(6, 6, 18, 18);
        p.drawLine(18, 6, 6, 18);
    });
}

QIcon undo(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        QPainterPath path;
        path.moveTo(6, 10);
        path.lineTo(15, 10);
        path.cubicTo(21, 10, 21, 19, 15, 19);
        path.lineTo(9, 19);
        p.drawPath(path);
        p.drawLine(6, 10, 10, 6);
        p.drawLine(6, 10, 10, 14);
    });
}

QIcon calendar(const QColor& color) {
    return lineIcon(color, [color](QPainter& p) {
        p.drawRoundedRect(4, 6, 16, 14, 2, 2);
        p.fillRect(4, 6, 16, 4, color);
        p.drawLine(8, 3, 8, 7);
        p.drawLine(16, 3, 16, 7);
    });
}

QIcon clock(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawEllipse(4, 4, 16, 16);
        p.drawLine(12, 12, 12, 7);
        p.drawLine(12, 12, 16, 14);
    });
}

QIcon dropdownArrow(const QColor& color) {
    return lineIcon(color, [color](QPainter& p) {
        QPainterPath path;
        path.moveTo(7, 10);
        path.lineTo(17, 10);
        path.lineTo(12, 15);
        path.closeSubpath();
        p.fillPath(path, color);
    });
}

QIcon phone(const QColor& color) {
    return lineIcon(color, [](QPainter& p) {
        p.drawRoundedRect(8, 3, 8, 18, 2, 2);
        p.drawPoint(12, 18);
    });
}
} // namespace ControlIcons
