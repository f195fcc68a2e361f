#include "forms/fields/pelmo_picture_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoPictureField::PelmoPictureField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoPictureField::initializeField() { co_return; }

QCoro::Task<> PelmoPictureField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoPictureField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoPictureField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoPictureField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("images"), QString()}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
