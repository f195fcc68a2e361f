#include "records/table_handler.h"

#include "store/database_handler.h"
#include "store/schema.h"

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

QCoro::Task<std::optional<sql::Row>> headRow(QString table, QString keyColumn, QVariant key,
                                             qsizetype chars) {
    auto* db = co_await DatabaseHandler::database();
    const QStringList names = Schema::columnNames(*db, table);
    if (names.isEmpty())
        co_return std::nullopt;
    // Texts come as NULL with their type beside them: typeof() reads no value, so a long text is
    // read only as far as it is wanted, from the row's own pages.
    QStringList select{QStringLiteral("rowid")};
    for (const QString& name : names) {
        const QString c = sql::Database::quoteIdentifier(name);
        select << QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN NULL ELSE %1 END").arg(c)
               << QStringLiteral("typeof(%1) = 'text'").arg(c);
    }
    const QString where =
        QStringLiteral(" FROM %1 WHERE %2 = ? LIMIT 1")
            .arg(sql::Database::quoteIdentifier(table), sql::Database::quoteIdentifier(keyColumn));
    std::optional<sql::Row> head;
    const auto read = [&] {
        const QList<sql::Row> rows =
            db->query(QStringLiteral("SELECT ") + select.join(QStringLiteral(", ")) + where, {key});
        if (rows.isEmpty())
            return;
        const sql::Row& row = rows.first();
        const qint64 rowid = row.at(0).toLongLong();
        QVariantList values;
        values.reserve(names.size());
        for (int i = 0; i < names.size(); ++i) {
            if (row.at(2 + 2 * i).toInt() != 1) {
                values << row.at(1 + 2 * i);
                continue;
            }
            std::optional<QString> text = db->textHead(table, names.at(i), rowid, chars);
            if (!text) { // SQLite would not open the value as a blob
                const QList<sql::Row> cut =
                    db->query(QStringLiteral("SELECT substr(%1, 1, %2)")
                                      .arg(sql::Database::quoteIdentifier(names.at(i)))
                                      .arg(chars) +
                                  where,
                              {key});
                text = cut.isEmpty() ? QString() : cut.first().at(0).toString();
            }
            values << *text;
        }
        head = sql::Row(std::make_shared<const QStringList>(names), values);
    };
    // One snapshot for the row and its texts.
    if (db->inTransaction())
        read();
    else
        db->transaction(read, "DEFERRED");
    co_return head;
}

QCoro::Task<QList<sql::Row>> headRows(QString table, QString tail, QVariantList args, qsizetype chars,
                                      bool distinct) {
    auto* db = co_await DatabaseHandler::database();
    QStringList select;
    for (const QString& name : Schema::columnNames(*db, table)) {
        const QString c = sql::Database::quoteIdentifier(name);
        select << QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN substr(%1, 1, %2) ELSE %1 END AS %1")
                      .arg(c)
                      .arg(chars);
    }
    if (select.isEmpty())
        co_return QList<sql::Row>{};
    co_return db->query((distinct ? QStringLiteral("SELECT DISTINCT ") : QStringLiteral("SELECT ")) +
                            select.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                            sql::Database::quoteIdentifier(table) + QLatin1Char(' ') + tail,
                        args);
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
