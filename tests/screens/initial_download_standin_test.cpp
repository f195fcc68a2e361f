/*
 * Runs the initial download with its default entities against a StandinServer and checks the
 * status lines together with the rows left in the database. Each test builds an AssociatedDevice
 * first, because it points the client at the server and sets User::deviceId; then it bends one
 * reply or enlarges one catalogue and runs sync to its end.
 */
#include <gtest/gtest.h>

#include "screens/shell/initial_download.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {
// The table name is pasted into the SQL as it is, so callers pass literal names.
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
    device.server.misbehave(
        "GetPrices", "reply",
        QJsonObject{{"reply", QJsonObject{{"success", false}, {"details", "Catálogo no disponible"}}}});
    InitialDownload d;
    runTask(d.sync());

    const auto& status = d.entityStatus();
    // One line per entity is required even when one is refused; ASSERT stops here because the loop
    // below would pass on an empty list.
    ASSERT_EQ(status.size(), InitialDownload::entityNames().size());
    for (const auto& s : status) {
        if (s.name == "Precios") {
            EXPECT_EQ(s.text, "Error descargando Precios. Catálogo no disponible");
            EXPECT_TRUE(s.failed);
        } else {
            EXPECT_FALSE(s.failed) << s.name.toStdString() << ": " << s.text.toStdString();
        }
    }
    EXPECT_TRUE(d.hasErrors());
    EXPECT_FALSE(d.isSyncing());
    EXPECT_EQ(count("prices"), 0);
    // The names after the refused one still download.
    for (const char* table : {"paymentChannels", "invoiceHeaders", "banks", "people"})
        EXPECT_GT(count(table), 0) << table;
}

// A large catalogue moves the bar while it is written, off the window's thread: the bar shows
// values between the entity's start and its end, and never goes back.
TEST(InitialDownloadAgainstTheServer, TheBarMovesWhileALargeCatalogueIsWritten) {
    AssociatedDevice device;
    const QJsonObject made =
        device.server.control(QStringLiteral("catalogue/people"), {{"megabytes", 8}}).toObject();
    InitialDownload d;
    QList<double> values;
    // Connected before sync starts, so values emitted early in the run are recorded too.
    QObject::connect(&d, &InitialDownload::changed, [&] { values << d.progress(); });
    runTask(d.sync(QStringLiteral("Personas")));
    EXPECT_FALSE(d.hasErrors());
    EXPECT_EQ(count("people"), made.value(QStringLiteral("records")).toInt());
    ASSERT_FALSE(values.isEmpty());
    // Equal neighbours count as sorted, so a repeated value passes and a drop does not.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_DOUBLE_EQ(values.last(), 1.0);
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double v) { return v > 0 && v < 1; }));
}
