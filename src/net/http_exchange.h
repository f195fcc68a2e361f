#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

class QIODevice;
class QTcpSocket;

// One HTTP/1.1 request on a connection of its own (Connection: close), over TCP or TLS with the
// peer verified. The reply is read only as fast as it is handed on: the socket's buffer is small
// and the body goes to the caller piece by piece (decompressed when the server used gzip or
// deflate), so what a server sends never piles up in memory unread.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    struct Request {
        QByteArray method;
        QUrl url;
        Headers headers; // the caller's, sent as given
        QByteArray body; // sent with its Content-Length (always, for a POST)
        // A large body: `body`, then the whole of this device (read from its start as the socket
        // takes it, so it never sits in memory), then `bodyEnd`.
        std::shared_ptr<QIODevice> bodyFile = {};
        QByteArray bodyEnd = {};
    };

    enum class End {
        Running,
        Done,         // the whole reply was read
        Broken,       // the connection failed to open, or closed before the reply was whole
        Protocol,     // the request cannot go out, or the reply is not HTTP as this reader knows it
        HeadTooLarge, // the head or the trailer passed its bound
        Stopped,      // stop() or a handler asked to stop
    };

    // Handlers run while the reply is read; returning false stops the exchange (End::Stopped).
    using HeadHandler = std::function<bool()>;
    using BodyHandler = std::function<bool(QByteArrayView)>;

    explicit HttpExchange(Request request);
    // Closes the connection; no handler runs from here on.
    ~HttpExchange() override;

    void setHandlers(HeadHandler head, BodyHandler body);
    // Connects and sends; the outcome comes through finished() (never from within this call).
    void start();
    // Ends the exchange now as Stopped, unless it has ended already.
    void stop();
    // Stops every exchange of the calling thread still running, so whatever waits on one goes on
    // (before a clean exit).
    static void stopAll();
    // Closes the sockets of every exchange of the calling thread; nothing of them runs again (the
    // program is ending).
    static void closeAllAtExit();
    // The exchanges not yet ended, on any thread.
    static int openCount();

    bool isFinished() const { return _end != End::Running; }
    End end() const { return _end; }
    QString errorString() const { return _error; }

    // The reply's head, once read.
    int status() const { return _status; }
    QByteArray header(QByteArrayView name) const;           // the first of that name, trimmed; empty if none
    qint64 contentLength() const { return _contentLength; } // -1 when not announced
    bool isEncoded() const { return _decoder != nullptr; }  // the body arrives compressed

signals:
    void progress(); // bytes went out or came in
    void finished();

private:
    enum class Phase { Head, Body, Chunk, ChunkData, ChunkDataEnd, Trailer, Over };
    void closeSocket(bool atExit = false);
    void send();
    void sendMore();
    void onReadyRead();
    void onError();
    bool consume(const char* data, qsizetype n);
    bool readHead(const char*& data, qsizetype& n);
    bool beginBody();
    bool body(const char* data, qsizetype n);
    bool endOfBody();
    bool takeLine(const char*& data, qsizetype& n, qsizetype bound, bool& whole);
    bool fail(End end, QString message);
    void finish(End end, QString message = {});

    struct Decoder;
    Request _request;
    QTcpSocket* _socket = nullptr;
    HeadHandler _onHead;
    BodyHandler _onBody;
    End _end = End::Running;
    QString _error;
    QStringList _sslErrors;
    Phase _phase = Phase::Head;
    QByteArray _line;        // a head or chunk line not yet whole
    qsizetype _headRead = 0; // bytes of whole head (or trailer) lines so far
    Headers _headers;
    int _status = 0;
    qint64 _contentLength = -1;
    bool _untilClose = false;
    qint64 _left = 0;     // bytes of the body (or of the chunk) still to come
    qint64 _wireBody = 0; // body bytes read off the wire
    std::unique_ptr<Decoder> _decoder;
    QByteArray _buffer;
    bool _bodyLeft = false; // bodyFile and bodyEnd are still to go out
};
