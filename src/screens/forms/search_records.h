#pragma once
#include "forms/catalogue_snapshots.h"
#include "records/person.h"
#include "records/product.h"
#include "records/social_group.h"
#include "records/visit_category.h"
#include "records/warehouse.h"
#include "screens/forms/search_catalogue.h"

#include <QPointer>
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
          _all(list ? std::move(list) : std::make_shared<const QList<T>>()), _shown(everyRecord()) {}

    // The texts the search looks in: a record is shown when one of them, lower-cased, contains
    // the lower-cased search text.
    virtual QStringList filterTexts(const T& record) const = 0;
    virtual QList<LookupLine> lines(const T& record) const = 0;
    virtual Choice choice(const T& record) const = 0;
    // Runs after each filter run (the visit categories sort by name).
    virtual void afterFilter() {}

    int shownCount() const override { return int(_shown.size()); }
    QList<LookupLine> linesOf(int row) const override { return lines(*_shown.at(row)); }
    Choice choiceOf(int row) const override { return choice(*_shown.at(row)); }
    QVariant recordOf(int row) const override { return QVariant::fromValue(*_shown.at(row)); }
    // The list holds heads: a choice writes the record as the store holds it.
    QCoro::Task<std::optional<Chosen>> chosen(int row) override {
        QPointer<SearchCatalogue> self(this);
        const std::optional<T> record = co_await CatalogueSnapshots::whole(*_shown.at(row));
        if (!self || !record)
            co_return std::nullopt;
        co_return Chosen{choice(*record), QVariant::fromValue(*record)};
    }
    void filterShown(const QString& text) override {
        if (text.isEmpty()) {
            _shown = everyRecord();
        } else {
            const QString lowered = text.toLower();
            const QList<QString>& keys = filterKeys();
            QList<const T*> shown;
            for (qsizetype i = 0; i < keys.size(); ++i)
                if (keys.at(i).contains(lowered))
                    shown.append(&_all->at(i));
            _shown = std::move(shown);
        }
        afterFilter();
    }

    // Every record, in the list's order.
    QList<const T*> everyRecord() const {
        QList<const T*> out;
        out.reserve(_all->size());
        for (const T& record : *_all)
            out.append(&record);
        return out;
    }
    // The shown records, as copies.
    QList<T> shownRecords() const {
        QList<T> out;
        out.reserve(_shown.size());
        for (const T* record : _shown)
            out.append(*record);
        return out;
    }

    // The list never changes while the page lives, so the shown rows point into it: a keystroke
    // over a large catalogue copies no record.
    List _all;
    QList<const T*> _shown;

private:
    // One lower-cased key per record, what its rows show of its filter texts joined by a character
    // that no search box holds, made at the first search: a keystroke then lower-cases nothing per
    // record, and searches no more of a record than a row shows.
    const QList<QString>& filterKeys() {
        if (_keys.size() != _all->size()) {
            _keys.clear();
            _keys.reserve(_all->size());
            for (const T& record : *_all) {
                QStringList texts = filterTexts(record);
                for (QString& text : texts)
                    text = LookupText::shown(text);
                _keys.append(texts.join(QChar(0)).toLower());
            }
        }
        return _keys;
    }
    QList<QString> _keys;
};

// Lookup of a dropdown of type "9".
class SearchBank : public SearchRecords<Bank> {
public:
    SearchBank(List banks, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    QList<Bank> filteredBanks() const { return shownRecords(); }

protected:
    QStringList filterTexts(const Bank& r) const override;
    QList<LookupLine> lines(const Bank& r) const override;
    Choice choice(const Bank& r) const override;
};

// Lookup of a dropdown of type "7".
class SearchMoneyUnits : public SearchRecords<MoneyUnit> {
public:
    SearchMoneyUnits(List moneyUnits, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    QList<MoneyUnit> filteredMoneyUnits() const { return shownRecords(); }

protected:
    QStringList filterTexts(const MoneyUnit& r) const override;
    QList<LookupLine> lines(const MoneyUnit& r) const override;
    Choice choice(const MoneyUnit& r) const override;
};

// Lookup of a dropdown of type "8"; a choice also writes the channel's four requirements.
class SearchPaymentChannel : public SearchRecords<PaymentChannel> {
public:
    SearchPaymentChannel(List channels, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    QList<PaymentChannel> filteredPaymentChannels() const { return shownRecords(); }

protected:
    QStringList filterTexts(const PaymentChannel& r) const override;
    QList<LookupLine> lines(const PaymentChannel& r) const override;
    Choice choice(const PaymentChannel& r) const override;
};

// Lookup of a dropdown of type "5": every filter run sorts the shown list by name; an agenda
// push that is not empty closes it.
class SearchVisitCategories : public SearchRecords<VisitCategory> {
public:
    SearchVisitCategories(List categories, std::shared_ptr<PelmoDropdownField> field,
                          QWidget* parent = nullptr);
    QList<VisitCategory> filteredCategories() const { return shownRecords(); }

protected:
    QStringList filterTexts(const VisitCategory& r) const override;
    QList<LookupLine> lines(const VisitCategory& r) const override;
    Choice choice(const VisitCategory& r) const override;
    void afterFilter() override;
};

// Lookup of a dropdown of type "6".
class SearchWarehouses : public SearchRecords<Warehouse> {
public:
    SearchWarehouses(List warehouses, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    QList<Warehouse> filteredWarehouses() const { return shownRecords(); }

protected:
    QStringList filterTexts(const Warehouse& r) const override;
    QList<LookupLine> lines(const Warehouse& r) const override;
    Choice choice(const Warehouse& r) const override;
};

// Lookup of a dropdown of type "4".
class SearchSocialGroups : public SearchRecords<SocialGroup> {
public:
    SearchSocialGroups(List groups, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    QList<SocialGroup> filteredSocialGroups() const { return shownRecords(); }

protected:
    QStringList filterTexts(const SocialGroup& r) const override;
    QList<LookupLine> lines(const SocialGroup& r) const override;
    Choice choice(const SocialGroup& r) const override;
};

// Lookup of a dropdown of type "3": found by name or job title.
class SearchPeople : public SearchRecords<Person> {
public:
    SearchPeople(List people, std::shared_ptr<PelmoDropdownField> field, QWidget* parent = nullptr);
    QList<Person> filteredPeople() const { return shownRecords(); }

protected:
    QStringList filterTexts(const Person& r) const override;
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
    QList<Product> filteredProducts() const { return shownRecords(); }
    // A product's tax as the field shows it: "19.0", "7.5".
    static QString taxText(double tax);

protected:
    QStringList filterTexts(const Product& r) const override;
    QList<LookupLine> lines(const Product& r) const override;
    Choice choice(const Product& r) const override;

private:
    Refresh _refresh;
};
