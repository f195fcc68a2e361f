#pragma once
#include "core/errors.h"
#include "store/user.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// The result of every remote call (also made up by callers, such as the upload loops).
struct WebserviceResult {
    bool success = false;
    QString details; // the server's Details, or the failure text
    QString objects; // the server's Objects (often a compressed payload); empty on failure
    // The server itself answered (its result was read): a failure is its refusal. False when no
    // answer came (the connection failed, the client gave up waiting) or it could not be read.
    bool answered = false;
    // A reply with an HTTP status came back, whatever it said. Without one (the client gave up
    // waiting, the connection broke) the server may still have done what it was asked.
    bool replied = false;
};

// The answer of scheduleVisit: "success" and "message".
struct ScheduleVisitResult {
    bool success = false;
    std::optional<QString> message; // absent when the server sent no (or an empty) Details on a refusal
};

// An error raised by getTimeRanges. Its text form, where it is shown or joined into another text,
// is "Exception: " followed by its message.
class RemoteException : public PelmoError {
public:
    using PelmoError::PelmoError;
    QString toString() const { return QStringLiteral("Exception: ") + message(); }
};

// A reply received and not yet read (see WebServiceHelper::retrieveExchange).
struct RetrievedReply;

// The client of the server's three SOAP services and of the connectivity test. All-static; the
// addresses are read from the settings at every call, so a change of environment takes effect with
// the next call. Failures come back as a failed result with a fixed text; a well-formed answer
// without the expected result element raises soap::UnexpectedResponseError.
class WebServiceHelper {
public:
    // Addresses ("serverUrl"/"initUrl" settings, or the production pair when absent).
    static QCoro::Task<QString> serverUrl();
    static QCoro::Task<QString> baseUrl();       // serverUrl + "webservices/"
    static QCoro::Task<QString> url();           // command service
    static QCoro::Task<QString> urlUploadInfo(); // upload-info service
    static QCoro::Task<QString> initUrl();
    static QCoro::Task<QString> initMobileUrl(); // init service

    // This device's id as the server knows it (the "imei" argument); empty when none is set.
    static QString deviceId();
    // Writes a long text to the debug log in runs of at most 800 characters without line breaks.
    static void printLongString(const QString& text);

    // GET of the server address with a 5 s limit; never raises.
    static QCoro::Task<WebserviceResult> testConnectivity();

    // The remote operations.
    static QCoro::Task<WebserviceResult> uploadEntityCompressed(QString imei, QString entityName,
                                                                QString payload);
    // The same upload with a payload too large to hold: the compressed payload is read from the
    // device (from its start) while it is sent.
    static QCoro::Task<WebserviceResult> uploadEntityCompressedFile(QString imei, QString entityName,
                                                                    std::shared_ptr<QIODevice> payload);
    static QCoro::Task<WebserviceResult> uploadImportEntity(QString token, QString xml);
    static QCoro::Task<WebserviceResult> retrieveFromServer(QString method, QString imei, int version);
    // The day list of visits; its answer is read off the window's thread.
    static QCoro::Task<WebserviceResult> refreshVisits(QDateTime date);
    // retrieveFromServer in two steps, for a reader that takes the payload as it is read: the
    // exchange, then the reading, which hands Objects to the sink in pieces (the result's
    // objects stays empty). readRetrieved is synchronous and gives the same results and raises
    // the same errors as retrieveFromServer.
    static QCoro::Task<std::shared_ptr<const RetrievedReply>> retrieveExchange(QString method, QString imei,
                                                                               int version);
    static WebserviceResult readRetrieved(const RetrievedReply& reply,
                                          const std::function<void(QStringView)>& objects);
    // The session the exchange was made in. An answer read after its sign-out reads as a failure;
    // whoever lands what it read checks the session again where it lands.
    static User::Session sessionOf(const RetrievedReply& reply);
    // Raises RemoteException (and the date's format error before anything is sent).
    static QCoro::Task<QStringList> getTimeRanges(QString date, QString group, QString duration);
    static QCoro::Task<ScheduleVisitResult> scheduleVisit(QString date, QString group, QString duration,
                                                          QString startTime, QString posId,
                                                          QString description, QString categoryId);
    static QCoro::Task<WebserviceResult> refreshExecutedActionsForVisit(QString imei, qint64 visitId);
    static QCoro::Task<WebserviceResult> getSuggestedOrder(QString companyName, qint64 customerPOSId);
    static QCoro::Task<WebserviceResult> checkOrderFormHasConfiguration(qint64 formId);
    static QCoro::Task<WebserviceResult> refreshForm(QString imei, qint64 formId);
    static QCoro::Task<WebserviceResult> refreshFormLink(QString imei, qint64 formLinkId);

    // The time limits; tests shorten them.
    struct TimeLimits {
        int operationMs = 30000;   // the operations with a limit
        int connectivityMs = 5000; // testConnectivity
    };
    static TimeLimits& timeLimits();
};
