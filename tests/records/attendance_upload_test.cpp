#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "core/clock.h"
#include "platform/battery.h"
#include "records/attendance.h"
#include "records/battery_level.h"
#include "records/geolocate.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {
// Answers with a fixed level; std::nullopt plays a machine whose level is unknown.
class FakeBattery : public Battery {
public:
    explicit FakeBattery(std::optional<int> level) : _level(level) {}
    QCoro::Task<std::optional<int>> batteryLevel() override { co_return _level; }

private:
    std::optional<int> _level;
};

// Builds a report that is ready to send. The local id becomes the last digit of the minute, so id
// 1 gives 08:01:00; ids above 9 would break the time format.
Attendance report(qint64 localId, const QString& comment, std::optional<double> lat = 4.0,
                  std::optional<double> lon = -74.5) {
    Attendance a;
    a.localId = localId;
    a.comment = comment;
    a.socialGroupId = 12;
    a.attendanceStatusId = 3;
    a.latitude = lat;
    a.longitude = lon;
    a.pendingToSend = 1;
    a.timeStamp = QStringLiteral("03/14/2025 08:0%1:00").arg(localId);
    return a;
}

class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(server.useForClient());
        db = runTask(DatabaseHandler::database());
        User::deviceId = QStringLiteral("device-7");
        User::personId = 101;
        Battery::setInstance(std::make_unique<FakeBattery>(85));
        // The clock stands at 10:00:30.250. The milliseconds show up in the position text, while
        // the stored stamp keeps only the minute.
        Clock::setNow(QDateTime(QDate(2025, 3, 14), QTime(10, 0, 30, 250)));
    }
    // The battery and the clock are process-wide, so both are reset to keep the fixed values out
    // of other tests.
    void TearDown() override {
        Battery::setInstance(nullptr);
        Clock::setNow({});
    }

    // What the stand-in decoded, in arrival order.
    QJsonArray received(const QString& entity) const {
        // Refused uploads are included, so the size counts attempts rather than accepted reports.
        return server.control(QStringLiteral("attendance/records"), {{"entity", entity}})
            .toObject()["records"]
            .toArray();
    }
    QStringList pendingComments() {
        QStringList out;
        for (const auto& a : runTask(AttendanceDatabaseHandler::getAllPendingToSend()))
            out << a.comment;
        return out;
    }
    // Writes the row straight into the table, so SetUp must have opened the database first.
    // Passing 0 for pending makes a row that the upload must leave alone.
    void addGeolocation(qint64 id, const QString& comment, qint64 pending = 1) {
        db->insert(QStringLiteral("geolocations"), {{"_id", id},
                                                    {"comment", comment},
                                                    {"socialGroupId", 12},
                                                    {"posId", 501},
                                                    {"latitude", 4.6097},
                                                    {"longitude", -74.0817},
                                                    {"isSending", 0},
                                                    {"pendingToSend", pending},
                                                    {"address", "Cra. 7 # 32-16, Bogotá"}});
    }
    // Returns "absent" when the key has no value, which keeps that case apart from a stored text.
    QString stamp() {
        return runTask(DatabasePreferences::getInstance())
            ->getString(QStringLiteral("lastlocationDateStamp"))
            .value_or("absent");
    }

    StandinServer server;
    sql::Database* db = nullptr;
};
} // namespace

TEST_F(Reports, AttendanceHandlerKeepsOpenAndPendingReportsApart) {
    // The three rows stand for the three states: 1 is still open, 2 waits to be sent, and 3 is
    // already being sent by another run. Only 2 may appear in the pending list, otherwise row 3
    // could be sent twice.
    AttendanceDatabaseHandler handler;
    Attendance open = report(1, "", std::nullopt, std::nullopt);
    open.pendingToSend = 0;
    open.timeStamp = "03/14/2025 08:00";
    runTask(handler.add(open));
    runTask(handler.add(report(2, "llegué")));
    Attendance sending = report(3, "otra corrida");
    sending.isSending = 1;
    runTask(handler.add(sending));

    // The local id is unique, so a second report with id 2 raises rather than replacing the first.
    EXPECT_THROW(runTask(handler.add(report(2, "duplicado"))), std::exception);
    const auto back = runTask(AttendanceDatabaseHandler::getByLocalId(1));
    ASSERT_TRUE(back.has_value());
    // A missing coordinate comes back as missing, not as 0, which would be a real place.
    EXPECT_FALSE(back->latitude.has_value());
    EXPECT_EQ(back->timeStamp, "03/14/2025 08:00");
    EXPECT_EQ(runTask(AttendanceDatabaseHandler::getNonPendingToSend())->localId, 1);
    EXPECT_EQ(pendingComments(), QStringList({"llegué"}));
    EXPECT_EQ(runTask(AttendanceDatabaseHandler::getCount()), 3);

    // Setting pendingToSend closes the open report: the update touches one row, and no open report
    // is left.
    open.comment = "listo";
    open.pendingToSend = 1;
    EXPECT_EQ(runTask(handler.update(open)), 1);
    EXPECT_FALSE(runTask(AttendanceDatabaseHandler::getNonPendingToSend()).has_value());
    EXPECT_EQ(runTask(handler.delete_(2)), 1);
    EXPECT_FALSE(runTask(AttendanceDatabaseHandler::getByLocalId(2)).has_value());
}

TEST_F(Reports, AttendanceRecordText) {
    Attendance a = report(1, "", 4.0, -74.5);
    a.timeStamp = "T";
    // Every field ends with the separator, the last one included, and an empty comment still takes
    // its place at the front. The coordinate 4.0 keeps its decimal, while a missing one is written
    // as a plain 0.
    EXPECT_EQ(Attendance::sqlToCSV(a), "!~]12!~]3!~]4.0!~]-74.5!~]T!~]");
    a.latitude.reset();
    a.longitude.reset();
    EXPECT_EQ(Attendance::sqlToCSV(a), "!~]12!~]3!~]0!~]0!~]T!~]");
}

TEST_F(Reports, AttendanceUploadDecodesAtTheServerAndStopsAtTheFirstRefusal) {
    AttendanceDatabaseHandler handler;
    runTask(handler.add(report(1, "entrada !~] con separador")));
    runTask(handler.add(report(2, "segunda")));
    runTask(handler.add(report(3, "tercera", std::nullopt, std::nullopt)));
    // Makes the server refuse the second AttendanceV2 upload it receives, which is report 2.
    server.control("attendance/refuse",
                   {{"entity", "AttendanceV2"}, {"nth", 2}, {"details", "Estado no válido"}});

    // Report 1 is accepted and leaves the queue, report 2 is refused, and report 3 is not tried.
    // The server's own text reaches the caller in details.
    const WebserviceResult refused = runTask(Attendance::sendPendingItemsToServer());
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.details, "Estado no válido");
    EXPECT_EQ(pendingComments(), QStringList({"segunda", "tercera"}));

    // The refusal applied to one upload only, so this run starts again at report 2 and empties the
    // queue.
    const WebserviceResult rest = runTask(Attendance::sendPendingItemsToServer());
    EXPECT_TRUE(rest.success);
    EXPECT_TRUE(pendingComments().isEmpty());

    const QJsonArray got = received("AttendanceV2");
    ASSERT_EQ(got.size(), 4); // 1, 2 refused, 2 again, 3
    const QJsonObject first = got[0].toObject();
    EXPECT_EQ(first["imei"].toString(), "device-7");
    const QJsonObject f = first["fields"].toObject();
    EXPECT_TRUE(f["comment"].toString().startsWith("entrada ")) << f["comment"].toString().toStdString();
    // The comment was stored with a separator inside it. If that reached the server unchanged, the
    // fields after it would shift by one, so the checks on the group, status and coordinates below
    // matter as well.
    EXPECT_FALSE(f["comment"].toString().contains("!~]"));
    EXPECT_EQ(f["socialGroupId"].toString(), "12");
    EXPECT_EQ(f["attendanceStatusId"].toString(), "3");
    EXPECT_EQ(f["latitude"].toString(), "4.0");
    EXPECT_EQ(f["longitude"].toString(), "-74.5");
    EXPECT_EQ(f["timeStamp"].toString(), "03/14/2025 08:01:00");
    EXPECT_FALSE(got[1].toObject()["accepted"].toBool());
    const QJsonObject last = got[3].toObject()["fields"].toObject();
    EXPECT_EQ(last["comment"].toString(), "tercera");
    EXPECT_EQ(last["latitude"].toString(), "0");
    EXPECT_EQ(last["longitude"].toString(), "0");
}

TEST_F(Reports, OverlappingAttendanceRunsSendEachReportOnce) {
    AttendanceDatabaseHandler handler;
    for (int i = 1; i <= 3; ++i)
        runTask(handler.add(report(i, QStringLiteral("r%1").arg(i))));
    // QCoro tasks start running when they are called, so both runs are under way before the first
    // one is awaited. Without a guard between them, the same rows could be sent by both, giving
    // six uploads instead of three.
    auto a = Attendance::sendPendingItemsToServer();
    auto b = Attendance::sendPendingItemsToServer();
    // A task can be moved but not copied, hence std::move.
    EXPECT_TRUE(runTask(std::move(a)).success);
    EXPECT_TRUE(runTask(std::move(b)).success);
    const QJsonArray got = received("AttendanceV2");
    ASSERT_EQ(got.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(got[i].toObject()["fields"].toObject()["comment"].toString(),
                  QStringLiteral("r%1").arg(i + 1));
}

TEST_F(Reports, NothingPendingIsASuccessWithoutAServerCall) {
    EXPECT_TRUE(runTask(Attendance::sendPendingItemsToServer()).success);
    EXPECT_TRUE(runTask(Geolocate::sendPendingItemsToServer()).success);
    EXPECT_TRUE(server.requests("UploadEntityCompressed:AttendanceV2").isEmpty());
    EXPECT_TRUE(server.requests("UploadEntityCompressed:GeolocateV2").isEmpty());
}

TEST_F(Reports, GeolocationDrainDecodesAtTheServerAndStopsAtTheFirstRefusal) {
    addGeolocation(1, "uno");
    addGeolocation(2, "sin enviar", 0);
    addGeolocation(3, "dos");
    addGeolocation(4, "tres");
    EXPECT_EQ(runTask(GeolocateDatabaseHandler::getAllPendingToSend()).size(), 3);
    // Row 2 is not pending and is not uploaded, so the second upload is row 3, "dos".
    server.control("attendance/refuse",
                   {{"entity", "GeolocateV2"}, {"nth", 2}, {"details", "Punto desconocido"}});

    const WebserviceResult r = runTask(Geolocate::sendPendingItemsToServer());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.details, "Punto desconocido");
    // Four rows were added and the accepted one is deleted, which leaves the unsent row and the
    // two still pending.
    EXPECT_EQ(runTask(GeolocateDatabaseHandler::getCount()), 3);
    QStringList left;
    for (const auto& g : runTask(GeolocateDatabaseHandler::getAllPendingToSend()))
        left << g.comment;
    EXPECT_EQ(left, QStringList({"dos", "tres"}));

    const QJsonObject f = received("GeolocateV2")[0].toObject()["fields"].toObject();
    EXPECT_EQ(f["comment"].toString(), "uno");
    EXPECT_EQ(f["socialGroupId"].toString(), "12");
    EXPECT_EQ(f["posId"].toString(), "501");
    EXPECT_EQ(f["latitude"].toString(), "4.6097");
    EXPECT_EQ(f["longitude"].toString(), "-74.0817");
    // Commas, the number sign and accented letters must survive the encoding unchanged.
    EXPECT_EQ(f["address"].toString(), "Cra. 7 # 32-16, Bogotá");
}

TEST_F(Reports, PositionReportIsFollowedByTheBatteryReport) {
    // The last argument forces the report, so it goes out whatever stamp is stored.
    const WebserviceResult r = runTask(Geolocate::sendLocationToServer(4.5, -74.0, 12.0, true));
    EXPECT_TRUE(r.success);
    const QJsonArray position = received("GPSLocationV3");
    ASSERT_EQ(position.size(), 1);
    const QJsonObject p = position[0].toObject();
    // The text starts with the fixed clock down to the milliseconds, followed by the three numbers
    // passed in. Fields without a value stay empty but keep their separators, so later fields hold
    // their position.
    EXPECT_EQ(p["raw"].toString(), "2025.03.14.10.00.30.250!~]4.5!~]-74.0!~]12.0!~]!~]No!~]!~]");
    EXPECT_EQ(p["imei"].toString(), "device-7");
    const QJsonArray battery = received("BatteryLevelAndLocationServices");
    ASSERT_EQ(battery.size(), 1);
    // The battery text holds the person, then the level as a fraction: 85 becomes 0.85.
    EXPECT_EQ(battery[0].toObject()["raw"].toString(), "101!~]0.85!~]1!~]");
    EXPECT_EQ(stamp(), "absent"); // forced reports leave the throttle alone
}

TEST_F(Reports, UnforcedPositionReportsAreThrottledToOneEveryTwoMinutes) {
    struct Case {
        const char* name;
        QString stored; // empty: none stored
        bool sent;
        QString stampAfter;
    };
    // Now is 10:00:30. A stamp of 09:58 is old enough and is replaced by 10:00, while 09:59 is too
    // recent and stays. A stamp in the future also blocks the report and is not corrected.
    const QList<Case> cases = {
        {"no stamp yet", {}, true, "03/14/2025 10:00"},
        {"one minute before", "03/14/2025 09:59", false, "03/14/2025 09:59"},
        {"exactly two minutes before", "03/14/2025 09:58", true, "03/14/2025 10:00"},
        {"clock was set back", "03/14/2025 10:05", false, "03/14/2025 10:05"},
    };
    auto* prefs = runTask(DatabasePreferences::getInstance());
    int expectedReports = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(prefs->setString(Geolocate::lastLocationKey, c.stored));
        EXPECT_TRUE(runTask(Geolocate::sendLocationToServer(4.5, -74.0, 10.0)).success);
        // The server keeps its records from case to case, so the expected count is a running
        // total.
        expectedReports += c.sent ? 1 : 0;
        EXPECT_EQ(received("GPSLocationV3").size(), expectedReports);
        EXPECT_EQ(received("BatteryLevelAndLocationServices").size(), expectedReports);
        EXPECT_EQ(stamp(), c.stampAfter);
    }

    // Two reports within two minutes send one; the second finds the stamp of the first.
    runTask(prefs->setString(Geolocate::lastLocationKey, ""));
    // The second call comes 1 minute 50 seconds after the first, so it is held back and the stamp
    // stays at 11:00.
    Clock::setNow(QDateTime(QDate(2025, 3, 14), QTime(11, 0, 5)));
    runTask(Geolocate::sendLocationToServer(4.5, -74.0, 10.0));
    Clock::setNow(QDateTime(QDate(2025, 3, 14), QTime(11, 1, 55)));
    runTask(Geolocate::sendLocationToServer(4.5, -74.0, 10.0));
    EXPECT_EQ(received("GPSLocationV3").size(), expectedReports + 1);
    EXPECT_EQ(stamp(), "03/14/2025 11:00");

    // A stamp that does not read as a date stops the report before anything is sent.
    runTask(prefs->setString(Geolocate::lastLocationKey, "ayer"));
    EXPECT_THROW(runTask(Geolocate::sendLocationToServer(4.5, -74.0, 10.0)), std::exception);
    EXPECT_EQ(received("GPSLocationV3").size(), expectedReports + 1);
}

TEST_F(Reports, AFailedPositionUploadKeepsTheStampAndStillSendsTheBattery) {
    server.misbehave("UploadEntityCompressed:GPSLocationV3", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Sin dispositivo"}}}});
    const WebserviceResult r = runTask(Geolocate::sendLocationToServer(4.5, -74.0, 10.0));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.details, "Sin dispositivo");
    EXPECT_EQ(received("BatteryLevelAndLocationServices").size(), 1);
    // The stamp is written although the upload failed, so a failed report uses up the two-minute
    // interval too.
    EXPECT_EQ(stamp(), "03/14/2025 10:00");
    // The server would now accept a report, so the unchanged request count shows that the next
    // call was held back by the stamp. A report that is held back still counts as a success.
    server.clearMisbehaviour();
    EXPECT_TRUE(runTask(Geolocate::sendLocationToServer(4.5, -74.0, 10.0)).success);
    EXPECT_EQ(server.requests("UploadEntityCompressed:GPSLocationV3").size(), 1);
}

TEST_F(Reports, BatteryReportLevelsAndPerson) {
    struct Case {
        std::optional<int> level;
        QString raw;
    };
    // The level is divided by 100, so 7 gives 0.07 and not 0.7. Level 0 is a valid reading and is
    // sent, unlike an unknown level.
    for (const auto& c :
         QList<Case>{{100, "101!~]1.0!~]1!~]"}, {7, "101!~]0.07!~]1!~]"}, {0, "101!~]0.0!~]1!~]"}}) {
        Battery::setInstance(std::make_unique<FakeBattery>(c.level));
        EXPECT_TRUE(runTask(BatteryLevel::sendBatteryLevelToServer()).success);
        EXPECT_EQ(received("BatteryLevelAndLocationServices").last().toObject()["raw"].toString(), c.raw);
    }

    // An unknown person is read from the settings; none there means nothing is sent.
    User::personId = -1;
    auto* prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_TRUE(runTask(BatteryLevel::sendBatteryLevelToServer()).success);
    // The call reports success, but the count stays at the three uploads from the loop.
    EXPECT_EQ(received("BatteryLevelAndLocationServices").size(), 3);
    runTask(prefs->setInt("personId", 42));
    EXPECT_TRUE(runTask(BatteryLevel::sendBatteryLevelToServer()).success);
    // The person read from the settings is also stored in User::personId.
    EXPECT_EQ(User::personId, 42);
    EXPECT_TRUE(
        received("BatteryLevelAndLocationServices").last().toObject()["raw"].toString().startsWith("42!~]"));

    // An unknown level raises, from the position report too (after the position went out).
    Battery::setInstance(std::make_unique<FakeBattery>(std::nullopt));
    EXPECT_THROW(runTask(BatteryLevel::sendBatteryLevelToServer()), PelmoError);
    // Forced, so no stamp can hold the report back. The position is sent before the battery is
    // read, so the caller gets an error although one position did arrive.
    EXPECT_THROW(runTask(Geolocate::sendLocationToServer(4.5, -74.0, 10.0, true)), PelmoError);
    EXPECT_EQ(received("GPSLocationV3").size(), 1);
}
