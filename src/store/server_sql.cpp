#include "store/server_sql.h"

#include <cstring>
#include <sqlite3.h>

namespace {

// While a statement compiles, everything it names is checked. While it runs, VACUUM compiles
// statements of its own: it attaches a file by name only for VACUUM INTO, and opens its own
// transaction, which is allowed there.
struct Run {
    bool compiling = true;
};

bool oneOf(const char* name, std::initializer_list<const char*> names) {
    if (!name)
        return false;
    for (const char* n : names)
        if (sqlite3_stricmp(name, n) == 0)
            return true;
    return false;
}

int authorize(void* context, int action, const char* first, const char* second, const char*, const char*) {
    const bool compiling = static_cast<Run*>(context)->compiling;
    switch (action) {
    case SQLITE_ATTACH:
        return first && *first ? SQLITE_DENY : SQLITE_OK; // a file by name: ATTACH or VACUUM INTO
    case SQLITE_DETACH:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        return compiling ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
        // A setting that would outlive the statement and stop or weaken the program's writes.
        if (second && oneOf(first, {"query_only", "journal_mode", "locking_mode", "synchronous",
                                    "writable_schema", "temp_store_directory", "data_store_directory"}))
            return SQLITE_DENY;
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

// Removes the authorizer on every way out.
struct Authorized {
    sqlite3* db;
    Run run;
    explicit Authorized(sqlite3* h) : db(h) { sqlite3_set_authorizer(db, authorize, &run); }
    ~Authorized() { sqlite3_set_authorizer(db, nullptr, nullptr); }
};

} // namespace

QList<sql::Row> ServerSql::runOne(sql::Database& db, const QString& statement) {
    Authorized guard(db.handle());
    sql::Statement st = db.prepare(statement);
    if (st.hasTail()) {
        // Only comments may follow: compile what follows the first statement, one at a time.
        const QByteArray utf8 = statement.toUtf8();
        qsizetype offset = 0;
        const sql::Statement first(db.handle(), utf8, &offset);
        while (offset < utf8.size()) {
            const qsizetype before = offset;
            const sql::Statement next(db.handle(), utf8, &offset);
            if (!next.isEmpty() || offset <= before)
                throw sql::SqlError(QStringLiteral("Only one statement may run: ") + statement,
                                    SQLITE_MISUSE);
        }
    }
    guard.run.compiling = false;
    QList<sql::Row> rows;
    while (st.step())
        rows << st.row();
    return rows;
}
