#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QtGlobal>
#include <optional>

// The ids of the server's push messages, each taken once whatever the link does. The server sends
// every message it still holds again at each connect, so one id can arrive while the first copy
// waits in line, runs, or has run and its acknowledgement is on its way.
//
// Also the mark of the server's statements: the id of a message whose statement starts is stored
// before the statement runs, and stays until the server has taken the message's acknowledgement,
// when it goes with the statement's commit token. An id still marked when the program starts
// belonged to a message the server will send again; it stays marked, whatever runs in between,
// until that message comes again and its acknowledgement is delivered. Two small settings writes
// per statement, not synced on their own (see storeMarks).
class PushMessageIds {
public:
    enum class Arrival {
        Taken,     // new: handle it
        InHand,    // waiting, running, or answered: drop the copy
        Unanswered // handled, but its acknowledgement did not reach the server: acknowledge again
    };
    // A message came over the link.
    static Arrival arrive(qint64 id);
    // The handler of the message ended; an id it did not acknowledge is let go, so that the
    // server's next copy is handled again.
    static void handled(qint64 id);
    // The acknowledgement of the message is sent; `delivered` once the server took it.
    static void acknowledging(qint64 id);
    static void acknowledged(qint64 id, bool delivered);

    // Reads the stored marks, once per program, and clears the commit tokens of every message not
    // marked: a token speaks only for the message whose statement was running when a program
    // ended. Done at the link's start, and before the first statement's at the latest.
    static QCoro::Task<> load();
    // A statement is named by its message's id and the digest of its text
    // (ServerSqlRunner::statementDigest): another statement under a marked id is another message.
    // How many runs of the statement the program did not outlive (0: none was marked when it last
    // ended; 2: it was marked again after a run that the program did not outlive).
    static QCoro::Task<int> diedRunning(qint64 id, QByteArray digest);
    // The commit token that tells whether the statement's write is in the store, when one speaks
    // for it: it was marked when a program ended (diedRunning, read first), or this program ran it
    // and the server has not taken its acknowledgement. None for any other statement.
    static std::optional<qint64> tokenFor(qint64 id, const QByteArray& digest);
    // Marks the statement as running (`runs` 2 for a run after one the program did not outlive);
    // ends once the mark is stored. The mark of another statement under the id goes, with its token.
    static QCoro::Task<> markRunning(qint64 id, QByteArray digest, int runs = 1);
    // The message's answer is decided: its statement ended, so its mark no longer counts a run that
    // ended a program. The mark and the commit token stay until the acknowledgement is delivered.
    static QCoro::Task<> answered(qint64 id);
    // The message's statement did not end by itself (its runner ended from outside, or whether its
    // write is in the store is unknown): it is left unanswered and counts as a run that ended a
    // program, so that the next copy is judged by its token and one that never ends is refused.
    static void notEnded(qint64 id);

    // Tests: forget every id, and read the stored marks again as a new program would.
    static void resetForTesting();
};
