#include "controls/checkbox_widget.h"

#include "forms/base_field.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

CheckboxWidget::CheckboxWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::checkbox, parent) {
    start();
}

void CheckboxWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    body->addWidget(makePanel(parent));
    _row = new QWidget(parent);
    _row->setObjectName(QStringLiteral("checkboxRow"));
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 4, 0, 4);
    _box = new QCheckBox(_row);
    // The box shows the field; a tap asks for the change, which comes back through the field.
    _box->setFocusPolicy(Qt::StrongFocus);
    _box->installEventFilter(this);
    row->addWidget(_box);
    _caption = new QLabel(_row);
    _caption->setObjectName(QStringLiteral("caption"));
    _caption->setWordWrap(true);
    row->addWidget(_caption, 1);
    _row->installEventFilter(this);
    _caption->installEventFilter(this);
    body->addWidget(_row);
}

bool CheckboxWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _box || watched == _row || watched == _caption) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                toogleCheckBoxValue();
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
    if (live(QStringLiteral("readonly")) == QLatin1String("1"))
        return;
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
    // The tick in the background colour on a fill of the text colour.
    _box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid %1; }"
                                       "QCheckBox::indicator:checked { background: %1; image: none; }")
                            .arg(color.name(QColor::HexArgb)));
    _caption->setVisible(!inTable());
    styleCaption(_caption, field().calculatedProperties.value(QStringLiteral("label")), color);
}
