#include "forms/fields/pelmo_title_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoTitleField::PelmoTitleField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoTitleField::initializeField() { co_return; }

QCoro::Task<> PelmoTitleField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<std::shared_ptr<BaseField>> PelmoTitleField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoTitleField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
