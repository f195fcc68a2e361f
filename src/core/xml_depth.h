#pragma once
#include <QString>

// XML from the server that is read into a tree (form definitions, a visit's fill information):
// nesting past the limit is refused before a tree is built, which for a deeply nested text takes
// minutes.
namespace XmlDepth {
inline constexpr int maxDepth = 100;
// Raises PelmoError "XmlParserException: the <what> is nested deeper than 100 elements", or
// "XmlParserException: <doctypeRefusal(what)>". A text that is not well-formed passes: its parser
// reports that.
void check(const QString& xml, const QString& what);

// No XML the server sends has a DOCTYPE, and one can declare entities that a few kilobytes expand
// to gigabytes: every reader of server XML refuses it when the reader meets it, before any entity
// is used. "the <what> carries a DOCTYPE, which is not accepted".
QString doctypeRefusal(const QString& what);
} // namespace XmlDepth
