#include "store/server_sql_runner.h"

#include "core/compressing_writer.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/ordered_json.h"
#include "store/database_handler.h"
#include "store/linear_functions.h"
#include "store/temp_space.h"
#include "store/wal_checkpoint.h"
#include "store/write_turn.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace ServerSqlRunner {
namespace {

// What the runner may map beyond what it holds once started: the statement's heap cap (its
// temporary tables and sorts included), an answer's rows and text, with room to spare.
constexpr qint64 addressSpaceMargin = 1536LL * 1024 * 1024;
// A frame of the socket: a statement of SQLite's longest and its values.
constexpr quint32 maxFrameBytes = 64 * 1024 * 1024;
// How long a runner may take to start and open its connection.
constexpr int startMs = 30000;
// A WAL past this after a statement is truncated, this much in each turn.
constexpr qint64 walLimitBytes = 32LL * 1024 * 1024;
// How long the truncation may take before its runner is ended.
constexpr int tidyMs = 60000;
// Steps of the truncation that cut nothing, in a row, before it is left to the next one; the
// pause between them doubles from tidyPauseMs (about 3 s in all), so that readers of other
// processes that come and go on a loaded machine leave it a moment.
constexpr int tidyRetries = 6;
constexpr int tidyPauseMs = 100;
// Sent by the runner once a statement that may write has compiled; it waits for goByte, sent once
// the program holds a write turn for it.
constexpr qint32 mayWriteCode = -2;
constexpr char goByte = 'g';

enum class Op : qint32 { Rows, Answer, Discard, Tidy };

// Set at the program's end: the service's waits give up.
std::atomic<bool> stopping{false};

struct Request {
    Op op = Op::Rows;
    QString statement;
    QVariantList values;
    ServerSql::Limits limits{};
    QString outPath;
    QString prefix;
    QString suffix;
    // Names the request's write in commitTable; for Tidy, the write to look for there.
    qint64 token = 0;
    // Where a write's reply is put just before its commit: read when the runner died after it.
    QString replyPath;
    // Tests: how long the runner waits before it sends its reply.
    qint32 holdReplyMs = 0;
};

QDataStream& operator<<(QDataStream& s, const Request& r) {
    return s << qint32(r.op) << r.statement << r.values << qint32(r.limits.budgetMs)
             << qint64(r.limits.maxResultBytes) << qint64(r.limits.maxHeapBytes)
             << qint64(r.limits.maxDiskBytes) << r.outPath << r.prefix << r.suffix << r.token << r.replyPath
             << r.holdReplyMs;
}
QDataStream& operator>>(QDataStream& s, Request& r) {
    qint32 op = 0, budget = 0;
    qint64 maxResult = 0, maxHeap = 0, maxDisk = 0;
    s >> op >> r.statement >> r.values >> budget >> maxResult >> maxHeap >> maxDisk >> r.outPath >>
        r.prefix >> r.suffix >> r.token >> r.replyPath >> r.holdReplyMs;
    r.op = Op(op);
    r.limits = {budget, maxResult, maxHeap, maxDisk};
    return s;
}

enum : qint32 { tooLongFlag = 1, walGrewFlag = 2 };

struct Reply {
    qint32 code = SQLITE_OK;
    QString error;
    qint64 rows = 0;
    qint32 flags = 0;
    qint64 walBytes = 0; // the WAL's size once the statement has ended
};

QDataStream& operator<<(QDataStream& s, const Reply& r) {
    return s << r.code << r.error << r.rows << r.flags << r.walBytes;
}
QDataStream& operator>>(QDataStream& s, Reply& r) {
    return s >> r.code >> r.error >> r.rows >> r.flags >> r.walBytes;
}

template <typename T> QByteArray frame(const T& value) {
    QByteArray payload;
    {
        QDataStream s(&payload, QIODevice::WriteOnly);
        s << value;
    }
    const quint32 size = quint32(payload.size());
    QByteArray out(reinterpret_cast<const char*>(&size), sizeof size);
    out += payload;
    return out;
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// When the program stops waiting for the runner: past a CPU time of the runner's (so that a busy
// machine does not end a statement that needs little work), or past a wall-clock time (so that
// one that waits, or is starved, still ends).
struct Deadline {
    qint64 wallNs = 0; // steady clock
    bool byCpu = false;
    clockid_t cpuClock{};
    qint64 cpuNs = 0; // on cpuClock

    static qint64 now(clockid_t clock) {
        timespec t{};
        if (::clock_gettime(clock, &t) != 0)
            return 0;
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    // `cpuMs` of the process `pid` from now (none when 0 or its clock cannot be read), `wallMs`
    // from now.
    static Deadline after(pid_t pid, qint64 cpuMs, qint64 wallMs) {
        Deadline d;
        d.wallNs = sql::steadyNs() + wallMs * 1'000'000;
        if (cpuMs > 0 && pid > 0 && ::clock_getcpuclockid(pid, &d.cpuClock) == 0) {
            d.byCpu = true;
            d.cpuNs = now(d.cpuClock) + cpuMs * 1'000'000;
        }
        return d;
    }
    bool passed() const { return sql::steadyNs() >= wallNs || (byCpu && now(cpuClock) >= cpuNs); }
};

// Reads exactly `size` bytes; false at the end of the stream, an error, or the deadline passed
// (then *late is set). Without a deadline it waits as long as it takes.
bool readAll(int fd, char* out, size_t size, const Deadline* deadline, bool* late) {
    size_t got = 0;
    while (got < size) {
        if (deadline) {
            if (stopping.load())
                return false;
            // What already arrived is read before the deadline is judged: a reply sent just before
            // it is the statement's answer.
            const bool passed = deadline->passed();
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, passed ? 0 : 20);
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0) {
                if (passed) {
                    *late = true;
                    return false;
                }
                continue;
            }
        }
        const ssize_t n = ::read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

template <typename T> bool readFrame(int fd, T* value, const Deadline* deadline, bool* late) {
    quint32 size = 0;
    if (!readAll(fd, reinterpret_cast<char*>(&size), sizeof size, deadline, late) || size > maxFrameBytes)
        return false;
    QByteArray payload(qsizetype(size), Qt::Uninitialized);
    if (!readAll(fd, payload.data(), size, deadline, late))
        return false;
    QDataStream s(payload);
    s >> *value;
    return s.status() == QDataStream::Ok;
}

// ---- The runner's side ------------------------------------------------------------------------

qint64 walBytes(const sql::Database& db) {
    return QFileInfo(db.path() + QStringLiteral("-wal")).size();
}

// The runner's socket.
int runnerChannel = -1;
// The request being served, and whether its write transaction is open.
const Request* serving = nullptr;
bool writing = false;

// Asks the program for a write turn and waits until it holds one.
void awaitTurn() {
    Reply mayWrite;
    mayWrite.code = mayWriteCode;
    char go = 0;
    bool late = false;
    if (!sendAll(runnerChannel, frame(mayWrite)) || !readAll(runnerChannel, &go, 1, nullptr, &late) ||
        go != goByte)
        throw PelmoError(QStringLiteral("the program did not let the write run"));
}

// The WAL back to nothing once its committed pages are in the store: after a statement that was
// stopped or failed (a write's pages that were never committed stay in it at their peak) and after
// a large write, whose checkpoint would otherwise fall to the window's next write. The pages are
// copied first with no lock a writer needs (SQLite's passive checkpoint), so the program's writes
// go on meanwhile; cutting the file back takes a turn. So does the store's sync when a commit came
// while the pages were copied (it then falls to the cut's checkpoint): a save of the seller's
// waits for it in its turn, the window's loop free, rather than in its own sync, which the disk
// holds back as long (the window's thread stood 300-450 ms). A step cuts at most walLimitBytes,
// and the program asks for steps until it is empty, each in a turn of its own: a save waits for
// one step, not for the whole cut (about a millisecond a MB). The last step empties it (SQLite's
// truncating checkpoint); the others have SQLite cut it to what is kept (its journal_size_limit)
// at the commit of a write that starts the log again from its beginning.
void tidy(sql::Database& db) {
    sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    awaitTurn();
    const qint64 size = walBytes(db);
    try {
        if (size <= walLimitBytes) {
            db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        } else {
            db.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(size - walLimitBytes));
            // What came since is copied and readers of older snapshots are waited for, so that the
            // write below starts the log again. Busy (a checkpoint of the program's own is
            // running, or a reader outlasted the wait), the write would only add to the log: the
            // program asks for the step again.
            const auto restart = db.query(QStringLiteral("PRAGMA wal_checkpoint(RESTART)"));
            if (!restart.isEmpty() && restart.first().at(0).toInt() == 0)
                // A write of nothing new: page 1, with the number it holds.
                db.transaction([&db] { db.setUserVersion(db.userVersion()); });
        }
    } catch (...) {
    }
    try {
        db.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(WalCheckpoint::logBytesKept));
    } catch (...) {
    }
}

// Before a statement that may write runs: the program takes a write turn for it, then the write
// becomes a transaction that records the request's token (the one row left by the last write goes).
void writeGate(sql::Database& db) {
    awaitTurn();
    db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    writing = true;
    const QString table = QString::fromLatin1(commitTable);
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (token INTEGER PRIMARY KEY)").arg(table));
    // The last write's own token goes; a message's stays until the program has its acknowledgement
    // delivered (forgetMessageTokens).
    db.exec(QStringLiteral("DELETE FROM %1 WHERE token > 0").arg(table));
    db.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (token) VALUES (?)").arg(table), {serving->token});
}

// The write's reply goes where the program finds it should the runner die after the commit, then
// the transaction commits.
void commitWrite(sql::Database& db, const Request& r, const Reply& reply) {
    // file open: the runner's own file, named by the program in its private folder (0700)
    QFile out(r.replyPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(frame(reply)) < 0 || !out.flush())
        throw PelmoError(QStringLiteral("no room for the reply: ") + out.errorString());
    out.close();
    db.exec(QStringLiteral("COMMIT"));
    writing = false;
}

Reply serve(sql::Database& db, const Request& r) {
    Reply reply;
    const qint64 walBefore = walBytes(db);
    // What it writes to disk: its temporary files, statement journal and log together.
    TempSpace::setLimit(r.limits.maxDiskBytes);
    serving = &r;
    writing = false;
    try {
        switch (r.op) {
        case Op::Tidy:
            tidy(db);
            break;
        case Op::Discard:
            ServerSql::each(
                db, r.statement, r.values,
                [&](const sql::Statement&) {
                    ++reply.rows;
                    return qsizetype(0);
                },
                r.limits);
            break;
        case Op::Rows: {
            // file open: the runner's own file, named by the program in its private folder (0700)
            QFile out(r.outPath);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw PelmoError(QStringLiteral("no room for the rows: ") + out.errorString());
            QDataStream s(&out);
            ServerSql::each(
                db, r.statement, r.values,
                [&](const sql::Statement& st) {
                    const qsizetype held = st.heldBytes();
                    const sql::Row row = st.row();
                    if (reply.rows++ == 0)
                        s << row.columns();
                    s << row.values();
                    return held;
                },
                r.limits);
            if (s.status() != QDataStream::Ok || !out.flush())
                throw PelmoError(QStringLiteral("no room for the rows: ") + out.errorString());
            break;
        }
        case Op::Answer: {
            // file open: the runner's own file, named by the program in its private folder (0700)
            QFile out(r.outPath);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw PelmoError(QStringLiteral("no room for the answer: ") + out.errorString());
            CompressingWriter writer(&out);
            writer.write(r.prefix);
            writer.write(u"[");
            const qsizetype cap = r.limits.maxResultBytes;
            qsizetype length = 2; // the brackets
            ServerSql::each(
                db, r.statement, r.values,
                [&](const sql::Statement& st) {
                    const sql::Row row = st.row();
                    OrderedJson::Object object;
                    object.reserve(row.size());
                    for (int i = 0; i < row.size(); ++i)
                        object.append({row.columns().at(i), row.at(i)});
                    const qsizetype comma = reply.rows++ == 0 ? 0 : 1;
                    if (length + comma > cap)
                        throw OrderedJson::TooLong(QStringLiteral("more than %1 characters").arg(cap));
                    const QString text =
                        OrderedJson::write(QVariant::fromValue(object), cap - length - comma);
                    length += comma + text.size();
                    if (comma)
                        writer.write(u",");
                    writer.write(text);
                    // The rows are not kept: only one that alone passes the cap stops here.
                    return qsizetype(0);
                },
                r.limits);
            writer.write(u"]");
            writer.write(r.suffix);
            writer.finish();
            if (!out.flush())
                throw PelmoError(QStringLiteral("no room for the answer: ") + out.errorString());
            break;
        }
        }
        // Committed last, once its rows or answer are whole.
        if (writing)
            commitWrite(db, r, reply);
    } catch (const OrderedJson::TooLong& e) {
        reply.code = SQLITE_TOOBIG;
        reply.flags |= tooLongFlag;
        reply.error = e.message();
    } catch (const sql::SqlError& e) {
        reply.code = e.code() == SQLITE_OK ? SQLITE_ERROR : e.code();
        reply.error = e.message();
    } catch (const std::bad_alloc&) {
        reply.code = SQLITE_NOMEM;
        reply.error = QStringLiteral("stopped: the statement runner ran out of memory");
    } catch (...) {
        reply.code = SQLITE_ERROR;
        reply.error = currentErrorText();
    }
    if (reply.code != SQLITE_OK && TempSpace::spent()) { // the one bound that stopped it
        reply.code = SQLITE_FULL;
        reply.error = QStringLiteral("stopped: its temporary files, statement journal and log need more than "
                                     "%1 MB of disk")
                          .arg(r.limits.maxDiskBytes / (1024 * 1024));
    }
    if (writing) {
        writing = false;
        try {
            if (db.inTransaction())
                db.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
    }
    serving = nullptr;
    // The reply file stays: should the runner die before this reply reaches the program, the
    // program reads it there (and removes it).
    if (reply.code != SQLITE_OK && !r.outPath.isEmpty())
        QFile::remove(r.outPath);
    reply.walBytes = walBytes(db);
    if (reply.walBytes > walBefore)
        reply.flags |= walGrewFlag;
    return reply;
}

void limitAddressSpace() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // What it maps now (the program's libraries) and the margin.
    QFile statm(QStringLiteral("/proc/self/statm")); // file open: the kernel's own file
    if (!statm.open(QIODevice::ReadOnly))
        return;
    const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
    if (pages <= 0)
        return;
    const rlim_t limit = rlim_t(pages * ::sysconf(_SC_PAGESIZE) + addressSpaceMargin);
    rlimit r{limit, limit};
    ::setrlimit(RLIMIT_AS, &r);
#endif
}

int runnerMain(const QString& storePath) {
    // The socket is the standard input; the standard output goes to the standard error, so that
    // nothing printed can reach the socket.
    const int channel = ::dup(STDIN_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC); // file open: the null device
    if (null >= 0)
        ::dup2(null, STDIN_FILENO);
    ::fcntl(channel, F_SETFD, FD_CLOEXEC);
    limitAddressSpace();
    TempSpace::install();

    std::unique_ptr<sql::Database> db;
    Reply ready;
    try {
        db = std::make_unique<sql::Database>(storePath);
        DatabaseHandler::applyConnectionSettings(*db);
        sql::registerLinearPatterns(db->handle());
        // Temporary tables, sorts and statement journals in files of the runner's private folder
        // past a small size: a write that SQLite runs in bounded memory in autocommit (an UPDATE of
        // any size) runs in bounded memory inside the write's own transaction too, where SQLite
        // keeps a statement journal of every page it touches; kept in memory, that journal would
        // count against the heap cap.
        db->exec(QStringLiteral("PRAGMA temp_store=FILE"));
        // No checkpoint inside a statement's commit: the program asks for one once it has its
        // answer (a large write's checkpoint took seconds past the budget).
        db->exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        runnerChannel = channel;
        ServerSql::setWriteGate(writeGate);
    } catch (...) {
        ready.code = SQLITE_CANTOPEN;
        ready.error = currentErrorText();
    }
    if (!sendAll(channel, frame(ready)) || !db)
        return 1;
    for (;;) {
        Request request;
        bool late = false;
        if (!readFrame(channel, &request, nullptr, &late))
            return 0; // the program closed the socket
        const Reply reply = serve(*db, request);
        if (request.holdReplyMs > 0)
            ::usleep(useconds_t(request.holdReplyMs) * 1000);
        if (!sendAll(channel, frame(reply)))
            return 0;
    }
}

// ---- The program's side -----------------------------------------------------------------------

std::pair<dev_t, ino_t> fileId(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

struct Outcome {
    Reply reply;
    bool killed = false;   // ended at its deadline
    bool starved = false;  // that deadline was the wall clock's, not its CPU time's
    bool notEnded = false; // its runner ended from outside, or its write's fate is unknown
    bool mayWrite = false; // the statement was let write
};

// The runner process and the thread that talks to it: every exchange runs there, one at a time,
// so the window's thread only hands over a statement and takes back what came of it.
class Service {
public:
    static Service& instance() {
        static Service* service = new Service; // outlives the statics: the end may still ask
        return *service;
    }

    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_thread.joinable()) {
            _ended = false;
            _thread = std::thread([this] {
                loop();
                _ended = true;
            });
        }
        _jobs.push_back(std::move(job));
        _wake.notify_one();
    }

    // At the program's end: the runner is killed (a write it was making is rolled back by SQLite),
    // the jobs left are dropped, the thread ends.
    void stop() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> guard(_lock);
            _ending = true;
            stopping.store(true);
            _jobs.clear();
            _wake.notify_one();
            thread.swap(_thread);
        }
        if (const pid_t pid = _pid.load())
            ::kill(pid, SIGKILL);
        if (thread.joinable())
            WriteTurn::join(thread, _ended); // the thread may wait for the window's turn
        end();
    }

    bool ending() {
        std::lock_guard<std::mutex> guard(_lock);
        return _ending;
    }

    // On the service's thread: waits `ms`, less when the program ends or a statement waits to run.
    // False when cut short.
    bool pause(int ms) {
        std::unique_lock<std::mutex> guard(_lock);
        return !_wake.wait_for(guard, std::chrono::milliseconds(ms),
                               [this] { return _ending || !_jobs.empty(); });
    }

    // On the service's thread only. The runner is ended past `cpuMs` of its CPU time (none when
    // 0) or `wallMs` of wall time, a commit under way included. A write runs while this thread
    // holds a write turn for it, until it has ended or its runner is dead; so does a tidy's cut.
    // The seller's saves wait for it in the turn's line, the window's loop free.
    Outcome exchange(const QString& storePath, const Request& request, qint64 cpuMs, qint64 wallMs) {
        Outcome outcome;
        // Another store, or the same path on a new file (removed and made again): a fresh runner.
        // So too for a runner that died while it waited: the request has not reached it.
        if (_storePath != storePath || fileId(storePath) != _storeId || !alive())
            end();
        // Declared before anything that may end the runner: let go only once it is dead.
        WriteTurn::Hold turn;
        bool sent = false;
        for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
            if (!_pid.load()) {
                QString why;
                if (!start(storePath, &why)) {
                    outcome.reply.code = SQLITE_CANTOPEN;
                    outcome.reply.error = QStringLiteral("the statement runner did not start: ") + why;
                    outcome.notEnded = true;
                    return outcome;
                }
            }
            sent = sendAll(_channel, frame(request));
            if (!sent)
                end(); // it ended before it took the request: the request goes to a fresh one
        }
        if (!sent) {
            outcome.reply.code = SQLITE_ERROR;
            outcome.reply.error = QStringLiteral("the statement runner ended: ") + endedWhy();
            outcome.notEnded = true;
            return outcome;
        }
        bool late = false;
        Deadline deadline = Deadline::after(_pid.load(), cpuMs, wallMs);
        while (readFrame(_channel, &outcome.reply, &deadline, &late)) {
            if (outcome.reply.code != mayWriteCode)
                return outcome;
            outcome.mayWrite = true;
            if (!turn.held())
                turn = WriteTurn::take();
            if (!sendAll(_channel, QByteArray(1, goByte)))
                break;
        }
        outcome.killed = late;
        outcome.starved = late && !(deadline.byCpu && Deadline::now(deadline.cpuClock) >= deadline.cpuNs);
        outcome.reply.code = late ? SQLITE_INTERRUPT : SQLITE_ERROR;
        outcome.reply.error = late ? QString() : QStringLiteral("the statement runner ended: ") + endedWhy();
        outcome.notEnded = !late;
        if (late)
            end();
        return outcome;
    }

    void setFolder(const QString& folder, const QString& program) {
        std::lock_guard<std::mutex> guard(_lock);
        _folder = folder;
        _program = program;
    }

    qint64 pid() const { return _pid.load(); }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> guard(_lock);
                _wake.wait(guard, [this] { return _ending || !_jobs.empty(); });
                if (_ending)
                    return;
                job = std::move(_jobs.front());
                _jobs.pop_front();
            }
            job();
        }
    }

    bool start(const QString& storePath, QString* why) {
        QString program, folder;
        {
            std::lock_guard<std::mutex> guard(_lock);
            if (_ending) {
                *why = QStringLiteral("the program is ending");
                return false;
            }
            program = _program;
            folder = _folder;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // Its temporary folder is the private one.
        const QByteArray programBytes = QFile::encodeName(program);
        const QByteArray store = QFile::encodeName(storePath);
        QList<QByteArray> environment;
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "SQLITE_TMPDIR=", 14) != 0)
                environment << QByteArray(*e);
        environment << "SQLITE_TMPDIR=" + QFile::encodeName(folder);
        environment << "TMPDIR=" + QFile::encodeName(folder);
        std::vector<char*> envp;
        for (QByteArray& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const QByteArray parent = QByteArray::number(qint64(::getpid()));
        char* argv[] = {const_cast<char*>(programBytes.constData()), const_cast<char*>(runnerSwitch),
                        const_cast<char*>(store.constData()), const_cast<char*>(parent.constData()), nullptr};
        // Spawned, not forked: a copy of the program's memory map would hold the window's thread
        // while it is made.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
        pid_t pid = 0;
        const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed) {
            *why = QString::fromLocal8Bit(std::strerror(failed));
            ::close(pair[0]);
            ::close(pair[1]);
            return false;
        }
        ::close(pair[1]);
        _channel = pair[0];
        _pid.store(pid);
        _storePath = storePath;
        _storeId = fileId(storePath);
        Reply ready;
        bool late = false;
        const Deadline started = Deadline::after(0, 0, startMs);
        if (!readFrame(_channel, &ready, &started, &late)) {
            *why = late ? QStringLiteral("it did not answer") : endedWhy();
            end();
            return false;
        }
        if (ready.code != SQLITE_OK) {
            *why = ready.error;
            end();
            return false;
        }
        return true;
    }

    // Whether the runner is still there (one that ended is reaped here).
    bool alive() {
        const pid_t pid = _pid.load();
        if (pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid)
            return true;
        _pid.store(0);
        return false;
    }

    // Why the runner ended, once it has (waited for a moment).
    QString endedWhy() {
        const pid_t pid = _pid.load();
        if (pid <= 0) {
            end();
            return QStringLiteral("it was not running");
        }
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 200 && !stopping.load() && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
            ::usleep(5000);
        QString why;
        if (done == pid && WIFSIGNALED(status))
            why = QStringLiteral("it was ended by signal %1 (its memory limit?)").arg(WTERMSIG(status));
        else if (done == pid && WIFEXITED(status))
            why = QStringLiteral("it exited with code %1").arg(WEXITSTATUS(status));
        else
            why = QStringLiteral("it closed its socket");
        if (done == pid)
            _pid.store(0);
        end();
        return why;
    }

    void end() {
        if (_channel >= 0) {
            ::close(_channel);
            _channel = -1;
        }
        if (const pid_t pid = _pid.exchange(0)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        _storePath.clear();
    }

    std::mutex _lock;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    std::thread _thread;
    std::atomic<bool> _ended = false; // set by the thread as its last step
    bool _ending = false;
    QString _folder;
    QString _program;
    // The service thread's own, but for the pid the end may kill.
    std::atomic<pid_t> _pid{0};
    int _channel = -1;
    QString _storePath;
    std::pair<dev_t, ino_t> _storeId{};
};

// The private folder: the runner's temporary files and the rows and answers it hands over.
QTemporaryDir& folder() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelmo-sql-XXXXXX"));
    return dir;
}

QString& program() {
    static QString path;
    return path;
}

void prepare() {
    static const bool prepared = [] {
        if (program().isEmpty())
            program() = QCoreApplication::applicationFilePath();
        Service::instance().setFolder(folder().path(), program());
        qAddPostRoutine([] { Service::instance().stop(); });
        return true;
    }();
    Q_UNUSED(prepared);
}

std::atomic<int> holdReplyMs{0};

QString nextPath(const char* kind) {
    static std::atomic<quint64> counter{0};
    return folder().path() + QStringLiteral("/%1-%2").arg(QLatin1String(kind)).arg(++counter);
}

// A write whose runner died before it answered, looked for in the store by its token (a read on a
// connection of the program's own, at once: the answer does not wait for a fresh runner):
// committed, its answer is the reply it left before the commit; not committed, it stays stopped
// (or ended); unknown, the answer says so.
void settle(Outcome* outcome, const QString& storePath, qint64 token, const QString& replyPath) {
    QString why;
    Committed found = Committed::Unknown;
    try {
        sql::Database db(storePath);
        sqlite3_busy_timeout(db.handle(), 2000);
        found = committed(db, token, &why);
    } catch (const std::exception& e) {
        why = errorText(e);
    }
    if (found == Committed::No)
        return;
    outcome->killed = false;
    outcome->reply.code = SQLITE_ERROR;
    if (found == Committed::Unknown) {
        outcome->notEnded = true;
        outcome->reply.error =
            QStringLiteral("the statement runner was ended, and whether its write is in the store could "
                           "not be checked: ") +
            why;
        return;
    }
    outcome->notEnded = false; // its write is in the store: it ended
    Reply done;
    // file open: the runner's own file, named by the program in its private folder (0700)
    QFile in(replyPath);
    bool late = false;
    const bool read = in.open(QIODevice::ReadOnly) && readFrame(in.handle(), &done, nullptr, &late);
    if (read && done.code == SQLITE_OK)
        outcome->reply = done;
    else
        outcome->reply.error =
            QStringLiteral("the statement's write is in the store, but its answer was lost");
}

// Runs the request on the service's thread; `then` turns what came of it into the result there.
template <typename T>
QFuture<std::shared_ptr<T>> submit(const QString& storePath, Request request,
                                   std::function<T(const Outcome&)> then) {
    prepare();
    if (!folder().isValid())
        throw sql::SqlError(QStringLiteral("no private folder for the statement runner: ") +
                                folder().errorString(),
                            SQLITE_CANTOPEN);
    auto promise = std::make_shared<QPromise<std::shared_ptr<T>>>();
    QFuture<std::shared_ptr<T>> future = promise->future();
    promise->start();
    if (request.token == 0)
        request.token = qint64(QRandomGenerator::global()->generate64() >> 1) | 1;
    request.replyPath = nextPath("reply");
    request.holdReplyMs = holdReplyMs.load();
    Service& service = Service::instance();
    service.post([&service, promise, storePath, request = std::move(request), then] {
        try {
            const qint64 budgetMs = request.limits.budgetMs;
            const qint64 wallMs = wallBudgets * budgetMs + killMarginMs;
            Outcome outcome = service.exchange(storePath, request, budgetMs + killMarginMs, wallMs);
            const bool ended = outcome.killed || !service.pid(); // its runner was ended on the way
            if (ended && outcome.mayWrite)
                settle(&outcome, storePath, request.token, request.replyPath);
            QFile::remove(request.replyPath);
            try {
                promise->addResult(std::make_shared<T>(then(outcome)));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
            // Answered first. A statement stopped or failed may have left the WAL at its peak, a
            // large write at its size: the runner (a fresh one if it was ended) truncates it
            // before the next statement runs, so neither the disk nor the window's next write
            // pays for it.
            if ((ended || (outcome.reply.code != SQLITE_OK && (outcome.reply.flags & walGrewFlag)) ||
                 outcome.reply.walBytes > walLimitBytes) &&
                !service.ending()) {
                Request tidy;
                tidy.op = Op::Tidy;
                tidy.limits = request.limits;
                // A step at a time, each in a turn of its own. A step that cut nothing (a
                // checkpoint of the program's own was running, or a reader held old pages) is
                // asked for again a few times, the turn given back between and for longer each time.
                qint64 left = std::numeric_limits<qint64>::max();
                int stalled = 0;
                try {
                    while (!service.ending()) {
                        const Outcome step = service.exchange(storePath, tidy, 0, tidyMs);
                        if (step.killed || step.reply.code != SQLITE_OK || step.reply.walBytes == 0)
                            break;
                        if (step.reply.walBytes < left) {
                            left = step.reply.walBytes;
                            stalled = 0;
                            continue;
                        }
                        // A statement that waits runs first: its own tidy takes the cut up again.
                        if (++stalled >= tidyRetries || !service.pause(tidyPauseMs << (stalled - 1)))
                            break;
                    }
                } catch (...) {
                }
            }
            return;
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
        }
    });
    return future;
}

// What the caller hears of a statement that did not end well.
void raise(const Outcome& outcome, const ServerSql::Limits& limits) {
    const Reply& reply = outcome.reply;
    // Ended from outside: the one limit it passed, its CPU time or (waiting, or starved on a loaded
    // machine) the wall clock's.
    if (outcome.killed && outcome.starved)
        throw sql::SqlError(QStringLiteral("stopped after %1 ms of wall time, its time limit")
                                .arg(wallBudgets * limits.budgetMs + killMarginMs),
                            SQLITE_INTERRUPT);
    if (outcome.killed)
        throw sql::SqlError(QStringLiteral("stopped after %1 ms, its time limit").arg(limits.budgetMs),
                            SQLITE_INTERRUPT);
    if (reply.flags & tooLongFlag)
        throw ServerSql::AnswerTooLong(reply.error, reply.code);
    if (reply.code != SQLITE_OK && outcome.notEnded)
        throw ServerSql::NotEnded(reply.error, reply.code);
    if (reply.code != SQLITE_OK)
        throw sql::SqlError(reply.error, reply.code);
}

QList<sql::Row> readRows(const QString& path, qint64 count) {
    QList<sql::Row> rows;
    // file open: the runner's own file, named by the program in its private folder (0700)
    QFile in(path);
    if (count > 0) {
        if (!in.open(QIODevice::ReadOnly))
            throw sql::SqlError(QStringLiteral("the rows cannot be read: ") + in.errorString(), SQLITE_IOERR);
        QDataStream s(&in);
        QStringList columns;
        s >> columns;
        const auto shared = std::make_shared<const QStringList>(std::move(columns));
        rows.reserve(count);
        for (qint64 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
            QVariantList values;
            s >> values;
            rows.append(sql::Row(shared, std::move(values)));
        }
        if (s.status() != QDataStream::Ok)
            throw sql::SqlError(QStringLiteral("the rows cannot be read"), SQLITE_IOERR);
    }
    QFile::remove(path);
    return rows;
}

} // namespace

Committed committed(sql::Database& db, qint64 token, QString* why) {
    try {
        const QString table = QString::fromLatin1(commitTable);
        // Read in one transaction: the table's presence and the row agree.
        const auto read = [&] {
            if (db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"),
                         {table})
                    .isEmpty())
                return Committed::No; // no write ever committed
            return db.query(QStringLiteral("SELECT 1 FROM %1 WHERE token = ?").arg(table), {token}).isEmpty()
                       ? Committed::No
                       : Committed::Yes;
        };
        return db.transaction(read, "DEFERRED");
    } catch (const std::exception& e) {
        if (why)
            *why = errorText(e);
        return Committed::Unknown;
    }
}

QByteArray statementDigest(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(8).toHex();
}

qint64 messageToken(qint64 messageId, const QByteArray& digest) {
    qint64 bits = messageId;
    if (!digest.isEmpty()) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArray::number(messageId) + ':' + digest);
        const QByteArray sum = hash.result();
        bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | quint8(sum.at(i));
    }
    // Below zero, apart from the writes' own tokens.
    return -(bits & 0x3fffffffffffffffLL) - 1;
}

void forgetMessageTokens(sql::Database& db, const QList<qint64>& tokens) {
    const QString table = QString::fromLatin1(commitTable);
    if (tokens.isEmpty() ||
        db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
            .isEmpty())
        return;
    for (qint64 token : tokens)
        db.execute(QStringLiteral("DELETE FROM %1 WHERE token = ?").arg(table), {token});
}

void forgetMessageTokensBut(sql::Database& db, const QList<qint64>& kept) {
    const QString table = QString::fromLatin1(commitTable);
    if (db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
            .isEmpty())
        return;
    QStringList marks;
    QVariantList tokens;
    for (qint64 token : kept) {
        marks << QStringLiteral("?");
        tokens << token;
    }
    db.execute(
        QStringLiteral("DELETE FROM %1 WHERE token < 0 AND token NOT IN (%2)").arg(table, marks.join(u',')),
        tokens);
}

std::optional<int> runIfAsked(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], runnerSwitch) != 0)
        return std::nullopt;
    // Ends with the program, however the program ends; and not at all if it has already ended.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (qint64(::getppid()) != QByteArray(argv[3]).toLongLong())
        return 1;
    return runnerMain(QFile::decodeName(argv[2]));
}

QCoro::Task<QList<sql::Row>> rows(QString storePath, QString statement, QVariantList values,
                                  ServerSql::Limits limits, qint64 token) {
    Request request;
    request.token = token;
    request.op = Op::Rows;
    request.statement = std::move(statement);
    request.values = std::move(values);
    request.limits = limits;
    request.outPath = nextPath("rows");
    const QString path = request.outPath;
    std::function<QList<sql::Row>(const Outcome&)> then = [path, limits](const Outcome& outcome) {
        if (outcome.reply.code != SQLITE_OK)
            QFile::remove(path);
        raise(outcome, limits);
        return readRows(path, outcome.reply.rows);
    };
    const auto future = submit(storePath, std::move(request), std::move(then));
    const std::shared_ptr<QList<sql::Row>> result = co_await future;
    co_return std::move(*result);
}

QCoro::Task<> discard(QString storePath, QString statement, QVariantList values, ServerSql::Limits limits,
                      qint64 token) {
    Request request;
    request.token = token;
    request.op = Op::Discard;
    request.statement = std::move(statement);
    request.values = std::move(values);
    request.limits = limits;
    std::function<bool(const Outcome&)> then = [limits](const Outcome& outcome) {
        raise(outcome, limits);
        return true;
    };
    const auto future = submit(storePath, std::move(request), std::move(then));
    co_await future;
}

QCoro::Task<ServerSql::Answer> answer(QString storePath, QString statement, QString prefix, QString suffix,
                                      ServerSql::Limits limits, qint64 token) {
    Request request;
    request.token = token;
    request.op = Op::Answer;
    request.statement = std::move(statement);
    request.limits = limits;
    request.outPath = nextPath("answer");
    request.prefix = std::move(prefix);
    request.suffix = std::move(suffix);
    const QString path = request.outPath;
    std::function<qint64(const Outcome&)> then = [path, limits](const Outcome& outcome) {
        if (outcome.reply.code != SQLITE_OK)
            QFile::remove(path);
        raise(outcome, limits);
        return outcome.reply.rows;
    };
    const auto future = submit(storePath, std::move(request), std::move(then));
    const qint64 count = *(co_await future);
    // Opened, then its name removed: the file goes when the upload lets it go.
    // file open: the runner's own file, named by the program in its private folder (0700)
    auto file = std::make_shared<QFile>(path);
    const bool opened = file->open(QIODevice::ReadOnly);
    QFile::remove(path);
    if (!opened)
        throw sql::SqlError(QStringLiteral("the answer cannot be read: ") + file->errorString(),
                            SQLITE_IOERR);
    co_return ServerSql::Answer{count, file};
}

void setProgram(const QString& path) {
    program() = path;
    Service::instance().setFolder(folder().path(), path);
}

void setReplyHoldForTesting(int ms) {
    holdReplyMs = ms;
}

qint64 processId() {
    return Service::instance().pid();
}

QString temporaryFolder() {
    return folder().path();
}

} // namespace ServerSqlRunner
