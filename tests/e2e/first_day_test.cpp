#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/environments.h"
#include "platform/package_info.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/login_page.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/window_login.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

namespace {
// The table name is joined into the SQL text because a bound value cannot stand for an identifier;
// callers here pass only the fixed names of kFilled. COUNT(*) gives one row even for an empty
// table, so first() has a row to read.
int count(const QString& table) {
    auto* db = runTask(DatabaseHandler::database());
    return db->query("SELECT COUNT(*) AS n FROM " + table).first().value("n").toInt();
}

// The tables the stand-in fills, with the catalogue that fills each.
const QList<QPair<QString, QString>> kFilled{
    {"mobileActions", "GetMobileActions"},
    {"stateMachineLinks", "ListStateMachineLink"},
    {"visitCategories", "ListVisitCategories"},
    {"productUnits", "ListProductUnits"},
    {"formLinks", "ListFormsLinks"},
    {"attendanceStatus", "ListAttendaceStatus"},
    {"stateMachineNodes", "ListStateMachineNodes"},
    {"attendanceStateMachine", "ListAttendanceStatusStateMachine"},
    {"forms", "ListForms"},
    {"socialGroups", "ListSocialGroups"},
    {"dataSources", "ListDataSources"},
    {"pointsOfSales", "GetPointOfSales"},
    {"prerequisiteLinks", "ListLinkPrerequisite"},
    {"products", "GetProducts"},
    {"warehouses", "ListWarehouses"},
    {"moneyunits", "ListMoneyUnits"},
    {"prices", "GetPrices"},
    {"paymentChannels", "ListPaymentChannels"},
    {"invoiceHeaders", "ListInvoiceHeadersOfCustomersInAgenda"},
    {"invoiceDetails", "ListInvoiceDetailsOfCustomersInAgenda"},
    {"accountsReceivable", "ListAccountsReceivableOfCustomersInAgenda"},
    {"banks", "ListBanks"},
    {"people", "GetPeople"},
};
} // namespace

// A fresh install: login with the demo account on "Pruebas offline", the configuration screen
// downloads everything by itself, and the home screen follows.
// With PELMO_SHELL_SHOTS set to a directory, the window looks as the program shows it (its theme,
// 1024 by 720) and the configuration screen is saved there halfway through the download
// (docs/screenshot-configuration.png is taken this way under Xvfb).
TEST(FirstDay, LoginDownloadsEveryEntityInOrderAndShowsHome) {
    const QString shots = qEnvironmentVariable("PELMO_SHELL_SHOTS");
    if (!shots.isEmpty()) {
        Theme::apply(*qApp);
        QCoreApplication::setApplicationVersion(QStringLiteral(PELMO_VERSION));
        PackageInfo::setCurrent(
            {QStringLiteral("Pelmo"), QStringLiteral(PELMO_VERSION), QStringLiteral(PELMO_BUILD_NUMBER)});
    }
    // Declared before the window, so it is destroyed after it and still exists while the window is
    // torn down.
    StandinServer server;
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::offline)));
    runTask(server.useForClient()); // the offline environment's addresses, on this test's ports

    MainWindow window;
    LoginPage* login = shots.isEmpty() ? openDemoLogin(window) : openDemoLogin(window, QSize(1024, 720));
    ASSERT_TRUE(login);
    ASSERT_TRUE(login->loginButton()->isEnabled());

    QStringList reached;
    // Goes back to null when the form is destroyed, which is how the test sees that the screen has
    // closed.
    QPointer<ConfigurationForm> config;
    QObject::connect(window.pages(), &PageStack::topChanged, [&](QWidget* page) {
        if (auto* form = qobject_cast<ConfigurationForm*>(page); form && !config) {
            config = form;
            QObject::connect(form->download(), &InitialDownload::changed, [&, form] {
                // The whole status is read on each signal and known names are skipped, so reached
                // keeps the order of first appearance.
                for (const auto& s : form->download()->entityStatus())
                    if (!reached.contains(s.name))
                        reached << s.name;
            });
        }
    });
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);

    // Null means "not opened yet" as well as "closed". Without this wait, the next one could take
    // a home screen shown before the download for the end of it.
    ASSERT_TRUE(waitUntil([&] { return config != nullptr; }, 60000))
        << "the configuration screen did not open";
    // Starts true when no directory is set, which switches the grab off.
    bool shot = shots.isEmpty();
    const bool home = waitUntil(
        [&] {
            // Integer division: with 25 names the grab happens at the first poll that finds 12 or
            // more reached.
            if (!shot && config && reached.size() >= InitialDownload::entityNames().size() / 2) {
                shot = true;
                // EXPECT, because ASSERT returns without a value and would not compile in a lambda
                // that returns bool.
                EXPECT_TRUE(window.grab().save(QDir(shots).filePath("screenshot-configuration.png")));
            }
            return config.isNull() && window.pages()->top() && window.pages()->top()->objectName() == "home";
        },
        180000);
    QString lines;
    // A form still alive here means the wait ran out, so its status text goes into the failure
    // message.
    if (config)
        lines = config->statusText();
    ASSERT_TRUE(home) << "the download did not end on the home screen:\n" << lines.toStdString();
    // List equality compares position by position, so a missing, extra or misplaced entity fails.
    EXPECT_EQ(reached, InitialDownload::entityNames());
    for (const auto& [table, catalogue] : kFilled)
        EXPECT_GT(count(table), 0) << table.toStdString() << " (" << catalogue.toStdString() << ")";
}
