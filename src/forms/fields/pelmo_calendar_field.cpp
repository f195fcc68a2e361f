#include "forms/fields/pelmo_calendar_field.h"

#include "forms/fields/field_setup.h"
#include "core/clock.h"

#include <QDomElement>

PelmoCalendarField::PelmoCalendarField(Args args) : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoCalendarField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    const auto type = properties.get(QStringLiteral("type"));
    properties.set(QStringLiteral("calendarType"), type.value_or(QStringLiteral("0")));
    const QString initial = properties.value(QStringLiteral("initialValue"));
    if (!initial.isEmpty()) {
        properties.set(QStringLiteral("value"), initial);
    } else if (type) {
        const QDateTime now = Clock::now().toLocalTime();
        if (*type == QStringLiteral("0"))
            properties.set(QStringLiteral("value"), now.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
        else if (*type == QStringLiteral("1"))
            properties.set(QStringLiteral("value"), now.toString(QStringLiteral("dd/MM/yyyy")));
        else if (*type == QStringLiteral("2"))
            properties.set(QStringLiteral("value"), now.toString(QStringLiteral("HH:mm")));
    }
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoCalendarField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("label"), QStringLiteral("value"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoCalendarField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoCalendarField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt},
                                      {QStringLiteral("calendarType"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<ValidationResult> PelmoCalendarField::validateField() { co_return ValidationResult::valid(); }
