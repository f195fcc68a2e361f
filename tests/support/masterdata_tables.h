#pragma once
// Opens "Pelmo.db" (created with the full schema) for tests of the master-data handlers.
#include "store/database_handler.h"
#include "support/test_util.h"

inline sql::Database* openMasterDataDatabase() {
    return runTask(DatabaseHandler::database());
}
