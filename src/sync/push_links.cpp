#include "sync/push_links.h"

#include "core/errors.h"
#include "core/notices.h"
#include "records/attendance.h"
#include "records/geolocate.h"
#include "records/person.h"
#include "records/social_group.h"
#include "records/form_instance.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/logo_helper.h"

namespace PushLinks {
namespace {
[[noreturn]] void missing(const QString& operation) { throw PelmoError(operation + QStringLiteral(" is not available")); }
} // namespace

QCoro::Task<> syncAllPendingVisits() { co_await Visit::syncAllPendingVisits(); }
QCoro::Task<> sendPendingLocations() { co_await Geolocate::sendPendingItemsToServer(); }
QCoro::Task<> sendPendingAttendance() { co_await Attendance::sendPendingItemsToServer(); }
QCoro::Task<> sendPendingFormInstances() { co_await FormInstance::sendPendingItemsToServer(); }
QCoro::Task<> sendPendingStatusChanges() { co_await VisitChangeStatus::sendPendingToServer(); }
QCoro::Task<> sendPendingAddVisits() { co_await Visit::sendPendingAddVisitsToServer(); }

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
    co_await Visit::addOrUpdateVisitFromServer(storedCopy, merged);
}

QCoro::Task<> download(const QString& catalogue) {
    if (catalogue == QLatin1String("Person"))
        co_await Person::getFromServer();
    else if (catalogue == QLatin1String("SocialGroup"))
        co_await SocialGroup::getFromServer();
    else
        missing(catalogue + QStringLiteral(".getFromServer"));
}
QCoro::Task<> downloadContentOfOneDatasource(qint64) {
    missing(QStringLiteral("Datasource.downloadContentOfOneDatasource"));
    co_return;
}
QCoro::Task<std::optional<QString>> personName(qint64 serverId) {
    PersonDatabaseHandler handler;
    const auto person = co_await handler.getById(serverId);
    if (!person)
        co_return std::nullopt;
    co_return person->name.value_or(QString());
}
QCoro::Task<QString> personFileName(qint64 serverId) { co_return Person::personFileName(serverId); }
QCoro::Task<> updateCompanyLogo() { co_await LogoHelper::updateCompanyLogo(); }
QCoro::Task<> getPreferencesFromServer() {
    missing(QStringLiteral("User.getPreferencesFromServer"));
    co_return;
}
void showUrgentMessage(const QString& title, const QString& time, const QString& body) {
    Notices::show(Notice{title + QStringLiteral(":\n") + time + QStringLiteral("\n") + body, NoticeKind::Info,
                         NoticePlace::Top, 0});
}
} // namespace PushLinks
