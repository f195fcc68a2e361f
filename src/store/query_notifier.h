#pragma once
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

// The SQL console's model: runs the statements the user types, one after another, and keeps
// their rows, the error of the last one and the history. Listeners hear `changed` after every
// change of its state.
//
// A text runs on a connection of its own in a worker thread, so the window stays responsive and
// `stop` can interrupt it; it sees and changes the same "Pelmo.db" as the rest of the program.
// A text of several statements runs them all, in order; the rows shown are those of the last
// statement that returned rows.
class QueryNotifier : public QObject {
    Q_OBJECT
public:
    explicit QueryNotifier(QObject* parent = nullptr);
    ~QueryNotifier() override;

    // Never raises: a failing statement leaves empty results and its error text.
    QCoro::Task<> executeQuery(const QString& sql, bool isPastQuery = false);
    // Removes the current query from the history and forgets it.
    void deleteQuery();
    // Interrupts the statement that runs now (its error then reads stoppedText).
    void stop();

    const QList<sql::Row>& results() const { return _results; }
    const QStringList& queryHistory() const { return _queryHistory; }
    const QString& error() const { return _error; }
    const std::optional<QString>& currentQuery() const { return _currentQuery; }
    bool isLoading() const { return _isLoading; }
    // Rows written by the statements of the last text that wrote (none when none wrote).
    std::optional<int> changedRows() const { return _changedRows; }
    // How many statements of the last text ran (the failing one included).
    int statementsRun() const { return _statementsRun; }
    // Column names of the first result row, in its order; empty when there are no rows.
    QStringList columns() const;

    static inline const QString stoppedText = QStringLiteral("Consulta detenida por el usuario");

    DatabaseQueue queue;

signals:
    void changed();

private:
    struct Run;
    QList<sql::Row> _results;
    QStringList _queryHistory;
    QString _error;
    std::optional<QString> _currentQuery;
    bool _isLoading = false;
    std::optional<int> _changedRows;
    int _statementsRun = 0;
    std::shared_ptr<Run> _running;
};
