#pragma once
// Opens "Pelmo.db" (created with the full schema) for a records test.
#include "store/database_handler.h"
#include "support/test_util.h"

inline sql::Database* openFormTables() {
    return runTask(DatabaseHandler::database());
}
