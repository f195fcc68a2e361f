#include "forms/fields/pelmo_signature_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoSignatureField::PelmoSignatureField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoSignatureField::initializeField() { co_return; }

QCoro::Task<> PelmoSignatureField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoSignatureField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoSignatureField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoSignatureField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("signatureData"), QString()},
                                      {QStringLiteral("hasSignature"), QStringLiteral("0")},
                                      {QStringLiteral("showSignature"), QStringLiteral("0")}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
