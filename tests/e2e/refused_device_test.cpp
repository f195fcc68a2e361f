#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/environments.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/home.h"
#include "screens/shell/login_page.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/window_login.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"
#include "ui/page_stack.h"

namespace {
int people() {
    auto* db = runTask(DatabaseHandler::database());
    return db->query("SELECT COUNT(*) FROM people").first().at(0).toInt();
}
} // namespace

// A device the server forgot: the next start refreshes the owner preferences, and opening
// "Config" signs the user out, lands on the login page and says why.
TEST(RefusedDevice, LandsOnTheLoginPageWithItsMessage) {
    LogCapture log;
    StandinServer server;
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::offline)));
    runTask(server.useForClient());
    // People already stored: the home screen does not start the whole download.
    runTask(DatabaseHandler::database())->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");

    {
        MainWindow window;
        LoginPage* login = openDemoLogin(window);
        ASSERT_TRUE(login);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<Home*>(window.pages()->top()) != nullptr; }, 30000));
    }
    ASSERT_EQ(prefs->getBool("validUser"), true);

    // The server no longer knows the device.
    server.reset();

    MainWindow window;
    window.pages()->open(new LoginPage);
    window.resize(420, 800);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<Home*>(window.pages()->top()) != nullptr; }, 30000));
    ASSERT_TRUE(waitUntil(
        [&] { return prefs->getString("ownerNameAndCompany") == User::deviceNotAssociatedText; }, 30000));
    auto* home = qobject_cast<Home*>(window.pages()->top());
    ASSERT_TRUE(waitUntil([&] { return home->isMenuShown(); }));
    QTest::mouseClick(home->settingsButton(), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LoginPage*>(window.pages()->top()) != nullptr; }, 30000));
    EXPECT_EQ(window.pages()->depth(), 1);
    EXPECT_TRUE(
        waitUntil([&] { return window.messageBar()->currentText() == LoginPage::deviceRefusedText; }));
    EXPECT_EQ(prefs->getBool("validUser"), false);
    EXPECT_EQ(people(), 0);
    // Nothing is left above the login page a moment later either.
    QTest::qWait(300);
    EXPECT_TRUE(qobject_cast<LoginPage*>(window.pages()->top()) != nullptr);
    EXPECT_EQ(window.pages()->depth(), 1);
}

// The server forgets the device while it is signed in: the first opening of "Config" reads the
// owner the server sends now, not the one stored before, and signs the user out.
TEST(RefusedDevice, IsSignedOutAtTheFirstOpeningOfConfiguration) {
    StandinServer server;
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::offline)));
    runTask(server.useForClient());
    runTask(DatabaseHandler::database())->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
    MainWindow window;
    LoginPage* login = openDemoLogin(window);
    ASSERT_TRUE(login);
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<Home*>(window.pages()->top()) != nullptr; }, 30000));
    auto* home = qobject_cast<Home*>(window.pages()->top());
    ASSERT_TRUE(waitUntil([&] { return home->isMenuShown(); }));

    server.reset();
    ASSERT_NE(prefs->getString("ownerNameAndCompany"), User::deviceNotAssociatedText);
    QTest::mouseClick(home->settingsButton(), Qt::LeftButton);

    EXPECT_TRUE(waitUntil([&] { return qobject_cast<LoginPage*>(window.pages()->top()) != nullptr; }, 30000));
}
