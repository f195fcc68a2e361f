/*
 * Implements an on/off field whose state is text: "1" is on and anything else is off. Set-up
 * copies the definition's checked property into value and derives two Spanish texts from it. The
 * XML output derives those texts again from the live value, so it does not depend on the stored
 * copies being up to date.
 */
#include "forms/fields/pelmo_checkbox_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoCheckboxField::PelmoCheckboxField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoCheckboxField::initializeField() {
    // A field that already holds state is left alone; otherwise a second call would put the
    // definition's checked over the current choice.
    if (!calculatedProperties.isEmpty())
        co_return;
    // Holds the object until the awaited finish has ended.
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    const QString checked = properties.value(QStringLiteral("checked"), QStringLiteral("0"));
    const bool on = checked == QStringLiteral("1");
    properties.set(QStringLiteral("value"), checked);
    properties.set(QStringLiteral("textValue"), on ? QStringLiteral("Si") : QStringLiteral("No"));
    properties.set(QStringLiteral("booleanValue"),
                   on ? QStringLiteral("Verdadero") : QStringLiteral("Falso"));
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoCheckboxField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("label"), QStringLiteral("value"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

QCoro::Task<ValidationResult> PelmoCheckboxField::validateField() {
    // The box check judges `required` on its own; a condition without an answer is not "not required".
    if (FieldSetup::isHidden(*this))
        co_return ValidationResult::valid();
    const QStringList checks{QStringLiteral("required")};
    const QString unknown = co_await FieldSetup::unknownCheck(*this, checks);
    if (!unknown.isEmpty())
        co_return ValidationResult(false, displayName(), unknown);
    co_return ValidationResult::valid();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoCheckboxField::fromMap(OrderedJson::Object map,
                                                                    bool recalculate) {
    // Reads the map before restoreState takes it by move.
    auto field = BaseField::create<PelmoCheckboxField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt},
                                     {QStringLiteral("textValue"), std::nullopt},
                                     {QStringLiteral("booleanValue"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoCheckboxField::toFilledFieldXml() {
    using namespace FilledXml;
    // get returns an optional, so a value that was never set compares unequal to "1" and is
    // written as "No" and "Falso".
    const bool checked = calculatedProperties.get(QStringLiteral("value")) == QStringLiteral("1");
    co_return simple(
        *this, QStringLiteral("checkbox"),
        {{QLatin1String("value"), asHeld(*this, QStringLiteral("value"))},
         {QLatin1String("textValue"), checked ? QStringLiteral("Si") : QStringLiteral("No")},
         {QLatin1String("booleanValue"), checked ? QStringLiteral("Verdadero") : QStringLiteral("Falso")}});
}
