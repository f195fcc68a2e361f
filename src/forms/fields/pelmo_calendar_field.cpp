#include "forms/fields/pelmo_calendar_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoCalendarField::PelmoCalendarField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoCalendarField::initializeField() { co_return; }

QCoro::Task<> PelmoCalendarField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoCalendarField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoCalendarField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoCalendarField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt},
                                      {QStringLiteral("calendarType"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
