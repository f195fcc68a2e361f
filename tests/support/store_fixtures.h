#pragma once
// Helpers for tests that look into "Pelmo.db" from the outside.
#include <QStringList>

#include "store/sqlite_db.h"

namespace store_fixtures {
// Names of the tables of a connection, in name order.
QStringList tableNames(sql::Database& db);
// Names of the indexes made by statements (not SQLite's own for primary keys), in name order.
QStringList indexNames(sql::Database& db);
// Columns of a table with their declared types ("name TYPE"), in table order.
QStringList columnsOf(sql::Database& db, const QString& table);
// Writes a file as an older release left it: the schema of that version, with no settings table
// below version 5 and no list of the server's objects below version 6.
void writeOldSchema(const QString& path, int version);
// Makes the store refuse every write of the setting `key` (SQLite's ABORT, as a full disk would),
// until the trigger "refuse_setting" is dropped.
void refuseSetting(sql::Database& db, const QString& key);
// What the file holds for each key, read from its table, not from the cache: "value (type)", or
// "(absent)" when it has no row (an empty text and no row are told apart).
QStringList storedSettings(sql::Database& db, const QStringList& keys);
} // namespace store_fixtures
