// The stand-in company server itself: start, record, misbehave, fixture overrides, reset.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "support/standin_server.h"

namespace {
QByteArray initEnvelope(const StandinServer& s, const QString& method) {
    return QStringLiteral(
               "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><%1 xmlns=\"%2\">"
               "<imei>dev-1</imei><version>1</version></%1></soap:Body></soap:Envelope>")
        .arg(method, s.initUrl())
        .toUtf8();
}

// The SOAPAction is the init address with the method name appended, sent without quotes around it.
int callInit(const StandinServer& s, const QString& method, QByteArray* body) {
    return s.http(
        "POST", QStringLiteral("/init/mobile.asmx"), initEnvelope(s, method), body,
        {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", (s.initUrl() + method).toUtf8()}});
}
} // namespace

TEST(StandinServer, ServesRecordsMisbehavesAndResets) {
    StandinServer s;
    EXPECT_GT(s.port(), 0);
    EXPECT_GT(s.pushPort(), 0);

    QByteArray body;
    EXPECT_EQ(s.http("GET", QStringLiteral("/"), {}, &body), 200);
    EXPECT_EQ(callInit(s, QStringLiteral("GetPeople"), &body), 200);
    EXPECT_TRUE(body.contains("<GetPeopleResult><Success>true</Success>")) << body.toStdString();

    const QJsonArray recorded = s.requests(QStringLiteral("GetPeople"));
    // Stops the test here if the count is wrong, since the next line reads element 0. The plain
    // GET above is not counted under GetPeople.
    ASSERT_EQ(recorded.size(), 1);
    const QJsonObject r = recorded.at(0).toObject();
    EXPECT_EQ(r.value("service").toString(), "init");
    EXPECT_EQ(r.value("style").toString(), "default");
    EXPECT_EQ(r.value("params").toObject().value("imei").toString(), "dev-1");

    // A misbehaviour limited to one request, then the normal answer again.
    s.misbehave(QStringLiteral("GetPeople"), QStringLiteral("status"), {{"status", 503}, {"times", 1}});
    // The first call uses up the single misbehaviour, so the second gets the normal answer.
    EXPECT_EQ(callInit(s, QStringLiteral("GetPeople"), &body), 503);
    EXPECT_EQ(callInit(s, QStringLiteral("GetPeople"), &body), 200);

    // An unknown method is refused like the real service does; a fixture makes it a catalogue.
    EXPECT_EQ(callInit(s, QStringLiteral("ListNoSuchCatalogue"), &body), 500);
    s.setFixtureRecords(QStringLiteral("ListNoSuchCatalogue"), {{"1", "Banco Uno"}});
    EXPECT_EQ(callInit(s, QStringLiteral("ListNoSuchCatalogue"), &body), 200);

    // A wrong SOAPAction is refused.
    EXPECT_EQ(s.http("POST", QStringLiteral("/init/mobile.asmx"),
                     initEnvelope(s, QStringLiteral("GetPeople")), &body,
                     {{"SOAPAction", "\"" + (s.initUrl() + "GetPeople").toUtf8() + "\""}}),
              500);

    // Drops the recorded requests and the fixture alike, so the method that answered 200 above is
    // unknown again and gives 500.
    s.reset();
    EXPECT_TRUE(s.requests().isEmpty());
    EXPECT_EQ(callInit(s, QStringLiteral("ListNoSuchCatalogue"), &body), 500);
}
