#include "store/database_connection.h"

#include "store/database_handler.h"
#include "store/linear_functions.h"
#include "store/server_sql.h"

#include <cstring>
#include <optional>
#include <sqlite3.h>

namespace {

// One run at a time: statements run synchronously on the event-loop thread.
struct Budget {
    qint64 startNs = 0; // the thread's CPU time: a busy machine does not stop a cheap statement
    long long ticks = 0;
    bool spent = false;
    DatabaseConnection::Limits limits = DatabaseConnection::formulaLimits;
};
Budget budget;
constexpr int instructionsPerTick = 1000;

int progress(void*) {
    ++budget.ticks;
    if (budget.ticks * instructionsPerTick > budget.limits.maxInstructions ||
        sql::threadCpuNs() - budget.startNs > qint64(budget.limits.budgetMs) * 1'000'000) {
        budget.spent = true;
        return 1; // interrupts the statement
    }
    return 0;
}

// Reads of the connection's own main database and the functions of the server's SQL only: no
// ATTACH, PRAGMA, writes, schema changes or transactions.
int authorize(void*, int action, const char* table, const char* function, const char* database, const char*) {
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        return ServerSql::allowsFunction(function) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_READ:
        // A table read for no column (count(*)) names its database as written: none when the
        // table is unqualified, and nothing can be attached.
        return (!database || std::strcmp(database, "main") == 0) && ServerSql::allowsTableFunction(table)
                   ? SQLITE_OK
                   : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

// Whether the statement's parameters are exactly ?1 to ?count. Compiled on its own: the wrapper's
// statements do not show their parameters.
bool holdsParameters(sql::Database& db, const QString& statement, int count) {
    const QByteArray utf8 = statement.toUtf8();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.handle(), utf8.constData(), int(utf8.size()), &raw, nullptr) != SQLITE_OK ||
        !raw) {
        sqlite3_finalize(raw);
        return true; // the statement's own compile error is what the caller hears
    }
    bool ours = sqlite3_bind_parameter_count(raw) == count;
    for (int i = 1; ours && i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(raw, i);
        ours = name && QString::fromUtf8(name) == QLatin1Char('?') + QString::number(i);
    }
    sqlite3_finalize(raw);
    return ours;
}

std::unique_ptr<sql::Database>& storeReaderConnection() {
    static std::unique_ptr<sql::Database> db;
    return db;
}

// length() of a text: every character, where SQLite's stops at the first NUL. A typed value
// holding a NUL reaches a formula whole, and its length is its length.
void wholeLength(sqlite3_context* context, int, sqlite3_value** args) {
    switch (sqlite3_value_type(args[0])) {
    case SQLITE_NULL:
        return; // null
    case SQLITE_BLOB:
        sqlite3_result_int64(context, sqlite3_value_bytes(args[0]));
        return;
    default: {
        const auto* text = sqlite3_value_text(args[0]);
        if (!text) {
            sqlite3_result_error_nomem(context);
            return;
        }
        const int bytes = sqlite3_value_bytes(args[0]);
        sqlite3_int64 characters = 0;
        for (int i = 0; i < bytes; ++i)
            if ((text[i] & 0xC0) != 0x80) // not a UTF-8 continuation byte
                ++characters;
        sqlite3_result_int64(context, characters);
    }
    }
}

std::unique_ptr<sql::Database> open() {
    auto db = std::make_unique<sql::Database>(QStringLiteral(":memory:"));
    DatabaseConnection::restrict(*db, DatabaseConnection::formulaLimits);
    int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
#ifdef SQLITE_INNOCUOUS
    flags |= SQLITE_INNOCUOUS;
#endif
    const int rc = sqlite3_create_function_v2(db->handle(), "length", 1, flags, nullptr, wholeLength, nullptr,
                                              nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw sql::SqlError(QStringLiteral("the scratch database's length() could not be set up"), rc);
    return db;
}

} // namespace

void DatabaseConnection::restrict(sql::Database& db, const Limits& limits) {
    sqlite3* h = db.handle();
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
    // Sorts and temporary tables in memory, under the run's heap cap: never a temporary file that
    // grows with the disk.
    db.exec(QStringLiteral("PRAGMA temp_store=MEMORY"));
    sqlite3_limit(h, SQLITE_LIMIT_SQL_LENGTH, maxStatementLength);
    sqlite3_limit(h, SQLITE_LIMIT_LENGTH, limits.maxValueLength);
    sqlite3_limit(h, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(h, SQLITE_LIMIT_EXPR_DEPTH, 200);
    sqlite3_limit(h, SQLITE_LIMIT_COMPOUND_SELECT, 50);
    sqlite3_limit(h, SQLITE_LIMIT_FUNCTION_ARG, 100);
    sqlite3_limit(h, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000);
    // SQLite's guide to untrusted SQL: what one statement may compile to, return and spread over.
    sqlite3_limit(h, SQLITE_LIMIT_VDBE_OP, 100000);
    sqlite3_limit(h, SQLITE_LIMIT_COLUMN, 1000);
    sqlite3_limit(h, SQLITE_LIMIT_VARIABLE_NUMBER, 1000);
    sqlite3_limit(h, SQLITE_LIMIT_TRIGGER_DEPTH, 10);
    sqlite3_limit(h, SQLITE_LIMIT_WORKER_THREADS, 0);
    sqlite3_set_authorizer(h, authorize, nullptr);
    sqlite3_progress_handler(h, instructionsPerTick, progress, nullptr);
    sql::registerLinearPatterns(h);
}

void DatabaseConnection::run(sql::Database& db, const QString& statement, const Limits& limits,
                             const std::function<bool(const sql::Statement&)>& onRow) {
    run(db, statement, {}, limits, onRow);
}

void DatabaseConnection::run(sql::Database& db, const QString& statement, const QVariantList& values,
                             const Limits& limits, const std::function<bool(const sql::Statement&)>& onRow) {
    if (statement.size() > maxStatementLength)
        throw sql::SqlError(QStringLiteral("statement too long"), SQLITE_TOOBIG);
    budget.startNs = sql::threadCpuNs();
    budget.ticks = 0;
    budget.spent = false;
    budget.limits = limits;
    // The time and memory bounds hold from the compile on: SQLite's progress handler only runs
    // once the statement does.
    sql::RunBounds bounds(limits.budgetMs, limits.maxHeapBytes);
    // The one bound that stopped it, without SQLite's own words for the refusal: a time limit
    // reached through a refused allocation reads "out of memory" there.
    const auto stopped = [&](const sql::SqlError& e) -> sql::SqlError {
        if (budget.spent || bounds.timeSpent())
            return sql::SqlError(QStringLiteral("evaluation stopped: over its time limit"), SQLITE_INTERRUPT);
        if (bounds.heapSpent())
            return sql::SqlError(QStringLiteral("evaluation stopped: it needs more than %1 MB of memory")
                                     .arg(limits.maxHeapBytes / (1024 * 1024)),
                                 SQLITE_NOMEM);
        return e;
    };
    std::optional<sql::Statement> compiled;
    try {
        compiled.emplace(db.prepare(statement));
    } catch (const sql::SqlError& e) {
        // Past SQLite's limit of compiled instructions, the compile says it ran out of memory.
        if (e.code() == SQLITE_NOMEM && !bounds.timeSpent() && !bounds.heapSpent())
            throw sql::SqlError(
                QStringLiteral("evaluation stopped: it compiles to too many instructions (%1)")
                    .arg(e.message()),
                SQLITE_NOMEM);
        throw stopped(e);
    }
    sql::Statement& st = *compiled;
    if (st.isEmpty())
        throw sql::SqlError(QStringLiteral("not an SQL statement: ") + statement, SQLITE_MISUSE);
    if (st.hasTail())
        throw sql::SqlError(QStringLiteral("only one statement may be evaluated: ") + statement,
                            SQLITE_MISUSE);
    if (!st.isReadOnly())
        throw sql::SqlError(QStringLiteral("a statement here may only read: ") + statement, SQLITE_READONLY);
    if (!values.isEmpty()) {
        // Each value goes to its own placeholder: one written inside a string or a name of the
        // statement is no parameter, and a parameter of the statement's own is none of ours.
        if (!holdsParameters(db, statement, int(values.size())))
            throw sql::SqlError(QStringLiteral("the statement's parameters are not the values given: ") +
                                    statement,
                                SQLITE_RANGE);
        st.bindAll(values);
    }
    try {
        while (st.step())
            if (!onRow(st))
                break;
    } catch (const sql::SqlError& e) {
        const sql::SqlError cause = stopped(e);
        if (cause.code() == SQLITE_INTERRUPT || cause.code() == SQLITE_NOMEM)
            throw cause;
        throw RunFailure(cause.message(), cause.code());
    }
}

QCoro::Task<sql::Database*> DatabaseConnection::storeReader() {
    if (!storeReaderConnection()) {
        co_await DatabaseHandler::fileReady(); // the file, its schema and WAL mode first
        if (!storeReaderConnection()) {
            auto db = std::make_unique<sql::Database>(DatabaseHandler::databasePath(),
                                                      sql::Database::Access::ReadOnly);
            restrict(*db, rowSourceLimits);
            storeReaderConnection() = std::move(db);
        }
    }
    co_return storeReaderConnection().get();
}

void DatabaseConnection::closeStoreReader() {
    storeReaderConnection().reset();
}

sql::Database& DatabaseConnection::scratch() {
    static std::unique_ptr<sql::Database> db = open();
    return *db;
}

QCoro::Task<sql::Database*> DatabaseConnection::database() {
    co_return &scratch();
}

sql::Row DatabaseConnection::evaluate(const QString& statement, bool allRows) {
    sql::Row first;
    bool seen = false;
    run(scratch(), statement, formulaLimits, [&](const sql::Statement& st) {
        if (!seen) {
            first = st.row();
            seen = true;
        }
        return allRows;
    });
    return first;
}
