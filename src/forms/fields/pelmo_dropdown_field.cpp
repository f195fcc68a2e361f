#include "forms/fields/pelmo_dropdown_field.h"

#include "core/number_text.h"
#include "records/point_of_sale.h"
#include "records/product.h"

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

namespace {
// The live value read as a whole number: none for "" (nothing chosen), unset for another text.
struct ChosenId {
    bool wholeNumber = false;
    std::optional<qint64> id;
};
ChosenId chosenId(const QString& value) {
    if (value.isEmpty())
        return {true, std::nullopt};
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    return ok ? ChosenId{true, id} : ChosenId{};
}
} // namespace

QCoro::Task<> PelmoDropdownField::refreshProducts() {
    auto self = shared_from_this();
    const ChosenId chosen = chosenId(calculatedProperties.value(QStringLiteral("value")));
    if (!chosen.wholeNumber)
        co_return;
    std::optional<Product> product;
    if (chosen.id)
        product = co_await ProductDatabaseHandler::getById(*chosen.id);
    if (!product) {
        static const QStringList keys{QStringLiteral("productCode"), QStringLiteral("productTax"),
                                      QStringLiteral("productName"), QStringLiteral("productCategory"),
                                      QStringLiteral("value")};
        for (const QString& key : keys)
            co_await setProperty(key, QString());
        co_return;
    }
    co_await setProperty(QStringLiteral("productCode"), product->Code);
    co_await setProperty(QStringLiteral("productTax"), NumberText::shortestDouble(product->tax));
    co_await setProperty(QStringLiteral("productName"), product->Name);
    co_await setProperty(QStringLiteral("productCategory"), product->ProductCategoryName);
}

QCoro::Task<> PelmoDropdownField::refreshPointOfSales() {
    auto self = shared_from_this();
    const ChosenId chosen = chosenId(calculatedProperties.value(QStringLiteral("value")));
    if (!chosen.wholeNumber)
        co_return;
    std::optional<PointOfSale> pos;
    if (chosen.id)
        pos = co_await PointOfSaleDatabaseHandler::getById(*chosen.id);
    static const QStringList keys{QStringLiteral("pointOfSalesCode"), QStringLiteral("pointOfSalesName"),
                                  QStringLiteral("value"), QStringLiteral("address"), QStringLiteral("city"),
                                  QStringLiteral("phone1"), QStringLiteral("phone2"), QStringLiteral("phone3")};
    QStringList values(keys.size());
    if (pos)
        values = QStringList{pos->PointOfSalesCode, pos->PointOfSalesName, QString::number(pos->serverId),
                             pos->Address, pos->City, pos->Phone1, pos->Phone2, pos->Phone3};
    for (int i = 0; i < keys.size(); ++i) {
        const QString key = keys.at(i);
        const QString value = values.at(i);
        co_await setProperty(key, value);
    }
}
