// Every test process gets its own temporary home and data directories, so no test touches the
// real user's files, and process-wide state (the open database, the settings cache) starts fresh.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/guarded.h"
#include "net/http_exchange.h"
#include "net/soap_call.h"
#include "records/catalogue_download.h"
#include "screens/shell/initial_download.h"
#include "store/server_sql_runner.h"
#include "support/test_util.h"
#include "ui/pelmo_application.h"

int main(int argc, char** argv) {
    // A test binary is also the statement runner of the program it tests.
    if (const auto code = ServerSqlRunner::runIfAsked(argc, argv))
        return *code;
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pelmo-test-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Tests load only local pages; Chromium's sandbox may not start in a test container.
    if (!qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --no-sandbox");
    // Web pages may name hosts under ".test" (a reserved name): the web engine finds them all on
    // loopback, so a report can come from a host that is not loopback by its name.
    if (!qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--host-resolver-rules"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " \"--host-resolver-rules=MAP *.test 127.0.0.1\"");
    PelmoApplication::prepareWebEngine();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pelmo"));
    QCoreApplication::setOrganizationName(QString());
    Guarded::install();
    // The server's statements run in the program's own binary, as they do in the program.
    ServerSqlRunner::setProgram(QStringLiteral(PELMO_BINARY));
    const int result = RUN_ALL_TESTS();
    // A child process that tests the program's own end (work under way when the event loop ends)
    // ends as the program does, without what follows.
    if (qEnvironmentVariableIsSet("PELMO_TEST_ENDS_AS_THE_PROGRAM"))
        return result;
    // Requests a test left in flight end now, so the work waiting on them runs to its end, and so
    // does the work waiting for the field states a test handed over to be written. Work a test left
    // nearly finished (a zero-time resume, a deferred deletion, a delete of field states handed to
    // the writer by work that ended just now) ends here, so the leak check at exit reports only what
    // nothing would ever free. Each round ends the requests again: work resumed by an ended request
    // may send another (an acknowledgement after an answer, a download's next entity): the rounds
    // go on until no request is open and no first download runs, three rounds in a row.
    QElapsedTimer ending;
    ending.start();
    for (int quiet = 0; quiet < 3 && ending.elapsed() < 60000;) {
        soap::stopAll();
        waitForStoreWrites();
        // A catalogue download a test left on its worker ends too, and the work waiting on it.
        runTask(catalogue::settled());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const bool busy = HttpExchange::openCount() > 0 || InitialDownload::running() != nullptr;
        quiet = busy ? 0 : quiet + 1;
    }
    return result;
}
