#include "forms/fields/pelmo_dropdown_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoDropdownField::PelmoDropdownField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoDropdownField::initializeField() { co_return; }

QCoro::Task<> PelmoDropdownField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<> PelmoDropdownField::restoreInitialValue() { co_return; }

QCoro::Task<> PelmoDropdownField::restoreOptionLists() {
    // Only the option dropdown (type "0" or none) keeps its lists in the live values.
    if (properties.value(QStringLiteral("type"), QStringLiteral("0")) != QStringLiteral("0"))
        co_return;
    const QString sep = QStringLiteral("&newline;");
    const auto liveItems = calculatedProperties.get(QStringLiteral("items"));
    items = liveItems ? liveItems->split(sep) : QStringList();
    const auto liveValues = calculatedProperties.get(QStringLiteral("values"));
    if (!liveValues)
        values = QStringList();
    else if (liveValues->isEmpty())
        values = items;
    else
        values = liveValues->split(sep);
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoDropdownField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoDropdownField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt},
                                      {QStringLiteral("productCode"), QString()},
                                      {QStringLiteral("productTax"), QString()},
                                      {QStringLiteral("productCategory"), QString()},
                                      {QStringLiteral("productName"), QString()},
                                      {QStringLiteral("pointOfSalesCode"), QString()},
                                      {QStringLiteral("pointOfSalesName"), QString()},
                                      {QStringLiteral("address"), QString()},
                                      {QStringLiteral("city"), QString()},
                                      {QStringLiteral("phone1"), QString()},
                                      {QStringLiteral("phone2"), QString()},
                                      {QStringLiteral("phone3"), QString()},
                                      {QStringLiteral("text"), QString()},
                                      {QStringLiteral("personName"), QString()},
                                      {QStringLiteral("personEmail"), QString()},
                                      {QStringLiteral("personCellPhone"), QString()},
                                      {QStringLiteral("personFixedPhone"), QString()},
                                      {QStringLiteral("personNumber"), QString()},
                                      {QStringLiteral("jobTitle"), QString()},
                                      {QStringLiteral("socialGroupName"), QString()},
                                      {QStringLiteral("visitCategoryName"), QString()},
                                      {QStringLiteral("warehouseName"), QString()},
                                      {QStringLiteral("moneyUnitName"), QString()},
                                      {QStringLiteral("paymentChannelName"), QString()},
                                      {QStringLiteral("bankName"), QString()},
                                      {QStringLiteral("requiresBankName"), QStringLiteral("0")},
                                      {QStringLiteral("requiresAccountNumber"), QStringLiteral("0")},
                                      {QStringLiteral("requiresDocumentDate"), QStringLiteral("0")},
                                      {QStringLiteral("requiresDocumentNumber"), QStringLiteral("0")}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
