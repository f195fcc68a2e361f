#pragma once
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A list of rows defined on the server for choice lists, table fields and formulas. Unless it
// refers to a fixed table, its rows live in a table of its own, named by the server, of TEXT
// columns. Those names come from outside: they are always quoted as identifiers, and a source
// whose table would be one of the store's own tables is refused.
struct Datasource {
    std::optional<qint64> _id;
    std::optional<qint64> serverId;
    std::optional<QString> dataSourceName;
    std::optional<QString> tableName;
    std::optional<qint64> referencesPelmoTable;
    std::optional<QString> columnNames;

    sql::ColumnValues toMap() const;
    static Datasource fromMap(const sql::Row& row);
    static Datasource fromMap(const sql::ColumnValues& map);
    // columnNames split on ","; an absent value gives one empty name.
    QStringList cols() const;
    // True when the rows live in a table of the source's own.
    bool hasOwnTable() const { return referencesPelmoTable.value_or(-1) == 0; }

    using Progress = std::function<void(const QString&)>;
    // Attempts of a content download before it gives up.
    static constexpr int downloadAttempts = 5;

    // Every data source of the server; the failures are remembered and the last one raised after
    // all the others were tried.
    static QCoro::Task<> getFromServer(Progress progress);
    static QCoro::Task<> downloadContentOfOneDatasource(QString serverId, Progress progress);
    static QCoro::Task<> parseDefinitionOfDatasourceAndDownloadContent(QString definition, Progress progress);
    // The rows go to a scratch table that replaces the content table only once every page has
    // arrived: a download that fails keeps the previous content.
    static QCoro::Task<> downloadDataSourceContent(Datasource datasource);
    // A new scratch table name for one content download run (each call gives another).
    QString scratchTableName() const;
};

class DatasourceDatabaseHandler : public TableHandler<DatasourceDatabaseHandler, Datasource> {
public:
    static inline const QString table = QStringLiteral("dataSources");
    static const TableDescription& description();

    // A column name as the content table has it: without double quotes, single quotes and blanks.
    static QString cleanColumnName(const QString& name);
    // True for the names a data source may not take: the store's fixed tables, app_settings and
    // SQLite's own "sqlite_" names, in any case.
    static bool isReservedTableName(const QString& tableName);

    QCoro::Task<qint64> add(Datasource datasource);
    QCoro::Task<int> delete_(Datasource datasource);
    using TableHandler::getById, TableHandler::getAll, TableHandler::getAllHeads, TableHandler::getCount;
    static QCoro::Task<int> getRowCountOfADatasource(QString tableName);
    // Raises for a reserved name.
    static QCoro::Task<> createDataSourceTable(QString tableName, QStringList columns);
    // A reserved name is left alone with a logged error.
    static QCoro::Task<> dropDatasourceTable(Datasource datasource);
    // Every content table, then dataSources itself; errors are printed, never raised.
    QCoro::Task<> dropTables();
    // Stores one content page in one transaction; a row of the wrong width fails the page.
    QCoro::Task<> parseAndSaveDatasourceContentInSql(QString tableName, QString page,
                                                     QStringList columnNames);
    // Server SQL on content tables, run as it comes; errors are swallowed.
    QCoro::Task<> execSQL(QString sqlText);
};
