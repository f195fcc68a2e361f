// The demo survey's submit rule sends two products to the server's upload-info service. A record
// the server refuses, or one that is lost on another event, shows one card for one cause. When the
// server cannot be reached on a submit, the form waits in the queue and the seller is told so
// elsewhere: the connection failure goes to the log, not over that message.
#include <gtest/gtest.h>

#include <QLabel>

#include "forms/mobile_action_executor.h"
#include "records/mobile_action.h"
#include "records/product.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/notice_cards.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/overlay_notices.h"

TEST(ImportEntityCard, ARefusalShowsOneCardAndAnUnreachableServerOnSubmitGoesToTheLog) {
    StandinServer server;
    runTask(server.useForClient());
    User::deviceId = QStringLiteral("device-77");
    // The demo's own rules and products.
    runTask(MobileAction::getFromServer());
    runTask(Product::getFromServer());
    auto* db = runTask(DatabaseHandler::database());
    ASSERT_GE(db->query("SELECT Code FROM products").size(), 2);
    auto* prefs = runTask(DatabasePreferences::getInstance());
    const QString nobody = QStringLiteral("http://127.0.0.1:9/");

    struct Case {
        const char* name;
        QString serverUrl;  // where the client looks for the server
        const char* mode;   // how the stand-in answers UploadEncodedString
        const char* event;  // the event the rule runs on
        int tried;          // uploads the stand-in saw (-1: it is not the one asked)
        QString cardPrefix; // the card's text starts so ("": no card)
    };
    const Case cases[] = {
        {"nothing listens, on submit", nobody, "none", "onFormSubmit", -1, {}},
        {"the server drops every connection, on submit", server.baseUrl(), "close", "onFormSubmit", 2, {}},
        {"the server refuses, on submit", server.baseUrl(), "status", "onFormSubmit", 2,
         QStringLiteral("General error: ")},
        {"nothing listens, on a form's exit", nobody, "none", "onFormExit", -1,
         QStringLiteral("Network error: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        server.misbehave("UploadEncodedString", c.mode);
        runTask(prefs->setString("serverUrl", c.serverUrl));
        db->execute("UPDATE mobileActions SET whenCondition = ? WHERE serverId = 805", {QString(c.event)});
        MainWindow window;
        window.resize(900, 600);
        window.show();
        LogCapture log;
        runTask(MobileActionExecutor::executeMobileActions(QString(), 5, 901, 70, QStringLiteral("null"),
                                                           QStringLiteral("-1"), -1, c.event));
        if (c.tried >= 0)
            EXPECT_EQ(server.requests("UploadEncodedString").size(), c.tried) << "every row is tried";
        const QList<QWidget*> shown = noticeCards(window);
        if (c.cardPrefix.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty());
            EXPECT_TRUE(log.contains(" when connecting to " + c.serverUrl + "webservices/uploadInfo.asmx"))
                << log.all().toStdString();
            continue;
        }
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(cardLabelText(shown.first(), "noticeCardTitle"), "Error al enviar");
        const QString text = cardLabelText(shown.first(), "noticeCardText");
        EXPECT_TRUE(text.startsWith(c.cardPrefix)) << text.toStdString();
        EXPECT_TRUE(text.contains(c.serverUrl + "webservices/uploadInfo.asmx")) << text.toStdString();
    }
}
