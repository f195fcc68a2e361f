#include <gtest/gtest.h>

#include "screens/shell/initial_download.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {
int count(const QString& table) {
    auto* db = runTask(DatabaseHandler::database());
    return db->query("SELECT COUNT(*) AS n FROM " + table).first().value("n").toInt();
}

// A device pointed at the stand-in.
struct AssociatedDevice {
    StandinServer server;
    AssociatedDevice() {
        runTask(server.useForClient());
        User::deviceId = QStringLiteral("e2e-device");
    }
};
} // namespace

TEST(InitialDownloadAgainstTheServer, ARefusedCatalogueGetsTheServerTextAndTheOthersStillDownload) {
    AssociatedDevice device;
    device.server.misbehave("ListForms", "reply",
                            QJsonObject{{"reply", QJsonObject{{"success", false}, {"details", "Catálogo no disponible"}}}});
    InitialDownload d;
    // Only what this build downloads: the names without a download of their own are passed over.
    QList<DownloadEntity> present;
    for (const DownloadEntity& e : InitialDownload::defaultEntities())
        if (QStringList{"Enlaces de formularios", "Formularios", "Grupos sociales", "Personas"}.contains(e.name))
            present << e;
    d.setEntities(present);
    runTask(d.sync());

    ASSERT_EQ(d.entityStatus().size(), 4);
    EXPECT_EQ(d.entityStatus()[1].name, "Formularios");
    EXPECT_EQ(d.entityStatus()[1].text, "Error descargando Formularios. Catálogo no disponible");
    EXPECT_TRUE(d.entityStatus()[1].failed);
    for (int i : {0, 2, 3})
        EXPECT_FALSE(d.entityStatus()[i].failed) << d.entityStatus()[i].text.toStdString();
    EXPECT_TRUE(d.hasErrors());
    EXPECT_GT(count("formLinks"), 0);
    EXPECT_GT(count("socialGroups"), 0);
    EXPECT_GT(count("people"), 0);
    EXPECT_EQ(count("forms"), 0);
}
