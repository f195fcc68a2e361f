#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

class BaseField;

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
// The longest referenced value a formula takes, in characters: values are bound to the
// statement, not written into it, so only memory bounds them. A formula that reads a longer one
// fails, and its field shows why.
constexpr qsizetype maxValueLength = 1000000;
// The text with every "'" doubled.
QString escaped(QString plain);
// A value already escaped (quotes doubled) as SQL: in single quotes, a NUL spliced in as char(0).
QString literal(const QString& escaped);
// The quoted form of a result: the text escaped and in single quotes.
QString quoted(const QString& plain);
// A value as plain text: one pair of outer quotes dropped, and when the quotes inside all come in
// pairs, the value is a quoted form and they are undoubled.
QString plainValue(const QString& text);
// A computed text for one property. Shown or uploaded, a value built from fields that is empty
// is the empty text; the properties read as a truth value (visible, required, readonly, a
// validation) keep the empty literal "''" that conditions were written against.
QString conditionResult(const QString& key, const QString& result);
// The field properties a text's references read from a field's context, as calculateFormula
// finds them: fields missing from the registry and references without a property are left out.
QList<std::pair<const BaseField*, QString>> readProperties(const BaseField& context, const QString& text);
} // namespace FormulaText
