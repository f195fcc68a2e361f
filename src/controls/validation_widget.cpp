/*
 * Stacks the formula panel above a wrapped message label. The live `validation` value decides
 * whether that content shows, while the message text is looked up separately at each refresh.
 */
#include "controls/validation_widget.h"

#include "forms/base_field.h"
#include "ui/plain_label.h"

#include <QLabel>
#include <QVBoxLayout>

ValidationWidget::ValidationWidget(std::shared_ptr<BaseField> field, QWidget* parent)
    : FieldControl(std::move(field), false, FormulaFlags::validation, parent) {
    start();
}

void ValidationWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    body->setContentsMargins(0, 8, 0, 0);
    body->addWidget(makePanel(parent));
    _message = new PlainLabel(parent);
    _message->setObjectName(QStringLiteral("message"));
    _message->setWordWrap(true);
    body->addWidget(_message);
}

bool ValidationWidget::contentVisible() const {
    return isVisibleValue(live(QStringLiteral("validation")));
}

FormulaPanel::Lines ValidationWidget::formulaLines() const {
    // An absent property is written as "null", so the panel tells it apart from one that is
    // present but empty.
    const auto orNull = [](const std::optional<QString>& v) { return v.value_or(QStringLiteral("null")); };
    return {{QStringLiteral("ID:"), field().realId},
            {QStringLiteral("Validación:"), orNull(field().properties.get(QStringLiteral("validation")))},
            {QStringLiteral("Calculated validación:"),
             orNull(field().calculatedProperties.get(QStringLiteral("validation")))}};
}

void ValidationWidget::refreshBody() {
    // The message as computed, the text the refusal and the filled form carry: a reference in it
    // shows its field's value, never its brackets.
    const auto computed = field().calculatedProperties.get(QStringLiteral("message"));
    // Only an absent computed message falls back to the definition's text; a computed message that
    // is empty still wins and leaves the label empty.
    styleText(_message, computed ? *computed : field().properties.value(QStringLiteral("message")),
              textColor());
}
