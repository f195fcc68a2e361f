/*
 * Paints a dashed line, a spinning arc, a solid background and an SVG picture, and builds two
 * larger widgets from such parts: a label over a dashed line, and a white waiting page. The
 * painted widgets keep what they draw in fields; a change stores the new value and asks for a
 * repaint, and paintEvent reads it back. The underline is measured again at every resize, and the
 * arc's timer runs only between a show and a hide event.
 */
#include "ui/decorations.h"

#include "core/text_clip.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cmath>

DashedLine::DashedLine(const QColor& color, QWidget* parent) : QWidget(parent), _color(color) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The gaps take up what the dashes leave over. For width 60 there are 10 dashes and 9 gaps of
// 20/9, about 2.22, so the last dash starts at 56 and ends at 60. A width under 6 gives no dashes.
QList<double> DashedLine::dashOffsets(double width) {
    constexpr double dash = 4;
    const int count = width > 0 ? int(std::floor(width / 6)) : 0;
    QList<double> out;
    if (count <= 0)
        return out;
    // A single dash has no gap to stretch, and the division below would be by zero.
    if (count == 1)
        return {0.0};
    const double space = (width - count * dash) / (count - 1);
    for (int i = 0; i < count; ++i)
        out << i * (dash + space);
    return out;
}

void DashedLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (double x : dashOffsets(width()))
        p.fillRect(QRectF(x, 0, 4, 1), _color);
}

TextWithDashedUnderline::TextWithDashedUnderline(const QString& label, const QFont& font, const QColor& color,
                                                 QWidget* parent)
    : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    _label = new PlainLabel(label, this);
    _label->setFont(font);
    QPalette p = _label->palette();
    p.setColor(QPalette::WindowText, color);
    _label->setPalette(p);
    // With Ignored, the label's text width sets no minimum for the layout.
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    col->addWidget(_label, 0, Qt::AlignLeft);
    _line = new DashedLine(color, this);
    _line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    col->addWidget(_line, 0, Qt::AlignLeft);
    _line->setFixedWidth(underlineWidth());
}

int TextWithDashedUnderline::underlineWidth() const {
    // The label measured on one line, limited by the space given.
    const double measured =
        QFontMetricsF(_label->font()).horizontalAdvance(TextClip::lineCut(_label->text()));
    // A text measuring 80.3 gets a line of 81 in a widget 200 wide, and of 50 in one 50 wide.
    // Without a width yet, the text alone decides.
    const int limit = width() > 0 ? width() : int(std::ceil(measured));
    return qMin(int(std::ceil(measured)), limit);
}

void TextWithDashedUnderline::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _line->setFixedWidth(underlineWidth());
}

ProgressCircle::ProgressCircle(int size, double strokeWidth, const QColor& color, QWidget* parent)
    : QWidget(parent), _stroke(strokeWidth), _color(color) {
    setFixedSize(size, size);
}

void ProgressCircle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Zero means no timer is running. Show events can come twice without a hide between them, and
    // a second timer would overwrite the id needed to stop the first.
    if (!_timer)
        _timer = startTimer(16);
}

void ProgressCircle::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (_timer) {
        killTimer(_timer);
        _timer = 0;
    }
}

void ProgressCircle::timerEvent(QTimerEvent* event) {
    if (event->timerId() == _timer) {
        // At 8 degrees a tick, 45 ticks make a full turn, about 0.7 seconds at 16 ms each.
        _angle = (_angle + 8) % 360;
        update();
    }
}

void ProgressCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color, _stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The pen is centred on the arc, so half its width falls outside; without the inset the
    // widget's edge would cut it. A stroke of 2.6 gives 1.8 on each side.
    const double inset = _stroke / 2 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt measures arcs in sixteenths of a degree, counterclockwise, so the negative start turns
    // the arc clockwise. A quarter of the circle stays open.
    p.drawArc(r, -_angle * 16, 270 * 16);
}

void FilledBackground::setColour(const QColor& colour) {
    _colour = colour;
    update();
}

void FilledBackground::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(event->rect(), _colour);
}

LogoWithProgressCircle::LogoWithProgressCircle(const QString& message, QWidget* parent)
    : FilledBackground(Qt::white, parent), _message(message) {
    setObjectName(QStringLiteral("logoWithProgressCircle"));
    auto* outer = new QVBoxLayout(this);
    auto* box = new QWidget(this);
    box->setFixedSize(350, 150);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addStretch(1);
    col->addWidget(new SvgPicture(Theme::imagePath(QStringLiteral("logo")), 50, box), 0, Qt::AlignHCenter);
    col->addSpacing(3);
    col->addWidget(new ProgressCircle(25, 2.6, QColor(0x00, 0x45, 0x85), box), 0, Qt::AlignHCenter);
    // Without a message no label is made and messageLabel() stays null, which callers have to
    // expect.
    if (!message.isEmpty()) {
        _messageLabel = new PlainLabel(message, box);
        _messageLabel->setAlignment(Qt::AlignCenter);
        _messageLabel->setWordWrap(true);
        _messageLabel->setContentsMargins(10, 10, 10, 10);
        col->addWidget(_messageLabel);
    }
    col->addStretch(1);
    outer->addStretch(1);
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

SvgPicture::SvgPicture(const QString& path, int height, QWidget* parent)
    : QWidget(parent), _height(height), _renderer(new QSvgRenderer(this)) {
    setPath(path);
}

void SvgPicture::setPath(const QString& path) {
    _path = path;
    // Only the program's own pictures, built into it: never a file on disk.
    if (path.startsWith(QLatin1String(":/")))
        _renderer->load(path); // file open: a resource built into the program (checked above)
    // The width is worked out again here, as another picture may have other proportions.
    setPictureHeight(_height);
}

void SvgPicture::setPictureHeight(int height) {
    _height = height;
    // sizeHint() reads _height, so the new height has to be stored before this.
    setFixedSize(sizeHint());
    update();
}

QSize SvgPicture::sizeHint() const {
    // Without a valid picture the ratio falls back to 1, a square. A picture of 120 by 40 shown at
    // height 50 becomes 150 by 50.
    const QSizeF natural = _renderer->isValid() ? QSizeF(_renderer->defaultSize()) : QSizeF(1, 1);
    const double ratio = natural.height() > 0 ? natural.width() / natural.height() : 1;
    return {int(std::round(_height * ratio)), _height};
}

void SvgPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _renderer->render(&p, QRectF(rect()));
}
