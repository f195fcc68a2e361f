#include "store/database_handler.h"

#include "core/async_lock.h"
#include "core/debug_log.h"
#include "core/directory_path.h"
#include "core/event_loop_post.h"
#include "core/notices.h"
#include "store/database_connection.h"
#include "store/schema.h"
#include "store/server_sql.h"
#include "store/settings_db_handler.h"
#include "store/storage_trouble.h"
#include "store/store_writer.h"
#include "store/user.h"
#include "store/wal_checkpoint.h"
#include "store/window_sync.h"
#include "store/write_turn.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>
#include <sqlite3.h>
#include <sys/statvfs.h>

namespace {
// The window's connection; at the program's end the sync thread's connection closes before it, so
// that it is the last and folds the log back.
struct WindowConnection {
    std::unique_ptr<sql::Database> db;
    ~WindowConnection() {
        if (db)
            WindowSync::detach(*db);
    }
};
std::unique_ptr<sql::Database>& connection() {
    static WindowConnection c;
    return c.db;
}
AsyncLock& openLock() {
    static AsyncLock lock;
    return lock;
}

QString troubleText(int code, const QString& folder) {
    if (code == SQLITE_FULL)
        return QStringLiteral("Pelmo no pudo guardar: el disco de su carpeta de datos (%1) está lleno. "
                              "Libera espacio y no cierres la aplicación; lo que no se guardó, vuelve a "
                              "guardarlo después.")
            .arg(folder);
    if (code == SQLITE_READONLY)
        return QStringLiteral(
                   "Pelmo no pudo guardar: su base de datos (%1/Pelmo.db) ya no se puede escribir. "
                   "Devuélvele el permiso de escritura y no cierres la aplicación; lo que no se "
                   "guardó, vuelve a guardarlo después.")
            .arg(folder);
    return QStringLiteral("Pelmo no pudo guardar: el disco de su carpeta de datos (%1) falla al escribir. "
                          "Revisa el disco y no cierres la aplicación; lo que no se guardó, vuelve a "
                          "guardarlo después.")
        .arg(folder);
}

// A store that stops taking the window's writes while the program runs is told to the seller once
// (the failing screen says what it could not save), on screen and on standard error, until a write
// lands again. The field states' writer keeps and retries its own, with a notice of its own.
void watchForTrouble(sql::Database& db) {
    const QString folder = QFileInfo(db.path()).absolutePath();
    sql::watchStorageTrouble(db, [folder](int code) {
        if (code == 0) {
            DebugLog::print(QStringLiteral("The store takes writes again"));
            return;
        }
        const QString text = troubleText(code, folder);
        DebugLog::print(QStringLiteral("The store cannot take writes (code %1): %2").arg(code).arg(text));
        EventLoop::post([text] {
            Notice notice{text, NoticeKind::Error, NoticePlace::Top};
            notice.style = NoticeStyle::Card;
            notice.title = QStringLiteral("No se pudo guardar");
            Notices::show(notice);
        });
    });
}
} // namespace

sql::Database* DatabaseHandler::openDatabase() {
    return connection().get();
}

QString DatabaseHandler::databasePath() {
    return QDir(DirectoryPath::getApplicationDocumentsDirectoryPath()).filePath(fileName);
}

QCoro::Task<sql::Database*> DatabaseHandler::database() {
    // The window's thread writes only in its turn: a writer of the program's that holds the lock
    // is waited for here, without blocking, rather than inside SQLite on this thread.
    WriteTurn::WindowAwaiter turn = WriteTurn::window();
    co_await turn;
    co_return co_await fileReady();
}

QCoro::Task<sql::Database*> DatabaseHandler::fileReady() {
    if (connection())
        co_return connection().get();
    auto guard = co_await AsyncLockGuard::take(openLock());
    if (!connection()) {
        connection() = _initDatabase();
        watchForTrouble(*connection());
    }
    co_return connection().get();
}

std::unique_ptr<sql::Database> DatabaseHandler::_initDatabase() {
    try {
        const QString dir = DirectoryPath::getApplicationDocumentsDirectoryPath();
        if (!QDir().mkpath(dir))
            throw PelmoError(QStringLiteral("cannot create the directory ") + dir);
        // The store is the owner's alone. SQLite makes the file itself (the program never opens a
        // store file beside it: closing such a descriptor would drop SQLite's locks); it is made
        // private by its path before the first write, and SQLite gives its journal files the mode of
        // the database file, so the -wal and -shm files are 0600 too. The folder is private already.
        DirectoryPath::makePrivate(dir, true);
        const QString path = QDir(dir).filePath(fileName);
        auto db = std::make_unique<sql::Database>(path);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            DirectoryPath::makePrivate(path + QLatin1String(suffix), false);
        // The store gives free pages back (a catalogue's old rows, once replaced), in pieces. A new
        // file takes the setting before its first table; one made without it is rewritten once, here,
        // before any other connection of the program opens.
        const bool givesBack = db->query(QStringLiteral("PRAGMA auto_vacuum")).first().at(0).toInt() == 2;
        const bool empty =
            db->query(QStringLiteral("SELECT count(*) FROM sqlite_master")).first().at(0).toInt() == 0;
        if (!givesBack) // set again, it would write the file's header at every opening
            db->exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"));
        if (!givesBack && !empty) {
            DebugLog::print(QStringLiteral("The store is rewritten once so that it gives free pages back"));
            db->exec(QStringLiteral("VACUUM"));
        }
        db->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        applyConnectionSettings(*db);
        WindowSync::attach(*db);
        db->transaction(
            [&] {
                const int stored = db->userVersion();
                // The stored version alone does not say what the file holds (it can be changed
                // from outside): a file with tables is never created anew, and whatever of the
                // schema it lacks is restored, its rows left as they are.
                const bool existing = Schema::hasFixedTables(*db);
                if (stored == 0 && !existing) {
                    Schema::_onCreate(*db, schemaVersion);
                } else if (stored <= schemaVersion) { // a newer file is opened unchanged
                    if (stored <= 0)
                        DebugLog::print(QStringLiteral("The store's version was %1 but it holds tables: "
                                                       "restoring its schema")
                                            .arg(stored));
                    else if (stored < schemaVersion)
                        Schema::upgradeTable(*db, stored, schemaVersion);
                    Schema::restoreMissing(*db);
                }
                // Written even when it holds the number already: an actual write that must land, so
                // that a store opened read-only (its file's mode, a read-only mount) is found here,
                // not at the seller's first save.
                db->setUserVersion(schemaVersion);
            },
            "EXCLUSIVE");
        requireRoom(dir);
        return db;
    } catch (const sql::SqlError& e) {
        // SQLite's code stays: the start tells a full disk from a file it cannot open.
        throw sql::SqlError(QStringLiteral("Database initialization failed: ") + e.message(), e.code());
    } catch (const std::exception& e) {
        throw PelmoError(QStringLiteral("Database initialization failed: ") + errorText(e));
    }
}

void DatabaseHandler::requireRoom(const QString& dir) {
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(dir).constData(), &disk) != 0)
        return; // not known: the writes themselves say it
    const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    if (free < roomNeeded)
        throw sql::SqlError(
            QStringLiteral("database or disk is full: %1 kB free on the data disk, %2 kB needed")
                .arg(free / 1024)
                .arg(roomNeeded / 1024),
            SQLITE_FULL);
}

void DatabaseHandler::applyConnectionSettings(sql::Database& db) {
    // Durable commits: a committed write survives a crash of the program or of the machine.
    db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    // The log is copied back by SQLite itself, in the commit that takes it past 1 MB, and its file
    // is cut back to this once it starts again after a checkpoint.
    db.exec(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(WalCheckpoint::pagesBeforeCheckpoint));
    db.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(WalCheckpoint::logBytesKept));
}

namespace {
// The column's largest value; none in an empty table.
std::optional<qint64> largestId(sql::Database& db, const QString& table, const QString& column) {
    const auto rows = db.query(QStringLiteral("SELECT MAX(%1) FROM %2").arg(column, table));
    if (rows.isEmpty() || rows.first().size() == 0 || !rows.first().at(0).isValid())
        return std::nullopt;
    const QVariant& v = rows.first().at(0);
    if (v.metaType().id() != QMetaType::LongLong)
        throw PelmoError(QStringLiteral("the largest %1 of %2 is no integer").arg(column, table));
    return v.toLongLong();
}
} // namespace

QCoro::Task<int> DatabaseHandler::getMaxId(const QString& table, const QString& column) {
    try {
        auto* db = co_await database();
        const std::optional<qint64> largest = largestId(*db, table, column);
        co_return largest ? int(*largest) : -1;
    } catch (...) {
        co_return -1;
    }
}

// For the rows of the server's catalogues; the rows the program makes take their numbers from
// ProgramNumbers. A column that holds the largest number there is says so, never wraps round.
qint64 DatabaseHandler::nextId(sql::Database& db, const QString& table, const QString& column, qint64 first) {
    const std::optional<qint64> largest = largestId(db, table, column);
    if (largest && *largest == std::numeric_limits<qint64>::max())
        throw PelmoError(
            QStringLiteral("no number is left for a new row of %1: its %2 holds the largest there is")
                .arg(table, column));
    return largest ? *largest + 1 : first;
}

QCoro::Task<> DatabaseHandler::dropTable(const QString& table) {
    auto* db = co_await database();
    db->exec(QStringLiteral("DROP TABLE IF EXISTS ") + table);
}

void DatabaseHandler::dropTableOrView(sql::Database& db, const QString& name) {
    const auto kinds = db.query(
        QStringLiteral(
            "SELECT type FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE"),
        {name});
    const bool view = !kinds.isEmpty() && kinds.first().at(0).toString() == QLatin1String("view");
    db.exec((view ? QStringLiteral("DROP VIEW IF EXISTS ") : QStringLiteral("DROP TABLE IF EXISTS ")) +
            sql::Database::quoteIdentifier(name));
}

void DatabaseHandler::closeForTesting() {
    StoreWriter::close();
    DatabaseConnection::closeStoreReader();
    if (connection())
        WindowSync::detach(*connection());
    connection().reset();
}

namespace {
// Tables of a database snapshot, in the order the server expects them.
const QStringList kSnapshotTables = {"accountsReceivable",
                                     "attendance",
                                     "attendanceStateMachine",
                                     "attendanceStatus",
                                     "banks",
                                     "dataSources",
                                     "executedActions",
                                     "forms",
                                     "formFields",
                                     "formInstances",
                                     "formLinks",
                                     "geolocations",
                                     "invoiceHeaders",
                                     "invoiceDetails",
                                     "prerequisiteLinks",
                                     "moneyunits",
                                     "paymentChannels",
                                     "people",
                                     "pointsOfSales",
                                     "prices",
                                     "products",
                                     "socialGroups",
                                     "stateMachineLinks",
                                     "stateMachineNodes",
                                     "visitCategories",
                                     "productUnits",
                                     "visitChangeStatus",
                                     "visits",
                                     "warehouses"};

bool tableExists(sql::Database& db, const QString& name) {
    return !db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {name})
                .isEmpty();
}

// Drops the content table of every data source that has one of its own, then dataSources.
// whole rows: the names of the tables the wipe drops, shown nowhere
void dropDataSourceTables(sql::Database& db) {
    if (tableExists(db, QStringLiteral("dataSources"))) {
        const auto rows =
            db.query(QStringLiteral("SELECT tableName FROM dataSources WHERE referencesPelmoTable = 0"));
        for (const auto& row : rows) {
            const QVariant name = row.at(0);
            if (!name.isValid() || name.toString().isEmpty())
                continue;
            // A server-given name never reaches the tables the device keeps besides the content.
            if (Schema::isReservedTableName(name.toString())) {
                DebugLog::print(QStringLiteral("Refusing to drop data source table ") + name.toString());
                continue;
            }
            DatabaseHandler::dropTableOrView(db, name.toString());
        }
    }
    db.exec(QStringLiteral("DROP TABLE IF EXISTS dataSources"));
    // Rows of a download that never finished belong to the signed-out company too.
    Schema::dropScratchTables(db);
}

// Whatever else server SQL made (copies of the user's rows among them) goes too: only the settings
// (app_settings and the program's own) outlive a sign-out. Virtual tables go first, taking their
// own tables with them.
void dropEverythingButSettings(sql::Database& db) {
    const QString others =
        QStringLiteral("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view') "
                       "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> 'app_settings' AND name <> ? "
                       "ORDER BY sql NOT LIKE 'CREATE VIRTUAL%'");
    for (const sql::Row& row : db.query(others, {SettingsDbHandler::ownTableName})) {
        const QString type = row.at(0).toString();
        const QString name = row.at(1).toString();
        const bool stillThere =
            !db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?"), {type, name})
                 .isEmpty();
        if (stillThere)
            db.exec((type == QLatin1String("view") ? QStringLiteral("DROP VIEW ")
                                                   : QStringLiteral("DROP TABLE ")) +
                    sql::Database::quoteIdentifier(name));
    }
}

// Compact JSON whose members keep the order given.
void appendJsonString(QString& out, const QString& s) {
    out += QLatin1Char('"');
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

void appendJsonValue(QString& out, const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        out += QLatin1String("null");
        return;
    }
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
        out += QString::number(v.toLongLong());
        break;
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            out += QLatin1String("null");
        else
            out += SettingsDbHandler::encodeDouble(d);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        out += QLatin1Char('[');
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (i)
                out += QLatin1Char(',');
            out += QString::number(quint8(bytes.at(i)));
        }
        out += QLatin1Char(']');
        break;
    }
    default:
        appendJsonString(out, v.toString());
    }
}
} // namespace

QCoro::Task<> DatabaseHandler::deleteDatabaseFromDevice() {
    // From here on no server answer of the ending session lands in the store.
    ++User::sessionEpoch;
    QString failure;
    try {
        // A job of the store's writer, in order with the field states: those handed over before
        // are written first (or, when they wait for a full disk, dropped), none lands after it.
        // One transaction: a wipe that fails part-way leaves the store as it was, never half empty.
        const auto wipe = [](sql::Database& db) {
            dropDataSourceTables(db);
            for (const QString& table : Schema::fixedTables())
                db.exec(QStringLiteral("DROP TABLE IF EXISTS ") + table);
            dropEverythingButSettings(db);
            Schema::_onCreate(db, schemaVersion);
        };
        co_await StoreWriter::run(wipe, {.dropsKeptBefore = true});
        co_return;
    } catch (...) {
        failure = currentErrorText();
        DebugLog::print(failure);
    }
    // What SQL planted in the store (a table no connection can drop, a name a creation step needs)
    // must not keep the company's data on the device for good: the store is made anew.
    try {
        co_await makeStoreAnew();
        DebugLog::print(QStringLiteral("The store could not be emptied table by table (") + failure +
                        QStringLiteral("): it was made anew, its settings kept"));
    } catch (...) {
        const QString error = currentErrorText();
        DebugLog::print(QStringLiteral("The store could not be made anew: ") + error);
        throw PelmoError(failure + QStringLiteral("; ") + error);
    }
}

// whole rows: the settings kept across the reset, none of them shown
QCoro::Task<> DatabaseHandler::makeStoreAnew() {
    co_await StoreWriter::drained();
    auto* db = co_await database();
    const QList<sql::Row> settings = db->query(QStringLiteral("SELECT * FROM app_settings"));
    const QList<sql::Row> own = db->query(QStringLiteral("SELECT * FROM ") + SettingsDbHandler::ownTableName);
    // SQLite's own reset: every page goes, virtual tables without calling their module.
    sqlite3* handle = db->handle();
    sqlite3_db_config(handle, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    try {
        db->exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"));
        db->exec(QStringLiteral("VACUUM"));
    } catch (...) {
        sqlite3_db_config(handle, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
        throw;
    }
    sqlite3_db_config(handle, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
    db->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    db->transaction(
        [&] {
            Schema::_onCreate(*db, schemaVersion);
            const auto put = [&](const QString& table, const QList<sql::Row>& rows) {
                for (const sql::Row& row : rows) {
                    sql::ColumnValues values;
                    for (int c = 0; c < row.size(); ++c)
                        values.append({sql::Database::quoteIdentifier(row.columns().at(c)), row.at(c)});
                    db->insert(table, values, QStringLiteral("REPLACE"));
                }
            };
            put(QStringLiteral("app_settings"), settings);
            put(SettingsDbHandler::ownTableName, own);
            db->setUserVersion(schemaVersion);
        },
        "EXCLUSIVE");
}

QCoro::Task<QList<sql::Row>> DatabaseHandler::executeQuery(const QString& sqlRef) {
    const QString sqlText = sqlRef;
    auto run = [sqlText]() -> QCoro::Task<QList<sql::Row>> {
        QList<sql::Row> rows;
        try {
            rows = co_await ServerSql::run(sqlText);
        } catch (...) {
            throw PelmoError(QStringLiteral("SQL Error: ") + currentErrorText());
        }
        co_return rows;
    };
    co_return co_await queue.enqueue(run);
}

QCoro::Task<QString> DatabaseHandler::exportTable(const QString& tableNameRef) {
    const QString tableName = tableNameRef;
    QString out;
    const auto collect = [&out](QStringView piece) { out += piece; };
    co_await exportTableInPieces(tableName, collect);
    co_return out;
}

QCoro::Task<> DatabaseHandler::exportTableInPieces(QString tableName, std::function<void(QStringView)> sink) {
    // What a piece holds before it goes to the sink (UTF-16 characters): a row is never cut.
    constexpr qsizetype kPiece = 1 << 20;
    co_await StoreWriter::drained();
    auto* db = co_await database();
    QString out = QStringLiteral("{\"personName\":");
    if (User::ownerNameAndCompany)
        appendJsonString(out, *User::ownerNameAndCompany);
    else
        out += QLatin1String("null");
    out += QLatin1String(",\"tableName\":");
    appendJsonString(out, tableName);
    out += QLatin1String(",\"data\":[");
    bool firstRow = true;
    const auto appendRow = [&](const sql::Row& row, int from) {
        if (!firstRow)
            out += QLatin1Char(',');
        firstRow = false;
        out += QLatin1Char('{');
        for (int c = from; c < row.size(); ++c) {
            if (c > from)
                out += QLatin1Char(',');
            appendJsonString(out, row.columns().at(c));
            out += QLatin1Char(':');
            appendJsonValue(out, row.at(c));
        }
        out += QLatin1Char('}');
    };
    const auto flush = [&] {
        if (!out.isEmpty())
            sink(out);
        out.clear();
    };
    if (Schema::fixedTables().contains(tableName, Qt::CaseInsensitive)) {
        // The client's own table, read by the program's own statement with no cap: a piece at a
        // time in row order, the window's events running in between.
        const QString select = QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid > ? ORDER BY rowid")
                                   .arg(sql::Database::quoteIdentifier(tableName));
        QVariant after = std::numeric_limits<qint64>::min();
        for (bool more = true; more;) {
            more = false;
            {
                sql::Statement st = db->prepare(select);
                st.bindAll({after});
                while (st.step()) {
                    const sql::Row row = st.row();
                    after = row.at(0);
                    appendRow(row, 1);
                    if (out.size() >= kPiece) {
                        more = true;
                        break;
                    }
                }
            }
            flush();
            if (more)
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    } else {
        // A table the server made (or a view under its name): read under the server's rules, with
        // its budget, each row counted against the cap.
        ServerSql::each(*db, QStringLiteral("SELECT * FROM ") + sql::Database::quoteIdentifier(tableName), {},
                        [&](const sql::Statement& st) {
                            const qsizetype before = out.size();
                            appendRow(st.row(), 0);
                            const qsizetype bytes = (out.size() - before) * qsizetype(sizeof(QChar));
                            if (out.size() >= kPiece)
                                flush();
                            return bytes;
                        });
    }
    out += QLatin1String("]}");
    flush();
}

QCoro::Task<QStringList> DatabaseHandler::getDatabaseTables() {
    auto* db = co_await database();
    QStringList names = kSnapshotTables;
    for (const auto& row : db->query(QStringLiteral("SELECT tableName FROM dataSources")))
        names << row.at(0).toString(); // an absent name gives the empty text
    co_return names;
}
