#include "forms/fields/pelmo_checkbox_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoCheckboxField::PelmoCheckboxField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoCheckboxField::initializeField() { co_return; }

QCoro::Task<> PelmoCheckboxField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoCheckboxField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoCheckboxField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoCheckboxField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt},
                                      {QStringLiteral("textValue"), std::nullopt},
                                      {QStringLiteral("booleanValue"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
