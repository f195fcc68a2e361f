/*
 * Runs one listing statement on the store's reader connection and gathers its rows, counting rows
 * and value bytes as they arrive so that an oversized result stops partway. Errors from SQLite and
 * from the row callback meet in one handler, which words the known codes for row sources and
 * passes the rest on. cellText then turns one cell of a gathered row into text.
 */
#include "forms/row_source.h"

#include "forms/formula_engine.h"
#include "forms/window_budget.h"
#include "store/database_connection.h"

#include <sqlite3.h>

namespace RowSource {

QCoro::Task<QList<sql::Row>> query(QString sqlText, qsizetype rowCap) {
    sql::Database* db = co_await DatabaseConnection::storeReader();
    QList<sql::Row> rows;
    qsizetype bytes = 0;
    try {
        // Declared inside the try, so the time is charged to the window's account before a handler
        // below runs, on failure too.
        WindowBudget::Run run(WindowBudget::Kind::RowSource);
        DatabaseConnection::run(*db, sqlText, run.limits(), [&](const sql::Statement& st) {
            if (rows.size() >= rowCap)
                throw sql::SqlError(QStringLiteral("a row source may give at most %1 rows: ").arg(rowCap) +
                                        sqlText,
                                    SQLITE_TOOBIG);
            // Measured before the row is copied: a large value is refused, not held.
            bytes += st.valueBytes();
            if (bytes > maxBytes)
                throw sql::SqlError(QStringLiteral("a row source may hold at most %1 bytes: ").arg(maxBytes) +
                                        sqlText,
                                    SQLITE_TOOBIG);
            rows << st.row();
            return true;
        });
    } catch (const sql::SqlError& e) {
        if (e.code() == SQLITE_AUTH || e.code() == SQLITE_READONLY)
            throw sql::SqlError(QStringLiteral("a row source may only read: ") + sqlText, e.code());
        if (e.code() == SQLITE_INTERRUPT)
            throw sql::SqlError(QStringLiteral("a row source ran past its time limit: ") + sqlText, e.code());
        // SQLite's own "string or blob too big": a value longer than a row source may read.
        if (e.code() == SQLITE_TOOBIG && !e.message().startsWith(QLatin1String("a row source")))
            throw sql::SqlError(QStringLiteral("a row source's value may be at most %1 bytes: ")
                                        .arg(DatabaseConnection::rowSourceLimits.maxValueLength) +
                                    sqlText,
                                e.code());
        // The two cap errors raised in the callback also pass through here: their "a row source"
        // prefix keeps them from being reworded as a too long value.
        throw;
    }
    co_return rows;
}

QString cellText(const sql::Row& row, const QString& column, const QString& nullText) {
    const int i = row.indexOf(column);
    // nullText is for a NULL in a column that exists; a column the row lacks gives an empty string
    // whatever nullText says.
    if (i < 0)
        return QString();
    const QVariant& v = row.at(i);
    if (!v.isValid() || v.isNull())
        return nullText;
    return FormulaText::valueText(v);
}

} // namespace RowSource
