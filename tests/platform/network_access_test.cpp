// A request still resolving its host when the program ends must not outlive the application
// object: Qt's host lookup service goes with it, and a late lookup crashed the process at exit.
// The exit runs in a child process (this test binary started again with the child's test
// selected), since this process's own application object lives until the last test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include "platform/network_access.h"
#include "support/child_test.h"

#include <cstdio>

namespace {
const char* childVariable = "PELMO_NETWORK_EXIT_CHILD";
const char* outlivedLine = "network manager outlived the application";
} // namespace

TEST(NetworkAccessChild, EndsWithARequestInFlight) {
    if (qEnvironmentVariableIsEmpty(childVariable))
        GTEST_SKIP() << "runs only as the child process of NetworkAccessExit";
    QPointer<QNetworkAccessManager> manager = &NetworkAccess::manager();
    // ".invalid" never resolves: the lookup is still running when the test returns.
    manager->get(QNetworkRequest(QUrl(QStringLiteral("http://pelmo-exit-check.invalid/tile.png"))));
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [manager] {
        if (manager)
            std::fputs(outlivedLine, stderr);
    });
    EXPECT_EQ(&NetworkAccess::manager(), manager.data()); // one manager for the process
}

TEST(NetworkAccessExit, TheManagerIsGoneBeforeTheApplicationEnds) {
    const ChildRun child = runChildTest(childVariable, QStringLiteral("NetworkAccessChild.*"));
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.status, QProcess::NormalExit);
    EXPECT_EQ(child.code, 0) << child.errors.toStdString();
    EXPECT_FALSE(child.errors.contains(QLatin1String(outlivedLine))) << child.errors.toStdString();
    EXPECT_FALSE(child.errors.contains(QLatin1String("invalid nullptr parameter")))
        << child.errors.toStdString();
}
