/*
 * Keeps, inside the database itself, a list of the tables and indexes the server made, so that its
 * statements can be held to those and kept off the client's. adoptExisting() builds the list from
 * what the file holds. A Change brackets one statement: the constructor opens a savepoint or
 * transaction and takes a snapshot of the schema, the statement runs, and finish() compares a
 * second snapshot with the first, checks the difference, updates the list and commits. Until
 * finish() succeeds, abandon() can undo the statement and the list's rows together.
 */
#include "store/server_objects.h"

#include "core/debug_log.h"
#include "store/schema.h"

#include <sqlite3.h>

namespace {
QString quoted(const QString& name) {
    return sql::Database::quoteIdentifier(name);
}

const QString savepoint = QStringLiteral("pelmo_server_change");

sql::SqlError refused(const QString& why) {
    return sql::SqlError(QStringLiteral("not authorized: ") + why, SQLITE_AUTH);
}
} // namespace

// Hands out a reference to one static value, so a limit changed through it holds for every later
// check in the process.
ServerObjects::Limits& ServerObjects::limits() {
    static Limits current = defaultLimits;
    return current;
}

// Folds ASCII letters only, as SQLite's NOCASE does: "Orders" becomes "orders" while "Ä" stays. A
// full Unicode toLower() would treat as equal some names that SQLite keeps apart.
QString ServerObjects::fold(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

namespace {
// The list's definition, as SQLite keeps it in sqlite_master.
QString listDefinition() {
    // hasOwnList() compares this text character by character, so even a changed space makes the
    // lists in existing files count as foreign.
    return QStringLiteral(
               "CREATE TABLE %1 (name TEXT PRIMARY KEY COLLATE NOCASE, type TEXT NOT NULL) WITHOUT ROWID")
        .arg(ServerObjects::table);
}
} // namespace

void ServerObjects::createTable(sql::Database& db) {
    // The first 12 characters are "CREATE TABLE". SQLite leaves IF NOT EXISTS out of the text it
    // stores, so the stored definition still equals listDefinition().
    db.exec(QString(listDefinition()).replace(0, 12, QStringLiteral("CREATE TABLE IF NOT EXISTS")));
}

bool ServerObjects::hasOwnList(sql::Database& db) {
    const auto rows =
        db.query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
    return !rows.isEmpty() && rows.first().at(0).toString() == listDefinition();
}

// Drops whatever holds the list's name, the client's own list with its rows included;
// adoptExisting() fills a new one afterwards.
void ServerObjects::clearName(sql::Database& db) {
    for (const auto& r :
         db.query(QStringLiteral("SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE "
                                 "AND type IN ('table', 'view', 'index')"),
                  {table})) {
        DebugLog::print(
            QStringLiteral("A %1 of the server's held the name %2: dropped").arg(r.at(0).toString(), table));
        db.exec(QStringLiteral("DROP %1 %2").arg(r.at(0).toString().toUpper(), quoted(table)));
    }
}

void ServerObjects::adoptExisting(sql::Database& db) {
    clearName(db);
    createTable(db);
    // The underscore is escaped because LIKE takes a bare one for any character: a table named
    // "sqlite3data" would otherwise be skipped.
    const auto rows =
        db.query(QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master WHERE type IN "
                                "('table', 'index') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    for (const auto& r : rows) {
        const QString type = r.at(0).toString();
        const QString name = r.at(1).toString();
        const QString onTable = r.at(2).toString();
        if (Schema::isReservedTableName(name))
            continue;
        if (type == QLatin1String("index") && Schema::isReservedTableName(onTable)) {
            DebugLog::print(
                QStringLiteral("The server's index %1 on the client's table %2: dropped").arg(name, onTable));
            db.exec(QStringLiteral("DROP INDEX ") + quoted(name));
            continue;
        }
        record(db, type, name);
    }
}

QSet<QString> ServerObjects::names(sql::Database& db) {
    QSet<QString> out;
    for (const auto& r : db.query(QStringLiteral("SELECT name FROM ") + table))
        out.insert(fold(r.at(0).toString()));
    return out;
}

void ServerObjects::record(sql::Database& db, const QString& type, const QString& name) {
    // The key ignores ASCII case, so recording "Orders" over "orders" replaces that row instead of
    // adding a second.
    db.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (name, type) VALUES (?, ?)").arg(table),
               {name, type});
}

void ServerObjects::forget(sql::Database& db, const QString& name) {
    // Also clears rows whose object no longer exists, such as the indexes that SQLite dropped
    // along with their table.
    db.execute(QStringLiteral("DELETE FROM %1 WHERE name = ? OR name NOT IN (SELECT name FROM sqlite_master)")
                   .arg(table),
               {name});
}

ServerObjects::Size ServerObjects::size(sql::Database& db) {
    // The cast makes length() count bytes, not characters, and coalesce turns the NULL sum of an
    // empty list into 0. With o.name on the left, the comparison takes that column's NOCASE.
    const auto rows =
        db.query(QStringLiteral("SELECT count(*), coalesce(sum(length(CAST(s.sql AS BLOB))), 0) "
                                "FROM %1 o JOIN sqlite_master s ON o.name = s.name")
                     .arg(table));
    return {qsizetype(rows.first().at(0).toLongLong()), rows.first().at(1).toLongLong()};
}

void ServerObjects::checkLimits(const Size& before, const Size& after) {
    const Limits& l = limits();
    // Only growth past a limit is refused. With a limit of 100 objects and 120 present, going to
    // 119 or staying at 120 passes, and 121 throws.
    const bool tooMany = after.objects > l.maxObjects && after.objects > before.objects;
    const bool tooLong = after.sqlBytes > l.maxSqlBytes && after.sqlBytes > before.sqlBytes;
    if (!tooMany && !tooLong)
        return;
    throw sql::SqlError(
        QStringLiteral("the server's schema would hold %1 tables and indexes with %2 bytes of "
                       "SQL, past its limit of %3 and %4 bytes: every connection to the "
                       "store reads all of it when it opens")
            .arg(after.objects)
            .arg(after.sqlBytes)
            .arg(l.maxObjects)
            .arg(l.maxSqlBytes),
        SQLITE_TOOBIG);
}

// ---- One statement's change ----

ServerObjects::Change::Change(sql::Database& db, const QStringList& named, qsizetype statementBytes)
    : _db(db) {
    // Its text is what the store would keep: past the limit on its own, it does not run at all.
    if (statementBytes > limits().maxSqlBytes)
        checkLimits({}, {0, statementBytes});
    // Inside a caller's transaction only a savepoint can nest. Otherwise BEGIN IMMEDIATE takes the
    // write lock at once, so no other connection can alter the schema between the snapshots.
    _savepoint = db.inTransaction();
    db.exec(_savepoint ? QStringLiteral("SAVEPOINT ") + savepoint : QStringLiteral("BEGIN IMMEDIATE"));
    _open = true;
    try {
        _listed = names(db);
        for (const QString& name : named)
            if (!_listed.contains(fold(name)))
                throw refused(name +
                              QStringLiteral(" is the client's, not a table or index the server made"));
        _before = objects();
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the savepoint or transaction
        // must be undone here.
        abandon();
        throw;
    }
}

QHash<QString, ServerObjects::Change::Object> ServerObjects::Change::objects() const {
    QHash<QString, Object> out;
    // Types are not filtered, since finish() must find a new view or trigger here to refuse it.
    const auto rows = _db.query(QStringLiteral("SELECT type, name, tbl_name, length(CAST(sql AS BLOB)) FROM "
                                               "sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    for (const auto& r : rows) {
        Object o{r.at(0).toString(), r.at(1).toString(), r.at(2).toString(), r.at(3).toLongLong()};
        out.insert(fold(o.name), o);
    }
    return out;
}

// Every check comes before the first write to the list, and a throw leaves the change open for
// abandon(). A table renamed from "a" to "b" shows up as "a" gone and "b" made.
void ServerObjects::Change::finish() {
    const QHash<QString, Object> after = objects();
    QSet<QString> listedAfter = _listed;
    QList<Object> made;
    QStringList gone;
    for (auto it = _before.cbegin(); it != _before.cend(); ++it) {
        if (after.contains(it.key()))
            continue;
        if (!_listed.contains(it.key()))
            throw refused(it->name + QStringLiteral(" is the client's"));
        gone << it->name;
        listedAfter.remove(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!_before.contains(it.key())) {
            // The hash has no fixed order, so new tables are entered before the loop below checks
            // that each new index stands on a listed table.
            if (it->type == QLatin1String("table"))
                listedAfter.insert(it.key());
            made << *it;
        }
    for (const Object& o : made) {
        if (Schema::isReservedTableName(o.name))
            throw refused(QStringLiteral("the name ") + o.name + QStringLiteral(" is the client's"));
        if (o.type == QLatin1String("index") && !listedAfter.contains(fold(o.table)))
            throw refused(o.table + QStringLiteral(" is the client's, not a table the server made"));
        if (o.type != QLatin1String("table") && o.type != QLatin1String("index"))
            throw refused(QStringLiteral("the server makes tables and indexes only"));
        listedAfter.insert(fold(o.name));
    }
    // Sizes are summed over all listed objects, not just the new ones: an added column makes no
    // object, yet lengthens its table's SQL and counts towards the limit.
    Size before;
    for (const Object& o : _before)
        if (_listed.contains(fold(o.name))) {
            ++before.objects;
            before.sqlBytes += o.sqlBytes;
        }
    Size now;
    for (const Object& o : after)
        if (listedAfter.contains(fold(o.name))) {
            ++now.objects;
            now.sqlBytes += o.sqlBytes;
        }
    checkLimits(before, now);
    for (const QString& name : gone)
        _db.execute(QStringLiteral("DELETE FROM %1 WHERE name = ?").arg(table), {name});
    for (const Object& o : made)
        record(_db, o.type, o.name);
    _db.exec(_savepoint ? QStringLiteral("RELEASE ") + savepoint : QStringLiteral("COMMIT"));
    // Cleared only once the commit has succeeded; after a failed one abandon() still has something
    // to roll back.
    _open = false;
}

void ServerObjects::Change::abandon() noexcept {
    if (!_open)
        return;
    _open = false;
    try {
        if (_savepoint) {
            _db.exec(QStringLiteral("ROLLBACK TO ") + savepoint);
            // ROLLBACK TO undoes the work but leaves the savepoint on the stack; RELEASE takes it
            // off, and the caller's transaction goes on.
            _db.exec(QStringLiteral("RELEASE ") + savepoint);
        } else if (_db.inTransaction()) {
            _db.exec(QStringLiteral("ROLLBACK"));
        }
    } catch (...) {
        // SQLite rolled the whole transaction back itself.
    }
}
