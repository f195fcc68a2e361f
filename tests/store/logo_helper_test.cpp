#include "core/directory_path.h"
#include "store/logo_helper.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

QString logosPath() {
    return QDir(DirectoryPath::getApplicationDocumentsDirectoryPath()).filePath("logos");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray fixtureLogo() {
    return readFile(QStringLiteral(PELMO_STANDIN_DIR "/fixtures/company_logo.png"));
}

// A loopback port with nothing listening on it.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

TEST(LogoHelper, FolderAndFileNameAreTheOnesTheHomeScreenReads) {
    ASSERT_FALSE(QDir(logosPath()).exists());
    EXPECT_EQ(runTask(LogoHelper::logosFolder()), std::optional<QString>(logosPath()));
    EXPECT_TRUE(QDir(logosPath()).exists());
    User::setPersonId(101);
    EXPECT_EQ(runTask(LogoHelper::companyLogoFileName()), logosPath() + "/company_logo.png");
}

TEST(LogoHelper, UpdateDownloadsTheCompanyLogoAndReplacesOldFiles) {
    StandinServer server;
    const QString folder = *runTask(LogoHelper::logosFolder());
    writeFile(folder + "/101.jpg", "stale");
    writeFile(folder + "/company_logo.png", "old logo");
    QDir(folder).mkdir("keep");
    User::setServerURL(server.baseUrl());
    User::setCompanyId(QStringLiteral("DEMO-0042"));

    runTask(LogoHelper::updateCompanyLogo());

    EXPECT_EQ(entries(folder), (QStringList{"company_logo.png", "keep"}));
    const QString path = runTask(LogoHelper::companyLogoFileName());
    EXPECT_EQ(readFile(path), fixtureLogo());
    // The demo company's logo is a PNG, as the file's name says.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.read().size(), QSize(240, 80));
    const QJsonArray requests = server.requests("companyLogo");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["path"].toString(), "/forms/CompanyLogo.aspx");
    EXPECT_EQ(requests[0]["query"].toString(), "?id=DEMO-0042");
}

TEST(LogoHelper, UpdateWithoutCompanyOrServerChangesNothing) {
    StandinServer server;
    const QString folder = *runTask(LogoHelper::logosFolder());
    writeFile(folder + "/company_logo.png", "logo");
    for (const auto& [url, company] :
         {std::pair<std::optional<QString>, std::optional<QString>>{server.baseUrl(), ""},
          {server.baseUrl(), std::nullopt},
          {"", "DEMO-0042"},
          {std::nullopt, "DEMO-0042"}}) {
        User::setServerURL(url);
        User::setCompanyId(company);
        runTask(LogoHelper::updateCompanyLogo());
        EXPECT_EQ(entries(folder), QStringList{"company_logo.png"});
        EXPECT_EQ(readFile(folder + "/company_logo.png"), "logo");
    }
    EXPECT_TRUE(server.requests("companyLogo").isEmpty());
}

TEST(LogoHelper, FailedDownloadsLeaveTheFolderEmptyAndNeverRaise) {
    StandinServer server;
    const QString folder = *runTask(LogoHelper::logosFolder());

    // A company the server has no logo for: 404, nothing printed.
    writeFile(folder + "/company_logo.png", "old");
    User::setServerURL(server.baseUrl());
    User::setCompanyId(QStringLiteral("OTRA"));
    {
        LogCapture log;
        runTask(LogoHelper::updateCompanyLogo());
        EXPECT_TRUE(log.lines.isEmpty()) << log.all().toStdString();
    }
    EXPECT_TRUE(entries(folder).isEmpty());

    // A server error status.
    User::setCompanyId(QStringLiteral("DEMO-0042"));
    server.misbehave("companyLogo", "status", {{"status", 500}});
    runTask(LogoHelper::updateCompanyLogo());
    EXPECT_TRUE(entries(folder).isEmpty());

    // A dropped connection and a server that is not there: printed, never raised.
    server.misbehave("companyLogo", "close");
    {
        LogCapture log;
        runTask(LogoHelper::updateCompanyLogo());
        EXPECT_TRUE(log.contains("Error getting bitmap from URL: ")) << log.all().toStdString();
    }
    User::setServerURL(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    {
        LogCapture log;
        runTask(LogoHelper::updateCompanyLogo());
        EXPECT_TRUE(log.contains("Error getting bitmap from URL: ")) << log.all().toStdString();
    }
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST(LogoHelper, DeleteLogosRemovesFilesOnly) {
    const QString folder = *runTask(LogoHelper::logosFolder());
    writeFile(folder + "/company_logo.png", "a");
    writeFile(folder + "/.hidden", "b");
    QDir(folder).mkpath("sub/deeper");
    writeFile(folder + "/sub/inner.png", "c");
    runTask(LogoHelper::deleteLogos());
    EXPECT_EQ(entries(folder), QStringList{"sub"});
    EXPECT_TRUE(QFile::exists(folder + "/sub/inner.png"));
}

TEST(LogoHelper, DownloadAndSaveReportTheirFailures) {
    LogCapture log;
    EXPECT_EQ(runTask(LogoHelper::getBitmapFromURL("not a url")), std::nullopt);
    EXPECT_EQ(runTask(LogoHelper::getBitmapFromURL("file:///etc/passwd")), std::nullopt);
    EXPECT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(log.lines.value(0).startsWith("Error getting bitmap from URL: ")) << log.all().toStdString();

    runTask(LogoHelper::saveBitmap(logosPath() + "/missing-dir/logo.png", "x"));
    EXPECT_TRUE(log.contains("Error saving bitmap: ")) << log.all().toStdString();
}
