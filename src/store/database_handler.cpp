#include "store/database_handler.h"

#include "core/async_lock.h"
#include "core/debug_log.h"
#include "core/directory_path.h"
#include "store/schema.h"

#include <QDir>

namespace {
std::unique_ptr<sql::Database>& connection() {
    static std::unique_ptr<sql::Database> db;
    return db;
}
AsyncLock& openLock() {
    static AsyncLock lock;
    return lock;
}
} // namespace

sql::Database* DatabaseHandler::openDatabase() { return connection().get(); }

QString DatabaseHandler::databasePath() {
    return QDir(DirectoryPath::getApplicationDocumentsDirectoryPath()).filePath(fileName);
}

QCoro::Task<sql::Database*> DatabaseHandler::database() {
    if (connection())
        co_return connection().get();
    auto guard = co_await AsyncLockGuard::take(openLock());
    if (!connection())
        connection() = _initDatabase();
    co_return connection().get();
}

std::unique_ptr<sql::Database> DatabaseHandler::_initDatabase() {
    try {
        const QString dir = DirectoryPath::getApplicationDocumentsDirectoryPath();
        if (!QDir().mkpath(dir))
            throw PelmoError(QStringLiteral("cannot create the directory ") + dir);
        auto db = std::make_unique<sql::Database>(QDir(dir).filePath(fileName));
        // Durable commits: a committed write survives a crash of the program or of the machine.
        db->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        db->exec(QStringLiteral("PRAGMA synchronous=FULL"));
        db->transaction(
            [&] {
                const int stored = db->userVersion();
                if (stored == schemaVersion)
                    return;
                if (stored == 0)
                    Schema::onCreate(*db, schemaVersion);
                else if (stored < schemaVersion)
                    Schema::upgradeTable(*db, stored, schemaVersion);
                db->setUserVersion(schemaVersion);
            },
            "EXCLUSIVE");
        return db;
    } catch (const std::exception& e) {
        throw PelmoError(QStringLiteral("Database initialization failed: ") + errorText(e));
    }
}

QCoro::Task<int> DatabaseHandler::getMaxId(const QString& table, const QString& column) {
    try {
        auto* db = co_await database();
        const auto rows = db->query(QStringLiteral("SELECT MAX(%1) FROM %2").arg(column, table));
        if (rows.isEmpty())
            co_return -1;
        const QVariant v = rows.first().value(QStringLiteral("MAX(") + column + QLatin1Char(')'));
        if (!v.isValid())
            co_return -1;
        if (v.metaType().id() != QMetaType::LongLong)
            co_return -1;
        co_return int(v.toLongLong());
    } catch (...) {
        co_return -1;
    }
}

QCoro::Task<> DatabaseHandler::dropTable(const QString& table) {
    auto* db = co_await database();
    db->exec(QStringLiteral("DROP TABLE IF EXISTS ") + table);
}

void DatabaseHandler::closeForTesting() { connection().reset(); }

QCoro::Task<sql::Database*> DatabaseConnection::database() {
    static std::unique_ptr<sql::Database> scratch;
    if (!scratch)
        scratch = std::make_unique<sql::Database>(QStringLiteral(":memory:"));
    co_return scratch.get();
}
