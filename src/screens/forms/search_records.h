#pragma once
#include "forms/catalogue_snapshots.h"
#include "records/person.h"
#include "records/product.h"
#include "records/social_group.h"
#include "records/visit_category.h"
#include "records/warehouse.h"
#include "screens/forms/search_catalogue.h"

#include <functional>

class PelmoDropdownField;

// The lookups over one catalogue of records: the shown list is the field's own list at opening,
// narrowed by a plain lower-case substring test over each record's filter texts.
template <class T> class SearchRecords : public SearchCatalogue {
public:
    using List = CatalogueSnapshots::List<T>;

protected:
    SearchRecords(List list, std::shared_ptr<BaseField> field, QWidget* parent)
        : SearchCatalogue(std::move(field), Options{}, parent),
          _all(list ? std::move(list) : std::make_shared<const QList<T>>()), _shown(*_all) {}

    // Whether one of the record's filter texts, lower-cased, contains `lowered`.
    virtual bool matches(const T& record, const QString& lowered) const = 0;
    virtual QList<LookupLine> lines(const T& record) const = 0;
    virtual Choice choice(const T& record) const = 0;
    // Runs after each filter run (the visit categories sort by name).
    virtual void afterFilter() {}

    int shownCount() const override { return int(_shown.size()); }
    QList<LookupLine> linesOf(int row) const override { return lines(_shown.at(row)); }
    Choice choiceOf(int row) const override { return choice(_shown.at(row)); }
    QVariant recordOf(int row) const override { return QVariant::fromValue(_shown.at(row)); }
    void filterShown(const QString& text) override {
        if (text.isEmpty()) {
            _shown = *_all;
        } else {
            const QString lowered = text.toLower();
            QList<T> shown;
            for (const T& record : *_all)
                if (matches(record, lowered))
                    shown.append(record);
            _shown = std::move(shown);
        }
        afterFilter();
    }

    List _all;
    QList<T> _shown;
};

namespace LookupText {
// The plain filter test: the text lower-cased contains the lower-cased search text.
inline bool has(const QString& text, const QString& lowered) { return text.toLower().contains(lowered); }
inline bool has(const std::optional<QString>& text, const QString& lowered) {
    return text && has(*text, lowered);
}
} // namespace LookupText

// Lookup of a dropdown of type "9".
class SearchBank : public SearchRecords<Bank> {
public:
    SearchBank(List banks, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    const QList<Bank>& filteredBanks() const { return _shown; }

protected:
    bool matches(const Bank& r, const QString& lowered) const override;
    QList<LookupLine> lines(const Bank& r) const override;
    Choice choice(const Bank& r) const override;
};

// Lookup of a dropdown of type "7".
class SearchMoneyUnits : public SearchRecords<MoneyUnit> {
public:
    SearchMoneyUnits(List moneyUnits, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    const QList<MoneyUnit>& filteredMoneyUnits() const { return _shown; }

protected:
    bool matches(const MoneyUnit& r, const QString& lowered) const override;
    QList<LookupLine> lines(const MoneyUnit& r) const override;
    Choice choice(const MoneyUnit& r) const override;
};

// Lookup of a dropdown of type "8"; a choice also writes the channel's four requirements.
class SearchPaymentChannel : public SearchRecords<PaymentChannel> {
public:
    SearchPaymentChannel(List channels, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    const QList<PaymentChannel>& filteredPaymentChannels() const { return _shown; }

protected:
    bool matches(const PaymentChannel& r, const QString& lowered) const override;
    QList<LookupLine> lines(const PaymentChannel& r) const override;
    Choice choice(const PaymentChannel& r) const override;
};

// Lookup of a dropdown of type "5": every filter run sorts the shown list by name; an agenda
// push that is not empty closes it.
class SearchVisitCategories : public SearchRecords<VisitCategory> {
public:
    SearchVisitCategories(List categories, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    const QList<VisitCategory>& filteredCategories() const { return _shown; }

protected:
    bool matches(const VisitCategory& r, const QString& lowered) const override;
    QList<LookupLine> lines(const VisitCategory& r) const override;
    Choice choice(const VisitCategory& r) const override;
    void afterFilter() override;
};

// Lookup of a dropdown of type "6".
class SearchWarehouses : public SearchRecords<Warehouse> {
public:
    SearchWarehouses(List warehouses, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    const QList<Warehouse>& filteredWarehouses() const { return _shown; }

protected:
    bool matches(const Warehouse& r, const QString& lowered) const override;
    QList<LookupLine> lines(const Warehouse& r) const override;
    Choice choice(const Warehouse& r) const override;
};

// Lookup of a dropdown of type "4".
class SearchSocialGroups : public SearchRecords<SocialGroup> {
public:
    SearchSocialGroups(List groups, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    const QList<SocialGroup>& filteredSocialGroups() const { return _shown; }

protected:
    bool matches(const SocialGroup& r, const QString& lowered) const override;
    QList<LookupLine> lines(const SocialGroup& r) const override;
    Choice choice(const SocialGroup& r) const override;
};

// Lookup of a dropdown of type "3": found by name or job title.
class SearchPeople : public SearchRecords<Person> {
public:
    SearchPeople(List people, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    const QList<Person>& filteredPeople() const { return _shown; }

protected:
    bool matches(const Person& r, const QString& lowered) const override;
    QList<LookupLine> lines(const Person& r) const override;
    Choice choice(const Person& r) const override;
};

// Lookup of a dropdown of type "1": found by name, code or category; a product push refreshes
// the field's products (not awaited) and closes it with false.
class SearchProducts : public SearchRecords<Product> {
public:
    using Refresh = std::function<QCoro::Task<>()>;
    SearchProducts(List products, std::shared_ptr<PelmoDropdownField> field, Refresh refresh,
                   QWidget* parent = nullptr);
    const QList<Product>& filteredProducts() const { return _shown; }
    // A product's tax as the field shows it: "19.0", "7.5".
    static QString taxText(double tax);

protected:
    bool matches(const Product& r, const QString& lowered) const override;
    QList<LookupLine> lines(const Product& r) const override;
    Choice choice(const Product& r) const override;

private:
    Refresh _refresh;
};
