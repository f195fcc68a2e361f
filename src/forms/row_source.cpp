#include "forms/row_source.h"

#include "forms/formula_engine.h"
#include "store/database_handler.h"

#include <sqlite3.h>

namespace RowSource {

QCoro::Task<QList<sql::Row>> query(QString sqlText) {
    sql::Database* db = co_await DatabaseHandler::database();
    const QByteArray utf8 = sqlText.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db->handle(), utf8.constData(), int(utf8.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db->handle()));
        sqlite3_finalize(stmt);
        throw sql::SqlError(message, rc);
    }
    const bool readOnly = stmt && sqlite3_stmt_readonly(stmt);
    const bool hasTail = tail && !QByteArray(tail).trimmed().isEmpty();
    sqlite3_finalize(stmt);
    if (!stmt)
        throw sql::SqlError(QStringLiteral("not an SQL statement: ") + sqlText, SQLITE_MISUSE);
    if (hasTail)
        throw sql::SqlError(QStringLiteral("only one statement may run as a row source: ") + sqlText, SQLITE_MISUSE);
    if (!readOnly)
        throw sql::SqlError(QStringLiteral("a row source may only read: ") + sqlText, SQLITE_READONLY);
    co_return db->query(sqlText);
}

QString cellText(const sql::Row& row, const QString& column, const QString& nullText) {
    const int i = row.indexOf(column);
    if (i < 0)
        return QString();
    const QVariant& v = row.at(i);
    if (!v.isValid() || v.isNull())
        return nullText;
    return FormulaText::valueText(v);
}

} // namespace RowSource
