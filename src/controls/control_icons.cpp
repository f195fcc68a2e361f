/*
 * Gives the small control icons from a cache shared by all controls in the process. Each function
 * passes its kind, its colour and a painting callback to cached, which runs the callback only when
 * that pair has not been asked for before. A callback may therefore depend on nothing but the
 * colour: any other input would be frozen into the first picture drawn.
 */
#include "controls/control_icons.h"

#include "ui/line_icon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {
// The values serve only as cache keys within one run, so their order is free, but each icon needs
// its own or it would be given another's picture.
enum class Kind : quint64 { clear, undo, calendar, clock, dropdownArrow, phone };

// Drawn once per kind and colour: the controls ask again at every refresh. Kept to the end of the
// process (never freed, so no pixmap outlives the application object); GUI thread only.
QIcon cached(Kind kind, const QColor& color, const std::function<void(QPainter&)>& paint) {
    static auto* icons = new QHash<quint64, QIcon>;
    // The kind fills the upper 32 bits and the colour, with its alpha, the lower 32, so two pairs
    // cannot collide. For example undo, 1, in opaque black, 0xFF000000, gives 0x1FF000000. The
    // same colour at another opacity is a separate entry.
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
        // Both barbs start at (6, 10), where the path begins, so the arrow points left, back along
        // the stroke.
        p.drawLine(6, 10, 10, 6);
        p.drawLine(6, 10, 10, 14);
    });
}

QIcon calendar(const QColor& color) {
    return cached(Kind::calendar, color, [color](QPainter& p) {
        p.drawRoundedRect(4, 6, 16, 14, 2, 2);
        // Fills the top 4 of the page's 14 units, y 6 to 10, as the header band; the two rings
        // cross its upper edge.
        p.fillRect(4, 6, 16, 4, color);
        p.drawLine(8, 3, 8, 7);
        p.drawLine(16, 3, 16, 7);
    });
}

QIcon clock(const QColor& color) {
    return cached(Kind::clock, color, [](QPainter& p) {
        p.drawEllipse(4, 4, 16, 16);
        // Both hands start at (12, 12), the centre of the 16-unit circle.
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
    // A filled handset: an outline this small reads as an empty box.
    return cached(Kind::phone, color, [color](QPainter& p) {
        QPainterPath path;
        path.moveTo(6.62, 10.79);
        path.cubicTo(8.06, 13.62, 10.38, 15.93, 13.21, 17.38);
        path.lineTo(15.41, 15.18);
        path.cubicTo(15.68, 14.91, 16.08, 14.82, 16.43, 14.94);
        path.cubicTo(17.55, 15.31, 18.76, 15.51, 20, 15.51);
        path.cubicTo(20.55, 15.51, 21, 15.96, 21, 16.51);
        path.lineTo(21, 20);
        path.cubicTo(21, 20.55, 20.55, 21, 20, 21);
        path.cubicTo(10.61, 21, 3, 13.39, 3, 4);
        path.cubicTo(3, 3.45, 3.45, 3, 4, 3);
        path.lineTo(7.5, 3);
        path.cubicTo(8.05, 3, 8.5, 3.45, 8.5, 4);
        path.cubicTo(8.5, 5.25, 8.7, 6.45, 9.07, 7.57);
        path.cubicTo(9.18, 7.92, 9.1, 8.31, 8.82, 8.59);
        // Closes the outline with a straight line from (8.82, 8.59) back to (6.62, 10.79).
        path.closeSubpath();
        p.fillPath(path, color);
    });
}
} // namespace ControlIcons
