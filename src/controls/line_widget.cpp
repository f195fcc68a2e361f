#include "controls/line_widget.h"

#include <QFrame>
#include <QVBoxLayout>

LineWidget::LineWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : FieldControl(std::move(field), inTable, std::nullopt, parent) {
    setObjectName(key.isEmpty() ? QStringLiteral("lineField") : key);
    FormulaFlags::readPreferenceOnly();
    start();
    if (inTable)
        hide(); // before any other test: a grid cell shows no line and no error
}

// A grid cell never shows the error either.
QString LineWidget::errorText() const {
    return inTable() ? QString() : FieldControl::errorText();
}

void LineWidget::buildBody(QVBoxLayout* body) {
    body->setContentsMargins(0, 4, 0, 4);
    _line = new QFrame(body->parentWidget());
    _line->setObjectName(QStringLiteral("line"));
    _line->setFixedHeight(2);
    _line->setAutoFillBackground(true);
    body->addWidget(_line);
}

void LineWidget::refreshBody() {
    _line->setVisible(!inTable());
    paintBackground(_line, textColor());
}
