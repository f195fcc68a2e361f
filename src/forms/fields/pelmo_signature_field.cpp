#include "forms/fields/pelmo_signature_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoSignatureField::PelmoSignatureField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoSignatureField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    properties.set(QStringLiteral("signatureData"), QString());
    properties.set(QStringLiteral("hasSignature"), QStringLiteral("0"));
    properties.set(QStringLiteral("showSignature"), QStringLiteral("0"));
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoSignatureField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("label"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

QCoro::Task<ValidationResult> PelmoSignatureField::validateField() {
    if (FieldSetup::isHidden(*this))
        co_return ValidationResult::valid();
    const QString title = displayName();
    const QStringList checks{QStringLiteral("required")};
    const QString unknown = co_await FieldSetup::unknownCheck(*this, checks);
    if (!unknown.isEmpty())
        co_return ValidationResult(false, title, unknown);
    if (!FieldSetup::isRequired(*this))
        co_return ValidationResult::valid();
    if (FieldSetup::isEmptyLive(*this, QStringLiteral("signatureData")))
        co_return ValidationResult(false, title, QStringLiteral("Este campo es requerido"));
    co_return ValidationResult::valid();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoSignatureField::fromMap(OrderedJson::Object map,
                                                                     bool recalculate) {
    auto field = BaseField::create<PelmoSignatureField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("signatureData"), QString()},
                                     {QStringLiteral("hasSignature"), QStringLiteral("0")},
                                     {QStringLiteral("showSignature"), QStringLiteral("0")}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoSignatureField::toFilledFieldXml() {
    using namespace FilledXml;
    co_return simple(*this, QStringLiteral("signature"),
                     {{QLatin1String("value"), asHeld(*this, QStringLiteral("signatureData"))}});
}
