#include <gtest/gtest.h>

#include "screens/shell/query_screen.h"
#include "store/database_handler.h"
#include "store/query_notifier.h"
#include "support/test_util.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {

sql::Database* db() { return runTask(DatabaseHandler::database()); }

void run(QueryScreen& screen, const QString& text) {
    screen.input()->setPlainText(text);
    screen.executeButton()->click();
    ASSERT_TRUE(waitUntil([] { return !QueryScreen::notifier()->isLoading(); }));
    QCoreApplication::processEvents();
}

QStringList headers(QTableWidget* t) {
    QStringList h;
    for (int c = 0; c < t->columnCount(); ++c)
        h << t->horizontalHeaderItem(c)->text();
    return h;
}

} // namespace

TEST(QueryScreen, RunsWhatTheUserTypesAndShowsRowsCountsAndErrors) {
    db()->exec("INSERT INTO banks (serverId, name) VALUES (3, 'Banco Uno'), (4, NULL)");
    QueryScreen screen;
    screen.show();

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
    ASSERT_EQ(screen.history()->count(), 3);
    EXPECT_EQ(screen.history()->itemText(0), "SELECT name, serverId FROM banks ORDER BY serverId");
    EXPECT_EQ(screen.history()->itemText(2), "SELEC nothing");
    EXPECT_EQ(screen.history()->currentIndex(), 1);
}

TEST(QueryScreen, HistoryOutlivesTheScreenAndDeleteForgetsTheCurrentStatement) {
    db()->exec("INSERT INTO banks (serverId, name) VALUES (3, 'Banco Uno')");
    {
        QueryScreen first;
        run(first, "SELECT serverId FROM banks");
        run(first, "SELECT name FROM banks");
    }
    QueryScreen again;
    EXPECT_TRUE(again.input()->toPlainText().isEmpty());
    EXPECT_EQ(again.history()->count(), 2);
    EXPECT_EQ(headers(again.table()), QStringList{"name"});

    // Picking an entry runs it as a past statement: the history stays as it was.
    again.history()->setCurrentIndex(0);
    emit again.history()->activated(0);
    ASSERT_TRUE(waitUntil([] { return !QueryScreen::notifier()->isLoading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(again.input()->toPlainText(), "SELECT serverId FROM banks");
    EXPECT_EQ(headers(again.table()), QStringList{"serverId"});
    EXPECT_EQ(again.history()->count(), 2);

    EXPECT_TRUE(again.deleteButton()->isEnabled());
    again.deleteButton()->click();
    EXPECT_EQ(again.history()->count(), 1);
    EXPECT_EQ(again.history()->currentIndex(), -1);
    EXPECT_FALSE(again.deleteButton()->isEnabled());
    EXPECT_EQ(headers(again.table()), QStringList{"serverId"}); // the last result stays
}
