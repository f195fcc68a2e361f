#pragma once
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <optional>

// The SQL console's model: runs the statements the user types, one after another, and keeps
// their rows, the error of the last one and the history. Listeners hear `changed` after every
// change of its state.
class QueryNotifier : public QObject {
    Q_OBJECT
public:
    explicit QueryNotifier(QObject* parent = nullptr) : QObject(parent) {}

    // Never raises: a failing statement leaves empty results and its error text.
    QCoro::Task<> executeQuery(const QString& sql, bool isPastQuery = false);
    // Removes the current query from the history and forgets it.
    void deleteQuery();

    const QList<sql::Row>& results() const { return _results; }
    const QStringList& queryHistory() const { return _queryHistory; }
    const QString& error() const { return _error; }
    const std::optional<QString>& currentQuery() const { return _currentQuery; }
    bool isLoading() const { return _isLoading; }
    // Rows written by the last statement when it was an INSERT, UPDATE, DELETE or REPLACE.
    std::optional<int> changedRows() const { return _changedRows; }
    // Column names of the first result row, in its order; empty when there are no rows.
    QStringList columns() const;

    DatabaseQueue queue;

signals:
    void changed();

private:
    QList<sql::Row> _results;
    QStringList _queryHistory;
    QString _error;
    std::optional<QString> _currentQuery;
    bool _isLoading = false;
    std::optional<int> _changedRows;
};
