// The stand-in's request log, the file `scripts/run` keeps beside Pelmo's own: one line per
// request, push events included, and never a password or a token.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/string_helper.h"
#include "net/user_login.h"
#include "net/webservice_helper.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"

namespace {
QStringList logLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
bool hasLine(const QStringList& lines, const QString& needle) {
    for (const QString& line : lines)
        if (line.contains(needle))
            return true;
    return false;
}
} // namespace

TEST(StandinRequestLog, OneLinePerRequestWithActionOrEventAndStatusAndNoSecrets) {
    QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("standin.log"));
    StandinServer server({}, logFile);
    runTask(DatabaseHandler::database());
    runTask(server.useForClient());
    User::deviceId = QStringLiteral("device-log-1");
    User::companyId = QStringLiteral("DEMO-0042");
    User::userEmail = QStringLiteral("demo@pelmo.co");

    const QString payload = runTask(StringHelper::compressAndBase64Encode(UserLogin::loginText(
        QStringLiteral("demo@pelmo.co"), QStringLiteral("demo1234"), QStringLiteral("DEMO"), "reg-42")));
    ASSERT_TRUE(runTask(User::login(*User::deviceId, payload)).success);
    runTask(WebServiceHelper::uploadImportEntity(QStringLiteral("tok-805"), QStringLiteral("<p>1</p>")));
    QByteArray body;
    EXPECT_EQ(server.http("GET", QStringLiteral("/forms/CompanyLogo.aspx?id=DEMO-0042"), {}, &body), 200);
    EXPECT_EQ(server.http("GET", QStringLiteral("/no/such/page"), {}, &body), 404);
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return server.pushStatus()["registrations"].toArray().size() == 1; }));
    EXPECT_EQ(server.pushMessage(QStringLiteral("REFRESH_AGENDA!~]"), 77), 1);

    const QString command = server.baseUrl() + "webservices/";
    ASSERT_TRUE(
        waitUntil([&] { return hasLine(logLines(logFile), "push: sent messageFromServerV2 id 77"); }));
    const QStringList lines = logLines(logFile);
    const QString expected[] = {
        "POST /webservices/SecureMobileCommandsManagement.asmx action=" + command +
            "UploadEntityCompressed entity=loginWithGCM_DeviceID 200",
        "POST /webservices/uploadInfo.asmx action=http://pelmo.co/webservices/UploadEncodedString 200",
        "GET /forms/CompanyLogo.aspx 200",
        "GET /no/such/page 404",
        "event registerClient",
        "push: sent messageFromServerV2 id 77 to 1 client(s)",
    };
    for (const QString& line : expected)
        EXPECT_TRUE(hasLine(lines, line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();
    // Bodies, queries and event data stay out: the password, the token, the company id.
    for (const char* secret : {"demo1234", "tok-805", "DEMO-0042", "reg-42"})
        EXPECT_FALSE(hasLine(lines, secret)) << secret;
    SocketCommunication::resetForTesting();
}
