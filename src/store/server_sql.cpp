#include "store/server_sql.h"

#include "store/database_handler.h"
#include "store/schema.h"
#include "store/store_writer.h"

#include <QElapsedTimer>
#include <cstring>
#include <sqlite3.h>

namespace {

// While a statement compiles, everything it names is checked. While it runs, SQLite may compile
// statements of its own (a pragma's table-valued function): the same rules hold for those.
struct Run {
    QElapsedTimer clock;
    int budgetMs = 0;
    bool spent = false;
    // The index that this statement's CREATE INDEX builds on a table of the server's: SQLite asks
    // for a REINDEX of it while it fills it.
    QByteArray indexBuilt;
};

bool oneOf(const char* name, std::initializer_list<const char*> names) {
    if (!name)
        return false;
    for (const char* n : names)
        if (sqlite3_stricmp(name, n) == 0)
            return true;
    return false;
}

// Pragmas that only read; those of the first list take a table or index name (or a row count) as
// their argument, the others none. Any other pragma, or one of these given a value, is refused:
// a setting outlives the statement (hard_heap_limit even the connection).
bool readingPragma(const char* name, const char* argument) {
    if (oneOf(name, {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
                     "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check"}))
        return true;
    if (argument)
        return false;
    return oneOf(name, {"table_list", "database_list", "collation_list", "function_list", "pragma_list",
                        "compile_options", "user_version", "schema_version", "application_id", "page_count",
                        "page_size", "freelist_count", "encoding", "data_version"});
}

bool clientTable(const char* name) {
    return name && Schema::isReservedTableName(QString::fromUtf8(name));
}

// A table the server made, in the store's file.
bool serverTable(const char* table, const char* database) {
    return table && !clientTable(table) && oneOf(database, {"main"});
}

// An allow list: what the remote SQL commands and mobile-action queries need, everything else
// (virtual tables, triggers, views, temporary objects, ATTACH, transactions, ANALYZE, REINDEX and
// whatever SQLite adds later) is refused. A trigger or view would run later inside the program's
// own statements; a virtual or temporary table would take a store table's place.
int authorize(void* context, int action, const char* first, const char* second, const char* database,
              const char*) {
    auto* run = static_cast<Run*>(context);
    switch (action) {
    // Reading and changing rows: the commands' job, the store's tables included.
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        return ServerSql::handlesCode(second) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
        return readingPragma(first, second) ? SQLITE_OK : SQLITE_DENY;
    // The server's own plain tables and their indexes, in the store's file; the client's tables
    // keep their shape (a unique index on them would fail the program's writes).
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
        return serverTable(first, database) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_INDEX:
        if (!serverTable(second, database) || !first)
            return SQLITE_DENY;
        if (run)
            run->indexBuilt = first;
        return SQLITE_OK;
    case SQLITE_DROP_INDEX:
        return serverTable(second, database) ? SQLITE_OK : SQLITE_DENY;
    // Only the filling of the index this statement creates; a REINDEX of its own stays refused.
    case SQLITE_REINDEX:
        return run && first && !run->indexBuilt.isEmpty() && run->indexBuilt == first &&
                       oneOf(database, {"main"})
                   ? SQLITE_OK
                   : SQLITE_DENY;
    case SQLITE_ALTER_TABLE: // the database, then the table
        return serverTable(second, first) ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

int progress(void* context) {
    auto* run = static_cast<Run*>(context);
    if (run->clock.elapsed() > run->budgetMs) {
        run->spent = true;
        return 1; // interrupts the statement
    }
    return 0;
}

constexpr int instructionsPerTick = 1000;

// The rules above, a budget and no attached database for one statement; everything is put back
// as it was on every way out.
class Guard {
public:
    explicit Guard(sqlite3* db) : _db(db) {
        const ServerSql::Limits& limits = ServerSql::limits();
        _run.budgetMs = limits.budgetMs;
        _run.clock.start();
        _attached = sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
        _length =
            sqlite3_limit(db, SQLITE_LIMIT_LENGTH, int(qMin<qsizetype>(limits.maxResultBytes, 1 << 30)));
        sqlite3_set_authorizer(db, authorize, &_run);
        sqlite3_progress_handler(db, instructionsPerTick, progress, &_run);
    }
    ~Guard() {
        sqlite3_progress_handler(_db, 0, nullptr, nullptr);
        sqlite3_set_authorizer(_db, nullptr, nullptr);
        sqlite3_limit(_db, SQLITE_LIMIT_LENGTH, _length);
        sqlite3_limit(_db, SQLITE_LIMIT_ATTACHED, _attached);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool spent() const { return _run.spent; }

private:
    sqlite3* _db;
    Run _run;
    int _attached = 0;
    int _length = 0;
};

} // namespace

bool ServerSql::handlesCode(const char* function) {
    return function && (sqlite3_stricmp(function, "fts3_tokenizer") == 0 ||
                        sqlite3_stricmp(function, "load_extension") == 0);
}

ServerSql::Limits& ServerSql::limits() {
    static Limits current = defaultLimits;
    return current;
}

void ServerSql::each(sql::Database& db, const QString& statement, const QVariantList& values,
                     const std::function<qsizetype(const sql::Statement&)>& onRow) {
    Guard guard(db.handle());
    try {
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
        st.bindAll(values);
        const qsizetype cap = limits().maxResultBytes;
        qsizetype bytes = 0;
        while (st.step()) {
            bytes += onRow(st);
            if (bytes > cap)
                throw sql::SqlError(QStringLiteral("the result holds more than %1 bytes").arg(cap),
                                    SQLITE_TOOBIG);
        }
    } catch (const sql::SqlError& e) {
        if (guard.spent())
            throw sql::SqlError(QStringLiteral("stopped after %1 ms, its time limit (%2)")
                                    .arg(limits().budgetMs)
                                    .arg(e.message()),
                                SQLITE_INTERRUPT);
        throw;
    }
}

QList<sql::Row> ServerSql::runOne(sql::Database& db, const QString& statement, const QVariantList& values) {
    QList<sql::Row> rows;
    each(db, statement, values, [&](const sql::Statement& st) {
        const qsizetype held = st.heldBytes();
        rows << st.row();
        return held;
    });
    return rows;
}

QCoro::Task<QList<sql::Row>> ServerSql::run(QString statement) {
    co_await StoreWriter::drained(); // the statement may read or change field states
    sql::Database* db = co_await DatabaseHandler::database();
    co_return runOne(*db, statement);
}
