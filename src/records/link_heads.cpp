#include "records/link_heads.h"

#include "records/table_handler.h"
#include "store/database_handler.h"

#include <algorithm>
#include <utility>

namespace LinkHeads {
namespace {
// The rows of linksAt (its UNION drops no row: each has its own _id).
std::pair<QString, QVariantList> linksWhere(qint64 categoryId, const QString& nodeGUID) {
    if (nodeGUID.isEmpty())
        return {QStringLiteral("WHERE serverVisitCategoryId = ? AND type = 'StartLink'"),
                {qlonglong(categoryId)}};
    return {QStringLiteral("WHERE serverVisitCategoryId = ? AND ((type = 'Link' AND nodeAGUID = ?) OR "
                           "(type = 'SelfLink' AND nodeGUID = ?))"),
            {qlonglong(categoryId), nodeGUID, nodeGUID}};
}

// Whether a text of a head of `chars` may have been cut (a pair at the cut leaves one fewer).
bool anyCut(const StateMachineLink& head, qsizetype chars) {
    for (const auto& [column, value] : head.toMap())
        if (value.typeId() == QMetaType::QString && value.toString().size() >= chars - 1)
            return true;
    return false;
}
} // namespace

QCoro::Task<bool> anyAt(qint64 categoryId, QString nodeGUID) {
    auto* db = co_await DatabaseHandler::database();
    const std::pair<QString, QVariantList> where = linksWhere(categoryId, nodeGUID);
    co_return !db
        ->query(QStringLiteral("SELECT 1 FROM stateMachineLinks ") + where.first + QStringLiteral(" LIMIT 1"),
                where.second)
        .isEmpty();
}

QCoro::Task<QList<StateMachineLink>> at(qint64 categoryId, QString nodeGUID, qsizetype chars) {
    const std::pair<QString, QVariantList> where = linksWhere(categoryId, nodeGUID);
    co_return co_await TableRows::orderedHeads<StateMachineLink>(
        QStringLiteral("stateMachineLinks"), where.first, where.second, QStringLiteral("name"), chars);
}

QCoro::Task<std::optional<StateMachineLink>> whole(StateMachineLink head, qsizetype chars) {
    if (!anyCut(head, chars))
        co_return head;
    // Named first: g++ 12 mishandles temporaries inside a co_await. The server id guards against a
    // catalogue that was replaced meanwhile.
    QString sqlText = QStringLiteral("SELECT * FROM stateMachineLinks WHERE _id = ? AND serverId IS ?");
    QVariantList args{head._id ? QVariant(qlonglong(*head._id)) : QVariant(),
                      head.serverId ? QVariant(qlonglong(*head.serverId)) : QVariant()};
    co_return co_await TableRows::first<StateMachineLink>(std::move(sqlText), std::move(args));
}

} // namespace LinkHeads
