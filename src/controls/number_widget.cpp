#include "controls/number_widget.h"

#include "controls/control_icons.h"
#include "core/number_text.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

NumberWidget::NumberWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable,
                           QWidget* parent)
    : InputControl(std::move(field), inTable, FormulaFlags::number, parent), _key(key) {
    start();
}

QString NumberWidget::storedText(const QString& boxText) {
    if (boxText.isEmpty())
        return {};
    return NumberText::canonical(boxText).value_or(boxText);
}

bool NumberWidget::readsAsNumber(const QString& boxText) {
    return boxText.isEmpty() || NumberText::canonical(boxText).has_value();
}

QString NumberWidget::filtered(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
            c == QLatin1Char(',') || c == QLatin1Char('-'))
            out += c;
    return out;
}

QWidget* NumberWidget::buildInput(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(_key.isEmpty() ? QStringLiteral("numberBox") : _key);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    _box = new UnderlinedLineEdit(box);
    _box->setObjectName(QStringLiteral("editor"));
    _box->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    ShownText::editorValue(_box, live(QStringLiteral("value")));
    connect(_box, &QLineEdit::textEdited, this, &NumberWidget::edited);
    watchLength(_box);
    row->addWidget(_box, 1);
    _clear = new QToolButton(box);
    _clear->setObjectName(QStringLiteral("clearButton"));
    _clear->setAutoRaise(true);
    connect(_clear, &QToolButton::clicked, this, &NumberWidget::clear);
    row->addWidget(_clear);
    column->addLayout(row);
    _boxError = new PlainLabel(box);
    _boxError->setObjectName(QStringLiteral("boxError"));
    _boxError->hide();
    column->addWidget(_boxError);
    return box;
}

void NumberWidget::edited(const QString& typed) {
    const QString text = filtered(typed);
    if (text != typed) {
        // Dropped characters: the caret stays after what was kept before it.
        const int caret = int(filtered(typed.left(_box->cursorPosition())).size());
        ShownText::editorValue(_box, text);
        _box->setCursorPosition(caret);
    }
    markBox(false);
    write(QStringLiteral("value"), storedText(text));
}

void NumberWidget::refreshInput() {
    const QString value = live(QStringLiteral("value"));
    // The box keeps the user's text while it stands for the stored value (or its writes are
    // still on their way).
    if (storedText(_box->text()) != value && !writesPending())
        ShownText::editorValue(_box, value);
    const QColor color = textColor();
    const bool readOnly = live(QStringLiteral("readonly")) == QLatin1String("1");
    _box->setPlaceholderText(TextClip::displayCut(live(QStringLiteral("hint"))));
    _box->setReadOnly(readOnly);
    _box->setInk(color);
    // In a grid cell the button keeps its place and action without an icon.
    setIcon(_clear, inTable() ? QIcon() : ControlIcons::clear(color));
    _clear->setVisible(!value.isEmpty() && !readOnly);
    markBox(_requiredMarked && _box->text().isEmpty());
}

bool NumberWidget::checkBox() {
    // Without its box (an error view fixed when the control was made) the field's value answers.
    const QString text = _box ? _box->text() : live(QStringLiteral("value"));
    const bool missing = live(QStringLiteral("required")) == QLatin1String("1") && text.isEmpty();
    markBox(missing);
    return !missing;
}

void NumberWidget::markBox(bool required) {
    _requiredMarked = required;
    if (!_boxError)
        return; // no box to mark: the error view stands in its place
    // A text that is no number is kept as typed, never as another number; the field's check refuses it.
    QString mark;
    if (required)
        mark = QStringLiteral("Este campo es requerido");
    else if (!readsAsNumber(_box->text()))
        mark = QStringLiteral("El valor debe ser un número válido");
    styleText(_boxError, mark, Qt::red, 12);
    _boxError->setVisible(!mark.isEmpty());
}

QString NumberWidget::boxError() const {
    return !_boxError || _boxError->isHidden() ? QString() : _boxError->text();
}

void NumberWidget::clear() {
    if (_box)
        _box->clear();
    write(QStringLiteral("value"), QString());
}
