// The HTTP exchange against a loopback peer that sends exactly the bytes it is given: how a reply
// is framed and encoded, how each way of breaking it ends, the request as it leaves, and a
// connection given up while the peer is still sending.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "core/string_helper.h"
#include "net/http_exchange.h"
#include "net/soap_call.h"
#include "support/child_test.h"
#include "support/qstring_printer.h"
#include "support/test_util.h"

namespace {

// Answers each request (read whole, by its Content-Length) with `reply`, then closes unless told
// to keep the connection; an eager peer answers as soon as a connection opens.
class ScriptedPeer {
public:
    ScriptedPeer() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* s = _server.nextPendingConnection()) {
                s->setParent(&_server);
                if (eager)
                    answer(s);
                else
                    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { read(s); });
            }
        });
    }
    QString url(const QString& scheme = QStringLiteral("http"),
                const QString& path = QStringLiteral("/x")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(_server.serverPort()).arg(path);
    }
    quint16 port() const { return _server.serverPort(); }

    QByteArray reply;
    bool keepOpen = false;
    bool eager = false;
    QList<QByteArray> requests;

private:
    void read(QTcpSocket* s) {
        _pending += s->readAll();
        const qsizetype end = _pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : _pending.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (_pending.size() < end + 4 + length)
            return;
        requests << std::exchange(_pending, QByteArray());
        answer(s);
    }
    void answer(QTcpSocket* s) {
        s->write(reply);
        if (!keepOpen)
            s->disconnectFromHost();
    }
    QTcpServer _server;
    QByteArray _pending;
};

QByteArray chunked(const QList<QByteArray>& pieces) {
    QByteArray out;
    for (const QByteArray& p : pieces)
        out += QByteArray::number(p.size(), 16) + "\r\n" + p + "\r\n";
    return out + "0\r\n\r\n";
}

QByteArray withLength(const QByteArray& head, const QByteArray& body) {
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TEST(HttpExchange, RepliesAreReadByTheirFramingAndEncoding) {
    const QByteArray text = "<r>" + QByteArray("0123456789").repeated(20000) + "</r>";
    const QByteArray gzip = StringHelper::gzip(text);
    const QByteArray zlibWrapped = qCompress(text).mid(4); // qCompress: 4-byte length, then zlib
    const QByteArray bare = zlibWrapped.mid(2, zlibWrapped.size() - 6);
    struct Case {
        const char* name;
        QByteArray reply;
        bool keepOpen;
        int status;
        QByteArray body;
    } cases[] = {
        {"length, connection left open",
         withLength("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n", "hello"), true, 200,
         "hello"},
        {"chunks with extensions, a trailer and bare line ends",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n1\n \n0\r\nX-Sum: "
         "1\r\n\r\n",
         true, 200, "hello "},
        {"until the peer closes", "HTTP/1.0 200 OK\r\n\r\nthe whole body", false, 200, "the whole body"},
        {"an interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\n" + withLength("HTTP/1.1 201 Created\r\n", "ok"), true, 201, "ok"},
        {"a redirect is an answer, not followed",
         "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", true, 302, ""},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, ""},
        {"gzip in chunks",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked({gzip.left(7), gzip.mid(7)}),
         true, 200, text},
        {"deflate with its zlib wrapper",
         withLength("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n", zlibWrapped), true, 200, text},
        {"deflate without its wrapper", withLength("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n", bare),
         false, 200, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.reply = c.reply;
        peer.keepOpen = c.keepOpen;
        const soap::HttpResult r = runTask(soap::get(peer.url(), 5000, QStringLiteral("timeout")));
        EXPECT_EQ(r.outcome, soap::Outcome::Answered) << r.message.toStdString();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.size(), c.body.size());
        EXPECT_TRUE(r.body == c.body);
    }
    ScriptedPeer typed;
    typed.reply = withLength("HTTP/1.1 200 OK\r\ncontent-type: text/xml; charset=utf-8\r\n", "<a/>");
    EXPECT_EQ(runTask(soap::get(typed.url(), 5000, QStringLiteral("t"))).contentType,
              "text/xml; charset=utf-8");
}

TEST(HttpExchange, AGetFollowsAFewRedirectsAndAPostNone) {
    ScriptedPeer target;
    target.reply = withLength("HTTP/1.1 200 OK\r\n", "here");
    ScriptedPeer hop;
    hop.reply = "HTTP/1.1 302 Found\r\nLocation: " + target.url().toUtf8() + "\r\nContent-Length: 0\r\n\r\n";
    const soap::HttpResult followed = runTask(soap::get(hop.url(), 5000, QStringLiteral("t")));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "here");

    // A POST carries a body the redirect's target never asked for: the redirect is the answer.
    const soap::HttpResult posted = runTask(soap::post(hop.url(), QStringLiteral("urn:x"), "<x/>", 5000));
    EXPECT_EQ(posted.status, 302);
    EXPECT_EQ(target.requests.size(), 1);

    // A server that points at itself for ever: the last redirect is the answer.
    ScriptedPeer loop;
    loop.reply = "HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(runTask(soap::get(loop.url(), 5000, QStringLiteral("t"))).status, 301);
    EXPECT_EQ(loop.requests.size(), 6);
}

TEST(HttpExchange, EveryBrokenReplyEndsWithItsKindOfFailure) {
    const QByteArray gzip = StringHelper::gzip(QByteArray(5000, 'a'));
    using O = soap::Outcome;
    struct Case {
        const char* name;
        QByteArray reply;
        O outcome;
        QString message; // the message starts with this
    } cases[] = {
        {"cut short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", O::Connection,
         "The reply ended after 3 of its 10 bytes"},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nabc", O::Connection,
         "The reply ended in the middle of its chunks, after 3 bytes"},
        {"cut before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
         O::Connection, "The reply ended in the middle of its chunks"},
        {"cut inside the head", "HTTP/1.1 200 OK\r\nContent-", O::Connection,
         "The connection closed before the reply's header was whole"},
        {"closed without a byte", "", O::Connection, ""},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", O::Client,
         "The reply does not start with an HTTP status line"},
        {"chunk size not a number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", O::Client,
         "A chunk size is not a hexadecimal number"},
        {"chunk longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", O::Client,
         "A chunk is longer than its size says"},
        {"endless chunk-size line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + QByteArray(";x").repeated(5000),
         O::Client, "A chunk-size line is longer than 4096 bytes"},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", O::Client,
         "The reply's Content-Length is not one number"},
        {"damaged gzip", withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "not gzip at all"),
         O::Client, "The reply's compressed body is damaged"},
        {"gzip cut short inside a whole body",
         withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", gzip.left(gzip.size() / 2)), O::Client,
         "The reply's compressed body ends too soon"},
        {"endless interim answers", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(4000), O::Refused,
         "The reply's header is larger than the limit of 65536 bytes"},
        {"endless trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
             QByteArray("X-T: 1\r\n").repeated(10000),
         O::Refused, "The reply's trailer is larger than the limit of 65536 bytes"},
        {"endless head", "HTTP/1.1 200 OK\r\nX-Fill: " + QByteArray(70000, 'x') + "\r\n\r\n", O::Refused,
         "The reply's header is larger than the limit of 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.reply = c.reply;
        const soap::HttpResult r =
            runTask(soap::post(peer.url(), QStringLiteral("urn:x"), "<x/>", 5000, QStringLiteral("timeout")));
        EXPECT_EQ(r.outcome, c.outcome) << r.message.toStdString();
        EXPECT_TRUE(r.message.startsWith(c.message)) << r.message.toStdString();
        EXPECT_FALSE(r.message.isEmpty());
        EXPECT_TRUE(r.body.isEmpty());
    }
}

TEST(HttpExchange, ConnectionsThatCannotCarryAnAnswerAreConnectionFailures) {
    // TLS to a peer that answers in plain text: the handshake fails and nothing is read.
    ScriptedPeer plain;
    plain.eager = true;
    plain.reply = withLength("HTTP/1.1 200 OK\r\n", "hello");
    const soap::HttpResult tls =
        runTask(soap::get(plain.url(QStringLiteral("https")), 5000, QStringLiteral("t")));
    EXPECT_EQ(tls.outcome, soap::Outcome::Connection);
    EXPECT_TRUE(tls.message.startsWith("SSL handshake failed")) << tls.message.toStdString();
    EXPECT_TRUE(tls.body.isEmpty());

    quint16 closedPort = 0;
    {
        ScriptedPeer gone;
        closedPort = gone.port();
    }
    const soap::HttpResult refused =
        runTask(soap::get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), 5000, QStringLiteral("t")));
    EXPECT_EQ(refused.outcome, soap::Outcome::Connection);
    EXPECT_EQ(refused.message, "Connection refused");

    const soap::HttpResult unknown =
        runTask(soap::get(QStringLiteral("ftp://127.0.0.1/"), 5000, QStringLiteral("t")));
    EXPECT_EQ(unknown.outcome, soap::Outcome::Client);
    EXPECT_EQ(unknown.message, "Protocol \"ftp\" is unknown");
}

// A self-signed certificate for 127.0.0.1 and its key, for the TLS peer below only.
const char* const testCertificate = "-----BEGIN CERTIFICATE-----\n"
                                    "MIIBjzCCATagAwIBAgIUOl1EB+mBsbTO6wmjLP1flClGwcIwCgYIKoZIzj0EAwIw\n"
                                    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNTEyMTIzNVoYDzIxMjYxMTIx\n"
                                    "MTIxMjM1WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
                                    "PQMBBwNCAAQqAYEy+jLmjwLnYuU4QT2qiR/1dR9YnByFq6AQGhEoaO+0VOqQWKKu\n"
                                    "3Sir5ov0ggTmZwWL3gt/HCHSah6yzPqxo2QwYjAdBgNVHQ4EFgQU8ZLpw2/CSxvB\n"
                                    "QYo79r1EVXsh90swHwYDVR0jBBgwFoAU8ZLpw2/CSxvBQYo79r1EVXsh90swDwYD\n"
                                    "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC\n"
                                    "IE1MUP+zIOz48AeAb9kg3oOV7YpBklzaYRRfsSUbLZ62AiArBI1vYrF142f8MSJU\n"
                                    "3reTwHWbvnCe13gR3WRXguAmdA==\n"
                                    "-----END CERTIFICATE-----\n";
const char* const testKey = "-----BEGIN PRIVATE KEY-----\n"
                            "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg+bBEavArsuxggik3\n"
                            "gf4sq0jRPC/ghLcLlAIt2w6oh5yhRANCAAQqAYEy+jLmjwLnYuU4QT2qiR/1dR9Y\n"
                            "nByFq6AQGhEoaO+0VOqQWKKu3Sir5ov0ggTmZwWL3gt/HCHSah6yzPqx\n"
                            "-----END PRIVATE KEY-----\n";

TEST(HttpExchange, TlsPeersAreVerifiedAndOnlyATrustedOneIsRead) {
    const QSslCertificate certificate{QByteArray(testCertificate)};
    QSslServer server;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(QSslKey(QByteArray(testKey), QSsl::Ec));
    server.setSslConfiguration(config);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &requests] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                ++requests;
                s->write(withLength("HTTP/1.1 200 OK\r\n", "over tls"));
                s->disconnectFromHost();
            });
        }
    });
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort());
    const soap::HttpResult untrusted = runTask(soap::get(url, 5000, QStringLiteral("t")));
    EXPECT_EQ(untrusted.outcome, soap::Outcome::Connection);
    EXPECT_TRUE(untrusted.message.startsWith("SSL handshake failed: ")) << untrusted.message.toStdString();
    EXPECT_TRUE(untrusted.message.contains("self-signed")) << untrusted.message.toStdString();
    EXPECT_EQ(requests, 0);

    // Once the certificate is among the trusted ones, the same peer is read.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const soap::HttpResult trusted = runTask(soap::get(url, 5000, QStringLiteral("t")));
    EXPECT_EQ(trusted.outcome, soap::Outcome::Answered) << trusted.message.toStdString();
    EXPECT_EQ(trusted.body, "over tls");
    EXPECT_EQ(requests, 1);
}

TEST(HttpExchange, TheRequestCarriesItsTargetHostLengthAndTheCallersHeaders) {
    ScriptedPeer peer;
    peer.reply = withLength("HTTP/1.1 200 OK\r\n", "");
    const QByteArray envelope = "<Envelope>é</Envelope>";
    runTask(soap::post(peer.url(QStringLiteral("http"), QStringLiteral("/ws/x.asmx?op=a b")),
                       QStringLiteral("urn:ns/Op"), envelope, 5000));
    ASSERT_EQ(peer.requests.size(), 1);
    const QByteArray request = peer.requests[0];
    const QByteArray head = request.left(request.indexOf("\r\n\r\n") + 2);
    EXPECT_TRUE(head.startsWith("POST /ws/x.asmx?op=a%20b HTTP/1.1\r\n")) << head.toStdString();
    for (const QByteArray& line :
         {"Host: 127.0.0.1:" + QByteArray::number(peer.port()),
          QByteArray("Content-Type: text/xml; charset=utf-8"), QByteArray("SOAPAction: urn:ns/Op"),
          "Content-Length: " + QByteArray::number(envelope.size()),
          QByteArray("Accept-Encoding: gzip, deflate"), QByteArray("Connection: close")})
        EXPECT_TRUE(head.contains("\r\n" + line + "\r\n")) << line.toStdString();
    EXPECT_TRUE(request.endsWith("\r\n\r\n" + envelope));

    // A header value that would start a header of its own never leaves.
    const soap::HttpResult split =
        runTask(soap::httpPost(QUrl(peer.url()), {{"X-A", "1\r\nX-Injected: 1"}}, "{}", 5000));
    EXPECT_EQ(split.outcome, soap::Outcome::Client);
    EXPECT_EQ(peer.requests.size(), 1);
}

TEST(HttpExchange, AnExchangeGivenUpWhileThePeerSendsClosesItsConnection) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> peer;
    bool peerClosed = false;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        // Sends for ever, as fast as the client takes it.
        const QByteArray block(64 * 1024, 'x');
        auto more = [&, block] {
            if (peer && peer->bytesToWrite() < block.size())
                peer->write(block);
        };
        QObject::connect(peer, &QTcpSocket::bytesWritten, peer, more);
        QObject::connect(peer, &QTcpSocket::disconnected, [&] { peerClosed = true; });
        peer->write("HTTP/1.1 200 OK\r\n\r\n");
        more();
    });
    qint64 taken = 0;
    auto x = std::make_unique<HttpExchange>(HttpExchange::Request{
        "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())), {}, {}});
    x->setHandlers({}, [&](QByteArrayView bytes) {
        taken += bytes.size();
        return true;
    });
    x->start();
    ASSERT_TRUE(waitUntil([&] { return taken > 4 * 1024 * 1024; }));
    EXPECT_FALSE(x->isFinished());
    x.reset(); // the frame that owned it ends
    EXPECT_TRUE(waitUntil([&] { return peerClosed; }));
}

const char* const exitChild = "PELMO_HTTP_EXIT_CHILD";

// Ends its test with one exchange connected and waiting for its answer and one still resolving
// its host: both outlive the application object and are destroyed after it.
TEST(HttpExchangeChild, EndsMidExchange) {
    if (qEnvironmentVariableIsEmpty(exitChild))
        GTEST_SKIP() << "runs only as the child process of HttpExchangeExit";
    static QTcpServer silent;
    static std::unique_ptr<HttpExchange> connected;
    static std::unique_ptr<HttpExchange> resolving;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    connected = std::make_unique<HttpExchange>(HttpExchange::Request{
        "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())), {}, {}});
    connected->start();
    ASSERT_TRUE(waitUntil([] { return silent.hasPendingConnections(); }));
    // ".invalid" never resolves to an address.
    resolving = std::make_unique<HttpExchange>(
        HttpExchange::Request{"GET", QUrl(QStringLiteral("http://pelmo-exit-check.invalid/")), {}, {}});
    resolving->start();
    EXPECT_FALSE(connected->isFinished());
}

TEST(HttpExchangeExit, TheProgramEndsCleanlyWithExchangesInFlight) {
    const ChildRun child = runChildTest(exitChild, QStringLiteral("HttpExchangeChild.*"));
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.status, QProcess::NormalExit);
    EXPECT_EQ(child.code, 0) << child.errors.toStdString();
    // Qt's complaint when a host lookup ends after its service is gone.
    EXPECT_FALSE(child.errors.contains(QLatin1String("invalid nullptr parameter")))
        << child.errors.toStdString();
    EXPECT_FALSE(child.errors.contains(QLatin1String("QSocketNotifier"))) << child.errors.toStdString();
}

} // namespace
