#include "forms/fields/pelmo_number_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoNumberField::PelmoNumberField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoNumberField::initializeField() { co_return; }

QCoro::Task<> PelmoNumberField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoNumberField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoNumberField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoNumberField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
