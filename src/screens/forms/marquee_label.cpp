#include "screens/forms/marquee_label.h"

#include "core/text_clip.h"

#include <QPainter>
#include <QTimer>

namespace {
constexpr int gapPixels = 60;
}

MarqueeLabel::MarqueeLabel(const QString& text, QWidget* parent)
    // A form's name from the server, measured on every step of the scroll.
    : QWidget(parent), _text(TextClip::displayCut(text)), _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("marqueeTitle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _timer->setInterval(40);
    connect(_timer, &QTimer::timeout, this, &MarqueeLabel::step);
}

bool MarqueeLabel::isScrolling() const {
    return fontMetrics().horizontalAdvance(_text) > width();
}

QSize MarqueeLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(_text), fontMetrics().height()};
}
QSize MarqueeLabel::minimumSizeHint() const {
    return {20, fontMetrics().height()};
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
    const int span = fontMetrics().horizontalAdvance(_text) + gapPixels;
    _offset = (_offset + 1) % span;
    update();
}

void MarqueeLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const int y = (height() + fontMetrics().ascent() - fontMetrics().descent()) / 2;
    if (!isScrolling()) {
        // shown text: cut at construction
        p.drawText(0, y, _text);
        return;
    }
    const int span = fontMetrics().horizontalAdvance(_text) + gapPixels;
    // shown text: cut at construction
    p.drawText(-_offset, y, _text);
    // shown text: cut at construction
    p.drawText(span - _offset, y, _text);
}
