// The push link across a sign-out and a login with another account in the same run.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

#include "screens/shell/configuration_form.h"
#include "screens/shell/home.h"
#include "screens/shell/login_page.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

namespace {
template <typename T> T* topPage(MainWindow& window) {
    return qobject_cast<T*>(window.pages()->top());
}

void logIn(MainWindow& window, const QString& email, const QString& password) {
    LoginPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = topPage<LoginPage>(window)) && !page->isLoading(); }));
    page->emailField()->setText(email);
    page->passwordField()->setText(password);
    page->companyField()->setText(QStringLiteral("DEMO"));
    page->setTermsAccepted(true);
    page->loginButton()->click();
    // Home takes the login page's place, and may at once open the configuration screen over itself
    // for the first download: it need not be seen on top.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<QWidget*> pages = window.pages()->pages();
            return !pages.isEmpty() && qobject_cast<Home*>(pages.first()) != nullptr;
        },
        20000));
}

// The registration that the server holds for its one connected client.
QString registeredEmail(const StandinServer& server) {
    const QJsonObject status = server.pushStatus();
    if (status.value(QStringLiteral("connected")).toInt() != 1)
        return {};
    const QJsonArray regs = status.value(QStringLiteral("registrations")).toArray();
    return regs.isEmpty() ? QString() : regs.last().toObject().value(QStringLiteral("email")).toString();
}
} // namespace

TEST(PushSession, ASignOutAndASecondLoginRegisterTheSecondAccount) {
    StandinServer server;
    runTask(server.useForClient());
    SocketIoClient::timing().reconnectDelayMs = 200;
    MainWindow window;
    window.pages()->open(new LoginPage);
    window.show();

    logIn(window, QStringLiteral("demo@pelmo.co"), QStringLiteral("demo1234"));
    ASSERT_TRUE(waitUntil([&] { return registeredEmail(server) == QLatin1String("demo@pelmo.co"); }, 20000));
    const QString firstSocket = server.pushStatus()
                                    .value(QStringLiteral("registrations"))
                                    .toArray()
                                    .last()
                                    .toObject()
                                    .value(QStringLiteral("socketId"))
                                    .toString();

    // The sign-out of the configuration screen: the first account's link goes with the session.
    auto* configuration = new ConfigurationForm(nullptr, false);
    window.pages()->open(configuration);
    ASSERT_TRUE(runTask(configuration->closeSessionAndGoToLogin()));
    ASSERT_TRUE(
        waitUntil([&] { return server.pushStatus().value(QStringLiteral("connected")).toInt() == 0; }));
    EXPECT_FALSE(SocketCommunication::isConnected());
    // Nothing pushed for the first account reaches the signed-out device.
    EXPECT_EQ(server.pushMessage(QStringLiteral("01_DELETE_VISIT!~]1!~]"), 801), 0);

    logIn(window, QStringLiteral("supervisor@pelmo.co"), QStringLiteral("super5678"));
    ASSERT_TRUE(
        waitUntil([&] { return registeredEmail(server) == QLatin1String("supervisor@pelmo.co"); }, 20000));
    const QJsonArray regs = server.pushStatus().value(QStringLiteral("registrations")).toArray();
    EXPECT_NE(regs.last().toObject().value(QStringLiteral("socketId")).toString(), firstSocket);
    EXPECT_EQ(regs.last().toObject().value(QStringLiteral("companyId")).toString(),
              regs.first().toObject().value(QStringLiteral("companyId")).toString());
    // The one connected client is the second account's.
    EXPECT_EQ(server.pushStatus().value(QStringLiteral("connected")).toInt(), 1);
    EXPECT_TRUE(server.acknowledgements().isEmpty());
    SocketCommunication::resetForTesting();
}

// A login with another account while the link is still registered for the first (no sign-out in
// between) starts the link again for the new account.
TEST(PushSession, ALinkRegisteredForAnotherAccountStartsAgain) {
    StandinServer server;
    runTask(server.useForClient());
    User::companyId = QStringLiteral("DEMO-0042");
    User::userEmail = QStringLiteral("demo@pelmo.co");
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return registeredEmail(server) == QLatin1String("demo@pelmo.co"); }));
    runTask(SocketCommunication::connectToServerAsync()); // same account: nothing happens
    User::userEmail = QStringLiteral("supervisor@pelmo.co");
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return registeredEmail(server) == QLatin1String("supervisor@pelmo.co"); }))
        << QJsonDocument(server.pushStatus()).toJson().toStdString();
    EXPECT_EQ(server.pushStatus().value(QStringLiteral("connects")).toInt(), 2);
    SocketCommunication::resetForTesting();
}
