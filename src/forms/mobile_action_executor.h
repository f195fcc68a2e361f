#pragma once
#include <QCoro/QCoroTask>
#include <QString>

struct MobileAction;
struct WebserviceResult;

// Runs the server-written rules of a form on one of its events: local SQL, a value copied into a
// field, a message, a table reload, records sent to the server. Field references in the rules are
// resolved in the live field registry of the call's form context.
class MobileActionExecutor {
public:
    // Runs the form's rules of `event` in `orden`, each awaited before the next; the row events
    // run only the rules of the table `parentFieldId`. Raises only when the rules cannot be read.
    static QCoro::Task<> executeMobileActions(QString actionGuid, qint64 formInstanceId, qint64 formLinkId,
                                              qint64 originalFormId, QString parentFieldId, QString rowNumber,
                                              qint64 visitId, QString event);

    static QCoro::Task<> executeLocalQuery(MobileAction action, QString rowNumber, qint64 formInstanceId,
                                           QString actionGuid, qint64 formLinkId, qint64 originalFormId,
                                           QString parentFieldId, qint64 visitId);
    static QCoro::Task<> executeAssignValueToField(MobileAction action, QString rowNumber,
                                                   qint64 formInstanceId, QString actionGuid,
                                                   qint64 formLinkId, qint64 originalFormId,
                                                   QString parentFieldId, qint64 visitId);
    // Type "showMessage".
    static QCoro::Task<> executeSendMessage(MobileAction action, QString rowNumber, qint64 formInstanceId,
                                            QString actionGuid, qint64 formLinkId, qint64 originalFormId,
                                            QString parentFieldId, qint64 visitId);
    static QCoro::Task<> executeImportEntity(MobileAction action, QString rowNumber, qint64 formInstanceId,
                                             QString actionGuid, qint64 formLinkId, qint64 originalFormId,
                                             QString parentFieldId, qint64 visitId);
    static QCoro::Task<> executeRefreshTableDatasource(MobileAction action, qint64 formInstanceId,
                                                       QString actionGuid, qint64 formLinkId,
                                                       qint64 originalFormId, qint64 visitId);

    static QCoro::Task<WebserviceResult> sendImportEntity(QString token, QString xml);

    // The two notices: a card at the top that stays until the user closes it.
    static void showErrorNotification(const QString& title, const QString& details);
    static void showMessageNotification(const QString& text);

    // A template with every "[column]" of the row replaced by its value, XML-escaped.
    static QString fillTemplate(const QString& xmlTemplate, const QStringList& columns,
                                const QStringList& values);
};
