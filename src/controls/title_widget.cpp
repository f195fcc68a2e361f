/*
 * Puts a title field on screen as one wrapping label: buildBody makes the label empty, and
 * refreshBody fills it with the live text in the current colour.
 */
#include "controls/title_widget.h"
#include "ui/plain_label.h"

#include <QLabel>
#include <QVBoxLayout>

TitleWidget::TitleWidget(std::shared_ptr<BaseField> field, QWidget* parent)
    : FieldControl(std::move(field), false, std::nullopt, parent) {
    FormulaFlags::readPreferenceOnly();
    start();
}

void TitleWidget::buildBody(QVBoxLayout* body) {
    body->setContentsMargins(0, 8, 0, 0);
    _title = new PlainLabel(body->parentWidget());
    _title->setObjectName(QStringLiteral("title"));
    _title->setWordWrap(true);
    body->addWidget(_title);
}

void TitleWidget::refreshBody() {
    styleCaption(_title, live(QStringLiteral("titleText")), textColor());
}
