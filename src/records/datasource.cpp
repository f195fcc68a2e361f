#include "records/datasource.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "records/column_map.h"
#include "records/table_batch.h"
#include "store/database_handler.h"
#include "store/schema.h"

namespace {
using Columns = sql::ColumnValues;

template <typename Map> Datasource datasourceFrom(const Map& m) {
    const ColumnMap c(m);
    Datasource d;
    d._id = c.optInteger(QStringLiteral("_id"));
    d.serverId = c.optInteger(QStringLiteral("serverId"));
    d.dataSourceName = c.optText(QStringLiteral("dataSourceName"));
    d.tableName = c.optText(QStringLiteral("tableName"));
    d.referencesPelmoTable = c.optInteger(QStringLiteral("referencesPelmoTable"));
    d.columnNames = c.optText(QStringLiteral("columnNames"));
    return d;
}

QString quoted(const QString& name) { return sql::Database::quoteIdentifier(name); }
} // namespace

// --- record ---

Columns Datasource::toMap() const {
    return {{QStringLiteral("_id"), orNull(_id)},
            {QStringLiteral("serverId"), orNull(serverId)},
            {QStringLiteral("dataSourceName"), orNull(dataSourceName)},
            {QStringLiteral("tableName"), orNull(tableName)},
            {QStringLiteral("referencesPelmoTable"), orNull(referencesPelmoTable)},
            {QStringLiteral("columnNames"), orNull(columnNames)}};
}
Datasource Datasource::fromMap(const sql::Row& row) { return datasourceFrom(row); }
Datasource Datasource::fromMap(const Columns& map) { return datasourceFrom(map); }

QStringList Datasource::cols() const { return columnNames.value_or(QString()).split(QLatin1Char(',')); }

// --- handler ---

QString DatasourceDatabaseHandler::cleanColumnName(const QString& name) {
    QString c = name;
    c.remove(QLatin1Char('"')).remove(QLatin1Char('\'')).remove(QLatin1Char(' '));
    return c;
}

bool DatasourceDatabaseHandler::isReservedTableName(const QString& tableName) {
    return Schema::isReservedTableName(tableName);
}

QCoro::Task<qint64> DatasourceDatabaseHandler::add(Datasource datasource) {
    return queue.enqueue([datasource]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        auto values = datasource.toMap();
        values.removeFirst(); // _id: the database gives the key
        co_return db->insert(table, values);
    });
}

QCoro::Task<int> DatasourceDatabaseHandler::delete_(Datasource datasource) {
    return queue.enqueue([datasource]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM dataSources WHERE serverId = ?"), {orNull(datasource.serverId)});
    });
}

QCoro::Task<std::optional<Datasource>> DatasourceDatabaseHandler::getById(qint64 serverId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM dataSources WHERE serverId = ? LIMIT 1"), {qlonglong(serverId)});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return Datasource::fromMap(rows.first());
}

QCoro::Task<QList<Datasource>> DatasourceDatabaseHandler::getAll() {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM dataSources"));
    QList<Datasource> list;
    list.reserve(rows.size());
    for (const auto& r : rows)
        list << Datasource::fromMap(r);
    co_return list;
}

QCoro::Task<int> DatasourceDatabaseHandler::getCount() {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT COUNT(*) as count FROM dataSources"));
    co_return rows.isEmpty() ? 0 : int(rows.first().value(QStringLiteral("count")).toLongLong());
}

QCoro::Task<int> DatasourceDatabaseHandler::getRowCountOfADatasource(QString tableName) {
    auto* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM ") + quoted(tableName)));
}

QCoro::Task<> DatasourceDatabaseHandler::createDataSourceTable(QString tableName, QStringList columns) {
    if (isReservedTableName(tableName))
        throw PelmoError(QStringLiteral("Datasource table name refused: ") + tableName);
    auto* db = co_await DatabaseHandler::database();
    QStringList defs;
    for (const auto& c : columns)
        defs << quoted(cleanColumnName(c)) + QStringLiteral(" TEXT");
    db->exec(QStringLiteral("CREATE TABLE ") + quoted(tableName) + QLatin1Char('(') + defs.join(QLatin1Char(',')) +
             QLatin1Char(')'));
}

QCoro::Task<> DatasourceDatabaseHandler::dropDatasourceTable(Datasource datasource) {
    const QString name = datasource.tableName.value_or(QString());
    if (isReservedTableName(name)) {
        DebugLog::print(QStringLiteral("Datasource table name refused, not dropped: ") + name);
        co_return;
    }
    auto* db = co_await DatabaseHandler::database();
    db->exec(QStringLiteral("DROP TABLE IF EXISTS ") + quoted(name));
}

QCoro::Task<> DatasourceDatabaseHandler::dropTables() {
    return queue.enqueue([]() -> QCoro::Task<> {
        try {
            const auto all = co_await getAll();
            auto* db = co_await DatabaseHandler::database();
            for (const auto& d : all) {
                if (!d.hasOwnTable())
                    continue;
                const QString name = d.tableName.value_or(QString());
                if (isReservedTableName(name)) {
                    DebugLog::print(QStringLiteral("Datasource table name refused, not dropped: ") + name);
                    continue;
                }
                db->exec(QStringLiteral("DROP TABLE IF EXISTS ") + quoted(name));
            }
            db->exec(QStringLiteral("DROP TABLE IF EXISTS dataSources"));
        } catch (...) {
            DebugLog::print(currentErrorText());
        }
    });
}

QCoro::Task<> DatasourceDatabaseHandler::parseAndSaveDatasourceContentInSql(QString tableName, QString page,
                                                                          QStringList columnNames) {
    return queue.enqueue([tableName, page, columnNames]() -> QCoro::Task<> {
        if (isReservedTableName(tableName))
            throw PelmoError(QStringLiteral("Datasource table name refused: ") + tableName);
        QStringList columns;
        for (const auto& c : columnNames)
            columns << quoted(cleanColumnName(c));
        QList<Columns> rows;
        for (const auto& line : page.split(QStringLiteral("!~]"))) {
            if (line.isEmpty())
                continue;
            QStringList values = line.split(QLatin1Char(','));
            values.removeLast(); // the empty text after the row's last ","
            if (values.size() != columns.size())
                throw PelmoError(QStringLiteral("Datasource row has %1 values for %2 columns: %3")
                                     .arg(values.size())
                                     .arg(columns.size())
                                     .arg(line));
            Columns row;
            row.reserve(columns.size());
            for (int i = 0; i < columns.size(); ++i)
                row.append({columns.at(i), values.at(i)});
            rows << row;
        }
        auto* db = co_await DatabaseHandler::database();
        TableBatch::insert(*db, quoted(tableName), rows, BadRow::Stops);
    });
}

QCoro::Task<> DatasourceDatabaseHandler::execSQL(QString sqlText) {
    return queue.enqueue([sqlText]() -> QCoro::Task<> {
        try {
            auto* db = co_await DatabaseHandler::database();
            db->exec(sqlText);
        } catch (...) {
        }
    });
}
