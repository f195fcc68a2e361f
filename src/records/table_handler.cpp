#include "records/table_handler.h"

#include "store/database_handler.h"

TableDescription TableDescription::of(const catalogue::Catalogue& c) {
    TableDescription d;
    d.table = c.table;
    d.badRow = c.badRow;
    for (const catalogue::Column& column : c.columns)
        if (column.source == catalogue::Column::Source::DatabaseKey)
            d.databaseKeys << column.name;
    return d;
}

namespace TableRows {

QCoro::Task<int> count(QString table) {
    auto* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM ") + table));
}

QCoro::Task<int> deleteAll(QString table) {
    auto* db = co_await DatabaseHandler::database();
    co_return db->execute(QStringLiteral("DELETE FROM ") + table);
}

QCoro::Task<QList<sql::Row>> query(QString sqlText, QVariantList args) {
    auto* db = co_await DatabaseHandler::database();
    co_return db->query(sqlText, args);
}

QCoro::Task<> insertBatch(DatabaseQueue& queue, QString table, QList<sql::ColumnValues> rows,
                          catalogue::BadRow mode, bool deleteFirst) {
    auto task = [table, rows = std::move(rows), mode, deleteFirst]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        if (!deleteFirst) {
            TableBatch::insert(*db, table, rows, mode);
            co_return;
        }
        db->transaction([&] {
            db->execute(QStringLiteral("DELETE FROM ") + table);
            TableBatch::insert(*db, table, rows, mode);
        });
    };
    return queue.enqueue(task);
}

QList<sql::ColumnValues> insertMaps(QList<sql::ColumnValues> rows, const QStringList& databaseKeys) {
    if (databaseKeys.isEmpty())
        return rows;
    for (auto& row : rows)
        for (auto& [column, value] : row)
            if (databaseKeys.contains(column))
                value = QVariant();
    return rows;
}

} // namespace TableRows
