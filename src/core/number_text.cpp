/*
 * Writes doubles as their shortest text and brings typed numbers to one form. Typed text has a
 * single decimal comma turned into a point, is tried as a 64-bit whole number, and otherwise is
 * read as a double and written by shortestDouble, which leaves the middle magnitudes to
 * shortestFixed.
 */
#include "core/number_text.h"

#include <QLocale>
#include <QRegularExpression>
#include <charconv>
#include <cmath>

namespace NumberText {

QString shortestFixed(double value) {
    // 1e308 needs 309 digits in fixed notation.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}

QString shortestDouble(double value) {
    const double magnitude = std::fabs(value);
    // Zero is kept out of the small values, so it is written "0.0" and not with an exponent.
    if (magnitude >= 1e21 || (magnitude != 0 && magnitude < 1e-6)) {
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        QString text = QString::fromLatin1(buf, int(res.ptr - buf));
        // "1e-07" -> "1e-7": no padding of the exponent.
        const int e = int(text.indexOf(QLatin1Char('e')));
        // Steps over the 'e' and the sign, which to_chars always writes. In "1e-07" this is index
        // 3, where the '0' is removed; the loop's limit keeps the last digit.
        const int digits = e + 2;
        while (digits < text.size() - 1 && text.at(digits) == QLatin1Char('0'))
            text.remove(digits, 1);
        return text;
    }
    return shortestFixed(value);
}

QString withDecimalPoint(const QString& typed) {
    if (typed.count(QLatin1Char(',')) != 1 || typed.contains(QLatin1Char('.')))
        return typed;
    QString text = typed;
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return text;
}

std::optional<QString> canonical(const QString& input) {
    const QString typed = withDecimalPoint(input);
    static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
    static const QRegularExpression decimal(QStringLiteral("^-?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    if (whole.match(typed).hasMatch()) {
        bool ok = false;
        const qlonglong n = typed.toLongLong(&ok);
        // Too large for 64 bits, it goes on as a decimal: 1 followed by 22 zeros gives "1e+22".
        if (ok)
            return QString::number(n);
    }
    if (!decimal.match(typed).hasMatch())
        return std::nullopt;
    const QByteArray latin = typed.toLatin1();
    double value = 0;
    const auto res = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    if (res.ec != std::errc() || !std::isfinite(value)) {
        // A form from_chars does not take ("1.", ".5" on some libraries): the C locale's reading.
        bool ok = false;
        value = QLocale::c().toDouble(typed, &ok);
        if (!ok || !std::isfinite(value))
            return std::nullopt;
    }
    return shortestDouble(value);
}

} // namespace NumberText
