/*
 * Supplies what differs between eight dropdown lookups over record lists: the texts a search looks
 * in, the lines a row draws and the key/value pairs a choice writes. The SearchRecords template
 * does the shared work: it builds search keys from filterTexts, draws rows through lines and turns
 * a picked row into its result through choice. Each constructor hands its list and field to the
 * template and calls start() as its last step. The visit category and product lookups also listen
 * to a push stream that can close them.
 */
#include "screens/forms/search_records.h"

#include "core/guarded.h"
#include "core/number_text.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "sync/socket_communication.h"

#include <algorithm>
#include <cmath>

using LookupText::has;

namespace {
// The key under which each choice below writes the record's server id, always as text.
const QString kValue = QStringLiteral("value");

// A plain id is an exact match for this overload, so it is not converted to an optional; records
// whose serverId is optional take the overload below.
QString idText(qint64 id) {
    return QString::number(id);
}
// A record the store holds without a server id is written with an empty value.
QString idText(const std::optional<qint64>& id) {
    // The test is for presence, not value: an id of 0 is still written as "0".
    return id ? QString::number(*id) : QString();
}
// Choices hold text, so a boolean is written as a word and not as 1 or 0.
QString flag(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// A missing text and an empty one give the same result, so callers cannot tell them apart
// afterwards.
QString text(const std::optional<QString>& t) {
    return t.value_or(QString());
}
} // namespace

// A null list is accepted: the template replaces it with an empty one, so the lookup simply holds
// no records.
SearchBank::SearchBank(List banks, std::shared_ptr<PelmoDropdownField> field, QWidget* parent)
    : SearchRecords(std::move(banks), std::move(field), parent) {
    // Called here and not in the base constructor, because virtual calls made while a base is
    // being constructed do not reach this class's overrides.
    start();
}
// Read at the first non-empty search and then kept as a lower-cased key per record, so the
// returned texts must depend on the record alone.
QStringList SearchBank::filterTexts(const Bank& r) const {
    return {r.name};
}
QList<LookupLine> SearchBank::lines(const Bank& r) const {
    return {{r.name}};
}
// Gets the listed head through choiceOf(), but the record read whole from the store through
// chosen(), so the values written can be fuller than those in the list.
SearchCatalogue::Choice SearchBank::choice(const Bank& r) const {
    return {{QStringLiteral("bankName"), r.name}, {kValue, idText(r.serverId)}};
}

SearchMoneyUnits::SearchMoneyUnits(List moneyUnits, std::shared_ptr<PelmoDropdownField> field,
                                   QWidget* parent)
    : SearchRecords(std::move(moneyUnits), std::move(field), parent) {
    start();
}
QStringList SearchMoneyUnits::filterTexts(const MoneyUnit& r) const {
    return {r.name};
}
QList<LookupLine> SearchMoneyUnits::lines(const MoneyUnit& r) const {
    return {{r.name}};
}
SearchCatalogue::Choice SearchMoneyUnits::choice(const MoneyUnit& r) const {
    return {{QStringLiteral("moneyUnitName"), r.name}, {kValue, idText(r.serverId)}};
}

SearchPaymentChannel::SearchPaymentChannel(List channels, std::shared_ptr<PelmoDropdownField> field,
                                           QWidget* parent)
    : SearchRecords(std::move(channels), std::move(field), parent) {
    start();
}
QStringList SearchPaymentChannel::filterTexts(const PaymentChannel& r) const {
    return {r.name};
}
QList<LookupLine> SearchPaymentChannel::lines(const PaymentChannel& r) const {
    return {{r.name}};
}
// All four requirements are written, false ones included, so a choice carries the same six keys
// whichever channel is picked.
SearchCatalogue::Choice SearchPaymentChannel::choice(const PaymentChannel& r) const {
    return {{QStringLiteral("paymentChannelName"), r.name},
            {QStringLiteral("requiresBankName"), flag(r.requiresBankName)},
            {QStringLiteral("requiresAccountNumber"), flag(r.requiresAccountNumber)},
            {QStringLiteral("requiresDocumentDate"), flag(r.requiresDocumentDate)},
            {QStringLiteral("requiresDocumentNumber"), flag(r.requiresDocumentNumber)},
            {kValue, idText(r.serverId)}};
}

SearchVisitCategories::SearchVisitCategories(List categories, std::shared_ptr<PelmoDropdownField> field,
                                             QWidget* parent)
    : SearchRecords(std::move(categories), std::move(field), parent) {
    // The first agenda change that carries something closes the lookup.
    SocketCommunication::agendaRefreshStream().listen(
        [this](const VisitNotification& event) {
            // An event with neither a visit nor an action is ignored; either one alone is enough
            // to close.
            if (event.visit || !event.action.isEmpty())
                closeAfterFrame(false);
        },
        this);
    start();
}
QStringList SearchVisitCategories::filterTexts(const VisitCategory& r) const {
    return {r.name};
}
QList<LookupLine> SearchVisitCategories::lines(const VisitCategory& r) const {
    return {{r.name}};
}
SearchCatalogue::Choice SearchVisitCategories::choice(const VisitCategory& r) const {
    return {{QStringLiteral("visitCategoryName"), r.name}, {kValue, idText(r.serverId)}};
}
// Each filter run rebuilds the shown list in the catalogue's order before this sort, and the sort
// is stable, so records with equal names keep that order. Only pointers move; the catalogue itself
// stays as it was.
void SearchVisitCategories::afterFilter() {
    // By character codes: upper-case initials before lower-case ones, whatever the language.
    std::stable_sort(_shown.begin(), _shown.end(),
                     [](const VisitCategory* a, const VisitCategory* b) { return a->name < b->name; });
}

SearchWarehouses::SearchWarehouses(List warehouses, std::shared_ptr<PelmoDropdownField> field,
                                   QWidget* parent)
    : SearchRecords(std::move(warehouses), std::move(field), parent) {
    start();
}
QStringList SearchWarehouses::filterTexts(const Warehouse& r) const {
    return {r.name};
}
QList<LookupLine> SearchWarehouses::lines(const Warehouse& r) const {
    return {{r.name}};
}
SearchCatalogue::Choice SearchWarehouses::choice(const Warehouse& r) const {
    return {{QStringLiteral("warehouseName"), r.name}, {kValue, idText(r.serverId)}};
}

SearchSocialGroups::SearchSocialGroups(List groups, std::shared_ptr<PelmoDropdownField> field,
                                       QWidget* parent)
    : SearchRecords(std::move(groups), std::move(field), parent) {
    start();
}
// A group without a name shows an empty row and is found by no text.
QStringList SearchSocialGroups::filterTexts(const SocialGroup& r) const {
    // An empty search text bypasses the keys and shows the whole list, which is when a nameless
    // group appears.
    return {text(r.name)};
}
QList<LookupLine> SearchSocialGroups::lines(const SocialGroup& r) const {
    return {{text(r.name)}};
}
SearchCatalogue::Choice SearchSocialGroups::choice(const SocialGroup& r) const {
    return {{QStringLiteral("socialGroupName"), text(r.name)}, {kValue, idText(r.serverId)}};
}

SearchPeople::SearchPeople(List people, std::shared_ptr<PelmoDropdownField> field, QWidget* parent)
    : SearchRecords(std::move(people), std::move(field), parent) {
    start();
}
// Missing texts count as empty: such a person is found only through the texts it has.
QStringList SearchPeople::filterTexts(const Person& r) const {
    // The template joins these with a null character, so a search cannot match across two texts:
    // name "Ana" and job title "Jefe" are found by "ana" or "jefe", but not by "anajefe".
    return {text(r.name), text(r.jobTitle)};
}
QList<LookupLine> SearchPeople::lines(const Person& r) const {
    // The email is drawn but is not among the filter texts, so typing it does not find the person
    // by it.
    return {{text(r.name)}, {text(r.jobTitle), 13}, {text(r.email), 13}};
}
// Missing texts are written as empty values, not left out, so the choice has the same seven keys
// for each person.
SearchCatalogue::Choice SearchPeople::choice(const Person& r) const {
    return {{QStringLiteral("personName"), text(r.name)},
            {QStringLiteral("personEmail"), text(r.email)},
            {QStringLiteral("personCellPhone"), text(r.cellPhone)},
            {QStringLiteral("personFixedPhone"), text(r.fixedPhone)},
            {QStringLiteral("personNumber"), text(r.personName)},
            {QStringLiteral("jobTitle"), text(r.jobTitle)},
            {kValue, idText(r.serverId)}};
}

SearchProducts::SearchProducts(List products, std::shared_ptr<PelmoDropdownField> field, Refresh refresh,
                               QWidget* parent)
    : SearchRecords(std::move(products), std::move(field), parent), _refresh(std::move(refresh)) {
    // Every push carries a new event; the page closes at most once, so the refresh starts once.
    SocketCommunication::productRefreshStream().listen(
        [this](const ProductNotification&) {
            // The callback owns this copy, so it does not read the page's member and does not
            // depend on the page still existing when it runs.
            Refresh refresh = _refresh;
            // The refresh may be empty, and calling an empty std::function throws, hence the test
            // inside the callback.
            closeAfterFrame(false, [refresh] {
                if (refresh)
                    Guarded::start(refresh(), QStringLiteral("product lookup refresh"));
            });
        },
        this);
    start();
}

QString SearchProducts::taxText(double tax) {
    // Infinity and NaN bypass the shortest form and take Qt's own text, "inf" or "nan".
    return std::isfinite(tax) ? NumberText::shortestDouble(tax) : QString::number(tax);
}

QStringList SearchProducts::filterTexts(const Product& r) const {
    // Only the bare values are searched: the labels that lines() puts before them, such as
    // "Codigo: ", match nothing by themselves.
    return {r.Name, r.Code, r.ProductCategoryName};
}

QList<LookupLine> SearchProducts::lines(const Product& r) const {
    QList<LookupLine> out;
    out.append({QStringLiteral("Codigo: ") + r.Code, 16, true, Qt::black});
    out.append({r.Name});
    // A product without a category gets three lines instead of four, not a label with nothing
    // after it.
    if (!r.ProductCategoryName.isEmpty())
        out.append({QStringLiteral("Categoria: ") + r.ProductCategoryName});
    // A tax of 19 reads "Impuestos: 19.0%".
    out.append({QStringLiteral("Impuestos: ") + taxText(r.tax) + QStringLiteral("%"), 16, false, Qt::black});
    return out;
}

// The tax has the same digits as the row but no percent sign, and the category is written even
// when it is empty, though the row then leaves it out.
SearchCatalogue::Choice SearchProducts::choice(const Product& r) const {
    return {{QStringLiteral("productCode"), r.Code},
            {QStringLiteral("productTax"), taxText(r.tax)},
            {QStringLiteral("productName"), r.Name},
            {QStringLiteral("productCategory"), r.ProductCategoryName},
            {kValue, idText(r.serverId)}};
}
