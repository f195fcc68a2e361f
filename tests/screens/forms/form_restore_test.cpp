/*
 * Checks that field values and table rows survive closing a form, signing out and ending the
 * process, and that opening a form does not write needlessly. The first tests stay in one process:
 * they store values, sign out, run the sign-in restore and look the fields up again by key. The
 * restart test runs this same executable twice on one temporary data directory, first to fill a
 * form and then to reopen it. Environment variables tell each child its phase and directory.
 */
#include "form_screen_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "store/database_handler.h"

#include <sqlite3.h>

#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using FormRestore = ShowFormFixture;

TEST_F(FormRestore, SignInRestoreLeavesFieldsThatAreAlreadyLive) {
    auto a = make<PelmoTextField>("a");
    auto b = make<PelmoTextField>("b");
    runTask(a->setProperty("value", "guardado-a"));
    runTask(b->setProperty("value", "guardado-b"));
    FormEngine::signOut();
    // A form opened before the restore got there: its field is live and edited (not stored yet).
    auto opened = make<PelmoTextField>("a");
    // Set straight in the property map, so the store still holds "guardado-a"; a restore that
    // overwrote live fields would bring that text back.
    opened->calculatedProperties.set("value", "editado");
    runTask(ShowForm::loadAllFormFields());
    // Compares pointers: the very object made above must still be registered under the key, not a
    // copy with equal values.
    EXPECT_EQ(BaseField::formFields.value(FieldKey{"a", 12, 3, "null", "-1", 7, "g", 99}), opened);
    EXPECT_EQ(opened->calculatedProperties.value("value"), "editado");
    // Shows that the restore did run; without this, a restore that loaded nothing would pass the
    // two checks on "a".
    EXPECT_EQ(live<PelmoTextField>("b")->calculatedProperties.value("value"), "guardado-b");
}

TEST_F(FormRestore, ADataSourcedTableGetsItsRowsBackAndKeepsWhatWasTyped) {
    db->execute("CREATE TABLE catalogo (nombre TEXT)");
    db->execute("INSERT INTO catalogo VALUES ('uno'), ('dos')");
    const QString fields = "<field type=\"tableField\" internalName=\"t\"><id>t</id><sql>SELECT nombre FROM "
                           "catalogo</sql><fields>"
                           "<field type=\"textField\" internalName=\"q\"><id>q</id></field></fields></field>";
    const qint64 id = newInstance();
    ShowForm* screen = open(argsFor(formOf(fields), id));
    ASSERT_TRUE(screen);
    auto table = live<PelmoTableField>("t", "-1", "null", id);
    ASSERT_EQ(table->datasourceRows.size(), 2);
    // Rows count from 0, so row "1" of parent "t" is the second result row, "dos".
    runTask(live<PelmoTextField>("q", "1", "t", id)->setProperty("value", "cantidad 4"));
    window->pages()->close(screen);

    // The restore leaves live fields alone, so the sign-out comes first to have the table rebuilt
    // from the store.
    FormEngine::signOut();
    runTask(ShowForm::loadAllFormFields());
    auto restored = live<PelmoTableField>("t", "-1", "null", id);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->datasourceRows.size(), 2);
    EXPECT_EQ(restored->datasourceRows.at(1).value("nombre").toString(), "dos");

    // The query still gives the same two rows, so opening must keep the row fields and the text
    // typed in row 1.
    open(argsFor(formOf(fields), id));
    EXPECT_EQ(live<PelmoTextField>("q", "1", "t", id)->calculatedProperties.value("value"), "cantidad 4");

    // Other result rows do rebuild the rows.
    db->execute("INSERT INTO catalogo VALUES ('tres')");
    window->pages()->close(top());
    open(argsFor(formOf(fields), id));
    EXPECT_EQ(live<PelmoTableField>("t", "-1", "null", id)->calculatedProperties.value("tableRows"),
              "[0,1,2]");
}

TEST_F(FormRestore, OpeningWritesOnlyStatesThatDifferFromWhatTheStoreHolds) {
    const QString fields = "<field type=\"textField\" internalName=\"a\"><id>a</id></field>"
                           "<field type=\"textField\" internalName=\"b\"><id>b</id></field>"
                           "<field type=\"calculatedField\" internalName=\"c\"><id>c</id><formula>[a.value] "
                           "|| '!'</formula></field>";
    // Waits for pending writes first, or the count could miss rows still on their way to the
    // table.
    const auto count = [&] {
        waitForStoreWrites();
        return db->query("SELECT COUNT(*) FROM formFields").first().at(0).toInt();
    };
    // SQLite's running total of rows inserted, changed or deleted on this connection. It also
    // rises when a row is rewritten with the same values, which a row count cannot show.
    const auto changes = [&] { return sqlite3_total_changes(db->handle()); };
    const qint64 id = newInstance();
    // A new form that nothing changed after its set-up: the definition gives it again.
    window->pages()->close(open(argsFor(formOf(fields), id)));
    EXPECT_EQ(count(), 0);

    ShowForm* screen = open(argsFor(formOf(fields), id));
    runTask(live<PelmoTextField>("a", "-1", "null", id)->setProperty("value", "hola"));
    EXPECT_EQ(count(), 2); // a and the calculated field that follows it
    window->pages()->close(screen);

    // Opened again: the stored states come back and, unchanged, are not written again.
    const int before = changes();
    open(argsFor(formOf(fields), id));
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(live<PelmoTextField>("a", "-1", "null", id)->calculatedProperties.value("value"), "hola");
    EXPECT_EQ(live<PelmoCalculatedField>("c", "-1", "null", id)->calculatedProperties.value("value"),
              "hola!");
    EXPECT_EQ(count(), 2);
}

// ---------------------------------------------------------------------------------------------
// Restart: two runs of the program's code in two processes on one data directory.

namespace {
// Both processes build the form from this text, so the ids in the field keys agree between the run
// that stores and the run that reads.
const char* kRestartForm =
    "<field type=\"textField\" internalName=\"cliente\"><id>cliente</id></field>"
    "<field type=\"numberField\" internalName=\"total\"><id>total</id></field>"
    "<field type=\"tableField\" internalName=\"lineas\"><id>lineas</id><fields>"
    "<field type=\"textField\" internalName=\"producto\"><id>producto</id></field></fields></field>";

// Empty in an ordinary run of the test program; "fill" or "reopen" in a child.
QString phase() {
    return qEnvironmentVariable("PELMO_FORM_RESTART_PHASE");
}
} // namespace

class FormRestartPhase : public ShowFormFixture {
protected:
    // The skip returns from here, so in an ordinary run neither the shared directory is set nor
    // the test body entered.
    void SetUp() override {
        if (phase().isEmpty())
            GTEST_SKIP() << "runs only as a child of FormRestart";
        // The shared data directory, before anything opens the database.
        qputenv("XDG_DATA_HOME", qgetenv("PELMO_FORM_RESTART_DIR"));
        ShowFormFixture::SetUp();
    }
};

// One test serves both phases: "fill" returns early, and what follows that block is the "reopen"
// half.
TEST_F(FormRestartPhase, Run) {
    if (phase() == "fill") {
        const qint64 id = newInstance();
        ShowForm* screen = open(argsFor(formOf(kRestartForm), id));
        ASSERT_TRUE(screen);
        // Typed through the controls.
        auto edits = screen->findChildren<QLineEdit*>();
        // The typing below relies on the order of the editors: the first belongs to "cliente", the
        // second to "total".
        ASSERT_GE(edits.size(), 2);
        QTest::keyClicks(edits[0], "Tienda Sol");
        QTest::keyClicks(edits[1], "42");
        auto table = live<PelmoTableField>("lineas", "-1", "null", id);
        // addRow gives the number that forms part of the cell's key; "reopen" expects "arroz" in
        // row 0 and "cafe" in row 1.
        for (const char* product : {"arroz", "cafe"}) {
            const int row = runTask(table->addRow());
            runTask(live<PelmoTextField>("producto", QString::number(row), "lineas", id)
                        ->setProperty("value", product));
        }
        // Typed text may reach the field values only after further events, so the process must not
        // end before both have arrived.
        ASSERT_TRUE(waitUntil([&] {
            return live<PelmoTextField>("cliente", "-1", "null", id)->calculatedProperties.value("value") ==
                       "Tienda Sol" &&
                   live<BaseField>("total", "-1", "null", id)->calculatedProperties.value("value") == "42";
        }));
        QApplication::processEvents();
        return; // the process ends without submitting
    }
    // reopen: sign-in restore, then the form.
    runTask(ShowForm::loadAllFormFields());
    // The id was made in the other process, so it can only come from the shared database.
    const qint64 id = db->query("SELECT localId FROM formInstances").first().at(0).toLongLong();
    ShowForm* screen = open(argsFor(formOf(kRestartForm), id));
    ASSERT_TRUE(screen);
    EXPECT_EQ(live<PelmoTextField>("cliente", "-1", "null", id)->calculatedProperties.value("value"),
              "Tienda Sol");
    EXPECT_EQ(live<BaseField>("total", "-1", "null", id)->calculatedProperties.value("value"), "42");
    auto table = live<PelmoTableField>("lineas", "-1", "null", id);
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0,1]");
    EXPECT_EQ(live<PelmoTextField>("producto", "0", "lineas", id)->calculatedProperties.value("value"),
              "arroz");
    EXPECT_EQ(live<PelmoTextField>("producto", "1", "lineas", id)->calculatedProperties.value("value"),
              "cafe");
}

TEST(FormRestart, ValuesAndTableRowsComeBackInTheNextProcess) {
    // Declared outside the loop so that both children use the same directory; it is removed when
    // the test ends.
    QTemporaryDir data;
    for (const char* step : {"fill", "reopen"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PELMO_FORM_RESTART_PHASE", step);
        env.insert("PELMO_FORM_RESTART_DIR", data.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        // Puts the child's error output into the text read below, so a failure message shows all
        // of it.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=FormRestartPhase.Run"});
        ASSERT_TRUE(child.waitForStarted());
        // Fatal on a timeout, so "reopen" does not start after a "fill" that never finished.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << step << "\n" << output.toStdString();
        // A skipped test, or a filter that matches none, also exits with 0; only this line proves
        // that the phase really ran.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}
