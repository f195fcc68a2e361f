// The statement runner is started as the running binary: every binary that can start it (the
// program, each test binary, each bench) must hand the runner's arguments over before anything
// else, or the "runner" is a second copy of that binary, which starts runners of its own.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "store/server_sql_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

QStringList runnerCapableBinaries() {
    QFile list(QStringLiteral(PELMO_RUNNER_BINARIES_FILE));
    if (!list.open(QIODevice::ReadOnly))
        return {};
    QStringList binaries;
    for (const QByteArray& line : list.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            binaries << QString::fromUtf8(line.trimmed());
    return binaries;
}

struct Handover {
    bool answered = false; // its first frame came on the runner's socket
    bool exited = false;
    int code = -1;
};

// Starts `binary` exactly as the program starts its runner (the socket as its standard input, the
// store and this process as its parent), waits for the runner's first frame, closes the socket and
// sees the process end. A binary that does not hand the call over never writes on that socket.
Handover startAsRunner(const QString& binary, const QString& store) {
    Handover h;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return h;
    const QByteArray program = QFile::encodeName(binary);
    const QByteArray storeBytes = QFile::encodeName(store);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(ServerSqlRunner::runnerSwitch),
                    const_cast<char*>(storeBytes.constData()), const_cast<char*>(parent.constData()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (failed) {
        ::close(pair[0]);
        return h;
    }
    // Only a guard against a binary that never answers; a runner answers as soon as its store is
    // open.
    pollfd p{pair[0], POLLIN, 0};
    char byte = 0;
    h.answered = ::poll(&p, 1, 120000) == 1 && ::read(pair[0], &byte, 1) == 1;
    ::close(pair[0]);
    if (!h.answered)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    h.exited = WIFEXITED(status);
    h.code = h.exited ? WEXITSTATUS(status) : -1;
    return h;
}

} // namespace

TEST(RunnerHandover, EveryBinaryThatCanStartTheRunnerRunsAsTheRunnerWhenAsked) {
    const QStringList binaries = runnerCapableBinaries();
    // The program, every test binary and every bench the build made.
    ASSERT_GE(binaries.size(), 3);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& binary : binaries) {
        SCOPED_TRACE(binary.toStdString());
        ASSERT_TRUE(QFile::exists(binary));
        const Handover h = startAsRunner(binary, dir.filePath(QStringLiteral("Pelmo.db")));
        EXPECT_TRUE(h.answered) << "it did not answer as the runner";
        // The program closed the socket: the runner ends, and with a clean status.
        EXPECT_TRUE(h.exited);
        EXPECT_EQ(h.code, 0);
    }
}
