#include "forms/fields/pelmo_locate_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoLocateField::PelmoLocateField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoLocateField::initializeField() { co_return; }

QCoro::Task<> PelmoLocateField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoLocateField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoLocateField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoLocateField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("isFetchingLocation"), QStringLiteral("0")},
                                      {QStringLiteral("latitude"), QString()},
                                      {QStringLiteral("longitude"), QString()},
                                      {QStringLiteral("accuracy"), QString()},
                                      {QStringLiteral("altitude"), QString()},
                                      {QStringLiteral("heading"), QString()},
                                      {QStringLiteral("speed"), QString()},
                                      {QStringLiteral("address"), QString()}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
