// Forms filled on a visit made without a connection: they wait for the visit's upload and reach the
// server under the visit's server id, against the stand-in server.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "records/form.h"
#include "records/form_instance.h"
#include "records/upload_kinds.h"
#include "records/visit.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/visit_fixture.h"

namespace {

const QString addVisit = QStringLiteral("UploadEntityCompressed:addVisitV2");
const QString formUpload = QStringLiteral("UploadEntityCompressed:formInstanceV5");

// A filled-form XML as the form screen writes it. A field whose value happens to read like the
// visit's id keeps it: only the visit block names the visit.
QString filledXml(qint64 eventId, qint64 quantity) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<form>\n"
                          "  <formName>Pedido</formName>\n"
                          "  <formVersion>3</formVersion>\n"
                          "  <formLinkId>8</formLinkId>\n"
                          "  <uniqueId>fi-uuid</uniqueId>\n"
                          "  <coords>(0.0, 0.0)</coords>\n"
                          "  <latitude>0.0</latitude>\n"
                          "  <longitude>0.0</longitude>\n"
                          "  <filledDate>05/13/2024 10:00</filledDate>\n"
                          "  <app>v2</app>\n"
                          "  <sentDate>05/13/2024 10:20</sentDate>\n"
                          "  <filledDate>05/13/2024 10:00</filledDate>\n"
                          "  <personWhoFilledForm>\n"
                          "    <personName>Laura Gómez</personName>\n"
                          "    <personEmail/>\n"
                          "    <personCellPhone/>\n"
                          "    <companyId>4</companyId>\n"
                          "    <personFixedPhone/>\n"
                          "    <personNumber></personNumber>\n"
                          "  </personWhoFilledForm>\n"
                          "  <event>\n"
                          "    <eventId>%1</eventId>\n"
                          "    <eventActivityId>3</eventActivityId>\n"
                          "    <eventActivityName>Entrega</eventActivityName>\n"
                          "    <eventCustomerId>12</eventCustomerId>\n"
                          "    <eventCustomerCode>T-12</eventCustomerCode>\n"
                          "    <eventCustomerName>Tienda Ñandú</eventCustomerName>\n"
                          "    <eventPassInfo/>\n"
                          "    <eventStart>05/13/2024 08:00</eventStart>\n"
                          "    <eventEnd>05/13/2024 09:00</eventEnd>\n"
                          "    <delay>120</delay>\n"
                          "  </event>\n"
                          "  <fields>\n"
                          "    <field>\n"
                          "      <id>cantidad</id>\n"
                          "      <value>%2</value>\n"
                          "    </field>\n"
                          "  </fields>\n"
                          "</form>")
        .arg(eventId)
        .arg(quantity);
}

class OfflineVisitForm : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        db->exec("INSERT INTO pointsOfSales (serverId) VALUES (12); INSERT INTO visitCategories (serverId) "
                 "VALUES (3);");
        Form form;
        form.serverId = 502;
        form.formVersion = 3;
        form.formName = QStringLiteral("Pedido");
        form.formXML = QStringLiteral("<form/>");
        form.published = 1;
        form.originalFormId = 5;
        FormDatabaseHandler forms;
        runTask(forms.add(form));

        // Made on the device without a connection: it holds a placeholder id.
        server.misbehave("connectivity", "status", {{"status", 503}});
        Visit v;
        v.posId = 12;
        v.description = QStringLiteral("Entrega");
        v.categoryId = 3;
        v.startScheduled = QStringLiteral("05/13/2024 08:00");
        v.endScheduled = QStringLiteral("05/13/2024 09:00");
        v.personId = 77;
        v.version = 0;
        EXPECT_GE(runTask(VisitDatabaseHandler().addWithOfflineSupport(v)), 0);
        server.clearMisbehaviour("connectivity");
        placeholder = *v.serverId;
        ASSERT_LT(placeholder, 0);
    }

    // The form screen's send after a submit: the XML it has just written goes with the instance.
    WebserviceResult screenSend(qint64 localId, const QString& xml) {
        return runTask(FormInstance::sendFormToServer(3, QStringLiteral("Pedido"), 8, xml, localId));
    }

    // The XML of every form the server holds, one after another.
    std::string formsReceived() const {
        QStringList xml;
        for (const auto& r :
             server.control(QStringLiteral("formInstances")).toObject().value("instances").toArray())
            xml << r.toObject().value("xml").toString();
        return xml.join(QStringLiteral("\n----\n")).toStdString();
    }

    int pendingForms() { return runTask(UploadKinds::find(QStringLiteral("forms"))->countPending()); }

    qint64 seqOf(const QJsonArray& requests, int index) const {
        return requests.at(index).toObject().value("seq").toInteger();
    }

    qint64 placeholder = 0;
};

} // namespace

TEST_F(OfflineVisitForm, WaitsWhileTheServerRefusesTheVisitThenGoesOnceWithItsServerId) {
    const qint64 form = addFormInstance(placeholder, false);
    const qint64 independent = addFormInstance(placeholder - 50, true); // an independent form: no visit
    db->execute("UPDATE formInstances SET uniqueId = 'fi-independent' WHERE localId = ?", {independent});
    const QString written = filledXml(placeholder, placeholder);
    server.misbehave(addVisit, "status", {{"status", 500}, {"times", 1}});

    // Submitted while the visit is unknown to the server: queued, counted, not sent.
    const WebserviceResult sent = screenSend(form, written);
    EXPECT_FALSE(sent.success);
    EXPECT_TRUE(server.requests(formUpload).isEmpty());
    EXPECT_EQ(pendingForms(), 2);

    // The resend: the visit is refused, so its form stays; the independent form goes.
    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(server.requests(addVisit).size(), 1);
    EXPECT_EQ(server.requests(formUpload).size(), 1);
    EXPECT_EQ(pendingForms(), 1);
    EXPECT_EQ(runTask(FormInstanceDatabaseHandler::visitIdOf(form)), placeholder);
    EXPECT_FALSE(runTask(FormInstanceDatabaseHandler::visitIdOf(independent)).has_value());

    // A server error may have made the visit: it waits for the next connect or sync, which reads the
    // server's day first. That resend stores the visit (9051), then sends the form under that id, once.
    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(server.requests(addVisit).size(), 1);
    Visit::beginUploadRound();
    runTask(FormInstance::sendPendingItemsToServer());
    runTask(FormInstance::sendPendingItemsToServer());
    const QJsonArray visits = server.requests(addVisit);
    const QJsonArray forms = server.requests(formUpload);
    ASSERT_EQ(visits.size(), 2);
    ASSERT_EQ(forms.size(), 2);
    EXPECT_LT(seqOf(visits, 1), seqOf(forms, 1));
    EXPECT_EQ(formsReceived(), "<form/>\n----\n" + filledXml(9051, placeholder).toStdString());
    EXPECT_EQ(pendingForms(), 0);
    EXPECT_FALSE(runTask(FormInstanceDatabaseHandler::visitIdOf(form)).has_value()); // left the device
}

TEST_F(OfflineVisitForm, SubmittedWhileTheVisitIsOnItsWayWaitsAndGoesOnceWithItsServerId) {
    const qint64 form = addFormInstance(placeholder, false);
    server.misbehave(addVisit, "slow", {{"delayMs", 400}, {"times", 1}});
    auto upload = Visit::syncAllPendingVisits();
    ASSERT_TRUE(waitUntil([&] { return server.requests(addVisit).size() == 1; }));
    EXPECT_FALSE(screenSend(form, filledXml(placeholder, 7)).success);
    EXPECT_TRUE(server.requests(formUpload).isEmpty());
    EXPECT_EQ(pendingForms(), 1);
    runTask(std::move(upload));

    // The queued form kept the visit's row, moved with it to the server's id, XML included, and
    // went in the same run once the id had landed.
    EXPECT_EQ(formsReceived(), filledXml(9051, 7).toStdString());
    EXPECT_EQ(pendingForms(), 0);

    runTask(FormInstance::sendPendingItemsToServer());
    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(formsReceived(), filledXml(9051, 7).toStdString());
    EXPECT_EQ(server.requests(formUpload).size(), 1);
    EXPECT_EQ(pendingForms(), 0);
}

TEST_F(OfflineVisitForm, WrittenBeforeTheVisitWasStoredAndSubmittedAfterGoesWithItsServerId) {
    const qint64 form = addFormInstance(placeholder, false);
    const QString written = filledXml(placeholder, 7);
    // The visit reaches the server while the form is still open.
    runTask(Visit::syncAllPendingVisits());
    EXPECT_EQ(runTask(FormInstanceDatabaseHandler::visitIdOf(form)), 9051);

    const WebserviceResult sent = screenSend(form, written);
    ASSERT_TRUE(sent.success) << sent.details.toStdString();
    runTask(FormInstance::deleteFormFromDevice(form));
    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(formsReceived(), filledXml(9051, 7).toStdString());
    EXPECT_EQ(server.requests(formUpload).size(), 1);
}

TEST(FilledFormVisit, OnlyTheVisitBlockNamesTheVisit) {
    const QString doc = filledXml(-4, -4);
    EXPECT_EQ(FormInstance::eventIdOf(doc), -4);
    EXPECT_EQ(FormInstance::withEventId(doc, -4, 9051), filledXml(9051, -4));
    EXPECT_EQ(FormInstance::withEventId(doc, -5, 9051), doc); // names another visit
    EXPECT_EQ(FormInstance::onVisit(doc, 9051), filledXml(9051, -4));
    EXPECT_EQ(FormInstance::onVisit(doc, -4), doc);
    EXPECT_EQ(FormInstance::onVisit(filledXml(9051, 1), 9052), filledXml(9051, 1)); // a server id stays

    // A form without a visit block (an independent form) has nothing to move, whatever its fields
    // hold; so has a document that is no filled form.
    const QString independent =
        QStringLiteral("<form>\n  <formName>Pedido</formName>\n  <fields>\n    <field>\n"
                       "      <event><eventId>-4</eventId></event>\n    </field>\n  </fields>\n</form>");
    EXPECT_EQ(FormInstance::eventIdOf(independent), std::nullopt);
    EXPECT_EQ(FormInstance::onVisit(independent, 9051), independent);
    EXPECT_EQ(FormInstance::onVisit(QStringLiteral("<form><event><eventId>-4"), 9051),
              QStringLiteral("<form><event><eventId>-4"));
}
