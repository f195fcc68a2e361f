#pragma once
#include "core/off_thread.h"
#include "records/catalogue_download.h"
#include "records/table_batch.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>
#include <type_traits>

// What tells the usual operations of one table from another's.
struct TableDescription {
    QString table;
    // What a failing insert does to a bulkInsert batch.
    catalogue::BadRow badRow = catalogue::BadRow::Stops;
    // Keys left to SQLite: a bulkInsert writes them as NULL whatever the record holds.
    QStringList databaseKeys;
    // The column getById matches.
    QString keyColumn = QStringLiteral("serverId");
    // getAll's ORDER BY; empty for the table's own order.
    QString orderBy;

    // The table, the bad-row mode and the database keys that a catalogue download declares.
    static TableDescription of(const catalogue::Catalogue& c);
    TableDescription orderedBy(const QString& order) const {
        TableDescription d = *this;
        d.orderBy = order;
        return d;
    }
    TableDescription keyedBy(const QString& column) const {
        TableDescription d = *this;
        d.keyColumn = column;
        return d;
    }
};

// The usual statements on one of the fixed tables (its name is spliced as it stands). Reads go
// straight to the connection; errors reach the caller.
namespace TableRows {
// The store's file, open; and a connection to it that can only read (for readApart).
QCoro::Task<QString> storePath();
std::unique_ptr<sql::Database> readConnection(const QString& path);

// Number of rows; 0 when the count comes back empty.
QCoro::Task<int> count(QString table);
// Deletes every row, straight on the connection; the number deleted.
QCoro::Task<int> deleteAll(QString table);
QCoro::Task<QList<sql::Row>> query(QString sqlText, QVariantList args = {});
// One task on `queue`: the rows written as one batch of insert-or-replace statements, committed
// as one unit; `mode` says what a failing insert does. With `deleteFirst`, every row is deleted
// before, in the same transaction: on failure the table keeps the rows it had.
QCoro::Task<> insertBatch(DatabaseQueue& queue, QString table, QList<sql::ColumnValues> rows,
                          catalogue::BadRow mode, bool deleteFirst = false);
// The column maps of records, with the database keys as NULL.
QList<sql::ColumnValues> insertMaps(QList<sql::ColumnValues> rows, const QStringList& databaseKeys);

// `read` given a connection of its own to the store, run on a pool thread: reading rows whose texts
// run to megabytes (a head after such a text means following its pages) would hold the window.
// It sees what is committed when it runs, and may not write.
template <typename F> QCoro::Task<std::invoke_result_t<F, sql::Database&>> readApart(F read) {
    const QString path = co_await storePath();
    auto work = [path, read = std::move(read)]() mutable {
        std::unique_ptr<sql::Database> db = readConnection(path);
        return read(*db);
    };
    co_return co_await OffThread::run(std::move(work));
}

// The first row whose `keyColumn` equals `key`, every text cut to its first `chars` characters:
// what a page shows of a row whose texts may run to megabytes, read without carrying them whole
// into the program. Such a row is for showing only, never for writing back.
QCoro::Task<std::optional<sql::Row>> headRow(QString table, QString keyColumn, QVariant key, qsizetype chars);
// The rows `where` picks (a WHERE clause, or empty) with every text cut to its first `chars`
// characters, for a list that shows them: neither SQLite nor the program reads more of a long text
// than that (its head is read by blob reads). In the order of `orderBy` ("column [DESC], ...";
// empty: the table's order) as SQLite orders values, but decided by the heads, since SQLite would
// read every text whole to sort by it: `where` itself may not order (raises std::invalid_argument).
// Rows alike in every head keep the table's order (they show alike too).
QCoro::Task<QList<sql::Row>> orderedHeadRows(QString table, QString where, QVariantList args, QString orderBy,
                                             qsizetype chars);

// The rows of a query through R::fromMap.
template <typename R> QCoro::Task<QList<R>> select(QString sqlText, QVariantList args = {}) {
    const QList<sql::Row> rows = co_await query(std::move(sqlText), std::move(args));
    QList<R> list;
    list.reserve(rows.size());
    for (const auto& r : rows)
        list << R::fromMap(r);
    co_return list;
}

// orderedHeadRows through R::fromMap: records for a list that shows them, never for writing back.
template <typename R>
QCoro::Task<QList<R>> orderedHeads(QString table, QString where, QVariantList args, QString orderBy,
                                   qsizetype chars) {
    const QList<sql::Row> rows = co_await orderedHeadRows(std::move(table), std::move(where), std::move(args),
                                                          std::move(orderBy), chars);
    QList<R> list;
    list.reserve(rows.size());
    for (const auto& r : rows)
        list << R::fromMap(r);
    co_return list;
}

// The first of the rows through R::fromMap; none for no row.
template <typename R> std::optional<R> firstOf(const QList<sql::Row>& rows) {
    if (rows.isEmpty())
        return std::nullopt;
    return R::fromMap(rows.first());
}

// The first row of a query through R::fromMap, none when there is no row.
template <typename R> QCoro::Task<std::optional<R>> first(QString sqlText, QVariantList args = {}) {
    const QList<sql::Row> rows = co_await query(std::move(sqlText), std::move(args));
    co_return firstOf<R>(rows);
}
} // namespace TableRows

// The usual operations of a table handler `Self` over records `R`, once for every table. Self
// may declare its own `description()`; the default is the one of R's catalogue. Each handler
// makes public, with `using`, the operations it has.
template <typename Self, typename R> class TableHandler {
public:
    static const TableDescription& description() {
        static const TableDescription d = TableDescription::of(R::catalogue());
        return d;
    }

    // Orders the handler's writes: a call site makes a handler, and with it a queue, for one
    // piece of work.
    DatabaseQueue queue;

protected:
    static QCoro::Task<int> getCount() { return TableRows::count(Self::description().table); }

    static QCoro::Task<QList<R>> getAll() {
        const TableDescription& d = Self::description();
        QString sqlText = QStringLiteral("SELECT * FROM ") + d.table;
        if (!d.orderBy.isEmpty())
            sqlText += QStringLiteral(" ORDER BY ") + d.orderBy;
        return TableRows::select<R>(sqlText);
    }

    static QCoro::Task<std::optional<R>> getById(qint64 key) {
        const TableDescription& d = Self::description();
        return TableRows::first<R>(
            QStringLiteral("SELECT * FROM %1 WHERE %2 = ? LIMIT 1").arg(d.table, d.keyColumn),
            {qlonglong(key)});
    }

    // getAll with every text cut to its first `chars` characters, ordered by the heads
    // (TableRows::orderedHeadRows).
    static QCoro::Task<QList<R>> getAllHeads(qsizetype chars) {
        const TableDescription& d = Self::description();
        return TableRows::orderedHeads<R>(d.table, QString(), {}, d.orderBy, chars);
    }

    // getById with every text cut to its first `chars` characters (TableRows::headRow).
    static QCoro::Task<std::optional<R>> getHeadById(qint64 key, qsizetype chars) {
        const TableDescription& d = Self::description();
        const std::optional<sql::Row> row =
            co_await TableRows::headRow(d.table, d.keyColumn, qlonglong(key), chars);
        if (!row)
            co_return std::nullopt;
        co_return R::fromMap(*row);
    }

    // One page of the table in key order: at most `limit` rows whose _id is above `afterId`.
    static QCoro::Task<QList<R>> getPage(qint64 afterId, int limit) {
        return TableRows::select<R>(QStringLiteral("SELECT * FROM %1 WHERE _id > ? ORDER BY _id LIMIT ?")
                                        .arg(Self::description().table),
                                    {qlonglong(afterId), qlonglong(limit)});
    }

    // Queued, like every write of the handler.
    QCoro::Task<> bulkInsert(QList<R> list) { return write(list, false); }

    // deleteAll and bulkInsert as one queued transaction.
    QCoro::Task<> replaceAll(QList<R> list) { return write(list, true); }

    QCoro::Task<int> deleteAll() {
        auto task = [table = Self::description().table]() { return TableRows::deleteAll(table); };
        return queue.enqueue(task);
    }

private:
    QCoro::Task<> write(const QList<R>& list, bool deleteFirst) {
        const TableDescription& d = Self::description();
        return TableRows::insertBatch(queue, d.table,
                                      TableRows::insertMaps(TableBatch::mapsOf(list), d.databaseKeys),
                                      d.badRow, deleteFirst);
    }
};
