#include "store/query_notifier.h"

#include "core/errors.h"
#include "store/database_handler.h"

#include <QPointer>
#include <QRegularExpression>
#include <sqlite3.h>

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

        QList<sql::Row> rows;
        QString error;
        std::optional<int> changed;
        try {
            auto* db = co_await DatabaseHandler::database();
            const int before = sqlite3_total_changes(db->handle());
            rows = db->query(sqlText);
            static const QRegularExpression writes(QStringLiteral("^\\s*(INSERT|UPDATE|DELETE|REPLACE)\\b"),
                                                   QRegularExpression::CaseInsensitiveOption);
            if (rows.isEmpty() && writes.match(sqlText).hasMatch())
                changed = sqlite3_total_changes(db->handle()) - before;
        } catch (...) {
            error = currentErrorText();
            rows.clear();
        }
        if (!self)
            co_return 0;
        self->_results = rows;
        self->_error = error;
        self->_changedRows = changed;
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
