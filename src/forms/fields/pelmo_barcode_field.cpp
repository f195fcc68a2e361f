#include "forms/fields/pelmo_barcode_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoBarcodeField::PelmoBarcodeField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoBarcodeField::initializeField() { co_return; }

QCoro::Task<> PelmoBarcodeField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoBarcodeField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoBarcodeField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoBarcodeField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
