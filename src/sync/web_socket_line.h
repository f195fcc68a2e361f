#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpSocket;

// The client side of a WebSocket connection (RFC 6455) under the push link, read as it streams.
// A text message up to the limit is handed over whole. One the client will not take (past the
// limit, binary, not UTF-8) is never held past the limit: its bytes are handed over piece by piece
// as they come (refusedBytes) and dropped, then refused() says why, and the line goes on with the
// next message. Memory stays bounded by the limit and the socket's read buffer.
class WebSocketLine : public QObject {
    Q_OBJECT
public:
    WebSocketLine(qint64 maxMessageBytes, QObject* parent = nullptr);
    ~WebSocketLine() override;

    // ws:// or wss://; connected() once the server took the upgrade, closed() once if it ends.
    void open(const QUrl& url);
    void sendText(const QString& text);
    // Ends the line at once, without a signal.
    void abort();

signals:
    void connected();
    void closed(const QString& why);
    void textMessage(const QString& text);
    void refusedBytes(const QByteArray& piece);
    void refused(const QString& why);

private:
    enum class Phase { Idle, Connecting, Upgrading, Open, Closed };
    void onSocketReady();
    void onReadyRead();
    bool readUpgrade();
    void readFrames();
    bool takePayload(const char* data, qint64 size);
    bool endFrame();
    bool startRefusing();
    void sendFrame(quint8 opcode, const QByteArray& payload);
    void fail(const QString& why);

    qint64 _max;
    QPointer<QTcpSocket> _socket;
    Phase _phase = Phase::Idle;
    QUrl _url;
    QByteArray _key;
    QByteArray _in; // bytes read and not yet parsed
    // The frame being read.
    bool _haveHeader = false;
    bool _fin = false;
    quint8 _opcode = 0;
    quint64 _remaining = 0;
    QByteArray _control;
    // The message being read.
    bool _inMessage = false;
    bool _refusing = false;
    QString _refusal;
    qint64 _messageBytes = 0;
    QByteArray _message;
};
