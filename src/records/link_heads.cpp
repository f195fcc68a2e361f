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
    // Without ORDER BY name: SQLite would read every name whole to sort them.
    const std::pair<QString, QVariantList> where = linksWhere(categoryId, nodeGUID);
    QList<StateMachineLink> links = co_await TableRows::heads<StateMachineLink>(
        QStringLiteral("stateMachineLinks"), where.first + QStringLiteral(" ORDER BY _id"), where.second,
        chars);
    // SQLite's order of texts: none first, then by their UTF-8 bytes (code points).
    QList<std::pair<QByteArray, qsizetype>> keys;
    keys.reserve(links.size());
    for (qsizetype i = 0; i < links.size(); ++i)
        keys.append({links.at(i).name ? links.at(i).name->toUtf8() : QByteArray(), i});
    std::stable_sort(keys.begin(), keys.end(), [&links](const auto& a, const auto& b) {
        const bool aNone = !links.at(a.second).name, bNone = !links.at(b.second).name;
        if (aNone != bNone)
            return aNone;
        return a.first < b.first;
    });
    QList<StateMachineLink> ordered;
    ordered.reserve(links.size());
    for (const auto& key : keys)
        ordered << links.at(key.second);
    co_return ordered;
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
