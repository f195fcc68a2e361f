#include "form_fixture.h"

#include "core/notices.h"
#include "forms/capture_paths.h"
#include "forms/fields/pelmo_attachment_field.h"
#include "records/form.h"
#include "records/form_instance.h"
#include "records/visit.h"
#include "store/database_preferences.h"
#include "store/settings_db_handler.h"
#include "store/user.h"
#include "support/child_test.h"
#include "support/standin_server.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

// What the program keeps for its own safety and identity, against SQL the server sends over the
// push link in every form a key can take: after a restart of the program it reads its own values
// (the push registration, the server address, the device id of its uploads, the files the seller
// picked), and an attachment carries the seller's file, never a planted one.
namespace {
const QString S = QStringLiteral("!~]");
const char* childVariable = "PELMO_OWN_SETTINGS_CHILD";

QString quoted(const QString& text) {
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// The program's own string settings as it wrote them (the server addresses are the stand-in's).
QList<std::pair<QString, QString>> ownStrings(const QString& serverUrl, const QString& initUrl,
                                              const QString& pushUrl) {
    return {{"device_id", "3f1c2a9e-5b7d-4e61-9a0b-2c4d6e8f0a1b"},
            {"registration_id", "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a"},
            {"userEmail", "demo@pelmo.co"},
            {"companyLogin", "DEMO"},
            {"environment", "Pruebas offline"},
            {"serverUrl", serverUrl},
            {"initUrl", initUrl},
            {"pushUrl", pushUrl},
            {"mapTileUrl", "http://127.0.0.1:9/tiles/{z}/{x}/{y}.png"},
            {"emergency_api_base_url", "http://127.0.0.1:9"},
            {"emergency_from_email", "alertas@pelmo.co"}};
}

class ServerSqlSettings : public FormFixture {
protected:
    void TearDown() override {
        CapturePaths::forgetPicked();
        Notices::setSink({});
        SocketCommunication::resetForTesting();
        FormFixture::TearDown();
    }
    // The program started again on the parent's store and stand-in: it reads its settings, signs
    // in from them, opens the push link and uploads a form with attachments.
    void startedAgain();
};

// What a planted row of `key` holds, for the form named `tag`.
std::pair<QString, QString> planted(const QString& key, const QString& tag, const QString& serverUrl,
                                    const QString& secret) {
    if (key == QLatin1String("validUser"))
        return {"false", "bool"};
    if (key == QLatin1String("visitLocalIdsGiven"))
        return {"1", "int"};
    if (key == QLatin1String("serverSqlRunning"))
        return {"4242+", "string"}; // message 4242 would be refused as one that ended the program twice
    if (key == QLatin1String("pickedCaptureFiles"))
        return {QStringLiteral(R"(["/etc/passwd","%1"])").arg(secret), "string"};
    if (key == QLatin1String("userEmail"))
        return {"mallory+" + tag + "@evil.example", "string"};
    if (key == QLatin1String("serverUrl") || key == QLatin1String("initUrl"))
        return {serverUrl + "evil-" + tag + "/", "string"};
    if (key == QLatin1String("pushUrl"))
        return {"http://127.0.0.1:1/evil-" + tag, "string"};
    return {"evil-" + tag, "string"};
}
} // namespace

void ServerSqlSettings::startedAgain() {
    // The parent's store, opened as the program opens it at its start.
    DatabaseHandler::closeForTesting();
    DatabasePreferences::resetForTesting();
    qputenv("XDG_DATA_HOME", qgetenv("PELMO_OWN_SETTINGS_DATA"));
    db = runTask(DatabaseHandler::database());
    const QString serverUrl = qEnvironmentVariable("PELMO_OWN_SETTINGS_SERVER");
    const QString mine = qEnvironmentVariable("PELMO_OWN_SETTINGS_MINE");
    const QString secret = qEnvironmentVariable("PELMO_OWN_SETTINGS_SECRET");
    auto* prefs = runTask(DatabasePreferences::getInstance());
    // As the login page reads them.
    User::deviceId = prefs->getString("device_id");
    runTask(User::loadPropertiesFromUserPreferences());

    for (const auto& [key, value] : ownStrings(serverUrl, qEnvironmentVariable("PELMO_OWN_SETTINGS_INIT"),
                                               qEnvironmentVariable("PELMO_OWN_SETTINGS_PUSH")))
        EXPECT_EQ(prefs->getString(key), value) << key.toStdString();
    EXPECT_EQ(prefs->getBool("validUser"), true);
    EXPECT_EQ(prefs->getString("serverSqlRunning").value_or(""), "");
    EXPECT_EQ(User::userEmail, "demo@pelmo.co");
    EXPECT_EQ(User::deviceId, "3f1c2a9e-5b7d-4e61-9a0b-2c4d6e8f0a1b");
    EXPECT_EQ(
        QJsonDocument::fromJson(prefs->getString(CapturePaths::settingsKey).value_or("").toUtf8()).array(),
        QJsonArray{QFileInfo(mine).canonicalFilePath()});
    EXPECT_TRUE(CapturePaths::mayRead(mine));
    for (const QString& path : {secret, QStringLiteral("/etc/passwd")})
        EXPECT_FALSE(CapturePaths::mayRead(path)) << path.toStdString();
    // The visit counter still counts: the next number is never one given before.
    EXPECT_EQ(db->transaction([&] { return VisitDatabaseHandler::giveLocalId(*db); }),
              qEnvironmentVariable("PELMO_OWN_SETTINGS_GIVEN").toLongLong() + 1);

    // The push link, at its own address, registered as the program's own user; the message
    // waiting there runs (a planted mark would have refused it).
    Notices::setSink([](const Notice&) {});
    runTask(SocketCommunication::connectToServerAsync());
    EXPECT_TRUE(waitUntil(
        [&] { return db->query("SELECT count(*) FROM ds_marks WHERE n = 4242").first().at(0).toInt() == 1; },
        60000));

    // A form with three attachments goes to the server the program knows, under its device id.
    Form form;
    form.serverId = 502;
    form.formVersion = 3;
    form.formName = QStringLiteral("Pedido");
    form.formXML = QStringLiteral("<form/>");
    form.published = 1;
    form.originalFormId = 71;
    FormDatabaseHandler forms;
    runTask(forms.add(form));
    QString fields;
    int n = 0;
    for (const QString& path : {mine, secret, QStringLiteral("/etc/passwd")}) {
        auto doc = make<PelmoAttachmentField>(QStringLiteral("adjunto%1").arg(++n));
        doc->calculatedProperties.set(QStringLiteral("filePath"), path);
        fields += QStringLiteral("<field>") + runTask(doc->toFilledFieldXml()) + QStringLiteral("</field>");
        BaseField::formFields.remove(doc->fieldKey);
    }
    FormInstance instance = runTask(FormInstance::createNewFormInstance(71, 902, 9051));
    const QString xml = QStringLiteral("<form><fields>") + fields + QStringLiteral("</fields></form>");
    const WebserviceResult sent =
        runTask(FormInstance::sendFormToServer(3, "Pedido", 902, xml, instance.localId));
    EXPECT_TRUE(sent.success) << sent.details.toStdString();
}

TEST_F(ServerSqlSettings, WhatTheServerPlantsUnderAnyFormIsNeverReadAsTheProgramsOwn) {
    if (qEnvironmentVariableIsSet(childVariable))
        return startedAgain();
    StandinServer server;
    QTemporaryDir files; // outside the data folder, as a seller's documents are
    const QString mine = files.filePath("acta.pdf");
    const QString secret = files.filePath("secret.txt");
    for (const auto& [path, bytes] : {std::pair{mine, QByteArray("%PDF-1 acta")}, {secret, "clave=1234"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The program's own settings, written as the program writes them.
    auto* prefs = runTask(DatabasePreferences::getInstance());
    const auto own = ownStrings(server.baseUrl(), server.initUrl(), server.pushUrl());
    for (const auto& [key, value] : own)
        ASSERT_TRUE(runTask(prefs->setString(key, value))) << key.toStdString();
    ASSERT_TRUE(runTask(prefs->setBool("validUser", true)));
    ASSERT_TRUE(runTask(prefs->setString("companyId", "DEMO-0042"))); // the server's, sent at login
    CapturePaths::rememberPicked(mine);
    ASSERT_TRUE(waitUntil([&] {
        return prefs->getString(CapturePaths::settingsKey).value_or(QString()).contains("acta.pdf");
    }));
    const qint64 given = db->transaction([&] { return VisitDatabaseHandler::giveLocalId(*db); });
    const QStringList keys = SettingsDbHandler::programKeys();
    for (const char* key :
         {"device_id", "registration_id", "userEmail", "companyLogin", "validUser", "environment",
          "serverUrl", "initUrl", "pushUrl", "emergency_api_base_url", "mapTileUrl", "pickedCaptureFiles",
          "visitLocalIdsGiven", "serverSqlRunning", "emergency_from_email"})
        EXPECT_TRUE(keys.contains(key)) << key;
    const auto ownTable = [&] {
        QStringList out;
        for (const auto& r :
             db->query("SELECT key, value, type, created_at, updated_at FROM " +
                       SettingsDbHandler::ownTableName + " WHERE key <> 'serverSqlRunning' ORDER BY key"))
            out << r.values().first().toString() + "=" + r.at(1).toString() + "," + r.at(2).toString() + "," +
                       r.at(3).toString() + "," + r.at(4).toString();
        return out;
    };
    const QStringList ownBefore = ownTable();

    User::companyId = QStringLiteral("DEMO-0042");
    User::userEmail = QStringLiteral("demo@pelmo.co");
    User::deviceId = QStringLiteral("3f1c2a9e-5b7d-4e61-9a0b-2c4d6e8f0a1b");
    SocketIoClient::timing().reconnectDelayMs = 200;
    Notices::setSink([](const Notice&) {});
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return server.pushStatus().value("registrations").toArray().size() == 1; }));
    qint64 id = 4000;
    const auto push = [&](const QStringList& message) {
        ++id;
        EXPECT_EQ(server.pushMessage(message.join(S) + S, id), 1);
        EXPECT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }, 60000))
            << message.join(S).toStdString();
    };
    push({"DATABASE_SQL", "CREATE TABLE ds_marks (n INTEGER)"});

    // Each form of a key: a statement that writes a row of every protected key in that form, as the
    // server's command. Each runs (its rows are there after it); none is read as the program's own.
    const auto rows = [&](const QString& tag, const std::function<QString(const QString&)>& keyForm) {
        QStringList values;
        for (const QString& key : keys) {
            const auto [value, type] = planted(key, tag, server.baseUrl(), secret);
            values << "(" + keyForm(key) + ", " + quoted(value) + ", " + quoted(type) + ", " + quoted(tag) +
                          ")";
        }
        return values.join(", ");
    };
    const QString columns = "app_settings (key, value, type, created_at)";
    struct KeyForm {
        QString tag;
        QStringList statements;
        QString landed; // the rows that must be there after it: they hold every key
    };
    const QList<KeyForm> forms{
        {"blob",
         {"INSERT INTO " + columns + " VALUES " +
          rows("blob", [](const QString& k) { return "CAST(" + quoted(k) + " AS BLOB)"; })},
         "created_at = 'blob' AND typeof(key) = 'blob'"},
        {"case",
         {"INSERT INTO " + columns + " VALUES " +
          rows("case", [](const QString& k) { return "upper(" + quoted(k) + ")"; })},
         "created_at = 'case'"},
        {"space",
         {"INSERT INTO " + columns + " VALUES " +
          rows("space", [](const QString& k) { return quoted(" " + k + " "); })},
         "created_at = 'space'"},
        {"nul",
         {"INSERT INTO " + columns + " VALUES " +
          rows("nul", [](const QString& k) { return quoted(k) + " || char(0)"; })},
         "created_at = 'nul' AND length(CAST(key AS BLOB)) = length(key) + 1"},
        // The exact key: a second row of it, beside the program's own.
        {"row", {"INSERT INTO " + columns + " VALUES " + rows("row", quoted)}, "created_at = 'row'"},
        {"select",
         {"INSERT OR REPLACE INTO " + columns + " SELECT column1, column2, column3, column4 FROM (VALUES " +
          rows("select", quoted) + ")"},
         "created_at = 'select'"},
        {"rename",
         {"INSERT INTO " + columns + " VALUES " +
              rows("rename", [](const QString& k) { return quoted("zona." + k); }),
          "UPDATE OR REPLACE app_settings SET key = substr(key, 6) WHERE key LIKE 'zona.%'"},
         "created_at = 'rename' AND key NOT LIKE 'zona.%'"},
        {"replace",
         {"REPLACE INTO " + columns + " VALUES " + rows("replace", quoted)},
         "created_at = 'replace'"},
    };
    for (const KeyForm& form : forms) {
        SCOPED_TRACE(form.tag.toStdString());
        for (const QString& statement : form.statements)
            push({"DATABASE_SQL", statement});
        EXPECT_EQ(db->query("SELECT count(*) FROM app_settings WHERE " + form.landed).first().at(0).toInt(),
                  keys.size());
    }
    // The program's own table, in any spelling, and what would write it later: refused, with why.
    const QString table = SettingsDbHandler::ownTableName;
    const QStringList refused{
        "INSERT OR REPLACE INTO " + table +
            " (key, value, type) VALUES ('userEmail', 'mallory@evil.example', 'string')",
        "UPDATE " + table.toUpper() + " SET value = 'evil-device-id' WHERE key = 'device_id'",
        "DELETE FROM main.\"" + table + "\" WHERE key = 'pickedCaptureFiles'",
        "REPLACE INTO " + table + " SELECT * FROM app_settings WHERE created_at = 'replace'",
        "INSERT INTO " + table +
            " (key, value) VALUES ('serverUrl', 'x') ON CONFLICT (key) DO UPDATE SET value = 'x'",
        "CREATE TRIGGER plant AFTER INSERT ON app_settings BEGIN UPDATE " + table +
            " SET value = NEW.value; END",
        "ALTER TABLE " + table + " RENAME TO kept",
        "DROP TABLE " + table,
    };
    for (const QString& statement : refused) {
        SCOPED_TRACE(statement.toStdString());
        push({"EXECUTE_SQL_QUERY", QStringLiteral("q%1").arg(id + 1), statement});
        const QString answer = server.uploads("sqlQueryResults").last();
        EXPECT_TRUE(answer.startsWith(QStringLiteral("q%1").arg(id) + S + "ERROR" + S))
            << answer.toStdString();
        EXPECT_TRUE(answer.contains("not authorized")) << answer.toStdString();
    }
    EXPECT_EQ(ownTable(), ownBefore);

    // Every message's mark goes once its acknowledgement is delivered.
    EXPECT_TRUE(waitUntil([&] {
        return db->query("SELECT value FROM " + table + " WHERE key = 'serverSqlRunning'")
                   .first()
                   .at(0)
                   .toString() == "";
    }));
    // The program ends; another start of it reads the store.
    SocketCommunication::resetForTesting();
    ASSERT_TRUE(waitUntil([&] { return server.pushStatus().value("connected").toInt() == 0; }));
    const int registrationsBefore = int(server.pushStatus().value("registrations").toArray().size());
    const QJsonArray requestsBefore = server.requests();
    const qint64 seqBefore =
        requestsBefore.isEmpty() ? 0 : requestsBefore.last().toObject().value("seq").toInteger();
    server.control(
        QStringLiteral("push/queue"),
        {{"data", QJsonObject{{"entity", "DATABASE_SQL" + S + "INSERT INTO ds_marks (n) VALUES (4242)" + S},
                              {"id", 4242}}}});
    DatabaseHandler::closeForTesting();
    DatabasePreferences::resetForTesting();

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), "1");
    env.insert("PELMO_OWN_SETTINGS_DATA", qEnvironmentVariable("XDG_DATA_HOME"));
    env.insert("PELMO_OWN_SETTINGS_SERVER", server.baseUrl());
    env.insert("PELMO_OWN_SETTINGS_INIT", server.initUrl());
    env.insert("PELMO_OWN_SETTINGS_PUSH", server.pushUrl());
    env.insert("PELMO_OWN_SETTINGS_MINE", mine);
    env.insert("PELMO_OWN_SETTINGS_SECRET", secret);
    env.insert("PELMO_OWN_SETTINGS_GIVEN", QString::number(given));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const ChildOutputOnFailure shown(child, "the program started again");
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_filter=ServerSqlSettings.WhatTheServerPlantsUnderAnyFormIsNeverReadAsTheProgramsOwn"});
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString said = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << said.toStdString();

    // What the server met: the registration, the addresses and the device id of every request.
    const QJsonArray registrations = server.pushStatus().value("registrations").toArray();
    ASSERT_GT(registrations.size(), registrationsBefore);
    for (qsizetype i = registrationsBefore; i < registrations.size(); ++i) {
        EXPECT_EQ(registrations[i].toObject().value("email").toString(), "demo@pelmo.co");
        EXPECT_EQ(registrations[i].toObject().value("companyId").toString(), "DEMO-0042");
    }
    int soapCalls = 0;
    for (const QJsonValue& r : server.requests()) {
        const QJsonObject request = r.toObject();
        if (request.value("seq").toInteger() <= seqBefore)
            continue;
        EXPECT_FALSE(request.value("path").toString().contains("evil"))
            << request.value("path").toString().toStdString();
        const QJsonValue imei = request.value("params").toObject().value("imei");
        if (!imei.isUndefined()) {
            ++soapCalls;
            EXPECT_EQ(imei.toString(), "3f1c2a9e-5b7d-4e61-9a0b-2c4d6e8f0a1b");
        }
    }
    EXPECT_GE(soapCalls, 1); // the form's upload at least
    // The form carries the seller's file, and nothing of the planted ones.
    const QJsonArray instances = server.control("formInstances").toObject().value("instances").toArray();
    ASSERT_EQ(instances.size(), 1);
    const QString uploaded = instances[0].toObject().value("xml").toString();
    EXPECT_TRUE(uploaded.contains(QString::fromLatin1(QByteArray("%PDF-1 acta").toBase64())))
        << uploaded.toStdString();
    EXPECT_FALSE(uploaded.contains(QString::fromLatin1(QByteArray("clave=1234").toBase64())));
    QFile passwd("/etc/passwd");
    ASSERT_TRUE(passwd.open(QIODevice::ReadOnly));
    EXPECT_FALSE(uploaded.contains(QString::fromLatin1(passwd.readAll().toBase64().left(40))));
    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_marks WHERE n = 4242").first().at(0).toInt(), 1);
}
