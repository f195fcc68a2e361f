#pragma once
// The door of a text to Qt's layout that is not cut for display: a text reaches a widget, item,
// model role, header, title, tooltip, dialog or painter either as the cut (TextClip::displayCut,
// TextClip::lineCut, made at the call), as the program's own literal or number, or through one of
// these. scripts/shown-door, on the compiler's syntax tree, fails on any other way.
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextDocument;

namespace ShownText {
// An editor's value, whole: what the seller edits is what is stored, so a box that edits a value
// holds all of it. Only a box the seller asked for, or a value short enough for a box to lay out
// at once (see isLong), comes this way.
void editorValue(QLineEdit* box, const QString& value);
void editorValue(QPlainTextEdit* box, const QString& value);
// How many lines an editor's document takes, wrapped at `width`: the editor lays its value out
// whole anyway, and its height follows.
int editorLines(const QTextDocument* doc, qreal width);
// Markup on a rich-text label when it stays within BoundedMarkup's bounds, else its cut as plain text.
void markup(QLabel* label, const QString& markup);
// Whether a value is past what a box lays out within a frame: displayCut would change it.
bool isLong(const QString& value);
// "<n> caracteres": a long value's length, shown beside its head.
QString lengthText(qsizetype length);
} // namespace ShownText
