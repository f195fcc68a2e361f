/*
 * Builds SOAP calls to three web services, posts them and turns every kind of ending into a
 * result. Most public methods fill a Call and pass it to run(), which sends it, discards the
 * answer if the session has ended, reads the result element and words failures by the call's
 * family. Large retrievals split that path in two: retrieveExchange() only waits for the reply,
 * and readRetrieved() interprets it later. getTimeRanges() and scheduleVisit() use the same
 * sending and reading steps but word their own failures. An answer without the expected result
 * element is not turned into a result: its UnexpectedResponseError goes on to the caller.
 */
#include "net/webservice_helper.h"

#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/environments.h"
#include "core/off_thread.h"
#include "core/text_clip.h"
#include "net/soap_call.h"
#include "store/database_preferences.h"
#include "store/user.h"

#include <QIODevice>

namespace {

// Sent as the separatorString argument, so the server is told which mark divides the fields of a
// record; the login text joins its fields with the same three characters.
const QString separator = QStringLiteral("!~]");
// The three service files are appended directly to a base address, so that base must already end
// with a slash.
const QString commandFile = QStringLiteral("SecureMobileCommandsManagement.asmx");
const QString uploadInfoFile = QStringLiteral("uploadInfo.asmx");
const QString initFile = QStringLiteral("mobile.asmx");
const QString sessionEndedText = QStringLiteral("La sesión se cerró antes de la respuesta del servidor");

// Decides the namespace, address, envelope style and SOAP action of a call; the switch in send()
// needs a branch for each value.
enum class Service { Command, UploadInfo, Init };

// The four families of failure texts.
enum class Family { A, B, C, D };

// Always logs the head of the answer before its status is checked, so the body of an error status
// is logged as well.
enum class LogBody { Always, Never };

// What one operation needs for sending and reading. The calls below fill it by position, so a new
// field belongs at the end and needs a default, or later values shift into the wrong field.
struct Call {
    Service service;
    QString method;
    soap::Arguments args;
    int timeoutMs = 0; // 0: no limit
    LogBody log = LogBody::Never;
    // Used only where interpret() words a failure. getTimeRanges() and scheduleVisit() set it too,
    // but build their texts themselves.
    Family family = Family::C;
    QString responseName;                   // default: method + "Response"
    // Tried in order. Names given here replace the default instead of adding to it, so the default
    // must be listed again if it is still accepted.
    QStringList resultNames;                // default: method + "Result"
    soap::Spool spool = soap::Spool::Never; // a large reply may wait in a temporary file
};

// The failure of one call, before it is worded by its family.
enum class Failure { Connection, Client, Status, Other };

// Resolved once for each call and kept with its reply, so a failure text names the address that
// was really used even if the setting changes during the wait.
struct Addresses {
    QString server;
    QString command;
    QString uploadInfo;
};

// Words one failure. With status 500 for GetForm, family C gives: General error (GetForm):
// Exception: Error (GetForm): 500. Family A leaves the method out and names the command address
// instead, family D the upload-info address.
QString failureText(Family family, Failure failure, const QString& m, const QString& message,
                    const Addresses& a) {
    const QChar q = QLatin1Char('"');
    switch (failure) {
    case Failure::Connection:
        switch (family) {
        case Family::A:
        // These two families show only the server address; the socket's own message is dropped.
        case Family::B:
            return QStringLiteral("No fue posible conectarse a: \n") + a.server +
                   QStringLiteral(". \n\nPor favor verifica tu conexión a internet y reintenta.");
        case Family::C:
            return QStringLiteral("Network error (") + m + QStringLiteral("): ") + message;
        case Family::D:
            return QStringLiteral("Network error: ") + message + QStringLiteral(" when connecting to ") +
                   a.uploadInfo;
        }
        break;
    // This outcome covers the time limit as well as other failures of the HTTP client, so only the
    // message after the prefix tells them apart.
    case Failure::Client:
        if (family == Family::A || family == Family::D)
            return QStringLiteral("Request timeout: ") + message;
        return QStringLiteral("Request timeout (") + m + QStringLiteral("): ") + message;
    case Failure::Status:
        // message holds the status number here
        switch (family) {
        case Family::A:
            return QStringLiteral("General error: ") + q + QStringLiteral("Exception: Error: ") + message +
                   q + QStringLiteral(" when connecting to ") + q + a.command + q;
        case Family::D:
            return QStringLiteral("General error: ") + q + QStringLiteral("Exception: Error: ") + message +
                   q + QStringLiteral(" when connecting to ") + q + a.uploadInfo + q;
        // Families B and C share this text; they differ only in the connection failure.
        default:
            return QStringLiteral("General error (") + m + QStringLiteral("): Exception: Error (") + m +
                   QStringLiteral("): ") + message;
        }
    case Failure::Other:
        switch (family) {
        case Family::A:
            return QStringLiteral("General error: ") + q + message + q +
                   QStringLiteral(" when connecting to ") + q + a.command + q;
        case Family::D:
            return QStringLiteral("General error: ") + q + message + q +
                   QStringLiteral(" when connecting to ") + q + a.uploadInfo + q;
        default:
            return QStringLiteral("General error (") + m + QStringLiteral("): ") + message;
        }
    }
    // Reached only with a value outside the enums, since each listed failure returns for each
    // family.
    return message;
}

// A failure text never carries a whole server text into a notice or the log.
WebserviceResult failed(const QString& details) {
    // The objects part stays empty, so a failure hands no records to the caller.
    return WebserviceResult{false, TextClip::clipped(details, 2 * TextClip::messageHead), QString()};
}

// Reads the server setting anew for each call, so a changed address counts from the next call on.
// The parts are joined with nothing between them, which is why the setting has to end with a
// slash.
QCoro::Task<Addresses> addresses() {
    Addresses a;
    a.server = co_await WebServiceHelper::serverUrl();
    a.command = a.server + QStringLiteral("webservices/") + commandFile;
    a.uploadInfo = a.server + QStringLiteral("webservices/") + uploadInfoFile;
    co_return a;
}

// The body of an answer for the log: its head only, whatever its charset.
QString bodyForLog(const soap::HttpResult& http) {
    return soap::bodyForLog(http.bytes(), http.contentType);
}

struct Exchange {
    Addresses addresses;
    soap::HttpResult http;
    // Taken when the Exchange is constructed, not when the answer arrives; comparing against it
    // later is what reveals a sign-out in between.
    User::Session session; // the one the call was made in
};

// Stands in the envelope for an argument whose value is sent from a file.
const QString fileArgument = QStringLiteral("\x01"
                                            "file\x01");

// Writes the call's envelope and posts it to its service. With a file, the argument whose value is
// fileArgument gets the file's content (text that needs no escaping), sent as it is read.
QCoro::Task<Exchange> send(const Call& call, std::shared_ptr<QIODevice> file = {}) {
    // Constructed before the first co_await, so a sign-out while the address settings are still
    // being read is noticed too.
    Exchange x;
    x.addresses = co_await addresses();
    const Addresses& a = x.addresses;
    QString address;
    QString ns;
    soap::Style style = soap::Style::DefaultNamespace;
    QString action;
    switch (call.service) {
    case Service::Command:
        // The command service's namespace follows the configured server, so another server address
        // also changes the namespace and the SOAP action.
        ns = a.server + QStringLiteral("webservices/");
        address = a.command;
        style = soap::Style::Prefixed;
        action = ns + call.method;
        break;
    case Service::UploadInfo:
        ns = Environments::uploadInfoNamespace();
        address = a.uploadInfo;
        // The action is fixed here rather than built from call.method; a second upload-info method
        // would need its own.
        action = ns + QStringLiteral("UploadEncodedString");
        break;
    case Service::Init:
        // The init address is both the namespace and the base of the service file, so no
        // webservices/ part is added.
        ns = co_await WebServiceHelper::initUrl();
        address = ns + initFile;
        action = ns + call.method;
        break;
    }
    const QString envelope = soap::buildEnvelope(style, ns, call.method, call.args);
    if (file) {
        // Cuts the envelope around the marker: the text before it becomes the head, the text after
        // it the tail, and the marker itself is not sent. A call with a file must therefore carry
        // fileArgument as one of its values, and the marker must come through buildEnvelope()
        // unchanged.
        const qsizetype at = envelope.indexOf(fileArgument);
        x.http = co_await soap::postFile(address, action, envelope.left(at).toUtf8(), std::move(file),
                                         envelope.mid(at + fileArgument.size()).toUtf8(), call.timeoutMs);
        co_return x;
    }
    // The time-out text equals the default and is spelled out only because the spool choice comes
    // after it.
    x.http = co_await soap::post(address, action, envelope.toUtf8(), call.timeoutMs,
                                 QStringLiteral("Request timeout"), call.spool);
    co_return x;
}

// Fills in the names a call left empty: GetForm is read from GetFormResponse and GetFormResult.
// Raises XmlError for a body that cannot be read and UnexpectedResponseError when the result
// element is absent; the callers here catch only the first.
soap::ResultElement readAnswer(const Call& call, const soap::HttpResult& http,
                               const soap::TextSink& objects = {}) {
    const QString response =
        call.responseName.isEmpty() ? call.method + QStringLiteral("Response") : call.responseName;
    const QStringList results =
        call.resultNames.isEmpty() ? QStringList{call.method + QStringLiteral("Result")} : call.resultNames;
    return soap::readResult(http.bytes(), http.contentType, response, results, objects);
}

// The result of a finished exchange (synchronous).
WebserviceResult interpret(const Call& call, const Exchange& x, const soap::TextSink& objects) {
    // The order matters: status and body mean something only once the outcome is Answered, and the
    // body is parsed only for status 200.
    const Addresses& a = x.addresses;
    const soap::HttpResult& http = x.http;
    const QString& m = call.method;
    switch (http.outcome) {
    case soap::Outcome::Connection:
        return failed(failureText(call.family, Failure::Connection, m, http.message, a));
    case soap::Outcome::Client:
        return failed(failureText(call.family, Failure::Client, m, http.message, a));
    // An oversized reply has no wording of its own and is reported like an unreadable one, with
    // the message of the broken-off exchange.
    case soap::Outcome::Refused:
        return failed(failureText(call.family, Failure::Other, m, http.message, a));
    case soap::Outcome::Answered:
        break;
    }
    if (call.log == LogBody::Always)
        WebServiceHelper::printLongString(bodyForLog(http));
    // Other success codes are failures here too: a 204 is reported with its number, as there is no
    // result element to read.
    if (http.status != 200)
        return failed(failureText(call.family, Failure::Status, m, QString::number(http.status), a));
    try {
        const soap::ResultElement r = readAnswer(call, http, objects);
        // The comparison is exact, so "True" or a padded "true" counts as failure. Details and
        // objects are handed on either way, letting the caller show the server's reason.
        return WebserviceResult{r.success == QLatin1String("true"), r.details, r.objects, true};
    } catch (const soap::XmlError& e) {
        // With a sink, pieces of Objects may already have been delivered when the malformed part
        // is met, so a failed result does not mean that the sink received nothing.
        return failed(failureText(call.family, Failure::Other, m, e.message(), a));
    }
}

// Answers up to this size are read where they are awaited; a larger one (a day of visits with long
// texts, whatever a server sends) on a pool thread, so the window takes only what it says.
constexpr qsizetype kReadInPlace = 64 * 1024;

// A body of 65536 bytes is still read in place, one of 65537 goes to the pool; a spooled body
// counts with its full size. The reply is only borrowed, so the caller must keep it alive until
// the task ends, and read must own whatever it uses because it may run on another thread.
template <typename F> QCoro::Task<std::invoke_result_t<F>> readSized(const soap::HttpResult& http, F read) {
    if (http.bytes().size() <= kReadInPlace)
        co_return read();
    co_return co_await OffThread::run(std::move(read));
}

// The call is taken by value because the public methods pass a temporary and return at once; the
// coroutine needs its own copy across each wait.
QCoro::Task<WebserviceResult> run(Call call, std::shared_ptr<QIODevice> file = {}) {
    const Exchange x = co_await send(call, std::move(file));
    // Signed out while the server answered: the answer is the ended session's, and nothing of it
    // may reach the store or the next person's screens.
    if (x.session.ended()) {
        DebugLog::print(
            QStringLiteral("The answer to %1 came after the session ended: not applied").arg(call.method));
        // An ended session is reported as an ordinary failed result, not raised, and the answer is
        // neither parsed nor logged.
        co_return failed(sessionEndedText);
    }
    // Captures copies, so a pool thread does not depend on this coroutine's variables. The byte
    // arrays are implicitly shared and a spooled body is held by shared pointer, so the copy does
    // not duplicate a large body.
    auto read = [call, x] { return interpret(call, x, {}); };
    WebserviceResult result = co_await readSized(x.http, std::move(read));
    // Separates "the server answered" from "the operation succeeded": a status 500 or an
    // unreadable body gives success false but replied true, while a broken connection or a
    // time-out gives false for both.
    result.replied = x.http.outcome == soap::Outcome::Answered;
    co_return result;
}

// Common form of the retrieve methods. The limit of 0 means no overall time limit, so a long
// download may go on as long as bytes keep arriving within the idle limit.
Call retrieveCall(const QString& method, const QString& imei, int version,
                  soap::Spool spool = soap::Spool::Never) {
    return Call{Service::Init,
                method,
                {{QStringLiteral("imei"), imei}, {QStringLiteral("version"), QString::number(version)}},
                0,
                LogBody::Always,
                Family::C,
                {},
                {},
                spool};
}

// A stored empty text is used unchanged; only an absent key gives the default.
QCoro::Task<QString> addressSetting(QString key, QString fallback) {
    // Key and fallback are held by value: serverUrl() and initUrl() pass temporaries and return
    // the task before the setting may have been read.
    DatabasePreferences* prefs = co_await DatabasePreferences::getInstance();
    co_return prefs->getString(key).value_or(fallback);
}

// The day, month and year elements of a date text read as "dd/MM/yyyy HH:mm", else as
// "dd/MM/yyyy" (whose error is raised).
soap::Arguments dayElements(const QString& date) {
    QDateTime when;
    // The longer pattern goes first and its error is dropped, since a date without a time is
    // expected input.
    try {
        when = DateHelper::parse(date, QStringLiteral("dd/MM/yyyy HH:mm"));
    } catch (...) {
        when = DateHelper::parse(date, QStringLiteral("dd/MM/yyyy"));
    }
    // Day and month keep two digits, as in 07 and 03; the year is written as a plain number.
    return {{QStringLiteral("day"), DateHelper::dateToString(when, QStringLiteral("dd"))},
            {QStringLiteral("month"), DateHelper::dateToString(when, QStringLiteral("MM"))},
            {QStringLiteral("year"), QString::number(when.date().year())}};
}

} // namespace

// Keeps the reply together with the call that asked for it, because the names of the elements to
// read, the log choice and the failure family all come from the call. It sits outside the unnamed
// namespace since public methods have it in their signatures.
struct RetrievedReply {
    Call call;
    Exchange exchange;
};

// Hands out the one shared object, so a changed limit holds for calls built afterwards; a call
// already built has copied its number.
WebServiceHelper::TimeLimits& WebServiceHelper::timeLimits() {
    static TimeLimits limits;
    return limits;
}

QCoro::Task<QString> WebServiceHelper::serverUrl() {
    return addressSetting(QStringLiteral("serverUrl"), Environments::defaultEnvironment().serverUrl);
}

QCoro::Task<QString> WebServiceHelper::baseUrl() {
    // co_await binds tighter than +, so the text is appended to the awaited address and not to the
    // task.
    co_return co_await serverUrl() + QStringLiteral("webservices/");
}

QCoro::Task<QString> WebServiceHelper::url() {
    co_return co_await baseUrl() + commandFile;
}

QCoro::Task<QString> WebServiceHelper::urlUploadInfo() {
    co_return co_await baseUrl() + uploadInfoFile;
}

// Unlike serverUrl(), this setting is the complete folder of its service: initMobileUrl() appends
// only the file name.
QCoro::Task<QString> WebServiceHelper::initUrl() {
    return addressSetting(QStringLiteral("initUrl"), Environments::defaultEnvironment().initUrl);
}

QCoro::Task<QString> WebServiceHelper::initMobileUrl() {
    co_return co_await initUrl() + initFile;
}

// Without a device id the calls go out with an empty imei instead of failing here.
QString WebServiceHelper::deviceId() {
    return User::deviceId.value_or(QString());
}

// Splits at either line-break character and skips empty pieces, which also takes care of "\r\n":
// the text "a\r\n\nb" is logged as two lines, a and b. A last line without a break is printed as
// well.
void WebServiceHelper::printLongString(const QString& text) {
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r'))
            ++end;
        if (end > start) // blank lines are left out
            DebugLog::printLong(text.mid(start, end - start));
        start = end + 1;
    }
}

// Asks for the bare server address, not a service file, so success shows that the host answers and
// says nothing about the SOAP services.
QCoro::Task<WebserviceResult> WebServiceHelper::testConnectivity() {
    try {
        const QString address = co_await serverUrl();
        const soap::HttpResult http =
            co_await soap::get(address, timeLimits().connectivityMs, QStringLiteral("Connection timeout"));
        switch (http.outcome) {
        case soap::Outcome::Connection:
            co_return failed(QStringLiteral("No internet connection"));
        case soap::Outcome::Client:
        case soap::Outcome::Refused:
            co_return failed(QStringLiteral("Connection error: ") + http.message);
        case soap::Outcome::Answered:
            break;
        }
        // Any 2xx will do here, whereas the service calls insist on 200 because they need a body
        // to read.
        if (http.status >= 200 && http.status <= 299)
            co_return WebserviceResult{true, QStringLiteral("Connection successful"), QString()};
        co_return failed(QStringLiteral("Server returned error code: ") + QString::number(http.status));
    } catch (...) {
        // Errors raised while reading the setting or making the request end here as a failed
        // result, so a caller need not catch them.
        co_return failed(QStringLiteral("Error checking connectivity: ") + currentErrorText());
    }
}

// The payload must already be compressed and encoded; it is sent as an ordinary escaped argument.
// The entity name tells the server what it holds, which is how User::login() sends its request
// through this same method.
QCoro::Task<WebserviceResult> WebServiceHelper::uploadEntityCompressed(QString imei, QString entityName,
                                                                       QString payload) {
    return run(Call{Service::Command,
                    QStringLiteral("UploadEntityCompressed"),
                    {{QStringLiteral("imei"), imei},
                     {QStringLiteral("separatorString"), separator},
                     {QStringLiteral("entityName"), entityName},
                     {QStringLiteral("encodedCompressedCSV"), payload}},
                    timeLimits().operationMs,
                    LogBody::Always,
                    Family::A,
                    {},
                    {}});
}

// Same request as uploadEntityCompressed(), with the marker in the payload's place; send()
// replaces it with the file's content. That content is not escaped, so it must contain no XML
// special characters.
QCoro::Task<WebserviceResult>
WebServiceHelper::uploadEntityCompressedFile(QString imei, QString entityName,
                                             std::shared_ptr<QIODevice> payload) {
    return run(Call{Service::Command,
                    QStringLiteral("UploadEntityCompressed"),
                    {{QStringLiteral("imei"), imei},
                     {QStringLiteral("separatorString"), separator},
                     {QStringLiteral("entityName"), entityName},
                     {QStringLiteral("encodedCompressedCSV"), fileArgument}},
                    timeLimits().operationMs,
                    LogBody::Always,
                    Family::A,
                    {},
                    {}},
               std::move(payload));
}

// Accepts either of two result elements, UploadResult before UploadEncodedStringResult.
QCoro::Task<WebserviceResult> WebServiceHelper::uploadImportEntity(QString token, QString xml) {
    return run(Call{Service::UploadInfo,
                    QStringLiteral("UploadEncodedString"),
                    {{QStringLiteral("token"), token}, {QStringLiteral("xml"), xml}},
                    timeLimits().operationMs,
                    LogBody::Never,
                    Family::D,
                    QStringLiteral("UploadEncodedStringResponse"),
                    {QStringLiteral("UploadResult"), QStringLiteral("UploadEncodedStringResult")}});
}

QCoro::Task<WebserviceResult> WebServiceHelper::retrieveFromServer(QString method, QString imei,
                                                                   int version) {
    return run(retrieveCall(method, imei, version));
}

// Only waits for the reply; nothing is parsed and an ended session is not reported yet. The
// reading is left to readRetrieved(), so the caller chooses when and on which thread it happens.
QCoro::Task<std::shared_ptr<const RetrievedReply>>
WebServiceHelper::retrieveExchange(QString method, QString imei, int version) {
    auto reply = std::make_shared<RetrievedReply>();
    // The call is stored before sending because send() borrows it across its waits; the shared
    // reply keeps it alive.
    reply->call = retrieveCall(method, imei, version, soap::Spool::Large);
    reply->exchange = co_await send(reply->call);
    co_return reply;
}

// Lets the caller go on checking for a sign-out after the reply is read, for instance while it
// stores the records.
User::Session WebServiceHelper::sessionOf(const RetrievedReply& reply) {
    return reply.exchange.session;
}

// Runs synchronously on the calling thread. The session is checked once, before the first piece
// goes to the sink; with a sink, the objects field of the result stays empty.
WebserviceResult WebServiceHelper::readRetrieved(const RetrievedReply& reply,
                                                 const std::function<void(QStringView)>& objects) {
    if (reply.exchange.session.ended())
        return failed(sessionEndedText);
    return interpret(reply.call, reply.exchange, objects);
}

QCoro::Task<WebserviceResult> WebServiceHelper::refreshExecutedActionsForVisit(QString imei, qint64 visitId) {
    return run(Call{Service::Init,
                    QStringLiteral("ListExecutedActionsForVisit"),
                    {{QStringLiteral("imei"), imei},
                     {QStringLiteral("visitId"), QString::number(visitId)},
                     {QStringLiteral("separatorString"), separator}},
                    0,
                    LogBody::Never,
                    Family::C,
                    {},
                    {}});
}

QCoro::Task<WebserviceResult> WebServiceHelper::getSuggestedOrder(QString companyName, qint64 customerPOSId) {
    return run(Call{Service::Init,
                    QStringLiteral("GetSuggestedOrder"),
                    {{QStringLiteral("companyName"), companyName},
                     {QStringLiteral("customerPOSId"), QString::number(customerPOSId)}},
                    timeLimits().operationMs,
                    LogBody::Always,
                    Family::C,
                    {},
                    {}});
}

QCoro::Task<WebserviceResult> WebServiceHelper::checkOrderFormHasConfiguration(qint64 formId) {
    return run(Call{Service::Init,
                    QStringLiteral("CheckOrderFormHasConfiguration"),
                    {{QStringLiteral("formId"), QString::number(formId)}},
                    timeLimits().operationMs,
                    LogBody::Always,
                    Family::C,
                    {},
                    {}});
}

// Goes to the command service but uses family C, so its failure texts name the method rather than
// the address.
QCoro::Task<WebserviceResult> WebServiceHelper::refreshForm(QString imei, qint64 formId) {
    return run(Call{Service::Command,
                    QStringLiteral("GetForm"),
                    {{QStringLiteral("imei"), imei},
                     {QStringLiteral("formId"), QString::number(formId)},
                     {QStringLiteral("separatorString"), separator}},
                    0,
                    LogBody::Never,
                    Family::C,
                    {},
                    {}});
}

QCoro::Task<WebserviceResult> WebServiceHelper::refreshFormLink(QString imei, qint64 formLinkId) {
    return run(Call{Service::Command,
                    QStringLiteral("GetFormLink"),
                    {{QStringLiteral("imei"), imei},
                     {QStringLiteral("formLinkId"), QString::number(formLinkId)},
                     {QStringLiteral("separatorString"), separator}},
                    0,
                    LogBody::Never,
                    Family::C,
                    {},
                    {}});
}

// The selected date goes out month first, unlike the day-first texts that dayElements() reads. One
// request asks for page 0 with 200 rows, and no further page is fetched here.
QCoro::Task<WebserviceResult> WebServiceHelper::refreshVisits(QDateTime date) {
    return run(Call{Service::Command,
                    QStringLiteral("ListVisitsWithFillInfoV3"),
                    {{QStringLiteral("imei"), deviceId()},
                     {QStringLiteral("selectedDate"),
                      DateHelper::dateToString(date, QStringLiteral("MM/dd/yyyy hh:mm a"))},
                     {QStringLiteral("daysToLook"), QStringLiteral("0")},
                     {QStringLiteral("separatorString"), separator},
                     {QStringLiteral("pageToFetch"), QStringLiteral("0")},
                     {QStringLiteral("rowsPerPage"), QStringLiteral("200")}},
                    0,
                    LogBody::Never,
                    Family::B,
                    {},
                    {}});
}

// Sends and reads without run(), because failures are raised as RemoteException with their own
// wording instead of being returned as a WebserviceResult.
QCoro::Task<QStringList> WebServiceHelper::getTimeRanges(QString date, QString group, QString duration) {
    Call call{Service::Command,
              QStringLiteral("GetAvailableTimeRanges"),
              {{QStringLiteral("imei"), deviceId()}},
              0,
              LogBody::Never,
              Family::B,
              {},
              {}};
    // A date that fits neither pattern raises DateHelper's error here, before anything is sent.
    // Arguments are written in list order, so these elements follow imei and precede group and
    // duration.
    call.args += dayElements(date);
    call.args += {{QStringLiteral("group"), group}, {QStringLiteral("duration"), duration}};
    const Exchange x = co_await send(call);
    switch (x.http.outcome) {
    case soap::Outcome::Connection:
        throw RemoteException(QStringLiteral("Error de red: ") + x.http.message);
    case soap::Outcome::Client:
        throw RemoteException(QStringLiteral("Timeout: ") + x.http.message);
    case soap::Outcome::Refused:
        throw RemoteException(QStringLiteral("Error: ") + x.http.message);
    case soap::Outcome::Answered:
        break;
    }
    // Every other failure is wrapped: "Error: " and the text form of the inner failure.
    if (x.http.status != 200) {
        printLongString(bodyForLog(x.http));
        throw RemoteException(QStringLiteral("Error: ") +
                              RemoteException(QString::number(x.http.status)).toString());
    }
    soap::ResultElement r;
    try {
        auto read = [call, http = x.http] { return readAnswer(call, http); };
        r = co_await readSized(x.http, std::move(read));
    } catch (const soap::XmlError& e) {
        throw RemoteException(QStringLiteral("Error: ") + e.message());
    }
    if (r.success != QLatin1String("true"))
        throw RemoteException(QStringLiteral("Error: ") + RemoteException(r.details).toString());
    // Splitting an empty text would give a list with one empty entry, so no ranges must be
    // answered separately. Otherwise "a,b" gives two entries.
    if (r.objects.isEmpty())
        co_return QStringList();
    co_return r.objects.split(QLatin1Char(','));
}

// Returns remote failures in the result, where getTimeRanges() raises them; a malformed date or
// start time is still raised, before the request is sent.
QCoro::Task<ScheduleVisitResult> WebServiceHelper::scheduleVisit(QString date, QString group,
                                                                 QString duration, QString startTime,
                                                                 QString posId, QString description,
                                                                 QString categoryId) {
    Call call{Service::Command,
              QStringLiteral("ScheduleVisit"),
              {{QStringLiteral("imei"), deviceId()}},
              0,
              LogBody::Never,
              Family::B,
              {},
              {}};
    call.args += dayElements(date);
    // The seconds are dropped: 14:30:00 is sent as 14:30.
    const QString start = DateHelper::dateToString(DateHelper::parse(startTime, QStringLiteral("HH:mm:ss")),
                                                   QStringLiteral("HH:mm"));
    call.args += {{QStringLiteral("group"), group},
                  {QStringLiteral("duration"), duration},
                  {QStringLiteral("startTime"), start},
                  {QStringLiteral("posId"), posId},
                  {QStringLiteral("description"), description},
                  {QStringLiteral("categoryId"), categoryId}};
    const Exchange x = co_await send(call);
    switch (x.http.outcome) {
    case soap::Outcome::Connection:
        co_return ScheduleVisitResult{false, QStringLiteral("Error de red: ") + x.http.message};
    case soap::Outcome::Client:
        co_return ScheduleVisitResult{false, QStringLiteral("Timeout: ") + x.http.message};
    case soap::Outcome::Refused:
        co_return ScheduleVisitResult{false, QStringLiteral("Error: ") + x.http.message};
    case soap::Outcome::Answered:
        break;
    }
    if (x.http.status != 200) {
        // The body is logged only for a bad status; call.log is not consulted on this path.
        printLongString(bodyForLog(x.http));
        co_return ScheduleVisitResult{false, QStringLiteral("Error: ") + QString::number(x.http.status)};
    }
    soap::ResultElement r;
    std::optional<QString> unreadable;
    try {
        auto read = [call, http = x.http] { return readAnswer(call, http); };
        r = co_await readSized(x.http, std::move(read));
    } catch (const soap::XmlError& e) {
        unreadable = QStringLiteral("Error: ") + e.message();
    }
    if (unreadable)
        co_return ScheduleVisitResult{false, *unreadable};
    // On success the text is the Objects element; on failure the same field holds the reason.
    if (r.success == QLatin1String("true"))
        co_return ScheduleVisitResult{true, r.objects};
    // Empty details become an absent text, so the caller can tell "no reason given" from a
    // message.
    co_return ScheduleVisitResult{false,
                                  r.details.isEmpty() ? std::nullopt : std::optional<QString>(r.details)};
}
