/*
 * Makes the widgets that stand inside grid cells: read-only text for the compact view, and editors
 * or fallback boxes for the detailed one. The text and number editors read their field's
 * properties through live(), send user input back through write(), and bring their boxes in line
 * with the field in refreshBody. That method leaves the boxes' text alone while writes are
 * pending, so a value still under way does not overwrite what the user typed. Long texts are shown
 * as a short head with a button, and edited whole in a dialog.
 */
#include "controls/table_grid_cells.h"

#include "controls/table_grid_math.h"
#include "controls/underlined_input.h"
#include "controls/unsupported_field_box.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace TableGridCells {

QWidget* detailedContent(const GridCellArgs& args) {
    // The control type supplies its own builder for grid cells. A type code that is unknown, or
    // known but without such a builder, ends in the unsupported box instead of a missing cell.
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
    // An empty value is replaced by the type's icon, or by a question mark when it has none, so
    // the cell does not look blank. It gets no tooltip.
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
    // Measured at the same 11 points the label is styled with below; the height limit of two lines
    // holds only while both agree.
    const QFontMetrics metrics(f);
    QStringList lines = display.split(QLatin1Char('\n'));
    // Three lines "a", "b", "c" become "a" and "b…". Only line breaks count here: one long line
    // that wraps further is cut by the maximum height below, without an ellipsis.
    if (lines.size() > 2) {
        lines = lines.mid(0, 2);
        lines.last() += QStringLiteral("\u2026");
    }
    FieldControl::styleText(text, lines.join(QLatin1Char('\n')), QColor(0x61, 0x61, 0x61), 11);
    text->setWordWrap(true);
    text->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
    row->addWidget(text, 1);
    const auto caption = field.calculatedProperties.get(QStringLiteral("label"));
    // The tooltip carries the uncut display text, headed by the field's label or, without one, by
    // its type code.
    cell->setToolTip(plainToolTip((caption ? *caption : field.type) + QStringLiteral(": ") + display));
    return cell;
}

} // namespace TableGridCells

// The class name becomes the selector, so the frame applies to that kind of widget alone. HexArgb
// keeps the colour's alpha: the grey 0x61, 0x61, 0x61 turns into #ff616161.
QString gridBoxStyle(const QString& className, const QColor& color) {
    return QStringLiteral("%1 { border: 1px solid #9E9E9E; border-radius: 4px; padding: 2px 4px; color: %2; "
                          "background: white; font-size: 12pt; }")
        .arg(className, color.name(QColor::HexArgb));
}

// ---------------------------------------------------------------------------------------------

GridTextEditor::GridTextEditor(std::shared_ptr<BaseField> field, QWidget* parent)
    : GridEditor(std::move(field), parent) {
    // Called from this constructor because virtual calls made while a base class is still being
    // constructed do not reach the derived class.
    start();
}

// Creates all three forms of the editor at once: the single line, the multi-line box and the head
// with its button. refreshBody then shows one of them, so a changed property needs no new widgets.
void GridTextEditor::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    _line = new QLineEdit(parent);
    _line->setObjectName(QStringLiteral("gridText"));
    takeWholeValues(_line);
    // textEdited fires for the user's typing but not for setText, so this box needs no guard like
    // the one below.
    connect(_line, &QLineEdit::textEdited, this, &GridTextEditor::edited);
    body->addWidget(_line);
    _lines = new QPlainTextEdit(parent);
    _lines->setObjectName(QStringLiteral("gridTextLines"));
    QFont f = _lines->font();
    f.setPointSize(12);
    _lines->setFixedHeight(QFontMetrics(f).lineSpacing() * 3 + 12);
    // textChanged also fires when the program sets the text; _setting keeps such changes from
    // being written back to the field as if typed.
    connect(_lines, &QPlainTextEdit::textChanged, this, [this] {
        if (!_setting)
            edited(_lines->toPlainText());
    });
    body->addWidget(_lines);
    _long = new QWidget(parent);
    _long->setObjectName(QStringLiteral("gridTextLong"));
    auto* row = new QHBoxLayout(_long);
    row->setContentsMargins(0, 0, 0, 0);
    _head = new PlainLabel(_long);
    _head->setObjectName(QStringLiteral("gridTextHead"));
    _head->setWordWrap(true);
    row->addWidget(_head, 1);
    _open = new QPushButton(QStringLiteral("Ver todo"), _long);
    _open->setObjectName(QStringLiteral("gridTextOpen"));
    connect(_open, &QPushButton::clicked, this, [this] { openWhole(); });
    row->addWidget(_open, 0, Qt::AlignTop);
    _long->hide();
    body->addWidget(_long);
}

QWidget* GridTextEditor::editor() const {
    return live(QStringLiteral("multiline")) == QLatin1String("1") ? static_cast<QWidget*>(_lines) : _line;
}

QString GridTextEditor::text() const {
    // While the head is shown both boxes have been emptied, so the field is the only place that
    // holds the text.
    if (_showsHead)
        return live(QStringLiteral("value"));
    return editor() == _line ? _line->text() : _lines->toPlainText();
}

bool GridTextEditor::showsHead() const {
    return _showsHead;
}

QWidget* GridTextEditor::openWhole() {
    // The dialog belongs to the window, not to this editor, so it can stay open when the grid and
    // its cells are rebuilt; WA_DeleteOnClose frees it.
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("gridTextWhole"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(TextClip::lineCut(live(QStringLiteral("label"))));
    auto* layout = new QVBoxLayout(dialog);
    auto* box = new QPlainTextEdit(dialog);
    box->setObjectName(QStringLiteral("gridTextWholeBox"));
    ShownText::editorValue(box, live(QStringLiteral("value")));
    const bool readOnly = live(QStringLiteral("readonly")) == QLatin1String("1");
    box->setReadOnly(readOnly);
    layout->addWidget(box);
    auto* buttons = new QDialogButtonBox(
        readOnly ? QDialogButtonBox::Close : QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // button() returns null for a button the box was not given, and which ones exist depends on
    // readOnly; hence the tests.
    if (auto* ok = buttons->button(QDialogButtonBox::Ok))
        ok->setText(QStringLiteral("Aceptar"));
    if (auto* cancel = buttons->button(QDialogButtonBox::Cancel))
        cancel->setText(QStringLiteral("Cancelar"));
    if (auto* close = buttons->button(QDialogButtonBox::Close))
        close->setText(QStringLiteral("Cerrar"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The editor may be gone by the time the user accepts. The pointer is then null, the text is
    // dropped, and the dialog still closes.
    QPointer<GridTextEditor> self(this);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [self, dialog, box] {
        if (self)
            self->edited(box->toPlainText());
        dialog->accept();
    });
    dialog->resize(480, 640);
    dialog->show();
    return dialog;
}

// The single line, the multi-line box and the dialog all store their text through here.
void GridTextEditor::edited(const QString& text) {
    write(QStringLiteral("value"), text);
}

void GridTextEditor::refreshBody() {
    const bool multiline = live(QStringLiteral("multiline")) == QLatin1String("1");
    const bool readOnly = live(QStringLiteral("readonly")) == QLatin1String("1");
    const QString value = live(QStringLiteral("value"));
    const QColor color = textColor();
    // A box the seller is typing in keeps its text, however long it grows.
    const bool typing = _line->hasFocus() || _lines->hasFocus();
    // Focus is what counts as typing. Without that test a text would turn into its head, and the
    // box vanish, at the keystroke that makes it long.
    _showsHead = !typing && ShownText::isLong(value);
    _line->setVisible(!multiline && !_showsHead);
    _lines->setVisible(multiline && !_showsHead);
    _long->setVisible(_showsHead);
    if (_showsHead) {
        // The boxes let go of a value they would lay out whole.
        if (!_line->text().isEmpty())
            _line->clear();
        if (!_lines->document()->isEmpty()) {
            // The flag covers the clear() because its textChanged would otherwise store an empty
            // value over the long text.
            _setting = true;
            _lines->clear();
            _setting = false;
        }
        styleText(_head,
                  TextClip::displayCut(value, TextClip::lineHead, 2) + QLatin1Char('\n') +
                      ShownText::lengthText(value.size()),
                  color, 12);
    } else if (!writesPending()) {
        // The box keeps the user's text while its writes are on their way.
        if (_line->text() != value)
            ShownText::editorValue(_line, value);
        // Both boxes are kept current, also the hidden one, so a change of multiline finds its
        // text ready. Equal text is not set again, as replacing a box's text resets the cursor and
        // the undo history.
        if (_lines->toPlainText() != value) {
            _setting = true;
            ShownText::editorValue(_lines, value);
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
    // The hint only influences on-screen keyboards and does not check input, so other text can
    // still arrive; markBox deals with that.
    _box->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // shown text: an editor keeps the value whole
    ShownText::editorValue(_box, live(QStringLiteral("value")));
    connect(_box, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The mark is updated with the keystroke itself and does not wait for the write to come
        // back through refreshBody.
        markBox();
        write(QStringLiteral("value"), TableGridMath::numberEditorValue(text));
    });
    body->addWidget(_box);
}

void GridNumberEditor::refreshBody() {
    const QString value = live(QStringLiteral("value"));
    // The box's text is compared in its stored form, so a number typed in another notation for the
    // same value stays as the user wrote it.
    if (TableGridMath::numberEditorValue(_box->text()) != value && !writesPending())
        // shown text: an editor keeps the value whole
        ShownText::editorValue(_box, value);
    _box->setReadOnly(live(QStringLiteral("readonly")) == QLatin1String("1"));
    markBox();
}

bool GridNumberEditor::isMarkedInvalid() const {
    // A blank box counts as no value rather than a wrong one, so "" and "  " are not marked.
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
