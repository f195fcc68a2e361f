// The reply reader on its own: the envelope known by its namespace, the nesting limit, repeated
// elements, long texts cut, and Objects handed over in pieces in document order.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "net/soap_call.h"
#include "support/qstring_printer.h"

namespace {

// Feeds hand-built SOAP replies straight to soap::readResult, with no server or network involved.
// reply() wraps a result fragment in an envelope whose prefix and namespace the test picks, and
// read() parses it with the fixed names MResponse and MResult, so a fragment must use MResult to
// be found. The tests then check the returned texts, the exception raised, or the pieces passed to
// the sink.
const QByteArray soapNs = "http://schemas.xmlsoap.org/soap/envelope/";

// With the prefix "s" the root becomes s:Envelope with an xmlns:s declaration; with an empty
// prefix it becomes a plain Envelope under a default xmlns. MResponse sets its own default
// namespace, so the result elements are in urn:m in both forms.
QByteArray reply(const QByteArray& result, const QByteArray& prefix = "soap", const QByteArray& ns = soapNs) {
    const QByteArray p = prefix.isEmpty() ? QByteArray() : prefix + ":";
    const QByteArray decl = prefix.isEmpty() ? "xmlns=\"" + ns + "\"" : "xmlns:" + prefix + "=\"" + ns + "\"";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + p + "Envelope " + decl + "><" + p +
           "Body><MResponse xmlns=\"urn:m\">" + result + "</MResponse></" + p + "Body></" + p + "Envelope>";
}

// The charset is fixed to UTF-8, so a body in another encoding has to call readResult itself. The
// default sink is empty, which leaves the Objects text in the returned element.
soap::ResultElement read(const QByteArray& body, const soap::TextSink& sink = {}) {
    return soap::readResult(body, "text/xml; charset=utf-8", "MResponse", {"MResult"}, sink);
}

TEST(SoapReader, TheEnvelopeIsKnownByItsNamespace) {
    const QByteArray result = "<MResult><Success>true</Success><Objects>x</Objects></MResult>";
    for (const QByteArray& prefix : {QByteArray("soap"), QByteArray("s"), QByteArray("env"), QByteArray()}) {
        const soap::ResultElement r = read(reply(result, prefix));
        EXPECT_EQ(r.success, "true") << prefix.constData();
        EXPECT_EQ(r.objects, "x");
    }
    // The prefix is still "soap" here, so the namespace alone causes the refusal. The SOAP 1.2
    // namespace below is refused in the same way.
    EXPECT_THROW(read(reply(result, "soap", "urn:other")), soap::UnexpectedResponseError);
    EXPECT_THROW(read(reply(result, "soap", "http://www.w3.org/2003/05/soap-envelope")),
                 soap::UnexpectedResponseError);
}

TEST(SoapReader, StructureFaults) {
    struct Case {
        const char* name;
        QByteArray body;
        bool xmlError; // else an unexpected response
        // Compared with startsWith, so a case may give just the opening of a longer message.
        QString text;
    } cases[] = {
        {"nested past the limit",
         reply("<MResult><Objects>" + QByteArray("<a>").repeated(100) + QByteArray("</a>").repeated(100) +
               "</Objects></MResult>"),
         true, "The reply is nested deeper than 64 elements"},
        {"a million deep, never closed", reply("<MResult>" + QByteArray("<a>").repeated(1000000)), true,
         "The reply is nested deeper than 64 elements"},
        {"repeated result", reply("<MResult><Success>true</Success></MResult><MResult/>"), false,
         "Unexpected response: no soap:Envelope/soap:Body/MResponse/MResult"},
        {"Objects holding elements", reply("<MResult><Objects><x/></Objects></MResult>"), false,
         "Unexpected response: Objects holds elements instead of text"},
        {"body cut inside", reply("<MResult><Success>true</Success></MResult>").chopped(20), true,
         "XML error at line 1"},
    };
    // The nested case opens 100 elements below the five that already enclose them, well past 64.
    // The cut case loses its last 20 bytes and ends at "</soap:B": the result itself is complete
    // by then, yet the reply is still an error.
    for (const Case& c : cases) {
        try {
            read(c.body);
            // Reached when nothing was thrown; it records the failure and lets the remaining cases
            // run.
            ADD_FAILURE() << c.name;
        } catch (const soap::XmlError& e) {
            EXPECT_TRUE(c.xmlError) << c.name;
            EXPECT_TRUE(e.message().startsWith(c.text)) << c.name << ": " << e.message().toStdString();
        } catch (const soap::UnexpectedResponseError& e) {
            EXPECT_FALSE(c.xmlError) << c.name;
            EXPECT_TRUE(e.message().startsWith(c.text)) << c.name << ": " << e.message().toStdString();
        }
    }
}

TEST(SoapReader, LongServerTextsAreCut) {
    const soap::ResultElement r = read(reply("<MResult><Success>false</Success><Details>" +
                                             QByteArray(50000, 'x') + "</Details></MResult>"));
    // Success is false, so Details is treated as a message: 1000 of the 50000 characters are kept
    // and 49000 are reported as left out.
    EXPECT_EQ(r.details, QString(1000, 'x') + " ... [49000 characters left out]");
    // An answer's details are its data (a single form's whole record): kept whole.
    const soap::ResultElement answer = read(
        reply("<MResult><Success>true</Success><Details>" + QByteArray(50000, 'x') + "</Details></MResult>"));
    EXPECT_EQ(answer.details, QString(50000, 'x'));
    // Written out by hand because reply() would put an MResponse in the body, where a fault has to
    // stand instead.
    const QByteArray fault = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"" + soapNs +
                             "\"><s:Body><s:Fault><faultstring>" + QByteArray(5000, 'f') +
                             "</faultstring></s:Fault></s:Body></s:Envelope>";
    try {
        read(fault);
        FAIL();
    } catch (const soap::UnexpectedResponseError& e) {
        EXPECT_EQ(e.message(), "Unexpected response: SOAP fault: " + QString(1000, 'f') +
                                   " ... [4000 characters left out]");
    }
}

TEST(SoapReader, ObjectsGoToTheSinkInPiecesAndInOrder) {
    // Long runs of text on both sides of an entity, and text that is not ASCII.
    const QByteArray before = QByteArray(300000, 'A');
    // The last character takes two bytes in UTF-8, so the pieces must join to the decoded text,
    // not to the byte count.
    const QByteArray after = QByteArray(70000, 'B') + "ñ";
    const QByteArray body = reply("<MResult><Success>true</Success><Details>d</Details><Objects>" + before +
                                  "&amp;" + after + "</Objects></MResult>");
    QString got;
    int pieces = 0;
    // The piece is a view that does not own its text, so it is copied into got at once.
    const soap::ResultElement r = read(body, [&](QStringView piece) {
        got += piece;
        ++pieces;
    });
    EXPECT_EQ(got, QString::fromUtf8(before + "&" + after));
    // The exact number is left open, as it depends on how the reader splits the text.
    EXPECT_GT(pieces, 2);
    // Text given to the sink is not kept a second time in the result, while Success and Details
    // are still returned there.
    EXPECT_TRUE(r.objects.isEmpty());
    EXPECT_EQ(r.success, "true");
    EXPECT_EQ(r.details, "d");
    // Without a sink the same text comes whole.
    EXPECT_EQ(read(body).objects, got);
}

TEST(SoapReader, TheContentTypeCharsetDecodesTheBody) {
    // The single byte F1 is "ñ" in ISO-8859-1. In UTF-8 it would start a longer sequence, which
    // the "<" after it breaks, so the same body fails when read as UTF-8 below.
    const QByteArray body = reply("<MResult><Success>true</Success><Objects>\xf1</Objects></MResult>");
    const soap::ResultElement r =
        soap::readResult(body, "text/xml; charset=ISO-8859-1", "MResponse", {"MResult"});
    EXPECT_EQ(r.objects, QString::fromUtf8("ñ"));
    EXPECT_THROW(read(body), soap::XmlError); // not UTF-8
}

} // namespace
