#pragma once
#include <QCoro/QCoroTask>
#include <QList>
#include <memory>
#include <optional>

struct Product;
struct PointOfSale;
struct Person;
struct SocialGroup;
struct VisitCategory;
struct Warehouse;
struct MoneyUnit;
struct PaymentChannel;
struct Bank;

// One immutable snapshot of each catalogue, shared by every dropdown of that catalogue (an order
// table of 50 rows reads the products once). A snapshot is read again after clear() (the
// configuration download, a data push) or when a refresh asks for a fresh one.
// A snapshot is for showing and searching: its texts are cut to their first TextClip::rowHead
// characters, read so from the store, so a catalogue of long texts costs what a short one does.
// What a choice writes comes from whole(), the record as the store holds it.
namespace CatalogueSnapshots {
template <class T> using List = std::shared_ptr<const QList<T>>;

// The record of a snapshot's row with every text whole: the head itself when nothing in it was
// cut, else the row as the store holds it now (none once it is gone).
QCoro::Task<std::optional<Product>> whole(Product head);
QCoro::Task<std::optional<PointOfSale>> whole(PointOfSale head);
QCoro::Task<std::optional<Person>> whole(Person head);
QCoro::Task<std::optional<SocialGroup>> whole(SocialGroup head);
QCoro::Task<std::optional<VisitCategory>> whole(VisitCategory head);
QCoro::Task<std::optional<Warehouse>> whole(Warehouse head);
QCoro::Task<std::optional<MoneyUnit>> whole(MoneyUnit head);
QCoro::Task<std::optional<PaymentChannel>> whole(PaymentChannel head);
QCoro::Task<std::optional<Bank>> whole(Bank head);

QCoro::Task<List<Product>> products(bool fresh = false);
QCoro::Task<List<PointOfSale>> pointsOfSale(bool fresh = false);
QCoro::Task<List<Person>> people();
QCoro::Task<List<SocialGroup>> socialGroups(bool includeAllUsersFromCompany);
QCoro::Task<List<VisitCategory>> visitCategories();
QCoro::Task<List<Warehouse>> warehouses();
QCoro::Task<List<MoneyUnit>> moneyUnits();
QCoro::Task<List<PaymentChannel>> paymentChannels();
QCoro::Task<List<Bank>> banks();

void clear();
} // namespace CatalogueSnapshots
