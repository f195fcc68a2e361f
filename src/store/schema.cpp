#include "store/schema.h"

#include "core/debug_log.h"

// Placeholder until the full schema lands: only the settings table.
void Schema::onCreate(sql::Database& db, int) {
    DebugLog::print(QStringLiteral("Creating database tables"));
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT, type TEXT, "
                           "created_at TEXT, updated_at TEXT)"));
}

void Schema::upgradeTable(sql::Database&, int, int) {}
