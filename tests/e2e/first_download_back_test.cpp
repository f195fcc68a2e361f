#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPushButton>
#include <QTest>

#include "core/environments.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/login_page.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/window_login.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

namespace {
int count(const QString& table) {
    auto* db = runTask(DatabaseHandler::database());
    return db->query("SELECT COUNT(*) AS n FROM " + table).first().value("n").toInt();
}

// The tables the first download fills: the catalogues' and every data source's.
QStringList downloadedTables() {
    QStringList tables{"mobileActions",
                       "stateMachineLinks",
                       "visitCategories",
                       "productUnits",
                       "formLinks",
                       "attendanceStatus",
                       "stateMachineNodes",
                       "attendanceStateMachine",
                       "forms",
                       "socialGroups",
                       "dataSources",
                       "pointsOfSales",
                       "prerequisiteLinks",
                       "products",
                       "warehouses",
                       "moneyunits",
                       "prices",
                       "paymentChannels",
                       "invoiceHeaders",
                       "invoiceDetails",
                       "accountsReceivable",
                       "banks",
                       "people"};
    auto* db = runTask(DatabaseHandler::database());
    for (const auto& row : db->query("SELECT tableName FROM dataSources WHERE tableName <> ''"))
        tables << row.at(0).toString();
    return tables;
}
} // namespace

// A fresh install: the user goes back while the configuration screen downloads everything. The
// home screen opens the configuration screen again, which shows the same download going on; no
// catalogue is asked for twice, and every table is whole when it ends.
TEST(FirstDownload, GoingBackDuringItShowsItsProgressAgainAndDownloadsEachCatalogueOnce) {
    StandinServer server;
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::offline)));
    runTask(server.useForClient());
    // Slow enough that the user is back on the home screen before the download ends.
    server.misbehave("GetPointOfSales", "slow", {{"delayMs", 1500}});

    MainWindow window;
    LoginPage* login = openDemoLogin(window);
    ASSERT_TRUE(login);
    QList<QPointer<ConfigurationForm>> opened;
    QObject::connect(window.pages(), &PageStack::topChanged, [&](QWidget* page) {
        if (auto* form = qobject_cast<ConfigurationForm*>(page); form && !opened.contains(form))
            opened << form;
    });
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return !opened.isEmpty() && opened.first()->download()->isSyncing(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return opened.first()->download()->entityStatus().size() >= 3; }, 60000));

    runTask(window.pages()->maybePop());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, 30000)) << "the home screen did not reopen it";
    ASSERT_TRUE(opened.last());
    EXPECT_TRUE(opened.last()->download()->isSyncing());
    ASSERT_TRUE(waitUntil(
        [&] {
            QWidget* top = window.pages()->top();
            return opened.last().isNull() && top && top->objectName() == QLatin1String("home");
        },
        180000))
        << "the download did not end on the home screen";

    // Each catalogue request, with its parameters, once (the owner refresh belongs to each opening).
    QMap<QString, int> asked;
    const QJsonArray requests = server.requests();
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const QJsonObject r = requests.at(i).toObject();
        const QString operation = r.value("operation").toString();
        const QString entity = r.value("entityName").toString();
        if (r.value("service").toString() == QLatin1String("init") && operation != "RetrieveOwnerV3")
            ++asked[operation + " " +
                    QString::fromUtf8(
                        QJsonDocument(r.value("params").toObject()).toJson(QJsonDocument::Compact))];
        else if (entity.startsWith(QLatin1String("requestDataSource")))
            ++asked[entity + " " + r.value("decoded").toString()];
    }
    ASSERT_GT(asked.size(), 20);
    for (auto it = asked.begin(); it != asked.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().left(200).toStdString();

    // Whole: a second download from scratch stores no more and no fewer rows.
    QMap<QString, int> rows;
    for (const QString& table : downloadedTables())
        rows[table] = count(table);
    InitialDownload again;
    runTask(again.sync());
    ASSERT_FALSE(again.hasErrors());
    for (const QString& table : downloadedTables()) {
        EXPECT_GT(count(table), 0) << table.toStdString();
        EXPECT_EQ(rows.value(table, -1), count(table)) << table.toStdString();
    }
}
