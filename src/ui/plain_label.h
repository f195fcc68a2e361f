#pragma once
#include <QLabel>
#include <QTextDocument>

#include <array>

#include "core/text_clip.h"

// A label that shows its text exactly as it was given. A plain QLabel guesses rich text from the
// first tag it sees, and an image tag in a server's or a form's text would then load a local file
// (a FIFO freezes the window, /dev/zero exhausts memory). Labels that show markup of the program's
// own set Qt::RichText on purpose.
// A text given at construction is cut for display (TextClip::displayCut): a server's text of
// megabytes, or one long word, would hold the window while Qt lays it out. Texts set later are cut
// by the caller (scripts/shown-texts finds one that is not).
// A word-wrapped label keeps the heights it gave for its last few widths: layouts ask the same
// widths again and again while a page is built, and QLabel lays its whole text out twice for each
// question (once at the width asked, once back at its own), shaping every character each time.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr) : PlainLabel(parent) {
        setText(TextClip::displayCut(text));
    }

    int heightForWidth(int width) const override;

private:
    // What a height depends on besides the width; a label changed in any of them asks QLabel again.
    struct Shape {
        QString text;
        QFont font;
        Qt::TextFormat format = Qt::PlainText;
        Qt::Alignment alignment;
        Qt::TextInteractionFlags interaction;
        bool wordWrap = false;
        int margin = 0;
        int indent = 0;
        QMargins contents;
        bool operator==(const Shape&) const = default;
    };
    struct Known {
        int width = -1;
        int height = 0;
    };
    mutable Shape _shape;
    mutable std::array<Known, 4> _known;
    mutable std::size_t _next = 0;
};

// A tooltip that shows its text as it was given, cut for display: a text Qt would read as markup
// goes escaped.
inline QString plainToolTip(const QString& text) {
    const QString shown = TextClip::displayCut(text);
    if (!Qt::mightBeRichText(shown))
        return shown;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}
