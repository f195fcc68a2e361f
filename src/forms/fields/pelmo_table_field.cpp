#include "forms/fields/pelmo_table_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    args.parentField = args.properties.value(QStringLiteral("parentField"));
    return args;
}
} // namespace

PelmoTableField::PelmoTableField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible"), QStringLiteral("sql"), QStringLiteral("noDuplicateField"), QStringLiteral("duplicateMessage")}) {}

QCoro::Task<> PelmoTableField::initializeField() { co_return; }

QCoro::Task<> PelmoTableField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoTableField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<> PelmoTableField::updateDatasource() { co_return; }

QCoro::Task<> PelmoTableField::group(QString) { co_return; }

QCoro::Task<std::shared_ptr<BaseField>> PelmoTableField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoTableField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("tableXML"), std::nullopt},
                                      {QStringLiteral("tableRows"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
