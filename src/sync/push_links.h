#pragma once
#include <QCoro/QCoroTask>
#include <QString>

class Visit;

// What the push handlers start in other parts of the program, in one place: the handlers name the
// catalogues by their record type, and an unknown name raises PelmoError("<name>.getFromServer is
// not available"), so its message is not acknowledged (the server sends it again later).
namespace PushLinks {
// Uploads started by SocketCommunication::sendUnsentItemsToServer.
QCoro::Task<> syncAllPendingVisits();
QCoro::Task<> sendPendingLocations();
QCoro::Task<> sendPendingAttendance();
QCoro::Task<> sendPendingFormInstances();
QCoro::Task<> sendPendingStatusChanges();
QCoro::Task<> sendPendingAddVisits();
// Visit::addOrUpdateVisitFromServer: inserts the visit when none is stored, replaces the stored
// one when the two differ and the pushed version is higher.
QCoro::Task<> addOrUpdateVisitFromServer(const Visit* stored, const Visit& pushed);
// Catalogue downloads (getFromServer of each record).
QCoro::Task<> download(const QString& catalogue);
// Datasource::downloadContentOfOneDatasource.
QCoro::Task<> downloadContentOfOneDatasource(qint64 datasourceId);
// Person: the name of a stored person (none when not stored) and the cached photo's path.
QCoro::Task<std::optional<QString>> personName(qint64 serverId);
QCoro::Task<QString> personFileName(qint64 serverId);
// LogoHelper::updateCompanyLogo.
QCoro::Task<> updateCompanyLogo();
// User::getPreferencesFromServer.
QCoro::Task<> getPreferencesFromServer();
// The card of an urgent message, which stays until the user closes it.
void showUrgentMessage(const QString& title, const QString& time, const QString& body);
} // namespace PushLinks
