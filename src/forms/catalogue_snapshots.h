#pragma once
#include <QCoro/QCoroTask>
#include <QList>
#include <memory>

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
namespace CatalogueSnapshots {
template <class T> using List = std::shared_ptr<const QList<T>>;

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
