#include "controls/table_grid_cells.h"

#include "controls/table_grid_math.h"
#include "controls/underlined_input.h"
#include "controls/unsupported_field_box.h"
#include "forms/base_field.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace TableGridCells {

QWidget* detailedContent(const GridCellArgs& args) {
    const ControlType* type = ControlTypes::find(args.field->type);
    if (!type || !type->gridCell)
        return unsupportedBox(args.field->type, args.parent);
    return type->gridCell(args);
}

QWidget* unsupportedBox(const QString& typeCode, QWidget* parent) {
    return unsupportedFieldBox(typeCode, parent);
}

QWidget* errorCell(const QString& typeCode, QWidget* parent) {
    auto* label = new PlainLabel(parent);
    label->setObjectName(QStringLiteral("cellError"));
    FieldControl::styleText(label, QStringLiteral("Error: ") + typeCode, Qt::red, 10);
    return label;
}

QWidget* compactCell(const BaseField& field, QWidget* parent) {
    const QString display = TableGridMath::displayValue(field.type, field.calculatedProperties);
    const TableGridMath::CellType& type = TableGridMath::cellType(field.type);
    const QString& icon = type.icon;
    const QColor grey(0x9E, 0x9E, 0x9E);
    auto* cell = new QWidget(parent);
    cell->setObjectName(QStringLiteral("compactCell"));
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    if (display.isEmpty()) {
        auto* mark = new PlainLabel(cell);
        mark->setObjectName(QStringLiteral("compactIcon"));
        FieldControl::styleText(mark, icon.isEmpty() ? QStringLiteral("?") : icon, grey, 16);
        mark->setAlignment(Qt::AlignCenter);
        row->addWidget(mark, 1);
        return cell;
    }
    if (!icon.isEmpty() && type.iconBesideValue) {
        auto* mark = new PlainLabel(cell);
        mark->setObjectName(QStringLiteral("compactIcon"));
        FieldControl::styleText(mark, icon, grey, 12);
        row->addWidget(mark);
    }
    auto* text = new PlainLabel(cell);
    text->setObjectName(QStringLiteral("compactText"));
    // At most two lines, the rest cut with an ellipsis.
    QFont f = text->font();
    f.setPointSize(11);
    const QFontMetrics metrics(f);
    QStringList lines = display.split(QLatin1Char('\n'));
    if (lines.size() > 2) {
        lines = lines.mid(0, 2);
        lines.last() += QStringLiteral("\u2026");
    }
    FieldControl::styleText(text, lines.join(QLatin1Char('\n')), QColor(0x61, 0x61, 0x61), 11);
    text->setWordWrap(true);
    text->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
    row->addWidget(text, 1);
    const auto caption = field.calculatedProperties.get(QStringLiteral("label"));
    cell->setToolTip(plainToolTip((caption ? *caption : field.type) + QStringLiteral(": ") + display));
    return cell;
}

} // namespace TableGridCells

QString gridBoxStyle(const QString& className, const QColor& color) {
    return QStringLiteral("%1 { border: 1px solid #9E9E9E; border-radius: 4px; padding: 2px 4px; color: %2; "
                          "background: white; font-size: 12pt; }")
        .arg(className, color.name(QColor::HexArgb));
}

// ---------------------------------------------------------------------------------------------

GridTextEditor::GridTextEditor(std::shared_ptr<BaseField> field, QWidget* parent)
    : GridEditor(std::move(field), parent) {
    start();
}

void GridTextEditor::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    _line = new QLineEdit(parent);
    _line->setObjectName(QStringLiteral("gridText"));
    takeWholeValues(_line);
    // shown text: an editor keeps the value whole
    _line->setText(live(QStringLiteral("value")));
    connect(_line, &QLineEdit::textEdited, this, &GridTextEditor::edited);
    body->addWidget(_line);
    _lines = new QPlainTextEdit(parent);
    _lines->setObjectName(QStringLiteral("gridTextLines"));
    // shown text: an editor keeps the value whole
    _lines->setPlainText(live(QStringLiteral("value")));
    QFont f = _lines->font();
    f.setPointSize(12);
    _lines->setFixedHeight(QFontMetrics(f).lineSpacing() * 3 + 12);
    connect(_lines, &QPlainTextEdit::textChanged, this, [this] {
        if (!_setting)
            edited(_lines->toPlainText());
    });
    body->addWidget(_lines);
}

QWidget* GridTextEditor::editor() const {
    return live(QStringLiteral("multiline")) == QLatin1String("1") ? static_cast<QWidget*>(_lines) : _line;
}

QString GridTextEditor::text() const {
    return editor() == _line ? _line->text() : _lines->toPlainText();
}

void GridTextEditor::edited(const QString& text) {
    write(QStringLiteral("value"), text);
}

void GridTextEditor::refreshBody() {
    const bool multiline = live(QStringLiteral("multiline")) == QLatin1String("1");
    const bool readOnly = live(QStringLiteral("readonly")) == QLatin1String("1");
    const QString value = live(QStringLiteral("value"));
    const QColor color = textColor();
    _line->setVisible(!multiline);
    _lines->setVisible(multiline);
    // The box keeps the user's text while its writes are on their way.
    if (!writesPending()) {
        if (_line->text() != value)
            // shown text: an editor keeps the value whole
            _line->setText(value);
        if (_lines->toPlainText() != value) {
            _setting = true;
            // shown text: an editor keeps the value whole
            _lines->setPlainText(value);
            _setting = false;
        }
    }
    _line->setReadOnly(readOnly);
    _lines->setReadOnly(readOnly);
    _line->setStyleSheet(gridBoxStyle(QStringLiteral("QLineEdit"), color));
    _lines->setStyleSheet(gridBoxStyle(QStringLiteral("QPlainTextEdit"), color));
}

GridNumberEditor::GridNumberEditor(std::shared_ptr<BaseField> field, QWidget* parent)
    : GridEditor(std::move(field), parent) {
    start();
}

void GridNumberEditor::buildBody(QVBoxLayout* body) {
    _box = new QLineEdit(body->parentWidget());
    _box->setObjectName(QStringLiteral("gridNumber"));
    takeWholeValues(_box);
    _box->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // shown text: an editor keeps the value whole
    _box->setText(live(QStringLiteral("value")));
    connect(_box, &QLineEdit::textEdited, this, [this](const QString& text) {
        markBox();
        write(QStringLiteral("value"), TableGridMath::numberEditorValue(text));
    });
    body->addWidget(_box);
}

void GridNumberEditor::refreshBody() {
    const QString value = live(QStringLiteral("value"));
    if (TableGridMath::numberEditorValue(_box->text()) != value && !writesPending())
        // shown text: an editor keeps the value whole
        _box->setText(value);
    _box->setReadOnly(live(QStringLiteral("readonly")) == QLatin1String("1"));
    markBox();
}

bool GridNumberEditor::isMarkedInvalid() const {
    return !_box->text().trimmed().isEmpty() && !TableGridMath::numberEditorNumber(_box->text());
}

void GridNumberEditor::markBox() {
    // A text that is no number is stored as typed, never as another number: the box says so.
    const bool invalid = isMarkedInvalid();
    QString style = gridBoxStyle(QStringLiteral("QLineEdit"), textColor());
    if (invalid)
        style += QStringLiteral(" QLineEdit { border: 2px solid #E53935; }");
    _box->setStyleSheet(style);
    _box->setToolTip(invalid ? QStringLiteral("El valor debe ser un número válido") : QString());
}
