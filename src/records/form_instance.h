#pragma once
#include "core/errors.h"
#include "core/ordered_json.h"
#include "net/webservice_helper.h"
#include "store/database_queue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// A map without a filled-form XML (missing or null) cannot make an instance.
class MissingFormXMLException : public PelmoError {
public:
    MissingFormXMLException(const QString& originalFormId, const QString& message)
        : PelmoError(QStringLiteral("MissingFormXMLException: ") + message), originalFormId(originalFormId),
          _message(message) {}
    const QString& messageText() const { return _message; }

    QString originalFormId;

private:
    QString _message;
};

// The upload of queued instances failed as a whole.
class FormSyncException : public PelmoError {
public:
    explicit FormSyncException(const QString& message)
        : PelmoError(QStringLiteral("FormSyncException: ") + message), _message(message) {}
    const QString& messageText() const { return _message; }

private:
    QString _message;
};

// One filling of a server-defined form: unsent while being filled, queued once submitted, deleted
// once the server has it.
class FormInstance {
public:
    qint64 localId = 0;
    qint64 originalFormId = 0;
    qint64 formLinkId = 0;
    QString subFormFieldId; // empty for a top-level instance (all instances of this system)
    qint64 row = 0;
    QString formXML;
    qint64 pendingToSend = 0; // 1 = queued for upload
    double latitude = 0;
    double longitude = 0;
    QString filledDate; // "MM/dd/yyyy HH:mm"
    qint64 isSending = 0;
    QString uniqueId;
    qint64 visitId = 0; // visit's serverId; a negative id of its own for an independent form
    qint64 customerPOSId = 0;
    qint64 hasBeenSend = 0;
    qint64 isEditedForm = 0;
    qint64 editedFormInstanceId = 0;
    QString fromMockProvider = QStringLiteral("false");
    QString providerLoc = QStringLiteral(" ");
    qint64 formLinkIdUsedToOpenTheForm = -1;
    std::optional<qint64> delay;

    OrderedJson::Object toMap() const;
    // Throws MissingFormXMLException when formXML is missing or null, MapTypeError for any other
    // missing or mistyped value.
    static FormInstance fromMap(const QVariantMap& map);

    // Stores a new unsent instance and returns it with its local id.
    static QCoro::Task<FormInstance> createNewFormInstance(qint64 originalFormId, qint64 formLinkId,
                                                           qint64 visitId);

    // Marks the instance queued and uploads it as one "formInstanceV5" record; deleting it on
    // success is the caller's part. A blank XML stands for the stored one; when both are blank, or
    // the stored XML cannot be read, nothing is sent and MissingFormXMLException is raised. While
    // one upload of an instance is on its way, a second call waits for it and shares its outcome.
    static QCoro::Task<WebserviceResult> sendFormToServer(qint64 formVersion, QString formName,
                                                          qint64 formLinkId, QString xml, qint64 localId);
    // Queues the instance for upload under the link it goes out with; with an XML, that XML is
    // stored too. Runs on a queue of its own.
    static QCoro::Task<> markQueued(qint64 localId, std::optional<QString> xml, qint64 formLinkId);
    // Uploads every queued instance once; at most one run works through the queue at a time.
    // Raises FormSyncException when the run as a whole fails.
    static QCoro::Task<> sendPendingItemsToServer();
    // Removes the instance, its live fields and its stored field states.
    static QCoro::Task<> deleteFormFromDevice(qint64 localId);

    // The thirteen-field upload record.
    static QString uploadRecord(const FormInstance& instance, qint64 formVersion, const QString& formName,
                                qint64 formLinkId, const QString& xml, qint64 personId);
    // Only a flag really recorded from a mock provider counts: "true" or "1".
    static bool isMockLocation(const QString& fromMockProvider);
    // Whether an upload of that instance is on its way.
    static bool isUploading(qint64 localId);
    // Whether the server has every queued form of the visit; uploads on their way are waited for.
    // An instance the server accepted counts until its caller has deleted it.
    static QCoro::Task<bool> visitFormsAtServer(qint64 visitId);

    static inline bool isSyncing = false; // a run of sendPendingItemsToServer works through the queue
};

class FormInstanceDatabaseHandler {
public:
    DatabaseQueue queue;

    // Gives the instance the largest local id plus one (1 for an empty table) and inserts it.
    QCoro::Task<FormInstance> add(FormInstance instance);
    QCoro::Task<int> update(FormInstance instance);
    // Errors are printed and go no further.
    QCoro::Task<> updateVisitId(qint64 oldVisitId, qint64 newVisitId);
    QCoro::Task<int> remove(qint64 localId);
    QCoro::Task<std::optional<FormInstance>> getById(qint64 localId);
    QCoro::Task<QList<FormInstance>> getPendingIndependentForm(qint64 formLinkId);
    QCoro::Task<QList<FormInstance>> getPendingByVisitId(qint64 formLinkId, qint64 visitId);
    QCoro::Task<QList<FormInstance>> getAllByOriginalFormId(qint64 originalFormId);
    QCoro::Task<QList<qint64>> getAllSendingOrPendingToSendIds();
    QCoro::Task<bool> hasFormsByVisitId(qint64 visitId);
    // The visit's queued top-level instances (those hasFormsByVisitId counts).
    QCoro::Task<QList<qint64>> queuedIdsByVisitId(qint64 visitId);
    QCoro::Task<std::optional<qint64>> getMinVisitId();
    QCoro::Task<int> getCount();

    // The XML of one instance, read by itself. A read error is printed and gives the empty text.
    static QCoro::Task<QString> readXml(qint64 localId);
    // As readXml, but a read error raises MissingFormXMLException: the upload must never take an
    // unreadable XML for an empty one.
    static QCoro::Task<QString> readXmlStrictly(qint64 localId, qint64 originalFormId);
    // getById whose XML read raises instead of giving the empty text.
    static QCoro::Task<std::optional<FormInstance>> getByIdStrictly(qint64 localId);
};
