/*
 * Builds the fixed list of record kinds that can be uploaded, each entry joining a key and display
 * texts to two counting functions and one that starts the sending. Most counts are SQL conditions
 * run on the shared database connection when the function is called. Finished visits are the
 * exception, since their count needs each visit's state machine. Senders with differing result
 * types are wrapped so that they all fit one signature.
 */
#include "records/upload_kinds.h"

#include "records/attendance.h"
#include "records/form_instance.h"
#include "records/geolocate.h"
#include "records/import_entity_queue.h"
#include "records/table_batch.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/database_handler.h"

#include <QSet>

namespace {
// Both strings are taken by value so that they live in the coroutine's frame across the await.
// They are spliced into the SQL unescaped, so they must be the program's own text.
QCoro::Task<int> countRows(QString table, QString condition) {
    sql::Database* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(
        *db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, condition)));
}

// The lambda copies both strings because it is kept in the static list, long after these
// references have ended. Each call counts afresh.
std::function<QCoro::Task<int>()> rowsWhere(const QString& table, const QString& condition) {
    return [table, condition] { return countRows(table, condition); };
}

// A finished visit waits to be sent, and its state machine decides that: its node is read. A visit
// the server refused waits too, finished or not: it is counted once.
QCoro::Task<int> countFinishedVisits() {
    const QList<Visit> pending = co_await VisitDatabaseHandler::getPendingToSendNodes();
    // A set of server ids, so that a visit found by both queries counts once: pending visits 5 and
    // 7 on final nodes and refused visits 7 and 9 give 3.
    QSet<qint64> counted;
    for (const Visit& visit : pending) {
        const bool onFinalNode = co_await Visit::standsOnFinalNode(visit);
        if (onFinalNode)
            counted.insert(visit.serverId.value_or(-1));
    }
    const QList<Visit> refused = co_await Visit::refusedVisits();
    for (const Visit& visit : refused)
        counted.insert(visit.serverId.value_or(-1));
    co_return int(counted.size());
}

// Turns a task with a result into one without. The task is moved into this coroutine's frame,
// which keeps it alive until it finishes, and an exception from it still reaches whoever awaits.
template <typename T> QCoro::Task<> dropResult(QCoro::Task<T> task) {
    co_await std::move(task);
}
} // namespace

namespace UploadKinds {
const QList<UploadKind>& all() {
    // Built on the first call and kept until the program ends, so references and pointers into it
    // stay valid. Where the two counts of an entry differ, the second can take in rows already
    // being sent: a geolocation with pendingToSend and isSending both 1 is counted only by the
    // second.
    static const QList<UploadKind> kinds{
        {QStringLiteral("geo"), QStringLiteral("Geolocalización: "),
         QStringLiteral("Intentado enviar datos de geolocalización..."),
         QStringLiteral("Geolocate.sendPendingItemsToServer"),
         rowsWhere(QStringLiteral("geolocations"), QStringLiteral("pendingToSend = 1 AND isSending = 0")),
         rowsWhere(QStringLiteral("geolocations"), QStringLiteral("pendingToSend = 1")),
         [] { return dropResult(Geolocate::sendPendingItemsToServer()); }},
        {QStringLiteral("attendance"), QStringLiteral("In&Out: "),
         QStringLiteral("Intentado enviar datos de In&Out..."),
         QStringLiteral("Attendance.sendPendingItemsToServer"),
         rowsWhere(QStringLiteral("attendance"), QStringLiteral("pendingToSend = 1 AND isSending = 0")),
         rowsWhere(QStringLiteral("attendance"), QStringLiteral("pendingToSend = 1")),
         [] { return dropResult(Attendance::sendPendingItemsToServer()); }},
        // Top-level instances only: a table row's form goes with its parent.
        {QStringLiteral("forms"), QStringLiteral("Formularios: "),
         QStringLiteral("Intentado enviar datos de formularios..."),
         QStringLiteral("FormInstance.sendPendingItemsToServer"),
         rowsWhere(QStringLiteral("formInstances"),
                   QStringLiteral("hasBeenSend = 0 AND pendingToSend = 1 AND subFormFieldId = ''")),
         rowsWhere(QStringLiteral("formInstances"),
                   QStringLiteral("pendingToSend = 1 AND IFNULL(hasBeenSend, 0) = 0 "
                                  "AND IFNULL(subFormFieldId, '') = ''")),
         [] { return FormInstance::sendPendingItemsToServer(); }},
        // The records that form rules made, sent with the forms they came with.
        {QStringLiteral("importEntity"), QStringLiteral("Registros de formularios: "),
         QStringLiteral("Intentado enviar registros de formularios..."),
         QStringLiteral("ImportEntityQueue.sendPendingToServer"), ImportEntityQueue::countPending,
         ImportEntityQueue::countPending, [] { return ImportEntityQueue::sendPendingToServer(); }},
        {QStringLiteral("visitStatus"), QStringLiteral("Cambio de Estado de Visitas: "),
         QStringLiteral("Intentado enviar datos de cambios de estado de visitas..."),
         QStringLiteral("VisitChangeStatus.sendPendingToServer"),
         rowsWhere(QStringLiteral("visitChangeStatus"), QStringLiteral("pendingToSend = 1")),
         rowsWhere(QStringLiteral("visitChangeStatus"), QStringLiteral("pendingToSend = 1")),
         [] { return VisitChangeStatus::sendPendingToServer(); }},
        {QStringLiteral("visits"), QStringLiteral("Visitas: "),
         QStringLiteral("Intentado enviar datos de visitas..."),
         QStringLiteral("Visit.sendPendingAddVisitsToServer"), countFinishedVisits,
         rowsWhere(QStringLiteral("visits"), QStringLiteral("pendingToSend = 1 OR isSending = 1")),
         [] { return dropResult(Visit::sendPendingAddVisitsToServer()); }},
    };
    return kinds;
}

const UploadKind* find(const QString& key) {
    // The match is exact and case-sensitive. The pointer leads into the static list, so callers
    // must not delete it, and must expect null for an unknown key.
    for (const UploadKind& kind : all()) {
        if (kind.key == key)
            return &kind;
    }
    return nullptr;
}
} // namespace UploadKinds
