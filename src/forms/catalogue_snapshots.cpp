#include "forms/catalogue_snapshots.h"

#include "forms/base_field.h"
#include "records/person.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/social_group.h"
#include "records/visit_category.h"
#include "records/warehouse.h"

namespace CatalogueSnapshots {
namespace {
// A configuration download or a data push clears the formula caches: the catalogues are read again.
[[maybe_unused]] const bool kClearWithFormulas = BaseField::addCacheClearUp(&clear);

template <class T> List<T>& slot() {
    static List<T> s;
    return s;
}
List<SocialGroup>& widerGroups() {
    static List<SocialGroup> s;
    return s;
}

// The snapshot in `s`, read by `load` when there is none (or a fresh one is asked for). The
// slot is only replaced, never changed, so holders of an earlier snapshot keep theirs.
template <class T, class Load> QCoro::Task<List<T>> snapshot(List<T>& s, bool fresh, Load load) {
    if (s && !fresh)
        co_return s;
    auto list = std::make_shared<const QList<T>>(co_await load());
    s = list;
    co_return list;
}

QCoro::Task<QList<Person>> readPeople() {
    PersonDatabaseHandler h;
    co_return co_await h.getAll();
}
QCoro::Task<QList<SocialGroup>> readAllGroups() {
    SocialGroupsDatabaseHandler h;
    co_return co_await h.getAllIncludingSocialGroupsThatIncludeAllUsersFromCompany();
}
QCoro::Task<QList<SocialGroup>> readPartialGroups() {
    SocialGroupsDatabaseHandler h;
    co_return co_await h.getAllExcludingGroupsThatHaveAllUsers();
}
} // namespace

QCoro::Task<List<Product>> products(bool fresh) {
    co_return co_await snapshot(slot<Product>(), fresh, &ProductDatabaseHandler::getAll);
}
QCoro::Task<List<PointOfSale>> pointsOfSale(bool fresh) {
    co_return co_await snapshot(slot<PointOfSale>(), fresh, &PointOfSaleDatabaseHandler::getAll);
}
QCoro::Task<List<Person>> people() {
    co_return co_await snapshot(slot<Person>(), false, &readPeople);
}
QCoro::Task<List<SocialGroup>> socialGroups(bool includeAllUsersFromCompany) {
    if (includeAllUsersFromCompany)
        co_return co_await snapshot(widerGroups(), false, &readAllGroups);
    co_return co_await snapshot(slot<SocialGroup>(), false, &readPartialGroups);
}
QCoro::Task<List<VisitCategory>> visitCategories() {
    co_return co_await snapshot(slot<VisitCategory>(), false, &VisitCategoryDatabaseHandler::getAllActive);
}
QCoro::Task<List<Warehouse>> warehouses() {
    co_return co_await snapshot(slot<Warehouse>(), false, &WarehouseDatabaseHandler::getAll);
}
QCoro::Task<List<MoneyUnit>> moneyUnits() {
    co_return co_await snapshot(slot<MoneyUnit>(), false, &MoneyUnitDatabaseHandler::getAll);
}
QCoro::Task<List<PaymentChannel>> paymentChannels() {
    co_return co_await snapshot(slot<PaymentChannel>(), false, &PaymentChannelDatabaseHandler::getAll);
}
QCoro::Task<List<Bank>> banks() {
    co_return co_await snapshot(slot<Bank>(), false, &BankDatabaseHandler::getAll);
}

void clear() {
    slot<Product>().reset();
    slot<PointOfSale>().reset();
    slot<Person>().reset();
    slot<SocialGroup>().reset();
    widerGroups().reset();
    slot<VisitCategory>().reset();
    slot<Warehouse>().reset();
    slot<MoneyUnit>().reset();
    slot<PaymentChannel>().reset();
    slot<Bank>().reset();
}
} // namespace CatalogueSnapshots
