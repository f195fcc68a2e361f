/*
 * Keeps attendance reports in the local table and uploads those that are due. A report becomes a
 * row through toMap and comes back through fromMap; sqlToCSV turns it into the text that
 * sendPendingItemsToServer compresses and uploads before it deletes the row. The handler's writes
 * go through its own queue, while its reads are static and take no place in it. A caller that must
 * see its own write has to await that write first.
 */
#include "records/attendance.h"

#include "core/async_lock.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "records/column_map.h"
#include "records/send_attempts.h"
#include "records/table_handler.h"
#include "store/database_handler.h"
#include "store/program_numbers.h"
#include "store/user.h"

namespace {
// One upload run at a time, so that a report never goes out twice.
AsyncLock& sendLock() {
    // Made at the first call and shared by every run in the process: the lock works only when all
    // runs take the same one.
    static AsyncLock lock;
    return lock;
}

void addPosition(RecordWriter& w, const std::optional<double>& value) {
    if (value)
        w.addReal(*value);
    else
        w.addRaw(QStringLiteral("0"));
}
} // namespace

// An unknown position is stored as NULL, not 0, so fromMap gives back an empty optional. The
// column names must match those that fromMap reads.
sql::ColumnValues Attendance::toMap() const {
    return {
        {QStringLiteral("localId"), localId},
        {QStringLiteral("comment"), comment},
        {QStringLiteral("socialGroupId"), socialGroupId},
        {QStringLiteral("attendanceStatusId"), attendanceStatusId},
        {QStringLiteral("latitude"), orNull(latitude)},
        {QStringLiteral("longitude"), orNull(longitude)},
        {QStringLiteral("isSending"), isSending},
        {QStringLiteral("pendingToSend"), pendingToSend},
        {QStringLiteral("timeStamp"), timeStamp},
    };
}

Attendance Attendance::fromMap(const sql::Row& row) {
    const ColumnMap m(row);
    Attendance a;
    a.localId = m.integer(QStringLiteral("localId"));
    a.comment = m.text(QStringLiteral("comment"));
    a.socialGroupId = m.integer(QStringLiteral("socialGroupId"));
    a.attendanceStatusId = m.integer(QStringLiteral("attendanceStatusId"));
    a.latitude = m.optReal(QStringLiteral("latitude"));
    a.longitude = m.optReal(QStringLiteral("longitude"));
    a.isSending = m.integer(QStringLiteral("isSending"));
    a.pendingToSend = m.integer(QStringLiteral("pendingToSend"));
    a.timeStamp = m.text(QStringLiteral("timeStamp"));
    return a;
}

QString Attendance::sqlToCSV(const Attendance& record) {
    RecordWriter w;
    // The comment is typed by the user: a separator inside it must not add fields.
    w.addText(record.comment);
    w.addInt(record.socialGroupId);
    w.addInt(record.attendanceStatusId);
    addPosition(w, record.latitude);
    addPosition(w, record.longitude);
    w.addText(record.timeStamp);
    return w.toString();
}

QCoro::Task<WebserviceResult> Attendance::sendPendingItemsToServer() {
    // Taken before the table is read: a run that waited here then lists only what the run before
    // it left, not rows uploaded and deleted meanwhile.
    auto guard = co_await AsyncLockGuard::take(sendLock());
    const QList<Attendance> pending = co_await AttendanceDatabaseHandler().getAllPendingToSend();
    if (pending.isEmpty())
        co_return WebserviceResult{true, QString(), QString()};
    const SendAttempts::Scope attempt;
    for (const Attendance& record : pending) {
        const QString payload = co_await StringHelper::compressAndBase64Encode(sqlToCSV(record));
        const WebserviceResult result = co_await WebServiceHelper::uploadEntityCompressed(
            User::deviceId.value_or(QString()), entityName, payload);
        if (!result.success)
            co_return result;
        // Each row goes right after its own upload, not after the loop. With reports 4, 5 and 6
        // pending and 5 refused, 4 is already gone and the next run starts again at 5.
        AttendanceDatabaseHandler handler;
        co_await handler.delete_(record.localId);
    }
    co_return WebserviceResult{true, QString(), QString()};
}

QCoro::Task<qint64> AttendanceDatabaseHandler::add(Attendance record) {
    // The queued step holds its own copy of the record, because it may run after this method has
    // returned its task.
    auto write = [record]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->insert(Attendance::tableName, record.toMap());
    };
    return queue.enqueue(write);
}

QCoro::Task<Attendance> AttendanceDatabaseHandler::addNew(Attendance record) {
    auto write = [record]() -> QCoro::Task<Attendance> {
        auto* db = co_await DatabaseHandler::database();
        // Numbered and inserted without a wait in between: two check-ins never share an id.
        Attendance added = record;
        const ProgramNumbers::Counter localIds{QStringLiteral("attendanceLocalIdsGiven"),
                                               Attendance::tableName, QStringLiteral("localId"), 0};
        // The callback sets the id and inserts in one go, so `added` carries its id when it is
        // returned. It is a copy because the captured record is const inside this lambda.
        ProgramNumbers::giveTo(*db, localIds, [&](qint64 n) {
            added.localId = n;
            db->insert(Attendance::tableName, added.toMap());
        });
        co_return added;
    };
    return queue.enqueue(write);
}

QCoro::Task<int> AttendanceDatabaseHandler::update(Attendance record) {
    auto write = [record]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        // toMap writes localId too, but with the value the row was found by, so the id stays. An
        // unknown localId matches no row and gives 0.
        co_return db->update(Attendance::tableName, record.toMap(), QStringLiteral("localId = ?"),
                             {record.localId});
    };
    return queue.enqueue(write);
}

QCoro::Task<int> AttendanceDatabaseHandler::delete_(qint64 localId) {
    return queue.enqueue([localId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM attendance WHERE localId = ?"), {localId});
    });
}

QCoro::Task<std::optional<Attendance>> AttendanceDatabaseHandler::getByLocalId(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM attendance WHERE localId = ?"), {localId});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return Attendance::fromMap(rows.first());
}

QCoro::Task<std::optional<Attendance>> AttendanceDatabaseHandler::getNonPendingToSend() {
    auto* db = co_await DatabaseHandler::database();
    // Should several reports be open, the lowest localId wins: of 3 and 8, it is 3.
    const auto rows = db->query(
        QStringLiteral("SELECT * FROM attendance WHERE pendingToSend = ? ORDER BY localId LIMIT 1"), {0});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return Attendance::fromMap(rows.first());
}

QCoro::Task<QList<Attendance>> AttendanceDatabaseHandler::getAllPendingToSend() {
    auto* db = co_await DatabaseHandler::database();
    // Both conditions must hold: a pending row whose isSending is 1 is left out, so
    // sendPendingItemsToServer neither uploads nor deletes it.
    const auto rows = db->query(
        QStringLiteral("SELECT * FROM attendance WHERE pendingToSend = ? AND isSending = ? ORDER BY localId"),
        {1, 0});
    QList<Attendance> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out << Attendance::fromMap(row);
    co_return out;
}

QCoro::Task<int> AttendanceDatabaseHandler::getCount() {
    return TableRows::count(QStringLiteral("attendance"));
}
