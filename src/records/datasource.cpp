/*
 * Fetches the server's list of data sources, stores each definition in dataSources and, for a
 * source with a table of its own, downloads the content page by page. The pages fill a scratch
 * table, which takes over the final name in one savepoint once the last page is in. Control runs
 * from the list to one source's definition and on to its content, while the handler queues the
 * record and page writes. A session taken before the waits is checked again after them, so that
 * work stops once that session is over.
 */
#include "records/datasource.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "records/table_batch.h"
#include "store/database_handler.h"
#include "store/schema.h"
#include "store/server_objects.h"
#include "store/server_sql.h"
#include "store/user.h"

#include <algorithm>

namespace {
using Columns = sql::ColumnValues;

// One body serves both result rows and column lists, because ColumnMap can be made from either. An
// absent or NULL column becomes an empty optional; a value of the wrong kind raises an error
// naming the column. The ColumnMap only points at m, so it must not outlive this call.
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

QString quoted(const QString& name) {
    return sql::Database::quoteIdentifier(name);
}

// The callback is optional: an empty one is skipped, so callers need not test it.
void report(const Datasource::Progress& progress, const QString& text) {
    if (progress)
        progress(text);
}

// A download's table before the swap: the program's, and not yet one of the server's.
bool isScratch(const QString& table) {
    return table.startsWith(Schema::scratchTablePrefix, Qt::CaseInsensitive);
}

// Line breaks, tabs and the other control characters leave the page before it is read.
QString withoutControlCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Works on UTF-16 units: those below 32 and 127 itself are dropped, the rest is kept.
    // "a\tb\r\n" becomes "ab", and a page made only of control characters becomes empty, which
    // ends the paging in downloadDataSourceContent.
    for (const QChar ch : text)
        if (ch.unicode() >= 32 && ch.unicode() != 127)
            out.append(ch);
    return out;
}
} // namespace

// --- record ---

Columns Datasource::toMap() const {
    // The _id pair must stay first: DatasourceDatabaseHandler::add removes the first entry to let
    // the database give the key.
    return {{QStringLiteral("_id"), orNull(_id)},
            {QStringLiteral("serverId"), orNull(serverId)},
            {QStringLiteral("dataSourceName"), orNull(dataSourceName)},
            {QStringLiteral("tableName"), orNull(tableName)},
            {QStringLiteral("referencesPelmoTable"), orNull(referencesPelmoTable)},
            {QStringLiteral("columnNames"), orNull(columnNames)}};
}
Datasource Datasource::fromMap(const sql::Row& row) {
    return datasourceFrom(row);
}
Datasource Datasource::fromMap(const Columns& map) {
    return datasourceFrom(map);
}

QStringList Datasource::cols() const {
    // The names come out as the server wrote them, without cleaning. Missing or empty columnNames
    // gives a list of one empty name, not an empty list.
    return columnNames.value_or(QString()).split(QLatin1Char(','));
}

QString Datasource::scratchTableName() const {
    // Each run its own table: two runs of one data source never share (or drop) each other's rows.
    static qint64 runs = 0;
    // The counter starts over with the program, so a name can come up again after a restart; the
    // download drops a leftover table of that name before it creates its own. For serverId 7 the
    // first run's name is the prefix followed by "7_1".
    return Schema::scratchTablePrefix + (serverId ? QString::number(*serverId) : QStringLiteral("none")) +
           QLatin1Char('_') + QString::number(++runs);
}

// --- downloads ---

QCoro::Task<> Datasource::getFromServer(Progress progress) {
    const User::Session session;
    const QString imei = WebServiceHelper::deviceId();
    const QStringList items =
        QString::fromUtf8(co_await catalogue::fetch(QStringLiteral("ListDataSources"), imei, 1))
            .split(QStringLiteral("!~]"));
    std::optional<QString> failure;
    // Every id ends with the separator, so the piece after the last one is not an id: "12!~]15!~]"
    // splits into "12", "15" and "", and the loop asks for two. An empty reply gives a single
    // piece and no request.
    for (qsizetype i = 0; i + 1 < items.size(); ++i) {
        // The next data sources of a signed-out session are not asked for at all.
        session.check(QStringLiteral("the data sources"));
        // One failing data source does not keep the others from being downloaded. The session
        // check stands outside this try, so its error ends the whole loop instead of being noted
        // as one source's failure.
        try {
            co_await downloadContentOfOneDatasource(items.at(i), progress);
        } catch (...) {
            failure = currentErrorText();
            DebugLog::print(QStringLiteral("Datasource %1 failed: %2").arg(items.at(i), *failure));
        }
    }
    // Raised after the remaining sources have had their turn. Only the last failure's text reaches
    // the caller; the earlier ones are in the debug log.
    if (failure)
        throw PelmoError(*failure);
}

QCoro::Task<> Datasource::downloadContentOfOneDatasource(QString serverId, Progress progress) {
    const QString imei = WebServiceHelper::deviceId();
    const QString payload = co_await StringHelper::compressAndBase64Encode(serverId);
    const WebserviceResult result = co_await WebServiceHelper::uploadEntityCompressed(
        imei, QStringLiteral("requestDataSourceDefinitionV2"), payload);
    // The details field has two uses: the error text when the call failed, and the definition
    // itself when it succeeded.
    if (!result.success)
        throw PelmoError(result.details);
    co_await parseDefinitionOfDatasourceAndDownloadContent(result.details, std::move(progress));
}

QCoro::Task<> Datasource::parseDefinitionOfDatasourceAndDownloadContent(QString definition,
                                                                        Progress progress) {
    const QStringList items = definition.split(QStringLiteral("!~]"));
    // The parts are, in order, server id, name, table name, the referencesPelmoTable number and
    // the column names. A shorter definition is left without an error and nothing is stored; parts
    // after the fifth are ignored.
    if (items.size() < 5)
        co_return;
    bool ok = false;
    Datasource d;
    d.serverId = items.at(0).toLongLong(&ok);
    if (!ok)
        throw catalogue::FormatError(
            QStringLiteral("Invalid integer \"%1\" in the datasource definition").arg(items.at(0)));
    // This value is not stored: add() leaves _id out, so the row in dataSources gets a key of its
    // own.
    d._id = d.serverId;
    d.dataSourceName = items.at(1);
    d.tableName = items.at(2);
    d.referencesPelmoTable = items.at(3).toLongLong(&ok);
    if (!ok)
        throw catalogue::FormatError(
            QStringLiteral("Invalid integer \"%1\" in the datasource definition").arg(items.at(3)));
    d.columnNames = items.at(4);
    // A table of its own may never take the place of one of the store's tables.
    if (d.hasOwnTable() && DatasourceDatabaseHandler::isReservedTableName(items.at(2))) {
        DebugLog::print(QStringLiteral("Datasource %1 (%2) refused: its table name \"%3\" is reserved")
                            .arg(items.at(0), items.at(1), items.at(2)));
        co_return;
    }

    const User::Session session;
    DatasourceDatabaseHandler handler;
    const auto stored = co_await DatasourceDatabaseHandler::getById(*d.serverId);
    // The lookup above may have suspended for a while, so the session is checked again before the
    // stored record is touched.
    session.check(items.at(1));
    // The old record goes first, so that a refreshed definition does not leave a second row with
    // the same serverId.
    if (stored)
        co_await handler.delete_(*stored);
    co_await handler.add(d);
    report(progress, QStringLiteral("\n") + items.at(1) + QStringLiteral("..."));
    // A source without a table of its own is complete once its record is stored.
    if (d.hasOwnTable())
        co_await downloadDataSourceContent(d);
}

QCoro::Task<> Datasource::downloadDataSourceContent(Datasource datasource) {
    const QString table = datasource.tableName.value_or(QString());
    // Tested ahead of the retry loop, so a refused name fails at once and uses up no attempts.
    if (DatasourceDatabaseHandler::isReservedTableName(table))
        throw PelmoError(QStringLiteral("Datasource table name refused: ") + table);
    const QString name = datasource.dataSourceName.value_or(QString());
    const QString scratch = datasource.scratchTableName();
    const QStringList columns = datasource.cols();
    const QString id = datasource.serverId ? QString::number(*datasource.serverId) : QStringLiteral("-1");
    const QString imei = WebServiceHelper::deviceId();
    const User::Session session;

    // Each attempt starts again at page 0 with an empty scratch table. The session check is
    // outside the try, so its error leaves the loop instead of counting as another failed attempt.
    for (int attempt = 1; attempt <= downloadAttempts; ++attempt) {
        // A signed-out session's content is not asked for again: a new request would be answered.
        session.check(name);
        try {
            auto* db = co_await DatabaseHandler::database();
            // The scratch name stays the same for all attempts of this run, and the clean-up after
            // a failure may itself have failed; a table left behind would make the CREATE TABLE
            // below fail.
            db->exec(QStringLiteral("DROP TABLE IF EXISTS ") + quoted(scratch));
            co_await DatasourceDatabaseHandler::createDataSourceTable(scratch, columns);
            // There is no page count to go by: the loop asks for 0, 1, 2 and so on until a page
            // comes back empty, either as sent or after its control characters are removed. For id
            // 7 the first two requests are "7!~]0!~]20000" and "7!~]1!~]20000".
            for (int page = 0;; ++page) {
                const QString payload = co_await StringHelper::compressAndBase64Encode(
                    id + QStringLiteral("!~]") + QString::number(page) + QStringLiteral("!~]20000"));
                const WebserviceResult result = co_await WebServiceHelper::uploadEntityCompressed(
                    imei, QStringLiteral("requestDataSourceContentv3"), payload);
                if (!result.success)
                    throw PelmoError(result.details + QStringLiteral(" al descargar ") + name);
                if (result.objects.isEmpty())
                    break;
                const QString text = withoutControlCharacters(StringHelper::decompressString(result.objects));
                if (text.isEmpty())
                    break;
                DatasourceDatabaseHandler pageHandler;
                co_await pageHandler.parseAndSaveDatasourceContentInSql(scratch, text, columns);
            }
            // Every page is in: the new content takes the old one's place at once.
            // The table is the server's from now on, within the limits of the server's schema.
            db = co_await DatabaseHandler::database();
            // The block holds no co_await, so nothing else on this thread runs between the session
            // check and the rename. The size is taken before the old table is dropped, which lets
            // the limit check at the end compare both states. The old entry under this name is
            // forgotten before the new table is recorded; the scratch table was not recorded when
            // it was made.
            TableBatch::inSavepoint(*db, QStringLiteral("datasource_swap"), [&] {
                session.check(name);
                const ServerObjects::Size before = ServerObjects::size(*db);
                DatabaseHandler::dropTableOrView(*db, table);
                db->exec(QStringLiteral("ALTER TABLE ") + quoted(scratch) + QStringLiteral(" RENAME TO ") +
                         quoted(table));
                ServerObjects::forget(*db, table);
                ServerObjects::record(*db, QStringLiteral("table"), table);
                ServerObjects::checkLimits(before, ServerObjects::size(*db));
            });
            co_return;
        } catch (...) {
            DebugLog::print(QStringLiteral("Datasource %1: attempt %2 failed: %3")
                                .arg(name)
                                .arg(attempt)
                                .arg(currentErrorText()));
        }
        // The clean-up has a try block of its own after the handler because C++ does not allow
        // co_await inside a catch. Its errors are ignored: the next attempt drops the table again,
        // and dropTables removes scratch tables that remain.
        try {
            auto* db = co_await DatabaseHandler::database();
            db->exec(QStringLiteral("DROP TABLE IF EXISTS ") + quoted(scratch));
        } catch (...) {
        }
    }
    // Reached only when every attempt has failed. The separate causes are in the debug log, not in
    // this text.
    throw PelmoError(QStringLiteral("La descarga de ") + name + QStringLiteral(" falló despues de ") +
                     QString::number(downloadAttempts) + QStringLiteral(" intentos."));
}

// --- handler ---

QString DatasourceDatabaseHandler::cleanColumnName(const QString& name) {
    // Turns a name such as "My Col", quotes included, into MyCol. Table creation and page inserts
    // both use this function, so the column names they build agree; a change to only one side
    // would make the inserts miss their columns.
    QString c = name;
    c.remove(QLatin1Char('"')).remove(QLatin1Char('\'')).remove(QLatin1Char(' '));
    return c;
}

bool DatasourceDatabaseHandler::isReservedTableName(const QString& tableName) {
    return Schema::isReservedTableName(tableName);
}

QCoro::Task<qint64> DatasourceDatabaseHandler::add(Datasource datasource) {
    // The record is captured by value because add() returns before the queued task has to be
    // finished, and its parameter is gone by then.
    auto task = [datasource]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        auto values = datasource.toMap();
        values.removeFirst(); // _id: the database gives the key
        co_return db->insert(table, values);
    };
    return queue.enqueue(task);
}

QCoro::Task<int> DatasourceDatabaseHandler::delete_(Datasource datasource) {
    auto task = [datasource]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        // Deletes by serverId, not by _id. Without a serverId the bound value is NULL, and since
        // "= NULL" matches no row in SQL, nothing is deleted.
        co_return db->execute(QStringLiteral("DELETE FROM dataSources WHERE serverId = ?"),
                              {orNull(datasource.serverId)});
    };
    return queue.enqueue(task);
}

const TableDescription& DatasourceDatabaseHandler::description() {
    static const TableDescription d{table};
    return d;
}

QCoro::Task<int> DatasourceDatabaseHandler::getRowCountOfADatasource(QString tableName) {
    auto* db = co_await DatabaseHandler::database();
    // A table the server made, or a view under its name: counted under the server's rules.
    const QList<sql::Row> rows =
        ServerSql::runOne(*db, QStringLiteral("SELECT COUNT(*) FROM ") + quoted(tableName));
    // An empty result counts as 0 rows.
    co_return rows.isEmpty() || rows.first().size() == 0 ? 0 : int(rows.first().at(0).toLongLong());
}

QCoro::Task<> DatasourceDatabaseHandler::createDataSourceTable(QString tableName, QStringList columns) {
    const bool scratch = isScratch(tableName);
    // Scratch names are let through even when the schema counts them as reserved, because the
    // download itself creates them.
    if (isReservedTableName(tableName) && !scratch)
        throw PelmoError(QStringLiteral("Datasource table name refused: ") + tableName);
    auto* db = co_await DatabaseHandler::database();
    QStringList defs;
    // All content columns are TEXT, matching the page parser, which binds every value as text.
    for (const auto& c : columns)
        defs << quoted(cleanColumnName(c)) + QStringLiteral(" TEXT");
    // Made from the server's definition: the server's table (a scratch table becomes one at its swap).
    TableBatch::inSavepoint(*db, QStringLiteral("datasource_table"), [&] {
        db->exec(QStringLiteral("CREATE TABLE ") + quoted(tableName) + QLatin1Char('(') +
                 defs.join(QLatin1Char(',')) + QLatin1Char(')'));
        if (!scratch)
            ServerObjects::record(*db, QStringLiteral("table"), tableName);
    });
}

QCoro::Task<> DatasourceDatabaseHandler::dropDatasourceTable(Datasource datasource) {
    const QString name = datasource.tableName.value_or(QString());
    if (isReservedTableName(name)) {
        DebugLog::print(QStringLiteral("Datasource table name refused, not dropped: ") + name);
        co_return;
    }
    auto* db = co_await DatabaseHandler::database();
    // Table and server-object entry go in the same savepoint, so the records of what the server
    // owns stay in step with the tables that exist.
    TableBatch::inSavepoint(*db, QStringLiteral("datasource_drop"), [&] {
        DatabaseHandler::dropTableOrView(*db, name);
        ServerObjects::forget(*db, name);
    });
}

QCoro::Task<> DatasourceDatabaseHandler::dropTables() {
    auto task = []() -> QCoro::Task<> {
        try {
            // The list is read first because the table names are known only from dataSources,
            // which is itself dropped at the end. An error ends the pass, is logged and does not
            // reach the caller.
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
                TableBatch::inSavepoint(*db, QStringLiteral("datasource_drop"), [&] {
                    DatabaseHandler::dropTableOrView(*db, name);
                    ServerObjects::forget(*db, name);
                });
            }
            // Scratch tables of downloads that never finished.
            Schema::dropScratchTables(*db);
            db->exec(QStringLiteral("DROP TABLE IF EXISTS dataSources"));
        } catch (...) {
            DebugLog::print(currentErrorText());
        }
    };
    return queue.enqueue(task);
}

QCoro::Task<> DatasourceDatabaseHandler::parseAndSaveDatasourceContentInSql(QString tableName, QString page,
                                                                            QStringList columnNames) {
    auto task = [tableName, page, columnNames]() -> QCoro::Task<> {
        if (isReservedTableName(tableName) && !isScratch(tableName))
            throw PelmoError(QStringLiteral("Datasource table name refused: ") + tableName);
        QStringList columns;
        for (const auto& c : columnNames)
            columns << cleanColumnName(c);
        // Rows end with "!~]"; every value ends with its ",", what follows a row's last "," is
        // not a value. The page is converted to UTF-8 once and the values point into it.
        catalogue::Rows rows(int(columns.size()));
        const QByteArrayView all = rows.keep(page.toUtf8());
        const QByteArrayView rowEnd("!~]");
        // With two columns, "1,Ana,!~]2,Luis,!~]" gives the rows (1, Ana) and (2, Luis). A last
        // row without its end mark is still read, as the end of the page then closes it; empty
        // rows are skipped.
        for (qsizetype start = 0; start < all.size();) {
            qsizetype end = all.indexOf(rowEnd, start);
            if (end < 0)
                end = all.size();
            const QByteArrayView line = all.sliced(start, end - start);
            start = end + rowEnd.size();
            if (line.isEmpty())
                continue;
            // Counting commas equals counting values because each value carries its own.
            // "1,Ana!~]" has one comma for two columns and raises, which fails the whole page. A
            // comma inside a value would be counted too, as there is no escaping.
            const auto values = qsizetype(std::count(line.begin(), line.end(), ','));
            if (values != columns.size())
                throw PelmoError(QStringLiteral("Datasource row has %1 values for %2 columns: %3")
                                     .arg(values)
                                     .arg(columns.size())
                                     .arg(QString::fromUtf8(line)));
            qsizetype from = 0;
            for (qsizetype i = 0; i < values; ++i) {
                const qsizetype comma = line.indexOf(',', from);
                // The value is a view into the bytes held by rows, not a copy, so rows has to live
                // until the insert below is done. Values are appended in column order, one per
                // column, which is how Rows finds where a row begins.
                rows.append(catalogue::Value::text(line.sliced(from, comma - from)));
                from = comma + 1;
            }
        }
        auto* db = co_await DatabaseHandler::database();
        TableBatch::insert(*db, tableName, columns, rows, catalogue::BadRow::Stops);
    };
    return queue.enqueue(task);
}

QCoro::Task<> DatasourceDatabaseHandler::execSQL(QString sqlText) {
    auto task = [sqlText]() -> QCoro::Task<> {
        // Errors of the statement are dropped here, so the caller cannot tell a failed statement
        // from one that worked.
        try {
            co_await ServerSql::execute(sqlText);
        } catch (...) {
        }
    };
    return queue.enqueue(task);
}
