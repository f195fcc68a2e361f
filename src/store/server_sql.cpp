#include "store/server_sql.h"

#include "core/async_lock.h"
#include "core/errors.h"
#include "store/database_handler.h"
#include "store/schema.h"
#include "store/server_objects.h"
#include "store/server_sql_runner.h"
#include "store/settings_db_handler.h"
#include "store/store_writer.h"
#include "store/write_turn.h"

#include <QCoreApplication>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace {

// While a statement compiles, everything it names is checked. While it runs, SQLite may compile
// statements of its own (a pragma's table-valued function): the same rules hold for those.
struct Run {
    qint64 startNs = 0; // the thread's CPU time
    int budgetMs = 0;
    bool spent = false;
    // The index that this statement's CREATE INDEX builds on a table of the server's: SQLite asks
    // for a REINDEX of it while it fills it.
    QByteArray indexBuilt;
    // An ALTER TABLE of the server's own table: SQLite rewrites the schema through its own
    // functions, which only its nested statements can call.
    bool altering = false;
    // The statement makes, changes or drops tables or indexes: the list of the server's objects
    // changes with it. `named` holds what it changes or drops, which must be on that list.
    bool reshapes = false;
    QStringList named;
    // The program's own statements about that list, between the server's compile and its run.
    bool own = false;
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

bool clientName(const char* name) {
    return name && Schema::isReservedTableName(QString::fromUtf8(name));
}

// A name that may be the server's, in the store's file. Whether the object there is on the list
// of the server's is checked before the statement runs (ServerObjects::Change).
bool serverName(const char* name, const char* database) {
    return name && !clientName(name) && oneOf(database, {"main"});
}

// Notes an object that the statement changes or drops: it must be the server's.
int reshaping(Run* run, const char* named) {
    if (run) {
        run->reshapes = true;
        if (named)
            run->named << QString::fromUtf8(named);
    }
    return SQLITE_OK;
}

// An allow list: what the remote SQL commands and mobile-action queries need, everything else
// (virtual tables, triggers, views, temporary objects, ATTACH, transactions, ANALYZE, REINDEX and
// whatever SQLite adds later) is refused. A trigger or view would run later inside the program's
// own statements; a virtual or temporary table would take a store table's place.
int authorize(void* context, int action, const char* first, const char* second, const char* database,
              const char*) {
    auto* run = static_cast<Run*>(context);
    if (run && run->own)
        return SQLITE_OK;
    switch (action) {
    // Reading and changing rows: the commands' job, the store's tables included; not the list of
    // what is the server's, the runner's record of its commits, nor the program's own settings.
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_READ:
        return ServerSql::allowsTableFunction(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
        static const QByteArray list = ServerObjects::table.toUtf8();
        static const QByteArray own = SettingsDbHandler::ownTableName.toUtf8();
        if (!first || sqlite3_stricmp(first, list.constData()) == 0 ||
            sqlite3_stricmp(first, ServerSqlRunner::commitTable) == 0 ||
            sqlite3_stricmp(first, own.constData()) == 0)
            return SQLITE_DENY;
        return SQLITE_OK;
    }
    case SQLITE_FUNCTION:
        if (run && run->altering &&
            oneOf(second, {"sqlite_rename_column", "sqlite_rename_table", "sqlite_rename_test",
                           "sqlite_rename_quotefix", "sqlite_drop_column"}))
            return SQLITE_OK;
        return ServerSql::allowsFunction(second) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
        return readingPragma(first, second) ? SQLITE_OK : SQLITE_DENY;
    // The server's own plain tables and their indexes, in the store's file; the client's tables
    // keep their shape (a unique index on them would fail the program's writes).
    case SQLITE_CREATE_TABLE:
        return serverName(first, database) ? reshaping(run, nullptr) : SQLITE_DENY;
    case SQLITE_DROP_TABLE:
        return serverName(first, database) ? reshaping(run, first) : SQLITE_DENY;
    case SQLITE_CREATE_INDEX:
        // The index SQLite makes for a key or UNIQUE constraint of the table being made follows
        // that table: the table's own name decides.
        if (first && second &&
            Schema::isAutomaticIndexOf(QString::fromUtf8(first), QString::fromUtf8(second)))
            return serverName(second, database) ? reshaping(run, nullptr) : SQLITE_DENY;
        if (!serverName(first, database) || !serverName(second, database))
            return SQLITE_DENY;
        if (run)
            run->indexBuilt = first;
        return reshaping(run, second);
    case SQLITE_DROP_INDEX:
        return serverName(first, database) && serverName(second, database) ? reshaping(run, first)
                                                                           : SQLITE_DENY;
    // Only the filling of the index this statement creates; a REINDEX of its own stays refused.
    case SQLITE_REINDEX:
        return run && first && !run->indexBuilt.isEmpty() && run->indexBuilt == first &&
                       oneOf(database, {"main"})
                   ? SQLITE_OK
                   : SQLITE_DENY;
    case SQLITE_ALTER_TABLE: // the database, then the table
        if (!serverName(second, first))
            return SQLITE_DENY;
        if (run)
            run->altering = true;
        return reshaping(run, second);
    default:
        return SQLITE_DENY;
    }
}

int progress(void* context) {
    auto* run = static_cast<Run*>(context);
    if (!run->own && sql::threadCpuNs() - run->startNs > qint64(run->budgetMs) * 1'000'000) {
        run->spent = true;
        return 1; // interrupts the statement
    }
    return 0;
}

constexpr int instructionsPerTick = 1000;

// Around every statement of the server's that writes rows, the counters SQLite keeps in
// sqlite_sequence are compared before and after it, and if it changed, added or deleted one, it is
// undone and refused: every counter that is not a listed table of the server's (the client's
// AUTOINCREMENT tables: a number they gave is never given twice). SQLite moves a counter itself
// when a row with a larger key goes in, which no authorizer is asked about: the counters are
// judged by what they hold, whatever the statement names. A statement that makes, changes or
// drops tables names only the server's, whose counters follow them.
// Inside a transaction (the runner's, which holds this one statement and rolls it all back when it
// fails) the refusal alone undoes it; outside one, the statement runs in a savepoint of its own. A
// savepoint inside the runner's transaction would journal every page the statement changes.
class KeptRows {
public:
    explicit KeptRows(sql::Database& db) : _db(db), _savepoint(!db.inTransaction()) {
        if (_savepoint)
            _db.exec(QStringLiteral("SAVEPOINT ") + savepoint());
        _open = true;
        try {
            _before = rows();
        } catch (...) {
            abandon();
            throw;
        }
    }
    KeptRows(const KeptRows&) = delete;
    KeptRows& operator=(const KeptRows&) = delete;
    bool open() const { return _open; }
    void finish() {
        const QMap<QString, QVariantList> after = rows();
        if (after != _before) {
            QStringList changed;
            for (auto it = _before.cbegin(); it != _before.cend(); ++it)
                if (after.value(it.key()) != *it)
                    changed << it.key();
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                if (!_before.contains(it.key()))
                    changed << it.key();
            throw sql::SqlError(
                QStringLiteral("not authorized: ") + changed.join(QStringLiteral(", ")) +
                    QStringLiteral(" %1 the program's own, not the server's to change")
                        .arg(changed.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")),
                SQLITE_AUTH);
        }
        if (_savepoint)
            _db.exec(QStringLiteral("RELEASE ") + savepoint());
        _open = false;
    }
    void abandon() noexcept {
        if (!_open)
            return;
        _open = false;
        if (!_savepoint)
            return; // the transaction's owner rolls it back
        try {
            _db.exec(QStringLiteral("ROLLBACK TO ") + savepoint());
            _db.exec(QStringLiteral("RELEASE ") + savepoint());
        } catch (...) {
            // SQLite rolled the whole transaction back itself.
        }
    }

private:
    static QString savepoint() { return QStringLiteral("pelmo_kept_rows"); }
    // Keyed "counter of <table>", whole rows.
    QMap<QString, QVariantList> rows() const {
        QMap<QString, QVariantList> out;
        if (_db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'")).isEmpty())
            return out;
        const QSet<QString> server = ServerObjects::names(_db);
        for (const sql::Row& r :
             _db.query(QStringLiteral("SELECT name, seq, typeof(seq) FROM sqlite_sequence")))
            if (!server.contains(ServerObjects::fold(r.at(0).toString())))
                out.insert(QStringLiteral("the counter of ") + r.at(0).toString(), r.values());
        return out;
    }

    sql::Database& _db;
    const bool _savepoint;
    bool _open = false;
    QMap<QString, QVariantList> _before;
};

// The rules above, SQLite's limits for untrusted SQL and a budget for one statement, from its
// compile to its last row; everything is put back as it was on every way out.
class Guard {
public:
    Guard(sqlite3* db, const ServerSql::Limits& limits)
        : _db(db), _before(ServerSql::applyLimits(db, limits)),
          _bounds(limits.budgetMs, limits.maxHeapBytes) {
        _run.budgetMs = limits.budgetMs;
        _run.startNs = sql::threadCpuNs();
        sqlite3_set_authorizer(db, authorize, &_run);
        sqlite3_progress_handler(db, instructionsPerTick, progress, &_run);
    }
    ~Guard() {
        sqlite3_progress_handler(_db, 0, nullptr, nullptr);
        sqlite3_set_authorizer(_db, nullptr, nullptr);
        ServerSql::restoreLimits(_db, _before);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool spent() const { return _run.spent || _bounds.timeSpent(); }
    bool heapSpent() const { return _bounds.heapSpent(); }
    bool reshapes() const { return _run.reshapes; }
    const QStringList& named() const { return _run.named; }
    // Runs the program's own statements about the list of the server's objects.
    template <typename F> void asProgram(F&& f) {
        _run.own = true;
        try {
            f();
        } catch (...) {
            _run.own = false;
            throw;
        }
        _run.own = false;
    }

private:
    sqlite3* _db;
    Run _run;
    ServerSql::ConnectionLimits _before;
    sql::RunBounds _bounds;
};

constexpr int limitIds[] = {
    SQLITE_LIMIT_LENGTH,          SQLITE_LIMIT_SQL_LENGTH,      SQLITE_LIMIT_COLUMN,
    SQLITE_LIMIT_EXPR_DEPTH,      SQLITE_LIMIT_COMPOUND_SELECT, SQLITE_LIMIT_VDBE_OP,
    SQLITE_LIMIT_FUNCTION_ARG,    SQLITE_LIMIT_ATTACHED,        SQLITE_LIMIT_LIKE_PATTERN_LENGTH,
    SQLITE_LIMIT_VARIABLE_NUMBER, SQLITE_LIMIT_TRIGGER_DEPTH,   SQLITE_LIMIT_WORKER_THREADS};
static_assert(std::size(limitIds) == sizeof(ServerSql::ConnectionLimits::values) / sizeof(int));

// The functions of allowsFunction, in lower case.
constexpr const char* allowedFunctions[] = {
    // core
    "abs", "changes", "char", "coalesce", "format", "glob", "hex", "ifnull", "iif", "instr",
    "last_insert_rowid", "length", "like", "likelihood", "likely", "lower", "ltrim", "max", "min", "nullif",
    "printf", "quote", "random", "randomblob", "replace", "round", "rtrim", "sign", "soundex",
    "sqlite_compileoption_get", "sqlite_compileoption_used", "sqlite_source_id", "sqlite_version", "substr",
    "substring", "total_changes", "trim", "typeof", "unicode", "unlikely", "upper", "zeroblob",
    // aggregate and window
    "avg", "count", "group_concat", "sum", "total", "row_number", "rank", "dense_rank", "percent_rank",
    "cume_dist", "ntile", "lag", "lead", "first_value", "last_value", "nth_value",
    // date and time
    "date", "time", "datetime", "julianday", "unixepoch", "strftime", "current_date", "current_time",
    "current_timestamp",
    // math
    "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh", "degrees",
    "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power", "radians", "sin", "sinh",
    "sqrt", "tan", "tanh", "trunc",
    // JSON
    "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object", "json_quote",
    "json_remove", "json_replace", "json_set", "json_type", "json_valid", "json_group_array",
    "json_group_object", "->", "->>"};

} // namespace

bool ServerSql::allowsFunction(const char* name) {
    if (!name)
        return false;
    return std::any_of(std::begin(allowedFunctions), std::end(allowedFunctions),
                       [&](const char* allowed) { return sqlite3_stricmp(name, allowed) == 0; });
}

bool ServerSql::allowsTableFunction(const char* table) {
    // SQLite's modules, as a fresh connection lists them: a table of one of these names that a
    // statement reads without having made it is the module's table-valued function.
    static const std::vector<QByteArray> modules = [] {
        QSet<QByteArray> names{"dbstat", "sqlite_stmt", "sqlite_dbpage"};
        sqlite3* probe = nullptr;
        if (sqlite3_open_v2(":memory:", &probe, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* list = nullptr;
            if (sqlite3_prepare_v2(probe, "SELECT name FROM pragma_module_list", -1, &list, nullptr) ==
                SQLITE_OK)
                while (sqlite3_step(list) == SQLITE_ROW)
                    names.insert(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(list, 0))));
            sqlite3_finalize(list);
        }
        sqlite3_close(probe);
        return std::vector<QByteArray>(names.cbegin(), names.cend());
    }();
    if (!table)
        return true;
    // The pragma functions are compiled as pragmas, which the authorizer judges on their own.
    if (sqlite3_strnicmp(table, "pragma_", 7) == 0 || sqlite3_stricmp(table, "json_each") == 0 ||
        sqlite3_stricmp(table, "json_tree") == 0)
        return true;
    return std::none_of(modules.cbegin(), modules.cend(),
                        [&](const QByteArray& m) { return sqlite3_stricmp(table, m.constData()) == 0; });
}

ServerSql::ConnectionLimits ServerSql::applyLimits(sqlite3* db, const Limits& limits) {
    // In the order of limitIds. A value as long as an answer may be; a statement of 10 MB; no more
    // columns, nesting, compound terms, instructions or arguments than a real command needs; no
    // attached file; a LIKE pattern of 1000 bytes; no helper threads (they would escape the bounds).
    const int values[] = {int(qMin<qsizetype>(limits.maxResultBytes, 1 << 30)),
                          10'000'000,
                          1000,
                          1000,
                          500,
                          1'000'000,
                          100,
                          0,
                          1000,
                          1000,
                          10,
                          0};
    static_assert(std::size(values) == std::size(limitIds));
    ConnectionLimits before{};
    for (size_t i = 0; i < std::size(limitIds); ++i)
        before.values[i] = sqlite3_limit(db, limitIds[i], values[i]);
    return before;
}

void ServerSql::restoreLimits(sqlite3* db, const ConnectionLimits& before) {
    for (size_t i = 0; i < std::size(limitIds); ++i)
        sqlite3_limit(db, limitIds[i], before.values[i]);
}
namespace {
ServerSql::WriteGate& writeGate() {
    static ServerSql::WriteGate gate;
    return gate;
}
} // namespace

void ServerSql::setWriteGate(WriteGate gate) {
    writeGate() = std::move(gate);
}

ServerSql::Limits& ServerSql::limits() {
    static Limits current = defaultLimits;
    return current;
}

void ServerSql::each(sql::Database& db, const QString& statement, const QVariantList& values,
                     const std::function<qsizetype(const sql::Statement&)>& onRow) {
    each(db, statement, values, onRow, limits());
}

void ServerSql::each(sql::Database& db, const QString& statement, const QVariantList& values,
                     const std::function<qsizetype(const sql::Statement&)>& onRow, const Limits& limits) {
    Guard guard(db.handle(), limits);
    bool compiled = false;
    std::optional<ServerObjects::Change> change;
    std::optional<KeptRows> kept;
    // Whatever way out, a change that did not finish is undone.
    struct Undo {
        Guard& guard;
        std::optional<ServerObjects::Change>& change;
        std::optional<KeptRows>& kept;
        ~Undo() {
            if (kept && kept->open())
                guard.asProgram([&] { kept->abandon(); });
            if (change && change->open())
                guard.asProgram([&] { change->abandon(); });
        }
    } undo{guard, change, kept};
    try {
        sql::Statement st = db.prepare(statement);
        compiled = true;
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
        // A statement that writes, off the window's thread, takes its turn at the lock first, so
        // that the window's own writes wait for it without blocking (nothing on the window's thread).
        WriteTurn::Hold turn;
        if (!st.isReadOnly()) {
            if (const WriteGate& gate = writeGate())
                guard.asProgram([&] { gate(db); });
            else
                turn = WriteTurn::take();
        }
        st.bindAll(values);
        if (guard.reshapes())
            guard.asProgram([&] { change.emplace(db, guard.named(), statement.toUtf8().size()); });
        if (!st.isReadOnly() && !guard.reshapes())
            guard.asProgram([&] { kept.emplace(db); });
        const qsizetype cap = limits.maxResultBytes;
        const auto tooBig = [&] {
            return sql::SqlError(QStringLiteral("the result holds more than %1 bytes").arg(cap),
                                 SQLITE_TOOBIG);
        };
        qsizetype bytes = 0;
        while (st.step()) {
            // Counted from what SQLite holds, before anything is copied.
            if (bytes + st.heldBytes() > cap)
                throw tooBig();
            bytes += onRow(st);
            if (bytes > cap)
                throw tooBig();
        }
        if (kept)
            guard.asProgram([&] { kept->finish(); });
        if (change)
            guard.asProgram([&] { change->finish(); });
    } catch (const sql::SqlError& e) {
        // The one bound that stopped it, without SQLite's own words for the refusal: a time limit
        // reached through a refused allocation reads "out of memory" there.
        if (guard.spent())
            throw sql::SqlError(QStringLiteral("stopped after %1 ms, its time limit").arg(limits.budgetMs),
                                SQLITE_INTERRUPT);
        if (guard.heapSpent())
            throw sql::SqlError(QStringLiteral("stopped: it needs more than %1 MB of memory")
                                    .arg(limits.maxHeapBytes / (1024 * 1024)),
                                SQLITE_NOMEM);
        // Past SQLite's limit of compiled instructions, the compile says it ran out of memory.
        if (e.code() == SQLITE_NOMEM && !compiled)
            throw sql::SqlError(
                QStringLiteral("stopped: it compiles to too many instructions (%1)").arg(e.message()),
                SQLITE_NOMEM);
        throw;
    }
}

QList<sql::Row> ServerSql::runOne(sql::Database& db, const QString& statement, const QVariantList& values) {
    return runOne(db, statement, values, limits());
}

QList<sql::Row> ServerSql::runOne(sql::Database& db, const QString& statement, const QVariantList& values,
                                  const Limits& limits) {
    QList<sql::Row> rows;
    each(
        db, statement, values,
        [&](const sql::Statement& st) {
            const qsizetype held = st.heldBytes();
            rows << st.row();
            return held;
        },
        limits);
    return rows;
}

namespace {
// The order of the server's statements, after the field states handed over before them.
QCoro::Task<AsyncLockGuard> turn() {
    static AsyncLock order;
    auto held = co_await AsyncLockGuard::take(order);
    co_await StoreWriter::drained();       // the statement may read or change field states
    co_await DatabaseHandler::fileReady(); // the file, its schema and WAL mode first
    co_return held;
}
} // namespace

QCoro::Task<QList<sql::Row>> ServerSql::run(QString statement, QVariantList values) {
    auto held = co_await turn();
    co_return co_await ServerSqlRunner::rows(DatabaseHandler::databasePath(), std::move(statement),
                                             std::move(values), limits());
}

QCoro::Task<> ServerSql::execute(QString statement, QVariantList values, qint64 token) {
    auto held = co_await turn();
    co_await ServerSqlRunner::discard(DatabaseHandler::databasePath(), std::move(statement),
                                      std::move(values), limits(), token);
}

QCoro::Task<ServerSql::Answer> ServerSql::answer(QString statement, QString prefix, QString suffix,
                                                 qint64 token) {
    auto held = co_await turn();
    co_return co_await ServerSqlRunner::answer(DatabaseHandler::databasePath(), std::move(statement),
                                               std::move(prefix), std::move(suffix), limits(), token);
}
