/*
 * Keeps a dropdown's choice as named text properties, taken by `type` either from option texts the
 * field holds itself ("0") or from a store catalogue ("1" to "9"). Set-up and reset load the first
 * entry. For a catalogue its snapshot list is kept in a member, the entry is read whole, and
 * applyCatalogueChoice blanks the type's own properties before the choice goes in. Reset, refresh
 * and fill info also end in setProperty, mostly by way of setChoice. The property names tie the
 * parts together: the loaders, the restore list in fromMap and the XML table must agree on them.
 */
#include "forms/fields/pelmo_dropdown_field.h"

#include "forms/fields/field_setup.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/off_thread.h"
#include "core/ordered_json.h"
#include "forms/fields/filled_xml.h"
#include "forms/store_batch.h"
#include "records/person.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/social_group.h"
#include "records/visit_category.h"
#include "records/warehouse.h"

#include <QDomElement>
#include <QSet>
#include <algorithm>

namespace {

const QString kValue = QStringLiteral("value");
// Parts the options inside the single texts `items` and `values`: "Red&newline;Blue" holds two
// options.
const QString kSeparator = QStringLiteral("&newline;");

QString idText(qint64 n) {
    return QString::number(n);
}
// A missing id becomes an empty text, which chosenServerId later reads as -1.
QString idText(const std::optional<qint64>& n) {
    return n ? QString::number(*n) : QString();
}
QString text(const std::optional<QString>& t) {
    return t.value_or(QString());
}
QString flag(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

using Choice = PelmoDropdownField::Choice;

// Leaves `value` out on purpose: refreshProducts finds the product by the current value, which
// then stays as it is. The first load has to append the id itself.
Choice productChoice(const Product& p) {
    return {{QStringLiteral("productCode"), p.Code},
            {QStringLiteral("productTax"), OrderedJson::doubleText(p.tax)},
            {QStringLiteral("productName"), p.Name},
            {QStringLiteral("productCategory"), p.ProductCategoryName}};
}
// Unlike productChoice this one names `value`, so a refresh that finds no product clears the
// chosen id together with the texts.
const Choice kNoProduct{{QStringLiteral("productCode"), {}},
                        {QStringLiteral("productTax"), {}},
                        {QStringLiteral("productName"), {}},
                        {QStringLiteral("productCategory"), {}},
                        {kValue, {}}};

// Carries `value` along, so setting this choice also writes the id. The names it yields for a
// default record serve as the pattern of the empty choice.
Choice pointOfSaleChoice(const PointOfSale& p) {
    return {{QStringLiteral("pointOfSalesCode"), p.PointOfSalesCode},
            {QStringLiteral("pointOfSalesName"), p.PointOfSalesName},
            {kValue, idText(p.serverId)},
            {QStringLiteral("address"), p.Address},
            {QStringLiteral("city"), p.City},
            {QStringLiteral("phone1"), p.Phone1},
            {QStringLiteral("phone2"), p.Phone2},
            {QStringLiteral("phone3"), p.Phone3}};
}

// The first entry of a snapshot as the store holds it (a snapshot's texts are cut for showing).
template <class T> QCoro::Task<std::optional<T>> wholeFirst(CatalogueSnapshots::List<T> list) {
    // A null list and an empty one end alike in nullopt, which the callers turn into the type's
    // empty choice.
    if (!list || list->isEmpty())
        co_return std::nullopt;
    co_return co_await CatalogueSnapshots::whole(list->first());
}

// The choice of the catalogues that show one name: that name and the server id of the first entry.
template <class T>
QCoro::Task<std::optional<Choice>> firstNamed(CatalogueSnapshots::List<T> list, QString key) {
    const std::optional<T> first = co_await wholeFirst(std::move(list));
    if (!first)
        co_return std::nullopt;
    // Name and id may both be absent in the record; each then becomes an empty text, and the entry
    // still counts as a choice.
    co_return Choice{{key, text(first->name)}, {kValue, idText(first->serverId)}};
}
Choice emptyNamed(const QString& key) {
    return Choice{{key, QString()}, {kValue, QString()}};
}

// The names of a choice, in order.
QStringList namesOf(const Choice& c) {
    // Leaves `value` out because applyCatalogueChoice treats it apart: it blanks the names it is
    // given, but takes over the value from the definition.
    QStringList n;
    for (const auto& [k, v] : c)
        if (k != kValue)
            n << k;
    return n;
}
} // namespace

PelmoDropdownField::PelmoDropdownField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoDropdownField::initializeField() {
    // Live values already present end the set-up, so a second call does not put the first entry
    // over a choice made since.
    if (!calculatedProperties.isEmpty())
        co_return;
    // Holds a shared owner of the field until the coroutine ends, since the field could otherwise
    // be destroyed while a co_await is suspended. The field must therefore be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    // The state is stored once, when the set-up is done: the first row of a catalogue may carry
    // long texts, and every store writes them all.
    StoreBatch batch;
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    const QString type = properties.value(QStringLiteral("type"), QStringLiteral("0"));
    // These three types start without the value of the definition, and it has to be blanked before
    // initializeProperties runs. The other types keep theirs until the choice is set.
    if (type == QStringLiteral("0") || type == QStringLiteral("8") || type == QStringLiteral("9"))
        properties.set(kValue, QString());
    co_await initializeProperties(true);
    co_await loadInitialValueOfDropdown();
    // Reached after a failed load too, because loadInitialValueOfDropdown keeps its errors to
    // itself; the field does not stay in the loading state.
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await storeState();
    batch.finish();
}

// Picks the loader by `type`, where a missing type counts as "0". A type outside "0" to "9", such
// as "10", runs no loader and leaves the properties as they are.
QCoro::Task<> PelmoDropdownField::loadInitialValueOfDropdown() {
    auto self = shared_from_this();
    const QString type = properties.value(QStringLiteral("type"), QStringLiteral("0"));
    try {
        if (type == QStringLiteral("0"))
            co_await setInitialValuesType0Dropdown();
        else if (type == QStringLiteral("1"))
            co_await setInitialValuesType1Product();
        else if (type == QStringLiteral("2"))
            co_await setInitialValuesType2PointOfSale();
        else if (type == QStringLiteral("3"))
            co_await setInitialValuesType3Person();
        else if (type == QStringLiteral("4"))
            co_await setInitialValuesType4SocialGroup();
        else if (type == QStringLiteral("5"))
            co_await setInitialValuesType5VisitCategory();
        else if (type == QStringLiteral("6"))
            co_await setInitialValuesType6Warehouse();
        else if (type == QStringLiteral("7"))
            co_await setInitialValuesType7MoneyUnit();
        else if (type == QStringLiteral("8"))
            co_await setInitialValuesType8PaymentChannel();
        else if (type == QStringLiteral("9"))
            co_await setInitialValuesType9Bank();
    } catch (...) {
        // The error ends here, so callers cannot tell a failed load from a good one. What the
        // loader had set before the throw stays set.
        DebugLog::print(QStringLiteral("Error loading the initial value of dropdown %1: %2")
                            .arg(realId, currentErrorText()));
    }
}

// Goes through the full load again instead of recalling an earlier choice: a catalogue type asks
// for its snapshot anew, and the option dropdown splits its live lists as they are now.
QCoro::Task<> PelmoDropdownField::restoreInitialValue() {
    co_await loadInitialValueOfDropdown();
}

// Works in two steps: the type's own properties are brought to their blank state in the definition
// and the live values, then the choice is set through setProperty. `ownProperties` goes without
// `value`, while both choices must name it.
QCoro::Task<> PelmoDropdownField::applyCatalogueChoice(QStringList ownProperties, Choice emptyChoice,
                                                       std::optional<Choice> first) {
    // The name alone decides the blank state: `requiresBankName` starts as "0",
    // `paymentChannelName` as an empty text. A new property whose name begins with "requires" gets
    // "0" as well.
    for (const QString& name : ownProperties)
        properties.set(name, name.startsWith(QLatin1String("requires")) ? QStringLiteral("0") : QString());
    for (const QString& name : ownProperties)
        calculatedProperties.set(name, properties.value(name));
    // Taken over, not blanked: the value of the definition stands until the choice below replaces
    // it.
    calculatedProperties.set(kValue, properties.value(kValue));
    if (first)
        co_await setChoice(std::move(*first));
    else
        co_await setChoice(std::move(emptyChoice));
}

// Sets the properties one after the other in the order of the list. A step may suspend, so code
// running in between can meet new entries beside old ones. Properties the choice does not name are
// left alone.
QCoro::Task<> PelmoDropdownField::setChoice(Choice choice) {
    auto self = shared_from_this();
    StoreBatch batch;
    for (const auto& [name, v] : choice)
        co_await setProperty(name, v);
    batch.finish();
}

// Gives the position of the first occurrence of each text, in ascending order: "A", "B", "A", "C"
// yields 0, 1, 3. Texts are compared exactly, so "a" and "A" are two options.
QList<qsizetype> PelmoDropdownField::distinctPositions(const QStringList& texts) {
    QList<qsizetype> out;
    QSet<QString> seen;
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (!seen.contains(texts.at(i))) {
            seen.insert(texts.at(i));
            out << i;
        }
    return out;
}

// Rebuilds `items`, `values` and `distinctItems` from the live texts. False means that a later
// call has taken over and this one changed none of the three lists.
QCoro::Task<bool> PelmoDropdownField::splitOptionLists() {
    auto self = shared_from_this();
    const auto liveItems = calculatedProperties.get(QStringLiteral("items"));
    const auto liveValues = calculatedProperties.get(QStringLiteral("values"));
    // Works on its captures and a static method only and touches no member, which is what lets it
    // run on another thread.
    auto split = [liveItems, liveValues] {
        Options lists;
        // A missing `items` gives no options, but an empty text gives one empty option, because
        // split returns the whole text when it finds no separator.
        lists.items = liveItems ? liveItems->split(kSeparator) : QStringList();
        // An empty `values` text makes the shown texts their own values: with items
        // "Red&newline;Blue" the values are "Red" and "Blue". When `values` is missing altogether
        // the list stays empty.
        if (liveValues)
            lists.values = liveValues->isEmpty() ? lists.items : liveValues->split(kSeparator);
        lists.distinct = distinctPositions(lists.items);
        return lists;
    };
    // Options of megabytes are split apart from the window's thread (copying them holds it for
    // seconds); short ones here, without a wait.
    const qsizetype size = (liveItems ? liveItems->size() : 0) + (liveValues ? liveValues->size() : 0);
    Options lists;
    // Counted up before the size is looked at, so a short split also outdates a long one still
    // running. If the long one holds 4 and a short one then takes 5 and finishes at once, the long
    // one finds 4 unequal to 5 on its return and drops its lists.
    const quint64 generation = ++_splitGeneration;
    if (size <= kSplitHere) {
        lists = split();
    } else {
        lists = co_await OffThread::run(std::move(split));
        if (generation != _splitGeneration)
            co_return false; // a newer split overtook this one
    }
    // No co_await stands between these three assignments, so code on this thread does not see
    // positions in `distinctItems` that belong to an older `items`.
    items = std::move(lists.items);
    values = std::move(lists.values);
    distinctItems = std::move(lists.distinct);
    co_return true;
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType0Dropdown() {
    auto self = shared_from_this();
    const bool current = co_await splitOptionLists();
    // The lists belong to a newer split now; choosing an entry here could pair its lists with an
    // outdated call.
    if (!current)
        co_return;
    calculatedProperties.set(kValue, properties.value(kValue));
    calculatedProperties.set(QStringLiteral("text"), properties.value(QStringLiteral("text")));
    // Only a missing `items` leads here; value and text are then both emptied, so nothing from the
    // definition remains chosen.
    if (items.isEmpty()) {
        co_await setProperty(kValue, QString());
        co_await setProperty(QStringLiteral("text"), QString());
        co_return;
    }
    // There are options but no `values` text at all. The throw lands in the catch of
    // loadInitialValueOfDropdown, and the value and text copied from the definition just above
    // remain.
    if (values.isEmpty())
        throw PelmoError(QStringLiteral("Bad state: No element"));
    // The lists are matched by position: items "Red&newline;Blue" with values "r&newline;b" start
    // with value "r" and text "Red".
    co_await setProperty(kValue, values.first());
    co_await setProperty(QStringLiteral("text"), items.first());
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType1Product() {
    productList = co_await CatalogueSnapshots::products();
    const std::optional<Product> product = co_await wholeFirst(productList);
    std::optional<Choice> first;
    if (product) {
        first = productChoice(*product);
        // productChoice brings no `value`; without this the choice would show the first product
        // but keep the value of the definition.
        first->append({kValue, idText(product->serverId)});
    }
    const QStringList own{QStringLiteral("productCode"), QStringLiteral("productTax"),
                          QStringLiteral("productCategory"), QStringLiteral("productName")};
    co_await applyCatalogueChoice(own, kNoProduct, first);
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType2PointOfSale() {
    pointOfSaleList = co_await CatalogueSnapshots::pointsOfSale();
    const std::optional<PointOfSale> point = co_await wholeFirst(pointOfSaleList);
    std::optional<Choice> first;
    if (point)
        first = pointOfSaleChoice(*point);
    // A default record supplies the names, and clearing the texts removes whatever its members
    // would print, the id included.
    Choice empty = pointOfSaleChoice(PointOfSale());
    for (auto& entry : empty)
        entry.second.clear();
    const QStringList own{QStringLiteral("address"),         QStringLiteral("city"),
                          QStringLiteral("phone1"),          QStringLiteral("phone2"),
                          QStringLiteral("phone3"),          QStringLiteral("pointOfSalesCode"),
                          QStringLiteral("pointOfSalesName")};
    co_await applyCatalogueChoice(own, empty, first);
}

// One lambda builds the filled and the empty choice, so names and order cannot drift apart. A
// property added to it also reaches `own` through namesOf, but still needs its entry in fromMap
// and in the XML table.
QCoro::Task<> PelmoDropdownField::setInitialValuesType3Person() {
    personList = co_await CatalogueSnapshots::people();
    auto choiceOf = [](const Person& p) {
        return Choice{{QStringLiteral("personName"), text(p.name)},
                      {QStringLiteral("personEmail"), text(p.email)},
                      {QStringLiteral("personCellPhone"), text(p.cellPhone)},
                      {QStringLiteral("personFixedPhone"), text(p.fixedPhone)},
                      {QStringLiteral("personNumber"), text(p.personName)},
                      {QStringLiteral("jobTitle"), text(p.jobTitle)},
                      {kValue, idText(p.serverId)}};
    };
    const std::optional<Person> person = co_await wholeFirst(personList);
    std::optional<Choice> first;
    if (person)
        first = choiceOf(*person);
    Choice empty = choiceOf(Person());
    const QStringList own = namesOf(empty);
    co_await applyCatalogueChoice(own, empty, first);
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType4SocialGroup() {
    // Only the exact text "1" asks for the wide list; a missing property or "true" asks for the
    // other one.
    const bool wide = properties.value(QStringLiteral("includeAllUsersFromCompany")) == QStringLiteral("1");
    socialGroupList = co_await CatalogueSnapshots::socialGroups(wide);
    const QString key = QStringLiteral("socialGroupName");
    const Choice empty = emptyNamed(key);
    const std::optional<Choice> first = co_await firstNamed(socialGroupList, key);
    co_await applyCatalogueChoice(namesOf(empty), empty, first);
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType5VisitCategory() {
    visitCategoryList = co_await CatalogueSnapshots::visitCategories();
    // The key has to match the name this type has in fromMap and in the table of toFilledFieldXml,
    // as the property is found by that text alone. The same holds for the other catalogues that
    // show one name.
    const QString key = QStringLiteral("visitCategoryName");
    const Choice empty = emptyNamed(key);
    const std::optional<Choice> first = co_await firstNamed(visitCategoryList, key);
    co_await applyCatalogueChoice(namesOf(empty), empty, first);
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType6Warehouse() {
    warehouseList = co_await CatalogueSnapshots::warehouses();
    const QString key = QStringLiteral("warehouseName");
    const Choice empty = emptyNamed(key);
    const std::optional<Choice> first = co_await firstNamed(warehouseList, key);
    co_await applyCatalogueChoice(namesOf(empty), empty, first);
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType7MoneyUnit() {
    moneyUnitList = co_await CatalogueSnapshots::moneyUnits();
    const QString key = QStringLiteral("moneyUnitName");
    const Choice empty = emptyNamed(key);
    const std::optional<Choice> first = co_await firstNamed(moneyUnitList, key);
    co_await applyCatalogueChoice(namesOf(empty), empty, first);
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType8PaymentChannel() {
    paymentChannelList = co_await CatalogueSnapshots::paymentChannels();
    // firstNamed would not do here, since the choice carries four flags besides name and id.
    const std::optional<PaymentChannel> channel = co_await wholeFirst(paymentChannelList);
    std::optional<Choice> first;
    if (channel) {
        const PaymentChannel& c = *channel;
        first = Choice{{QStringLiteral("paymentChannelName"), c.name},
                       {QStringLiteral("requiresBankName"), flag(c.requiresBankName)},
                       {QStringLiteral("requiresAccountNumber"), flag(c.requiresAccountNumber)},
                       {QStringLiteral("requiresDocumentDate"), flag(c.requiresDocumentDate)},
                       {QStringLiteral("requiresDocumentNumber"), flag(c.requiresDocumentNumber)},
                       {kValue, idText(c.serverId)}};
    }
    // The flags are "0" here, the same blank state applyCatalogueChoice gives names beginning with
    // "requires"; a loaded channel writes "true" or "false" instead.
    const Choice empty{{QStringLiteral("paymentChannelName"), {}},
                       {QStringLiteral("requiresBankName"), QStringLiteral("0")},
                       {QStringLiteral("requiresAccountNumber"), QStringLiteral("0")},
                       {QStringLiteral("requiresDocumentDate"), QStringLiteral("0")},
                       {QStringLiteral("requiresDocumentNumber"), QStringLiteral("0")},
                       {kValue, {}}};
    const QStringList own = namesOf(empty);
    co_await applyCatalogueChoice(own, empty, first);
}

QCoro::Task<> PelmoDropdownField::setInitialValuesType9Bank() {
    bankList = co_await CatalogueSnapshots::banks();
    const QString key = QStringLiteral("bankName");
    const Choice empty = emptyNamed(key);
    const std::optional<Choice> first = co_await firstNamed(bankList, key);
    co_await applyCatalogueChoice(namesOf(empty), empty, first);
}

namespace {
// Reads the live value as a server id: "12" gives 12, and an empty value gives -1, so the caller
// still makes its lookup. Text that is no whole number, or one beyond 64 bits, throws with that
// text in the message.
qint64 chosenServerId(const BaseField& f) {
    QString v = f.calculatedProperties.value(kValue);
    if (v.isEmpty())
        v = QStringLiteral("-1");
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (!ok)
        throw PelmoError(QStringLiteral("FormatException: Invalid radix-10 number (at character 1)\n") + v);
    return n;
}
} // namespace

// Fetches the list anew and then the chosen product by its id, so changed texts show while the
// choice stays. Nothing is caught here: a value that is not a number reaches the caller, with
// `productList` already replaced.
QCoro::Task<> PelmoDropdownField::refreshProducts() {
    auto self = shared_from_this();
    productList = co_await CatalogueSnapshots::products(true);
    // Read after the wait for the list, so a choice made during that wait is the one looked up.
    const qint64 serverId = chosenServerId(*this);
    const auto product = co_await ProductDatabaseHandler::getById(serverId);
    // Named first: g++ 12 destroys a conditional temporary inside a co_await twice.
    Choice choice = product ? productChoice(*product) : kNoProduct;
    co_await setChoice(std::move(choice));
}

QCoro::Task<> PelmoDropdownField::refreshPointOfSales() {
    auto self = shared_from_this();
    pointOfSaleList = co_await CatalogueSnapshots::pointsOfSale(true);
    const qint64 serverId = chosenServerId(*this);
    const auto point = co_await PointOfSaleDatabaseHandler::getById(serverId);
    // A point that was not found still needs the names, which a default record supplies; the loop
    // below then empties the texts. As `value` is among them, the chosen id is cleared too.
    Choice choice = pointOfSaleChoice(point.value_or(PointOfSale()));
    if (!point)
        for (auto& entry : choice)
            entry.second.clear();
    co_await setChoice(std::move(choice));
}

// Takes over what the fill info holds and, for the option dropdown, works out the matching `text`
// again. Fill info for a catalogue type sets the value only; names and other details of the entry
// are not looked up here.
QCoro::Task<> PelmoDropdownField::loadWithFillInfo(QDomElement element) {
    auto self = shared_from_this();
    Choice found;
    for (const QString& name : {QStringLiteral("label"), kValue, QStringLiteral("visible"),
                                QStringLiteral("items"), QStringLiteral("values")}) {
        // An element that is absent leaves its property untouched, while one that is present but
        // empty sets an empty text.
        const QDomElement child = element.firstChildElement(name);
        if (!child.isNull())
            found.append({name, child.text()});
    }
    co_await setChoice(found);
    // The option list shows and uploads `text`: it must be the option that carries the new value.
    const bool choiceSet = std::any_of(found.cbegin(), found.cend(), [](const auto& entry) {
        return entry.first == kValue || entry.first == QStringLiteral("items") ||
               entry.first == QStringLiteral("values");
    });
    // A new label or visibility alone does not change which option is chosen, so `text` stays.
    if (!choiceSet || properties.value(QStringLiteral("type"), QStringLiteral("0")) != QStringLiteral("0"))
        co_return;
    // Has to follow setChoice, so that lists brought by the element are the ones split and
    // searched.
    co_await restoreOptionLists();
    const QString chosen = calculatedProperties.value(kValue);
    // Finds the first match when a value occurs twice. With values "r", "b" and items "Red",
    // "Blue" the value "b" is at 1 and gives "Blue". An unknown value gives an empty text, and so
    // does a position beyond the end of a shorter `items`.
    const qsizetype at = values.indexOf(chosen);
    // Named first: g++ 12 destroys a conditional temporary inside a co_await twice.
    const QString text = at >= 0 && at < items.size() ? items.at(at) : QString();
    co_await setProperty(QStringLiteral("text"), text);
}

QCoro::Task<> PelmoDropdownField::restoreOptionLists() {
    // Only the option dropdown (type "0" or none) keeps its lists in the live values.
    if (properties.value(QStringLiteral("type"), QStringLiteral("0")) != QStringLiteral("0"))
        co_return;
    // The result can be ignored: when this split is overtaken, the newer one fills the lists.
    // Value and text are not touched.
    co_await splitOptionLists();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoDropdownField::fromMap(OrderedJson::Object map,
                                                                    bool recalculate) {
    auto field = BaseField::create<PelmoDropdownField>(BaseField::argsFromMap(map));
    // Names the properties of all ten types together, since the type is not looked at here. The
    // partners follow the blank states of applyCatalogueChoice, "0" for the "requires" names and
    // empty texts otherwise; `value` alone is paired with no text. A property added for a type
    // needs an entry here.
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
    // The map is given away only now, after argsFromMap has read it.
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoDropdownField::toFilledFieldXml() {
    using namespace FilledXml;
    // Holds plain pointers to string literals, which last for the whole run, so the static table
    // below may keep them.
    struct Kind {
        const char* typeText;
        QList<const char*> extras;
    };
    // Built once, on the first call. The order of the extras is the order of the elements written,
    // and each extra is both the property's name and the element's.
    static const QHash<QString, Kind> kinds = {
        {QStringLiteral("0"), {"dropdown", {"text"}}},
        {QStringLiteral("1"),
         {"dropdown product", {"productCode", "productTax", "productCategory", "productName"}}},
        {QStringLiteral("2"),
         {"dropdown customer",
          {"address", "city", "phone1", "phone2", "phone3", "pointOfSalesCode", "pointOfSalesName"}}},
        {QStringLiteral("3"),
         {"dropdown person",
          {"personName", "personEmail", "personCellPhone", "personFixedPhone", "personNumber", "jobTitle"}}},
        {QStringLiteral("4"), {"dropdown social group", {"socialGroupName"}}},
        {QStringLiteral("5"), {"dropdown visit category", {"visitCategoryName"}}},
        {QStringLiteral("6"), {"dropdown warehouse", {"warehouseName"}}},
        {QStringLiteral("7"), {"dropdown money unit", {"moneyUnitName"}}},
        {QStringLiteral("8"),
         {"dropdown payment channel",
          {"paymentChannelName", "requiresBankName", "requiresAccountNumber", "requiresDocumentDate",
           "requiresDocumentNumber"}}},
        {QStringLiteral("9"), {"dropdown bank", {"bankName"}}},
    };
    const QString dropdownType = orEmpty(*this, QStringLiteral("type"));
    const auto kind = kinds.constFind(dropdownType);
    // A type outside the table yields an empty text instead of an element, so the field adds
    // nothing to the XML.
    if (kind == kinds.cend())
        co_return QString();
    Out o;
    head(o, *this, QString::fromLatin1(kind->typeText));
    o.el(QLatin1String("label"), dropdownType == QLatin1String("0")
                                     ? asHeld(*this, QStringLiteral("label"))
                                     : orEmpty(*this, QStringLiteral("label")));
    o.el(QLatin1String("value"), orEmpty(*this, QStringLiteral("value")));
    // Comes after label and value: type "8" writes `paymentChannelName` and then its four flags,
    // type "0" just `text`.
    for (const char* extra : kind->extras)
        o.el(QLatin1String(extra), orEmpty(*this, QString::fromLatin1(extra)));
    tail(o, *this);
    co_return o.s;
}
