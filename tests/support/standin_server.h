#pragma once
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// The stand-in company server (tests/standin-server, Node.js) on free loopback ports, for one test.
// Control calls are plain blocking HTTP requests: they never spin the event loop, so they are safe
// to make between the steps of a coroutine under test.
class StandinServer {
public:
    // Starts `node server.js --port 0 --push-port 0` and waits for its READY line; a server that
    // does not come up raises PelmoError with what it printed. With a data directory the server
    // keeps its device registrations there, so that a second server on it still knows them. With a
    // log file its request log goes there, as `scripts/run` keeps it.
    explicit StandinServer(const QString& dataDir = {}, const QString& logFile = {});
    ~StandinServer(); // stops it
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    quint16 port() const { return _port; }
    quint16 pushPort() const { return _pushPort; }
    // The server address ("serverUrl"): http://127.0.0.1:<port>/
    QString baseUrl() const;
    // An initialisation address ("initUrl") served by the same process.
    QString initUrl() const;
    // The push link's address: http://127.0.0.1:<pushPort>
    QString pushUrl() const;

    // Every request received so far, oldest first; with an operation (SOAP method, or
    // "UploadEntityCompressed:<entity>", or "connectivity"/"terms"), only those.
    QJsonArray requests(const QString& operation = {}) const;
    // Forgets the requests, misbehaviours, fixture overrides and module state.
    void reset();

    // Makes an operation misbehave. mode: "status" (options.status, default 500), "fault" (SOAP
    // fault with status 200), "slow" (options.delayMs, then the normal answer), "close" (drops the
    // connection), "malformed" (broken XML with status 200), "noResult" (a well-formed envelope
    // without the result element), "reply" (options.reply = {success, details, objects},
    // options.resultElement), "body" (options.body, options.status, options.contentType).
    // options.times limits it to that many requests; options.delayMs delays any mode.
    void misbehave(const QString& operation, const QString& mode, const QJsonObject& options = {});
    void clearMisbehaviour(const QString& operation = {});

    // A record fixture's file (fixtures/<name>.txt) as the wire text the server serves: its lines
    // joined, those empty or beginning with "//" left out. Empty for a missing file.
    static QString fixtureText(const QString& name);
    // Fixture overrides (fixtures/<name>.txt|json) for the rest of the run or until reset().
    void setFixture(const QString& name, const QString& wireText);
    void setFixtureRecords(const QString& name, const QList<QStringList>& records);
    void setFixtureJson(const QString& name, const QJsonValue& value);
    void removeFixture(const QString& name);

    // Any control route (POST /__control/<route>), including those of service modules.
    QJsonValue control(const QString& route, const QJsonObject& body = {}) const;

    // One plain HTTP exchange with the server (blocking); returns the status and fills body.
    int http(const QByteArray& method, const QString& path, const QByteArray& body, QByteArray* responseBody,
             const QList<QPair<QByteArray, QByteArray>>& headers = {}) const;

    // The push link (a real Socket.IO server on pushPort()).
    // Sends one "messageFromServerV2" event {entity, id} to every connected client; returns how many.
    int pushMessage(const QString& entity, qint64 id) const;
    // Sends any event data as it stands (for malformed messages).
    int pushRaw(const QJsonValue& data) const;
    // {listening, connected, connects, disconnects, registrations: [{companyId, email}], silent, ...}
    QJsonObject pushStatus() const;
    // Closes the push listener and its connections; startPush listens on the same port again, with
    // other ping times when given (milliseconds).
    void stopPush() const;
    void startPush(int pingIntervalMs = -1, int pingTimeoutMs = -1) const;
    // The server stops sending anything (pings included) without closing the connection.
    void setPushSilent(bool on) const;
    // The decoded payloads of the "confirm_socketio_msg" uploads received so far, oldest first.
    QStringList acknowledgements() const;
    // The decoded payloads of the uploads of one entity name, oldest first.
    QStringList uploads(const QString& entityName) const;

    // Points the client at this server: the settings "serverUrl", "initUrl" and "pushUrl".
    QCoro::Task<> useForClient() const;

    void stop();

private:
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
    quint16 _pushPort = 0;
};
