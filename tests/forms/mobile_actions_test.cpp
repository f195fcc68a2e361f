#include "form_fixture.h"

#include "core/notices.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/mobile_action_executor.h"
#include "records/import_entity_queue.h"
#include "records/mobile_action.h"
#include "store/store_writer.h"
#include "store/user.h"
#include "support/standin_server.h"

#include <QThread>

// The notice sink writes into this object, so it is set after the base set-up and removed before
// the base tear-down. A sink left in place would keep a pointer to a fixture that no longer
// exists.
class MobileActions : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        db->exec("DELETE FROM mobileActions");
        Notices::setSink([this](const Notice& n) {
            // A card: the title in its header, the text in its body.
            notices << n.title + QStringLiteral("\n") + n.text;
            // These checks run for each notice in each test here, so a rule that raised another
            // kind of notice would fail even where the test looks only at the text. A duration of
            // 0 is expected throughout.
            EXPECT_EQ(n.place, NoticePlace::Top);
            EXPECT_EQ(n.style, NoticeStyle::Card);
            EXPECT_EQ(n.durationMs, 0);
        });
        // Failed rules raise cards only while this setting is on. Tests that expect a failure card
        // depend on it, and those that expect silence switch it off themselves.
        runTask(User::setShowFormulasInForms(true));
    }
    void TearDown() override {
        Notices::setSink({});
        FormFixture::TearDown();
    }

    // Stores one rule through the real handler. The server id also goes into the error text, so a
    // card headed "Regla 5" tells which rule failed. The set callback runs last and can replace
    // any default, as the upload tests do with errorMessage.
    void add(qint64 serverId, const QString& when, qint64 orden, const QString& type,
             std::function<void(MobileAction&)> set = {}) {
        MobileAction a;
        a.serverId = serverId;
        // Has to equal the form id that run() passes, 12.
        a.originalFormId = 12;
        a.whenCondition = when;
        a.orden = orden;
        a.type = type;
        a.errorMessage = QStringLiteral("Regla %1").arg(serverId);
        if (set)
            set(a);
        MobileActionDatabaseHandler handler;
        runTask(handler.add(a));
    }
    // The form context of FormFixture's fields: action "g", instance 3, link 7, form 12, visit 99.
    void run(const QString& event, const QString& parent = QStringLiteral("null"),
             const QString& row = QStringLiteral("-1")) {
        runTask(MobileActionExecutor::executeMobileActions(QStringLiteral("g"), 3, 7, 12, parent, row, 99,
                                                           event));
    }
    // Puts the value among the live values, not in the field's definition, as if it had been
    // typed. Row and parent place the field in a table row; the defaults place it in the main
    // form.
    std::shared_ptr<PelmoTextField> text(const QString& id, const QString& value,
                                         const QString& row = QStringLiteral("-1"),
                                         const QString& parent = QStringLiteral("null")) {
        auto f = make<PelmoTextField>(id, {}, row, parent);
        f->calculatedProperties.set(QStringLiteral("value"), value);
        return f;
    }

    QStringList notices;
};

TEST_F(MobileActions, RulesRunInOrdenAndRowRulesOnlyForTheirTable) {
    text("a", "x");
    add(1, "onFormShow", 3, "showMessage", [](auto& a) { a.showMessage = "tres"; });
    // A reference in a message is replaced by a quoted SQL literal, so the value x shows as 'x'
    // with its quotes. Stored second but with orden 1, this rule has to run first.
    add(2, "onFormShow", 1, "showMessage", [](auto& a) { a.showMessage = "uno [a.value]"; });
    add(3, "onFormShow", 2, "showMessage", [](auto& a) { a.showMessage = "dos"; });
    // Orden 0 would put this message ahead of the others if rules were not picked by event first.
    add(4, "onFormExit", 0, "showMessage", [](auto& a) { a.showMessage = "salida"; });
    add(5, "onRowExit", 0, "showMessage", [](auto& a) {
        a.showMessage = "fila de A";
        a.tableName = "A";
    });
    add(6, "onFormShow", 0, "sendMail", {}); // an unknown type does nothing

    run("onFormShow");
    EXPECT_EQ(notices, QStringList({"Mensaje\nuno 'x'", "Mensaje\ndos", "Mensaje\ntres"}));
    notices.clear();
    run("onFormShow", "B", "1"); // form rules run whatever the table
    EXPECT_EQ(notices.size(), 3);
    notices.clear();
    // The rule belongs to table A, so the same event for a row of table B has to leave it alone.
    run("onRowExit", "B", "1");
    EXPECT_TRUE(notices.isEmpty());
    run("onRowExit", "A", "1");
    EXPECT_EQ(notices, QStringList({"Mensaje\nfila de A"}));
}

TEST_F(MobileActions, AssignValueToField) {
    auto target = text("destino", "");
    auto filled = text("lleno", "ya");
    auto empty = text("vacio", "");
    auto cell = text("celda", "", "2", "T");
    // A NULL result is still a row, so the field is assigned the text "null" and not left as it
    // was.
    add(1, "onFormShow", 1, "assignValueToField", [](auto& a) {
        a.sqlStatement = "SELECT NULL";
        a.propertyToUpdate = "[destino.value]";
        a.whenUpdate = "alwaysUpdate";
    });
    // The field already holds "ya", so the condition skips the assignment without raising a
    // notice.
    add(2, "onFormShow", 2, "assignValueToField", [](auto& a) {
        a.sqlStatement = "SELECT 'nuevo'";
        a.propertyToUpdate = "[lleno.value]";
        a.whenUpdate = "updateIfEmpty";
    });
    // The query reads lleno after rule 2 has left it alone: 2.5 || ' de ' || 'ya' gives "2.5 de
    // ya".
    add(3, "onFormShow", 3, "assignValueToField", [](auto& a) {
        a.sqlStatement = "SELECT 2.5 || ' de ' || [lleno.value]";
        a.propertyToUpdate = "[_parent.vacio.value]"; // three parts: the field is the second
        a.whenUpdate = "updateIfEmpty";
    });
    add(4, "onFormShow", 4, "assignValueToField", [](auto& a) {
        a.sqlStatement = "SELECT 1 WHERE 0"; // no row: nothing, silently
        a.propertyToUpdate = "[lleno.value]";
        a.whenUpdate = "alwaysUpdate";
    });
    add(5, "onFormShow", 5, "assignValueToField", [](auto& a) {
        a.sqlStatement = "SELECT 1";
        a.propertyToUpdate = "[nada.value]";
        a.whenUpdate = "alwaysUpdate";
    });
    // The target exists only in row 2 of T, so it is found through the parent and row given to
    // run(), not by its id alone.
    add(6, "onRowShow", 1, "assignValueToField", [](auto& a) {
        a.sqlStatement = "SELECT 7";
        a.propertyToUpdate = "[celda.value]";
        a.whenUpdate = "alwaysUpdate";
        a.tableName = "T";
    });
    add(7, "onFormShow", 6, "assignValueToField", [](auto& a) {
        a.sqlStatement = "SELECT 1";
        a.propertyToUpdate = "destino.value"; // no reference
        a.whenUpdate = "alwaysUpdate";
    });

    run("onFormShow");
    EXPECT_EQ(target->calculatedProperties.value("value"), "null");
    EXPECT_EQ(filled->calculatedProperties.value("value"), "ya");
    EXPECT_EQ(empty->calculatedProperties.value("value"), "2.5 de ya");
    // Of the six onFormShow rules only the missing field and the malformed target raise cards. A
    // query without rows and a skipped update are not errors.
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0], "Regla 5\nNo se encontro el campo [nada.value]");
    EXPECT_TRUE(notices[1].startsWith("Regla 7\n"));

    run("onRowShow", "T", "2");
    EXPECT_EQ(cell->calculatedProperties.value("value"), "7");
}

TEST_F(MobileActions, LocalQueryRunsOneStatementWithEveryReferenceResolved) {
    db->exec("CREATE TABLE notas (texto TEXT)");
    // The value holds a quote and semicolons. It enters the statement as one literal with the
    // quote doubled, so the statement count stays at one and the row stores the text exactly as
    // typed.
    text("a", "it's; DROP TABLE notas; --");
    add(1, "onFormSubmit", 1, "localQuery",
        [](auto& a) { a.sqlStatement = "INSERT INTO notas VALUES ([a.value])"; });
    // The statement is refused as a whole: not even its first INSERT runs, so 'dos' is absent from
    // the rows below.
    add(2, "onFormSubmit", 2, "localQuery",
        [](auto& a) { a.sqlStatement = "INSERT INTO notas VALUES ('dos'); DROP TABLE notas"; });
    // One unresolved reference stops the statement although the other could be resolved. The card
    // quotes the formula with its references as written, not half substituted.
    add(3, "onFormSubmit", 3, "localQuery",
        [](auto& a) { a.sqlStatement = "INSERT INTO notas VALUES ([nada.value] || [a.value])"; });
    run("onFormSubmit");
    QStringList rows;
    for (const auto& r : db->query("SELECT texto FROM notas"))
        rows << r.at(0).toString();
    EXPECT_EQ(rows, QStringList({"it's; DROP TABLE notas; --"}));
    ASSERT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices[0].startsWith("Regla 2\nOnly one statement may run")) << notices[0].toStdString();
    EXPECT_EQ(
        notices[1],
        "Regla 3\nNo se encontro un campo referido en: INSERT INTO notas VALUES ([nada.value] || [a.value])");

    // Without the formulas shown, the rules' errors stay silent.
    notices.clear();
    runTask(User::setShowFormulasInForms(false));
    run("onFormSubmit");
    EXPECT_TRUE(notices.isEmpty());
}

// A rule's SQL sees the field states handed over before it, still under way on the writer.
TEST_F(MobileActions, RulesSeeTheStatesHandedOverBefore) {
    // One rule writes from the pending row and the other reads it into a field, so both paths have
    // to wait for the writer.
    db->exec("CREATE TABLE copia (json TEXT, valor TEXT)");
    add(1, "onFormExit", 1, "localQuery", [](auto& a) {
        a.sqlStatement = "INSERT INTO copia (json) SELECT json FROM formFields WHERE key = 'k-typed'";
    });
    add(2, "onFormExit", 2, "assignValueToField", [](auto& a) {
        a.sqlStatement = "SELECT json FROM formFields WHERE key = 'k-typed'";
        a.propertyToUpdate = "[b.value]";
        a.whenUpdate = "alwaysUpdate";
    });
    auto target = text("b", "");
    auto typed = StoreWriter::run([](sql::Database& w) {
        // Keeps the insert unfinished while the rules start. Without the delay it could already be
        // done, and the test would pass even if the rules did not wait.
        QThread::msleep(300);
        w.execute("INSERT INTO formFields (key, json) VALUES ('k-typed', 'recien tecleado')");
    });
    run("onFormExit");
    // Awaited only after the event has run, so the waiting has to happen inside the rules.
    runTask(std::move(typed));
    EXPECT_EQ(db->query("SELECT json FROM copia").value(0).value("json").toString(), "recien tecleado");
    EXPECT_EQ(target->calculatedProperties.value("value"), "recien tecleado");
    EXPECT_TRUE(notices.isEmpty()) << notices.join("; ").toStdString();
}

TEST_F(MobileActions, ImportEntitySendsOneEscapedUploadPerRow) {
    StandinServer server;
    runTask(server.useForClient());
    db->exec("CREATE TABLE envios (Code TEXT, Name TEXT)");
    // Three cases for the template: characters that XML reserves, a NULL, and a value that itself
    // looks like a placeholder.
    db->execute(
        "INSERT INTO envios VALUES ('P1', 'Arroz & <Frijol>'), ('P2', NULL), ('P\"3', 'it''s [Code]')");
    text("filtro", "P");
    add(1, "onFormSubmit", 1, "importEntity", [](auto& a) {
        a.sqlStatement = "SELECT Code, Name FROM envios WHERE Code LIKE [filtro.value] || '%' ORDER BY rowid";
        // Placeholders take the column of the same name. The query has no Otro column, so [Otro]
        // stays in the upload as written.
        a.xml = "<producto><codigo>[Code]</codigo><nombre>[Name]</nombre><otro>[Otro]</otro></producto>";
        a.token = "tok-805";
        a.errorMessage = "Error al enviar";
    });
    run("onFormSubmit");
    const QJsonArray imports = server.control("importEntities").toObject().value("imports").toArray();
    QStringList xmls;
    for (const auto& i : imports) {
        EXPECT_EQ(i.toObject().value("token").toString(), "tok-805");
        xmls << i.toObject().value("xml").toString();
    }
    // Values are escaped, NULL becomes the text "null", and the [Code] that came from a Name value
    // is not filled in again.
    EXPECT_EQ(xmls, QStringList({
                        "<producto><codigo>P1</codigo><nombre>Arroz &amp; "
                        "&lt;Frijol&gt;</nombre><otro>[Otro]</otro></producto>",
                        "<producto><codigo>P2</codigo><nombre>null</nombre><otro>[Otro]</otro></producto>",
                        "<producto><codigo>P&quot;3</codigo><nombre>it&#39;s "
                        "[Code]</nombre><otro>[Otro]</otro></producto>",
                    }));
    EXPECT_TRUE(notices.isEmpty());

    // A refused upload is always shown, and the next row still goes.
    runTask(User::setShowFormulasInForms(false));
    server.reset();
    // Only the first upload is refused: three requests go out, two imports arrive and one card is
    // shown, even with the formulas setting off.
    server.misbehave("UploadEncodedString", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Token vencido"}}},
                      {"resultElement", "UploadEncodedStringResult"},
                      {"times", 1}});
    run("onFormSubmit");
    EXPECT_EQ(notices, QStringList({"Error al enviar\nToken vencido"}));
    EXPECT_EQ(server.control("importEntities").toObject().value("imports").toArray().size(), 2);
    EXPECT_EQ(server.requests("UploadEncodedString").size(), 3);

    // A query whose reference is missing sends nothing.
    server.reset();
    notices.clear();
    // Without the filtro field the query's reference cannot be resolved, so no row is read and
    // nothing is uploaded.
    BaseField::formFields.clear();
    run("onFormSubmit");
    EXPECT_EQ(server.requests("UploadEncodedString").size(), 0);
}

// A record the connection cannot carry waits in the store without a card; the server's refusal
// is shown with the failure text and the record is not kept.
TEST_F(MobileActions, ImportEntityRecordsWaitForTheServerAndOnlyItsRefusalIsShown) {
    db->exec("CREATE TABLE envios (Code TEXT)");
    db->exec("INSERT INTO envios VALUES ('P1')");
    add(1, "onFormSubmit", 1, "importEntity", [](auto& a) {
        a.sqlStatement = "SELECT Code FROM envios";
        a.xml = "<producto>[Code]</producto>";
        a.token = "tok-805";
        a.errorMessage = "Error al enviar";
    });
    const auto waiting = [this] {
        return db->query("SELECT COUNT(*) FROM importEntityQueue").first().at(0).toInt();
    };
    {
        StandinServer away;
        runTask(away.useForClient());
    }
    run("onFormSubmit");
    EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();
    EXPECT_EQ(waiting(), 1);

    StandinServer server;
    runTask(server.useForClient());
    // A server error is no answer: the records wait, without a card.
    server.misbehave("UploadEncodedString", "status", {{"status", 500}});
    run("onFormSubmit");
    EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();
    // One record from the unreachable run and one from this run.
    EXPECT_EQ(waiting(), 2);

    // The server's refusal: one card for the one cause, and the refused records are not kept.
    server.reset();
    // With no "times" given, the refusal holds until the next reset. A kept record would raise the
    // count to 3.
    server.misbehave("UploadEncodedString", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Token vencido"}}},
                      {"resultElement", "UploadEncodedStringResult"}});
    run("onFormSubmit");
    EXPECT_EQ(notices, QStringList({"Error al enviar\nToken vencido"}));
    EXPECT_EQ(waiting(), 2) << "the earlier runs' records are the resend's";
    server.reset();
    // The server accepts again and its request count starts from zero, so two requests mean one
    // for each waiting record.
    runTask(ImportEntityQueue::sendPendingToServer());
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(server.requests("UploadEncodedString").size(), 2);
}

// One target is a field of the wrong type and the other does not exist. Neither raises a card
// although the formulas setting is on; the wrong type is reported in the log, and the third rule
// still shows its message.
TEST_F(MobileActions, RefreshTableDatasourceNeedsATableFieldAndTheNextRuleStillRuns) {
    text("noTabla", "x");
    add(1, "onFormShow", 1, "refreshTableDatasource", [](auto& a) { a.tableNameToRefresh = "noTabla"; });
    add(2, "onFormShow", 2, "refreshTableDatasource", [](auto& a) { a.tableNameToRefresh = "ausente"; });
    add(3, "onFormShow", 3, "showMessage", [](auto& a) { a.showMessage = "sigue"; });
    run("onFormShow");
    EXPECT_EQ(notices, QStringList({"Mensaje\nsigue"}));
    EXPECT_TRUE(logged(
        "Error executing mobile action 1: type 'PelmoTextField' is not a subtype of type 'PelmoTableField'"));
}
