/*
 * Opens the search page that fits a form field's catalogue and waits until the lookup is over.
 * create picks the page for a dropdown field and fills it from the list the field already holds;
 * datasource fields have a page of their own. The choice reaches the form through the shared
 * field, not through a return value. install has to run before LookupOpener can offer these
 * screens.
 */
#include "screens/forms/lookup_screens.h"

#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "screens/forms/search_datasources.h"
#include "screens/forms/search_items.h"
#include "screens/forms/search_point_of_sales.h"
#include "screens/forms/search_records.h"

// Only the items catalogue uses the items and values passed in; the others read their list from
// the field, which must not be null.
SearchCatalogue* LookupScreens::create(Catalogue catalogue, std::shared_ptr<PelmoDropdownField> field,
                                       QStringList items, QStringList values) {
    switch (catalogue) {
    case Catalogue::items: {
        // The field's own options come with their distinct positions, worked out with the split.
        QList<qsizetype> distinct;
        // Equal start and size mean that both lists share one buffer, as an unchanged copy of a Qt
        // list does, so the stored positions fit without comparing any text. A list built
        // separately has its own buffer, and distinct stays empty.
        if (items.constBegin() == field->items.constBegin() && items.size() == field->items.size())
            distinct = field->distinctItems;
        return new SearchItems(std::move(items), std::move(values), field, std::move(distinct));
    }
    case Catalogue::products:
        // Products and points of sale also get a way to refresh their list. The lambda holds the
        // shared pointer, so the field lives as long as the page can call it.
        return new SearchProducts(field->productList, field, [field] { return field->refreshProducts(); });
    case Catalogue::pointsOfSale:
        return new SearchPointOfSales(field->pointOfSaleList, field,
                                      [field] { return field->refreshPointOfSales(); });
    case Catalogue::people:
        return new SearchPeople(field->personList, field);
    case Catalogue::socialGroups:
        return new SearchSocialGroups(field->socialGroupList, field);
    case Catalogue::visitCategories:
        return new SearchVisitCategories(field->visitCategoryList, field);
    case Catalogue::warehouses:
        return new SearchWarehouses(field->warehouseList, field);
    case Catalogue::moneyUnits:
        return new SearchMoneyUnits(field->moneyUnitList, field);
    case Catalogue::paymentChannels:
        return new SearchPaymentChannel(field->paymentChannelList, field);
    case Catalogue::banks:
        return new SearchBank(field->bankList, field);
    }
    // Reached only by a value outside the listed catalogues; openDropdownLookup then opens
    // nothing.
    return nullptr;
}

QCoro::Task<> LookupScreens::openDropdownLookup(QWidget* host, Catalogue catalogue,
                                                std::shared_ptr<PelmoDropdownField> field, QStringList items,
                                                QStringList values) {
    // Checked before the field is moved into create, which uses it unchecked.
    if (!field)
        co_return;
    SearchCatalogue* page = create(catalogue, std::move(field), std::move(items), std::move(values));
    if (!page)
        co_return;
    // What the lookup returns is not used: it has written the choice into the field.
    co_await SearchCatalogue::open(host, page);
}

QCoro::Task<> LookupScreens::openDatasourceLookup(QWidget* host, QList<sql::Row> rows, QString valueColumn,
                                                  QString displayColumn,
                                                  std::shared_ptr<PelmoDatasourceField> field) {
    if (!field)
        co_return;
    // The arguments are moved, since rows may be a large list and this coroutine has no further
    // use for them.
    auto* page = new SearchDatasources(std::move(rows), std::move(valueColumn), std::move(displayColumn),
                                       std::move(field));
    co_await SearchCatalogue::open(host, page);
}

// Hands LookupOpener an instance of this class to own, so that code knowing only that interface
// gets these screens.
void LookupScreens::install() {
    LookupOpener::setInstance(std::make_unique<LookupScreens>());
}
