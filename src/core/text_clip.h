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
} // namespace TextClip
