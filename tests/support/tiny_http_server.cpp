/*
 * Gathers the bytes of each connection until a whole request is there, records it, then sends the
 * configured answer and closes. All of it runs in socket signals, so the test must keep the event
 * loop turning for a request to be seen.
 */
#include "support/tiny_http_server.h"

#include <QTcpSocket>

TinyHttpServer::TinyHttpServer() {
    // Port 0 lets the system choose a free port, which baseUrl() reads back.
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] { onConnection(); });
}

TinyHttpServer::~TinyHttpServer() {
    _server.close();
}

QUrl TinyHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()));
}

void TinyHttpServer::onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(&_server);
        // One buffer per connection, kept alive by the slot that holds it, because a request may
        // arrive in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request r;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                     lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = r.headers.value("content-length", "0").toLongLong();
            // With the header end at 100 and a length of 20, the request is complete at 124 bytes;
            // until then the next readyRead parses it afresh.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            r.body = buffer->mid(headerEnd + 4, length);
            buffer->clear();
            _requests << r;
            // The request is recorded before this, so a test sees it even when no answer follows.
            if (_silent)
                return;
            QByteArray response = "HTTP/1.1 " + QByteArray::number(_status) + " Status\r\n" +
                                  "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                  QByteArray::number(_body.size()) + "\r\nConnection: close\r\n" +
                                  (_location.isEmpty() ? QByteArray() : "Location: " + _location + "\r\n") +
                                  "\r\n" + _body;
            socket->write(response);
            // Closes only after the pending response bytes have been written.
            socket->disconnectFromHost();
        });
    }
}
