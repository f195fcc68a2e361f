/*
 * Keeps the worker's visits in the `visits` table and turns rows into Visit objects and back. A
 * read runs its statement, passes the rows through Visit::fromMap and, for a day list, through
 * onDay, which filters by day and sorts by time. A visit made on the device gets a localId from a
 * counter and a placeholder serverId derived from it; takeForUpload later claims the row, and
 * takeServerIdOn swaps the placeholder for the server's id and moves the dependent records along.
 * The columns syncStatus, pendingToSend and creationUnanswered carry that progress from one call
 * to the next. Some writes go through the handler's queue, others run directly on the database.
 */
#include "records/visit.h"

#include "core/date_helper.h"
#include "core/debug_log.h"
#include "records/column_map.h"
#include "records/executed_action.h"
#include "records/form_instance.h"
#include "records/state_machine.h"
#include "records/table_handler.h"
#include "records/visit_change_status.h"
#include "records/visit_references.h"
#include "store/database_handler.h"
#include "store/program_numbers.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <limits>

// ---------------------------------------------------------------------------------------------
// Record

sql::ColumnValues Visit::toMap() const {
    // The columns serverRefusal and creationUnanswered are not in this map: only the SQL of
    // takeForUpload, takeServerIdOn and recordRefusal sets them here. A member added to the class
    // needs a line both here and in fromMap, or it is lost on the way to the table or back.
    return {{QStringLiteral("localId"), orNull(localId)},
            {QStringLiteral("serverId"), orNull(serverId)},
            {QStringLiteral("startScheduled"), orNull(startScheduled)},
            {QStringLiteral("endScheduled"), orNull(endScheduled)},
            {QStringLiteral("categoryId"), orNull(categoryId)},
            {QStringLiteral("description"), orNull(description)},
            {QStringLiteral("posId"), orNull(posId)},
            {QStringLiteral("personId"), orNull(personId)},
            {QStringLiteral("latitude"), orNull(latitude)},
            {QStringLiteral("longitude"), orNull(longitude)},
            {QStringLiteral("isSending"), orNull(isSending)},
            {QStringLiteral("pendingToSend"), orNull(pendingToSend)},
            {QStringLiteral("orden"), orNull(orden)},
            {QStringLiteral("nodeGUID"), orNull(nodeGUID)},
            {QStringLiteral("nodeName"), orNull(nodeName)},
            {QStringLiteral("showInfo"), orNull(showInfo)},
            {QStringLiteral("passInfo"), orNull(passInfo)},
            {QStringLiteral("fillInfo"), orNull(fillInfo)},
            {QStringLiteral("ongoing"), orNull(ongoing)},
            {QStringLiteral("version"), version},
            {QStringLiteral("syncStatus"), orNull(syncStatus)},
            {QStringLiteral("createdOffline"), orNull(createdOffline)}};
}

Visit Visit::fromMap(const sql::Row& row) {
    // Some statements select only part of the columns (dayKeysOn, getPendingToSendNodes); the
    // members they leave out stay empty. `version` is the exception: it is read as a required
    // integer, so even those short statements have to select it.
    const ColumnMap m(row);
    Visit v;
    v.localId = m.optInteger(QStringLiteral("localId"));
    v.serverId = m.optInteger(QStringLiteral("serverId"));
    v.startScheduled = m.optText(QStringLiteral("startScheduled"));
    v.endScheduled = m.optText(QStringLiteral("endScheduled"));
    v.categoryId = m.optInteger(QStringLiteral("categoryId"));
    v.description = m.optText(QStringLiteral("description"));
    v.posId = m.optInteger(QStringLiteral("posId"));
    v.personId = m.optInteger(QStringLiteral("personId"));
    v.latitude = m.optReal(QStringLiteral("latitude"));
    v.longitude = m.optReal(QStringLiteral("longitude"));
    v.isSending = m.optInteger(QStringLiteral("isSending"));
    v.pendingToSend = m.optInteger(QStringLiteral("pendingToSend"));
    v.orden = m.optInteger(QStringLiteral("orden"));
    v.nodeGUID = m.optText(QStringLiteral("nodeGUID"));
    v.nodeName = m.optText(QStringLiteral("nodeName"));
    v.showInfo = m.optText(QStringLiteral("showInfo"));
    v.passInfo = m.optText(QStringLiteral("passInfo"));
    v.fillInfo = m.optText(QStringLiteral("fillInfo"));
    v.ongoing = m.optInteger(QStringLiteral("ongoing"));
    v.version = m.integer(QStringLiteral("version"));
    v.syncStatus = m.optInteger(QStringLiteral("syncStatus"));
    v.createdOffline = m.optInteger(QStringLiteral("createdOffline"));
    return v;
}

// Besides localId and isSending, syncStatus and createdOffline are left out, while pendingToSend
// counts. Two copies that differ only in syncStatus, 0 against 2, are equivalent; with
// pendingToSend 1 against 0 they are not.
bool Visit::isEquivalentTo(const Visit& o) const {
    return serverId == o.serverId && startScheduled == o.startScheduled && endScheduled == o.endScheduled &&
           categoryId == o.categoryId && description == o.description && posId == o.posId &&
           personId == o.personId && latitude == o.latitude && longitude == o.longitude &&
           pendingToSend == o.pendingToSend && orden == o.orden && nodeGUID == o.nodeGUID &&
           nodeName == o.nodeName && showInfo == o.showInfo && passInfo == o.passInfo &&
           fillInfo == o.fillInfo && ongoing == o.ongoing && version == o.version;
}

bool Visit::operator==(const Visit& o) const {
    return localId == o.localId && isSending == o.isSending && isEquivalentTo(o);
}

namespace {
// An empty member gives 0, which leaves an XOR unchanged. A value whose own hash is 0 collides
// with an empty one, which is harmless because equality decides in the end.
template <typename T> size_t hashOf(const std::optional<T>& v) {
    return v ? qHash(*v) : 0;
}
} // namespace

// Covers the same members as operator==, so equal visits have equal hashes. syncStatus and
// createdOffline must stay out as long as equality ignores them: otherwise two equal visits could
// land in different buckets of a QHash or QSet.
size_t Visit::hashCode() const {
    return hashOf(localId) ^ hashOf(serverId) ^ hashOf(startScheduled) ^ hashOf(endScheduled) ^
           hashOf(categoryId) ^ hashOf(description) ^ hashOf(posId) ^ hashOf(personId) ^ hashOf(latitude) ^
           hashOf(longitude) ^ hashOf(isSending) ^ hashOf(pendingToSend) ^ hashOf(orden) ^ hashOf(nodeGUID) ^
           hashOf(nodeName) ^ hashOf(showInfo) ^ hashOf(passInfo) ^ hashOf(fillInfo) ^ hashOf(ongoing) ^
           qHash(version);
}

// ---------------------------------------------------------------------------------------------
// Table handler

namespace {
const QString visitsTable = QStringLiteral("visits");

// Keeps the order of the rows, so an ORDER BY in the statement survives. One row that fromMap
// rejects raises and fails the whole list.
QList<Visit> visitsOf(const QList<sql::Row>& rows) {
    QList<Visit> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out << Visit::fromMap(r);
    return out;
}

// A braced argument list inside a co_await trips the compiler: one bound value at most.
QCoro::Task<QList<Visit>> queryVisits(const char* sql, QVariant arg = {}) {
    auto* db = co_await DatabaseHandler::database();
    // The default argument is an invalid QVariant and stands for "no placeholder in the
    // statement"; a list holding it would bind one value too many.
    QVariantList args;
    if (arg.isValid())
        args << arg;
    co_return visitsOf(db->query(QString::fromLatin1(sql), args));
}

// The same read on a connection of its own off the window's thread: for what a screen reads
// among rows whose texts may run to megabytes.
QCoro::Task<QList<Visit>> queryVisitsApart(QString statement, QVariantList args) {
    // The closure owns the statement and its arguments, since it runs on another thread, and it
    // reads from the connection handed to it, never from the one DatabaseHandler::database()
    // gives.
    auto read = [statement = std::move(statement), args = std::move(args)](sql::Database& db) {
        return visitsOf(db.query(statement, args));
    };
    co_return co_await TableRows::readApart(std::move(read));
}

// Visits due for upload whose point of sale and category are stored.
const char* const pendingToSendWhere =
    "(v.pendingToSend = 1 OR v.isSending = 1) "
    "AND EXISTS (SELECT 1 FROM pointsOfSales p WHERE p.serverId = v.posId) "
    "AND EXISTS (SELECT 1 FROM visitCategories c WHERE c.serverId = v.categoryId)";

// A visit's start read in either of the system's time forms; `time` is false when only its day
// could be read.
struct StartRead {
    QDateTime when;
    bool time = false;
};
// The form with a time is tried first, so the day-only form is reached only when no time could be
// read. A PelmoError means "not this form"; an exception of another type passes through to the
// caller.
std::optional<StartRead> readStart(const QString& text) {
    try {
        return StartRead{DateHelper::parseStringToDateTimeWithAmPm(text), true};
    } catch (const PelmoError&) {
    }
    try {
        return StartRead{DateHelper::parse(text, QStringLiteral("MM/dd/yyyy")), false};
    } catch (const PelmoError&) {
        return std::nullopt;
    }
}

// The visits' numbers: never given twice (the counter survives the rows that go, and a wipe of the
// tables), never one whose placeholder a row already holds, and never one whose placeholder would
// leave the range.
const ProgramNumbers::Counter& localIds() {
    // The query works the localId back out of a placeholder: with base B, the visit numbered 7
    // holds -(B + 7), and -serverId - B gives 7 again. The upper limit is the largest qint64 less
    // B, so the last number yields exactly the negated largest qint64, the lower bound of the
    // BETWEEN. The smallest qint64 is kept out of that range because it has no integer negation.
    // The first arg() fills both occurrences of %1, the second fills %2.
    static const ProgramNumbers::Counter counter{
        QStringLiteral("visitLocalIdsGiven"),
        visitsTable,
        QStringLiteral("localId"),
        0,
        std::numeric_limits<qint64>::max() - VisitPlaceholders::base,
        {QStringLiteral("SELECT -serverId - %1 AS n FROM visits WHERE typeof(serverId) = 'integer' AND "
                        "serverId BETWEEN -%2 AND -%1")
             .arg(VisitPlaceholders::base)
             .arg(std::numeric_limits<qint64>::max())}};
    return counter;
}

} // namespace

qint64 VisitDatabaseHandler::giveLocalId(sql::Database& db) {
    return ProgramNumbers::give(db, localIds());
}

qint64 VisitDatabaseHandler::placeholderOf(qint64 localId) {
    return VisitPlaceholders::of(localId);
}

// The bound itself counts and the range is open downwards. Server ids, and the -1 that this code
// uses for a missing id, lie above it.
bool VisitDatabaseHandler::isPlaceholder(qint64 visitId) {
    return visitId <= -placeholderBase;
}

// Inserts the row under a new localId, then follows the visit's latest status change to its link
// and from there to the node at the link's B end, which replaces the node the visit came with.
// When a change, link or node is not found, the visit stays as inserted; the new localId is
// returned either way.
qint64 VisitDatabaseHandler::addOn(sql::Database& db, Visit& visit) {
    // The number and the row are written together: one commit, as before the counter.
    const auto insert = [&] {
        const qint64 given = giveLocalId(db);
        visit.localId = given;
        db.insert(visitsTable, visit.toMap());
        return given;
    };
    // A transaction the caller has open is joined, so the caller's rollback takes the visit back
    // too. Without one, the insert commits on its own and the lookups below run after that commit.
    const qint64 localId = db.inTransaction() ? insert() : db.transaction(insert);
    // A visit that comes back from the server shows the state the worker moved it to last.
    const auto changes = db.query(QStringLiteral("SELECT * FROM visitChangeStatus WHERE visitId = ?"),
                                  {visit.serverId.value_or(-1)});
    if (changes.isEmpty())
        return localId;
    std::optional<VisitChangeStatus> latest;
    for (const auto& row : changes) {
        const VisitChangeStatus change = VisitChangeStatus::fromMap(row);
        // The highest localId counts as the latest change, whatever order the rows come in: for 4,
        // 9, 7 the choice goes 4, then 9, and stays 9. A change without a localId counts as -1 and
        // loses to a numbered one.
        if (!latest || latest->localId.value_or(-1) < change.localId.value_or(-1))
            latest = change;
    }
    const auto links = db.query(QStringLiteral("SELECT * FROM stateMachineLinks WHERE linkGUID = ? LIMIT 1"),
                                {latest->linkGUID.value_or(QString())});
    if (links.isEmpty())
        return localId;
    const StateMachineLink link = StateMachineLink::fromMap(links.first());
    const auto nodes = db.query(QStringLiteral("SELECT * FROM stateMachineNodes WHERE nodeGUID = ? LIMIT 1"),
                                {link.nodeBGUID.value_or(QString())});
    if (nodes.isEmpty())
        return localId;
    const StateMachineNode node = StateMachineNode::fromMap(nodes.first());
    visit.nodeGUID = node.nodeGUID;
    visit.nodeName = node.name;
    // Writes the whole map again, not just the node. This keeps the row's number only because the
    // insert above has already set localId on `visit`.
    db.update(visitsTable, visit.toMap(), QStringLiteral("serverId = ?"), {orNull(visit.serverId)});
    return localId;
}

QCoro::Task<qint64> VisitDatabaseHandler::add(Visit& visit) {
    // The task holds a pointer and not a copy, because addOn writes the localId and the adopted
    // node back into the caller's object.
    Visit* target = &visit;
    return queue.enqueue([target]() -> QCoro::Task<qint64> {
        try {
            auto* db = co_await DatabaseHandler::database();
            co_return addOn(*db, *target);
        } catch (...) {
            DebugLog::print(QStringLiteral("Error adding visit: ") + currentErrorText());
            co_return -1;
        }
    });
}

// Works on a copy taken at the call, so later changes to the caller's object do not reach the row.
// An empty serverId binds NULL, and `serverId = NULL` is true for no row, so the result is then 0.
// Since empty members overwrite stored values with NULL, the visit passed in has to be complete.
QCoro::Task<int> VisitDatabaseHandler::update(Visit visit) {
    return queue.enqueue([visit]() -> QCoro::Task<int> {
        try {
            auto* db = co_await DatabaseHandler::database();
            co_return db->update(visitsTable, visit.toMap(), QStringLiteral("serverId = ?"),
                                 {orNull(visit.serverId)});
        } catch (...) {
            DebugLog::print(QStringLiteral("Error updating visit: ") + currentErrorText());
            co_return 0;
        }
    });
}

QCoro::Task<int> VisitDatabaseHandler::markOngoing(std::optional<qint64> serverId) {
    return queue.enqueue([serverId]() -> QCoro::Task<int> {
        try {
            auto* db = co_await DatabaseHandler::database();
            co_return db->execute(QStringLiteral("UPDATE visits SET ongoing = 1 WHERE serverId = ?"),
                                  {orNull(serverId)});
        } catch (...) {
            DebugLog::print(QStringLiteral("Error updating visit: ") + currentErrorText());
            co_return 0;
        }
    });
}

// Checks in turn for an open screen, for form instances and for status changes, and deletes only
// when none holds the visit. A held visit is noted in VisitReferences for a later delete; one with
// forms or changes is just left in place, with nothing noted. A visit without a serverId is looked
// up as -1.
QCoro::Task<> VisitDatabaseHandler::delete_(Visit visit) {
    const qint64 id = visit.serverId.value_or(-1);
    // An open action list or form screen refers to the visit: the row goes when the last one
    // closes.
    if (VisitReferences::isHeld(id)) {
        VisitReferences::deferDelete(id);
        co_return;
    }
    // An instance being filled refers to the visit as much as a queued one: its form must reach
    // the server tied to the visit.
    FormInstanceDatabaseHandler forms;
    const bool hasForms = co_await forms.refersToVisit(id);
    if (hasForms)
        co_return;
    VisitChangeStatusDatabaseHandler changes;
    const auto pendingChanges = co_await changes.getByVisitId(id);
    if (!pendingChanges.isEmpty())
        co_return;
    auto* db = co_await DatabaseHandler::database();
    // Nothing is awaited from the test to the delete: a holder that came meanwhile keeps the row.
    if (VisitReferences::isHeld(id)) {
        VisitReferences::deferDelete(id);
        co_return;
    }
    db->execute(QStringLiteral("DELETE FROM visits WHERE serverId = ?"), {id});
    // Reached only after the row was deleted: each return above leaves the executed actions
    // together with the visit they belong to.
    co_await ExecutedActionDatabaseHandler().deleteAllOfVisit(id);
}

// Goes by localId and asks none of delete_'s questions about open screens, forms or status
// changes. An error is neither logged nor turned into a result here, unlike in add and update.
QCoro::Task<> VisitDatabaseHandler::deleteByLocalId(qint64 localId) {
    return queue.enqueue([localId]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        db->execute(QStringLiteral("DELETE FROM visits WHERE localId = ?"), {localId});
    });
}

QCoro::Task<std::optional<Visit>> VisitDatabaseHandler::getById(qint64 serverId) {
    const auto list = co_await queryVisits("SELECT * FROM visits WHERE serverId = ?", serverId);
    co_return list.isEmpty() ? std::nullopt : std::optional<Visit>(list.first());
}

QCoro::Task<std::optional<Visit>> VisitDatabaseHandler::getByLocalId(qint64 localId) {
    const auto list = co_await queryVisits("SELECT * FROM visits WHERE localId = ? LIMIT 1", localId);
    co_return list.isEmpty() ? std::nullopt : std::optional<Visit>(list.first());
}

namespace {
// The column name is taken by value because the two callers are plain functions that return this
// task at once: their temporary string is gone by the time the task resumes, and a reference would
// dangle.
QCoro::Task<std::optional<Visit>> headBy(QString column, qint64 key, qsizetype chars) {
    const auto row = co_await TableRows::headRow(visitsTable, column, key, chars);
    co_return row ? std::optional<Visit>(Visit::fromMap(*row)) : std::nullopt;
}
} // namespace

QCoro::Task<std::optional<Visit>> VisitDatabaseHandler::getHeadById(qint64 serverId, qsizetype chars) {
    return headBy(QStringLiteral("serverId"), serverId, chars);
}

QCoro::Task<std::optional<Visit>> VisitDatabaseHandler::getHeadByLocalId(qint64 localId, qsizetype chars) {
    return headBy(QStringLiteral("localId"), localId, chars);
}

namespace {
// The visits of `all` that start on `day` ("MM/dd/yyyy"), in their order of start; those whose
// start cannot be read come last.
QList<Visit> onDay(const QList<Visit>& all, const QString& day) {
    // A `day` that cannot be parsed raises here. getByDate and getHeadsByDate catch it and return
    // an empty list; dayKeysOn lets it through to its caller.
    const QDate wanted = DateHelper::parse(day, QStringLiteral("MM/dd/yyyy")).date();
    struct Entry {
        Visit visit;
        std::optional<QDateTime> time;
    };
    QList<Entry> kept;
    for (const auto& v : all) {
        const auto start = readStart(v.startScheduled.value_or(QString()));
        if (!start) {
            // One unreadable start must not hide the rest of the day: list it last.
            DebugLog::print(QStringLiteral("Error in getByDate: unreadable start \"%1\" of visit %2")
                                .arg(v.startScheduled.value_or(QString()))
                                .arg(v.serverId ? QString::number(*v.serverId) : QStringLiteral("null")));
            // Kept without a look at `wanted`: such a visit appears in the list of whichever day
            // is asked for.
            kept.append({v, std::nullopt});
            continue;
        }
        if (start->when.date() != wanted)
            continue;
        if (!start->time)
            DebugLog::print(QStringLiteral("Error parsing date: ") + v.startScheduled.value_or(QString()));
        // A start with a readable day but no readable time belongs to the day, yet has nothing to
        // sort by, so it goes in without a time and ends up after the timed visits.
        kept.append({v, start->time ? std::optional<QDateTime>(start->when) : std::nullopt});
    }
    // Sorts again because the statement orders the starts as text, and as text "01:00 PM" comes
    // before "09:00 AM". Two entries without a time compare as equal, which keeps the ordering
    // strict, and the stable sort leaves such ties in the statement's order. Given A at 09:00, B
    // without a time, C at 08:00 and D without a time, the result is C, A, B, D.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        if (!a.time || !b.time)
            return a.time.has_value() && !b.time.has_value();
        return *a.time < *b.time;
    });
    QList<Visit> out;
    out.reserve(kept.size());
    for (const auto& e : kept)
        out << e.visit;
    return out;
}

// NULL is named on its own because `isSending = 0` is not true for it; rows with isSending 1 stay
// off the day lists. Filter and order are separate strings since orderedHeadRows takes them as two
// arguments, while the other two day lists append them joined. Change them here only, so that the
// three lists keep agreeing.
const char* const dayListWhere = "WHERE isSending = 0 OR isSending IS NULL";
const char* const dayListOrder = "startScheduled, orden";
const QByteArray dayListTail = QByteArray(dayListWhere) + " ORDER BY " + dayListOrder;
} // namespace

// Any error is logged and answered with an empty list, so a caller cannot tell a failed read from
// a day without visits.
QCoro::Task<QList<Visit>> VisitDatabaseHandler::getByDate(QString day) {
    try {
        // The joined statement is a temporary that lives until the end of this full expression,
        // the co_await included, so the pointer stays valid while queryVisits uses it. Moved into
        // an earlier statement, it would need a named variable.
        const auto all = co_await queryVisits(
            (QByteArrayLiteral("SELECT DISTINCT * FROM visits ") + dayListTail).constData());
        co_return onDay(all, day);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in getByDate: ") + currentErrorText());
        co_return QList<Visit>{};
    }
}

// Applies the same filter, order and day test as getByDate, so on the same data it yields the same
// visits in the same order. startScheduled has to stay among the columns, because onDay picks and
// sorts by it. It awaits nothing, and its errors go to the caller.
QList<Visit> VisitDatabaseHandler::dayKeysOn(sql::Database& db, const QString& day) {
    const auto rows =
        db.query(QStringLiteral("SELECT DISTINCT localId, serverId, startScheduled, isSending, "
                                "pendingToSend, orden, version, syncStatus, createdOffline FROM visits ") +
                 QString::fromLatin1(dayListTail));
    return onDay(visitsOf(rows), day);
}

// The cut applies to startScheduled too, and onDay reads the cut text. `chars` must therefore
// leave room for a whole start: with 10, "03/05/2024 09:00 AM" shrinks to "03/05/2024" and the
// visit loses its place among the timed ones.
QCoro::Task<QList<Visit>> VisitDatabaseHandler::getHeadsByDate(QString day, qsizetype chars) {
    try {
        const QList<sql::Row> rows = co_await TableRows::orderedHeadRows(
            visitsTable, QString::fromLatin1(dayListWhere), {}, QString::fromLatin1(dayListOrder), chars);
        co_return onDay(visitsOf(rows), day);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in getByDate: ") + currentErrorText());
        co_return QList<Visit>{};
    }
}

QCoro::Task<QList<Visit>> VisitDatabaseHandler::getOngoing(qint64 localId) {
    // `localId != ?` is not true for NULL either, so an ongoing visit without a localId is left
    // out along with the one named.
    QString statement = QStringLiteral("SELECT * FROM visits WHERE ongoing = 1 AND localId != ?");
    QVariantList args{localId};
    co_return co_await queryVisitsApart(std::move(statement), std::move(args));
}

// whole rows: sent to the server, shown nowhere
QCoro::Task<QList<Visit>> VisitDatabaseHandler::getAllPendingToSend() {
    try {
        // The statement sits in a named variable because queryVisits reads the pointer only after
        // waiting for the database. The shared condition also takes rows with isSending 1, which
        // the day lists hide, and leaves out visits whose point of sale or category is not stored;
        // those are not changed by being passed over.
        const QByteArray statement =
            QByteArray("SELECT v.* FROM visits v WHERE ") + pendingToSendWhere + " ORDER BY v.startScheduled";
        co_return co_await queryVisits(statement.constData());
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in getAllPendingToSend: ") + currentErrorText());
        co_return QList<Visit>{};
    }
}

QCoro::Task<QList<Visit>> VisitDatabaseHandler::getPendingToSendNodes() {
    try {
        // Uses the same condition as getAllPendingToSend, so both speak of the same visits.
        // `version` is selected only because fromMap cannot do without it.
        QString statement =
            QStringLiteral("SELECT v.serverId, v.categoryId, v.nodeGUID, v.version FROM visits v WHERE ") +
            QLatin1String(pendingToSendWhere);
        QVariantList none;
        co_return co_await queryVisitsApart(std::move(statement), std::move(none));
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in getPendingToSendNodes: ") + currentErrorText());
        co_return QList<Visit>{};
    }
}

// whole rows: sent to the server, shown nowhere
QCoro::Task<QList<Visit>> VisitDatabaseHandler::getAllUnsynced() {
    // Takes only visits that nobody has claimed: takeForUpload moves syncStatus from 0 to 1, and
    // takeServerIdOn sets it to 2 with pendingToSend 0, so either one removes the visit from this
    // list. As localIds rise, their order is the order of creation. Errors reach the caller here,
    // unlike in getAllPendingToSend.
    co_return co_await queryVisits(
        "SELECT * FROM visits WHERE syncStatus = 0 AND pendingToSend = 1 ORDER BY localId");
}

// Sets the status whatever it was before, so it is no claim on a visit; takeForUpload is. Putting
// back 0 while pendingToSend is still 1 makes the visit due again for getAllUnsynced.
QCoro::Task<int> VisitDatabaseHandler::updateSyncStatus(qint64 localId, qint64 syncStatus) {
    return queue.enqueue([localId, syncStatus]() -> QCoro::Task<int> {
        try {
            auto* db = co_await DatabaseHandler::database();
            co_return db->execute(QStringLiteral("UPDATE visits SET syncStatus = ? WHERE localId = ?"),
                                  {syncStatus, localId});
        } catch (...) {
            DebugLog::print(QStringLiteral("Error in VisitDatabaseHandler.updateSyncStatus: ") +
                            currentErrorText());
            co_return 0;
        }
    });
}

QCoro::Task<int> VisitDatabaseHandler::updateServerIdAfterSync(qint64 localId, qint64 serverId) {
    return queue.enqueue([localId, serverId]() -> QCoro::Task<int> {
        try {
            auto* db = co_await DatabaseHandler::database();
            // One transaction, so that no stop of the program can part a visit from its records.
            co_return db->transaction([&] { return takeServerIdOn(*db, localId, serverId); });
        } catch (...) {
            DebugLog::print(QStringLiteral("Error in VisitDatabaseHandler.updateServerIdAfterSync: ") +
                            currentErrorText());
            co_return 0;
        }
    });
}

// Two outcomes, traced for localId 7 under placeholder P when the server answers 500. If no other
// row holds 500, row 7 takes it and the result is 1. If another row already holds 500, row 7 is
// deleted and the result is 0, although the records were moved. In both cases what hung on P now
// hangs on 500, so 0 does not mean that nothing happened.
int VisitDatabaseHandler::takeServerIdOn(sql::Database& db, qint64 localId, qint64 serverId) {
    // Read before the writes below, which overwrite the old id or delete its row. A NULL id, or
    // one that already equals the new id, leaves nothing to move.
    QList<qint64> oldIds;
    for (const auto& row :
         db.query(QStringLiteral("SELECT serverId FROM visits WHERE localId = ?"), {localId}))
        if (!row.at(0).isNull() && row.at(0).toLongLong() != serverId)
            oldIds << row.at(0).toLongLong();
    int changed = 0;
    // `IS NOT` also finds a row whose localId is NULL; with `!=` such a copy of the visit would be
    // missed and two rows would end up with the same serverId.
    if (!db.query(QStringLiteral("SELECT 1 FROM visits WHERE serverId = ? AND localId IS NOT ?"),
                  {serverId, localId})
             .isEmpty()) {
        // The server's copy came in while the upload ran: it stands for the visit now.
        db.execute(QStringLiteral("DELETE FROM visits WHERE localId = ?"), {localId});
    } else {
        // The server has now answered, so an earlier refusal and the mark of an unanswered
        // creation are cleared in the same write that ends the visit's upload.
        changed =
            db.execute(QStringLiteral("UPDATE visits SET serverId = ?, syncStatus = 2, pendingToSend = 0, "
                                      "serverRefusal = NULL, creationUnanswered = 0 WHERE localId = ?"),
                       {serverId, localId});
    }
    for (qint64 old : oldIds) {
        FormInstanceDatabaseHandler::moveToVisit(db, old, serverId);
        // A table name cannot be bound as a value, so it is put into the text from this fixed
        // list; the ids are bound.
        for (const char* table : {"visitChangeStatus", "executedActions"})
            db.execute(
                QStringLiteral("UPDATE %1 SET visitId = ? WHERE visitId = ?").arg(QLatin1String(table)),
                {serverId, old});
    }
    return changed;
}

QCoro::Task<bool> VisitDatabaseHandler::takeForUpload(qint64 localId, std::optional<qint64> serverId) {
    auto* db = co_await DatabaseHandler::database();
    // Test and mark are one UPDATE, and the number of rows tells who got the visit. Of two runs
    // after the same visit, the first finds syncStatus 0, sets 1 and gets true; the second matches
    // no row and gets false. `serverId IS ?` lets an empty id match a NULL column, which `=` would
    // not.
    co_return db->execute(
        QStringLiteral("UPDATE visits SET syncStatus = 1, creationUnanswered = 1 WHERE "
                       "localId = ? AND syncStatus = 0 AND pendingToSend = 1 AND serverId IS ?"),
        {localId, serverId ? QVariant(*serverId) : QVariant()}) > 0;
}

QCoro::Task<int> VisitDatabaseHandler::getCount() {
    return TableRows::count(QStringLiteral("visits"));
}

// An error during the test counts as no connection, so addWithOfflineSupport then stores the visit
// as due for upload and does not fail.
QCoro::Task<bool> VisitDatabaseHandler::checkConnectivity() {
    try {
        co_return (co_await WebServiceHelper::testConnectivity()).success;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<qint64> VisitDatabaseHandler::addWithOfflineSupport(Visit& visit) {
    try {
        // The test comes first, so that numbering and insert follow each other without a wait.
        const bool online = co_await checkConnectivity();
        auto* db = co_await DatabaseHandler::database();
        // The number and the row are written together, in one commit.
        const qint64 localId = db->transaction([&] {
            const qint64 given = giveLocalId(*db);
            visit.localId = given;
            // Never a number of the table's own (the largest server id + 1, the server's next visit
            // for anyone): a server visit listed later would take this row for its own.
            visit.serverId = placeholderOf(given);
            // The marks decide who picks the row up later. getAllUnsynced and takeForUpload ask
            // for syncStatus 0 with pendingToSend 1: the offline row meets both, the online row
            // neither. The placeholder id is given in both cases.
            if (online) {
                visit.syncStatus = 2;
                visit.createdOffline = 0;
                visit.pendingToSend = 0;
            } else {
                visit.syncStatus = 0;
                visit.createdOffline = 1;
                visit.pendingToSend = 1;
            }
            db->insert(visitsTable, visit.toMap());
            return given;
        });
        co_return localId;
    } catch (...) {
        DebugLog::print(QStringLiteral("VisitDatabaseHandler - addWithOfflineSupport error: ") +
                        currentErrorText());
        co_return -1;
    }
}

// With `madeNothing` true the creation counts as answered and creationUnanswered becomes 0; with
// false the column keeps its value. syncStatus and pendingToSend are not touched, so recording a
// refusal does not by itself make the visit due or take it out of the uploads.
QCoro::Task<> VisitDatabaseHandler::recordRefusal(qint64 localId, QString details, bool madeNothing) {
    auto* db = co_await DatabaseHandler::database();
    db->execute(QStringLiteral("UPDATE visits SET serverRefusal = ?, creationUnanswered = CASE WHEN ? THEN 0 "
                               "ELSE creationUnanswered END WHERE localId = ?"),
                {details, madeNothing ? 1 : 0, localId});
}

// The map carries localId as well: a visit whose own localId differs from the argument would
// renumber the row, and an empty one would clear the number. Empty members replace stored values
// with NULL, so a visit read with cut texts or few columns must not be passed.
QCoro::Task<bool> VisitDatabaseHandler::overwriteByLocalId(qint64 localId, Visit visit) {
    auto* db = co_await DatabaseHandler::database();
    co_return db->update(visitsTable, visit.toMap(), QStringLiteral("localId = ?"), {localId}) > 0;
}

// syncStatus stays as it is; clearing this one mark is enough for getAllUnsynced and
// takeForUpload, which both require pendingToSend 1.
QCoro::Task<> VisitDatabaseHandler::clearPendingToSend(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    db->execute(QStringLiteral("UPDATE visits SET pendingToSend = 0 WHERE localId = ?"), {localId});
}

// whole rows: a placeholder holds no server text (no category, point of sale, node or description)
QCoro::Task<QList<Visit>> VisitDatabaseHandler::getPlaceholders() {
    // "Placeholder" here means a row not yet filled in, not the placeholder serverId that
    // isPlaceholder tests. All four columns have to be NULL, so a row with only a description no
    // longer counts. Rows without a localId are left out; overwriteByLocalId and
    // clearPendingToSend could not address them.
    co_return co_await queryVisits(
        "SELECT * FROM visits WHERE categoryId IS NULL AND posId IS NULL AND nodeGUID IS NULL "
        "AND description IS NULL AND localId IS NOT NULL");
}
