/*
 * Moves form links between three forms: the server's positional record of 13 fields, the FormLink
 * object and a row of the local formLinks table. The full download parses every record and then
 * replaces the table, while the refresh of one link deletes the stored copy and adds the new one.
 * In both, the reply is parsed completely before the first write, so a malformed record leaves the
 * table untouched. Single adds and deletes run as jobs on the handler's queue, whereas the two
 * form lookups query the database directly.
 */
#include "records/form_link.h"

#include "core/errors.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/record_values.h"
#include "store/database_handler.h"
#include "store/user.h"

namespace {

const QString kTable = QStringLiteral("formLinks");

QList<FormLink> linksOf(const QList<sql::Row>& rows) {
    QList<FormLink> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out << FormLink::fromMap(r.toMap());
    return out;
}

// Turns a short record into a PelmoError instead of an out-of-range read: index 12 of a 12-item
// list fails with "0..11: 12". The upper end alone is tested, so i must not be negative. The
// result refers into items and lives no longer than that list.
const QString& item(const QStringList& items, int i) {
    if (i >= items.size())
        throw PelmoError(QStringLiteral("RangeError (index): Invalid value: Not in inclusive range 0..%1: %2")
                             .arg(items.size() - 1)
                             .arg(i));
    return items.at(i);
}

qint64 intField(const QStringList& items, int i) {
    bool ok = false;
    // Surrounding blanks are accepted, so " 42 " gives 42, but an empty or blank field fails the
    // conversion and throws. The error quotes the field untrimmed.
    const qint64 v = item(items, i).trimmed().toLongLong(&ok);
    if (!ok)
        throw PelmoError(QStringLiteral("FormatException: Invalid radix-10 number (at character 1)\n") +
                         items.at(i));
    return v;
}

// "int or -1": an empty field gives -1, any other non-integer fails.
qint64 intOrMinusOne(const QStringList& items, int i) {
    // The test is on the untrimmed text: "" gives -1, while a single space goes on to intField and
    // throws.
    if (item(items, i).isEmpty())
        return -1;
    return intField(items, i);
}

} // namespace

// The keys are the column names add() inserts under, so a new field has to be entered here, in
// fromMap and in the table alike.
OrderedJson::Object FormLink::toMap() const {
    return {
        {QStringLiteral("_id"), _id},
        {QStringLiteral("serverId"), serverId},
        {QStringLiteral("originalFormId"), originalFormId},
        {QStringLiteral("whoCanSeeForm"), whoCanSeeForm},
        {QStringLiteral("socialGroupId"), socialGroupId},
        {QStringLiteral("personId"), personId},
        {QStringLiteral("howToShowForm"), howToShowForm},
        {QStringLiteral("attendanceStatusId"), attendanceStatusId},
        {QStringLiteral("visitCategoryId"), visitCategoryId},
        {QStringLiteral("actionGUID"), actionGUID},
        {QStringLiteral("customerVisibility"), customerVisibility},
        {QStringLiteral("customerPOSTypeId"), customerPOSTypeId},
        {QStringLiteral("customerPOSId"), customerPOSId},
        {QStringLiteral("active"), active},
    };
}

FormLink FormLink::fromMap(const QVariantMap& m) {
    using namespace RecordValues;
    FormLink l;
    l._id = requireInt(m, QStringLiteral("_id"));
    l.serverId = requireInt(m, QStringLiteral("serverId"));
    l.originalFormId = requireInt(m, QStringLiteral("originalFormId"));
    l.whoCanSeeForm = requireInt(m, QStringLiteral("whoCanSeeForm"));
    l.socialGroupId = requireInt(m, QStringLiteral("socialGroupId"));
    l.personId = requireInt(m, QStringLiteral("personId"));
    l.howToShowForm = requireInt(m, QStringLiteral("howToShowForm"));
    l.attendanceStatusId = requireInt(m, QStringLiteral("attendanceStatusId"));
    l.visitCategoryId = requireInt(m, QStringLiteral("visitCategoryId"));
    l.actionGUID = requireText(m, QStringLiteral("actionGUID"));
    l.customerVisibility = requireInt(m, QStringLiteral("customerVisibility"));
    l.customerPOSTypeId = requireInt(m, QStringLiteral("customerPOSTypeId"));
    l.customerPOSId = requireInt(m, QStringLiteral("customerPOSId"));
    l.active = requireInt(m, QStringLiteral("active"));
    return l;
}

// Fields are found by position alone, with o as the index of the first one; at offset 0 they are
// items 0 to 12. _id stays 0 because the record carries no local key, so whoever stores the link
// has to assign one.
FormLink FormLink::fromRecord(const QStringList& items, int o) {
    FormLink l;
    l.serverId = intField(items, o + 0);
    l.originalFormId = intField(items, o + 1);
    // An empty field becomes -1, which canSeeForm treats as visible to nobody.
    l.whoCanSeeForm = intOrMinusOne(items, o + 2);
    l.socialGroupId = intOrMinusOne(items, o + 3);
    l.personId = intOrMinusOne(items, o + 4);
    l.howToShowForm = intField(items, o + 5);
    l.attendanceStatusId = intOrMinusOne(items, o + 6);
    l.visitCategoryId = intOrMinusOne(items, o + 7);
    // Kept exactly as received, blanks included; the later comparison ignores case but not blanks.
    l.actionGUID = item(items, o + 8);
    l.customerVisibility = intField(items, o + 9);
    l.customerPOSTypeId = intOrMinusOne(items, o + 10);
    l.customerPOSId = intOrMinusOne(items, o + 11);
    l.active = intField(items, o + 12);
    return l;
}

QCoro::Task<> FormLink::getFromServer() {
    // Created before the first co_await, so that the check further down spans the whole download.
    const User::Session session;
    const QString method = QStringLiteral("ListFormsLinks");
    const QString imei = User::deviceId.value_or(QString());
    const QString text = QString::fromUtf8(co_await catalogue::fetch(method, imei, 1));
    QList<FormLink> links;
    // Local keys are numbered afresh from 1 in record order, so three records get 1, 2 and 3. They
    // cannot clash with older rows because replaceAll deletes those in the same transaction.
    qint64 key = 1;
    for (const auto& record : RecordText::split(text, 13)) {
        FormLink l = fromRecord(record);
        l._id = key++;
        links << l;
    }
    // Placed after the last wait for the server and directly before the write, so that nothing is
    // stored ahead of the check.
    session.check(QStringLiteral("the form links"));
    FormLinkDatabaseHandler handler;
    co_await handler.replaceAll(links);
}

QCoro::Task<> FormLink::refreshFormLink(qint64 formLinkId) {
    const User::Session session;
    const QString imei = User::deviceId.value_or(QString());
    const WebserviceResult result = co_await WebServiceHelper::refreshFormLink(imei, formLinkId);
    // details has two roles: the error text on failure and the link's record on success. It may
    // therefore be parsed only after this test.
    if (!result.success)
        throw PelmoError(result.details);
    const FormLink link = fromRecord(result.details.split(RecordText::separator));
    session.check(QStringLiteral("the form link"));
    FormLinkDatabaseHandler remover;
    // The key comes from the received record, not from the formLinkId argument. Deleting first
    // keeps the new row from standing beside an old one with the same serverId.
    co_await remover.deleteByServerId(link.serverId);
    // A link no longer in force is only removed.
    if (link.active == 1) {
        FormLinkDatabaseHandler adder;
        co_await adder.add(link);
    }
}

// --- FormLinkDatabaseHandler ---

const TableDescription& FormLinkDatabaseHandler::description() {
    static const TableDescription d{kTable, catalogue::BadRow::Stops};
    return d;
}

QCoro::Task<qint64> FormLinkDatabaseHandler::add(FormLink link) {
    // The link is captured by value because add() returns as soon as the job is queued, and its
    // parameter ends there.
    auto task = [link]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        FormLink copy = link;
        // The caller's _id is ignored. The next key is taken inside the job, with no co_await
        // before the insert, so no other queued job runs between the two.
        copy._id = DatabaseHandler::nextId(*db, kTable, QStringLiteral("_id"), 1);
        co_return db->insert(kTable, copy.toMap());
    };
    return queue.enqueue(task);
}

QCoro::Task<int> FormLinkDatabaseHandler::deleteByServerId(qint64 serverId) {
    auto task = [serverId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM formLinks WHERE serverId = ?"), {serverId});
    };
    return queue.enqueue(task);
}

// whole rows: a link's one text is the action key, compared whole and shown nowhere
QCoro::Task<QList<FormLink>> FormLinkDatabaseHandler::getIndependentFormLink(qint64 originalFormId) {
    auto* db = co_await DatabaseHandler::database();
    co_return linksOf(
        db->query(QStringLiteral("SELECT * FROM formLinks WHERE originalFormId = ? AND howToShowForm = 1"),
                  {originalFormId}));
}

// whole rows: a link's one text is the action key, compared whole and shown nowhere
QCoro::Task<QList<FormLink>> FormLinkDatabaseHandler::getActionFormLinks(qint64 originalFormId) {
    auto* db = co_await DatabaseHandler::database();
    co_return linksOf(
        db->query(QStringLiteral("SELECT * FROM formLinks WHERE originalFormId = ? AND howToShowForm = 3"),
                  {originalFormId}));
}
