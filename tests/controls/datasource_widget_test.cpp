/*
 * Checks how a data-source control fetches its rows, shows the chosen one and passes the rows on
 * to a lookup. Some tests use a real table through an initialised field; others use a control
 * whose answers are scripted, so that late, empty and failing requests can be produced at will. A
 * changed field property makes the control rebuild and ask for its rows again, and the tests use
 * this to start a second request. Because answers arrive through the event loop, they wait on
 * rowsState() before reading what is shown. Lookups go to a recording fake that can also write a
 * choice back into the field.
 */
#include "control_fixture.h"

#include "controls/datasource_widget.h"
#include "controls/lookup_opener.h"
#include "core/signal_wait.h"
#include "forms/fields/pelmo_datasource_field.h"

#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <deque>

namespace {
// The arguments of one lookup call. Holding the field by shared pointer keeps it alive and lets a
// test check that the very same object was passed.
struct Opened {
    QList<sql::Row> rows;
    QString valueColumn, textColumn;
    std::shared_ptr<PelmoDatasourceField> field;
};

// Records each lookup and, like the real one, writes the row it was told to choose.
class FakeOpener : public LookupOpener {
public:
    // The list belongs to the test fixture, so records can be read there without going through the
    // opener.
    explicit FakeOpener(QList<Opened>* o) : opened(o) {}
    QList<Opened>* opened;
    // An index into the rows handed over. -1, or an index past the end, records the call and
    // writes nothing.
    int choose = -1;
    QCoro::Task<> openDropdownLookup(QWidget*, Catalogue, std::shared_ptr<PelmoDropdownField>, QStringList,
                                     QStringList) override {
        co_return;
    }
    QCoro::Task<> openDatasourceLookup(QWidget*, QList<sql::Row> rows, QString valueColumn,
                                       QString textColumn,
                                       std::shared_ptr<PelmoDatasourceField> field) override {
        opened->append({rows, valueColumn, textColumn, field});
        if (choose >= 0 && choose < rows.size()) {
            // Values are looked up by the column names the control passed, so wrong names would
            // show up as a wrong choice in the field. The writes are awaited one by one, "value"
            // before "text".
            const sql::Row row = rows.at(choose);
            co_await field->setProperty("value", row.value(valueColumn).toString());
            co_await field->setProperty("text", row.value(textColumn).toString());
        }
    }
};

// Builds a two-column row by hand. The values are variants, so a test can also supply a null.
sql::Row row(const QString& c1, const QString& c2, const QVariant& v1, const QVariant& v2) {
    return sql::Row(std::make_shared<const QStringList>(QStringList{c1, c2}), QVariantList{v1, v2});
}
QList<sql::Row> rows(std::initializer_list<std::pair<QVariant, QVariant>> pairs) {
    QList<sql::Row> out;
    for (const auto& [v, t] : pairs)
        out << row("code", "name", v, t);
    return out;
}

// A control whose rows come from a script: each request takes the next answer; an answer with a
// gate is held back until the gate is opened.
class ScriptedDatasourceWidget : public DatasourceWidget {
public:
    // One scripted reply. With a gate it waits for that timer's timeout, and with a non-empty
    // error it throws in place of returning rows.
    struct Answer {
        QList<sql::Row> rows;
        QTimer* gate = nullptr;
        QString error;
    };
    using DatasourceWidget::DatasourceWidget;
    std::deque<Answer> script;
    int requests = 0;
    // Requests that have given their answer.
    std::shared_ptr<int> answered = std::make_shared<int>(0);

protected:
    // A plain function, not a coroutine, so the count goes up and the answer is taken at the
    // moment of the call. Requests therefore get their answers in the order they were made, even
    // when the first one is held back and finishes last.
    QCoro::Task<QList<sql::Row>> requestRows() override {
        ++requests;
        // The last answer is given again to every later request.
        Answer answer = script.empty() ? Answer{} : script.front();
        if (script.size() > 1)
            script.pop_front();
        return answerLater(answer, answered);
    }

private:
    // Static, with its data passed by value and the counter shared, so a held-back answer can
    // finish without touching the control, even if that has been deleted.
    static QCoro::Task<QList<sql::Row>> answerLater(Answer answer, std::shared_ptr<int> answered) {
        if (answer.gate)
            co_await nextSignal(answer.gate, &QTimer::timeout);
        // Counted before a possible throw, so failed answers are included.
        ++*answered;
        if (!answer.error.isEmpty())
            throw PelmoError(answer.error);
        co_return answer.rows;
    }
};

class DatasourceControl : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        auto opener = std::make_unique<FakeOpener>(&opened);
        // The plain pointer is taken before ownership moves to LookupOpener, and it is valid until
        // TearDown() clears the instance.
        fake = opener.get();
        LookupOpener::setInstance(std::move(opener));
        // The table may be left from an earlier test, so it is refilled with three known rows. The
        // serverId 5 must match the "origin" used in clientes().
        db->exec("CREATE TABLE IF NOT EXISTS ds_clientes (code TEXT, name TEXT, zone TEXT)");
        db->exec("DELETE FROM ds_clientes");
        db->exec("INSERT INTO ds_clientes VALUES ('a', 'Ana', 'N'), ('b', 'Beto', 'S'), ('c', 'Carla', 'S')");
        db->exec("INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, "
                 "columnNames) "
                 "VALUES (5, 'clientes', 'ds_clientes', 0, 'code,name,zone')");
    }
    void TearDown() override {
        LookupOpener::setInstance(nullptr);
        ControlFixture::TearDown();
    }

    // A data-source field over ds_clientes whose set-up has run.
    std::shared_ptr<PelmoDatasourceField> clientes(const QString& id, PropertyMap extra = {}) {
        PropertyMap p = PropertyMap::of({{"externalSource", "0"},
                                         {"origin", "5"},
                                         {"value", "code"},
                                         {"text", "name"},
                                         {"label", "Cliente"}});
        // Applied after the defaults, so an entry in extra replaces a default of the same name.
        for (const auto& [k, v] : extra)
            p.set(k, v);
        auto f = make<PelmoDatasourceField>(id, p);
        runTask(f->initializeField());
        return f;
    }

    // A field for scripted rows: columns code and name, these live values.
    std::shared_ptr<PelmoDatasourceField>
    scriptedField(const QString& id, std::initializer_list<std::pair<QString, QString>> values = {}) {
        // No initialisation runs here, so the column names are given directly as the live values
        // "valueColumn" and "textColumn" that the control reads.
        auto f = loaded<PelmoDatasourceField>(
            id, PropertyMap::of({{"externalSource", "0"}}),
            {{"externalSource", "0"}, {"valueColumn", "code"}, {"textColumn", "name"}, {"label", "Cliente"}});
        for (const auto& [k, v] : values)
            f->calculatedProperties.set(k, v);
        return f;
    }

    static FormulaPanel* valuePanel(DatasourceWidget* w) {
        // Searches only below the value area, so a formula panel elsewhere in the control is not
        // mistaken for this one.
        return w->findChild<QWidget*>("valueArea")->findChild<FormulaPanel*>();
    }

    static bool shown(DatasourceWidget* w) { return w->rowsState() == DatasourceWidget::RowsState::shown; }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

    QList<Opened> opened;
    FakeOpener* fake = nullptr;
};
} // namespace

TEST_F(DatasourceControl, ShowsTheChosenRowAndTheLookupWritesAnother) {
    auto f = clientes("cliente");
    // Initialising the field has already chosen the first row, before a control exists.
    ASSERT_EQ(f->calculatedProperties.value("value"), "a");
    auto* w = show(new DatasourceWidget("clienteKey", f));
    EXPECT_EQ(w->column()->objectName(), "clienteKey");
    ASSERT_TRUE(waitUntil([&] { return shown(w); }));
    EXPECT_FALSE(w->progressLine()->isVisible());
    EXPECT_EQ(w->chosenText(), "Ana");
    EXPECT_TRUE(w->caption()->isVisible());
    EXPECT_EQ(w->caption()->text(), "Cliente");
    EXPECT_TRUE(w->showsArrow());

    // Index 2 is the third row, 'c' with the name Carla.
    fake->choose = 2;
    click(w->valueRow());
    // Checked straight after the click without a wait: the lookup opens while the click is being
    // handled.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].rows.size(), 3);
    EXPECT_EQ(opened[0].valueColumn, "code");
    EXPECT_EQ(opened[0].textColumn, "name");
    EXPECT_EQ(opened[0].field.get(), f.get());
    ASSERT_TRUE(waitUntil([&] { return shown(w) && w->chosenText() == "Carla"; }));
    EXPECT_EQ(f->calculatedProperties.value("value"), "c");
    // The choice is stored, and it stays chosen across rebuilds.
    EXPECT_TRUE(storedFor("cliente").contains("\"value\":\"c\""));
    // Changing the label forces a rebuild and a new request; the earlier choice has to survive
    // both.
    runTask(f->setProperty("label", "Cliente final"));
    ASSERT_TRUE(waitUntil([&] { return shown(w) && w->caption()->text() == "Cliente final"; }));
    EXPECT_EQ(w->chosenText(), "Carla");
}

// The column names come from "queryValue" and "queryText", here the query's aliases k and t. The
// WHERE clause leaves one row, so there is nothing else to pick and the arrow goes, yet a click
// must still open the lookup.
TEST_F(DatasourceControl, StoredQueryUsesQueryColumnsAndASingleRowHasNoArrowButOpens) {
    auto f = make<PelmoDatasourceField>(
        "q", PropertyMap::of({{"externalSource", "3"},
                              {"queryId", "SELECT code AS k, name AS t FROM ds_clientes WHERE code = 'b'"},
                              {"queryValue", "k"},
                              {"queryText", "t"}}));
    runTask(f->initializeField());
    auto* w = show(new DatasourceWidget("q", f));
    ASSERT_TRUE(waitUntil([&] { return shown(w); }));
    EXPECT_EQ(w->valueColumn(), "k");
    EXPECT_EQ(w->textColumn(), "t");
    EXPECT_EQ(w->chosenText(), "Beto");
    EXPECT_FALSE(w->showsArrow());
    click(w->valueRow());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].valueColumn, "k");
    EXPECT_EQ(opened[0].rows.size(), 1);
}

TEST_F(DatasourceControl, AStaleSlowAnswerNeverReplacesANewerOne) {
    auto f = scriptedField("stale", {{"value", "b"}, {"text", "Beto"}});
    QTimer gate;
    // The timer is not started yet, so the first request stays suspended until the test releases
    // it.
    gate.setSingleShot(true);
    auto* w = new ScriptedDatasourceWidget("stale", f);
    // The first request answers late with rows that no longer hold "b"; the second at once.
    w->script.push_back({rows({{"a", "Ana"}}), &gate, {}});
    w->script.push_back({rows({{"b", "Beto"}, {"c", "Carla"}}), nullptr, {}});
    show(w);
    ASSERT_TRUE(waitUntil([&] { return w->requests == 1; }));
    EXPECT_TRUE(w->progressLine()->isVisible()); // in place of the value until an answer
    EXPECT_FALSE(w->valueRow()->isVisible());
    // Triggers the second request while the first is still held back. Its two rows answer at once
    // and become the ones shown.
    runTask(f->setProperty("label", "Otra"));
    ASSERT_TRUE(waitUntil([&] { return shown(w); }));
    EXPECT_EQ(w->requests, 2);
    EXPECT_EQ(w->chosenText(), "Beto");
    const auto storedBefore = storedFor("stale");

    // Fires on the next pass of the event loop and releases the old answer.
    gate.start(0);
    // The old answer arrives and must be dropped.
    ASSERT_TRUE(waitUntil([&] { return *w->answered == 2; }));
    // The counter goes up before the control receives the rows, so pending events and writes are
    // run here to give a wrong replacement the chance to show.
    QApplication::processEvents();
    settle(w);
    EXPECT_EQ(w->chosenText(), "Beto");
    // Two rows are the newer answer; the stale one held only "a". Had it been taken, "b" would
    // have been missing and the field would have moved to the first row, "a".
    EXPECT_EQ(w->rows().size(), 2);
    EXPECT_EQ(f->calculatedProperties.value("value"), "b");
    EXPECT_EQ(f->calculatedProperties.value("text"), "Beto");
    EXPECT_EQ(storedFor("stale"), storedBefore);
}

TEST_F(DatasourceControl, AValueNoLongerAmongTheRowsSettlesOnTheFirstRow) {
    auto f = scriptedField("gone", {{"value", "z"}, {"text", "Zeta"}});
    int notices = 0;
    QObject::connect(f.get(), &BaseField::changed, [&] { ++notices; });
    auto* w = new ScriptedDatasourceWidget("gone", f);
    const auto answer = rows({{"b", "Beto"}, {"c", "Carla"}});
    // A single answer serves every request, which matters because the control's own writes to the
    // field can lead to further requests.
    w->script = {{answer, nullptr, {}}};
    show(w);
    ASSERT_TRUE(waitUntil([&] { return shown(w); }));
    // The build that takes the first row shows its text before the writes land.
    EXPECT_EQ(w->chosenText(), "Beto");
    ASSERT_TRUE(waitUntil([&] { return f->calculatedProperties.value("value") == "b"; }));
    // "value" lands before "text", so the wait above may end between the two writes. Settling lets
    // the second one finish.
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("text"), "Beto");
    EXPECT_GE(notices, 2); // the two writes went through setProperty
    const QString stored = storedFor("gone");
    EXPECT_TRUE(stored.contains("\"value\":\"b\"")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("\"text\":\"Beto\"")) << stored.toStdString();
}

TEST_F(DatasourceControl, RealFieldWhoseChoiceLeftTheTableMovesToTheFirstRow) {
    // Ordering by code makes the first row predictable.
    auto f = clientes("real", PropertyMap::of({{"order", "code"}}));
    runTask(f->setProperty("value", "c"));
    runTask(f->setProperty("text", "Carla"));
    auto* w = show(new DatasourceWidget("real", f));
    ASSERT_TRUE(waitUntil([&] { return shown(w) && w->chosenText() == "Carla"; }));
    // Removes the chosen row and also the first one, so only 'b' is left.
    db->exec("DELETE FROM ds_clientes WHERE code IN ('a', 'c')");
    // Rows kept from the earlier request could otherwise hide the deletion.
    BaseField::clearCache();
    // Deleting from the table does not notify the control; this change makes it ask again.
    runTask(f->setProperty("label", "Cliente activo"));
    ASSERT_TRUE(waitUntil([&] { return shown(w) && w->chosenText() == "Beto"; }));
    EXPECT_EQ(f->calculatedProperties.value("value"), "b");
    EXPECT_FALSE(w->showsArrow());
}

// The first row's value is null, so it can't be taken as a choice. The control must not show its
// text "Sin código", must not fall through to the second row, and must store nothing.
TEST_F(DatasourceControl, AnEmptyFirstValueChoosesNothing) {
    auto f = scriptedField("blank");
    auto* w = new ScriptedDatasourceWidget("blank", f);
    w->script = {
        {QList<sql::Row>{row("code", "name", QVariant(), "Sin código"), row("code", "name", "b", "Beto")},
         nullptr,
         {}}};
    show(w);
    ASSERT_TRUE(waitUntil([&] { return shown(w); }));
    settle(w);
    EXPECT_EQ(w->chosenText(), "");
    EXPECT_EQ(f->calculatedProperties.value("value"), "");
    EXPECT_EQ(storedFor("blank"), "");
}

TEST_F(DatasourceControl, NoRowsAndFailedRequestsShowTheirTexts) {
    struct Case {
        ScriptedDatasourceWidget::Answer answer;
        DatasourceWidget::RowsState state;
        QString text;
    };
    const QList<Case> cases = {
        {{{}, nullptr, {}}, DatasourceWidget::RowsState::empty, "No hay información"},
        {{{}, nullptr, "no such table: ds_x"},
         DatasourceWidget::RowsState::failed,
         "Error: no such table: ds_x"},
    };
    // Switched on before the controls are created, so that a hidden formula panel below is due to
    // the missing rows and not to the preference being off.
    showFormulas();
    int n = 0;
    for (const auto& c : cases) {
        auto* w = new ScriptedDatasourceWidget("s", scriptedField(QString("s%1").arg(n++)));
        w->script = {c.answer};
        show(w);
        ASSERT_TRUE(waitUntil([&] { return w->rowsState() == c.state; }));
        EXPECT_EQ(w->messageLabel()->text(), c.text);
        EXPECT_TRUE(w->messageLabel()->isVisible());
        EXPECT_FALSE(valuePanel(w)->isVisible()); // no panel without rows
    }
}

TEST_F(DatasourceControl, FrameVariantsInTableOneRowAndWhiteText) {
    // The expected box widths follow from this window width: 600 / 2 - 32 = 268 in a form, where
    // the caption takes the other half, and 600 - 32 = 568 in a cell, which has no caption.
    window->resize(600, 400);
    struct Case {
        const char* name;
        bool inTable;
        std::initializer_list<std::pair<QString, QString>> values;
        bool caption, topRule, oneRowCaption;
        int boxWidth; // -1: not one-row
        QString bottomCss;
    };
    const Case cases[] = {
        {"form", false, {}, true, true, false, -1, "rgba(0, 0, 0, 97)"},
        {"cell", true, {}, false, false, false, -1, "rgba(0, 0, 0, 97)"},
        {"oneRow", false, {{"oneRow", "1"}}, false, false, true, 600 / 2 - 32, "#E0E0E0"},
        {"oneRowCell", true, {{"oneRow", "1"}}, false, false, false, 600 - 32, "#E0E0E0"},
        {"white",
         false,
         {{"textColor", "#ffffff"}, {"backgroundColor", "#000000"}},
         true,
         true,
         false,
         -1,
         "#ffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = scriptedField(c.name, {{"value", "b"}, {"text", "Beto"}});
        // The case's own values are set last and before the control is built, so its first build
        // already uses them.
        for (const auto& [k, v] : c.values)
            f->calculatedProperties.set(k, v);
        auto* w = new ScriptedDatasourceWidget(c.name, f, c.inTable);
        w->script = {{rows({{"b", "Beto"}, {"c", "Carla"}}), nullptr, {}}};
        show(w);
        ASSERT_TRUE(waitUntil([&] { return shown(w); }));
        EXPECT_EQ(w->caption()->isVisible(), c.caption);
        EXPECT_EQ(w->topRule()->isVisible(), c.topRule);
        EXPECT_TRUE(w->bottomRule()->isVisible());
        EXPECT_TRUE(w->bottomRule()->styleSheet().contains(c.bottomCss))
            << w->bottomRule()->styleSheet().toStdString();
        // The top rule turns white together with white text; otherwise it keeps the light grey,
        // even where the bottom rule is the darker translucent black.
        if (c.topRule)
            EXPECT_TRUE(
                w->topRule()->styleSheet().contains(c.bottomCss == "#ffffff" ? "#ffffff" : "#E0E0E0"));
        EXPECT_EQ(w->oneRowCaption()->isVisible(), c.oneRowCaption);
        if (c.boxWidth >= 0) {
            EXPECT_TRUE(w->oneRowBox()->isVisible());
            EXPECT_EQ(w->oneRowBox()->width(), c.boxWidth);
            click(w->oneRowBox());
            EXPECT_FALSE(opened.isEmpty());
        } else {
            EXPECT_TRUE(w->valueRow()->isVisible());
        }
        // Each control is removed before the next is added, so every case gets the window to
        // itself.
        layout->removeWidget(w);
        delete w;
    }
}

TEST_F(DatasourceControl, HiddenLoadingAndErrorFields) {
    showFormulas();
    // Hidden: nothing, not even the formula panel.
    auto hidden = scriptedField("hidden", {{"visible", "0"}});
    auto* h = show(new ScriptedDatasourceWidget("hidden", hidden));
    EXPECT_FALSE(h->showsContent());
    // A hidden field must not even ask for its rows.
    EXPECT_EQ(h->requests, 0);
    // Hidden but failed: the error panel with the formulas.
    auto failed = scriptedField("failed", {{"visible", "0"}, {"errorMessage", "no such column: zz"}});
    auto* e = show(new ScriptedDatasourceWidget("failed", failed));
    // The error message outweighs "visible" being "0", so a failing field is still noticed while
    // formulas are shown.
    EXPECT_TRUE(e->showsErrorView());
    EXPECT_EQ(e->findChild<QLabel*>("errorText")->text(), "no such column: zz");
    // Never set up: nothing at all.
    auto fresh = make<PelmoDatasourceField>("fresh");
    auto* n = show(new ScriptedDatasourceWidget("fresh", fresh));
    // Built with make(), the field lacks the "isLoading" value "0" that loaded() sets, so the
    // control treats its set-up as unfinished.
    EXPECT_FALSE(n->showsContent());
}

TEST_F(DatasourceControl, FormulaPanelListsTheQueryParts) {
    showFormulas();
    auto f = scriptedField(
        "panel", {{"value", "b"}, {"text", "Beto"}, {"tableName", "ds_clientes"}, {"filter", "zone = 'S'"}});
    // The definition holds the filter as written, with its reference, while the live map above
    // holds the computed one. The panel prints both, as "Filtro" and "Filtro calculado".
    f->properties.set("filter", "zone = [zona.value]");
    auto* w = new ScriptedDatasourceWidget("panel", f);
    w->script = {{rows({{"b", "Beto"}}), nullptr, {}}};
    show(w);
    ASSERT_TRUE(waitUntil([&] { return shown(w); }));
    auto* panel = valuePanel(w);
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_EQ(panel->text(),
              "ID: panel\nTabla: ds_clientes\nColumna valor: code\nColumna texto: name\n"
              "Filtro: zone = [zona.value]\nFiltro calculado: zone = 'S'\nvalue: b\ntext: Beto");
}
