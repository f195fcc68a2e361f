/*
 * Opens form screens on definitions built as XML strings and checks what the load reports, which
 * value each field ends up with, and what is left on screen when a load cannot give any fields.
 * The tests share the fixture's window, database and list of progress texts, and look up a field's
 * state by field id, row, table and instance id. Storage is checked by opening the same instance
 * again: the value tests close the screen and sign out first, so that no live state can answer in
 * place of the database.
 */
#include "form_screen_fixture.h"

#include "forms/fields/pelmo_text_field.h"
#include "records/visit.h"

#include <QToolButton>

using FormScreenLoad = ShowFormFixture;

namespace {
// One argument fills every %1 of the template, so field i gets the internal name and id t<i> and
// the initial text ini<i>. textFields(2) gives t1 with "ini1" and t2 with "ini2"; the checks below
// rely on those texts.
QString textFields(int n) {
    QString xml;
    for (int i = 1; i <= n; ++i)
        xml += QStringLiteral("<field type=\"textField\" "
                              "internalName=\"t%1\"><id>t%1</id><initialText>ini%1</initialText></field>")
                   .arg(i);
    return xml;
}
} // namespace

TEST_F(FormScreenLoad, ShowsProgressOfEveryPassInOrderAndThenTheFields) {
    // Eleven text fields and one table make the twelve steps in the "(n/12)" texts. The column q
    // inside the table is not counted as a step of its own.
    const QString fields = textFields(11) +
                           "<field type=\"tableField\" internalName=\"lineas\"><id>lineas</id><fields>"
                           "<field type=\"textField\" internalName=\"q\"><id>q</id></field></fields></field>";
    // Both openings use this one instance, so the second finds the rows the first one left.
    const qint64 id = newInstance();
    {
        // The table already has the rows 1 and 3 (a row 2 was deleted before).
        ShowForm* first = open(argsFor(formOf(fields), id));
        ASSERT_TRUE(first);
        auto table = live<PelmoTableField>("lineas", "-1", "null", id);
        ASSERT_TRUE(table);
        runTask(table->setProperty("tableRows", "[1,3]"));
        window->pages()->close(first);
    }
    // The first opening reported its own progress; without this clear, its texts would be counted
    // again below.
    progressTexts.clear();
    ShowForm* screen = open(argsFor(formOf(fields), id));
    ASSERT_TRUE(screen);
    QStringList validation;
    for (const QString& t : progressTexts)
        if (t.startsWith("Validando campos ("))
            validation << t;
    QStringList expected;
    for (int i = 1; i <= 12; ++i)
        expected << QStringLiteral("Validando campos (%1/12)...").arg(i);
    EXPECT_EQ(validation, expected);
    const QStringList phases = {
        "Inicializando campos (1/12)...",           "Actualizando origenes de datos (1/12)...",
        "Actualizando campos calculados (1/12)...", "Validando campos (1/12)...",
        "Actualizando visibilidad (1/12)...",       "Actualizando después de acciones móviles...",
        "Actualizando filas de tabla lineas...",    "Actualizando fila 1 de tabla lineas...",
        "Actualizando fila 3 de tabla lineas...",   "Finalizando..."};
    // Each search starts one place after the last hit, so the first starts at 0 and the phases
    // have to appear in this order. For a text that is missing, indexOf gives -1 and the check
    // fails, but max keeps the last good position and the later phases are still compared from
    // there.
    qsizetype at = -1;
    for (const QString& p : phases) {
        const qsizetype found = progressTexts.indexOf(p, at + 1);
        EXPECT_GT(found, at) << p.toStdString();
        at = std::max(at, found);
    }
    // Progress goes by the stored row numbers, 1 and 3. Counting the two rows as 1 and 2 would
    // report the deleted row.
    EXPECT_FALSE(progressTexts.contains("Actualizando fila 2 de tabla lineas..."));
    EXPECT_FALSE(FormScreenBusy::formScreenBusy());
    EXPECT_TRUE(screen->showsFields());
    // The table gives one control, whatever its number of rows: 11 + 1.
    EXPECT_EQ(screen->fieldControls().size(), 12);
}

TEST_F(FormScreenLoad, StoredValuesWinOverInitialOnesAndSurviveTheNextOpening) {
    const qint64 id = newInstance();
    ShowForm* screen = open(argsFor(formOf(textFields(2)), id));
    ASSERT_TRUE(screen);
    // On the first opening nothing is stored yet, so the initial text becomes the value.
    EXPECT_EQ(live<PelmoTextField>("t1", "-1", "null", id)->calculatedProperties.value("value"), "ini1");
    runTask(live<PelmoTextField>("t1", "-1", "null", id)->setProperty("value", "escrito"));
    window->pages()->close(screen);
    FormEngine::signOut(); // nothing live, as in a new run
    open(argsFor(formOf(textFields(2)), id));
    EXPECT_EQ(live<PelmoTextField>("t1", "-1", "null", id)->calculatedProperties.value("value"), "escrito");
    // The test never writes t2, so it still reads its initial text after the second opening. The
    // stored value of one field does not affect its neighbour.
    EXPECT_EQ(live<PelmoTextField>("t2", "-1", "null", id)->calculatedProperties.value("value"), "ini2");
}

// Both forms in the fill information name a field t1. The block of form 11 stands first, so a
// reader that took the first t1 it met would give "otro" instead of "previo".
TEST_F(FormScreenLoad, PrefillAppliesOnlyToANewInstanceFromItsOwnFormAndIsStored) {
    Visit v;
    v.serverId = 99;
    v.localId = 1;
    v.version = 1;
    v.fillInfo =
        QStringLiteral("<fillInfo><form><formOriginalFormId>11</formOriginalFormId><fields><field><id>t1</"
                       "id><value>otro</value></field></fields></form>"
                       "<form><formOriginalFormId>12</formOriginalFormId><fields><field><id>t1</"
                       "id><value>previo</value></field></fields></form></fillInfo>");
    db->insert("visits", v.toMap());
    const qint64 fresh = newInstance();
    open(argsFor(formOf(textFields(2)), fresh, 99, true));
    EXPECT_EQ(live<PelmoTextField>("t1", "-1", "null", fresh)->calculatedProperties.value("value"), "previo");
    // The fill information says nothing of t2, which therefore falls back to its initial text.
    EXPECT_EQ(live<PelmoTextField>("t2", "-1", "null", fresh)->calculatedProperties.value("value"), "ini2");
    // Stored once the load is over, so the next opening (not new) finds it.
    window->pages()->close(top());
    FormEngine::signOut();
    open(argsFor(formOf(textFields(2)), fresh, 99, false));
    EXPECT_EQ(live<PelmoTextField>("t1", "-1", "null", fresh)->calculatedProperties.value("value"), "previo");

    // A second instance of the same visit, opened with the new flag off: the visit still holds its
    // fill information, yet t1 gets "ini1".
    const qint64 old = newInstance();
    open(argsFor(formOf(textFields(2)), old, 99, false));
    EXPECT_EQ(live<PelmoTextField>("t1", "-1", "null", old)->calculatedProperties.value("value"), "ini1");
}

TEST_F(FormScreenLoad, PrefillNestedTooDeepIsRefusedWhole) {
    Visit v;
    v.serverId = 99;
    v.localId = 1;
    v.version = 1;
    // The form's own elements come first: a reader without a depth limit applies t1.
    v.fillInfo = QStringLiteral("<fillInfo><form><formOriginalFormId>12</formOriginalFormId><fields>"
                                "<field><id>t1</id><value>previo</value></field><field><id>t2</id><value>") +
                 QStringLiteral("<n>").repeated(150) + QStringLiteral("</n>").repeated(150) +
                 QStringLiteral("</value></field></fields></form></fillInfo>");
    // The value of t2 holds 150 elements inside one another, which is past the limit of 100
    // although the XML is well formed.
    db->insert("visits", v.toMap());
    const qint64 fresh = newInstance();
    open(argsFor(formOf(textFields(2)), fresh, 99, true));
    // The entry for t1 is complete and comes before the deep part, but it must not be applied
    // either: a prefill is taken whole or not at all.
    EXPECT_EQ(live<PelmoTextField>("t1", "-1", "null", fresh)->calculatedProperties.value("value"), "ini1");
    EXPECT_EQ(live<PelmoTextField>("t2", "-1", "null", fresh)->calculatedProperties.value("value"), "ini2");
    EXPECT_TRUE(
        logged("Fill information of visit 99 not applied: XmlParserException: the fill information is "
               "nested deeper than 100 elements"))
        << log.join('\n').toStdString();
}

TEST_F(FormScreenLoad, AMalformedDefinitionLeavesABackActionAndTheNextFormWorks) {
    const qint64 bad = newInstance();
    Form broken = formOf(textFields(1));
    // The text ends inside a tag, so no field can be read from it.
    broken.formXML = "<form><fields><field type=\"textField\"";
    Guarded::start(FormScreenOpener::instance()->openForm(home, argsFor(broken, bad)));
    ShowForm* screen = top();
    ASSERT_TRUE(screen);
    // hasLoaded() turns true for a failed load too, so it tells that the load is over and not that
    // there are fields to show.
    ASSERT_TRUE(waitUntil([&] { return screen->hasLoaded(); }));
    // The busy flag has to be dropped on the failure path as well; the second half of the test
    // opens another form in the same window.
    EXPECT_FALSE(FormScreenBusy::formScreenBusy());
    EXPECT_TRUE(screen->showsLoadingView());
    EXPECT_TRUE(screen->loadingBar()->isVisibleTo(screen));
    runTask(window->pages()->maybePop());
    EXPECT_EQ(window->pages()->top(), home);

    const qint64 good = newInstance();
    ShowForm* next = open(argsFor(formOf(textFields(1)), good));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->showsFields());
    runTask(live<PelmoTextField>("t1", "-1", "null", good)->setProperty("value", "guardado"));
    // A property's write to the database can end after the property itself is set, so the query
    // has to wait for it.
    waitForStoreWrites();
    // The key column holds JSON text. The comma after the number in the pattern keeps instance 1
    // from also matching 10 or 12.
    EXPECT_TRUE(
        db->query(QStringLiteral("SELECT json FROM formFields WHERE key LIKE '%\"formInstanceId\":%1,%'")
                      .arg(good))
            .first()
            .at(0)
            .toString()
            .contains("guardado"));
}

TEST_F(FormScreenLoad, WithoutASignedInPersonOnlyTheNoticeAndABackActionShow) {
    // The database has no person with this id, so the load ends before there is a form model.
    User::personId = 555;
    const qint64 id = newInstance();
    Guarded::start(FormScreenOpener::instance()->openForm(home, argsFor(formOf(textFields(1)), id)));
    ShowForm* screen = top();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitUntil([&] { return screen->hasLoaded(); }));
    EXPECT_TRUE(screen->missingPerson());
    EXPECT_FALSE(screen->formModel().has_value());
    EXPECT_TRUE(screen->showsLoadingView());
    EXPECT_FALSE(screen->appBar()->isVisibleTo(screen));
    EXPECT_TRUE(notices().contains("No se encontró ninguna persona con el ID: 555"));
    // The app bar is hidden in this state, so the way back has to be the button inside the loading
    // bar.
    auto* back = screen->loadingBar()->findChild<QToolButton*>("backButton");
    ASSERT_TRUE(back);
    back->click();
    EXPECT_TRUE(waitUntil([&] { return window->pages()->top() == home; }));
}

TEST_F(FormScreenLoad, DeletingTheFormAsksFirstThenRemovesItsInstanceAndStates) {
    const qint64 id = newInstance();
    ShowForm* screen = open(argsFor(formOf(textFields(2)), id));
    ASSERT_TRUE(screen);
    runTask(live<PelmoTextField>("t1", "-1", "null", id)->setProperty("value", "x"));
    // The answer is set before the call because deleteForm() asks its question while it runs.
    answer("deleteFormDialog", false);
    runTask(screen->deleteForm());
    EXPECT_EQ(top(), screen);
    // A refused question leaves the screen open and the instance row in place.
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM formInstances").first().at(0).toInt(), 1);

    answer("deleteFormDialog", true);
    runTask(screen->deleteForm());
    EXPECT_TRUE(waitUntil([&] { return window->pages()->top() == home; }));
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM formInstances").first().at(0).toInt(), 0);
    // The counts take in whole tables. They can be compared with 0 because this test makes a
    // single instance.
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM formFields").first().at(0).toInt(), 0);
    EXPECT_EQ(window->messageBar()->currentText(), "El formulario ha sido borrado");
    // The live state has to go along with the rows, or a later lookup would still find the field
    // of a deleted form.
    EXPECT_FALSE(live<PelmoTextField>("t1", "-1", "null", id));
}
