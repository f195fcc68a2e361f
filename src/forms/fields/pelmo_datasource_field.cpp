#include "forms/fields/pelmo_datasource_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoDatasourceField::PelmoDatasourceField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("filter"), QStringLiteral("visible")}) {}

QCoro::Task<> PelmoDatasourceField::initializeField() { co_return; }

QCoro::Task<> PelmoDatasourceField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<QList<sql::Row>> PelmoDatasourceField::getDatasourceData() { co_return {}; }

QCoro::Task<> PelmoDatasourceField::updateDatasource() { co_return; }

QCoro::Task<std::shared_ptr<BaseField>> PelmoDatasourceField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoDatasourceField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("valueColumn"), std::nullopt},
                                      {QStringLiteral("textColumn"), std::nullopt},
                                      {QStringLiteral("value"), std::nullopt},
                                      {QStringLiteral("text"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored), true);
    co_return field;
}
