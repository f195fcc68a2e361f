/*
 * Draws a round warning button and tells a click from a drag by how far the pointer travels while
 * the left button is held. A press records the starting point, moves turn into a drag once they
 * reach the application's drag distance, and the release ends whichever of the two is under way.
 * The base class gets the release only when no drag began, so a drag never ends in a click.
 */
#include "ui/emergency_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

EmergencyButton::EmergencyButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Emergencia"));
}

void EmergencyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Soft shadow under the disc, as a floating button has.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(QRectF(3, 5, size - 6, size - 6));
    p.setBrush(isDown() ? QColor(0xC6, 0x28, 0x28) : QColor(0xF4, 0x43, 0x36));
    p.drawEllipse(QRectF(2, 2, size - 6, size - 6));

    // Warning triangle with an exclamation mark cut out of it.
    const QPointF c(size / 2.0 - 1, size / 2.0 - 1);
    QPainterPath triangle;
    triangle.moveTo(c + QPointF(0, -11));
    triangle.lineTo(c + QPointF(12, 10));
    triangle.lineTo(c + QPointF(-12, 10));
    triangle.closeSubpath();
    QPainterPath mark;
    mark.addRect(QRectF(c.x() - 1.5, c.y() - 4, 3, 8));
    mark.addRect(QRectF(c.x() - 1.5, c.y() + 5.5, 3, 2.5));
    p.setBrush(Qt::white);
    p.drawPath(triangle.subtracted(mark));
}

void EmergencyButton::mousePressEvent(QMouseEvent* event) {
    // Global positions are used because the holder may move the button during the drag, which
    // would shift local ones.
    _pressGlobal = _lastGlobal = event->globalPosition().toPoint();
    _dragging = false;
    QAbstractButton::mousePressEvent(event);
}

void EmergencyButton::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return QAbstractButton::mouseMoveEvent(event);
    const QPoint global = event->globalPosition().toPoint();
    if (!_dragging && (global - _pressGlobal).manhattanLength() >= QApplication::startDragDistance()) {
        _dragging = true;
        setDown(false); // a drag is not a click
    }
    if (_dragging) {
        // _lastGlobal still holds the press point at the first report, so that report includes the
        // distance travelled before the drag began and the button catches up with the pointer.
        const QPoint delta = global - _lastGlobal;
        _lastGlobal = global;
        if (!delta.isNull())
            emit dragMoved(delta);
    }
}

void EmergencyButton::mouseReleaseEvent(QMouseEvent* event) {
    if (_dragging) {
        _dragging = false;
        setDown(false);
        emit dragEnded();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}
