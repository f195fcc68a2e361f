#include "store/query_notifier.h"

#include "core/errors.h"
#include "core/signal_wait.h"
#include "store/database_handler.h"
#include "store/linear_functions.h"
#include "store/store_file_guard.h"
#include "store/store_writer.h"
#include "store/write_turn.h"

#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <mutex>
#include <sqlite3.h>

namespace {
const QRegularExpression& rowWriter() {
    static const QRegularExpression writes(QStringLiteral("^\\s*(INSERT|UPDATE|DELETE|REPLACE)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    return writes;
}
const QRegularExpression& opensTransaction() {
    static const QRegularExpression begins(QStringLiteral("^\\s*(BEGIN|SAVEPOINT)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    return begins;
}
} // namespace

// What one text's run shares between the worker thread and the event loop.
struct QueryNotifier::Run {
    std::mutex lock;
    sqlite3* connection = nullptr; // set while the worker has it open
    bool stopRequested = false;

    QString path;
    QString text;
    QList<sql::Row> rows;
    QString error;
    std::optional<int> changed;
    int statements = 0;
    int failing = 0; // the statement an error belongs to
    bool interrupted = false;

    void interrupt() {
        std::lock_guard<std::mutex> guard(lock);
        stopRequested = true;
        if (connection)
            sqlite3_interrupt(connection);
    }

    // On the worker thread.
    void execute() {
        sqlite3* db = nullptr;
        // The console's writes take their turn at the lock like every writer of the program's (a
        // write of the window's waits for them without blocking), from a statement that may write
        // or opens a transaction until the connection is out of any transaction again; one left
        // open is rolled back by the close before the turn ends.
        WriteTurn::Hold turn;
        try {
            // The seller's SQL may name files (ATTACH): none of the store's but through this connection.
            const int rc = StoreFileGuard::open(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
            if (rc != SQLITE_OK)
                throw sql::SqlError(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
            sqlite3_busy_timeout(db, 5000);
            sql::secureConnection(db);
            sql::registerLinearPatterns(db); // the seller's patterns meet the server's texts here
            {
                std::lock_guard<std::mutex> guard(lock);
                connection = db;
                if (stopRequested)
                    sqlite3_interrupt(db);
            }
            const QByteArray utf8 = text.toUtf8();
            qsizetype offset = 0;
            while (offset < utf8.size()) {
                // Counted before it compiles: a statement that does not compile is still "the" failing one.
                failing = statements + 1;
                sql::Statement statement(db, utf8, &offset);
                if (statement.isEmpty())
                    continue;
                ++statements;
                // Row counts belong to the statements that write rows, not to CREATE or PRAGMA.
                const bool writes = !statement.isReadOnly() && rowWriter().match(statement.text()).hasMatch();
                const int before = sqlite3_total_changes(db);
                if (!turn.held() &&
                    (!statement.isReadOnly() || opensTransaction().match(statement.text()).hasMatch()))
                    turn = WriteTurn::take();
                QList<sql::Row> stepRows;
                while (statement.step())
                    stepRows << statement.row();
                if (turn.held() && sqlite3_get_autocommit(db))
                    turn.release();
                // The rows shown are those of the last statement that returned some: a later
                // statement with columns but no rows does not hide them.
                if (!stepRows.isEmpty())
                    rows = stepRows;
                if (writes && statement.columnCount() == 0)
                    changed = changed.value_or(0) + (sqlite3_total_changes(db) - before);
            }
        } catch (const sql::SqlError& e) {
            interrupted = e.code() == SQLITE_INTERRUPT;
            error = e.message();
        } catch (...) {
            error = currentErrorText();
        }
        std::lock_guard<std::mutex> guard(lock);
        connection = nullptr;
        if (db)
            sqlite3_close_v2(db);
    }
};

QueryNotifier::QueryNotifier(QObject* parent) : QObject(parent) {}

QueryNotifier::~QueryNotifier() {
    if (_running)
        _running->interrupt();
}

void QueryNotifier::stop() {
    if (_running)
        _running->interrupt();
}

QCoro::Task<> QueryNotifier::executeQuery(const QString& sqlRef, bool isPastQuery) {
    const QString sqlText = sqlRef;
    QPointer<QueryNotifier> self(this);
    auto run = [self, sqlText, isPastQuery]() -> QCoro::Task<int> {
        if (!self)
            co_return 0;
        if (!isPastQuery && !self->_queryHistory.contains(sqlText))
            self->_queryHistory << sqlText;
        self->_currentQuery = sqlText;
        self->_isLoading = true;
        emit self->changed();
        if (!self) // a listener may close the console
            co_return 0;

        auto job = std::make_shared<Run>();
        job->text = sqlText;
        try {
            // The main connection first: it makes and upgrades the file the worker opens.
            co_await DatabaseHandler::database();
            co_await StoreWriter::drained(); // the field states typed so far are in the file
            job->path = DatabaseHandler::databasePath();
        } catch (...) {
            job->error = currentErrorText();
        }
        if (job->error.isEmpty()) {
            if (self)
                self->_running = job;
            QThread* worker = QThread::create([job] { job->execute(); });
            QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
            // Listening before the start: a quick statement may end before the next line.
            auto finished = nextSignal(worker, &QThread::finished);
            worker->start();
            co_await finished;
        }
        if (!self)
            co_return 0;
        self->_running.reset();
        self->_results = job->error.isEmpty() ? job->rows : QList<sql::Row>();
        self->_error = job->interrupted ? stoppedText : job->error;
        if (!job->error.isEmpty() && job->failing > 1)
            self->_error = QStringLiteral("Sentencia %1: ").arg(job->failing) + self->_error;
        self->_changedRows = job->changed;
        self->_statementsRun = qMax(job->statements, job->error.isEmpty() ? 0 : job->failing);
        self->_isLoading = false;
        emit self->changed();
        co_return 0;
    };
    co_await queue.enqueue(run);
}

void QueryNotifier::deleteQuery() {
    if (_currentQuery)
        _queryHistory.removeAll(*_currentQuery);
    _currentQuery.reset();
    emit changed();
}

QStringList QueryNotifier::columns() const {
    if (_results.isEmpty())
        return {};
    return _results.first().columns();
}
