#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// An attendance ("In&Out") status as the server defines it.
struct AttendanceStatus {
    qint64 localId = 0;
    qint64 serverId = 0;
    QString name;
    qint64 available = 0;
    qint64 defaultStatus = 0;

    sql::ColumnValues toMap() const;
    static AttendanceStatus fromMap(const sql::Row& row);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

// One row of the attendance state machine: the status serverId (name, available, default),
// offered as a step from fromIdAttendanceStatusId towards nextattendancestatus. A status may
// stand in several rows.
struct AttendanceStateMachine {
    qint64 localId = 0;
    qint64 serverId = 0;
    QString name;
    qint64 available = 0;
    qint64 defaultStatus = 0;
    qint64 nextattendancestatus = 0;
    qint64 fromIdAttendanceStatusId = 0;

    sql::ColumnValues toMap() const;
    static AttendanceStateMachine fromMap(const sql::Row& row);
    static AttendanceStateMachine fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

class AttendanceStatusDatabaseHandler
    : public TableHandler<AttendanceStatusDatabaseHandler, AttendanceStatus> {
public:
    using TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getCount;
};

class AttendanceStateMachineDatabaseHandler
    : public TableHandler<AttendanceStateMachineDatabaseHandler, AttendanceStateMachine> {
public:
    // getAll: every row, the defaults first, then by name.
    static const TableDescription& description();
    using TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getCount;
    using TableHandler::getAll, TableHandler::getAllHeads, TableHandler::getById;
    // The statuses that may be reported when none is current: one row per status, by name.
    static QCoro::Task<QList<AttendanceStateMachine>> getDefaultStatus();
    // The statuses that may follow status `id`: one row per status, in the name order of the
    // rows leading to them. Raises when a next status has no row of its own.
    static QCoro::Task<QList<AttendanceStateMachine>> getAllNextEstatus(qint64 id);
};
