#pragma once
#include "net/webservice_helper.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// One queued geolocation report (rows reach the table from outside the client, e.g. a server SQL
// command), and the device's position and battery reports.
struct Geolocate {
    static inline const QString tableName = QStringLiteral("geolocations");
    static inline const QString entityName = QStringLiteral("GeolocateV2");
    static inline const QString positionEntityName = QStringLiteral("GPSLocationV3");
    // Time of the last position report sent without force, "MM/dd/yyyy HH:mm".
    static inline const QString lastLocationKey = QStringLiteral("lastlocationDateStamp");
    // Unforced position reports closer together than this are dropped.
    static constexpr int minimumGapMinutes = 2;

    qint64 _id = 0;
    QString comment;
    qint64 socialGroupId = 0;
    qint64 posId = 0;
    double latitude = 0;
    double longitude = 0;
    qint64 isSending = 0;
    qint64 pendingToSend = 0;
    QString address;

    static Geolocate fromMap(const sql::Row& row);
    // comment, socialGroupId, posId, latitude, longitude, address, each followed by the separator.
    static QString toRecordText(const Geolocate& record);
    // The current local time "yyyy.MM.dd.HH.mm.ss.SSS", latitude, longitude, accuracy, "", "No", "".
    static QString positionRecordText(double latitude, double longitude, double accuracy);

    // Drains the table in order, deleting each row the server accepted; stops at the first refusal
    // and returns it. Runs never overlap: a later run waits and then sends what is still pending.
    static QCoro::Task<WebserviceResult> sendPendingItemsToServer();
    // The position report, then the battery report; unforced reports within two minutes of the
    // last one are dropped with a success result.
    static QCoro::Task<WebserviceResult> sendLocationToServer(double latitude, double longitude,
                                                              double accuracy, bool forceSend = false);
};

class GeolocateDatabaseHandler {
public:
    DatabaseQueue queue;

    // Rows with pendingToSend 1 and isSending 0, in table order.
    static QCoro::Task<QList<Geolocate>> getAllPendingToSend();
    QCoro::Task<> delete_(Geolocate record);
    static QCoro::Task<int> getCount();
};
