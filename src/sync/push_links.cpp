/*
 * Forwards calls from the push code to the record and store classes, so that callers include only
 * a light header in which Visit is merely declared. Most functions are coroutines that await one
 * call and keep no state of their own; an error from that call passes through to whoever awaits
 * the task. Two do more: one merges a pushed visit with its stored copy before handing both on,
 * the other picks a download by its catalogue's name.
 */
#include "sync/push_links.h"

#include "core/errors.h"
#include "core/notices.h"
#include "records/attendance.h"
#include "records/attendance_status.h"
#include "records/datasource.h"
#include "records/invoice.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/state_machine.h"
#include "records/visit_category.h"
#include "records/warehouse.h"
#include "store/user.h"
#include "records/geolocate.h"
#include "records/person.h"
#include "records/social_group.h"
#include "records/form_instance.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/logo_helper.h"

#include <QHash>

namespace PushLinks {
namespace {
// Thrown inside a coroutine, the error is kept in its task and surfaces where that task is
// awaited, not at the call.
[[noreturn]] void missing(const QString& operation) { throw PelmoError(operation + QStringLiteral(" is not available")); }
} // namespace

QCoro::Task<> syncAllPendingVisits() { co_await Visit::syncAllPendingVisits(); }
QCoro::Task<> sendPendingLocations() { co_await Geolocate::sendPendingItemsToServer(); }
QCoro::Task<> sendPendingAttendance() { co_await Attendance::sendPendingItemsToServer(); }
QCoro::Task<> sendPendingFormInstances() { co_await FormInstance::sendPendingItemsToServer(); }
QCoro::Task<> sendPendingStatusChanges() { co_await VisitChangeStatus::sendPendingToServer(); }
QCoro::Task<> sendPendingAddVisits() { co_await Visit::sendPendingAddVisitsToServer(); }

// Both visits are copied into locals before the first co_await: a coroutine keeps only the pointer
// and the reference, and the caller's objects may be gone once it suspends.
QCoro::Task<> addOrUpdateVisitFromServer(const Visit* stored, const Visit& pushed) {
    std::optional<Visit> storedCopy;
    Visit merged = pushed;
    if (stored) {
        storedCopy = *stored;
        // What the message does not carry keeps its stored value.
        merged.localId = stored->localId;
        merged.latitude = stored->latitude;
        merged.longitude = stored->longitude;
        merged.orden = stored->orden;
        merged.ongoing = stored->ongoing;
    }
    // With nothing stored, storedCopy is empty and merged is the pushed visit unchanged.
    co_await Visit::addOrUpdateVisitFromServer(storedCopy, merged);
}

// The name is read only before the first co_await, so the reference need not outlive a suspension.
QCoro::Task<> download(const QString& catalogue) {
    using Download = QCoro::Task<> (*)();
    static const QHash<QString, Download> downloads{
        {QStringLiteral("Person"), &Person::getFromServer},
        {QStringLiteral("SocialGroup"), &SocialGroup::getFromServer},
        {QStringLiteral("PointOfSale"), &PointOfSale::getFromServer},
        {QStringLiteral("Price"), &Price::getFromServer},
        {QStringLiteral("Product"), &Product::getFromServer},
        {QStringLiteral("ProductUnit"), &ProductUnit::getFromServer},
        {QStringLiteral("AttendanceStatus"), &AttendanceStatus::getFromServer},
        {QStringLiteral("AttendanceStateMachine"), &AttendanceStateMachine::getFromServer},
        {QStringLiteral("StateMachineNode"), &StateMachineNode::getFromServer},
        {QStringLiteral("StateMachineLink"), &StateMachineLink::getFromServer},
        {QStringLiteral("LinkPrerequisite"), &LinkPrerequisite::getFromServer},
        {QStringLiteral("VisitCategory"), &VisitCategory::getFromServer},
        {QStringLiteral("Warehouse"), &Warehouse::getFromServer},
        {QStringLiteral("AccountsReceivable"), &AccountsReceivable::getFromServer},
    };
    // Kept out of the table because its download takes a callback and so does not fit the Download
    // pointer type; the empty callback discards the text it is given.
    if (catalogue == QLatin1String("Datasource")) {
        co_await Datasource::getFromServer([](const QString&) {});
        co_return;
    }
    // Keys match exactly, case included: "person" finds nothing, value() gives a null pointer, and
    // the error reads "person.getFromServer is not available".
    const Download run = downloads.value(catalogue);
    if (!run)
        missing(catalogue + QStringLiteral(".getFromServer"));
    co_await run();
}
QCoro::Task<> downloadContentOfOneDatasource(qint64 datasourceId) {
    co_await Datasource::downloadContentOfOneDatasource(QString::number(datasourceId), [](const QString&) {});
}
QCoro::Task<std::optional<QString>> personName(qint64 serverId) {
    PersonDatabaseHandler handler;
    const auto person = co_await handler.getById(serverId);
    if (!person)
        co_return std::nullopt;
    // A stored person without a name gives an empty string, which callers can tell from nullopt,
    // the answer for a person not stored.
    co_return person->name.value_or(QString());
}
QCoro::Task<QString> personFileName(qint64 serverId) { co_return Person::personFileName(serverId); }
QCoro::Task<> updateCompanyLogo() { co_await LogoHelper::updateCompanyLogo(); }
QCoro::Task<> getPreferencesFromServer() { co_await User::getPreferencesFromServer(); }
// Title "A", time "10:30" and body "B" show as three lines: "A:", "10:30" and "B".
void showUrgentMessage(const QString& title, const QString& time, const QString& body) {
    Notices::show(Notice{title + QStringLiteral(":\n") + time + QStringLiteral("\n") + body, NoticeKind::Info,
                         NoticePlace::Top, 0});
}
} // namespace PushLinks
