#pragma once
#include <functional>

namespace sql {
class Database;

// Whether an error code says the store cannot take writes: a full disk, a file that can no longer
// be written, a disk that fails.
bool isStorageTrouble(int code);

// The one connection whose writes stand for the store's health: when one of its statements fails
// because the store cannot take writes, `handler` gets that code once, and 0 once a write of it
// lands again (a read, or the rollback of what failed, does not count); then the next failure is
// told again. Another call moves the watch; the connection's end or an empty handler ends it. The
// handler runs on the thread of the statement, inside the wrapper's call.
void watchStorageTrouble(Database& db, std::function<void(int code)> handler);
} // namespace sql
