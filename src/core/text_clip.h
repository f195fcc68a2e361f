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
// The text cut for a label: at most `keep` characters and `lines` lines, ending with "…" when cut.
// Whoever needs the whole text keeps it elsewhere.
QString displayCut(const QString& text, qsizetype keep = displayHead, qsizetype lines = displayLines);
} // namespace TextClip
