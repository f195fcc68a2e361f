#include "form_fixture.h"

#include "forms/capture_paths.h"
#include "forms/fields/pelmo_attachment_field.h"
#include "records/visit.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/settings_db_handler.h"

#include <QFile>
#include <QTemporaryDir>

// What the program keeps in app_settings for its own safety and identity, against SQL the server
// sends (run by the statement runner, as the push commands run it): read, never changed.
namespace {
class ServerSqlSettings : public FormFixture {
protected:
    void TearDown() override {
        CapturePaths::forgetPicked();
        FormFixture::TearDown();
    }

    // Runs the server's statement; its error, or "" when it ran.
    static QString serverSql(const QString& statement) {
        try {
            runTask(ServerSql::execute(statement));
            return {};
        } catch (const sql::SqlError& e) {
            return e.message();
        }
    }
    QList<QVariantList> settingRows(const QString& key = {}) const {
        QList<QVariantList> out;
        for (const sql::Row& r :
             db->query(QStringLiteral("SELECT * FROM app_settings WHERE ? IS NULL OR key = ? "
                                      "ORDER BY key"),
                       {key.isNull() ? QVariant() : QVariant(key), key}))
            out << r.values();
        return out;
    }
    // The settings as the next start reads them.
    static DatabasePreferences* readAgain() {
        CapturePaths::forgetPicked();
        DatabasePreferences::resetForTesting();
        return runTask(DatabasePreferences::getInstance());
    }
    static QString attachmentValue(const QString& path) {
        auto doc = make<PelmoAttachmentField>(QStringLiteral("adjunto"));
        doc->calculatedProperties.set(QStringLiteral("filePath"), path);
        const QString xml = runTask(doc->toFilledFieldXml());
        BaseField::formFields.remove(doc->fieldKey);
        const qsizetype from = xml.indexOf(QStringLiteral("<value>"));
        const qsizetype to = xml.indexOf(QStringLiteral("</value>"));
        return from < 0 || to < from ? QStringLiteral("(no value)") : xml.mid(from + 7, to - from - 7);
    }
};
} // namespace

// The planted file: whatever the server writes into app_settings, after the settings are read
// again an attachment naming a file of the machine carries nothing of it; the seller's pick goes.
TEST_F(ServerSqlSettings, APlantedPathNeverMakesAMachineFileAnUpload) {
    QTemporaryDir dir;
    const QString mine = dir.filePath("acta.pdf");
    const QString secret = dir.filePath("secret.txt");
    for (const auto& [path, bytes] : {std::pair{mine, QByteArray("%PDF-1 acta")}, {secret, "clave=1234"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    CapturePaths::rememberPicked(mine);
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(waitUntil([&] {
        return prefs->getString(CapturePaths::settingsKey).value_or(QString()).contains("acta.pdf");
    }));
    const auto before = settingRows();
    const auto pickedBefore = settingRows(CapturePaths::settingsKey);
    ASSERT_EQ(pickedBefore.size(), 1);

    const QString planted = QStringLiteral(R"(["/etc/passwd","%1"])").arg(secret);
    const QStringList refused{
        "INSERT OR REPLACE INTO app_settings (key, value, type) VALUES ('pickedCaptureFiles', '" + planted +
            "', 'string')",
        "UPDATE app_settings SET value = '" + planted + "' WHERE key = 'pickedCaptureFiles'",
        "UPDATE app_settings SET value = replace(value, ']', ',\"" + secret +
            "\"]') WHERE key LIKE 'picked%'",
        "DELETE FROM app_settings WHERE key = 'pickedCaptureFiles'",
        "UPDATE app_settings SET type = 'stringList' WHERE key = 'pickedCaptureFiles'",
        "INSERT INTO app_settings (key, value, type) VALUES ('pickedCaptureFiles', '[]', 'string') ON "
        "CONFLICT (key) DO UPDATE SET value = '" +
            planted + "'",
        "DELETE FROM app_settings",
    };
    for (const QString& statement : refused) {
        const QString error = serverSql(statement);
        EXPECT_TRUE(error.startsWith("not authorized: ") && error.contains("the setting pickedCaptureFiles"))
            << statement.toStdString() << ": " << error.toStdString();
    }
    // Keys the program never reads as its list stay the server's to write.
    for (const QString& free : {QStringLiteral("PickedCaptureFiles"), QStringLiteral("pickedCaptureFiles ")})
        EXPECT_EQ(serverSql("INSERT INTO app_settings (key, value, type) VALUES ('" + free + "', '" +
                            planted + "', 'string')"),
                  "");
    EXPECT_EQ(settingRows().size(), before.size() + 2);
    EXPECT_EQ(settingRows(CapturePaths::settingsKey), pickedBefore);

    readAgain();
    for (const QString& path : {secret, QStringLiteral("/etc/passwd")}) {
        EXPECT_FALSE(CapturePaths::mayRead(path)) << path.toStdString();
        EXPECT_EQ(attachmentValue(path), "") << path.toStdString();
    }
    EXPECT_TRUE(CapturePaths::mayRead(mine));
    EXPECT_EQ(attachmentValue(mine), QString::fromLatin1(QByteArray("%PDF-1 acta").toBase64()));
}

// Each of the program's own settings, present or absent, as the server tries to change, add or
// delete it: the statement is refused and the row stays as it was; a setting of the server's
// changes. What reads the settings reads them as they were.
TEST_F(ServerSqlSettings, TheProgramsOwnSettingsAreLeftAsTheyWere) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    struct Own {
        const char* key;
        const char* value; // nullptr: absent
    };
    const Own own[] = {
        {"device_id", "3f1c2a9e-5b7d-4e61-9a0b-2c4d6e8f0a1b"},
        {"registration_id", "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a"},
        {"userEmail", "demo@pelmo.co"},
        {"companyLogin", "DEMO"},
        {"environment", "Pruebas offline"},
        {"serverUrl", "http://127.0.0.1:8099/"},
        {"initUrl", "http://127.0.0.1:8099/init/"},
        {"pushUrl", "http://127.0.0.1:3001"},
        {"mapTileUrl", nullptr},
        {"emergency_api_base_url", nullptr},
        {"serverSqlRunning", "901,902"},
        {"pickedCaptureFiles", "[]"},
    };
    for (const Own& o : own)
        if (o.value)
            ASSERT_TRUE(runTask(prefs->setString(o.key, o.value))) << o.key;
    ASSERT_TRUE(runTask(prefs->setBool("validUser", true)));
    const qint64 given = db->transaction([&] { return VisitDatabaseHandler::giveLocalId(*db); });
    ASSERT_TRUE(runTask(prefs->setString("ultimaZona", "Norte")));
    const auto before = settingRows();

    QStringList keys;
    for (const Own& o : own)
        keys << o.key;
    keys << "validUser"
         << "visitLocalIdsGiven";
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(SettingsDbHandler::programKeys().contains(key));
        const bool present = !settingRows(key).isEmpty();
        QStringList statements{"INSERT OR REPLACE INTO app_settings (key, value, type) VALUES ('" + key +
                                   "', 'x', 'string')",
                               "INSERT INTO app_settings (key, value, type) SELECT '" + key +
                                   "', value, type FROM app_settings "
                                   "WHERE key = 'ultimaZona' ON CONFLICT (key) DO UPDATE SET value = 'x'"};
        if (present) // an absent one has nothing to change or delete
            statements << "UPDATE app_settings SET value = 'x' WHERE key = '" + key + "'"
                       << "DELETE FROM app_settings WHERE key = '" + key + "'"
                       << "UPDATE app_settings SET updated_at = 'x' WHERE key = '" + key +
                              "' OR key = 'ultimaZona'";
        for (const QString& statement : statements) {
            const QString error = serverSql(statement);
            EXPECT_TRUE(error.contains("not authorized: the setting " + key + " is the program's own"))
                << statement.toStdString() << ": " << error.toStdString();
        }
    }
    EXPECT_EQ(settingRows(), before);

    // The server's own settings stay its to write, one statement at a time.
    EXPECT_EQ(serverSql("UPDATE app_settings SET value = 'Sur' WHERE key = 'ultimaZona'"), "");
    EXPECT_EQ(serverSql("INSERT INTO app_settings (key, value, type) VALUES ('allowOrder', '0', 'int')"), "");

    prefs = readAgain();
    for (const Own& o : own)
        EXPECT_EQ(prefs->getString(o.key), o.value ? std::optional<QString>(o.value) : std::nullopt) << o.key;
    EXPECT_EQ(prefs->getBool("validUser"), true);
    EXPECT_EQ(prefs->getString("ultimaZona"), "Sur");
    EXPECT_EQ(prefs->getInt("allowOrder"), 0);
    // The visit counter still counts: the next number is never one given before.
    EXPECT_EQ(db->transaction([&] { return VisitDatabaseHandler::giveLocalId(*db); }), given + 1);
}
