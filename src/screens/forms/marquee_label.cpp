/*
 * Draws a single line of text and slides it leftwards in an endless loop while it is wider than
 * the widget. The measured text width drives everything: a resize compares it with the widget's
 * width to start or stop the timer, each tick moves the offset by one pixel and asks for a
 * repaint, and painting draws the prepared text at that offset.
 */
#include "screens/forms/marquee_label.h"

#include "core/text_clip.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QtMath>

namespace {
constexpr int gapPixels = 60;
}

MarqueeLabel::MarqueeLabel(const QString& text, QWidget* parent)
    // A form's name from the server: one line, shaped once.
    : QWidget(parent), _text(TextClip::lineCut(text)), _shown(TextClip::lineCut(text)),
      _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("marqueeTitle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _shown.setTextFormat(Qt::PlainText);
    _shown.setPerformanceHint(QStaticText::AggressiveCaching);
    measure();
    _timer->setInterval(40);
    connect(_timer, &QTimer::timeout, this, &MarqueeLabel::step);
}

void MarqueeLabel::measure() {
    _shown.prepare(QTransform(), font());
    _width = qCeil(_shown.size().width());
}

bool MarqueeLabel::isScrolling() const {
    return _width > width();
}

QSize MarqueeLabel::sizeHint() const {
    return {_width, fontMetrics().height()};
}
QSize MarqueeLabel::minimumSizeHint() const {
    return {20, fontMetrics().height()};
}

void MarqueeLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        measure();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void MarqueeLabel::resizeEvent(QResizeEvent*) {
    if (isScrolling()) {
        if (!_timer->isActive())
            _timer->start();
    } else {
        _timer->stop();
        _offset = 0;
    }
}

void MarqueeLabel::step() {
    // The period is the text plus the gap: a text 200 pixels wide gives offsets 0 to 259. At the
    // wrap back to 0 the second copy has just reached the place where the first one starts, so no
    // jump shows.
    _offset = (_offset + 1) % (_width + gapPixels);
    update();
}

void MarqueeLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const qreal top = (height() - fontMetrics().height()) / 2.0;
    if (!isScrolling()) {
        p.drawStaticText(QPointF(0, top), _shown);
        return;
    }
    const int span = _width + gapPixels;
    p.drawStaticText(QPointF(-_offset, top), _shown);
    p.drawStaticText(QPointF(span - _offset, top), _shown);
}
