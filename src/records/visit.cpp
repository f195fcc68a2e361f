#include "records/visit.h"

#include "core/date_helper.h"
#include "core/debug_log.h"
#include "records/executed_action.h"
#include "records/row_values.h"
#include "records/visit_change_status.h"
#include "store/database_handler.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>

using namespace RowValues;

// ---------------------------------------------------------------------------------------------
// Record

sql::ColumnValues Visit::toMap() const {
    return {{QStringLiteral("localId"), bindable(localId)},
            {QStringLiteral("serverId"), bindable(serverId)},
            {QStringLiteral("startScheduled"), bindable(startScheduled)},
            {QStringLiteral("endScheduled"), bindable(endScheduled)},
            {QStringLiteral("categoryId"), bindable(categoryId)},
            {QStringLiteral("description"), bindable(description)},
            {QStringLiteral("posId"), bindable(posId)},
            {QStringLiteral("personId"), bindable(personId)},
            {QStringLiteral("latitude"), bindable(latitude)},
            {QStringLiteral("longitude"), bindable(longitude)},
            {QStringLiteral("isSending"), bindable(isSending)},
            {QStringLiteral("pendingToSend"), bindable(pendingToSend)},
            {QStringLiteral("orden"), bindable(orden)},
            {QStringLiteral("nodeGUID"), bindable(nodeGUID)},
            {QStringLiteral("nodeName"), bindable(nodeName)},
            {QStringLiteral("showInfo"), bindable(showInfo)},
            {QStringLiteral("passInfo"), bindable(passInfo)},
            {QStringLiteral("fillInfo"), bindable(fillInfo)},
            {QStringLiteral("ongoing"), bindable(ongoing)},
            {QStringLiteral("version"), version},
            {QStringLiteral("syncStatus"), bindable(syncStatus)},
            {QStringLiteral("createdOffline"), bindable(createdOffline)}};
}

Visit Visit::fromMap(const sql::Row& row) {
    Visit v;
    v.localId = optInt(row, QStringLiteral("localId"));
    v.serverId = optInt(row, QStringLiteral("serverId"));
    v.startScheduled = optText(row, QStringLiteral("startScheduled"));
    v.endScheduled = optText(row, QStringLiteral("endScheduled"));
    v.categoryId = optInt(row, QStringLiteral("categoryId"));
    v.description = optText(row, QStringLiteral("description"));
    v.posId = optInt(row, QStringLiteral("posId"));
    v.personId = optInt(row, QStringLiteral("personId"));
    v.latitude = optReal(row, QStringLiteral("latitude"));
    v.longitude = optReal(row, QStringLiteral("longitude"));
    v.isSending = optInt(row, QStringLiteral("isSending"));
    v.pendingToSend = optInt(row, QStringLiteral("pendingToSend"));
    v.orden = optInt(row, QStringLiteral("orden"));
    v.nodeGUID = optText(row, QStringLiteral("nodeGUID"));
    v.nodeName = optText(row, QStringLiteral("nodeName"));
    v.showInfo = optText(row, QStringLiteral("showInfo"));
    v.passInfo = optText(row, QStringLiteral("passInfo"));
    v.fillInfo = optText(row, QStringLiteral("fillInfo"));
    v.ongoing = optInt(row, QStringLiteral("ongoing"));
    v.version = requiredInt(row, QStringLiteral("version"));
    v.syncStatus = optInt(row, QStringLiteral("syncStatus"));
    v.createdOffline = optInt(row, QStringLiteral("createdOffline"));
    return v;
}

bool Visit::isEquivalentTo(const Visit& o) const {
    return serverId == o.serverId && startScheduled == o.startScheduled && endScheduled == o.endScheduled &&
           categoryId == o.categoryId && description == o.description && posId == o.posId &&
           personId == o.personId && latitude == o.latitude && longitude == o.longitude &&
           pendingToSend == o.pendingToSend && orden == o.orden && nodeGUID == o.nodeGUID &&
           nodeName == o.nodeName && showInfo == o.showInfo && passInfo == o.passInfo && fillInfo == o.fillInfo &&
           ongoing == o.ongoing && version == o.version;
}

bool Visit::operator==(const Visit& o) const {
    return localId == o.localId && isSending == o.isSending && isEquivalentTo(o);
}

namespace {
template <typename T> size_t hashOf(const std::optional<T>& v) { return v ? qHash(*v) : 0; }
} // namespace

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
    QVariantList args;
    if (arg.isValid())
        args << arg;
    co_return visitsOf(db->query(QString::fromLatin1(sql), args));
}

// The node a visit stands on after the worker's latest recorded change, if it can be found.
struct NodeRef {
    QString nodeGUID;
    QString name;
};
std::optional<NodeRef> nodeAfterLatestChange(sql::Database& db, qint64 visitId) {
    const auto changes =
        db.query(QStringLiteral("SELECT linkGUID FROM visitChangeStatus WHERE visitId = ? ORDER BY localId DESC LIMIT 1"),
                 {visitId});
    if (changes.isEmpty())
        return std::nullopt;
    const QString linkGuid = changes.first().at(0).toString();
    const auto links =
        db.query(QStringLiteral("SELECT nodeBGUID FROM stateMachineLinks WHERE linkGUID = ? LIMIT 1"), {linkGuid});
    if (links.isEmpty())
        return std::nullopt;
    const QString target = links.first().at(0).toString();
    const auto nodes =
        db.query(QStringLiteral("SELECT nodeGUID, name FROM stateMachineNodes WHERE nodeGUID = ? LIMIT 1"), {target});
    if (nodes.isEmpty())
        return std::nullopt;
    return NodeRef{nodes.first().at(0).toString(), nodes.first().at(1).toString()};
}

// A visit's start read in either of the system's time forms; `time` is false when only its day
// could be read.
struct StartRead {
    QDateTime when;
    bool time = false;
};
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

bool hasQueuedForms(sql::Database& db, qint64 visitId) {
    const auto rows = db.query(QStringLiteral("SELECT COUNT(*) FROM formInstances WHERE visitId = ? AND "
                                              "pendingToSend = 1 AND subFormFieldId = ''"),
                               {visitId});
    return !rows.isEmpty() && rows.first().at(0).toLongLong() > 0;
}
} // namespace

QCoro::Task<qint64> VisitDatabaseHandler::add(Visit& visit) {
    Visit* target = &visit;
    return queue.enqueue([target]() -> QCoro::Task<qint64> {
        try {
            const qint64 localId = co_await DatabaseHandler::getMaxId(visitsTable, QStringLiteral("localId")) + 1;
            target->localId = localId;
            auto* db = co_await DatabaseHandler::database();
            db->insert(visitsTable, target->toMap());
            if (auto node = nodeAfterLatestChange(*db, target->serverId.value_or(-1))) {
                target->nodeGUID = node->nodeGUID;
                target->nodeName = node->name;
                db->update(visitsTable, target->toMap(), QStringLiteral("serverId = ?"), {bindable(target->serverId)});
            }
            co_return localId;
        } catch (...) {
            DebugLog::print(QStringLiteral("Error adding visit: ") + currentErrorText());
            co_return -1;
        }
    });
}

QCoro::Task<int> VisitDatabaseHandler::update(Visit visit) {
    return queue.enqueue([visit]() -> QCoro::Task<int> {
        try {
            auto* db = co_await DatabaseHandler::database();
            co_return db->update(visitsTable, visit.toMap(), QStringLiteral("serverId = ?"), {bindable(visit.serverId)});
        } catch (...) {
            DebugLog::print(QStringLiteral("Error updating visit: ") + currentErrorText());
            co_return 0;
        }
    });
}

QCoro::Task<> VisitDatabaseHandler::remove(Visit visit) {
    const qint64 id = visit.serverId.value_or(-1);
    auto* db = co_await DatabaseHandler::database();
    if (hasQueuedForms(*db, id))
        co_return;
    if (!(co_await VisitChangeStatusDatabaseHandler().getByVisitId(id)).isEmpty())
        co_return;
    db->execute(QStringLiteral("DELETE FROM visits WHERE serverId = ?"), {id});
    co_await ExecutedActionDatabaseHandler().deleteAllOfVisit(id);
}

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
    const auto list =
        co_await queryVisits("SELECT * FROM visits WHERE localId = ? LIMIT 1", localId);
    co_return list.isEmpty() ? std::nullopt : std::optional<Visit>(list.first());
}

QCoro::Task<QList<Visit>> VisitDatabaseHandler::getByDate(QString day) {
    try {
        const QDate wanted = DateHelper::parse(day, QStringLiteral("MM/dd/yyyy")).date();
        const auto all = co_await queryVisits("SELECT DISTINCT * FROM visits WHERE isSending = 0 OR isSending IS NULL ORDER BY startScheduled, orden");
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
                kept.append({v, std::nullopt});
                continue;
            }
            if (start->when.date() != wanted)
                continue;
            if (!start->time)
                DebugLog::print(QStringLiteral("Error parsing date: ") + v.startScheduled.value_or(QString()));
            kept.append({v, start->time ? std::optional<QDateTime>(start->when) : std::nullopt});
        }
        std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
            if (!a.time || !b.time)
                return a.time.has_value() && !b.time.has_value();
            return *a.time < *b.time;
        });
        QList<Visit> out;
        out.reserve(kept.size());
        for (const auto& e : kept)
            out << e.visit;
        co_return out;
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in getByDate: ") + currentErrorText());
        co_return QList<Visit>{};
    }
}

QCoro::Task<QList<Visit>> VisitDatabaseHandler::getOngoing(qint64 localId) {
    co_return co_await queryVisits("SELECT * FROM visits WHERE ongoing = 1 AND localId != ?", localId);
}

QCoro::Task<QList<Visit>> VisitDatabaseHandler::getAllPendingToSend() {
    try {
        co_return co_await queryVisits("SELECT v.* FROM visits v WHERE (v.pendingToSend = 1 OR v.isSending = 1) "
            "AND EXISTS (SELECT 1 FROM pointsOfSales p WHERE p.serverId = v.posId) "
            "AND EXISTS (SELECT 1 FROM visitCategories c WHERE c.serverId = v.categoryId) "
            "ORDER BY v.startScheduled");
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in getAllPendingToSend: ") + currentErrorText());
        co_return QList<Visit>{};
    }
}

QCoro::Task<QList<Visit>> VisitDatabaseHandler::getAllUnsynced() {
    co_return co_await queryVisits("SELECT * FROM visits WHERE syncStatus = 0 AND pendingToSend = 1 ORDER BY localId");
}

QCoro::Task<int> VisitDatabaseHandler::updateSyncStatus(qint64 localId, qint64 syncStatus) {
    return queue.enqueue([localId, syncStatus]() -> QCoro::Task<int> {
        try {
            auto* db = co_await DatabaseHandler::database();
            co_return db->execute(QStringLiteral("UPDATE visits SET syncStatus = ? WHERE localId = ?"),
                                  {syncStatus, localId});
        } catch (...) {
            DebugLog::print(QStringLiteral("Error in VisitDatabaseHandler.updateSyncStatus: ") + currentErrorText());
            co_return 0;
        }
    });
}

QCoro::Task<int> VisitDatabaseHandler::updateServerIdAfterSync(qint64 localId, qint64 serverId) {
    return queue.enqueue([localId, serverId]() -> QCoro::Task<int> {
        try {
            auto* db = co_await DatabaseHandler::database();
            co_return db->execute(
                QStringLiteral("UPDATE visits SET serverId = ?, syncStatus = 2, pendingToSend = 0 WHERE localId = ?"),
                {serverId, localId});
        } catch (...) {
            DebugLog::print(QStringLiteral("Error in VisitDatabaseHandler.updateServerIdAfterSync: ") +
                            currentErrorText());
            co_return 0;
        }
    });
}

QCoro::Task<int> VisitDatabaseHandler::getCount() {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT COUNT(*) FROM visits"));
    co_return rows.isEmpty() ? 0 : int(rows.first().at(0).toLongLong());
}

QCoro::Task<qint64> VisitDatabaseHandler::offlineServerId(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    qint64 lowest = -1;
    for (const auto& sql : {QStringLiteral("SELECT MIN(serverId) FROM visits"),
                            QStringLiteral("SELECT MIN(visitId) FROM formInstances"),
                            QStringLiteral("SELECT MIN(visitId) FROM visitChangeStatus"),
                            QStringLiteral("SELECT MIN(visitId) FROM executedActions")}) {
        const auto rows = db->query(sql);
        if (!rows.isEmpty() && !RowValues::isNull(rows.first().at(0)))
            lowest = std::min(lowest, rows.first().at(0).toLongLong());
    }
    co_return std::min(-localId, lowest - 1);
}
