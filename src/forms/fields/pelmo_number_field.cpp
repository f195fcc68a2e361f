/*
 * Handles a number field whose value stays text and becomes a double only for checking. The value
 * starts from initialValue, can be replaced by fill info, and is written to the filled XML as it
 * is held, not in a normalised form. Validation stops at the first failure: an unknown formula
 * result, a missing value, a text that is no number, an unusable bound, then the bounds
 * themselves.
 */
#include "forms/fields/pelmo_number_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"
#include "forms/formula_engine.h"
#include "forms/formula_failure.h"

#include <QDomElement>
#include <cmath>

PelmoNumberField::PelmoNumberField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoNumberField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    // Copied before finish, so the set-up works with the initial value; a value already in the
    // definition is overwritten.
    properties.set(QStringLiteral("value"), properties.value(QStringLiteral("initialValue")));
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoNumberField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("label"), QStringLiteral("value"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

// Tries a decimal integer, then hexadecimal, then a decimal fraction. So "12" gives 12, "-0x1F"
// gives -31, "1.5e3" gives 1500, and "1,5" gives nothing.
std::optional<double> PelmoNumberField::parseNumber(const QString& input) {
    const QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok, 10);
    if (ok)
        return double(whole);
    // A hexadecimal integer with the prefix 0x, optionally signed.
    QString hex = text;
    const bool negative = hex.startsWith(QLatin1Char('-'));
    if (negative || hex.startsWith(QLatin1Char('+')))
        hex.remove(0, 1);
    if (hex.startsWith(QLatin1String("0x")) || hex.startsWith(QLatin1String("0X"))) {
        const qint64 n = hex.mid(2).toLongLong(&ok, 16);
        // toLongLong accepts a sign of its own, so without these tests "0x-5" would pass as a
        // number.
        if (ok && !hex.mid(2).startsWith(QLatin1Char('-')) && !hex.mid(2).startsWith(QLatin1Char('+')))
            return negative ? -double(n) : double(n);
        return std::nullopt;
    }
    // Refused whether meant as a decimal or a grouping comma, so "1,234" is read neither as 1.234
    // nor as 1234.
    if (text.contains(QLatin1Char(',')))
        return std::nullopt;
    // The usual notation only: nan, inf and infinity (any case, any sign) are no numbers.
    const double d = text.toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

QCoro::Task<ValidationResult> PelmoNumberField::validateField() {
    if (FieldSetup::isHidden(*this))
        co_return ValidationResult::valid();
    const QString title = displayName();
    const QStringList checks{QStringLiteral("required"), QStringLiteral("minValue"),
                             QStringLiteral("maxValue")};
    const QStringList values{QStringLiteral("value")};
    // A non-empty answer is the message to show. It is asked for before the value is examined, so
    // it takes precedence over the messages below.
    const QString unknown = co_await FieldSetup::unknownCheck(*this, checks, values);
    if (!unknown.isEmpty())
        co_return ValidationResult(false, title, unknown);
    const QString text = calculatedProperties.value(QStringLiteral("value")).trimmed();
    if (FieldSetup::isRequired(*this) && text.isEmpty())
        co_return ValidationResult(false, title, QStringLiteral("Este campo es requerido"));
    // An optional field left empty is valid and never meets the bounds, even with a minimum of 1.
    if (text.isEmpty())
        co_return ValidationResult::valid();
    const auto number = parseNumber(text);
    if (!number)
        co_return ValidationResult(false, title, QStringLiteral("El valor debe ser un número válido"));
    // A bound as it stands, its quotes dropped. A computed one that is no number (a text, null, an
    // infinity) bounds nothing: it has no value to compare with, and never counts as no bound.
    std::optional<ValidationResult> noNumber;
    // Returns the bound's text, the live one before the definition's, and notes a failure on the
    // side. Only the first failure is kept, so with two unusable bounds the minimum's is reported.
    auto bound = [this, &noNumber, &title](const QString& name) {
        const bool live = calculatedProperties.contains(name);
        const QString text =
            FormulaText::plainValue(live ? calculatedProperties.value(name) : properties.value(name));
        // Only a formula (references in its definition) computes a bound; a written one that is
        // no number is no bound.
        if (live && FormulaText::hasReference(properties.value(name)) && !text.trimmed().isEmpty() &&
            !parseNumber(text) && !noNumber)
            noNumber = ValidationResult(false, title, FormulaWhy::named(*this, FormulaWhy::notANumber));
        return text;
    };
    const QString minText = bound(QStringLiteral("minValue"));
    const QString maxText = bound(QStringLiteral("maxValue"));
    // Tested only after both calls, since they are what fills noNumber.
    if (noNumber)
        co_return *noNumber;
    // The limits are inclusive: 5 passes a minimum of 5 and 4.9 does not. A bound that parseNumber
    // cannot read is skipped, and the message shows the bound as written, so 0x10 is not turned
    // into 16.
    if (const auto min = parseNumber(minText); min && *number < *min)
        co_return ValidationResult(false, title,
                                   QStringLiteral("El valor de este campo es menor a ") + minText);
    if (const auto max = parseNumber(maxText); max && *number > *max)
        co_return ValidationResult(false, title,
                                   QStringLiteral("El valor de este campo es mayor a ") + maxText);
    co_return ValidationResult::valid();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoNumberField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoNumberField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoNumberField::toFilledFieldXml() {
    using namespace FilledXml;
    co_return simple(*this, QStringLiteral("number"),
                     {{QLatin1String("value"), asHeld(*this, QStringLiteral("value"))}});
}
