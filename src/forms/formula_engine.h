#pragma once
#include <QList>
#include <QString>
#include <QVariant>

// The text side of the formula engine: finding references and writing values as SQL text.
namespace FormulaText {
// One "[...]" reference: where it stands in the text and what is inside the brackets.
struct Reference {
    qsizetype start;
    qsizetype length;
    QString inner;
};
// The references of a text, left to right (the pattern \[([^\]]+)\]).
QList<Reference> references(const QString& text);
bool hasReference(const QString& text);
// A property whose reference names a row field to be read row by row (a table's no-duplicates
// rule): it is never computed at the level of the field that holds it.
bool isRowReference(const QString& key);
// An SQL result value as text: integers in decimal, reals as the shortest text that reads back
// with a fractional part ("6.0", "0.30000000000000004"), NULL as "null".
QString valueText(const QVariant& value);
// A value already escaped (quotes doubled) in single quotes.
QString literal(const QString& escaped);
} // namespace FormulaText
