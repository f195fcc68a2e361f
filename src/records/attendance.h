#pragma once
#include "net/webservice_helper.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// One attendance report: an attendance status reached, with a comment, the social group it is
// shared with, the time and, where known, the position. Open (pendingToSend 0) while the in/out
// screen fills it, pending (1) once saved, deleted once the server has it.
struct Attendance {
    static inline const QString tableName = QStringLiteral("attendance");
    static inline const QString entityName = QStringLiteral("AttendanceV2");

    qint64 localId = 0;
    QString comment;
    qint64 socialGroupId = -1;
    qint64 attendanceStatusId = 0;
    std::optional<double> latitude;
    std::optional<double> longitude;
    qint64 isSending = 0;
    qint64 pendingToSend = 0;
    QString timeStamp;

    // The nine columns, localId included.
    sql::ColumnValues toMap() const;
    static Attendance fromMap(const sql::Row& row);

    // The upload record: comment, socialGroupId, attendanceStatusId, latitude, longitude, timeStamp,
    // each followed by the separator; an unknown position is sent as "0".
    static QString sqlToCSV(const Attendance& record);

    // Sends the pending reports one by one in table order, deleting each one the server accepted;
    // stops at the first refusal and returns it, leaving that report and the later ones pending.
    // Runs never overlap: a run started while another is under way waits for it, then sends what
    // is still pending.
    static QCoro::Task<WebserviceResult> sendPendingItemsToServer();
};

class AttendanceDatabaseHandler {
public:
    DatabaseQueue queue;

    // Plain insert, localId included; a localId that exists fails.
    QCoro::Task<qint64> add(Attendance record);
    // Inserts a new report under the next localId (one more than the largest, 0 in an empty
    // table), read in the same queued step as the insert; returns the record as stored. A failed
    // read fails the insert.
    QCoro::Task<Attendance> addNew(Attendance record);
    // Updates the row with the record's localId; the number of rows changed.
    QCoro::Task<int> update(Attendance record);
    QCoro::Task<int> delete_(qint64 localId);

    static QCoro::Task<std::optional<Attendance>> getByLocalId(qint64 localId);
    // The open report: the first row, in table order, with pendingToSend 0.
    static QCoro::Task<std::optional<Attendance>> getNonPendingToSend();
    // Rows with pendingToSend 1 and isSending 0, in table order.
    static QCoro::Task<QList<Attendance>> getAllPendingToSend();
    // Every row, open reports included.
    static QCoro::Task<int> getCount();
};
