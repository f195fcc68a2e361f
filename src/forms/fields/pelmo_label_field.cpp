#include "forms/fields/pelmo_label_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoLabelField::PelmoLabelField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoLabelField::initializeField() { co_return; }

QCoro::Task<> PelmoLabelField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<std::shared_ptr<BaseField>> PelmoLabelField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoLabelField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
