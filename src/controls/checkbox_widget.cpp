/*
 * Shows a field's "1" as a ticked box and turns taps into writes to the field. The box never
 * toggles itself: the event filter takes the clicks and the space key before QCheckBox sees them,
 * toogleCheckBoxValue writes the opposite of the live value, and refreshBody sets the tick from
 * the field. The field is thus the only holder of the state, and a tick that was not written
 * cannot appear.
 */
#include "controls/checkbox_widget.h"

#include "forms/base_field.h"
#include "ui/plain_label.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// The box as the form draws it on every platform style: a square outlined in the text colour,
// filled with it when ticked, the tick in the background colour.
class TickBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    void setColors(const QColor& fill, const QColor& tick) {
        _fill = fill;
        _tick = tick;
        update();
    }
    QSize sizeHint() const override { return {kSide + 4, kSide + 4}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.5);
        // Centred in the height, two pixels from the left: in a widget 22 high the square starts
        // at (2, 2) and ends at (20, 20).
        const QRectF square(2, (height() - kSide) / 2.0, kSide, kSide);
        p.setPen(QPen(_fill, 2));
        p.setBrush(isChecked() ? QBrush(_fill) : QBrush(Qt::NoBrush));
        // The pen is two pixels wide and straddles its path, so the path is drawn one pixel in to
        // keep the outline inside the square.
        p.drawRoundedRect(square.adjusted(1, 1, -1, -1), 2, 2);
        if (hasFocus()) {
            p.setPen(QPen(_fill, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        if (!isChecked())
            return;
        QPainterPath tick;
        // The tick's corners are fractions of the side, so it scales with kSide; with the square
        // at (2, 2) the stroke starts at about (5.96, 11.36).
        tick.moveTo(square.left() + kSide * 0.22, square.top() + kSide * 0.52);
        tick.lineTo(square.left() + kSide * 0.42, square.top() + kSide * 0.72);
        tick.lineTo(square.left() + kSide * 0.80, square.top() + kSide * 0.30);
        p.setPen(QPen(_tick, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
    bool hitButton(const QPoint&) const override { return true; }

private:
    static constexpr int kSide = 18;
    QColor _fill = Qt::black;
    QColor _tick = Qt::white;
};
} // namespace

CheckboxWidget::CheckboxWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::checkbox, parent) {
    // Called here and not left to the base constructor, since virtual calls made while the base is
    // being built do not reach this class's overrides.
    start();
}

void CheckboxWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    body->addWidget(makePanel(parent));
    _row = new QWidget(parent);
    _row->setObjectName(QStringLiteral("checkboxRow"));
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 4, 0, 4);
    _box = new TickBox(_row);
    // The box shows the field; a tap asks for the change, which comes back through the field.
    _box->setFocusPolicy(Qt::StrongFocus);
    _box->installEventFilter(this);
    row->addWidget(_box);
    _caption = new PlainLabel(_row);
    _caption->setObjectName(QStringLiteral("caption"));
    _caption->setWordWrap(true);
    row->addWidget(_caption, 1);
    _row->installEventFilter(this);
    _caption->installEventFilter(this);
    body->addWidget(_row);
}

bool CheckboxWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _box || watched == _row || watched == _caption) {
        // Presses are swallowed so that QCheckBox cannot start a toggle of its own; the change is
        // asked for on release. The second press of a double click arrives as its own event type
        // and needs the same treatment.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                toogleCheckBoxValue();
            // Ending the event here also keeps a click on the caption from passing on to the row,
            // whose filter would toggle a second time.
            return true;
        }
        if (event->type() == QEvent::KeyPress && watched == _box) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Select) {
                toogleCheckBoxValue();
                return true;
            }
        }
    }
    return FieldControl::eventFilter(watched, event);
}

void CheckboxWidget::toogleCheckBoxValue() {
    // Disabling the box is not enough for a read-only field: the row and the caption stay enabled
    // and their clicks still arrive here.
    if (live(QStringLiteral("readonly")) == QLatin1String("1"))
        return;
    // Negates the field's value, not the box's state. Anything but "1", an empty value included,
    // counts as unticked and becomes "1".
    const bool ticked = live(QStringLiteral("value")) != QLatin1String("1");
    write(QStringLiteral("value"), ticked ? QStringLiteral("1") : QStringLiteral("0"));
    write(QStringLiteral("textValue"), ticked ? QStringLiteral("Si") : QStringLiteral("No"));
    write(QStringLiteral("booleanValue"), ticked ? QStringLiteral("Verdadero") : QStringLiteral("Falso"));
}

void CheckboxWidget::refreshBody() {
    const QColor color = textColor();
    _box->setChecked(live(QStringLiteral("value")) == QLatin1String("1"));
    const bool readOnly = live(QStringLiteral("readonly")) == QLatin1String("1");
    _box->setEnabled(!readOnly);
    // The cast holds because buildBody puts nothing but a TickBox in _box.
    static_cast<TickBox*>(_box)->setColors(color, backgroundColor());
    _caption->setVisible(!inTable());
    styleCaption(_caption, field().calculatedProperties.value(QStringLiteral("label")), color);
}
