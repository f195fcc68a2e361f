#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>

#include "core/notices.h"
#include "net/webservice_helper.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/alloc_meter.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

// The copy of the database the server asks for over the push link arrives whole, however large the
// seller's forms are, while the client holds only a few megabytes of it at a time.
namespace {
const QString S = QStringLiteral("!~]");

QJsonObject tableRecord(const QJsonArray& uploads, const QString& table) {
    for (const auto& u : uploads) {
        const QJsonObject summary = u.toObject().value("xmlTable").toObject();
        if (summary.value("tableName").toString() == table)
            return summary;
    }
    return {};
}
} // namespace

TEST(DatabaseSnapshot, AStoreOfSeventyMegabytesOfFormsArrivesWholeInBoundedMemory) {
    StandinServer server;
    sql::Database* db = runTask(DatabaseHandler::database());
    runTask(server.useForClient());
    SocketIoClient::timing().reconnectDelayMs = 200;
    // The upload's own limit stays; a CI machine running every test at once is slower than a link.
    WebServiceHelper::timeLimits().operationMs = 180000;
    User::companyId = QStringLiteral("DEMO-0042");
    User::userEmail = QStringLiteral("demo@pelmo.co");
    User::deviceId = QStringLiteral("device-1");
    User::ownerNameAndCompany = QStringLiteral("Laura Gómez - Distribuidora Andina Demo");
    QStringList notices;
    Notices::setSink([&](const Notice& n) { notices << n.text; });

    // Seventy filled forms of about a megabyte each, their pictures inside as text: more than the
    // 64 MB a table the server made may take.
    db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70) "
             "INSERT INTO formInstances (localId, originalFormId, formXML, uniqueId, pendingToSend) "
             "SELECT i, 12, '<form><foto>' || hex(randomblob(500000)) || '</foto><n>' || i || "
             "'</n></form>', 'u-' || i, 0 FROM n");
    // A data source whose table is gone, then one that is there.
    db->exec(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (31, 'borrada', 'ds_borrada', 0, 'name'), (32, 'gente', 'ds_gente', 0, 'name')");
    db->exec("CREATE TABLE ds_gente (name TEXT); INSERT INTO ds_gente VALUES ('Ana \"la jefa\" Ruiz')");
    QCryptographicHash forms(QCryptographicHash::Sha256);
    {
        sql::Statement st = db->prepare("SELECT formXML FROM formInstances ORDER BY localId");
        while (st.step())
            forms.addData(st.row().at(0).toString().toUtf8());
    }

    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return server.pushStatus().value("registrations").toArray().size() == 1; }));
    LogCapture log;
    AllocMeter::resetPeak();
    const int64_t before = AllocMeter::held();
    ASSERT_EQ(server.pushMessage(QStringList{"SEND_DATABASE_TO_SERVER", "copia-7"}.join(S) + S, 701), 1);
    ASSERT_TRUE(
        waitUntil([&] { return notices.contains("Se envió una copia de la base de datos."); }, 170000));
    const int64_t peak = AllocMeter::peak() - before;
    EXPECT_LT(peak, 48ll << 20) << "peak heap " << peak;

    const QJsonArray uploads = server.requests("UploadEntityCompressed:xmlTable");
    EXPECT_EQ(uploads.size(), 29 + 1); // the fixed tables and the data source that has one
    const QJsonObject big = tableRecord(uploads, "formInstances");
    EXPECT_EQ(big.value("requestId").toString(), "copia-7");
    EXPECT_TRUE(big.value("endsWithSeparator").toBool());
    EXPECT_EQ(big.value("rows").toInt(), 70);
    EXPECT_EQ(big.value("formXmlSha256").toString(), QString::fromLatin1(forms.result().toHex()));
    // Byte for byte the table's export.
    QCryptographicHash json(QCryptographicHash::Sha256);
    qint64 jsonBytes = 0;
    const auto hash = [&](QStringView piece) {
        const QByteArray utf8 = piece.toUtf8();
        jsonBytes += utf8.size();
        json.addData(utf8);
    };
    runTask(DatabaseHandler::exportTableInPieces("formInstances", hash));
    EXPECT_GT(jsonBytes, 70ll * 1000 * 1000);
    EXPECT_EQ(big.value("jsonBytes").toInteger(), jsonBytes);
    EXPECT_EQ(big.value("jsonSha256").toString(), QString::fromLatin1(json.result().toHex()));

    // The missing table is reported and the copy goes on with the next one, in the usual form.
    const QString failure = "Se genero el siguiente error al intentar enviar una copia de la base de datos: ";
    const QStringList reported = notices.filter(failure);
    ASSERT_EQ(reported.size(), 1) << notices.join("\n").toStdString();
    EXPECT_TRUE(reported.first().contains("ds_borrada")) << reported.first().toStdString();
    EXPECT_TRUE(log.contains("Database snapshot: the table ds_borrada was not sent"))
        << log.all().toStdString();
    const QString stamp = big.value("stamp").toString();
    EXPECT_EQ(server.uploads("xmlTable").last(),
              "copia-7" + S + stamp + S +
                  "{\"personName\":\"Laura Gómez - Distribuidora Andina Demo\",\"tableName\":\"ds_gente\","
                  "\"data\":[{\"name\":\"Ana \\\"la jefa\\\" Ruiz\"}]}" +
                  S);
    EXPECT_EQ(notices.first(), "Una copia de la base de datos ha sido solicitada.");
    EXPECT_EQ(notices.last(), "Se envió una copia de la base de datos.");
    Notices::setSink({});
    SocketCommunication::resetForTesting();
}
