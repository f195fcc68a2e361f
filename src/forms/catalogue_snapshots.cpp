#include "forms/catalogue_snapshots.h"

#include "core/text_clip.h"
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

// Every row of the handler's table, heads only. (Callers name the reader before awaiting: g++ 12
// destroys a lambda written inside a co_await twice.)
template <class Handler> auto heads() {
    return [] { return Handler::getAllHeads(TextClip::rowHead); };
}

// The row a head was read from, by the table's own key (an alias of the rowid).
qint64 rowOf(const Product& r) {
    return r._id;
}
qint64 rowOf(const PointOfSale& r) {
    return r._id;
}
qint64 rowOf(const Person& r) {
    return r._id.value_or(-1);
}
qint64 rowOf(const SocialGroup& r) {
    return r._id.value_or(-1);
}
qint64 rowOf(const VisitCategory& r) {
    return r._id;
}
template <class T> qint64 rowOf(const T& r) {
    return r.localId;
}

// A head none of whose texts reaches the head's length was read whole.
template <class T> bool cutAnywhere(const T& head) {
    for (const auto& [column, value] : head.toMap())
        if (value.typeId() == QMetaType::QString && value.toString().size() >= TextClip::rowHead)
            return true;
    return false;
}

template <class T> QCoro::Task<std::optional<T>> wholeOf(T head) {
    if (!cutAnywhere(head))
        co_return head;
    // Read apart from the window: the row may carry texts of megabytes.
    auto read = [row = qlonglong(rowOf(head))](sql::Database& db) {
        return TableRows::firstOf<T>(
            db.query(QStringLiteral("SELECT * FROM %1 WHERE rowid = ?").arg(T::catalogue().table), {row}));
    };
    co_return co_await TableRows::readApart(std::move(read));
}
} // namespace

QCoro::Task<std::optional<Product>> whole(Product head) {
    return wholeOf(std::move(head));
}
QCoro::Task<std::optional<PointOfSale>> whole(PointOfSale head) {
    return wholeOf(std::move(head));
}
QCoro::Task<std::optional<Person>> whole(Person head) {
    return wholeOf(std::move(head));
}
QCoro::Task<std::optional<SocialGroup>> whole(SocialGroup head) {
    return wholeOf(std::move(head));
}
QCoro::Task<std::optional<VisitCategory>> whole(VisitCategory head) {
    return wholeOf(std::move(head));
}
QCoro::Task<std::optional<Warehouse>> whole(Warehouse head) {
    return wholeOf(std::move(head));
}
QCoro::Task<std::optional<MoneyUnit>> whole(MoneyUnit head) {
    return wholeOf(std::move(head));
}
QCoro::Task<std::optional<PaymentChannel>> whole(PaymentChannel head) {
    return wholeOf(std::move(head));
}
QCoro::Task<std::optional<Bank>> whole(Bank head) {
    return wholeOf(std::move(head));
}

QCoro::Task<List<Product>> products(bool fresh) {
    auto read = heads<ProductDatabaseHandler>();
    co_return co_await snapshot(slot<Product>(), fresh, read);
}
QCoro::Task<List<PointOfSale>> pointsOfSale(bool fresh) {
    auto read = heads<PointOfSaleDatabaseHandler>();
    co_return co_await snapshot(slot<PointOfSale>(), fresh, read);
}
QCoro::Task<List<Person>> people() {
    auto read = heads<PersonDatabaseHandler>();
    co_return co_await snapshot(slot<Person>(), false, read);
}
QCoro::Task<List<SocialGroup>> socialGroups(bool includeAllUsersFromCompany) {
    auto read = [includeAllUsersFromCompany] {
        return SocialGroupsDatabaseHandler::getHeads(includeAllUsersFromCompany, TextClip::rowHead);
    };
    List<SocialGroup>& s = includeAllUsersFromCompany ? widerGroups() : slot<SocialGroup>();
    co_return co_await snapshot(s, false, read);
}
QCoro::Task<List<VisitCategory>> visitCategories() {
    auto read = [] { return VisitCategoryDatabaseHandler::getActiveHeads(TextClip::rowHead); };
    co_return co_await snapshot(slot<VisitCategory>(), false, read);
}
QCoro::Task<List<Warehouse>> warehouses() {
    auto read = heads<WarehouseDatabaseHandler>();
    co_return co_await snapshot(slot<Warehouse>(), false, read);
}
QCoro::Task<List<MoneyUnit>> moneyUnits() {
    auto read = heads<MoneyUnitDatabaseHandler>();
    co_return co_await snapshot(slot<MoneyUnit>(), false, read);
}
QCoro::Task<List<PaymentChannel>> paymentChannels() {
    auto read = heads<PaymentChannelDatabaseHandler>();
    co_return co_await snapshot(slot<PaymentChannel>(), false, read);
}
QCoro::Task<List<Bank>> banks() {
    auto read = heads<BankDatabaseHandler>();
    co_return co_await snapshot(slot<Bank>(), false, read);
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
