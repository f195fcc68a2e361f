#pragma once
#include "core/errors.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// The handlers of the pushed message types. Each takes the message's fields (field 0 is the type)
// and its id, and acknowledges the message as its last step once its work has ended without an
// error. Errors leave the handler; the dispatcher decides what becomes of them.
namespace PushHandlers {
// A message this client can never use (a field missing or unreadable): the dispatcher acknowledges
// and drops it, so that the server does not send it again on every connect.
class UnusableMessage : public PelmoError {
public:
    using PelmoError::PelmoError;
};

using Handler = QCoro::Task<> (*)(QStringList fields, qint64 id);

// Reading of positional fields; a missing or unreadable field raises UnusableMessage.
QString text(const QStringList& f, int i);
qint64 integer(const QStringList& f, int i);
// An integer whose empty text counts as `emptyValue`.
qint64 integerOr(const QStringList& f, int i, qint64 emptyValue);
double decimal(const QStringList& f, int i);
double decimalOr(const QStringList& f, int i, double emptyValue);
bool flagTrue(const QStringList& f, int i);
bool flag1(const QStringList& f, int i);
// The decompressed text of a payload field.
QString payload(const QStringList& f, int i);

// Record pushes.
QCoro::Task<> deleteStateMachine(QStringList f, qint64 id);
QCoro::Task<> deleteDataOrigin(QStringList f, qint64 id);
QCoro::Task<> createOrUpdateStateNode(QStringList f, qint64 id);
QCoro::Task<> createOrUpdateVisitCategory(QStringList f, qint64 id);
QCoro::Task<> createOrUpdateProduct(QStringList f, qint64 id);
QCoro::Task<> deletePOS(QStringList f, qint64 id);
QCoro::Task<> createOrUpdateMobileAction(QStringList f, qint64 id);
QCoro::Task<> deleteMobileAction(QStringList f, qint64 id);
QCoro::Task<> createOrUpdatePointOfSaleWithDiscountPerCategory(QStringList f, qint64 id);
QCoro::Task<> createOrUpdatePointOfSale(QStringList f, qint64 id);
QCoro::Task<> createOrUpdateActivityExtendedV3(QStringList f, qint64 id);
QCoro::Task<> deleteVisit(QStringList f, qint64 id);
QCoro::Task<> createOrUpdateActivity(QStringList f, qint64 id);
QCoro::Task<> createOrUpdateInvoiceHeader(QStringList f, qint64 id);
QCoro::Task<> createOrUpdateInvoiceDetail(QStringList f, qint64 id);
QCoro::Task<> createPOS(QStringList f, qint64 id);

// Command pushes.
QCoro::Task<> updateCompanyLogo(QStringList f, qint64 id);
QCoro::Task<> replyAsOnline(QStringList f, qint64 id);
QCoro::Task<> updateUser(QStringList f, qint64 id);
QCoro::Task<> executeSQLQuery(QStringList f, qint64 id);
// The ERROR answer of a query whose message the link refused.
QCoro::Task<> answerRefused(QString queryId, QString why);
QCoro::Task<> getCoordinatesFromAddress(QStringList f, qint64 id);
QCoro::Task<> databaseMessage(QStringList f, qint64 id);
QCoro::Task<> insertOrDeleteDatabaseSQL(QStringList f, qint64 id);
QCoro::Task<> urgentMessage(QStringList f, qint64 id);
QCoro::Task<> sendDatabaseToServer(QStringList f, qint64 id);

// Refresh pushes.
QCoro::Task<> attendanceStatusAddOrUpdate(QStringList f, qint64 id);
QCoro::Task<> attendanceStatusDelete(QStringList f, qint64 id);
QCoro::Task<> downloadDataOrigin(QStringList f, qint64 id);
QCoro::Task<> deletePersonProfile(QStringList f, qint64 id);
QCoro::Task<> updateFormLinks(QStringList f, qint64 id);
QCoro::Task<> updateForm(QStringList f, qint64 id);
QCoro::Task<> sync(QStringList f, qint64 id);
QCoro::Task<> refreshProcessRelatedEntities(QStringList f, qint64 id);
} // namespace PushHandlers
