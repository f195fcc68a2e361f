/*
 * Downloads the attendance statuses and the steps between them, and answers which statuses may be
 * reported next. Each of the two types describes its server list in catalogue(), which
 * getFromServer hands to the shared download; that fills the table the handlers read. The two
 * queries for the in/out screen read their rows apart from the window's thread, cut long names
 * there, and then reduce the rows to one per status. Both see only what the last successful
 * download left in the table.
 */
#include "records/attendance_status.h"

#include "core/errors.h"
#include "core/text_clip.h"
#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "store/database_handler.h"

#include <QSet>

namespace {
using Columns = sql::ColumnValues;

// Shared by both fromMap overloads, so that a database row and a column map are read by the same
// rules. A new column has to be added here, in toMap and in the catalogue.
template <typename Map> AttendanceStateMachine machineFrom(const Map& m) {
    const ColumnMap c(m);
    AttendanceStateMachine a;
    a.localId = c.integer(QStringLiteral("localId"));
    a.serverId = c.integer(QStringLiteral("serverId"));
    a.name = c.text(QStringLiteral("name"));
    a.available = c.integer(QStringLiteral("available"));
    a.defaultStatus = c.integer(QStringLiteral("defaultStatus"));
    a.nextattendancestatus = c.integer(QStringLiteral("nextattendancestatus"));
    a.fromIdAttendanceStatusId = c.integer(QStringLiteral("fromIdAttendanceStatusId"));
    return a;
}

QList<AttendanceStateMachine> machinesOf(const QList<sql::Row>& rows) {
    QList<AttendanceStateMachine> list;
    list.reserve(rows.size());
    for (const auto& r : rows)
        list << AttendanceStateMachine::fromMap(r);
    return list;
}

// The rows of a list the in/out screen shows, their names cut to what a row shows while still
// apart from the window: the screen joins them into its options on the window's thread.
QList<AttendanceStateMachine> shownMachinesOf(const QList<sql::Row>& rows) {
    QList<AttendanceStateMachine> list = machinesOf(rows);
    // Only longer names are touched; one of exactly rowHead characters stays whole. The cut is
    // made on the copies in this list, and the table keeps the full name.
    for (AttendanceStateMachine& m : list)
        if (m.name.size() > TextClip::rowHead)
            m.name = m.name.left(TextClip::rowHead);
    return list;
}
} // namespace

Columns AttendanceStatus::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("available"), qlonglong(available)},
            {QStringLiteral("defaultStatus"), qlonglong(defaultStatus)}};
}

AttendanceStatus AttendanceStatus::fromMap(const sql::Row& row) {
    const ColumnMap c(row);
    // The values are matched to the struct's fields by position, so they must follow its
    // declaration order. Most are integers, and two of them swapped would still compile.
    return {c.integer(QStringLiteral("localId")), c.integer(QStringLiteral("serverId")),
            c.text(QStringLiteral("name")), c.integer(QStringLiteral("available")),
            c.integer(QStringLiteral("defaultStatus"))};
}

Columns AttendanceStateMachine::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("available"), qlonglong(available)},
            {QStringLiteral("defaultStatus"), qlonglong(defaultStatus)},
            {QStringLiteral("nextattendancestatus"), qlonglong(nextattendancestatus)},
            {QStringLiteral("fromIdAttendanceStatusId"), qlonglong(fromIdAttendanceStatusId)}};
}
AttendanceStateMachine AttendanceStateMachine::fromMap(const sql::Row& row) {
    return machineFrom(row);
}
AttendanceStateMachine AttendanceStateMachine::fromMap(const Columns& map) {
    return machineFrom(map);
}

// --- state machine ---

const TableDescription& AttendanceStateMachineDatabaseHandler::description() {
    // Built once, at the first call. DESC puts defaultStatus 1 before 0, and names decide within
    // each group.
    static const auto d = TableDescription::of(AttendanceStateMachine::catalogue())
                              .orderedBy(QStringLiteral("defaultStatus DESC, name"));
    return d;
}

QCoro::Task<QList<AttendanceStateMachine>> AttendanceStateMachineDatabaseHandler::getDefaultStatus() {
    // Read apart from the window: the in/out screen lists these, and names may run to megabytes.
    auto read = [](sql::Database& db) {
        return shownMachinesOf(
            db.query(QStringLiteral("SELECT * FROM attendanceStateMachine WHERE defaultStatus "
                                    "= 1 ORDER BY defaultStatus DESC, name")));
    };
    const auto rows = co_await TableRows::readApart(std::move(read));
    // A status has one row for each step that leaves it, so it can come up several times: rows 3
    // to 5 and 3 to 6 give status 3 once. The first row read is kept, and the query does not order
    // rows of the same name any further, so callers should not rely on the nextattendancestatus of
    // the result.
    QList<AttendanceStateMachine> kept;
    QSet<qint64> seen;
    for (const auto& r : rows) {
        if (seen.contains(r.serverId))
            continue;
        seen.insert(r.serverId);
        kept << r;
    }
    co_return kept;
}

QCoro::Task<QList<AttendanceStateMachine>>
AttendanceStateMachineDatabaseHandler::getAllNextEstatus(qint64 id) {
    // The first of two stages: these rows only tell which statuses follow. If they name 5, 7 and 5
    // again, the loop below looks up 5 and 7 once each and returns them in that order. No leading
    // rows give an empty list.
    auto read = [id](sql::Database& db) {
        return shownMachinesOf(db.query(
            QStringLiteral(
                "SELECT * FROM attendanceStateMachine WHERE fromIdAttendanceStatusId = ? ORDER BY name"),
            {qlonglong(id)}));
    };
    const auto leading = co_await TableRows::readApart(std::move(read));
    // Each next status once, described by its own row, in the order the leading rows name them.
    QList<AttendanceStateMachine> next;
    QSet<qint64> seen;
    for (const auto& r : leading) {
        const qint64 n = r.nextattendancestatus;
        if (seen.contains(n))
            continue;
        seen.insert(n);
        // The next status's own row, its texts cut like the leading rows'.
        const auto found = co_await getHeadById(n, TextClip::rowHead);
        // One missing status fails the whole call; the statuses found so far are not returned.
        if (!found)
            throw PelmoError(QStringLiteral("Attendance status %1 not found").arg(n));
        next << *found;
    }
    co_return next;
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

const catalogue::Catalogue& AttendanceStatus::catalogue() {
    // A record has 4 fields, numbered 0 to 3, while localId is counted by the reader from 1. The
    // first record "7", "Office", "True", "False" is stored as 1, 7, Office, 1, 0. Only the exact
    // text "True" gives 1. With BadRow::Stops, a row the insert refuses ends the download before
    // the swap, and the old rows stay.
    static const catalogue::Catalogue c{
        QStringLiteral("ListAttendaceStatus"),
        1,
        4,
        QStringLiteral("attendanceStatus"),
        {Column::localKey(QStringLiteral("localId")),
         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("name"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("available"), 2, FieldKind::FlagTrue),
         Column::wire(QStringLiteral("defaultStatus"), 3, FieldKind::FlagTrue)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Stops,
        {},
        {}};
    return c;
}

QCoro::Task<> AttendanceStatus::getFromServer() {
    // The row counts that the download returns are dropped; a failure reaches the caller as an
    // exception.
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

const catalogue::Catalogue& AttendanceStateMachine::catalogue() {
    // The same layout with two more fields, so 6 in all, numbered 0 to 5. Both added fields are
    // plain Int: " 12 " is read as 12, but an empty text raises and the table keeps its old rows.
    static const catalogue::Catalogue c{
        QStringLiteral("ListAttendanceStatusStateMachine"),
        2,
        6,
        QStringLiteral("attendanceStateMachine"),
        {Column::localKey(QStringLiteral("localId")),
         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("name"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("available"), 2, FieldKind::FlagTrue),
         Column::wire(QStringLiteral("defaultStatus"), 3, FieldKind::FlagTrue),
         Column::wire(QStringLiteral("nextattendancestatus"), 4, FieldKind::Int),
         Column::wire(QStringLiteral("fromIdAttendanceStatusId"), 5, FieldKind::Int)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Stops,
        {},
        {}};
    return c;
}

QCoro::Task<> AttendanceStateMachine::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}
