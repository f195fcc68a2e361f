/*
 * Holds XML records in a local table until the server has answered for them. add stores them and
 * returns their ids, send uploads the rows named by such ids, and sendPendingToServer passes it
 * everything still stored. Acceptance and refusal both remove a row; without an answer it stays
 * for a later send. A set of ids shared by all sends of the process keeps overlapping calls from
 * uploading the same row together.
 */
#include "records/import_entity_queue.h"

#include "core/debug_log.h"
#include "net/webservice_helper.h"
#include "records/send_attempts.h"
#include "records/table_batch.h"
#include "store/database_handler.h"
#include "store/program_numbers.h"

#include <QSet>

namespace {
const QString kTable = QStringLiteral("importEntityQueue");

// The queue's own numbers, not SQLite's counter of the table: a number in use is skipped.
const ProgramNumbers::Counter& queueIds() {
    static const ProgramNumbers::Counter counter{QStringLiteral("importEntityQueueIdsGiven"), kTable,
                                                 QStringLiteral("_id"), 1};
    return counter;
}

// Records (by _id) that a send of this process is carrying.
QSet<qint64>& inFlight() {
    static QSet<qint64> ids;
    return ids;
}

// Clears the id however a pass of the loop ends, be it a continue or an exception; a leftover id
// would block that row until the process ends.
struct InFlightMark {
    qint64 id;
    ~InFlightMark() { inFlight().remove(id); }
};

ImportEntityQueue::Refusal& refusalHook() {
    static ImportEntityQueue::Refusal hook;
    return hook;
}

QCoro::Task<> remove(qint64 id) {
    sql::Database* db = co_await DatabaseHandler::database();
    db->execute(QStringLiteral("DELETE FROM importEntityQueue WHERE _id = ?"), {id});
}
} // namespace

namespace ImportEntityQueue {

QCoro::Task<QList<qint64>> add(QString token, QString errorMessage, QStringList xmls) {
    sql::Database* db = co_await DatabaseHandler::database();
    QList<qint64> ids;
    // One transaction, so the records of a call are stored together; ids follow the order of xmls.
    db->transaction([&] {
        for (const QString& xml : xmls)
            ids << ProgramNumbers::giveTo(*db, queueIds(), [&](qint64 id) {
                db->insert(kTable, {{QStringLiteral("_id"), id},
                                    {QStringLiteral("token"), token},
                                    {QStringLiteral("xml"), xml},
                                    {QStringLiteral("errorMessage"), errorMessage}});
            });
    });
    co_return ids;
}

QCoro::Task<> send(QList<qint64> ids, Refusal onRefused) {
    if (ids.isEmpty())
        co_return;
    const SendAttempts::Scope attempt;
    // Five refusals with the same text are reported once per call; a later call reports that text
    // again.
    QSet<QString> shown;
    for (const qint64 id : ids) {
        // No co_await lies between this test and the insert, so another send on the same thread
        // cannot claim the id in between.
        if (inFlight().contains(id))
            continue;
        inFlight().insert(id);
        // Must follow the test above, or skipping a row would release another send's claim.
        const InFlightMark mark{id};
        sql::Database* db = co_await DatabaseHandler::database();
        const QList<sql::Row> rows = db->query(
            QStringLiteral("SELECT token, xml, errorMessage FROM importEntityQueue WHERE _id = ?"), {id});
        if (rows.isEmpty())
            continue; // sent meanwhile
        const QString token = rows.first().at(0).toString();
        const QString xml = rows.first().at(1).toString();
        const QString title = rows.first().at(2).toString();
        const WebserviceResult result = co_await WebServiceHelper::uploadImportEntity(token, xml);
        if (!result.success && !result.answered)
            continue; // no answer: it waits for the next resend
        // Done while the id is still marked, so another send meets either the mark or a missing
        // row. A refused record is dropped here as well and not tried again.
        co_await remove(id);
        if (result.success || shown.contains(result.details))
            continue;
        shown.insert(result.details);
        DebugLog::print(QStringLiteral("Record of a form rule refused: ") + result.details);
        // The caller's callback takes precedence over the global hook; with neither set, the
        // refusal is only logged.
        const Refusal& report = onRefused ? onRefused : refusalHook();
        if (report)
            report(title, result.details);
    }
}

QCoro::Task<> sendPendingToServer() {
    sql::Database* db = co_await DatabaseHandler::database();
    QList<qint64> ids;
    for (const auto& row : db->query(QStringLiteral("SELECT _id FROM importEntityQueue ORDER BY _id")))
        ids << row.at(0).toLongLong();
    // No callback is passed, so refusals go to the hook. Rows added after the query wait for
    // another call.
    co_await send(ids);
}

QCoro::Task<int> countPending() {
    sql::Database* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM importEntityQueue")));
}

void setRefusalHook(Refusal hook) {
    refusalHook() = std::move(hook);
}

} // namespace ImportEntityQueue
