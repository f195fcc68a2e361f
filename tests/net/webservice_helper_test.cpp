// The SOAP client against the stand-in server: envelopes as captured by the server, the result
// reader, the failure texts of each family, the connectivity test and the long-text log.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <memory>

#include "net/soap_call.h"
#include "net/webservice_helper.h"
#include "store/database_preferences.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {

// The document as an outline: one line per element with its qualified name, its namespace
// declarations and attributes in order, and its text when it holds no elements.
QString outline(const QString& xml) {
    QXmlStreamReader r(xml);
    QStringList lines;
    // A stack with the index in lines of each element still open. Its size is the current depth.
    QList<qsizetype> open;
    QString text;
    // Tells, when an element closes, whether it held another element. A start tag clears it and an
    // end tag sets it for the parent.
    bool hadChild = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            // The indent is taken before the element is pushed, so the root gets no spaces, its
            // children two and their children four.
            QString line = QString(open.size() * 2, QLatin1Char(' ')) + r.qualifiedName().toString();
            for (const auto& d : r.namespaceDeclarations())
                line +=
                    QStringLiteral(" xmlns%1=%2")
                        .arg(d.prefix().isEmpty() ? QString() : QStringLiteral(":") + d.prefix().toString(),
                             d.namespaceUri().toString());
            for (const auto& a : r.attributes())
                line += QStringLiteral(" @%1=%2").arg(a.qualifiedName().toString(), a.value().toString());
            open << lines.size();
            lines << line;
            // Drops text seen before this child, such as the white space between tags, so that it
            // does not end up in the child's text.
            text.clear();
            hadChild = false;
        } else if (r.isCharacters()) {
            // Appended, because the reader may deliver one text in several pieces.
            text += r.text();
        } else if (r.isEndElement()) {
            // The line of the closing element may lie well above the last one written, so its
            // index comes from the stack.
            const qsizetype at = open.takeLast();
            // For <a><b>1</b></a> the line of b becomes "b = 1", while a gets no text because b
            // has set hadChild.
            if (!hadChild && !text.isEmpty())
                lines[at] += QStringLiteral(" = ") + text;
            hadChild = true;
            text.clear();
        }
    }
    // A parse error also ends the loop above, so it has to be checked here; otherwise a broken
    // document would pass as a short outline.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return lines.join(QLatin1Char('\n'));
}

class WebServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(server.useForClient());
        WebServiceHelper::timeLimits() = {};
    }
    void TearDown() override { WebServiceHelper::timeLimits() = {}; }

    // Returns the newest recorded request for the operation. When there is none it records a
    // failure and returns an empty object, so the caller's comparisons fail without reading from
    // an empty array.
    QJsonObject lastRequest(const QString& op) {
        const QJsonArray r = server.requests(op);
        EXPECT_FALSE(r.isEmpty()) << op.toStdString();
        return r.isEmpty() ? QJsonObject() : r.last().toObject();
    }

    StandinServer server;
};

} // namespace

TEST_F(WebServiceTest, PrefixedEnvelopeMatchesToTheElement) {
    // The first argument holds characters that XML must escape, and the entity name is one the
    // server does not know. Its refusal shows that the envelope was understood, and the request is
    // recorded all the same.
    const auto result = runTask(
        WebServiceHelper::uploadEntityCompressed(QStringLiteral("a<b & 'c'"), QStringLiteral("noSuchEntity"),
                                                 QStringLiteral("H4sIAAAAAAAC/6sAAIMW3IwBAAAA")));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, "Entidad desconocida: noSuchEntity");

    const QJsonObject req = lastRequest(QStringLiteral("UploadEntityCompressed"));
    const QString body = req.value("body").toString();
    // The namespace is built from the server's own address, so it changes with the port and cannot
    // be a constant.
    const QString ns = server.baseUrl() + "webservices/";
    EXPECT_EQ(req.value("path").toString(), "/webservices/SecureMobileCommandsManagement.asmx");
    // The outline is made from the parsed document, so escapes appear decoded and the way the tags
    // were written is lost. The checks on the raw body below cover those points.
    EXPECT_EQ(outline(body),
              QStringLiteral(
                  "soapenv:Envelope xmlns:soapenv=http://schemas.xmlsoap.org/soap/envelope/ xmlns:web=%1\n"
                  "  soapenv:Header\n"
                  "  soapenv:Body\n"
                  "    web:UploadEntityCompressed\n"
                  "      web:imei = a<b & 'c'\n"
                  "      web:separatorString = !~]\n"
                  "      web:entityName = noSuchEntity\n"
                  "      web:encodedCompressedCSV = H4sIAAAAAAAC/6sAAIMW3IwBAAAA")
                  .arg(ns));
    // The outline cannot show an XML declaration, so its absence is checked on the raw text.
    EXPECT_FALSE(body.trimmed().startsWith("<?xml"));
    EXPECT_TRUE(body.contains("<soapenv:Header/>"));
    // XML would allow a bare apostrophe in text, so this fixes the exact spelling that is sent,
    // not just its meaning.
    EXPECT_TRUE(body.contains("<web:imei>a&lt;b &amp; &apos;c&apos;</web:imei>"));
    EXPECT_TRUE(
        body.contains("<web:encodedCompressedCSV>H4sIAAAAAAAC/6sAAIMW3IwBAAAA</web:encodedCompressedCSV>"));
    const QJsonObject headers = req.value("headers").toObject();
    EXPECT_EQ(headers.value("content-type").toString(), "text/xml; charset=utf-8");
    // The action is the namespace followed by the method name, with no quotes around it.
    EXPECT_EQ(headers.value("soapaction").toString(), ns + "UploadEntityCompressed");
    EXPECT_EQ(req.value("style").toString(), "prefixed");
}

TEST_F(WebServiceTest, DefaultNamespaceEnvelopesMatchToTheElement) {
    const auto people = runTask(
        WebServiceHelper::retrieveFromServer(QStringLiteral("GetPeople"), QStringLiteral("dev&1"), 1));
    EXPECT_TRUE(people.success);
    EXPECT_FALSE(people.objects.isEmpty());

    const QJsonObject req = lastRequest(QStringLiteral("GetPeople"));
    // The part shared by both envelopes in this test. It ends in a line break, so the method's
    // lines can be appended directly.
    const QString decl = QStringLiteral("soap:Envelope xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance "
                                        "xmlns:xsd=http://www.w3.org/2001/XMLSchema "
                                        "xmlns:soap=http://schemas.xmlsoap.org/soap/envelope/\n"
                                        "  soap:Body\n");
    EXPECT_EQ(req.value("path").toString(), "/init/mobile.asmx");
    // The arg() call applies to the second literal alone, as it binds tighter than the plus sign,
    // so decl is not searched for place markers.
    EXPECT_EQ(outline(req.value("body").toString()),
              decl + QStringLiteral("    GetPeople xmlns=%1\n      imei = dev&1\n      version = 1")
                         .arg(server.initUrl()));
    // The outline shows the ampersand decoded; the raw text proves that it was escaped on the way
    // out.
    EXPECT_TRUE(req.value("body").toString().contains("<imei>dev&amp;1</imei>"));
    EXPECT_EQ(req.value("headers").toObject().value("soapaction").toString(), server.initUrl() + "GetPeople");
    EXPECT_EQ(req.value("headers").toObject().value("content-type").toString(), "text/xml; charset=utf-8");

    // The upload-info service: its fixed namespace, and the action named after UploadEncodedString.
    server.misbehave(QStringLiteral("UploadEncodedString"), QStringLiteral("reply"),
                     {{"reply", QJsonObject{{"success", true}, {"details", "ok"}}},
                      {"resultElement", "UploadEncodedStringResult"}});
    const auto imported =
        runTask(WebServiceHelper::uploadImportEntity(QStringLiteral("tok"), QStringLiteral("<a>1</a>")));
    EXPECT_TRUE(imported.success);
    EXPECT_EQ(imported.details, "ok");
    const QJsonObject up = lastRequest(QStringLiteral("UploadEncodedString"));
    EXPECT_EQ(up.value("path").toString(), "/webservices/uploadInfo.asmx");
    // The XML argument travels as escaped text. Sent unescaped, it would appear in the outline as
    // a child element a below xml instead of as its text.
    EXPECT_EQ(outline(up.value("body").toString()),
              decl + QStringLiteral("    UploadEncodedString xmlns=http://pelmo.co/webservices/\n      token "
                                    "= tok\n      xml = <a>1</a>"));
    EXPECT_EQ(up.value("headers").toObject().value("soapaction").toString(),
              "http://pelmo.co/webservices/UploadEncodedString");
}

TEST_F(WebServiceTest, ResultReaderTakesTextsAndRequiresExactTrue) {
    struct Case {
        // Held as JSON values so that a case can tell a missing element (null) from an empty one
        // ("").
        QJsonValue success;
        QJsonValue details;
        QJsonValue objects;
        bool expectSuccess;
        QString expectDetails;
        QString expectObjects;
    } cases[] = {
        {"true", "bien", "xyz", true, "bien", "xyz"},
        {"True", "mensaje", "abc", false, "mensaje", "abc"},
        {"TRUE", QJsonValue(), QJsonValue(), false, "", ""},
        {"true", "", "", true, "", ""}, // empty elements give empty texts
        {"false", "rechazado", QJsonValue(), false, "rechazado", ""},
    };
    for (const auto& c : cases) {
        QJsonObject reply{{"success", c.success}};
        // A null leaves the element out of the reply, while an empty text sends it empty. Both
        // must read back as an empty text.
        if (!c.details.isUndefined() && !c.details.isNull())
            reply.insert("details", c.details);
        if (!c.objects.isUndefined() && !c.objects.isNull())
            reply.insert("objects", c.objects);
        // Limited to one request, so a case's reply cannot answer the call of the next case.
        server.misbehave(QStringLiteral("GetForm"), QStringLiteral("reply"),
                         {{"reply", reply}, {"times", 1}});
        const auto r = runTask(WebServiceHelper::refreshForm(QStringLiteral("dev"), 7));
        // Just the exact lower-case "true" counts as success; "True" and "TRUE" do not. The
        // details and objects are still passed on when the call has failed.
        EXPECT_EQ(r.success, c.expectSuccess) << c.success.toString().toStdString();
        EXPECT_EQ(r.details, c.expectDetails);
        EXPECT_EQ(r.objects, c.expectObjects);
    }
}

TEST_F(WebServiceTest, FailureTextsOfEachFamily) {
    // The full addresses are needed because the upload operations quote them in their failure
    // texts.
    const QString command = server.baseUrl() + "webservices/SecureMobileCommandsManagement.asmx";
    const QString uploadInfo = server.baseUrl() + "webservices/uploadInfo.asmx";
    enum Op { Upload, Retrieve, Visits, Suggested, Import };
    // Makes the call for one operation with fixed arguments, so that the table below can name it
    // by its enumerator. The return after the switch serves no listed value; it gives the function
    // a result on every path.
    auto call = [](Op op) {
        switch (op) {
        case Upload:
            return runTask(WebServiceHelper::uploadEntityCompressed("dev", "loginWithGCM_DeviceID", "x"));
        case Retrieve:
            return runTask(WebServiceHelper::retrieveFromServer("ListForms", "dev", 1));
        case Visits:
            return runTask(WebServiceHelper::refreshExecutedActionsForVisit("dev", 5));
        case Suggested:
            return runTask(WebServiceHelper::getSuggestedOrder("DEMO", 9));
        case Import:
            return runTask(WebServiceHelper::uploadImportEntity("tok", "<x/>"));
        }
        return WebserviceResult{};
    };
    // For a bad status, the two uploads quote the address and the other calls name the method in
    // parentheses. A status of 201 fails just as 500 does. On a dropped connection the two uploads
    // differ as well: the command service gives the user a full sentence in Spanish, the import a
    // plain network error.
    struct Case {
        Op op;
        QString operation;
        QString mode;
        QJsonObject options;
        QString details; // exact, or a prefix when it ends with "…"
    } cases[] = {
        {Upload,
         "UploadEntityCompressed",
         "status",
         {{"status", 500}},
         "General error: \"Exception: Error: 500\" when connecting to \"" + command + "\""},
        {Retrieve,
         "ListForms",
         "status",
         {{"status", 500}},
         "General error (ListForms): Exception: Error (ListForms): 500"},
        {Visits,
         "ListExecutedActionsForVisit",
         "status",
         {{"status", 201}, {"body", ""}},
         "General error (ListExecutedActionsForVisit): Exception: Error (ListExecutedActionsForVisit): 201"},
        {Import,
         "UploadEncodedString",
         "status",
         {{"status", 503}},
         "General error: \"Exception: Error: 503\" when connecting to \"" + uploadInfo + "\""},
        {Upload, "UploadEntityCompressed", "slow", {{"delayMs", 60000}}, "Request timeout: Request timeout"},
        {Suggested,
         "GetSuggestedOrder",
         "slow",
         {{"delayMs", 60000}},
         "Request timeout (GetSuggestedOrder): Request timeout"},
        {Import, "UploadEncodedString", "slow", {{"delayMs", 60000}}, "Request timeout: Request timeout"},
        {Upload,
         "UploadEntityCompressed",
         "close",
         {},
         "No fue posible conectarse a: \n" + server.baseUrl() +
             ". \n\nPor favor verifica tu conexión a internet y reintenta."},
        {Retrieve, "ListForms", "close", {}, "Network error (ListForms): …"},
        {Import, "UploadEncodedString", "close", {}, "Network error: …"},
        {Retrieve, "ListForms", "malformed", {}, "General error (ListForms): XML error at line …"},
        {Upload, "UploadEntityCompressed", "malformed", {}, "General error: \"XML error at line …"},
    };
    for (const auto& c : cases) {
        // A slow server answers long after the limit; the others answer at once, however long
        // the machine takes to pass it on.
        WebServiceHelper::timeLimits().operationMs = c.mode == "slow" ? 300 : 60000;
        // Set without a times limit, so it lasts until it is cleared right after the call. Several
        // cases share an operation, and a leftover mode could spoil the next one.
        server.misbehave(c.operation, c.mode, c.options);
        const WebserviceResult r = call(c.op);
        server.clearMisbehaviour(c.operation);
        // Whatever went wrong, these operations return a result with success false and no objects
        // instead of throwing.
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.objects.isEmpty());
        // The ellipsis is one character, so chopped(1) leaves the bare prefix: "Network error: …"
        // is compared as "Network error: ". What follows may depend on the system or the parser.
        if (c.details.endsWith(QStringLiteral("…")))
            EXPECT_TRUE(r.details.startsWith(c.details.chopped(1)))
                << c.mode.toStdString() << ": " << r.details.toStdString();
        else
            EXPECT_EQ(r.details, c.details) << c.mode.toStdString();
    }
    // The texts that carry the system's message name the address or the method as given.
    server.misbehave("UploadEncodedString", "close");
    // The middle of this text is the system's own message, so just the ending is compared.
    EXPECT_TRUE(call(Import).details.endsWith(" when connecting to " + uploadInfo));
}

TEST_F(WebServiceTest, RefusedConnectionGivesConnectionTexts) {
    // Read while the server is still running, as the expected text needs the address the client
    // will try.
    const QString address = server.baseUrl();
    // With nothing listening on the port the connection is refused at once, so no time limit has
    // to run out.
    server.stop();
    const auto upload = runTask(WebServiceHelper::uploadEntityCompressed("dev", "x", "y"));
    EXPECT_EQ(upload.details, "No fue posible conectarse a: \n" + address +
                                  ". \n\nPor favor verifica tu conexión a internet y reintenta.");
    const auto retrieve = runTask(WebServiceHelper::retrieveFromServer("GetPeople", "dev", 1));
    // The calls that name their method pass on the system's reason, while the upload above
    // replaces it with its own sentence.
    EXPECT_EQ(retrieve.details, "Network error (GetPeople): Connection refused");
    const auto connectivity = runTask(WebServiceHelper::testConnectivity());
    EXPECT_FALSE(connectivity.success);
    // The connectivity test has a text of its own for this case and does not show the reason.
    EXPECT_EQ(connectivity.details, "No internet connection");
}

TEST_F(WebServiceTest, AnswerWithoutTheResultPathRaises) {
    // One reply carries a SOAP fault and the other lacks the result element; both lead to the same
    // exception type.
    for (const QString& mode : {QStringLiteral("fault"), QStringLiteral("noResult")}) {
        server.misbehave("GetPeople", mode, {{"times", 1}});
        // The exception reaches the caller through runTask. This differs from malformed XML, which
        // the failure table above expects as a result with success false.
        EXPECT_THROW(runTask(WebServiceHelper::retrieveFromServer("GetPeople", "dev", 1)),
                     soap::UnexpectedResponseError)
            << mode.toStdString();
    }
    // Details holding elements instead of text is not an answer either.
    const QString ns = server.initUrl();
    // Success is "true" in this reply, yet the element inside Details makes the whole answer
    // unusable. The body is sent as written, in place of the server's usual reply.
    server.misbehave(
        "GetPeople", "body",
        {{"body", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                  "<GetPeopleResponse xmlns=\"" +
                      ns +
                      "\"><GetPeopleResult><Success>true</Success>"
                      "<Details><b>x</b></Details></GetPeopleResult></GetPeopleResponse></soap:Body></"
                      "soap:Envelope>"},
         {"times", 1}});
    EXPECT_THROW(runTask(WebServiceHelper::retrieveFromServer("GetPeople", "dev", 1)),
                 soap::UnexpectedResponseError);
}

TEST_F(WebServiceTest, BodyIsDecodedWithTheDeclaredCharset) {
    const QString ns = server.initUrl();
    // The test depends on the accented letter: "ó" is the single byte F3 in ISO-8859-1 and the two
    // bytes C3 B3 in UTF-8, so decoding with the wrong charset would change the text. The bodies
    // are given to the server in base64 so that exactly these bytes are sent.
    const QString xml =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<GetPeopleResponse xmlns=\"" +
        ns +
        "\"><GetPeopleResult><Success>true</Success>"
        "<Details>acción</Details></GetPeopleResult></GetPeopleResponse></soap:Body></soap:Envelope>";
    // No charset named: ISO-8859-1.
    server.misbehave("GetPeople", "body",
                     {{"bodyBase64", QString::fromLatin1(xml.toLatin1().toBase64())},
                      {"contentType", "text/xml"},
                      {"times", 1}});
    EXPECT_EQ(runTask(WebServiceHelper::retrieveFromServer("GetPeople", "dev", 1)).details, "acción");
    // The charset name stands in quotes here, which have to be taken off before it is looked up.
    server.misbehave("GetPeople", "body",
                     {{"bodyBase64", QString::fromLatin1(xml.toUtf8().toBase64())},
                      {"contentType", "text/xml; charset=\"UTF-8\""},
                      {"times", 1}});
    EXPECT_EQ(runTask(WebServiceHelper::retrieveFromServer("GetPeople", "dev", 1)).details, "acción");
}

TEST_F(WebServiceTest, ConnectivityTest) {
    // Makes one connectivity test under the given misbehaviour and compares the result. An empty
    // mode leaves the server answering normally, and the misbehaviour is cleared before the checks
    // so that it cannot reach the next call.
    auto check = [&](const QString& mode, const QJsonObject& options, bool success, const QString& details) {
        if (!mode.isEmpty())
            server.misbehave("connectivity", mode, options);
        const auto r = runTask(WebServiceHelper::testConnectivity());
        server.clearMisbehaviour("connectivity");
        EXPECT_EQ(r.success, success) << mode.toStdString();
        EXPECT_EQ(r.details, details) << mode.toStdString();
        EXPECT_TRUE(r.objects.isEmpty());
    };
    check({}, {}, true, "Connection successful");
    // An answer without content is still a success, so the test does not insist on status 200.
    check("reply", {{"status", 204}}, true, "Connection successful");
    check("status", {{"status", 503}}, false, "Server returned error code: 503");
    // This limit is separate from the one for operations. With 300 ms against a delay of 3000 ms
    // the client gives up long before the answer; TearDown restores the default.
    WebServiceHelper::timeLimits().connectivityMs = 300;
    check("slow", {{"delayMs", 3000}}, false, "Connection error: Connection timeout");
    // The probe asks for the root of the server, not for one of its services.
    EXPECT_EQ(lastRequest("connectivity").value("path").toString(), "/");
}

TEST(WebServiceAddresses, FollowTheSettingsAsStored) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_EQ(runTask(WebServiceHelper::serverUrl()), "https://app.pelmo.co/"); // absent: production
    EXPECT_EQ(runTask(WebServiceHelper::initMobileUrl()), "https://init.pelmo.co/mobile.asmx");
    // Checks the write as well, since a failed one would make the address checks below misleading.
    auto store = [&](const QString& key, const QString& value) {
        EXPECT_TRUE(runTask(prefs->setString(key, value)));
    };
    // Stored without a final slash on purpose: the path is appended as it is, so "app" and
    // "webservices" run together in the expected addresses. A stored address has to end in a slash
    // to give a usable path.
    store("serverUrl", "http://host:1/app");
    EXPECT_EQ(runTask(WebServiceHelper::url()),
              "http://host:1/appwebservices/SecureMobileCommandsManagement.asmx");
    EXPECT_EQ(runTask(WebServiceHelper::urlUploadInfo()), "http://host:1/appwebservices/uploadInfo.asmx");
    store("initUrl", "");
    EXPECT_EQ(runTask(WebServiceHelper::initMobileUrl()),
              "mobile.asmx"); // a stored empty text is used unchanged
}

TEST(WebServiceLog, LongTextsAreWrittenInRunsOf800) {
    LogCapture log;
    WebServiceHelper::printLongString(QString(2000, QLatin1Char('x')));
    // Stops here on a wrong count, since the lines below read by index. The 2000 characters split
    // into 800, 800 and 400.
    ASSERT_EQ(log.lines.size(), 3);
    EXPECT_EQ(log.lines[0].size(), 800);
    EXPECT_EQ(log.lines[1].size(), 800);
    EXPECT_EQ(log.lines[2].size(), 400);
    log.lines.clear();
    // The text is split at line breaks first and then into runs: the 801 characters give 800 and
    // 1. The empty line and the final line break write nothing, which leaves four lines.
    WebServiceHelper::printLongString(QStringLiteral("ab\n\n") + QString(801, QLatin1Char('y')) +
                                      QStringLiteral("\nc\n"));
    EXPECT_EQ(log.lines, QStringList({"ab", QString(800, QLatin1Char('y')), "y", "c"}));
}

// A server that waited in vain on a connection closes it with "408 Request Timeout". The next
// request the network layer puts on that connection was handed those stale bytes as its answer
// and never reached the server: it goes once more, and the server answers it.
TEST(WebServiceStaleConnection, ARequestAnsweredByAClosedConnectionsTimeoutIsSentAgain) {
    // Bare sockets are used so that the test decides when the stale 408 is written and when the
    // connection closes.
    QTcpServer server;
    // Port 0 lets the system choose a free port, which is read back for the address below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // A QPointer turns null when its socket is deleted, so the waiting loop below can tell a
    // socket that is gone from one still open.
    QList<QPointer<QTcpSocket>> connections;
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // One signal may stand for several waiting connections, so they are taken until none is
        // left.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            connections << socket;
            // A request may arrive in several reads. The buffer is shared with the handler, so it
            // lives as long as the handler does and collects the bytes of one connection.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, &requests] {
                *buffer += socket->readAll();
                // The blank line ends the headers. The request is complete once the 4 bytes of
                // that mark and the 5 bytes of the body are there; until then the handler waits
                // for more.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0 || buffer->size() < end + 4 + 5) // the body is "<x/>" plus a line end
                    return;
                // Emptied so that a further request on the same connection is measured from its
                // own start.
                buffer->clear();
                ++requests;
                // The length of 4 matches "<ok>", and nothing asks for the connection to be
                // closed, so the client may keep it for the next request.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<ok>");
            });
        }
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/webservices/x.asmx").arg(server.serverPort());
    const QByteArray body = "<x/>\n";
    const soap::HttpResult first =
        runTask(soap::post(url, QStringLiteral("urn:x"), body, 5000, QStringLiteral("t")));
    // The rest of the test needs exactly one answered request and a connection left idle by it, so
    // it stops here otherwise.
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(requests, 1);

    // The server gives up on the idle connection.
    for (const auto& socket : connections) {
        // Written while no request is pending. The disconnect that follows still lets these bytes
        // go out before the socket closes.
        socket->write("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }
    // The second request must not start until the server's side has closed. A socket that is
    // already deleted counts as closed.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& socket : connections)
            if (socket && socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        return true;
    }));
    const soap::HttpResult second =
        runTask(soap::post(url, QStringLiteral("urn:x"), body, 5000, QStringLiteral("t")));
    EXPECT_EQ(second.outcome, soap::Outcome::Answered);
    EXPECT_EQ(second.status, 200);
    // Two requests show that the second answer came from the server. Had the stale 408 been taken
    // as the answer, the count would still be 1.
    EXPECT_EQ(requests, 2);
}
