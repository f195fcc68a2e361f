#pragma once
#include <QString>
#include <QStringView>

// Texts from outside (reply bodies, a server's messages) cut before they reach the log or a notice.
namespace TextClip {
// How much of a reply body the log keeps.
inline constexpr qsizetype bodyHead = 4000;
// How much of a server's message a notice or a log line keeps.
inline constexpr qsizetype messageHead = 1000;
// The text's first `keep` characters followed by how many were left out; shorter texts unchanged.
QString clipped(QStringView text, qsizetype keep);
inline QString clipped(const QString& text, qsizetype keep) {
    return text.size() <= keep ? text : clipped(QStringView(text), keep);
}

// How much of a server's text one label shows: Qt lays a word-wrapped label out in a frame or two
// up to about this many characters and lines (each line costs as much as a hundred characters).
inline constexpr qsizetype displayHead = 4000;
inline constexpr qsizetype displayLines = 100;
// The longest run of characters with no place to break a line that a label is given. Qt wraps a
// longer word by trying every character of it against the width, which costs seconds for a few
// thousand characters; runs past this get a zero-width space, so they break there and nothing
// visible changes.
inline constexpr qsizetype displayRun = 80;
inline constexpr QChar runBreak = QChar(0x200B);
// The most marks (combining marks, joiners, variation selectors, tags, skin tones) one character
// carries on a label. Qt places each mark against the ones before it, so one letter with thousands
// of them costs seconds; no script's letters, and no emoji sequence, needs more.
inline constexpr qsizetype displayMarks = 8;
// The deepest a label nests bidi embeddings, overrides and isolates. Qt's bidi pass costs more for
// each level a character sits in, so thousands of nested openers cost a frame or more each time a
// label is laid out; no text nests more than a few, and past this depth an opener is left out
// together with the closer that matches it.
inline constexpr qsizetype displayBidiDepth = 16;
// How far past displayRun a run's break waits for the end of a character (a letter with its
// marks, an emoji sequence, a flag) before it is broken anyway.
inline constexpr qsizetype displayCluster = 32;
// How much of a server's text a line that never wraps (a screen's title) shows: more than the widest
// window holds, and far less than displayHead, since Qt shapes and measures the whole line however
// little of it the bar shows.
inline constexpr qsizetype lineHead = 200;
// How much of a stored server text a screen reads to show it (TableRows::headRow): more than any
// label shows and than the longest markup shown as markup, so that what it shows is what the
// whole text would give.
inline constexpr qsizetype shownHead = 64 * 1024 + 1;
// How much of a stored server text a list reads for each row (TableRows::headRows): a little more
// than a label shows, so that displayCut gives of it exactly what it gives of the whole text.
inline constexpr qsizetype rowHead = displayHead + displayCluster;
// The one way a server's text (or any text that holds one) reaches a label, button, title, list
// row or tooltip: at most `keep` characters and `lines` lines, ending with "…" when cut, at most
// displayMarks marks on one character, bidi controls nested at most displayBidiDepth deep, and no run longer
// than displayRun without a place to break (a break waits for the end of a character, up to displayCluster
// more). Whoever needs the whole text keeps it elsewhere; scripts/shown-texts finds a text set on a widget
// without it.
QString displayCut(const QString& text, qsizetype keep = displayHead, qsizetype lines = displayLines);
// displayCut to one line of at most lineHead characters, for a label that never wraps.
inline QString lineCut(const QString& text) {
    return displayCut(text, lineHead, 1);
}
// Where the piece of `text` that starts at `from` ends, so that displayCut shows the piece whole:
// at most `keep` characters and fewer than `lines` line breaks, after a line break or a space
// where one is near the end. A long text is shown a piece at a time this way.
qsizetype pieceEnd(const QString& text, qsizetype from, qsizetype keep = displayHead,
                   qsizetype lines = displayLines);
// True for a character a line can break after.
bool breaksRun(QChar c);
// True for a code point that belongs to the character before it (what displayMarks counts).
bool isMark(char32_t c);
} // namespace TextClip
