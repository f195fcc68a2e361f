#include "form_screen_fixture.h"

#include "controls/calendar_widget.h"
#include "controls/validation_widget.h"
#include "core/notices.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "platform/share.h"
#include "records/form.h"
#include "records/import_entity_queue.h"
#include "records/mobile_action.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "screens/forms/form_submission.h"
#include "screens/shell/pending_items.h"
#include "screens/shell/pending_items_to_send.h"
#include "support/standin_server.h"
#include <QCoro/QCoroTimer>

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {
// Thirteen text fields "t1".."t13" (the form the stand-in receives).
QString thirteenFields() {
    // These fields have no initial text, so a value found in an upload is one that the test wrote.
    QString xml;
    for (int i = 1; i <= 13; ++i)
        xml +=
            QStringLiteral(
                "<field type=\"textField\" internalName=\"t%1\"><id>t%1</id><label>Texto %1</label></field>")
                .arg(i);
    return xml;
}

// Adds to the form fixture a visit the server already knows (99) and a start link "g" for its
// category. Both rows are written before each test.
class SubmitForm : public ShowFormFixture {
protected:
    void SetUp() override {
        ShowFormFixture::SetUp();
        Visit v;
        v.serverId = 99;
        v.localId = 1;
        v.categoryId = 1;
        v.posId = -1;
        v.version = 1;
        v.isSending = 0;
        v.syncStatus = 2;
        v.createdOffline = 0;
        v.nodeGUID = QString();
        db->insert("visits", v.toMap());
        StateMachineLink link;
        link.linkGUID = QStringLiteral("g");
        link.name = QStringLiteral("Tomar pedido");
        link.type = QStringLiteral("StartLink");
        // Same number as the categoryId of the visit above, which ties the link to visits of that
        // category.
        link.serverVisitCategoryId = 1;
        link.actionType = QStringLiteral("form");
        db->insert("stateMachineLinks", link.toMap());
    }

    // The action list's part in the test: the state change is queued and sent.
    static ShowFormArgs withStatusChange(ShowFormArgs a, QStringList* calls) {
        // The callback keeps a plain pointer to the caller's list, so the list has to outlive the
        // arguments it is stored in.
        a.sendVisitStatusChange = [calls](StateMachineLink link) -> QCoro::Task<> {
            *calls << link.linkGUID.value_or(QString());
            VisitChangeStatus c;
            c.visitId = 99;
            c.personId = 101;
            c.changeDate = QStringLiteral("05/13/2024 10:15");
            c.latitude = 0.0;
            c.longitude = 0.0;
            c.isSending = 0;
            c.pendingToSend = 1;
            c.linkGUID = link.linkGUID;
            c.linkName = link.name;
            c.uniqueID = QStringLiteral("cambio-1");
            // 1715595300000 ms is 10:15 UTC on 13 May 2024, the same clock time as changeDate
            // above.
            c.timeMillis = 1715595300000;
            VisitChangeStatusDatabaseHandler handler;
            // The change is stored before the send is tried, because sendPendingToServer() is
            // given no record and has to find it among the pending ones.
            co_await handler.add(c);
            co_await VisitChangeStatus::sendPendingToServer();
        };
        return a;
    }

    // Lets outstanding writes finish before reading, so a count is not taken halfway through a
    // save or a delete. It reads the first column of the first row, so the statement has to give
    // at least one row, as COUNT(*) does.
    int count(const QString& sql) {
        waitForStoreWrites();
        return db->query(sql).first().at(0).toInt();
    }
};

// A text field whose validation takes 400 ms and then says valid. Its answer can thus only count
// when the caller waits that long.
class SlowField : public PelmoTextField {
public:
    using PelmoTextField::PelmoTextField;
    // Set after the sleep, so a test can see that the coroutine ran to its end even when its
    // result was no longer wanted.
    bool finished = false;
    QCoro::Task<ValidationResult> validateField() override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(400));
        finished = true;
        co_return ValidationResult::valid();
    }
};
} // namespace

TEST_F(SubmitForm, UploadsTheFilledFormOnceThenTheVisitsStateChange) {
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance();
    QStringList calls;
    ShowForm* screen = open(withStatusChange(argsFor(formOf(thirteenFields()), id), &calls));
    ASSERT_TRUE(screen);
    for (int i = 1; i <= 13; ++i)
        runTask(live<PelmoTextField>(QStringLiteral("t%1").arg(i), "-1", "null", id)
                    ->setProperty("value", QStringLiteral("valor %1").arg(i)));
    // Shows that field states were stored before the send; without this, the count of 0 at the end
    // would prove nothing.
    EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM formFields")), 0);

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_TRUE(sent.first().at(1).toBool());
    // The status callback ran once, with the GUID of the link that the fixture stored.
    EXPECT_EQ(calls, QStringList{"g"});
    EXPECT_EQ(top(), nullptr) << "the form screen closed";

    const QStringList uploads = server.uploads("formInstanceV5");
    ASSERT_EQ(uploads.size(), 1);
    // The record is one string with "!~]" after each of its items, the last included. The split
    // therefore gives 14 pieces, the last one empty; it is taken off to leave the 13 items.
    QStringList items = uploads.first().split("!~]");
    ASSERT_EQ(items.takeLast(), "");
    ASSERT_EQ(items.size(), 13);
    EXPECT_EQ(items[7], "12");                // form id
    EXPECT_EQ(items[8], QString::number(id)); // local id
    // The "<" after the number closes the match: without it "valor 1" would also be found in
    // "valor 10" to "valor 13", and a lost first field would go unnoticed.
    for (int i = 1; i <= 13; ++i)
        EXPECT_TRUE(items[10].contains(QStringLiteral("valor %1<").arg(i))) << i;
    // A successful upload removes the instance and its field states from the device.
    EXPECT_EQ(count("SELECT COUNT(*) FROM formInstances"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM formFields"), 0);

    // The state change waited for the form; the next resend takes it.
    runTask(VisitChangeStatus::sendPendingToServer());
    const QJsonArray changes = server.control("visits").toObject().value("changes").toArray();
    // The callback has already tried to send this change once and the line above tries again, but
    // the server may hold only one copy of it.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first().toObject().value("linkGUID").toString(), "g");
    const QJsonArray formSeq = server.requests("UploadEntityCompressed:formInstanceV5");
    const QJsonArray changeSeq = server.requests("UploadEntityCompressed:changeVisitStatusStateMachineV4");
    ASSERT_FALSE(changeSeq.isEmpty());
    // Compares the first form request with the last request for the change: the change that got
    // through has to come after the form it belongs to.
    EXPECT_LT(formSeq.first().toObject().value("seq").toInt(),
              changeSeq.last().toObject().value("seq").toInt());
}

TEST_F(SubmitForm, ARefusedUploadStaysQueuedWithItsXmlAndGoesWithTheNextResend) {
    StandinServer server;
    runTask(server.useForClient());
    server.misbehave(
        "UploadEntityCompressed:formInstanceV5", "reply",
        {{"reply", QJsonObject{{"success", false}, {"details", "Servidor ocupado"}, {"objects", ""}}},
         {"times", 1}});
    // With -1 there is no visit row, so the form does not depend on the upload of a visit.
    const qint64 id = newInstance(-1);
    ShowForm* screen = open(argsFor(formOf(thirteenFields()), id, -1));
    ASSERT_TRUE(screen);
    // The key names the field, the form (12), the instance, then table and row, which are "null"
    // and "-1" for a field outside a table. The last part is the visit's id, here -1, so it has to
    // agree with the id given to argsFor().
    runTask(BaseField::formFields.value(FieldKey{"t1", 12, id, "null", "-1", 7, "g", -1})
                ->setProperty("value", "hola"));
    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_FALSE(sent.first().at(1).toBool());
    EXPECT_TRUE(waitUntil([&] {
        return notices().contains("El formulario Pedido no fue enviado, pero esta en cola para su envio.");
    }));
    // The row has to keep both the pending mark and the finished XML, since the resend below
    // happens with no form screen filling it in again.
    const auto rows = db->query(
        QStringLiteral("SELECT pendingToSend, formXML FROM formInstances WHERE localId = %1").arg(id));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().at(0).toInt(), 1);
    EXPECT_TRUE(rows.first().at(1).toString().contains("hola"));

    // The home screen's resend (it reads the stored form).
    FormDatabaseHandler forms;
    runTask(forms.add(formOf(thirteenFields())));
    runTask(FormInstance::sendPendingItemsToServer());
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 2); // the refused one and the resend
    // Only the accepted resend clears the row; after the refusal it was still there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM formInstances"), 0);
}

namespace {
// A visit made on the device without a connection, under its placeholder id.
void storeOfflineVisit(sql::Database* db, qint64 placeholder) {
    Visit v;
    v.serverId = placeholder;
    v.localId = 2;
    v.categoryId = 1;
    v.posId = -1;
    v.personId = 101;
    v.description = QStringLiteral("Entrega");
    v.startScheduled = QStringLiteral("05/13/2024 08:00");
    v.endScheduled = QStringLiteral("05/13/2024 09:00");
    v.version = 0;
    v.isSending = 0;
    // Together with createdOffline below, this sets the visit apart from the fixture's visit 99,
    // which is neither pending nor made offline.
    v.pendingToSend = 1;
    v.syncStatus = 0;
    v.createdOffline = 1;
    db->insert("visits", v.toMap());
}

// Item 10 of an upload record is the form's XML, from which the event id is read. value(10) gives
// an empty string for a record that is too short, and a missing id becomes "none", so a wrong
// record shows up as a failed comparison and not as a crash.
QString eventIdOfUpload(const QString& record) {
    const auto id = FormInstance::eventIdOf(record.split("!~]").value(10));
    return id ? QString::number(*id) : QStringLiteral("none");
}
} // namespace

TEST_F(SubmitForm, AFormOfAVisitMadeOfflineWaitsForTheVisitAndGoesWithItsServerId) {
    StandinServer server;
    runTask(server.useForClient());
    storeOfflineVisit(db, -41);
    // The resend reads the form's definition from the database, so it has to be stored there
    // first.
    runTask(FormDatabaseHandler().add(formOf(thirteenFields())));
    // The first request to add the visit is answered with status 500 and later ones work as usual.
    server.misbehave("UploadEntityCompressed:addVisitV2", "status", {{"status", 500}, {"times", 1}});
    const qint64 id = newInstance(-41);
    ShowForm* screen = open(argsFor(formOf(thirteenFields()), id, -41));
    ASSERT_TRUE(screen);
    runTask(BaseField::formFields.value(FieldKey{"t1", 12, id, "null", "-1", 7, "g", -41})
                ->setProperty("value", "hola"));
    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_FALSE(sent.first().at(1).toBool());
    // The form is not even offered to the server: sent now, it could name its visit only by the
    // placeholder -41.
    EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());

    runTask(FormInstance::sendPendingItemsToServer()); // the visit is refused: the form waits
    EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());
    // A server error may have made the visit: it goes again at the next connect or sync, which reads
    // the server's day first.
    Visit::beginUploadRound();
    runTask(FormInstance::sendPendingItemsToServer()); // the visit is stored (9051), then the form
    const QStringList uploads = server.uploads("formInstanceV5");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(eventIdOfUpload(uploads.first()), "9051");
    EXPECT_TRUE(uploads.first().contains("hola"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM formInstances"), 0);
}

TEST_F(SubmitForm, AFormOpenWhileItsVisitReachedTheServerGoesWithTheVisitsServerId) {
    StandinServer server;
    runTask(server.useForClient());
    storeOfflineVisit(db, -41);
    // A recorded step keeps the visit's row on the device after its upload.
    db->insert("visitChangeStatus", {{"localId", 1},
                                     {"visitId", -41},
                                     {"personId", 101},
                                     {"changeDate", "05/13/2024 08:05"},
                                     {"pendingToSend", 1},
                                     {"linkGUID", "g0"},
                                     {"linkName", "Iniciar"},
                                     {"uniqueID", "cambio-0"},
                                     {"timeMillis", qint64(1715587500000)}});
    const qint64 id = newInstance(-41);
    ShowForm* screen = open(argsFor(formOf(thirteenFields()), id, -41));
    ASSERT_TRUE(screen);
    // The visit goes up while the form is open. From here the server knows it by its own id, but
    // the open form still works with -41.
    runTask(Visit::syncAllPendingVisits());
    // The live field is still found under -41: the keys of an open form do not change when its
    // visit gets a server id.
    runTask(BaseField::formFields.value(FieldKey{"t1", 12, id, "null", "-1", 7, "g", -41})
                ->setProperty("value", "hola"));
    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    // This form goes at the first attempt, unlike the one in the test before, because its visit is
    // already on the server.
    EXPECT_TRUE(sent.first().at(1).toBool());
    const QStringList uploads = server.uploads("formInstanceV5");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(eventIdOfUpload(uploads.first()), "9051");
}

TEST_F(SubmitForm, ARequiredEmptyNumberStopsOnThatField) {
    const qint64 id = newInstance(-1);
    const QString fields =
        "<field type=\"textField\" internalName=\"a\"><id>a</id></field>"
        "<field type=\"numberField\" "
        "internalName=\"cant\"><id>cant</id><label>Cantidad</label><required>1</required></field>"
        "<field type=\"textField\" internalName=\"z\"><id>z</id></field>";
    ShowForm* screen = open(argsFor(formOf(fields), id, -1));
    ASSERT_TRUE(screen);
    // Opening the form left progress texts of its own; the list compared below has to hold those
    // of the submit alone.
    progressTexts.clear();
    runTask(screen->submitForm());
    // Validation goes field by field and ends at the first refusal: a passes, cant fails, and z
    // after it has no text because it is never reached. The empty text at the end clears the
    // progress display.
    EXPECT_EQ(progressTexts,
              (QStringList{"Validando...", "Validando a textField...", "Validando cant numberField...", ""}));
    // A refusal has to undo the submitting state and the busy flag and show the send button again,
    // or the user could not correct the field and retry.
    EXPECT_FALSE(screen->isSubmitting());
    EXPECT_FALSE(FormScreenBusy::formScreenBusy());
    EXPECT_TRUE(screen->sendButton()->isVisibleTo(screen));
    auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
    ASSERT_TRUE(notice);
    auto* text = notice->findChild<QLabel*>("invalidFieldText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().contains("Cantidad"));
    EXPECT_TRUE(text->text().contains("Este campo es requerido"));
    // The instance's XML is still empty, so a refused form has nothing stored that a resend could
    // take.
    EXPECT_EQ(db->query("SELECT pendingToSend, formXML FROM formInstances").first().at(1).toString(), "");
    EXPECT_EQ(top(), screen);
}

TEST_F(SubmitForm, TheSameProductOnTwoLinesIsRefused) {
    const qint64 id = newInstance(-1);
    // noDuplicateField names the column whose value may occur in one row only, here producto.
    const QString fields =
        "<field type=\"tableField\" internalName=\"lineas\"><id>lineas</id><label>Pedido</label>"
        "<noDuplicateField>[producto.value]</noDuplicateField><fields>"
        "<field type=\"textField\" internalName=\"producto\"><id>producto</id><label>Producto</label></field>"
        "</fields></field>";
    ShowForm* screen = open(argsFor(formOf(fields), id, -1));
    ASSERT_TRUE(screen);
    // formFields hands out fields by their base type; the cast gives access to addRow(), and a
    // null result would mean that the key led to something other than a table.
    auto table = std::dynamic_pointer_cast<PelmoTableField>(
        BaseField::formFields.value(FieldKey{"lineas", 12, id, "null", "-1", 7, "g", -1}));
    ASSERT_TRUE(table);
    // addRow() returns the number of the new row, which goes into the key as text, together with
    // the table's name, to reach that row's cell. Both rows get "11", which is the duplicate.
    for (int row = 0; row < 2; ++row) {
        const int n = runTask(table->addRow());
        runTask(BaseField::formFields
                    .value(FieldKey{"producto", 12, id, "lineas", QString::number(n), 7, "g", -1})
                    ->setProperty("value", "11"));
    }
    runTask(screen->submitForm());
    auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
    ASSERT_TRUE(notice);
    auto* text = notice->findChild<QLabel*>("invalidFieldText");
    ASSERT_TRUE(text);
    // The notice names the table by its label, "Pedido", since the fault lies between rows and not
    // in a single cell.
    EXPECT_TRUE(text->text().contains("Pedido"));
    EXPECT_TRUE(text->text().contains("El mismo valor no puede repetirse en más de una fila."));
    EXPECT_EQ(db->query("SELECT formXML FROM formInstances").first().at(0).toString(), "");
    EXPECT_EQ(top(), screen);
}

TEST_F(SubmitForm, APrefilledOptionShowsAndUploadsItsOwnText) {
    StandinServer server;
    runTask(server.useForClient());
    // SetUp() has already stored visit 99, so its fill information is added with an update. It
    // names the option by its value, C30, not by the text that the user sees.
    db->execute(
        "UPDATE visits SET fillInfo = '<fillInfo><form><formOriginalFormId>12</formOriginalFormId><fields>"
        "<field><id>pago</id><value>C30</value></field></fields></form></fillInfo>' WHERE serverId = 99");
    const qint64 id = newInstance();
    // Items and values are two lists matched by position. In the parsed XML, &amp;newline; becomes
    // the separator &newline;, so the second value C30 belongs to the second item "Crédito 30".
    const QString fields =
        "<field type=\"dropdownField\" internalName=\"pago\"><id>pago</id><label>Forma de pago</label>"
        "<type>0</type><items>Contado&amp;newline;Crédito 30</items>"
        "<values>CO&amp;newline;C30</values></field>";
    // The last argument opens the instance as new, which a prefill needs in order to be applied.
    ShowForm* screen = open(argsFor(formOf(fields), id, 99, true));
    ASSERT_TRUE(screen);
    // Labels that are not visible are left out, so that a text which merely exists in some hidden
    // widget does not count as shown.
    QStringList shown;
    for (auto* label : screen->findChildren<QLabel*>())
        if (label->isVisibleTo(screen))
            shown << label->text();
    EXPECT_TRUE(shown.contains("Crédito 30")) << shown.join(" | ").toStdString();
    EXPECT_FALSE(shown.contains("Contado"));

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    const QStringList uploads = server.uploads("formInstanceV5");
    ASSERT_EQ(uploads.size(), 1);
    // Value and text have to stand side by side in the upload; the pattern allows for white space
    // between the two elements.
    EXPECT_TRUE(uploads.first().contains(QRegularExpression("<value>C30</value>\\s*<text>Crédito 30</text>")))
        << uploads.first().toStdString();
}

TEST_F(SubmitForm, AValidationThatRunsOutOfTimeIsNotValid) {
    // 50 ms against the 400 ms that SlowField needs, so the limit runs out first without a long
    // test.
    FormSubmission::validationLimitMs = 50;
    auto slow = FormFixture::make<SlowField>("lento", PropertyMap::of({{"label", "Lento"}}));
    const ValidationResult r = runTask(FormSubmission::validateWithTimeout(slow));
    // The limit is static and shared by all forms, so it is put back before the first check, where
    // a failure could otherwise leave 50 ms for the tests that follow.
    FormSubmission::validationLimitMs = 5000;
    EXPECT_FALSE(r.isValid);
    EXPECT_EQ(r.message, FormSubmission::tooSlowText);
    // The late validation still ends, and its answer, with no one left to read it, is dropped.
    ASSERT_TRUE(waitUntil([&] { return slow->finished; }));
    // A field that answers at once shows that the time limit does not turn a quick valid answer
    // into a refusal.
    auto quick = FormFixture::make<PelmoTextField>("rapido");
    EXPECT_TRUE(runTask(FormSubmission::validateWithTimeout(quick)).isValid);
}

namespace {
// A rule that reads the quantity and then counts up to `lim`: a count past the formula's budget
// is stopped, one within it finishes.
struct RuleCase {
    const char* name;
    const char* qty;
    const char* lim;
    const char* refusal; // the notice's message; none: the form is sent
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of RuleCase.
// Failures then show the case's name and not the bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives the parameterised test the same visit, link and helpers as the other submit tests.
class RuleAtSubmit : public SubmitForm, public ::testing::WithParamInterface<RuleCase> {};
} // namespace

TEST_P(RuleAtSubmit, AStoppedRuleBlocksWithItsReasonAndAFinishedOneAsItSays) {
    const RuleCase c = GetParam();
    const QString stopped = "La fórmula tardó demasiado y se detuvo";
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    // The rule blocks when it is true. Its second half counts lim rows and is above 0 whenever the
    // count finishes, so the outcome then depends on qty alone: 10 > 5 blocks and 2 > 5 does not.
    // The half with the count is there to cost time, as much as lim asks for.
    const QString fields =
        "<field type=\"numberField\" internalName=\"qty\"><id>qty</id><label>Cantidad</label></field>"
        "<field type=\"numberField\" internalName=\"lim\"><id>lim</id><label>Tope</label></field>"
        "<field type=\"validatorField\" internalName=\"tope\"><id>tope</id><label>Tope de unidades</label>"
        "<validation>[qty.value] + 0 &gt; 5 AND (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
        "FROM r LIMIT [lim.value]) SELECT count(*) FROM r) &gt; 0</validation>"
        "<message>Máximo 5 unidades</message></field>";
    ShowForm* screen = open(argsFor(formOf(fields), id, -1));
    ASSERT_TRUE(screen);
    const auto key = [id](const QString& f) { return FieldKey{f, 12, id, "null", "-1", 7, "g", -1}; };
    // lim is set before qty, so the count already has its bound when the quantity arrives.
    runTask(BaseField::formFields.value(key("lim"))->setProperty("value", c.lim));
    runTask(BaseField::formFields.value(key("qty"))->setProperty("value", c.qty));
    const auto rule = BaseField::formFields.value(key("tope"));
    ASSERT_TRUE(rule);
    // The case with this very text is the one whose formula is cut short; the other two finish,
    // whether they block or not.
    const bool isStopped = QString::fromUtf8(c.refusal) == stopped;

    // On the field: the reason in red in place of the message.
    ValidationWidget* control = nullptr;
    // The form has a single validator field, so the one match is the control of "tope".
    for (QWidget* w : screen->fieldControls())
        if (auto* v = qobject_cast<ValidationWidget*>(w))
            control = v;
    ASSERT_TRUE(control);
    // Gives an empty text when the label is missing or hidden, so "no reason shown" can be
    // compared like any other text.
    const auto shownReason = [control] {
        auto* reason = control->findChild<QLabel*>("errorText");
        return reason && reason->isVisibleTo(control) ? reason->text() : QString();
    };
    // The reason may take a while to appear, so the test polls for it. The cases that finish have
    // nothing to wait for and go straight to the check that no reason is shown.
    if (isStopped)
        EXPECT_TRUE(waitUntil([&] { return shownReason() == stopped; })) << shownReason().toStdString();
    QApplication::processEvents();
    EXPECT_EQ(shownReason(), isStopped ? stopped : "");
    // The field's own state carries the same reason as the control, and stays empty for a rule
    // that finished, even one that blocks.
    EXPECT_EQ(rule->calculatedProperties.value("errorMessage"), isStopped ? stopped : "");

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    // An empty refusal starts with the terminating zero, so this branch is for the cases that must
    // be blocked.
    if (*c.refusal) {
        auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
        ASSERT_TRUE(notice);
        auto* text = notice->findChild<QLabel*>("invalidFieldText");
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->text().contains(QString::fromUtf8(c.refusal))) << text->text().toStdString();
        EXPECT_EQ(top(), screen);
        EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());
        // A blocked form must not announce that it was sent, in addition to not being uploaded.
        EXPECT_FALSE(notices().contains("El formulario Pedido ha sido enviado"));
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
}

// Broken finishes its count of 10 and refuses with the rule's own message. StoppedByItsBudget has
// the same quantity but asks for 20,000,000 rows, so the reason for the stop replaces that
// message. Kept finishes too, and its quantity of 2 lets the form go.
INSTANTIATE_TEST_SUITE_P(Rules, RuleAtSubmit,
                         ::testing::Values(RuleCase{"Broken", "10", "10", "Máximo 5 unidades"},
                                           RuleCase{"StoppedByItsBudget", "10", "20000000",
                                                    "La fórmula tardó demasiado y se detuvo"},
                                           RuleCase{"Kept", "2", "10", ""}),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             // GoogleTest accepts letters, digits and underscores in these
                             // suffixes, so the case names are written as single words.
                             return std::string(info.param.name);
                         });

TEST_F(SubmitForm, ARefusedThenCorrectedFormLeavesNoRefusalOfItsOwnOnScreen) {
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    // The message repeats the quantity, so each refusal has a text of its own and the test can
    // tell the one for 10 from the one for 9.
    const QString fields =
        "<field type=\"numberField\" internalName=\"qty\"><id>qty</id><label>Cantidad</label></field>"
        "<field type=\"validatorField\" internalName=\"tope\"><id>tope</id><label>Tope</label>"
        "<validation>CASE WHEN [qty.value] + 0 &gt; 5 THEN 1 ELSE 0 END</validation>"
        "<message>Máximo 5 unidades, pedidas [qty.value]</message></field>";
    ShowForm* screen = open(argsFor(formOf(fields), id, -1));
    ASSERT_TRUE(screen);
    auto qty = BaseField::formFields.value(FieldKey{"qty", 12, id, "null", "-1", 7, "g", -1});
    ASSERT_TRUE(qty);
    // Lists the notices now visible in the window, oldest first. Cards that are closed but still
    // exist as widgets are skipped.
    const auto refusals = [this] {
        QStringList out;
        for (auto* card : window->findChildren<QWidget*>("invalidFieldNotice"))
            if (card->isVisible())
                out << card->findChild<QLabel*>("invalidFieldText")->text();
        return out;
    };
    // Another notice of the window is not the form's to close.
    FormSubmission::showInvalidFieldNotice(ValidationResult(false, QString(), "Otra pantalla"));
    // Two refused sends in a row, with 10 and then 9, both above the limit of 5.
    for (const char* typed : {"10", "9"}) {
        runTask(qty->setProperty("value", typed));
        runTask(screen->submitForm());
    }
    QApplication::processEvents();
    // One notice from elsewhere and one for each refused send: 1 + 2. The newest is last, at index
    // 2, and speaks of 9.
    ASSERT_EQ(refusals().size(), 3);
    EXPECT_TRUE(refusals()[2].contains("pedidas 9")) << refusals()[2].toStdString();

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(qty->setProperty("value", "2"));
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
    QApplication::processEvents();
    // The accepted send takes the form's two refusals off the screen, while the notice it did not
    // make stays.
    ASSERT_EQ(refusals().size(), 1);
    EXPECT_TRUE(refusals()[0].contains("Otra pantalla"));
}

TEST_F(SubmitForm, ADateFieldHoldingNoDateRefusesTheSendAndAValidDateGoesAsShown) {
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    // The field is a calendar, but its property takes any text, which is how a value that is no
    // date gets in.
    const QString fields = "<field type=\"calendarField\" internalName=\"entrega\"><id>entrega</id>"
                           "<label>Fecha de entrega</label><type>1</type></field>";
    ShowForm* screen = open(argsFor(formOf(fields), id, -1));
    ASSERT_TRUE(screen);
    auto date = BaseField::formFields.value(FieldKey{"entrega", 12, id, "null", "-1", 7, "g", -1});
    ASSERT_TRUE(date);
    CalendarWidget* control = nullptr;
    for (QWidget* w : screen->fieldControls())
        if (auto* c = qobject_cast<CalendarWidget*>(w))
            control = c;
    ASSERT_TRUE(control);

    // A long text copied in: shown (cut to its line) with what is wrong with it, and not sent.
    const QString copied = QString("Entregar el martes en la tarde ").repeated(1700).left(50000);
    // The phrase has 31 characters; 1700 copies make 52,700, which are cut to 50,000. The text is
    // set through the property and not picked in the control.
    runTask(date->setProperty("value", copied));
    QApplication::processEvents();
    // The label shortens long text to its line, so the comparison stops at the first 100
    // characters.
    EXPECT_EQ(control->valueLabel()->text().left(100), copied.left(100));
    EXPECT_TRUE(control->notADateLabel()->isVisibleTo(control));
    EXPECT_EQ(control->notADateLabel()->text(), "El valor de este campo no es una fecha válida");
    runTask(screen->submitForm());
    auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
    ASSERT_TRUE(notice);
    const QString refusal = notice->findChild<QLabel*>("invalidFieldText")->text();
    EXPECT_TRUE(refusal.contains("Fecha de entrega")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains("El valor de este campo no es una fecha válida")) << refusal.toStdString();
    // The refusal keeps the form open with its value, so the user can correct it in place.
    EXPECT_EQ(top(), screen);
    EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());

    // A date: shown and sent the same.
    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(date->setProperty("value", "05/02/2026"));
    QApplication::processEvents();
    EXPECT_EQ(control->valueLabel()->text(), "05/02/2026");
    // The warning has to go once the value is a date; it follows the current value and not the
    // earlier refusal.
    EXPECT_FALSE(control->notADateLabel()->isVisibleTo(control));
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    const QStringList uploads = server.uploads("formInstanceV5");
    ASSERT_EQ(uploads.size(), 1);
    // Item 10 of the record is the form's XML, as in eventIdOfUpload().
    const QString xml = uploads.first().split("!~]").value(10);
    EXPECT_TRUE(xml.contains("<value>05/02/2026</value>")) << xml.toStdString();
    // The upload carries the date twice, as stored and as formatted, and both have to match what
    // the control showed.
    EXPECT_TRUE(xml.contains("<formattedValue>05/02/2026</formattedValue>")) << xml.toStdString();
}

TEST_F(SubmitForm, ARulesRecordsSentOfflineWaitAndReachTheServerOnceItIsBack) {
    // The survey's rule: two products sent as records when the survey is sent.
    db->exec("DELETE FROM mobileActions");
    // Runs when form 12 is submitted and makes one record for each row of its query.
    MobileAction rule;
    rule.serverId = 805;
    rule.originalFormId = 12;
    rule.whenCondition = "onFormSubmit";
    rule.orden = 1;
    rule.type = "importEntity";
    // LIMIT 2 leaves out the third product stored below, so a record for P00003 would mean that
    // the limit was ignored.
    rule.sqlStatement = "SELECT Code, Name FROM products ORDER BY serverId LIMIT 2";
    rule.errorMessage = "Error al enviar";
    // The names in brackets are columns of the query and are filled in row by row. The second
    // product's name holds an "&", which has to reach the server as &amp; for the record to stay
    // valid XML.
    rule.xml = "<producto><codigo>[Code]</codigo><nombre>[Name]</nombre></producto>";
    rule.token = "tok-805";
    runTask(MobileActionDatabaseHandler().add(rule));
    db->exec("INSERT INTO products (serverId, Code, Name) VALUES (1, 'P00001', 'Azúcar'), (2, 'P00002', "
             "'Café & Té'), (3, 'P00003', 'Sal')");

    // The server is away: its address answers nothing.
    {
        StandinServer away;
        runTask(away.useForClient());
    }
    // The block above has ended and its server with it, but the client still points to that
    // address. From here on, requests find nobody there.
    const Form survey =
        formOf("<field type=\"textField\" internalName=\"nota\"><id>nota</id><label>Nota</label>"
               "</field>");
    runTask(FormDatabaseHandler().add(survey));
    const qint64 id = newInstance(-1);
    ShowForm* screen = open(argsFor(survey, id, -1));
    ASSERT_TRUE(screen);
    QSignalSpy ended(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return ended.size() == 1; }));
    // The survey could not go either, so the records and the form now wait together.
    EXPECT_FALSE(ended.first().at(1).toBool());
    QApplication::processEvents();
    // They wait, and say so where the seller looks for what waits; no technical card.
    EXPECT_EQ(runTask(PendingItems::countByKind()).byKind.value("importEntity"), 2);
    {
        // The pending list is built here, after the failed send, and has to show the same count of
        // 2 as the query above.
        PendingItemsToSend pending;
        // The rows are made again once the counts are read (apart from the window).
        EXPECT_TRUE(waitUntil([&] {
            // The row and its label are looked up again at each poll, because a pointer kept from
            // an earlier poll could belong to a row that has since been replaced.
            auto* row = pending.findChild<QWidget*>("row_importEntity");
            auto* count = row ? row->findChild<QLabel*>("count") : nullptr;
            return count && count->text() == "2 pendientes";
        }));
    }
    // An ordinary loss of connection must show neither the technical error nor the rule's own
    // errorMessage, since nothing is lost and the records are only waiting.
    for (const QString& text : notices()) {
        EXPECT_FALSE(text.contains("Network error")) << text.toStdString();
        EXPECT_FALSE(text.contains("Error al enviar")) << text.toStdString();
    }

    // Back: the resend carries the survey and its records, once.
    StandinServer server;
    // Points the client at the new server; until then it still uses the address of the one that is
    // gone.
    runTask(server.useForClient());
    runTask(PendingItems::sendUnsentItemsToServer());
    // The survey and its records are separate uploads, so the wait ends when the form has arrived
    // and no record is left pending.
    ASSERT_TRUE(waitUntil([&] {
        return server.uploads("formInstanceV5").size() == 1 &&
               runTask(PendingItems::countByKind()).byKind.value("importEntity") == 0;
    }));
    // Two further resends with nothing left to send. Anything sent twice would appear as an extra
    // entry in the lists below.
    runTask(PendingItems::sendUnsentItemsToServer());
    runTask(ImportEntityQueue::sendPendingToServer());
    QStringList xmls;
    for (const auto& i : server.control("importEntities").toObject().value("imports").toArray()) {
        EXPECT_EQ(i.toObject().value("token").toString(), "tok-805");
        xmls << i.toObject().value("xml").toString();
    }
    // The records arrive in the order of the rule's query, by serverId, with the "&" of the second
    // name escaped.
    EXPECT_EQ(xmls,
              QStringList({"<producto><codigo>P00001</codigo><nombre>Azúcar</nombre></producto>",
                           "<producto><codigo>P00002</codigo><nombre>Café &amp; Té</nombre></producto>"}));
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
}

namespace {
// Takes the place of the platform's share sheet and notes what it was given. It reads the file and
// the directory's permissions during the call, because the picture is gone once the share is over.
// The width stays 0 when the bytes are no readable PNG.
class RecordingShare : public Share {
public:
    QString path;
    QString text;
    QByteArray bytes;
    int width = 0;
    QFile::Permissions dirPermissions;
    bool answer = true; // false: the user gave up or the copy failed
    QCoro::Task<bool> shareFile(QString p, QString t) override {
        path = p;
        text = t;
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        bytes = f.readAll();
        width = QImage::fromData(bytes, "PNG").width();
        dirPermissions = QFileInfo(QFileInfo(p).absolutePath()).permissions();
        co_return answer;
    }
};
} // namespace

TEST_F(SubmitForm, ASharableFormOffersItsPictureFromAPrivateDirectory) {
    StandinServer server;
    runTask(server.useForClient());
    auto share = std::make_unique<RecordingShare>();
    // Ownership moves to Share in the next line, so this plain pointer is good only until the
    // instance is replaced at the end of the test.
    RecordingShare* shared = share.get();
    Share::setInstance(std::move(share));
    const qint64 id = newInstance(-1);
    // The second argument of formOf() marks the form as sharable; the other submit tests leave it
    // out and are not asked about sharing.
    ShowForm* screen = open(argsFor(formOf(thirteenFields(), 1), id, -1));
    ASSERT_TRUE(screen);
    // The question comes up inside submitForm(), so its answer has to be ready beforehand.
    answer("shareDialog", true);
    runTask(screen->submitForm());
    EXPECT_EQ(shared->text, "Pedido");
    // A width above 0 means that the shared file could be decoded as a PNG picture.
    EXPECT_GT(shared->width, 0);
    // The file must not carry this fixed name.
    EXPECT_NE(QFileInfo(shared->path).fileName(), "screenshot.png");
    // Of these four bits none may be set: the group cannot list the directory, and other users
    // have no access to it at all.
    EXPECT_EQ(shared->dirPermissions &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              0);
    EXPECT_FALSE(QFile::exists(shared->path)) << "the private directory goes after the share";
    Share::setInstance(nullptr);
}

TEST_F(SubmitForm, AShareThatSavedNothingSaysSo) {
    StandinServer server;
    runTask(server.useForClient());
    auto share = std::make_unique<RecordingShare>();
    // The user agreed to share, but the share itself reports that nothing came of it.
    share->answer = false;
    Share::setInstance(std::move(share));
    QList<Notice> notices;
    // The sink holds a reference to the local list, so it has to be taken out again before the
    // list goes out of scope.
    Notices::setSink([&](const Notice& n) { notices << n; });
    const qint64 id = newInstance(-1);
    ShowForm* screen = open(argsFor(formOf(thirteenFields(), 1), id, -1));
    ASSERT_TRUE(screen);
    answer("shareDialog", true);
    runTask(screen->submitForm());
    Notices::setSink({});
    Share::setInstance(nullptr);
    const auto said = std::find_if(notices.cbegin(), notices.cend(),
                                   [](const Notice& n) { return n.text == "No se compartio el formulario"; });
    // Has to end the test on failure, since the next line reads through the iterator.
    ASSERT_NE(said, notices.cend());
    // Giving up a share is reported as a warning, not as an error.
    EXPECT_EQ(said->kind, NoticeKind::Warning);
}
