#include "controls/underlined_input.h"

#include "forms/formula_engine.h"

#include <QPainter>
#include <QValidator>
#include <limits>

namespace {
constexpr int kUnderline = 2;

void setLook(QWidget* box) {
    QFont f = box->font();
    f.setPointSize(16);
    box->setFont(f);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Window, Qt::transparent);
    box->setPalette(p);
}

// Text and underline in the colour, the placeholder in it at half opacity (as a sheet's `color` gives).
void setInk(QWidget* box, const QColor& color) {
    QPalette p = box->palette();
    if (p.color(QPalette::Text) == color && p.isBrushSet(QPalette::Active, QPalette::Text))
        return;
    QColor placeholder = color;
    placeholder.setAlpha((color.alpha() + 1) / 2);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::PlaceholderText, placeholder);
    box->setPalette(p);
}

// Refuses a text longer than a value can be; the box then keeps the text it had.
class LengthValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& text, int&) const override {
        return text.size() > FormulaText::maxValueLength ? Invalid : Acceptable;
    }
};

void drawUnderline(QWidget* box) {
    QPainter painter(box);
    painter.fillRect(0, box->height() - kUnderline, box->width(), kUnderline,
                     box->palette().color(QPalette::Text));
}
} // namespace

void takeWholeValues(QLineEdit* box) {
    box->setMaxLength(std::numeric_limits<int>::max());
    box->setValidator(new LengthValidator(box));
}

UnderlinedLineEdit::UnderlinedLineEdit(QWidget* parent) : QLineEdit(parent) {
    takeWholeValues(this);
    setFrame(false);
    setTextMargins(0, 0, 0, kUnderline);
    setLook(this);
}

void UnderlinedLineEdit::setInk(const QColor& color) {
    ::setInk(this, color);
}

int UnderlinedLineEdit::boxHeight() const {
    // The line edit's own vertical margin is 1 pixel above and below the text.
    return std::max(fontMetrics().height(), 14) + 2 + kUnderline;
}

QSize UnderlinedLineEdit::sizeHint() const {
    return {QLineEdit::sizeHint().width(), boxHeight()};
}

QSize UnderlinedLineEdit::minimumSizeHint() const {
    return {QLineEdit::minimumSizeHint().width(), boxHeight()};
}

void UnderlinedLineEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    drawUnderline(this);
}

UnderlinedTextEdit::UnderlinedTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 0, 0, kUnderline);
    setLook(this);
}

void UnderlinedTextEdit::setInk(const QColor& color) {
    ::setInk(this, color);
}

// The underline lies in the margin below the viewport, painted with the frame.
bool UnderlinedTextEdit::event(QEvent* event) {
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint)
        drawUnderline(this);
    return handled;
}
