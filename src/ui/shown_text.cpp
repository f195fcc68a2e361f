#include "ui/shown_text.h"

#include "core/text_clip.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace ShownText {

void editorValue(QLineEdit* box, const QString& value) {
    // shown text: an editor keeps the value whole
    box->setText(value);
}

void editorValue(QPlainTextEdit* box, const QString& value) {
    // shown text: an editor keeps the value whole
    box->setPlainText(value);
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
