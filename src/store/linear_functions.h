#pragma once

struct sqlite3;

namespace sql {

// SQLite cannot interrupt a function call, so every function that SQL from outside may call must
// end soon whatever its arguments. SQLite's own are linear in their input but for these, which
// this replaces on a connection by versions that give the same results in linear time (or refuse
// past the connection's limits):
// - printf()/format(): a width or precision past the length limit is refused (SQLite's own pads
//   for seconds past the limit, then gives null);
// - instr(), replace(): a search in linear time (SQLite's own compares the needle at every byte);
// - trim(), ltrim(), rtrim() with a set of characters: the set is looked up, not walked, for each
//   character trimmed;
// Every connection of the program's has these.
void registerLinearFunctions(sqlite3* db);

// - like(), glob(): a pattern is matched piece by piece between its wildcards, each piece found in
//   one pass over the text (SQLite's own tries the rest of the pattern at every place a "%" may
//   end). ASCII case folding, ESCAPE, "_", "?" and "[...]" as SQLite's own.
// Only on the connections where SQL from outside runs (the formula evaluator, row sources, the
// statement runner, the console): a function of the program's in place of SQLite's LIKE and GLOB
// turns off SQLite's use of an index for a prefix pattern, which the program's own queries keep.
void registerLinearPatterns(sqlite3* db);

} // namespace sql
