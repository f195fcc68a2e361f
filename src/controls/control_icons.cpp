#include "controls/control_icons.h"

#include "ui/line_icon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {
enum class Kind : quint64 { clear, undo, calendar, clock, dropdownArrow, phone };

// Drawn once per kind and colour: the controls ask again at every refresh. Kept to the end of the
// process (never freed, so no pixmap outlives the application object); GUI thread only.
QIcon cached(Kind kind, const QColor& color, const std::function<void(QPainter&)>& paint) {
    static auto* icons = new QHash<quint64, QIcon>;
    const quint64 key = (quint64(kind) << 32) | color.rgba();
    auto it = icons->constFind(key);
    if (it == icons->cend())
        it = icons->insert(key, lineIcon(color, paint));
    return *it;
}
} // namespace

namespace ControlIcons {
QIcon clear(const QColor& color) {
    return cached(Kind::clear, color, [](QPainter& p) {
        p.drawLine(6, 6, 18, 18);
        p.drawLine(18, 6, 6, 18);
    });
}

QIcon undo(const QColor& color) {
    return cached(Kind::undo, color, [](QPainter& p) {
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
    return cached(Kind::calendar, color, [color](QPainter& p) {
        p.drawRoundedRect(4, 6, 16, 14, 2, 2);
        p.fillRect(4, 6, 16, 4, color);
        p.drawLine(8, 3, 8, 7);
        p.drawLine(16, 3, 16, 7);
    });
}

QIcon clock(const QColor& color) {
    return cached(Kind::clock, color, [](QPainter& p) {
        p.drawEllipse(4, 4, 16, 16);
        p.drawLine(12, 12, 12, 7);
        p.drawLine(12, 12, 16, 14);
    });
}

QIcon dropdownArrow(const QColor& color) {
    return cached(Kind::dropdownArrow, color, [color](QPainter& p) {
        QPainterPath path;
        path.moveTo(7, 10);
        path.lineTo(17, 10);
        path.lineTo(12, 15);
        path.closeSubpath();
        p.fillPath(path, color);
    });
}

QIcon phone(const QColor& color) {
    return cached(Kind::phone, color, [](QPainter& p) {
        p.drawRoundedRect(8, 3, 8, 18, 2, 2);
        p.drawPoint(12, 18);
    });
}
} // namespace ControlIcons
