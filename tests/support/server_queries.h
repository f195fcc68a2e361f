#pragma once
// The server's SQL query over the push link, as the company server sends it: pushed under message
// `id`, waited for until acknowledged, its answer read after the query id exactly as uploaded.
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "support/standin_server.h"
#include "support/test_util.h"

inline QString askOverPush(StandinServer& server, qint64 id, const QString& statement) {
    const QString S = QStringLiteral("!~]");
    const QString queryId = QStringLiteral("q%1").arg(id);
    const int before = int(server.uploads("sqlQueryResults").size());
    EXPECT_EQ(server.pushMessage(QStringList{"EXECUTE_SQL_QUERY", queryId, statement}.join(S) + S, id), 1);
    EXPECT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }, 60000));
    const QStringList answers = server.uploads("sqlQueryResults");
    if (answers.size() != before + 1)
        return QStringLiteral("(%1 answers)").arg(answers.size() - before);
    return answers.last().mid(queryId.size() + S.size());
}
