#pragma once
#include <QStringView>

// How much markup from a server a rich-text label may be given. Qt's layout of nested tables
// doubles its time with every level, and deep or long markup costs seconds and gigabytes; past
// these bounds the caller shows the text as plain text instead.
namespace BoundedMarkup {
inline constexpr int maxDepth = 16;       // elements open at once
inline constexpr int maxElements = 200;   // elements in all
inline constexpr int maxTables = 4;       // tables in all, so never deeper than this either
inline constexpr int maxCells = 100;      // table cells in all
inline constexpr int maxLineBreaks = 200; // line breaks written in the text
inline constexpr qsizetype maxLength = 8000;

// True when the markup stays inside every bound above, so that a label lays it out in a frame or
// two. Elements that the parser closes by themselves (a new "p", "li", "tr", "td" over an open one
// of the same name) and empty ones ("br", "hr") are counted the way Qt nests them.
bool fits(QStringView markup);
} // namespace BoundedMarkup
