/*
 * Edits a text field in a one-line box or in a multiline box that grows with its text, beside a
 * clear button. Typing goes out through write() to `value`, and refreshInput brings the live
 * values back in, changing the kind of box when `multiline` changes. Once buildInput has run,
 * exactly one of _line and _multi is set, and the other methods choose their path by that.
 * _settingText tells text set by the program from text typed by the user.
 */
#include "controls/text_widget.h"

#include "controls/control_icons.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "ui/shown_text.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

namespace {
bool isMultiline(const BaseField& f) {
    return f.calculatedProperties.value(QStringLiteral("multiline")) == QLatin1String("1");
}
} // namespace

TextWidget::TextWidget(std::shared_ptr<BaseField> field, bool inTable, const QString& key, bool showFormulas,
                       QWidget* parent)
    : InputControl(std::move(field), inTable, showFormulas ? std::optional(FormulaFlags::text) : std::nullopt,
                   parent),
      _key(key) {
    // Comes after _key is set, because buildInput names the input box by it.
    start();
}

QWidget* TextWidget::buildWidget(QWidget* host, std::shared_ptr<BaseField> field, const QString& key,
                                 bool showFormulas, bool inTable) {
    return new TextWidget(std::move(field), inTable, key, showFormulas, host);
}

QWidget* TextWidget::editor() const {
    return _line ? static_cast<QWidget*>(_line) : _multi;
}

QString TextWidget::boxText() const {
    if (_line)
        return _line->text();
    return _multi ? _multi->toPlainText() : QString();
}

QWidget* TextWidget::buildInput(QWidget* parent) {
    _inputBox = new QWidget(parent);
    _inputBox->setObjectName(_key.isEmpty() ? QStringLiteral("textBox") : _key);
    auto* row = new QHBoxLayout(_inputBox);
    row->setContentsMargins(0, 0, 0, 0);
    _clear = new QToolButton(_inputBox);
    _clear->setObjectName(QStringLiteral("clearButton"));
    _clear->setAutoRaise(true);
    connect(_clear, &QToolButton::clicked, this, &TextWidget::clear);
    row->addWidget(_clear);
    // The clear button is already in the row, and makeEditor inserts the editor at index 0, so the
    // editor comes before it both now and after a later change of kind.
    makeEditor(isMultiline(field()));
    setBoxText(live(QStringLiteral("value")));
    return _inputBox;
}

void TextWidget::makeEditor(bool multiline) {
    // Taken before the old box is deleted and put into the new one at the end, so text not yet
    // written survives the change of kind.
    const QString current = boxText();
    delete _line;
    delete _multi;
    _line = nullptr;
    _multi = nullptr;
    auto* row = static_cast<QHBoxLayout*>(_inputBox->layout());
    if (multiline) {
        _multi = new UnderlinedTextEdit(_inputBox);
        _multi->setObjectName(QStringLiteral("editor"));
        _multi->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A new width wraps the text anew.
        _multi->viewport()->installEventFilter(this);
        // This signal also fires when the program sets the text, so _settingText holds back the
        // write, while the height is fitted in both cases. The line box needs no such check, since
        // textEdited fires for user edits only.
        connect(_multi, &QPlainTextEdit::textChanged, this, [this] {
            fitLines();
            if (!_settingText)
                write(QStringLiteral("value"), _multi->toPlainText());
        });
        row->insertWidget(0, _multi, 1);
    } else {
        _line = new UnderlinedLineEdit(_inputBox);
        _line->setObjectName(QStringLiteral("editor"));
        connect(_line, &QLineEdit::textEdited, this,
                [this](const QString& text) { write(QStringLiteral("value"), text); });
        watchLength(_line);
        row->insertWidget(0, _line, 1);
    }
    setBoxText(current);
}

void TextWidget::setBoxText(const QString& text) {
    // Setting an equal text again would needlessly disturb the cursor and the layout.
    if (boxText() == text)
        return;
    _settingText = true;
    if (_line)
        ShownText::editorValue(_line, text);
    else
        ShownText::editorValue(_multi, text);
    _settingText = false;
}

void TextWidget::fitLines() {
    // The box grows line by line with its text as it wraps at the box's width, paragraphs and long
    // lines alike, and so never needs a scroll bar of its own.
    const QTextDocument* doc = _multi->document();
    // The margin lies on both sides: a viewport of 208 with a margin of 4 leaves 200 for the text.
    const qreal width = _multi->viewport()->width() - 2 * doc->documentMargin();
    const int lines = ShownText::editorLines(doc, width);
    const int lineHeight = _multi->fontMetrics().lineSpacing();
    // An empty text still gets one line. Three lines of 16 with a margin of 4 give 48 + 8 + 6 =
    // 62.
    _multi->setFixedHeight(std::max(1, lines) * lineHeight + 2 * int(doc->documentMargin()) + 6);
}

bool TextWidget::eventFilter(QObject* watched, QEvent* event) {
    // Only a change of width counts. fitLines itself changes the height, and reacting to that
    // resize would call it again for nothing.
    if (_multi && watched == _multi->viewport() && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent*>(event)->oldSize().width() !=
            static_cast<QResizeEvent*>(event)->size().width())
        fitLines();
    return InputControl::eventFilter(watched, event);
}

void TextWidget::refreshInput() {
    if (isMultiline(field()) != bool(_multi))
        makeEditor(isMultiline(field()));
    const QString value = live(QStringLiteral("value"));
    const bool readOnly = live(QStringLiteral("readonly")) == QLatin1String("1");
    const QColor color = textColor();
    QWidget* box = editor();
    // While the user types (or their writes are still on their way) the box is theirs;
    // otherwise it follows the value.
    if (!box->hasFocus() && !writesPending())
        setBoxText(value);
    const QString hint = live(QStringLiteral("hint"));
    if (_line) {
        _line->setPlaceholderText(TextClip::displayCut(hint));
        _line->setReadOnly(readOnly);
        _line->setInk(color);
    } else {
        _multi->setPlaceholderText(TextClip::displayCut(hint));
        _multi->setReadOnly(readOnly);
        _multi->setInk(color);
        fitLines();
    }
    setIcon(_clear, ControlIcons::clear(color));
    // Follows the live value, not the text in the box, so the button appears once the typed text
    // has reached the field.
    _clear->setVisible(!value.isEmpty() && !inTable() && !readOnly);
}

void TextWidget::clear() {
    // Setting the box text does not write by itself in either kind of box, so the empty value is
    // written explicitly. The box is emptied here because refreshInput leaves a focused box alone.
    setBoxText(QString());
    write(QStringLiteral("value"), QString());
}
