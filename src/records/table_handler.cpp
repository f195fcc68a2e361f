#include "records/table_handler.h"

#include "store/database_handler.h"
#include "store/schema.h"
#include "store/text_heads.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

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

QCoro::Task<QString> storePath() {
    sql::Database* db = co_await DatabaseHandler::fileReady();
    co_return db->path();
}

std::unique_ptr<sql::Database> readConnection(const QString& path) {
    auto db = std::make_unique<sql::Database>(path);
    db->setAnnouncesLockWaits(false); // it never waits for the write lock
    db->exec(QStringLiteral("PRAGMA query_only=1"));
    return db;
}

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

namespace {
// The rows of "SELECT <every column> FROM table <tail>" with every text cut to its first `chars`
// characters. Texts come as NULL with their type beside them (typeof() reads no value), and each
// is then read only as far as it is wanted, from the row's own pages: SQLite's substr() would load
// a text of megabytes whole to cut it. All in one snapshot.
QList<sql::Row> readHeads(sql::Database& db, const QString& table, const QString& tail,
                          const QVariantList& args, qsizetype chars) {
    const QStringList names = Schema::columnNames(db, table);
    if (names.isEmpty())
        return {};
    QStringList select{QStringLiteral("rowid")};
    for (const QString& name : names) {
        const QString c = sql::Database::quoteIdentifier(name);
        select << QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN NULL ELSE %1 END").arg(c)
               << QStringLiteral("typeof(%1) = 'text'").arg(c);
    }
    const QString from = QStringLiteral(" FROM ") + sql::Database::quoteIdentifier(table);
    QList<sql::Row> heads;
    const auto read = [&] {
        const QList<sql::Row> rows = db.query(QStringLiteral("SELECT ") + select.join(QStringLiteral(", ")) +
                                                  from + QLatin1Char(' ') + tail,
                                              args);
        if (rows.isEmpty())
            return;
        std::vector<std::unique_ptr<TextHeads>> texts;
        for (const QString& name : names)
            texts.push_back(std::make_unique<TextHeads>(db, table, name, chars));
        const auto columns = std::make_shared<const QStringList>(names);
        heads.reserve(rows.size());
        for (const sql::Row& row : rows) {
            const qint64 rowid = row.at(0).toLongLong();
            QVariantList values;
            values.reserve(names.size());
            for (int i = 0; i < names.size(); ++i) {
                if (row.at(2 + 2 * i).toInt() != 1) {
                    values << row.at(1 + 2 * i);
                    continue;
                }
                std::optional<QString> text = texts[size_t(i)]->of(rowid);
                if (!text) { // SQLite would not open the value as a blob
                    const QList<sql::Row> cut =
                        db.query(QStringLiteral("SELECT substr(%1, 1, %2)")
                                         .arg(sql::Database::quoteIdentifier(names.at(i)))
                                         .arg(chars) +
                                     from + QStringLiteral(" WHERE rowid = ?"),
                                 {rowid});
                    text = cut.isEmpty() ? QString() : cut.first().at(0).toString();
                }
                values << *text;
            }
            heads << sql::Row(columns, values);
        }
    };
    if (db.inTransaction())
        read();
    else
        db.transaction(read, "DEFERRED");
    return heads;
}
} // namespace

QCoro::Task<std::optional<sql::Row>> headRow(QString table, QString keyColumn, QVariant key,
                                             qsizetype chars) {
    // One row, on the window's connection: a screen reads one per row it shows (the agenda's points
    // of sale), and a connection of its own would be opened for each.
    auto* db = co_await DatabaseHandler::database();
    const QList<sql::Row> rows = readHeads(
        *db, table, QStringLiteral("WHERE %1 = ? LIMIT 1").arg(sql::Database::quoteIdentifier(keyColumn)),
        {key}, chars);
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

namespace {
// One value as SQLite orders it: none, then numbers by value, then texts and then blobs by their
// bytes (a text's UTF-8, so code points, not UTF-16 units).
struct SortKey {
    int kind = 0; // 0 none, 1 number, 2 text, 3 blob
    bool integer = false;
    qint64 whole = 0;
    double real = 0;
    QByteArray bytes;

    static SortKey of(const QVariant& v) {
        SortKey k;
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            break;
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Bool:
            k.kind = 1;
            k.integer = true;
            k.whole = v.toLongLong();
            break;
        case QMetaType::Double:
            k.kind = 1;
            k.real = v.toDouble();
            break;
        case QMetaType::QByteArray:
            k.kind = 3;
            k.bytes = v.toByteArray();
            break;
        default:
            k.kind = 2;
            k.bytes = v.toString().toUtf8();
        }
        return k;
    }

    // <0, 0, >0 as SQLite's comparison with the binary collation.
    int compare(const SortKey& o) const {
        if (kind != o.kind)
            return kind < o.kind ? -1 : 1;
        if (kind == 1) {
            if (integer && o.integer)
                return whole < o.whole ? -1 : whole > o.whole ? 1 : 0;
            const long double a = integer ? (long double)whole : real;
            const long double b = o.integer ? (long double)o.whole : o.real;
            return a < b ? -1 : a > b ? 1 : 0;
        }
        if (kind == 0)
            return 0;
        return bytes < o.bytes ? -1 : o.bytes < bytes ? 1 : 0;
    }
};

struct OrderTerm {
    QString column;
    bool descending = false;
};

// "a, b DESC" as terms; the text is the program's own, so anything else is a mistake in it.
QList<OrderTerm> orderTerms(const QString& orderBy) {
    QList<OrderTerm> terms;
    for (const QString& part : orderBy.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = part.simplified().split(QLatin1Char(' '));
        if (words.size() > 2 ||
            (words.size() == 2 && words[1].compare(QLatin1String("DESC"), Qt::CaseInsensitive) &&
             words[1].compare(QLatin1String("ASC"), Qt::CaseInsensitive)))
            throw std::invalid_argument("unsupported order: " + orderBy.toStdString());
        terms << OrderTerm{words[0], words.size() == 2 &&
                                         words[1].compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0};
    }
    return terms;
}
} // namespace

namespace {
// Rows ordered by the terms as SQLite orders values, stable.
QList<sql::Row> orderedByHeads(QList<sql::Row> rows, const QList<OrderTerm>& terms) {
    if (terms.isEmpty() || rows.size() < 2)
        return rows;
    const qsizetype n = terms.size();
    std::vector<SortKey> keys;
    keys.reserve(size_t(rows.size() * n));
    for (const sql::Row& row : rows)
        for (const OrderTerm& t : terms)
            keys.push_back(SortKey::of(row.value(t.column)));
    std::vector<qsizetype> order(size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        for (qsizetype t = 0; t < n; ++t) {
            const int c = keys[size_t(a * n + t)].compare(keys[size_t(b * n + t)]);
            if (c != 0)
                return terms[t].descending ? c > 0 : c < 0;
        }
        return false;
    });
    QList<sql::Row> sorted;
    sorted.reserve(rows.size());
    for (qsizetype i : order)
        sorted << rows.at(i);
    return sorted;
}
} // namespace

QCoro::Task<QList<sql::Row>> orderedHeadRows(QString table, QString where, QVariantList args, QString orderBy,
                                             qsizetype chars) {
    if (where.contains(QLatin1String("ORDER BY"), Qt::CaseInsensitive))
        throw std::invalid_argument("the heads are ordered by orderBy, not in SQL: " + where.toStdString());
    auto read = [table, tail = where + QStringLiteral(" ORDER BY rowid"), args, chars,
                 terms = orderTerms(orderBy)](sql::Database& db) {
        return orderedByHeads(readHeads(db, table, tail, args, chars), terms);
    };
    co_return co_await readApart(std::move(read));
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
