#include <gtest/gtest.h>

#include "forms/row_source.h"
#include "store/database_connection.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"
#include "support/cte_chain.h"
#include "support/test_util.h"

// Formulas and row sources run on the window's thread, so each compile and each function call
// must end within their budget: the calls that froze the window for seconds to minutes now end at
// once, with their value or an error that says why.
namespace {
const auto chain = cteChain;

struct Outcome {
    QString value;
    QString error;
};
} // namespace

TEST(BoundedCalls, FormulasAndRowSourcesEndWithinTheirBudget) {
    runTask(DatabaseHandler::database());
    struct Case {
        bool rowSource;
        QString statement;
        QString value; // empty: an error whose text starts with `error`
        QString error;
    };
    QString branches = "SELECT CASE 4499";
    for (int i = 0; branches.size() < DatabaseConnection::maxStatementLength - 40; ++i)
        branches += QString(" WHEN %1 THEN %1").arg(i);
    branches += " END";
    const QList<Case> cases{
        {false,
         "SELECT length(replace(printf('%.*c',1300000,'a'), printf('%.*c',600000,'a'), 'b'))",
         "100002",
         {}},
        {false, "SELECT length(rtrim(printf('%.*c',40000,'x'), printf('%.*c',40000,'y')||'x'))", "0", {}},
        {false, "SELECT printf('%.*c',1000000,'a') LIKE '%'||printf('%.*c',990,'a')||'b'", "0", {}},
        {false, chain(18), {}, "evaluation stopped: "},
        {false, chain(12), {}, "evaluation stopped: "},
        {true, "SELECT printf('%.*c',9000000,'a') LIKE '%'||printf('%.*c',990,'a')||'b' AS r", "0", {}},
        {true, "SELECT printf('%.*c',9000000,'a') GLOB '*'||printf('%.*c',990,'?')||'b' AS r", "0", {}},
        {true, chain(18), {}, {}},
        // The longest statement a row source may be: a compile of thousands of branches.
        {true, branches, "4499", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement.left(100).toStdString());
        // Each case is a keystroke of its own: the event loop turns between them, so a form's
        // budget for one turn (spent by the slow cases before) is whole again.
        waitUntil([] { return false; }, 20);
        Outcome out;
        try {
            if (c.rowSource) {
                const QList<sql::Row> rows = runTask(RowSource::query(c.statement));
                out.value = rows.value(0).at(0).toString();
            } else {
                out.value = DatabaseConnection::evaluate(c.statement).at(0).toString();
            }
        } catch (const sql::SqlError& e) {
            out.error = e.message();
        }
        // An error names the one bound that stopped the call: a time limit reached through an
        // allocation refused at it is not also "out of memory".
        EXPECT_FALSE(out.error.contains(QStringLiteral("time limit")) &&
                     out.error.contains(QStringLiteral("memory")))
            << out.error.toStdString();
        if (c.value.isEmpty())
            EXPECT_TRUE(!out.error.isEmpty() && out.error.startsWith(c.error)) << out.error.toStdString();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Several times slower under a sanitizer: the call may meet its budget instead.
        else if (!out.error.isEmpty())
            EXPECT_TRUE(out.error.contains(QStringLiteral("time limit"))) << out.error.toStdString();
#endif
        else
            EXPECT_EQ(out.value, c.value) << out.error.toStdString();
        // The budget is the thread's CPU time, so a loaded machine does not stop a call that needs
        // little work. How far past its budget a stopped call goes (SQLite's own took 6 s to
        // minutes for each) is bench/statement_budget_bench.cpp's figure.
    }
}
