#pragma once
#include <QtGlobal>

// The statement runner's temporary files (SQLite's sorts, temporary tables, DISTINCT and GROUP BY
// sets, spilled past a small size with temp_store=FILE) are bounded like its memory: every write
// to one goes through a VFS over SQLite's own that counts what they hold together, and a write
// that would take them past the limit fails as a full disk would, so the statement stops there
// and the disk is never filled by it. A statement journal is not counted: it holds each page of
// the store at most once, so the store's own size bounds it.
namespace TempSpace {
// Makes the counting VFS the process's default (the runner, before its connection opens).
void install();
// The limit for the statement about to run; forgets that an earlier one reached its limit.
void setLimit(qint64 bytes);
// Whether a write was refused for the limit since setLimit.
bool spent();
// What the temporary files hold now, and the most they held since install (tests).
qint64 held();
qint64 peak();
} // namespace TempSpace
