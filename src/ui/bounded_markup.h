#pragma once
#include <QStringView>

// How much markup from a server a rich-text label may be given. Qt's layout of nested tables
// doubles its time with every level, and deep or long markup costs seconds and gigabytes; past
// these bounds the caller shows the text as plain text instead.
namespace BoundedMarkup {
inline constexpr int maxDepth = 16;     // elements open at once
inline constexpr int maxElements = 200; // elements in all
inline constexpr int maxTables = 4;     // tables in all, so never deeper than this either
// Table cells in all; a cell inside a nested table counts double for each table around it, as
// Qt lays the inner table out again for every pass over the outer one.
inline constexpr int maxCells = 100;
inline constexpr int maxLineBreaks = 200; // line breaks written in the text
inline constexpr qsizetype maxLength = 8000;
// Characters of text with no place to break a line (a space, a line break, a new block): a longer
// word, or a longer line where spaces are kept as written ("pre"), costs seconds to wrap.
inline constexpr qsizetype maxRun = 80;
// Longer texts are not even filtered: they could never come down to maxLength of markup that
// matters, and reading hundreds of thousands of tags would itself hold the window.
inline constexpr qsizetype maxSourceLength = 64 * 1024;

// True when the markup stays inside every bound above, so that a label lays it out in a frame or
// two. Elements that the parser closes by themselves (a new "p", "li", "tr", "td" over an open one
// of the same name) and empty ones ("br", "hr") are counted the way Qt nests them.
bool fits(QStringView markup);
} // namespace BoundedMarkup
