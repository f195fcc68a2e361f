/*
 * Types SQL into the query screen, presses its buttons and checks the table, result text, summary
 * and history. A statement goes from the input through the execute button to the notifier behind
 * the static QueryScreen::notifier(), whose loading flag tells when it has ended. The screen is
 * read only after pending events have been processed. The history and the last result outlive a
 * screen, so some tests build a second one to see what it picks up.
 */
#include <gtest/gtest.h>

#include "core/text_clip.h"
#include "screens/shell/query_screen.h"
#include "store/database_handler.h"
#include "store/query_notifier.h"
#include "support/qstring_printer.h"
#include "support/test_util.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace {

sql::Database* db() {
    return runTask(DatabaseHandler::database());
}

// Runs a text to its end: waits for the notifier to stop loading, then processes events so that
// the screen has taken in the result. A failed ASSERT here leaves only this helper; the calling
// test goes on.
void run(QueryScreen& screen, const QString& text) {
    screen.input()->setPlainText(text);
    screen.executeButton()->click();
    ASSERT_TRUE(waitUntil([] { return !QueryScreen::notifier()->isLoading(); }));
    QCoreApplication::processEvents();
}

// Reads the headers by position, so repeated column names are all kept.
QStringList headers(QTableWidget* t) {
    QStringList h;
    for (int c = 0; c < t->columnCount(); ++c)
        h << t->horizontalHeaderItem(c)->text();
    return h;
}

} // namespace

TEST(QueryScreen, RunsWhatTheUserTypesAndShowsRowsCountsAndErrors) {
    // The bank without a name is there to show how NULL is displayed: as the text "null".
    db()->exec("INSERT INTO banks (serverId, name) VALUES (3, 'Banco Uno'), (4, NULL)");
    QueryScreen screen;
    screen.show();

    // The columns must follow the SELECT list, and ORDER BY fixes which bank is in row 0.
    run(screen, "SELECT name, serverId FROM banks ORDER BY serverId");
    EXPECT_EQ(headers(screen.table()), (QStringList{"name", "serverId"}));
    ASSERT_EQ(screen.table()->rowCount(), 2);
    EXPECT_EQ(screen.table()->item(0, 0)->text(), "Banco Uno");
    EXPECT_EQ(screen.table()->item(0, 1)->text(), "3");
    EXPECT_EQ(screen.table()->item(1, 0)->text(), "null");
    EXPECT_EQ(screen.resultText(), "");

    run(screen, "UPDATE banks SET name = 'X'");
    EXPECT_EQ(screen.resultText(), "No data\nFilas modificadas: 2");
    EXPECT_EQ(db()->query("SELECT COUNT(*) AS n FROM banks WHERE name = 'X'").first().value("n").toInt(), 2);

    run(screen, "SELEC nothing");
    EXPECT_TRUE(screen.resultText().startsWith("Error: ")) << screen.resultText().toStdString();
    EXPECT_TRUE(screen.resultText().contains("syntax error")) << screen.resultText().toStdString();

    // The history keeps each statement once, in the order first run; the failing one too.
    run(screen, "UPDATE banks SET name = 'X'");
    // Four runs but three entries, since the UPDATE ran twice.
    ASSERT_EQ(screen.history()->count(), 3);
    EXPECT_EQ(screen.history()->itemText(0), "SELECT name, serverId FROM banks ORDER BY serverId");
    EXPECT_EQ(screen.history()->itemText(2), "SELEC nothing");
    // Running a known statement again selects its existing entry; the UPDATE was second, so the
    // index is 1.
    EXPECT_EQ(screen.history()->currentIndex(), 1);
}

TEST(QueryScreen, HistoryOutlivesTheScreenAndDeleteForgetsTheCurrentStatement) {
    db()->exec("INSERT INTO banks (serverId, name) VALUES (3, 'Banco Uno')");
    {
        // The inner scope destroys this screen before the next is built, so whatever the next one
        // shows was kept outside it.
        QueryScreen first;
        run(first, "SELECT serverId FROM banks");
        run(first, "SELECT name FROM banks");
    }
    QueryScreen again;
    // The typed text is not carried over, though the history and the last result are.
    EXPECT_TRUE(again.input()->toPlainText().isEmpty());
    EXPECT_EQ(again.history()->count(), 2);
    EXPECT_EQ(headers(again.table()), QStringList{"name"});

    // Picking an entry runs it as a past statement: the history stays as it was.
    again.history()->setCurrentIndex(0);
    // Changing the index from code does not make a combo box emit activated, which Qt keeps for a
    // user's choice, so the test emits it.
    emit again.history()->activated(0);
    ASSERT_TRUE(waitUntil([] { return !QueryScreen::notifier()->isLoading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(again.input()->toPlainText(), "SELECT serverId FROM banks");
    EXPECT_EQ(headers(again.table()), QStringList{"serverId"});
    EXPECT_EQ(again.history()->count(), 2);

    EXPECT_TRUE(again.deleteButton()->isEnabled());
    again.deleteButton()->click();
    EXPECT_EQ(again.history()->count(), 1);
    // Deleting leaves no entry current, and with none current the delete button is disabled.
    EXPECT_EQ(again.history()->currentIndex(), -1);
    EXPECT_FALSE(again.deleteButton()->isEnabled());
    EXPECT_EQ(headers(again.table()), QStringList{"serverId"}); // the last result stays
}

TEST(QueryScreen, APickedStatementRunsWholeThoughTheListShowsItCutAndLongNamesHeadACutColumn) {
    // A word past what a label lays out unbroken: the list shows it with a break in it.
    const QString word = QString(120, QLatin1Char('w'));
    // One arg() call fills both %1 places, so the word is the cell's value and also the column's
    // name.
    const QString statement = QStringLiteral("SELECT '%1' AS \"%1\"").arg(word);
    {
        QueryScreen first;
        run(first, statement);
        // A header is cut with lineCut, while the cell further down is cut with displayCut.
        EXPECT_EQ(headers(first.table()), QStringList{TextClip::lineCut(word)});
        // Replaces the long statement's result, so the next screen can show that word only by
        // running the statement again.
        run(first, "SELECT 1 AS n");
    }
    QueryScreen again;
    // The index comes from the notifier's full texts, because the list's own text is cut; both
    // must keep the same order.
    const int index = int(QueryScreen::notifier()->queryHistory().indexOf(statement));
    ASSERT_GE(index, 0);
    EXPECT_NE(again.history()->itemText(index), statement);
    emit again.history()->activated(index);
    ASSERT_TRUE(waitUntil([] { return !QueryScreen::notifier()->isLoading(); }));
    QCoreApplication::processEvents();
    // The input gets the whole statement, not the list's label, which would no longer be the same
    // SQL.
    EXPECT_EQ(again.input()->toPlainText(), statement);
    ASSERT_EQ(again.table()->rowCount(), 1);
    EXPECT_EQ(again.table()->item(0, 0)->text(), TextClip::displayCut(word));
}

TEST(QueryScreen, ColumnsOfTheSameNameShowTheirOwnValues) {
    QueryScreen screen;
    // Two columns share the name a; a lookup by name would put the same value in both cells.
    run(screen, "SELECT 1 AS a, 2 AS a, 'x' AS b");
    EXPECT_EQ(headers(screen.table()), (QStringList{"a", "a", "b"}));
    ASSERT_EQ(screen.table()->rowCount(), 1);
    EXPECT_EQ(screen.table()->item(0, 0)->text(), "1");
    EXPECT_EQ(screen.table()->item(0, 1)->text(), "2");
    EXPECT_EQ(screen.table()->item(0, 2)->text(), "x");
}

TEST(QueryScreen, ATextOfSeveralStatementsRunsThemAllInOrder) {
    QueryScreen screen;
    // Counts as three statements: the comment after the second semicolon and the final semicolon
    // add none.
    run(screen, "INSERT INTO banks (serverId, name) VALUES (1, 'Uno');\n"
                "INSERT INTO banks (serverId, name) VALUES (2, 'Dos'); -- and the count\n"
                "SELECT COUNT(*) AS n FROM banks;");
    ASSERT_EQ(screen.table()->rowCount(), 1);
    EXPECT_EQ(screen.table()->item(0, 0)->text(), "2");
    EXPECT_TRUE(screen.summaryText().startsWith("Sentencias ejecutadas: 3"))
        << screen.summaryText().toStdString();
    EXPECT_EQ(db()->query("SELECT COUNT(*) FROM banks").first().at(0).toInt(), 2);

    // Writes only: the changed rows of all of them.
    run(screen, "UPDATE banks SET name = 'X' WHERE serverId = 1; UPDATE banks SET name = 'Y'");
    // The counts add up: the first UPDATE changes one bank and the second changes both, so 1 + 2 =
    // 3.
    EXPECT_EQ(screen.resultText(), "No data\nFilas modificadas: 3");

    // A failing statement stops the text there and says which one it was.
    run(screen, "DELETE FROM banks WHERE serverId = 1; SELEC mal; DELETE FROM banks");
    // Statements are numbered from 1, so the misspelt one is 2.
    EXPECT_TRUE(screen.resultText().startsWith("Error: Sentencia 2: ")) << screen.resultText().toStdString();
    // One bank left shows both halves: the first DELETE stays in effect, and the last one, which
    // would have emptied the table, never ran.
    EXPECT_EQ(db()->query("SELECT COUNT(*) FROM banks").first().at(0).toInt(), 1);

    // A single statement shows no summary.
    run(screen, "SELECT 1");
    EXPECT_EQ(screen.summaryText(), "");
}

TEST(QueryScreen, TheSummaryAndTheTableShowTheRowsOfTheLastStatementThatReturnedRows) {
    db()->exec("INSERT INTO banks (serverId, name) VALUES (7, 'Banco Siete')");
    QueryScreen screen;
    const QString shownRows =
        "Sentencias ejecutadas: 2. Se muestran las filas de la última que devolvió filas.";
    struct Case {
        const char* text;
        QString summary;
        QString firstCell; // empty: "No data"
    };
    const Case cases[] = {
        // A later statement with columns but no rows does not hide the earlier rows.
        {"SELECT name FROM banks; SELECT serverId FROM banks WHERE serverId = 0", shownRows, "Banco Siete"},
        {"SELECT serverId FROM banks WHERE serverId = 0; SELECT name FROM banks", shownRows, "Banco Siete"},
        {"SELECT name FROM banks WHERE serverId = 0; UPDATE banks SET name = name",
         "Sentencias ejecutadas: 2.", ""},
    };
    // The cases share one screen, so a summary or table left over from the case before would fail
    // the next.
    for (const auto& c : cases) {
        run(screen, c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(screen.summaryText(), c.summary);
        if (QString(c.firstCell).isEmpty()) {
            // SQLite counts a row matched by UPDATE as modified even when its value stays the
            // same, so SET name = name gives 1.
            EXPECT_EQ(screen.resultText(), "No data\nFilas modificadas: 1"); // the one bank, updated
            continue;
        }
        EXPECT_EQ(screen.resultText(), "");
        EXPECT_EQ(headers(screen.table()), QStringList{"name"});
        ASSERT_EQ(screen.table()->rowCount(), 1);
        EXPECT_EQ(screen.table()->item(0, 0)->text(), c.firstCell);
    }
}

TEST(QueryScreen, ALongStatementKeepsTheWindowResponsiveAndCanBeStopped) {
    QueryScreen screen;
    screen.show();
    // The recursion has no end condition, so the statement cannot finish by itself and only the
    // stop button ends it.
    screen.input()->setPlainText(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c");
    screen.executeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return QueryScreen::notifier()->isLoading(); }));
    EXPECT_TRUE(screen.isBusyShown());
    // The event loop goes on while it runs: a timer fires, the stop button is there to press.
    bool ticked = false;
    QTimer::singleShot(50, [&] { ticked = true; });
    ASSERT_TRUE(waitUntil([&] { return ticked; }, 30000));
    // The timer fired while the statement was still running, so the event loop was not blocked by
    // it.
    EXPECT_TRUE(QueryScreen::notifier()->isLoading());
    EXPECT_TRUE(screen.stopButton()->isVisible());
    screen.stopButton()->click();
    ASSERT_TRUE(waitUntil([] { return !QueryScreen::notifier()->isLoading(); }, 10000));
    QCoreApplication::processEvents();
    // A stop is reported in the same way as a failed statement, with the notifier's own text after
    // "Error: ".
    EXPECT_EQ(screen.resultText(), "Error: " + QueryNotifier::stoppedText);
    // The console works on afterwards.
    run(screen, "SELECT 7");
    EXPECT_EQ(screen.table()->item(0, 0)->text(), "7");
}
