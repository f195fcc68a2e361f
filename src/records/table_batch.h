#pragma once
#include "records/catalogue_download.h"
#include "store/sqlite_db.h"

#include <QList>
#include <QString>

namespace TableBatch {
// One batch of insert-or-replace statements into `table`, committed as one unit (a savepoint, so
// it also works inside a caller's transaction). Every row names the same columns in the same
// order; table and column names are quoted. In the Stops mode a failing insert fails the batch
// and nothing of it remains; in the Skips mode that row is left out.
void insert(sql::Database& db, const QString& table, const QList<sql::ColumnValues>& rows,
            catalogue::BadRow mode);
// The same for rows already held as catalogue values, one for each of `columns`.
void insert(sql::Database& db, const QString& table, const QStringList& columns, const catalogue::Rows& rows,
            catalogue::BadRow mode);

// Runs f as one unit: a savepoint, so that it also nests inside a caller's transaction. Rolled
// back and rethrown when f throws.
template <typename F> void inSavepoint(sql::Database& db, const QString& name, F&& f) {
    db.exec(QStringLiteral("SAVEPOINT ") + name);
    try {
        f();
        db.exec(QStringLiteral("RELEASE ") + name);
    } catch (...) {
        try {
            db.exec(QStringLiteral("ROLLBACK TO ") + name);
            db.exec(QStringLiteral("RELEASE ") + name);
        } catch (...) {
        }
        throw;
    }
}

// The column maps of records, in list order.
template <typename R> QList<sql::ColumnValues> mapsOf(const QList<R>& records) {
    QList<sql::ColumnValues> rows;
    rows.reserve(records.size());
    for (const auto& r : records)
        rows << r.toMap();
    return rows;
}

// The first column of the first row as an integer; 0 when there is none.
qint64 firstInteger(sql::Database& db, const QString& sqlText, const QVariantList& args = {});
} // namespace TableBatch
