#include "forms/fields/pelmo_line_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoLineField::PelmoLineField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoLineField::initializeField() { co_return; }

QCoro::Task<> PelmoLineField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<std::shared_ptr<BaseField>> PelmoLineField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoLineField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
