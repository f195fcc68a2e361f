#pragma once
#include <QtGlobal>

// What a statement of the statement runner writes to disk is bounded as a whole, like its memory:
// its temporary files (SQLite's sorts, temporary tables, DISTINCT and GROUP BY sets, spilled past a
// small size with temp_store=FILE), its statement journal (inside its write's transaction SQLite
// keeps the first image of every page it changes) and what it writes to the store's log (the runner
// checkpoints nothing while a statement runs). Every write to one goes through a VFS over SQLite's
// own that counts them together, and a write that would take them past the limit fails as a full
// disk would: the statement stops there, its write is rolled back, and the disk is never filled
// by it. The log keeps what the statement added until the runner cuts it back.
namespace TempSpace {
// Makes the counting VFS the process's default (the runner, before its connection opens).
void install();
// The limit for the statement about to run; forgets that an earlier one reached its limit.
void setLimit(qint64 bytes);
// Whether a write was refused for the limit since setLimit.
bool spent();
// What the temporary files hold now with what the statement wrote to the log, and the most they
// held since install.
qint64 held();
qint64 peak();
} // namespace TempSpace
