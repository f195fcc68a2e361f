/*
 * Reads a SQLite store with plain SQL and puts stores into the states a test needs. The readers
 * turn rows into string lists that a test can compare whole. An old store is made backwards: the
 * schema is created first, then what later versions added is taken away. A refused setting is a
 * trigger inside the database, so the code under test runs unchanged.
 */
#include "support/store_fixtures.h"

#include "store/schema.h"
#include "store/server_objects.h"
#include "store/settings_db_handler.h"

namespace store_fixtures {
QStringList tableNames(sql::Database& db) {
    QStringList out;
    for (const auto& r : db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                                 "name NOT LIKE 'sqlite_%' ORDER BY name")))
        out << r.at(0).toString();
    return out;
}

QStringList indexNames(sql::Database& db) {
    QStringList out;
    for (const auto& r : db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                                 "name NOT LIKE 'sqlite_%' ORDER BY name")))
        out << r.at(0).toString();
    return out;
}

QStringList columnsOf(sql::Database& db, const QString& table) {
    QStringList out;
    for (const auto& r :
         db.query(QStringLiteral("PRAGMA table_info(%1)").arg(sql::Database::quoteIdentifier(table))))
        out << r.value(QStringLiteral("name")).toString() + QLatin1Char(' ') +
                   r.value(QStringLiteral("type")).toString();
    return out;
}

void writeOldSchema(const QString& path, int version) {
    sql::Database db(path);
    db.transaction([&] {
        Schema::_onCreate(db, version);
        // The steps add up: for version 5 the conditions below 8, 7 and 6 hold, so two visits
        // columns, the server objects and the import queue go, while app_settings stays.
        if (version < 8)
            db.exec(QStringLiteral("ALTER TABLE visits DROP COLUMN creationUnanswered"));
        if (version < 7)
            db.exec(QStringLiteral("ALTER TABLE visits DROP COLUMN serverRefusal"));
        if (version < 6) {
            db.exec(QStringLiteral("DROP TABLE ") + ServerObjects::table);
            db.exec(QStringLiteral("DROP TABLE importEntityQueue"));
        }
        // No earlier version kept the program's own settings apart.
        db.exec(QStringLiteral("DROP TABLE ") + SettingsDbHandler::ownTableName);
        if (version < 5)
            db.exec(QStringLiteral("DROP TABLE app_settings"));
        if (version < 2)
            db.exec(QStringLiteral("ALTER TABLE formInstances DROP COLUMN delay"));
        if (version < 3) {
            db.exec(QStringLiteral("ALTER TABLE visits DROP COLUMN syncStatus"));
            db.exec(QStringLiteral("ALTER TABLE visits DROP COLUMN createdOffline"));
        }
        // A version 3 file gets none of these indexes, a version 4 file all four.
        if (version >= 4) {
            db.exec(QStringLiteral(
                "CREATE INDEX formInstances_pending_index ON formInstances (pendingToSend, hasBeenSend, "
                "isSending);"
                "CREATE INDEX formInstances_visit_index ON formInstances (visitId);"
                "CREATE INDEX formInstances_form_index ON formInstances (originalFormId, formLinkId);"
                "CREATE INDEX formInstances_subform_index ON formInstances (subFormFieldId);"));
        }
        db.setUserVersion(version);
    });
}

void refuseSetting(sql::Database& db, const QString& key) {
    const QString table = SettingsDbHandler::tableOf(key);
    // CREATE TRIGGER takes no bound parameters, so the key becomes a literal with its single
    // quotes doubled. The two-argument arg() fills both places in one pass, so a "%1" within the
    // key stays as it is. The trigger's name is fixed: a second call on the same database fails
    // while the first trigger stands.
    db.execute(QStringLiteral("CREATE TRIGGER refuse_setting BEFORE INSERT ON %1 WHEN NEW.key = '%2' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                   .arg(table, QString(key).replace(QLatin1Char('\''), QStringLiteral("''"))));
}

QStringList storedSettings(sql::Database& db, const QStringList& keys) {
    QStringList out;
    for (const QString& key : keys) {
        const auto rows = db.query(
            QStringLiteral("SELECT value, type FROM %1 WHERE key = ?").arg(SettingsDbHandler::tableOf(key)),
            {key});
        // One entry for each key, in the order given: value 5 with type int reads "5 (int)".
        out << (rows.isEmpty() ? QStringLiteral("(absent)")
                               : QStringLiteral("%1 (%2)").arg(rows.first().at(0).toString(),
                                                               rows.first().at(1).toString()));
    }
    return out;
}
} // namespace store_fixtures
