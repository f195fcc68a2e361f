#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server on loopback for endpoints the stand-in company server does not carry
// (the mail service): it records every request and answers with a fixed status and body, or not
// at all.
class TinyHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    TinyHttpServer();
    ~TinyHttpServer();
    QUrl baseUrl() const;

    // What the next requests get; a silent server reads the request and never answers.
    void answer(int status, QByteArray body = {}) {
        _status = status;
        _body = std::move(body);
        _silent = false;
    }
    void staySilent() { _silent = true; }
    // A redirect: the next answers send this Location.
    void redirectTo(QByteArray location) {
        _status = 302;
        _location = std::move(location);
        _silent = false;
    }

    const QList<Request>& requests() const { return _requests; }

private:
    void onConnection();
    QTcpServer _server;
    QList<Request> _requests;
    int _status = 200;
    QByteArray _body;
    QByteArray _location;
    bool _silent = false;
};
