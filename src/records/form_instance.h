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

namespace sql {
class Database;
}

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

// A form or a step for a visit that is not on the device: nothing is recorded.
class VisitNotOnDevice : public PelmoError {
public:
    VisitNotOnDevice()
        : PelmoError(QStringLiteral(
              "la visita ya no está en el dispositivo. Por favor sincroniza tu dispositivo.")) {}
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
    // The same for a form opened from a visit's action: refused (VisitNotOnDevice) when the visit
    // is not on the device, so that no form is filled for a visit that cannot carry it.
    static QCoro::Task<FormInstance> createForVisit(qint64 originalFormId, qint64 formLinkId, qint64 visitId);

    // Marks the instance queued and uploads it as one "formInstanceV5" record; deleting it on
    // success is the caller's part. A blank XML stands for the stored one; when both are blank, or
    // the stored XML cannot be read, nothing is sent and MissingFormXMLException is raised. While
    // one upload of an instance is on its way, a second call waits for it and shares its outcome.
    static QCoro::Task<WebserviceResult> sendFormToServer(qint64 formVersion, QString formName,
                                                          qint64 formLinkId, QString xml, qint64 localId);
    // What markQueued left: the XML as stored (naming the visit's id of now), and whether the
    // instance's visit still waits for its server id, so that the form must wait with it.
    struct Queued {
        QString xml;
        bool waitsForVisit = false;
    };
    // Queues the instance for upload under the link it goes out with; with an XML, that XML is
    // stored too, naming the visit's server id where it still names a placeholder the visit has
    // left. Runs on a queue of its own.
    static QCoro::Task<Queued> markQueued(qint64 localId, std::optional<QString> xml, qint64 formLinkId);
    // Whether a form of that visit must wait: the visit was made on the device and has no server
    // id yet (its row holds the placeholder, or its upload is under way).
    static QCoro::Task<bool> waitsForVisit(qint64 visitId);
    // Uploads every queued instance once; at most one run works through the queue at a time.
    // Raises FormSyncException when the run as a whole fails.
    static QCoro::Task<> sendPendingItemsToServer();
    // The same without the visit upload first: the queued forms only.
    static QCoro::Task<> sendQueuedForms();
    // Removes the instance, its live fields and its stored field states.
    static QCoro::Task<> deleteFormFromDevice(qint64 localId);

    // The thirteen-field upload record.
    static QString uploadRecord(const FormInstance& instance, qint64 formVersion, const QString& formName,
                                qint64 formLinkId, const QString& xml, qint64 personId);
    // The visit id in the event block of a filled-form XML (form, event, eventId), if any.
    static std::optional<qint64> eventIdOf(const QString& xml);
    // The XML with that event id changed from `from` to `to`; everything else as it was. An XML
    // whose event id is not `from` comes back unchanged.
    static QString withEventId(const QString& xml, qint64 from, qint64 to);
    // The XML naming the instance's visit: an event id that is a placeholder (negative) other than
    // a server id the instance has moved to gives way to it.
    static QString onVisit(const QString& xml, qint64 visitId);
    // Only a flag really recorded from a mock provider counts: "true" or "1".
    static bool isMockLocation(const QString& fromMockProvider);
    // Whether an upload of that instance is on its way.
    static bool isUploading(qint64 localId);
    // Whether the server has every queued form of the visit; uploads on their way are waited for.
    // An instance the server accepted counts until its caller has deleted it.
    static QCoro::Task<bool> visitFormsAtServer(qint64 visitId);

    static inline bool isSyncing = false; // a run of sendPendingItemsToServer works through the queue

private:
    // One pass through the queue, with its notice and the status changes after it.
    static QCoro::Task<> workThroughQueue();
};

class FormInstanceDatabaseHandler {
public:
    DatabaseQueue queue;

    // Gives the instance the largest local id plus one (1 for an empty table) and inserts it.
    QCoro::Task<FormInstance> add(FormInstance instance);
    QCoro::Task<int> update(FormInstance instance);
    // Errors are printed and go no further.
    QCoro::Task<> updateVisitId(qint64 oldVisitId, qint64 newVisitId);
    // Moves the instances of one visit to its new id, with the event id in their XML. Runs inside
    // the caller's transaction.
    static void moveToVisit(sql::Database& db, qint64 oldVisitId, qint64 newVisitId);
    // Stores the XML in an instance that has none yet, naming the instance's visit id of now;
    // nothing else of the row is written, so that an older read cannot undo what others stored
    // meanwhile (the visit's new id, for one).
    QCoro::Task<> storeXmlIfEmpty(qint64 localId, QString xml);
    // The visit id the instance holds now; none when the instance is gone.
    static QCoro::Task<std::optional<qint64>> visitIdOf(qint64 localId);
    QCoro::Task<int> remove(qint64 localId);
    QCoro::Task<std::optional<FormInstance>> getById(qint64 localId);
    QCoro::Task<QList<FormInstance>> getPendingIndependentForm(qint64 formLinkId);
    QCoro::Task<QList<FormInstance>> getPendingByVisitId(qint64 formLinkId, qint64 visitId);
    QCoro::Task<QList<FormInstance>> getAllByOriginalFormId(qint64 originalFormId);
    QCoro::Task<QList<qint64>> getAllSendingOrPendingToSendIds();
    QCoro::Task<bool> hasFormsByVisitId(qint64 visitId);
    // Whether any top-level instance of the visit is on the device, being filled or queued.
    QCoro::Task<bool> refersToVisit(qint64 visitId);
    // The visit's queued top-level instances (those hasFormsByVisitId counts).
    QCoro::Task<QList<qint64>> queuedIdsByVisitId(qint64 visitId);
    QCoro::Task<std::optional<qint64>> getMinVisitId();
    // The pseudo visit id a new independent form takes: one below the smallest negative id that any
    // instance, visit, status change or executed action holds above the range of visit
    // placeholders (-1 when there is none). It can meet no visit made on the device.
    QCoro::Task<qint64> nextIndependentVisitId();
    QCoro::Task<int> getCount();

    // The XML of one instance, read by itself. A read error is printed and gives the empty text.
    static QCoro::Task<QString> readXml(qint64 localId);
    // As readXml, but a read error raises MissingFormXMLException: the upload must never take an
    // unreadable XML for an empty one.
    static QCoro::Task<QString> readXmlStrictly(qint64 localId, qint64 originalFormId);
    // getById whose XML read raises instead of giving the empty text.
    static QCoro::Task<std::optional<FormInstance>> getByIdStrictly(qint64 localId);
};
