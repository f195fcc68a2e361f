#pragma once
#include "store/server_sql.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>
#include <optional>

// The process in which the server's statements run: the program's own binary started with
// runnerSwitch, kept from one statement to the next, reached over a local socket, with a
// connection of its own to the store (secured as every connection is, under ServerSql's rules).
// The operating system bounds what it may take: its address space is limited, and SQLite's
// temporary tables, sorts and statement journals go to files of a private folder once they pass a
// small size, bounded with what the statement writes to the store's log (TempSpace); a log it grew is
// cut back after its answer. A statement that runs past its budget, in its compile or in
// one function call, its commit included, is ended by killing the process; a write it was making
// is rolled back by SQLite's atomic commit, and the next statement gets a fresh process. The rows
// and the answer text are made there and handed over in files of a private folder, read off the
// window's thread.
//
// A statement that may write runs only once the program holds a write turn for it (taken on the
// service's thread, never the window's), until its transaction has ended or its runner is dead:
// the window's own writes and the seller's saves wait for it in the turn's line without blocking
// the window, and land after it in order. It is never stopped for them: only its own error or
// budget ends it short. The write is a transaction of its own that also records a token of the
// request in commitTable; after a kill the token (read by the program) says whether the
// transaction committed, so the answer says exactly whether the write is in the store.
namespace ServerSqlRunner {

inline constexpr char runnerSwitch[] = "--server-sql-runner";
// The runner's record of committed writes: the last write's token and those of push messages not yet
// acknowledged; server SQL may not touch it.
inline constexpr char commitTable[] = "pelmo_server_commits";

// The runner's main(): when the arguments ask for the runner role, runs it and returns its exit
// code; otherwise nothing. Called by main() before anything else (no application object).
std::optional<int> runIfAsked(int argc, char** argv);

// What happens to the rows of a statement.
enum class Kind { Rows, Answer, Discard };

// One statement on the store at `storePath`, within `limits` (its budget in the runner's CPU time,
// and a kill past it as killMarginMs says). Raises sql::SqlError as ServerSql does. A write records
// `token` (messageToken of a push message), or one of its own when 0.
QCoro::Task<QList<sql::Row>> rows(QString storePath, QString statement, QVariantList values,
                                  ServerSql::Limits limits, qint64 token = 0);
QCoro::Task<> discard(QString storePath, QString statement, QVariantList values, ServerSql::Limits limits,
                      qint64 token = 0);
// The answer `prefix` + the rows as a JSON array + `suffix`, compressed and encoded for the
// upload, in a file opened for reading (its name already removed).
QCoro::Task<ServerSql::Answer> answer(QString storePath, QString statement, QString prefix, QString suffix,
                                      ServerSql::Limits limits, qint64 token = 0);

// What names a push message's statement besides the message's id: a digest of its text (and of
// what is bound to it), 16 hex digits. A server numbers its messages anew after its own restart,
// so an id alone may come back with another statement.
QByteArray statementDigest(const QString& text);
// The token of a push message's write, for its statement's digest. Unlike a write's own token, it
// stays in commitTable after later writes, until forgetMessageTokens: a program that ended while the
// message's statement ran finds there whether its write is in the store. An empty digest gives the
// token of the id alone, which marks stored before digests were named.
qint64 messageToken(qint64 messageId, const QByteArray& digest);
enum class Committed { Yes, No, Unknown };
// Whether the write of `token` is in the store; Unknown (with why) when the store could not be read
// (busy, an I/O error): never taken for "not committed".
Committed committed(sql::Database& db, qint64 token, QString* why = nullptr);
// The tokens (messageToken) of answered messages: their rows go.
void forgetMessageTokens(sql::Database& db, const QList<qint64>& tokens);
// Every message's token but those of `kept` goes (at a program's start: the tokens of the messages
// that were not running when the last one ended).
void forgetMessageTokensBut(sql::Database& db, const QList<qint64>& kept);

// How long past its budget the runner may go before it is killed: the runner stops the statement
// itself at its budget of CPU time, this is what ends one that cannot be stopped from inside. It is
// killed too once it has taken wallBudgets times the budget of wall time (it waits for a lock, or
// a loaded machine starves it).
inline constexpr int killMarginMs = 500;
inline constexpr int wallBudgets = 2;

// The binary started as the runner: by default the program's own. Tests may name the program's
// binary from a test binary.
void setProgram(const QString& path);

// Tests: the runner waits this long after each statement has ended (committed) before it replies.
void setReplyHoldForTesting(int ms);

// The process of the runner now (0 when none runs); for tests.
qint64 processId();
// The private folder of the runner's temporary files and of the answers; for tests.
QString temporaryFolder();

} // namespace ServerSqlRunner
