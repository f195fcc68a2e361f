#pragma once
#include "store/sqlite_db.h"

// The local schema: the creation steps of a new database and the upgrade steps of an old one.
// Each runs inside the caller's transaction and raises on the first failing statement.
class Schema {
public:
    static void onCreate(sql::Database& db, int version);
    static void upgradeTable(sql::Database& db, int oldVersion, int newVersion);
};
