/*
 * Runs a Node.js server as a child process for tests and drives it over HTTP on the loopback
 * interface. The constructor returns only after the child has printed its two ports, which the
 * URLs and the HTTP calls are then built from. Faults, fixtures and pushes go as JSON through
 * control(), which like requests() rests on the blocking http(); a failure surfaces as a
 * PelmoError. Settings such as fixtures live in the child and not in this object, which keeps just
 * the process and the ports.
 */
#include "support/standin_server.h"

#include "core/errors.h"
#include "store/database_preferences.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>

namespace {
// Spent twice at most: once for the process to start and again, from a fresh deadline, for its
// READY line.
constexpr int startTimeoutMs = 60000;
constexpr int controlTimeoutMs = 60000;

QByteArray toJson(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
} // namespace

// Blocks until the server reports its ports or throws. The ports are passed as 0, so the real ones
// are known only from the READY line.
StandinServer::StandinServer(const QString& dataDir, const QString& logFile) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        throw PelmoError(QStringLiteral("node is not installed"));
    _process = std::make_unique<QProcess>();
    _process->setWorkingDirectory(QStringLiteral(PELMO_STANDIN_DIR));
    // Its log goes to the test's stderr only when asked for; errors of handlers always do.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral(PELMO_STANDIN_DIR "/server.js"),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--push-port"),
                     QStringLiteral("0"),
                     QStringLiteral("--watch-stdin")};
    if (!dataDir.isEmpty())
        args << QStringLiteral("--data-dir") << dataDir;
    if (!logFile.isEmpty()) {
        // Replaces the forwarded mode set above, since a forwarded error channel would bypass the
        // file. Standard output stays readable in both modes, which the READY line needs. With a
        // log file, --quiet is not passed.
        _process->setProcessChannelMode(QProcess::SeparateChannels);
        _process->setStandardErrorFile(logFile);
    } else if (qEnvironmentVariableIsEmpty("PELMO_STANDIN_VERBOSE"))
        args << QStringLiteral("--quiet");
    _process->start(node, args);
    if (!_process->waitForStarted(startTimeoutMs))
        throw PelmoError(QStringLiteral("stand-in server did not start: ") + _process->errorString());

    QByteArray out;
    QDeadlineTimer deadline(startTimeoutMs);
    // Output may arrive in pieces, so it is gathered until a line break. The loop also ends when
    // the process exits or time runs out, and the check below then rejects what was read.
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || _process->state() != QProcess::Running)
            break;
        _process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += _process->readAllStandardOutput();
    }
    // "READY 41001 41002" splits into three parts: the word, the HTTP port and the push port.
    const QList<QByteArray> parts = out.trimmed().split(' ');
    if (parts.size() != 3 || parts.at(0) != "READY") {
        // The destructor does not run for an object whose constructor throws, so the child is
        // ended here.
        stop();
        throw PelmoError(QStringLiteral("stand-in server not ready: ") + QString::fromUtf8(out));
    }
    _port = quint16(parts.at(1).toUInt());
    _pushPort = quint16(parts.at(2).toUInt());
}

StandinServer::~StandinServer() {
    stop();
}

// Asks ever more firmly: closed input, then terminate, then kill, with up to 3 seconds for each. A
// second call does nothing, because the process pointer is reset at the end.
void StandinServer::stop() {
    if (!_process)
        return;
    if (_process->state() != QProcess::NotRunning) {
        _process->closeWriteChannel(); // --watch-stdin: the server ends itself
        if (!_process->waitForFinished(3000)) {
            _process->terminate();
            if (!_process->waitForFinished(3000)) {
                _process->kill();
                _process->waitForFinished(3000);
            }
        }
    }
    _process.reset();
}

// Ends in a slash, which initUrl() relies on when it appends its own path.
QString StandinServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(_port);
}
QString StandinServer::initUrl() const {
    return baseUrl() + QStringLiteral("init/");
}
QString StandinServer::pushUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_pushPort);
}

// Sends one request over a new connection and returns the status whatever it is, so callers must
// check it. It throws only when it cannot connect or gets no complete HTTP/1.1 head.
// `responseBody` may be null.
int StandinServer::http(const QByteArray& method, const QString& path, const QByteArray& body,
                        QByteArray* responseBody, const QList<QPair<QByteArray, QByteArray>>& headers) const {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), _port);
    if (!socket.waitForConnected(controlTimeoutMs))
        throw PelmoError(QStringLiteral("stand-in control: cannot connect: ") + socket.errorString());
    QByteArray request =
        method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(_port) +
        "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray response;
    QDeadlineTimer deadline(controlTimeoutMs);
    // The request asks for "Connection: close", so the end of the answer is the server hanging up,
    // not a counted length. The read after the loop takes whatever is still buffered at that
    // point.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        response += socket.readAll();
    }
    response += socket.readAll();
    const qsizetype headEnd = response.indexOf("\r\n\r\n");
    if (!response.startsWith("HTTP/1.1 ") || headEnd < 0)
        throw PelmoError(QStringLiteral("stand-in control: no answer to ") + path);
    // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the three from index 9 are "200".
    const int status = response.mid(9, 3).toInt();
    // Lowered so that the header search below matches any spelling of its case; the body is left
    // untouched.
    const QByteArray head = response.left(headEnd).toLower();
    QByteArray content = response.mid(headEnd + 4);
    if (head.contains("transfer-encoding: chunked")) {
        QByteArray plain;
        qsizetype at = 0;
        // Each chunk is a hexadecimal size, a line break, the data and another line break. For
        // "5\r\nhello\r\n0\r\n\r\n", eol is 1 and n is 5, so "hello" is taken from index 3 and
        // `at` moves to 10, where the size 0 ends the loop.
        while (at < content.size()) {
            const qsizetype eol = content.indexOf("\r\n", at);
            if (eol < 0)
                break;
            const qsizetype n = content.mid(at, eol - at).toLongLong(nullptr, 16);
            if (n <= 0)
                break;
            plain += content.mid(eol + 2, n);
            at = eol + 2 + n + 2;
        }
        content = plain;
    }
    if (responseBody)
        *responseBody = content;
    return status;
}

// Posts a command and throws on any status but 200. An answer that is not JSON becomes an empty
// object, so a field read from it takes its default.
QJsonValue StandinServer::control(const QString& route, const QJsonObject& body) const {
    QByteArray answer;
    const int status = http("POST", QStringLiteral("/__control/") + route, toJson(body), &answer,
                            {{"Content-Type", "application/json"}});
    if (status != 200)
        throw PelmoError(QStringLiteral("stand-in control %1 failed (%2): %3")
                             .arg(route)
                             .arg(status)
                             .arg(QString::fromUtf8(answer)));
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

QJsonArray StandinServer::requests(const QString& operation) const {
    QByteArray answer;
    QString path = QStringLiteral("/__control/requests");
    // Encoded because operations can hold reserved characters: the colon in
    // "UploadEntityCompressed:" is sent as %3A.
    if (!operation.isEmpty())
        path += QStringLiteral("?operation=") + QString::fromUtf8(QUrl::toPercentEncoding(operation));
    const int status = http("GET", path, {}, &answer);
    if (status != 200)
        throw PelmoError(QStringLiteral("stand-in requests failed: ") + QString::fromUtf8(answer));
    return QJsonDocument::fromJson(answer).array();
}

void StandinServer::reset() {
    control(QStringLiteral("reset"));
}

// The operation and mode are inserted last, so they win over the same keys in `options`.
void StandinServer::misbehave(const QString& operation, const QString& mode, const QJsonObject& options) {
    QJsonObject body = options;
    body.insert(QStringLiteral("operation"), operation);
    body.insert(QStringLiteral("mode"), mode);
    control(QStringLiteral("misbehave"), body);
}

// An empty operation clears everything with one flag; a named one is set to the mode "none",
// leaving the others alone.
void StandinServer::clearMisbehaviour(const QString& operation) {
    if (operation.isEmpty())
        control(QStringLiteral("misbehave"), {{QStringLiteral("clear"), true}});
    else
        control(QStringLiteral("misbehave"),
                {{QStringLiteral("operation"), operation}, {QStringLiteral("mode"), QStringLiteral("none")}});
}

void StandinServer::setFixture(const QString& name, const QString& wireText) {
    control(QStringLiteral("fixture"), {{QStringLiteral("name"), name}, {QStringLiteral("text"), wireText}});
}

// The separator follows every field, the last included, and nothing marks where a record ends:
// {{"a", "b"}, {"c"}} becomes "a!~]b!~]c!~]". The reader must know the number of fields in a
// record.
void StandinServer::setFixtureRecords(const QString& name, const QList<QStringList>& records) {
    QString text;
    for (const auto& record : records)
        for (const auto& field : record)
            text += field + QStringLiteral("!~]");
    setFixture(name, text);
}

void StandinServer::setFixtureJson(const QString& name, const QJsonValue& value) {
    control(QStringLiteral("fixture"), {{QStringLiteral("name"), name}, {QStringLiteral("json"), value}});
}

void StandinServer::removeFixture(const QString& name) {
    control(QStringLiteral("fixture"), {{QStringLiteral("name"), name}, {QStringLiteral("remove"), true}});
}

// Await this before the client reads its addresses, as the three are written one after another.
// The ports are chosen at each start, so a new server needs it again.
QCoro::Task<> StandinServer::useForClient() const {
    DatabasePreferences* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setString(QStringLiteral("serverUrl"), baseUrl());
    co_await prefs->setString(QStringLiteral("initUrl"), initUrl());
    co_await prefs->setString(QStringLiteral("pushUrl"), pushUrl());
}

// Returns the answer's "sent" number, or 0 if there is none.
int StandinServer::pushMessage(const QString& entity, qint64 id) const {
    return control(QStringLiteral("push/send"),
                   {{QStringLiteral("entity"), entity}, {QStringLiteral("id"), id}})
        .toObject()
        .value(QStringLiteral("sent"))
        .toInt();
}

// Sends `data` as it is in place of the entity and id pair, so a test can push a message of any
// shape.
int StandinServer::pushRaw(const QJsonValue& data) const {
    return control(QStringLiteral("push/send"), {{QStringLiteral("data"), data}})
        .toObject()
        .value(QStringLiteral("sent"))
        .toInt();
}

QJsonObject StandinServer::pushStatus() const {
    return control(QStringLiteral("push/status")).toObject();
}

void StandinServer::stopPush() const {
    control(QStringLiteral("push/stop"));
}

// A negative interval or timeout is left out of the request, while 0 is sent as a value.
void StandinServer::startPush(int pingIntervalMs, int pingTimeoutMs) const {
    QJsonObject body;
    if (pingIntervalMs >= 0)
        body.insert(QStringLiteral("pingInterval"), pingIntervalMs);
    if (pingTimeoutMs >= 0)
        body.insert(QStringLiteral("pingTimeout"), pingTimeoutMs);
    control(QStringLiteral("push/start"), body);
}

void StandinServer::setPushSilent(bool on) const {
    control(QStringLiteral("push/silent"), {{QStringLiteral("on"), on}});
}

// One entry for each logged request, in the order the server lists them; a request without a
// "decoded" string gives an empty entry, so the count still holds.
QStringList StandinServer::uploads(const QString& entityName) const {
    QStringList out;
    for (const auto& r : requests(QStringLiteral("UploadEntityCompressed:") + entityName))
        out << r.toObject().value(QStringLiteral("decoded")).toString();
    return out;
}

QStringList StandinServer::acknowledgements() const {
    return uploads(QStringLiteral("confirm_socketio_msg"));
}

// Joins the file's lines without breaks, dropping empty ones and those that begin with "//": the
// lines "// note", "a!~]" and "b!~]" give "a!~]b!~]". A "//" further along a line is kept. A file
// that cannot be opened gives an empty string, not an error.
QString StandinServer::fixtureText(const QString& name) {
    QFile file(QStringLiteral(PELMO_STANDIN_DIR "/fixtures/") + name + QStringLiteral(".txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
    QString text;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(lineBreak))
        if (!line.isEmpty() && !line.startsWith(QLatin1String("//")))
            text += line;
    return text;
}
