/*
 * Turns invoice headers, invoice lines and open receivables into table rows and back, and
 * describes how the server's lists of them are laid out. For each record the column names must
 * agree in three places: toMap, the reader behind fromMap, and catalogue(). getFromServer hands
 * the catalogue to the shared download, and the header and line handlers derive their table
 * description from that same catalogue. Single-row add and update go through the handler's queue:
 * the record becomes column values at the call, and the queued task asks for the database only
 * when it runs.
 */
#include "records/invoice.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "store/database_handler.h"

namespace {
using Columns = sql::ColumnValues;

// The column is declared INTEGER, so a numeric text comes back as a number; it is read back as
// its text form, like any other value the server sent.
std::optional<QString> cancelledText(const QVariant& v) {
    // NULL is kept apart from text: it gives nullopt, so a header can tell a missing value from
    // whatever the server sent.
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    // A sent "1" is stored as the number 1 and comes back as "1"; a text that SQLite could not
    // turn into a number is returned unchanged.
    if (ColumnMap::isText(v) || ColumnMap::isInteger(v))
        return v.toString();
    // 17 significant digits tell any two doubles apart, so the text names the exact stored value:
    // 1.5 gives "1.5" and 0.1 gives "0.10000000000000001".
    if (ColumnMap::isReal(v))
        return QString::number(v.toDouble(), 'g', 17);
    // What is left, such as a blob, has no text form here. The exception passes through
    // headerFrom, so the whole record fails rather than carrying a made-up value.
    throw PelmoError(
        QStringLiteral("Type error: column cancelled holds %1").arg(QString::fromLatin1(v.typeName())));
}

// One body for both sources: a row read from the database and the list that toMap makes. ColumnMap
// wraps either, and the fields are looked up by name, so the order of the columns in the source
// does not matter.
template <typename Map> InvoiceHeader headerFrom(const Map& m) {
    const ColumnMap c(m);
    InvoiceHeader h;
    h.localId = c.integer(QStringLiteral("localId"));
    h.invoiceHeaderId = c.integer(QStringLiteral("invoiceHeaderId"));
    h.date = c.text(QStringLiteral("date"));
    h.number = c.text(QStringLiteral("number"));
    h.customerCode = c.text(QStringLiteral("customerCode"));
    h.customerName = c.text(QStringLiteral("customerName"));
    h.deliveryCityCode = c.text(QStringLiteral("deliveryCityCode"));
    h.deliveryStateCode = c.text(QStringLiteral("deliveryStateCode"));
    h.deliveryCountryCode = c.text(QStringLiteral("deliveryCountryCode"));
    h.deliveryAddress = c.text(QStringLiteral("deliveryAddress"));
    h.deliveryCityName = c.text(QStringLiteral("deliveryCityName"));
    h.deliveryStateName = c.text(QStringLiteral("deliveryStateName"));
    h.deliveryCountryName = c.text(QStringLiteral("deliveryCountryName"));
    h.customerPhones = c.text(QStringLiteral("customerPhones"));
    h.contactNames = c.text(QStringLiteral("contactNames"));
    h.contactPhones = c.text(QStringLiteral("contactPhones"));
    h.contactMails = c.text(QStringLiteral("contactMails"));
    h.subTotal = c.real(QStringLiteral("subTotal"));
    h.discountValue = c.real(QStringLiteral("discountValue"));
    h.taxes = c.real(QStringLiteral("taxes"));
    h.total = c.real(QStringLiteral("total"));
    h.paymentDueDate = c.text(QStringLiteral("paymentDueDate"));
    h.deliveryDate = c.text(QStringLiteral("deliveryDate"));
    h.paymentTermName = c.text(QStringLiteral("paymentTermName"));
    h.moneyUnitCode = c.text(QStringLiteral("moneyUnitCode"));
    h.moneyUnitName = c.text(QStringLiteral("moneyUnitName"));
    h.comments = c.text(QStringLiteral("comments"));
    h.paymentTermId = c.integer(QStringLiteral("paymentTermId"));
    h.vendorCode = c.text(QStringLiteral("vendorCode"));
    // Taken as the raw value because this is the one optional field of the header and its column
    // may hold a number; cancelledText sorts out the cases.
    h.cancelled = cancelledText(c.value(QStringLiteral("cancelled")));
    return h;
}

// Reads a line the way headerFrom reads a header. The getters follow the kinds in
// InvoiceDetail::catalogue(): quantity is an integer, while the prices, the subtotal and the
// discount are reals. When a kind changes there, the getter here has to change with it.
template <typename Map> InvoiceDetail detailFrom(const Map& m) {
    const ColumnMap c(m);
    InvoiceDetail d;
    d.localId = c.integer(QStringLiteral("localId"));
    d.invoiceHeaderId = c.integer(QStringLiteral("invoiceHeaderId"));
    d.invoiceDetailId = c.integer(QStringLiteral("invoiceDetailId"));
    d.productId = c.integer(QStringLiteral("productId"));
    d.productCode = c.text(QStringLiteral("productCode"));
    d.productDescription = c.text(QStringLiteral("productDescription"));
    d.quantity = c.integer(QStringLiteral("quantity"));
    d.price = c.real(QStringLiteral("price"));
    d.subtotalDetail = c.real(QStringLiteral("subtotalDetail"));
    d.discount = c.real(QStringLiteral("discount"));
    d.endPrice = c.real(QStringLiteral("endPrice"));
    d.lineNumber = c.integer(QStringLiteral("lineNumber"));
    return d;
}

// Shared insert for headers and lines. The record is turned into values before the task is queued,
// so the insert writes the record as it was at the call. Failure is reported by the result and not
// by an exception, so a caller has to test for -1.
template <typename R> QCoro::Task<qint64> addRow(DatabaseQueue& queue, QString table, const R& record) {
    auto values = record.toMap();
    // first() is localId only because both toMap methods list it first; another column put in
    // front would be blanked in its place, and the record's own localId would go to the database.
    // Records with localId 0 and localId 7 are thus inserted alike.
    values.first().second = QVariant(); // localId: the database gives a fresh key
    // The table name and the values are copied into the task, as it may run after addRow has
    // returned and its parameters are gone.
    auto task = [table, values]() -> QCoro::Task<qint64> {
        // Asking for the database is inside the try as well, so failing to get it also ends as -1.
        try {
            auto* db = co_await DatabaseHandler::database();
            co_return db->insert(table, values);
        } catch (const std::exception& e) {
            // The -1 carries no reason, so the error text is logged before it is lost.
            DebugLog::print(errorText(e));
            co_return -1;
        }
    };
    return queue.enqueue(task);
}

// Shared update for headers and lines. Unlike addRow it catches nothing, so a database error
// leaves the task as an exception. The values still hold localId, which addRow blanks, so the
// record passed in should carry the localId of the stored row, as one read from the table does.
QCoro::Task<int> updateRow(DatabaseQueue& queue, QString table, Columns values, QString keyColumn,
                           qint64 key) {
    auto task = [=]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        // The column name becomes part of the SQL text, so it must be a fixed name from the code;
        // the key is bound to the placeholder. For keyColumn invoiceHeaderId and key 42 the
        // condition is "invoiceHeaderId = ?" with 42 bound.
        co_return db->update(table, values, keyColumn + QStringLiteral(" = ?"), {qlonglong(key)});
    };
    return queue.enqueue(task);
}

} // namespace

// The pairs form an ordered list in which localId must stay first, because addRow blanks the first
// entry. cancelled goes through orNull since it is optional; the other fields go in as they are,
// so a number that was not set is written as 0.
Columns InvoiceHeader::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("invoiceHeaderId"), qlonglong(invoiceHeaderId)},
            {QStringLiteral("date"), date},
            {QStringLiteral("number"), number},
            {QStringLiteral("customerCode"), customerCode},
            {QStringLiteral("customerName"), customerName},
            {QStringLiteral("deliveryCityCode"), deliveryCityCode},
            {QStringLiteral("deliveryStateCode"), deliveryStateCode},
            {QStringLiteral("deliveryCountryCode"), deliveryCountryCode},
            {QStringLiteral("deliveryAddress"), deliveryAddress},
            {QStringLiteral("deliveryCityName"), deliveryCityName},
            {QStringLiteral("deliveryStateName"), deliveryStateName},
            {QStringLiteral("deliveryCountryName"), deliveryCountryName},
            {QStringLiteral("customerPhones"), customerPhones},
            {QStringLiteral("contactNames"), contactNames},
            {QStringLiteral("contactPhones"), contactPhones},
            {QStringLiteral("contactMails"), contactMails},
            {QStringLiteral("subTotal"), subTotal},
            {QStringLiteral("discountValue"), discountValue},
            {QStringLiteral("taxes"), taxes},
            {QStringLiteral("total"), total},
            {QStringLiteral("paymentDueDate"), paymentDueDate},
            {QStringLiteral("deliveryDate"), deliveryDate},
            {QStringLiteral("paymentTermName"), paymentTermName},
            {QStringLiteral("moneyUnitCode"), moneyUnitCode},
            {QStringLiteral("moneyUnitName"), moneyUnitName},
            {QStringLiteral("comments"), comments},
            {QStringLiteral("paymentTermId"), qlonglong(paymentTermId)},
            {QStringLiteral("vendorCode"), vendorCode},
            {QStringLiteral("cancelled"), orNull(cancelled)}};
}
InvoiceHeader InvoiceHeader::fromMap(const sql::Row& row) {
    return headerFrom(row);
}
// Takes a list such as toMap makes, localId included, so a header taken through toMap and back
// keeps its key.
InvoiceHeader InvoiceHeader::fromMap(const Columns& map) {
    return headerFrom(map);
}

// localId must stay first here too, for addRow. Of the two server ids that follow, invoiceHeaderId
// names the invoice and invoiceDetailId the line itself; update matches on the second.
Columns InvoiceDetail::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("invoiceHeaderId"), qlonglong(invoiceHeaderId)},
            {QStringLiteral("invoiceDetailId"), qlonglong(invoiceDetailId)},
            {QStringLiteral("productId"), qlonglong(productId)},
            {QStringLiteral("productCode"), productCode},
            {QStringLiteral("productDescription"), productDescription},
            {QStringLiteral("quantity"), qlonglong(quantity)},
            {QStringLiteral("price"), price},
            {QStringLiteral("subtotalDetail"), subtotalDetail},
            {QStringLiteral("discount"), discount},
            {QStringLiteral("endPrice"), endPrice},
            {QStringLiteral("lineNumber"), qlonglong(lineNumber)}};
}
InvoiceDetail InvoiceDetail::fromMap(const sql::Row& row) {
    return detailFrom(row);
}
InvoiceDetail InvoiceDetail::fromMap(const Columns& map) {
    return detailFrom(map);
}

// Receivables have no add or update here, so addRow does not touch this list. Its order is that of
// the columns in catalogue().
Columns AccountsReceivable::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("customerId"), qlonglong(customerId)},
            {QStringLiteral("amount"), amount},
            {QStringLiteral("dueDate"), dueDate},
            {QStringLiteral("invoiceCod"), invoiceCod},
            {QStringLiteral("code"), code},
            {QStringLiteral("description"), description},
            {QStringLiteral("moneyUnitId"), qlonglong(moneyUnitId)},
            {QStringLiteral("tieneCobros"), tieneCobros},
            {QStringLiteral("invoiceDate"), invoiceDate},
            {QStringLiteral("invoiceId"), qlonglong(invoiceId)},
            {QStringLiteral("invoiceTotal"), invoiceTotal}};
}

// Only a database row is accepted, so no template is needed as for the invoices. tieneCobros stays
// a text, the kind the catalogue gives it, and is passed on without being interpreted.
AccountsReceivable AccountsReceivable::fromMap(const sql::Row& row) {
    const ColumnMap c(row);
    AccountsReceivable a;
    a.localId = c.integer(QStringLiteral("localId"));
    a.serverId = c.integer(QStringLiteral("serverId"));
    a.customerId = c.integer(QStringLiteral("customerId"));
    a.amount = c.real(QStringLiteral("amount"));
    a.dueDate = c.text(QStringLiteral("dueDate"));
    a.invoiceCod = c.text(QStringLiteral("invoiceCod"));
    a.code = c.text(QStringLiteral("code"));
    a.description = c.text(QStringLiteral("description"));
    a.moneyUnitId = c.integer(QStringLiteral("moneyUnitId"));
    a.tieneCobros = c.text(QStringLiteral("tieneCobros"));
    a.invoiceDate = c.text(QStringLiteral("invoiceDate"));
    a.invoiceId = c.integer(QStringLiteral("invoiceId"));
    a.invoiceTotal = c.real(QStringLiteral("invoiceTotal"));
    return a;
}

// --- headers ---

const TableDescription& InvoiceHeaderDatabaseHandler::description() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. It starts from the download's catalogue and not from a second list of columns. The
    // key named here is the column that update matches on, not localId.
    static const auto d =
        TableDescription::of(InvoiceHeader::catalogue()).keyedBy(QStringLiteral("invoiceHeaderId"));
    return d;
}

// The record is passed by value, so the caller's copy keeps its old localId; the new key is known
// only from the result.
QCoro::Task<qint64> InvoiceHeaderDatabaseHandler::add(InvoiceHeader record) {
    return addRow(queue, table, record);
}

// The key comes from the same record as the values, so this cannot give a row another
// invoiceHeaderId. A record whose invoiceHeaderId was left at 0 matches only rows stored with 0.
QCoro::Task<int> InvoiceHeaderDatabaseHandler::update(InvoiceHeader record) {
    return updateRow(queue, table, record.toMap(), QStringLiteral("invoiceHeaderId"), record.invoiceHeaderId);
}

// --- lines ---

const TableDescription& InvoiceDetailDatabaseHandler::description() {
    // Keyed by the line's own server id; invoiceHeaderId would not do, as the lines of one invoice
    // share it.
    static const auto d =
        TableDescription::of(InvoiceDetail::catalogue()).keyedBy(QStringLiteral("invoiceDetailId"));
    return d;
}

// Takes the same path as a header, with a fresh localId and the same -1 on failure.
QCoro::Task<qint64> InvoiceDetailDatabaseHandler::add(InvoiceDetail record) {
    return addRow(queue, table, record);
}

// Matches on the line's id alone. invoiceHeaderId and lineNumber are ordinary values here and are
// written along with the rest.
QCoro::Task<int> InvoiceDetailDatabaseHandler::update(InvoiceDetail record) {
    return updateRow(queue, table, record.toMap(), QStringLiteral("invoiceDetailId"), record.invoiceDetailId);
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

// The wire positions run from 0 to 28 without a gap, 29 in all, which equals the count given
// before the table name. A new field needs a new position, a raised count and the same column name
// in toMap and headerFrom. localId has no position, since it is the database's own key and not
// part of what the server sends.
const catalogue::Catalogue& InvoiceHeader::catalogue() {
    // One object serves every call, built when the first one arrives. cancelled is declared Text
    // here although its table column is INTEGER, which is why reading it back needs cancelledText.
    static const catalogue::Catalogue c{
        QStringLiteral("ListInvoiceHeadersOfCustomersInAgenda"),
        1,
        29,
        QStringLiteral("invoiceHeaders"),
        {Column::localKey(QStringLiteral("localId")),
         Column::wire(QStringLiteral("invoiceHeaderId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("date"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("number"), 2, FieldKind::Text),
         Column::wire(QStringLiteral("customerCode"), 3, FieldKind::Text),
         Column::wire(QStringLiteral("customerName"), 4, FieldKind::Text),
         Column::wire(QStringLiteral("deliveryCityCode"), 5, FieldKind::Text),
         Column::wire(QStringLiteral("deliveryStateCode"), 6, FieldKind::Text),
         Column::wire(QStringLiteral("deliveryCountryCode"), 7, FieldKind::Text),
         Column::wire(QStringLiteral("deliveryAddress"), 8, FieldKind::Text),
         Column::wire(QStringLiteral("deliveryCityName"), 9, FieldKind::Text),
         Column::wire(QStringLiteral("deliveryStateName"), 10, FieldKind::Text),
         Column::wire(QStringLiteral("deliveryCountryName"), 11, FieldKind::Text),
         Column::wire(QStringLiteral("customerPhones"), 12, FieldKind::Text),
         Column::wire(QStringLiteral("contactNames"), 13, FieldKind::Text),
         Column::wire(QStringLiteral("contactPhones"), 14, FieldKind::Text),
         Column::wire(QStringLiteral("contactMails"), 15, FieldKind::Text),
         Column::wire(QStringLiteral("subTotal"), 16, FieldKind::Real),
         Column::wire(QStringLiteral("discountValue"), 17, FieldKind::Real),
         Column::wire(QStringLiteral("taxes"), 18, FieldKind::Real),
         Column::wire(QStringLiteral("total"), 19, FieldKind::Real),
         Column::wire(QStringLiteral("paymentDueDate"), 20, FieldKind::Text),
         Column::wire(QStringLiteral("deliveryDate"), 21, FieldKind::Text),
         Column::wire(QStringLiteral("paymentTermName"), 22, FieldKind::Text),
         Column::wire(QStringLiteral("moneyUnitCode"), 23, FieldKind::Text),
         Column::wire(QStringLiteral("moneyUnitName"), 24, FieldKind::Text),
         Column::wire(QStringLiteral("comments"), 25, FieldKind::Text),
         Column::wire(QStringLiteral("paymentTermId"), 26, FieldKind::Int),
         Column::wire(QStringLiteral("vendorCode"), 27, FieldKind::Text),
         Column::wire(QStringLiteral("cancelled"), 28, FieldKind::Text)},
        true,
        catalogue::EmptyObjects::EmptyTable,
        catalogue::BadRow::Stops,
        {},
        {}};
    return c;
}

QCoro::Task<> InvoiceHeader::getFromServer() {
    // Before :: the name catalogue means the namespace, while catalogue() is the static method of
    // this struct. The method returns a reference to a static object, so it stays valid however
    // long the download is suspended.
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

const catalogue::Catalogue& InvoiceDetail::catalogue() {
    static const catalogue::Catalogue c{
        QStringLiteral("ListInvoiceDetailsOfCustomersInAgenda"),
        1,
        11,
        QStringLiteral("invoiceDetails"),
        {Column::localKey(QStringLiteral("localId")),
         Column::wire(QStringLiteral("invoiceHeaderId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("invoiceDetailId"), 1, FieldKind::Int),
         Column::wire(QStringLiteral("productId"), 2, FieldKind::Int),
         Column::wire(QStringLiteral("productCode"), 3, FieldKind::Text),
         Column::wire(QStringLiteral("productDescription"), 4, FieldKind::Text),
         Column::wire(QStringLiteral("quantity"), 5, FieldKind::Int),
         Column::wire(QStringLiteral("price"), 6, FieldKind::Real),
         Column::wire(QStringLiteral("subtotalDetail"), 7, FieldKind::Real),
         Column::wire(QStringLiteral("discount"), 8, FieldKind::Real),
         Column::wire(QStringLiteral("endPrice"), 9, FieldKind::Real),
         Column::wire(QStringLiteral("lineNumber"), 10, FieldKind::Int)},
        true,
        catalogue::EmptyObjects::EmptyTable,
        catalogue::BadRow::Stops,
        {},
        {}};
    return c;
}

// Lines are fetched by a call of their own, apart from the headers. A caller that wants both
// tables renewed has to run both downloads.
QCoro::Task<> InvoiceDetail::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

// Positions 0 to 11 make the 12 given as the count. The kinds pair with the getters in fromMap:
// Int for the ids, Real for amount and invoiceTotal, Text for the dates and the rest.
const catalogue::Catalogue& AccountsReceivable::catalogue() {
    static const catalogue::Catalogue c{QStringLiteral("ListAccountsReceivableOfCustomersInAgenda"),
                                        1,
                                        12,
                                        QStringLiteral("accountsReceivable"),
                                        {Column::localKey(QStringLiteral("localId")),
                                         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
                                         Column::wire(QStringLiteral("customerId"), 1, FieldKind::Int),
                                         Column::wire(QStringLiteral("amount"), 2, FieldKind::Real),
                                         Column::wire(QStringLiteral("dueDate"), 3, FieldKind::Text),
                                         Column::wire(QStringLiteral("invoiceCod"), 4, FieldKind::Text),
                                         Column::wire(QStringLiteral("code"), 5, FieldKind::Text),
                                         Column::wire(QStringLiteral("description"), 6, FieldKind::Text),
                                         Column::wire(QStringLiteral("moneyUnitId"), 7, FieldKind::Int),
                                         Column::wire(QStringLiteral("tieneCobros"), 8, FieldKind::Text),
                                         Column::wire(QStringLiteral("invoiceDate"), 9, FieldKind::Text),
                                         Column::wire(QStringLiteral("invoiceId"), 10, FieldKind::Int),
                                         Column::wire(QStringLiteral("invoiceTotal"), 11, FieldKind::Real)},
                                        true,
                                        catalogue::EmptyObjects::EmptyTable,
                                        catalogue::BadRow::Stops,
                                        {},
                                        {}};
    return c;
}

QCoro::Task<> AccountsReceivable::getFromServer() {
    // The device id is read anew for each download. An exception from the awaited download passes
    // on to whoever awaits getFromServer.
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}
