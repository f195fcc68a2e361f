#include "forms/fields/pelmo_text_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoTextField::PelmoTextField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoTextField::initializeField() { co_return; }

QCoro::Task<> PelmoTextField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoTextField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoTextField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoTextField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), QString()}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
