#pragma once
#include <QString>

struct sqlite3;

// A connection whose SQL may name files (the SQL console: ATTACH, VACUUM INTO) opens no file of
// the store but through its own main file: SQLite would open and close any other name of one
// (the -shm as a database, a hard link, a link, the same name spelt otherwise) with a descriptor
// of its own, which drops every lock the program holds on that file. Every file such a connection
// opens or deletes is judged by the file it reaches (StoreFiles::reaches), in a VFS over SQLite's
// own. SQLite reads no name as a URI (sql::urisAreOff), so a `file:` name with its parameters is the
// plain name of the file opened; a name computed by an expression is refused before it runs.
namespace StoreFileGuard {
// Opens the store at `storePath` as sqlite3_open_v2 does (its `flags`) under the guard; the
// connection is then closed with sqlite3_close_v2 as usual.
int open(const QString& storePath, sqlite3** db, int flags);
} // namespace StoreFileGuard
