/*
 * Shows a computed value in an editor that the user may type over, or in a plain label when the
 * field is read-only. Typing sets an override that displayText() prefers to the computed value;
 * undo() removes it, recomputes and notifies. Work that stores or recomputes goes through
 * enqueue(), and each queued step holds the field by shared pointer, so it does not depend on the
 * control.
 */
#include "controls/calculated_widget.h"

#include "controls/control_icons.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/formula_engine.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {
const QString kOverride = QStringLiteral("userModifiedText");
}

CalculatedWidget::CalculatedWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : InputControl(std::move(field), inTable, FormulaFlags::calculated, parent) {
    start();
}

// The override counts as soon as it is present, even when empty: a user who deletes all the text
// sees an empty editor, not the computed value again. A computed value that comes out as a lone
// quote is shown as empty.
QString CalculatedWidget::displayText(const BaseField& field) {
    if (auto override = field.calculatedProperties.get(kOverride))
        return *override;
    QString text = FormulaText::plainValue(field.calculatedProperties.value(QStringLiteral("value")));
    if (text == QLatin1String("'"))
        text.clear();
    return text;
}

QString CalculatedWidget::errorText() const {
    return live(QStringLiteral("errorMessage"));
}

QString CalculatedWidget::loadingValue() const {
    return live(QStringLiteral("isLoading"), QStringLiteral("1"));
}

FormulaPanel::Lines CalculatedWidget::formulaLines() const {
    return {{QStringLiteral("ID:"), field().realId},
            {QStringLiteral("Formula:"),
             field().properties.get(QStringLiteral("formula")).value_or(QStringLiteral("null"))}};
}

QWidget* CalculatedWidget::buildInput(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("calculatedValue"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    _editor = new UnderlinedLineEdit(box);
    _editor->setObjectName(QStringLiteral("textCalculated"));
    // textEdited is sent for the user's edits but not for setText(), so filling the editor in
    // refreshInput() does not create an override.
    connect(_editor, &QLineEdit::textEdited, this, &CalculatedWidget::typed);
    watchLength(_editor);
    row->addWidget(_editor, 1);
    _undo = new QToolButton(box);
    _undo->setObjectName(QStringLiteral("undoButton"));
    _undo->setAutoRaise(true);
    _undo->setIconSize(QSize(20, 20));
    connect(_undo, &QToolButton::clicked, this, &CalculatedWidget::undo);
    row->addWidget(_undo);
    _plain = new PlainLabel(box);
    _plain->setObjectName(QStringLiteral("calculatedText"));
    _plain->setWordWrap(true);
    // A word longer than the row (a pasted text) is cut at the field's edge, never widening the form.
    _plain->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_plain, 1);
    return box;
}

void CalculatedWidget::refreshInput() {
    const QString readonly = live(QStringLiteral("readonly"), QStringLiteral("0"));
    // Only the calculated `readonly` can lock the field: when it is absent the field is editable
    // whatever its plain properties say. When present, "0" leaves it editable and any other value,
    // such as "1", locks it.
    const bool editable =
        !field().calculatedProperties.contains(QStringLiteral("readonly")) || readonly == QLatin1String("0");
    const QString text = displayText(field());
    const QColor color = textColor();
    _editor->setVisible(editable);
    _undo->setVisible(editable);
    _plain->setVisible(!editable);
    // Setting the same text again would move the cursor while the user types, so equal text is
    // left alone.
    if (_editor->text() != text)
        ShownText::editorValue(_editor, text);
    _editor->setInk(color);
    setIcon(_undo, ControlIcons::undo(color));
    styleText(_plain, text, color);
}

void CalculatedWidget::typed(const QString& text) {
    // Into the live map without notice, then stored with the field's state so that it survives
    // leaving the form and a restart.
    field().calculatedProperties.set(kOverride, text);
    enqueue([field = fieldPtr()]() { return field->storeState(); });
}

void CalculatedWidget::undo() {
    // The override must go first, since displayText() would otherwise go on showing it over the
    // recomputed value.
    enqueue([field = fieldPtr()]() { return field->setProperty(kOverride, std::nullopt); });
    enqueue([field = fieldPtr()]() -> QCoro::Task<> {
        if (auto* calculated = qobject_cast<PelmoCalculatedField*>(field.get()))
            return calculated->reCalculate();
        // A field of another class gets an empty task, so the queue has something to await. The
        // inner lambda captures nothing, so its coroutine does not refer to a temporary that is
        // gone.
        return []() -> QCoro::Task<> { co_return; }();
    });
    // The editor shows the recomputed value at the notice that follows.
    enqueue([field = fieldPtr()]() -> QCoro::Task<> {
        field->notifyListeners();
        return []() -> QCoro::Task<> { co_return; }();
    });
}
