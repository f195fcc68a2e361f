#include "ui/shown_text.h"

#include "core/text_clip.h"
#include "ui/bounded_markup.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace ShownText {

void editorValue(QLineEdit* box, const QString& value) {
    // shown text: an editor keeps the value whole
    box->setText(value);
}

void editorValue(QPlainTextEdit* box, const QString& value) {
    // shown text: an editor keeps the value whole
    box->setPlainText(value);
}

int editorLines(const QTextDocument* doc, qreal width) {
    int lines = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (width <= 0) {
            ++lines;
            continue;
        }
        // shown text: an editor's own document, laid out whole by the editor itself
        QTextLayout layout(block.text(), doc->defaultFont());
        layout.setTextOption(doc->defaultTextOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

void markup(QLabel* label, const QString& markup) {
    if (BoundedMarkup::fits(markup)) {
        label->setTextFormat(Qt::RichText);
        // shown text: markup within BoundedMarkup's bounds
        label->setText(markup);
        return;
    }
    label->setTextFormat(Qt::PlainText);
    label->setText(TextClip::displayCut(markup));
}

bool isLong(const QString& value) {
    // displayCut never lengthens a text within its bounds: a quick test of the size first.
    if (value.size() > TextClip::displayHead)
        return true;
    return TextClip::displayCut(value) != value;
}

QString lengthText(qsizetype length) {
    return QStringLiteral("%1 caracteres").arg(length);
}

} // namespace ShownText
