// The demo survey's submit rule sends two products to the server's upload-info service. When the
// server cannot be reached, neither is lost nor shown as refused: both wait in the store for the
// next resend, and the real window shows no card.
#include <gtest/gtest.h>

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

TEST(ImportEntityCard, RowsTheConnectionCannotCarryWaitWithoutACard) {
    StandinServer server;
    runTask(server.useForClient());
    User::deviceId = QStringLiteral("device-77");
    // The demo's own rules and products.
    runTask(MobileAction::getFromServer());
    runTask(Product::getFromServer());
    auto* db = runTask(DatabaseHandler::database());
    ASSERT_GE(db->query("SELECT Code FROM products").size(), 2);
    auto* prefs = runTask(DatabasePreferences::getInstance());

    struct Case {
        const char* name;
        QString serverUrl; // where the client looks for the server
        int tried;         // uploads the stand-in saw (-1: it is not the one asked)
    };
    const Case cases[] = {
        {"nothing listens at the address", QStringLiteral("http://127.0.0.1:9/"), -1},
        {"the server drops every connection", server.baseUrl(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        server.misbehave("UploadEncodedString", "close");
        runTask(prefs->setString("serverUrl", c.serverUrl));
        MainWindow window;
        window.resize(900, 600);
        window.show();
        runTask(MobileActionExecutor::executeMobileActions(QString(), 5, 901, 70, QStringLiteral("null"),
                                                           QStringLiteral("-1"), -1,
                                                           QStringLiteral("onFormSubmit")));
        if (c.tried >= 0)
            EXPECT_EQ(server.requests("UploadEncodedString").size(), c.tried) << "every row is tried";
        EXPECT_TRUE(noticeCards(window).isEmpty());
        EXPECT_EQ(db->query("SELECT COUNT(*) FROM importEntityQueue").first().at(0).toInt(), 2);
        db->exec("DELETE FROM importEntityQueue");
    }
}
