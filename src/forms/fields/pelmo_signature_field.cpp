/*
 * Handles a signature field, keeping the signature as text in signatureData with two "0" or "1"
 * flags beside it. Set-up starts with no signature, and fromMap rebuilds a stored field.
 * Validation and the filled XML both go by signatureData and leave the flags aside.
 */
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
    // Data and flags are reset together before finish, so a new field cannot start with a flag
    // that contradicts its data.
    properties.set(QStringLiteral("signatureData"), QString());
    properties.set(QStringLiteral("hasSignature"), QStringLiteral("0"));
    properties.set(QStringLiteral("showSignature"), QStringLiteral("0"));
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoSignatureField::loadWithFillInfo(QDomElement element) {
    // A signature in the element is not loaded; only the label and the visibility can change here.
    const QStringList names{QStringLiteral("label"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

QCoro::Task<ValidationResult> PelmoSignatureField::validateField() {
    // hasSignature is not consulted, so code that sets the flag must set the data as well.
    co_return co_await FieldSetup::validateRequired(*this, QStringLiteral("signatureData"));
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoSignatureField::fromMap(OrderedJson::Object map,
                                                                     bool recalculate) {
    auto field = BaseField::create<PelmoSignatureField>(BaseField::argsFromMap(map));
    // Matches the starting texts in initializeField, isLoading aside; change both places together.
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
