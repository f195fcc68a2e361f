#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "core/notices.h"
#include "records/form.h"
#include "records/form_engine_hooks.h"
#include "records/form_field.h"
#include "records/form_instance.h"
#include "records/form_tables.h"
#include "store/user.h"
#include "support/standin_server.h"

namespace {

class FormUploadTest : public ::testing::Test {
protected:
    // Form 71 is put on the device because the queue run needs it: an instance whose form is not
    // there stays queued, as the one with form 99 shows.
    void SetUp() override {
        openFormTables();
        runTask(server.useForClient());
        User::personId = 101;
        User::deviceId = QStringLiteral("device-77");
        Notices::setSink([this](const Notice& n) { notices << n.text; });
        Form form;
        form.serverId = 502;
        form.formVersion = 3;
        form.formName = QStringLiteral("Pedido");
        form.formXML = QStringLiteral("<form/>");
        form.published = 1;
        form.originalFormId = 71;
        FormDatabaseHandler forms;
        runTask(forms.add(form));
    }
    // The sink, the time limits and the hook outlive a test. The sink holds this fixture and the
    // hook can hold a test's local variables, so both must be cleared before those are gone.
    void TearDown() override {
        Notices::setSink({});
        WebServiceHelper::timeLimits() = {};
        FormEngineHooks::setDeleteFieldsByFormInstanceId({});
    }

    // A submitted instance: queued with its XML, as the form screen leaves it.
    FormInstance queued(const QString& xml, qint64 originalFormId = 71) {
        // A new instance is not queued and has no link used yet. The update writes both along with
        // the XML; without it the queue run would not find the instance.
        FormInstance f = runTask(FormInstance::createNewFormInstance(originalFormId, 902, 9051));
        f.formXML = xml;
        f.pendingToSend = 1;
        f.formLinkIdUsedToOpenTheForm = 902;
        FormInstanceDatabaseHandler h;
        runTask(h.update(f));
        return f;
    }
    // This is the device's view of the queue. It also lists instances that cannot be sent, such as
    // one with an empty XML or a missing form.
    QList<qint64> queuedIds() {
        FormInstanceDatabaseHandler h;
        return runTask(h.getAllSendingOrPendingToSendIds());
    }
    QJsonObject received() const { return server.control(QStringLiteral("formInstances")).toObject(); }
    // Holds one entry for each upload the server took, in order of arrival, so a repeated send
    // shows up twice. An upload answered with the scripted refusal is not in it.
    QStringList receivedUniqueIds() const {
        QStringList ids;
        for (const auto& r : received().value("receipts").toArray())
            ids << r.toObject().value("uniqueId").toString();
        return ids;
    }

    StandinServer server;
    QStringList notices;
};

} // namespace

TEST_F(FormUploadTest, RecordDecodesToTheThirteenFields) {
    FormInstance f = queued(QStringLiteral("<form><v a=\"1\">ñ</v></form>"));
    // Only the latitude is set; the longitude is left alone and goes out as "0.0".
    f.latitude = 4.61;
    FormInstanceDatabaseHandler h;
    runTask(h.update(f));

    // A blank XML argument stands for the stored one.
    const auto result = runTask(
        FormInstance::sendFormToServer(3, QStringLiteral("Pedido"), 905, QStringLiteral("  "), f.localId));
    ASSERT_TRUE(result.success) << result.details.toStdString();

    const QJsonArray instances = received().value("instances").toArray();
    ASSERT_EQ(instances.size(), 1);
    const QJsonObject r = instances.first().toObject();
    // The link is 905 from the call, not the stored 902, while the unique id, form id and XML come
    // from the stored instance.
    const std::pair<const char*, QString> expected[] = {
        {"uniqueId", f.uniqueId},
        {"formVersion", "3"},
        {"formName", "Pedido"},
        {"formLinkId", "905"},
        {"personId", "101"},
        {"latitude", "4.61"},
        {"longitude", "0.0"},
        {"formId", "71"},
        {"localId", QString::number(f.localId)},
        {"fixed", "-1"},
        {"xml", "<form><v a=\"1\">ñ</v></form>"},
        {"mockFlag", "false"},
        {"provider", " "},
    };
    // toString() gives an empty string for a JSON number, so this also checks that numeric fields
    // travel as text.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(r.value(name).toString(), value) << name;
    // The device id travels as a parameter of the call, beside the record and not among its
    // thirteen fields.
    EXPECT_EQ(server.requests("UploadEntityCompressed:formInstanceV5")
                  .first()
                  .toObject()
                  .value("params")
                  .toObject()
                  .value("imei")
                  .toString(),
              QStringLiteral("device-77"));

    // Queued with the link it went out under; deleting it is the caller's part.
    const auto stored = runTask(h.getById(f.localId));
    EXPECT_EQ(stored->pendingToSend, 1);
    EXPECT_EQ(stored->formLinkIdUsedToOpenTheForm, 905);
}

TEST_F(FormUploadTest, MockFlagIsTrueOnlyForARealMockProvider) {
    // The stored text may be a word or a digit, in any case. "false", "0" and blanks are not empty
    // in the same way, so a plain test for non-empty text would wrongly report a mock location.
    const std::pair<const char*, bool> cases[] = {
        {"false", false}, {"0", false},   {" ", false}, {"", false},
        {"true", true},   {"TRUE", true}, {"1", true},
    };
    for (const auto& [stored, mock] : cases)
        EXPECT_EQ(FormInstance::isMockLocation(QString::fromLatin1(stored)), mock) << stored;
}

TEST_F(FormUploadTest, RefusedUploadLeavesTheInstanceQueued) {
    const FormInstance refused = queued(QStringLiteral("<a/>"));
    const FormInstance accepted = queued(QStringLiteral("<b/>"));
    const FormInstance orphan = queued(QStringLiteral("<c/>"), 99); // its form is not on the device
    FormFieldDatabaseHandler fields;
    runTask(fields.addByFields(FormField::keyJson("f", 71, accepted.localId, "null", "-1", 902, "", 9051),
                               "{}", "X", "{}"));
    runTask(fields.addByFields(FormField::keyJson("f", 71, refused.localId, "null", "-1", 902, "", 9051),
                               "{}", "X", "{}"));
    QList<qint64> liveFieldsDropped;
    FormEngineHooks::setDeleteFieldsByFormInstanceId([&](qint64 id) { liveFieldsDropped << id; });
    // The refusal is used up by the first upload. Instances go out in key order, so it hits the
    // one named refused, and the next one is accepted.
    server.misbehave(
        "UploadEntityCompressed:formInstanceV5", "reply",
        {{"times", 1}, {"reply", QJsonObject{{"success", false}, {"details", "Servidor ocupado"}}}});

    // The run carries on after a refusal. The accepted instance goes together with its stored
    // field states and its live fields; the orphan is passed over and stays.
    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(queuedIds(), QList<qint64>({refused.localId, orphan.localId}));
    EXPECT_EQ(liveFieldsDropped, QList<qint64>({accepted.localId}));
    EXPECT_EQ(runTask(fields.getCount()), 1); // the refused instance keeps its field states
    // One form did go out, but a run that met a refusal gives no notice. The orphan does not have
    // that effect: it is still queued in the second run, which does report its one form.
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_FALSE(FormInstance::isSyncing);

    // The next run sends the same record again, under the same unique id.
    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(queuedIds(), QList<qint64>({orphan.localId}));
    EXPECT_EQ(receivedUniqueIds(), QStringList({accepted.uniqueId, refused.uniqueId}));
    EXPECT_EQ(notices, QStringList({"Un formulario en cola fue enviado."}));
}

TEST_F(FormUploadTest, AnswerAfterTheClientGaveUpLosesNothing) {
    const FormInstance f = queued(QStringLiteral("<late/>"));
    // The client gives up after 300 ms and the server answers after 1200 ms, so the upload arrives
    // but its answer is lost. The delay holds for one call, so the second run gets a prompt
    // answer.
    WebServiceHelper::timeLimits().operationMs = 300;
    server.misbehave("UploadEntityCompressed:formInstanceV5", "slow", {{"times", 1}, {"delayMs", 1200}});

    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(queuedIds(), QList<qint64>({f.localId})); // the client saw a time-out
    // The next run must not start before the late upload is recorded, or the order and number of
    // receipts would depend on timing.
    ASSERT_TRUE(
        waitUntil([&] { return receivedUniqueIds().size() == 1; })); // the server took it all the same

    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_TRUE(queuedIds().isEmpty());
    const QJsonArray instances = received().value("instances").toArray();
    ASSERT_EQ(instances.size(), 1); // one form at the server, received twice under one unique id
    EXPECT_EQ(instances.first().toObject().value("uniqueId").toString(), f.uniqueId);
    EXPECT_EQ(instances.first().toObject().value("receipts").toInt(), 2);
}

TEST_F(FormUploadTest, OverlappingRunsSendEachInstanceOnce) {
    QList<FormInstance> instances;
    for (int i = 0; i < 4; ++i)
        instances << queued(QStringLiteral("<f n=\"%1\"/>").arg(i));
    // No times value is given, so all the uploads are slow and the four senders are sure to
    // overlap.
    server.misbehave("UploadEntityCompressed:formInstanceV5", "slow", {{"delayMs", 300}});

    // The form screen's background upload of one instance (deleted on success, as the screen
    // does), two queue runs and a second send of the same instance, all at once.
    auto screenUpload = [](FormInstance f) -> QCoro::Task<bool> {
        // The name and the by-value f live in the coroutine's frame, so they last across the
        // waits. The lambda captures nothing, so the coroutine does not depend on the lambda
        // object either.
        const QString name = QStringLiteral("Pedido");
        const auto result = co_await FormInstance::sendFormToServer(3, name, 902, f.formXML, f.localId);
        if (result.success)
            co_await FormInstance::deleteFormFromDevice(f.localId);
        co_return result.success;
    };
    // A QCoro task starts running when it is called, so all four are under way before the first
    // runTask(). The screen's upload comes first and therefore gets to instance 0 before the queue
    // runs do.
    auto screen = screenUpload(instances[0]);
    auto runA = FormInstance::sendPendingItemsToServer();
    auto runB = FormInstance::sendPendingItemsToServer();
    auto again = FormInstance::sendFormToServer(3, "Pedido", 902, instances[0].formXML, instances[0].localId);
    EXPECT_TRUE(runTask(std::move(screen)));
    runTask(std::move(runA));
    runTask(std::move(runB));
    // The second send of instance 0 reports success as well, although the server receives that
    // form just once.
    EXPECT_TRUE(runTask(std::move(again)).success);

    QStringList expected;
    for (const auto& f : instances)
        expected << f.uniqueId;
    QStringList got = receivedUniqueIds();
    // The order of arrival depends on how the senders interleave, so both lists are sorted before
    // they are compared.
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected); // each exactly once
    EXPECT_TRUE(queuedIds().isEmpty());
    // The two runs give one notice between them, and it counts 3 forms, not 4: instance 0 went out
    // through the screen's own upload.
    EXPECT_EQ(notices, QStringList({"3 formularios en cola fueron enviados."}));
}

TEST_F(FormUploadTest, InstanceWithoutReadableXmlStaysQueuedAndIsReported) {
    EXPECT_TRUE(queuedIds().isEmpty());
    runTask(FormInstance::sendPendingItemsToServer()); // an empty queue: nothing at all
    EXPECT_TRUE(notices.isEmpty());

    const FormInstance empty = queued(QString());
    LogCapture log;
    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(queuedIds(), QList<qint64>({empty.localId}));
    EXPECT_TRUE(server.requests("UploadEntityCompressed:formInstanceV5").isEmpty());
    // The user's notice names the form, 71, while the log names the instance by its local id.
    EXPECT_EQ(notices, QStringList({"Formulario 71 tiene datos incompletos"}));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Error processing form %1: MissingFormXMLException: ").arg(empty.localId)));
    // The empty argument falls back to the stored XML, which is empty too. A direct send raises
    // this to its caller, where the queue run logs it and goes on.
    EXPECT_THROW(runTask(FormInstance::sendFormToServer(3, "Pedido", 902, QString(), empty.localId)),
                 MissingFormXMLException);

    // No row has id 4242. That gives a failed result and not an exception, and nothing is sent
    // even though an XML was passed in.
    const auto missing = runTask(FormInstance::sendFormToServer(3, "Pedido", 902, "<x/>", 4242));
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.details, QStringLiteral("Formulario no encontrado en base de datos"));
    EXPECT_TRUE(server.requests("UploadEntityCompressed:formInstanceV5").isEmpty());
}

TEST_F(FormUploadTest, UnreadableQueueEndsInFormSyncException) {
    // Renaming the table makes the reading of the queue itself fail. One bad instance is skipped,
    // but without a queue there is nothing to go on with, so the run ends in an exception with a
    // general text.
    DatabaseHandler::openDatabase()->exec("ALTER TABLE formInstances RENAME TO formInstancesGone");
    try {
        runTask(FormInstance::sendPendingItemsToServer());
        FAIL();
    } catch (const FormSyncException& e) {
        EXPECT_EQ(e.messageText(), QStringLiteral("Error inesperado al sincronizar formularios."));
    }
    // The flag must be cleared on the way out of an exception too, or the app would go on showing
    // a sync as running.
    EXPECT_FALSE(FormInstance::isSyncing);
}
