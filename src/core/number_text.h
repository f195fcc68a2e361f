#pragma once
#include <QString>
#include <optional>

// The one place that writes numbers as text: the shortest decimal text of a double (for JSON,
// upload records and formula results) and the canonical text of a number a user typed.
namespace NumberText {

// Shortest fixed-notation text that reads back as the same finite double, always with a
// fractional part ("4.0", "0.0000001").
QString shortestFixed(double value);
// Shortest text that reads back as the same finite double: fixed notation with a fractional
// part between 1e-6 (inclusive) and 1e21 (exclusive) in magnitude, exponent form outside
// ("1e-7", "1e+21").
QString shortestDouble(double value);

// A typed number with a decimal comma, as Spanish-speaking users write it, read with the point
// ("1,5" -> "1.5"); any other text unchanged, so that "1,2,3" or "1.234,5" stay no number.
QString withDecimalPoint(const QString& typed);

// The canonical text of a typed number, or nothing when the text is not one. A whole number
// (optional minus, decimal digits, 64-bit) gives plain digits ("007" -> "7", "-0" -> "0"); a
// decimal number (digits with one point or one comma, "1." and ".5" read) or a whole number too
// large for 64 bits gives shortestDouble ("1.50" -> "1.5", "2,50" -> "2.5", "0.0000001" -> "1e-7").
std::optional<QString> canonical(const QString& typed);

} // namespace NumberText
