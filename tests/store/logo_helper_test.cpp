#include "core/directory_path.h"
#include "store/database_handler.h"
#include "store/logo_helper.h"
#include "store/user.h"
#include "support/fifo_trap.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Built here without LogoHelper, so that the first test can hold the helper's own answer against
// it.
QString logosPath() {
    return QDir(DirectoryPath::getApplicationDocumentsDirectoryPath()).filePath("logos");
}

// ASSERT_TRUE leaves only this function on failure; the calling test is marked failed but goes on.
// The file is flushed and closed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file reads the same as an empty one, so where that matters the tests also check that
// the file exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sorted by name, so that it compares directly with a written list. A folder that does not exist
// gives an empty list, and hidden files are left out.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray fixtureLogo() {
    return readFile(QStringLiteral(PELMO_STANDIN_DIR "/fixtures/company_logo.png"));
}

// A loopback port with nothing listening on it.
quint16 closedPort() {
    // listen() without a port lets the system pick a free one. Once the probe is closed, a
    // connection to that port is refused at once.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QByteArray encoded(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// A reader that follows the link while drawing the SVG opens path. With a FIFO as the path,
// wasOpened() then tells.
QByteArray svgReaching(const QString& path) {
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"40\" height=\"40\"><image width=\"40\" height=\"40\" xlink:href=\"%1\"/></svg>")
        .arg(path)
        .toUtf8();
}

} // namespace

TEST(LogoHelper, FolderAndFileNameAreTheOnesTheHomeScreenReads) {
    // Has to come before logosFolder(), which creates the folder.
    ASSERT_FALSE(QDir(logosPath()).exists());
    EXPECT_EQ(runTask(LogoHelper::logosFolder()), std::optional<QString>(logosPath()));
    EXPECT_TRUE(QDir(logosPath()).exists());
    // The file name stays the same with a person signed in: it does not contain the id.
    User::setPersonId(101);
    EXPECT_EQ(runTask(LogoHelper::companyLogoFileName()), logosPath() + "/company_logo.png");
}

TEST(LogoHelper, UpdateDownloadsTheCompanyLogoAndReplacesOldFiles) {
    StandinServer server;
    const QString folder = *runTask(LogoHelper::logosFolder());
    // One file under another name and one under the logo's own: the first must disappear, the
    // second be replaced, and the subfolder be left alone.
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
    // Makes the reader go by the bytes; otherwise the ".png" in the name would have a say in the
    // format.
    reader.setDecideFormatFromContent(true);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.read().size(), QSize(240, 80));
    const QJsonArray requests = server.requests("companyLogo");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["path"].toString(), "/forms/CompanyLogo.aspx");
    EXPECT_EQ(requests[0]["query"].toString(), "?id=DEMO-0042");
}

// A logo asked for in a session that is signed out before the picture comes is not saved: the next
// person's screens would show the ended session's company.
TEST(LogoHelper, ALogoThatComesAfterTheSignOutIsNotSaved) {
    StandinServer server;
    // The delay leaves time to sign out between the request's arrival and the picture's.
    server.misbehave("companyLogo", "slow", QJsonObject{{"delayMs", 1000}});
    const QString folder = *runTask(LogoHelper::logosFolder());
    User::setServerURL(server.baseUrl());
    User::setCompanyId(QStringLiteral("DEMO-0042"));
    bool done = false;
    // The captures live in the lambda object, not in the coroutine, so update has to outlive the
    // running task.
    auto update = [&]() -> QCoro::Task<> {
        co_await LogoHelper::updateCompanyLogo();
        done = true;
    };
    auto running = update();
    // Signing out before the request is on its way would not test a late answer.
    ASSERT_TRUE(waitUntil([&] { return server.requests("companyLogo").size() == 1; }));
    runTask(DatabaseHandler::deleteDatabaseFromDevice());
    runTask(LogoHelper::deleteLogos());
    // The folder is looked at only once the update has ended: before that it would be empty in
    // either case.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(entries(folder), QStringList());
}

TEST(LogoHelper, UpdateWithoutCompanyOrServerChangesNothing) {
    StandinServer server;
    const QString folder = *runTask(LogoHelper::logosFolder());
    writeFile(folder + "/company_logo.png", "logo");
    // Each of the two values is tried both empty and unset while the other one is good. The old
    // logo stays, unlike after a failed download, and no request goes out.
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
        // The capture lives in a block of its own, so that lines from the other steps don't count
        // here.
        LogCapture log;
        runTask(LogoHelper::updateCompanyLogo());
        EXPECT_TRUE(log.lines.isEmpty()) << log.all().toStdString();
    }
    // The old logo is gone although no new one came: a failed update leaves no logo rather than an
    // outdated one.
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
    // The subfolder and the file in it must stay, since the deletion does not go down into
    // folders.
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
    // Exactly one line for each refused address, the text that is no URL and the file: one.
    EXPECT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(log.lines.value(0).startsWith("Error getting bitmap from URL: ")) << log.all().toStdString();

    // The parent folder missing-dir does not exist, so the file can't be created. The failure is
    // logged and not thrown.
    runTask(LogoHelper::saveBitmap(logosPath() + "/missing-dir/logo.png", "x"));
    EXPECT_TRUE(log.contains("Error saving bitmap: ")) << log.all().toStdString();
}

TEST(LogoHelper, OnlyARasterLogoWithinItsLimitsIsSaved) {
    StandinServer server;
    FifoTrap fifo;
    ASSERT_TRUE(fifo.made());
    const QString folder = *runTask(LogoHelper::logosFolder());
    User::setServerURL(server.baseUrl());
    User::setCompanyId(QStringLiteral("DEMO-0042"));
    struct Case {
        const char* name;
        QByteArray body;
        bool saved;
    };
    // Each body is sent as image/png, so the refusal has to come from the bytes. The last two are
    // built to break one limit each: a 5000 by 2 picture is small in bytes but too wide, and the
    // real logo followed by 5 MiB of zeros still begins as a good PNG.
    const Case cases[] = {
        {"PNG", fixtureLogo(), true},
        {"JPEG", encoded(120, 40, "jpeg"), true},
        {"SVG reaching a FIFO", svgReaching(fifo.path()), false},
        {"SVG reaching a local file",
         svgReaching(QStringLiteral(PELMO_STANDIN_DIR "/fixtures/company_logo.png")), false},
        {"an error page", "<html><body>Error</body></html>", false},
        {"a PNG too wide", encoded(5000, 2, "png"), false},
        {"more bytes than a logo", fixtureLogo() + QByteArray(5 * 1024 * 1024, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.control("logo", QJsonObject{{"companyId", "DEMO-0042"},
                                           {"bodyBase64", QString::fromLatin1(c.body.toBase64())},
                                           {"contentType", "image/png"}});
        LogCapture log;
        runTask(LogoHelper::updateCompanyLogo());
        if (c.saved) {
            EXPECT_EQ(entries(folder), QStringList{"company_logo.png"});
            // The bytes are kept as they came, without encoding them again. The JPEG too is saved
            // under the name company_logo.png.
            EXPECT_EQ(readFile(folder + "/company_logo.png"), c.body);
        } else {
            // The first refused body follows a saved JPEG, so this also shows that the earlier
            // logo was removed.
            EXPECT_TRUE(entries(folder).isEmpty());
            // Two messages count, one for a refused picture and one for a body over the size
            // limit.
            EXPECT_TRUE(log.contains("Company logo refused: ") || log.contains("larger than"))
                << log.all().toStdString();
        }
    }
    EXPECT_FALSE(fifo.wasOpened());
}

TEST(LogoHelper, ASavedLogoIsReadOnlyAsARegularRasterFileOfTheLogosFolder) {
    const QString folder = *runTask(LogoHelper::logosFolder());
    const QString path = folder + "/company_logo.png";
    QTemporaryDir outside;
    const QString picture = outside.filePath("rojo.png");
    writeFile(picture, encoded(30, 10, "png"));

    // A logo of the raster formats is shown.
    writeFile(path, encoded(30, 10, "png"));
    EXPECT_EQ(LogoHelper::readSavedLogo(path).size(), QSize(30, 10));
    EXPECT_TRUE(QFile::exists(path));

    // What an earlier version saved without looking is dropped, the file it reaches left alone.
    FifoTrap fifo;
    for (const QByteArray& svg : {svgReaching(picture), svgReaching(fifo.path())}) {
        writeFile(path, svg);
        EXPECT_TRUE(LogoHelper::readSavedLogo(path).isNull());
        EXPECT_FALSE(QFile::exists(path));
    }
    // Creating the link needs the path to be free, which holds because the loop above ended with
    // the file removed.
    ASSERT_TRUE(QFile::link(picture, path));
    EXPECT_TRUE(LogoHelper::readSavedLogo(path).isNull());
    // isSymLink() looks at the link itself, while exists() would follow it to the picture. The
    // link must be gone and its target still there.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(QFile::exists(picture));
    {
        // Puts the FIFO in the logo's own place. Opening a FIFO to read waits for a writer, so the
        // file's kind must be checked before it is opened.
        FifoTrap saved(path);
        ASSERT_TRUE(saved.made());
        EXPECT_TRUE(LogoHelper::readSavedLogo(path).isNull());
        EXPECT_FALSE(saved.wasOpened());
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    // A picture outside the folder is not the logo, and is not deleted.
    EXPECT_TRUE(LogoHelper::readSavedLogo(picture).isNull());
    EXPECT_TRUE(QFile::exists(picture));
    EXPECT_FALSE(fifo.wasOpened());
}
