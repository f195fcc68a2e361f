#pragma once
#include <QString>

// XML from the server that is read into a tree (form definitions, a visit's fill information):
// nesting past the limit is refused before a tree is built, which for a deeply nested text takes
// minutes.
namespace XmlDepth {
inline constexpr int maxDepth = 100;
// Raises PelmoError "XmlParserException: the <what> is nested deeper than 100 elements". A text
// that is not well-formed passes: its parser reports that.
void check(const QString& xml, const QString& what);
} // namespace XmlDepth
