/*
 * Runs a text field from setup to submission: it takes its start value from the definition,
 * applies a received element, checks required and length rules and writes the result as XML. The
 * definition's values sit in `properties` and the live ones in `calculatedProperties`, which
 * validation and output read. A field comes into use either through initializeField() or through
 * fromMap(), which rebuilds it from a stored map.
 */
#include "forms/fields/pelmo_text_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoTextField::PelmoTextField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoTextField::initializeField() {
    // A field that already holds live values is left alone, so a repeated call does not put
    // `initialText` back over what was entered.
    if (!calculatedProperties.isEmpty())
        co_return;
    // Keeps the field alive while the coroutine is suspended in the co_await below, even if its
    // other owners let go of it.
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    properties.set(QStringLiteral("value"), properties.value(QStringLiteral("initialText")));
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoTextField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("label"), QStringLiteral("value"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

namespace {
// A length bound: a whole number, or nothing when empty or unreadable.
std::optional<qint64> lengthBound(const BaseField& f, const QString& name) {
    // A live bound wins even when it is empty: it then means no bound and does not fall back to
    // the definition.
    const QString text =
        f.calculatedProperties.contains(name) ? f.calculatedProperties.value(name) : f.properties.value(name);
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    // " 10 " gives 10, while "", "abc" and "2.5" give nothing, and the caller skips that check.
    return ok ? std::optional<qint64>(n) : std::nullopt;
}
} // namespace

QCoro::Task<ValidationResult> PelmoTextField::validateField() {
    // Comes before every check, so a hidden field that is required and empty does not block the
    // form.
    if (FieldSetup::isHidden(*this))
        co_return ValidationResult::valid();
    const QString title = displayName();
    const QStringList checks{QStringLiteral("required"), QStringLiteral("minLenth"),
                             QStringLiteral("maxLength")};
    const QStringList values{QStringLiteral("value")};
    const QString unknown = co_await FieldSetup::unknownCheck(*this, checks, values);
    if (!unknown.isEmpty())
        co_return ValidationResult(false, title, unknown);
    const auto value = calculatedProperties.get(QStringLiteral("value"));
    const QString text = value.value_or(QString());
    if (FieldSetup::isRequired(*this) && text.isEmpty())
        co_return ValidationResult(false, title, QStringLiteral("Este campo es requerido"));
    // The length counts UTF-16 units, so a character outside the basic plane counts as two.
    if (const auto n = lengthBound(*this, QStringLiteral("minLenth")); n && text.size() < *n)
        co_return ValidationResult(
            false, title,
            QStringLiteral("La longitud de este campo es menor a ") +
                calculatedProperties.value(QStringLiteral("minLenth"),
                                           properties.value(QStringLiteral("minLenth"))) +
                QStringLiteral(" caracteres"));
    // The bound is inclusive: with 10, a text of 10 passes and one of 11 fails.
    if (const auto m = lengthBound(*this, QStringLiteral("maxLength")); m && text.size() > *m)
        co_return ValidationResult(
            false, title,
            QStringLiteral("La longitud de este campo es mayor a ") +
                calculatedProperties.value(QStringLiteral("maxLength"),
                                           properties.value(QStringLiteral("maxLength"))) +
                QStringLiteral(" caracteres"));
    co_return ValidationResult::valid();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoTextField::fromMap(OrderedJson::Object map, bool recalculate) {
    // The arguments are taken from the map first, because restoreState() is then handed the map
    // itself by move.
    auto field = BaseField::create<PelmoTextField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), QString()}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoTextField::toFilledFieldXml() {
    using namespace FilledXml;
    co_return simple(*this, QStringLiteral("text"),
                     {{QLatin1String("value"), asHeld(*this, QStringLiteral("value"))}});
}
