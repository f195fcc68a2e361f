/*
 * Loads a small form with a table in it, or builds tables and row fields by hand, and checks what
 * the table computes, validates and stores. The first fixture reads the rows from a SQL source, so
 * its tests follow a reload through the row numbers, the row fields and the store, whose writes
 * land later and must be waited for. The second fixture skips the form definition and sets row
 * values directly, so its tests see the group totals alone. A total is computed by an explicit
 * call, which then refreshes the fields that read it. Many expectations depend on the number of
 * source rows and on three fields per row.
 */
#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/form_model.h"
#include "forms/formula_failure.h"

#include "store/store_writer.h"

#include <QDomDocument>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace {
// One table row has these three fields, and the reload test counts stored states as rows times
// three, so a field added here changes those numbers. qty is required, cli shows code and name of
// its data row, and tot doubles qty.
const char* kRowFields = R"(<fields>
      <field type="textField" internalName="qty"><id>qty</id><label>Cantidad</label><required>1</required></field>
      <field type="dataSourceField" internalName="cli"><id>cli</id><externalSource>2</externalSource><queryValue>code</queryValue><queryText>name</queryText></field>
      <field type="calculatedField" internalName="tot"><id>tot</id><formula>[qty.value] * 2</formula></field>
    </fields>)";
} // namespace

// Tests of a table loaded from a form definition, with rows that come from a SQL source, from
// addRow or from fill data.
class TableField : public FormFixture {
protected:
    // Three source rows, inserted in code order, are what the tests mean by rows 0, 1 and 2: Ana,
    // Beto and Carla.
    void SetUp() override {
        FormFixture::SetUp();
        db->exec("CREATE TABLE IF NOT EXISTS ds_clientes (code TEXT, name TEXT)");
        db->exec("INSERT INTO ds_clientes VALUES ('a', 'Ana'), ('b', 'Beto'), ('c', 'Carla')");
    }

    // A form of a text field "who" and a table "lines" with the given extra definition elements.
    std::shared_ptr<PelmoTableField> loadTable(const QString& tableElements) {
        Form f = form();
        // Both markers are filled by one arg call, so a percent marker inside the extra elements
        // would not be replaced by the row fields. The text field comes first and the table last,
        // an order the end of this method depends on.
        f.formXML =
            QStringLiteral("<form><fields><field type=\"textField\" internalName=\"who\"><id>who</id></field>"
                           "<field type=\"tableField\" internalName=\"lines\"><id>lines</id>%1%2</field>"
                           "</fields></form>")
                .arg(tableElements, QString::fromUtf8(kRowFields));
        // The values "g", 3, 7, 12 and 99 appear again in rowField, which finds the row fields by
        // them; change them in both places together.
        const FormModel model = runTask(FormModel::loadFromXml(f, "g", 3, 7, 12, "-1", 99, std::nullopt));
        // The fields are initialized in definition order, "who" before the table, and each one is
        // finished before the next. When loadTable returns, the rows of the SQL source are already
        // there.
        for (const auto& field : model.fields)
            runTask(field->initializeField());
        who = model.fields.first();
        // The cast gives null if the last field of the form is not a table, so a field added after
        // "lines" would break each test that uses the result.
        return std::dynamic_pointer_cast<PelmoTableField>(model.fields.last());
    }

    // Finds a row's field by its definition id, or returns null when the row has no such field, as
    // with a row that is listed but has no fields.
    std::shared_ptr<BaseField> rowField(const std::shared_ptr<PelmoTableField>& t, const QString& id,
                                        int row) {
        for (const auto& f :
             PelmoTableField::getFieldsOfRow("g", 3, 7, 12, t->realId, QString::number(row), 99))
            if (f->realId == id)
                return f;
        return nullptr;
    }

    // Counts the stored field states of one row, not table rows, so a full row can count several.
    // The writer is waited for first, as its commits come later than the change. The pattern keeps
    // the closing quote after the number: "1" does not match the states of row 10.
    int storedRowsOf(const QString& row) const {
        waitForStoreWrites();
        return int(db->query("SELECT count(*) FROM formFields WHERE key LIKE ?",
                             {QString("%\"parentFieldId\":\"lines\",\"rowNumber\":\"%1\"%").arg(row)})
                       .first()
                       .at(0)
                       .toLongLong());
    }

    // The text field outside the table, set by loadTable and null before it. Tests change its
    // value to see what a reference to it sets off in the table.
    std::shared_ptr<BaseField> who;
};

TEST_F(TableField, RowsComeFromTheSqlSourceAndShrinkOnReload) {
    auto table = loadTable("<sql>SELECT code, name FROM ds_clientes ORDER BY code</sql>");
    // Row numbers follow the position in the source, counted from 0: three clients give [0,1,2],
    // and the first row becomes the current one.
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0,1,2]");
    EXPECT_EQ(table->calculatedProperties.value("currentRow"), "0");
    EXPECT_EQ(table->calculatedProperties.value("isLoading"), "0");
    EXPECT_EQ(table->datasourceRows.size(), 3);
    // The list is in parentheses because the macro would otherwise split its arguments at the
    // commas inside the braces.
    EXPECT_EQ(PelmoTableField::getUniqueRowNumbers(table->fieldsOfThisTable()), (QStringList{"0", "1", "2"}));
    // Each row's data-source field reads its own data row.
    EXPECT_EQ(rowField(table, "cli", 1)->calculatedProperties.value("value"), "b");
    EXPECT_EQ(rowField(table, "cli", 2)->calculatedProperties.value("text"), "Carla");
    EXPECT_GE(storedRowsOf("2"), 1);

    // Leaves one of three source rows. The reload must drop rows 1 and 2 both from the fields in
    // memory and from the store, while row 0 keeps its stored states.
    db->exec("DELETE FROM ds_clientes WHERE code <> 'a'");
    runTask(table->updateDatasource());
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0]");
    EXPECT_EQ(PelmoTableField::getUniqueRowNumbers(table->fieldsOfThisTable()), QStringList{"0"});
    EXPECT_EQ(storedRowsOf("1"), 0);
    EXPECT_EQ(storedRowsOf("2"), 0);
    EXPECT_GE(storedRowsOf("0"), 1);

    // A refused row source keeps the rows and says why.
    table->properties.set("sql", "DELETE FROM ds_clientes");
    runTask(table->updateDatasource());
    EXPECT_FALSE(table->calculatedProperties.value("errorMessage").isEmpty());
    EXPECT_EQ(table->properties.value("errorMessage"), table->calculatedProperties.value("errorMessage"));
    // The data rows are emptied although the row fields stay, so the two can differ in number
    // after a refused source.
    EXPECT_TRUE(table->datasourceRows.isEmpty());
    EXPECT_EQ(PelmoTableField::getUniqueRowNumbers(table->fieldsOfThisTable()), QStringList{"0"});
    // The one client still there shows that the statement was refused and not run.
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_clientes").first().at(0).toLongLong(), 1);
}

// Counts jobs and commits around one reload, to catch a change that hands over each field's state
// as a job of its own.
TEST_F(TableField, AReloadHandsItsStatesToTheWriterOnce) {
    auto table = loadTable("<sql>SELECT code, name FROM ds_clientes ORDER BY code</sql>");
    // Read before the inserts: 3 rows loaded, whose 3 fields each make the 9 states the reload
    // deletes.
    const int loaded = db->query("SELECT count(*) FROM ds_clientes").first().at(0).toInt();
    // The new codes begin with z, so they sort after a, b and c. With these hundred the source has
    // 103 rows, numbered 0 to 102.
    for (int i = 0; i < 100; ++i)
        db->execute("INSERT INTO ds_clientes VALUES (?, ?)",
                    {QString("z%1").arg(i), QString("Zoe %1").arg(i)});
    const int rows = db->query("SELECT count(*) FROM ds_clientes").first().at(0).toInt();
    waitForStoreWrites();
    std::mutex mutex;
    QList<StoreWriter::Commit> commits;
    // The list is guarded by a mutex because a commit can be reported while the test's own thread
    // is running.
    StoreWriter::setCommitObserver([&](const StoreWriter::Commit& c) {
        std::lock_guard lock(mutex);
        commits << c;
    });
    // Taken after the wait above, so no earlier job can land in between and be counted as the
    // reload's.
    const long long jobsBefore = StoreWriter::jobs();
    runTask(table->updateDatasource());
    waitForStoreWrites();
    // The observer holds references to local variables, so it must be gone before the test ends.
    // With the writer idle and the observer removed, the list is read below without the lock.
    StoreWriter::setCommitObserver({});
    db->exec("DELETE FROM ds_clientes");
    EXPECT_EQ(PelmoTableField::getUniqueRowNumbers(table->fieldsOfThisTable()).size(), rows);
    EXPECT_GE(storedRowsOf(QString::number(rows - 1)), 1);
    // The table's own state as the reload began (handed over before the delete, which may wait for
    // the disk), the delete of the old rows' states, then one job with every state the reload
    // changed after it (in as many commits as its size asks for).
    EXPECT_EQ(StoreWriter::jobs() - jobsBefore, 3);
    // An assertion that stops the test, as the lines below read the list by index.
    ASSERT_GE(commits.size(), 3);
    EXPECT_EQ(commits.at(0).job, jobsBefore + 1);
    EXPECT_EQ(commits.at(0).rows, 1);
    EXPECT_EQ(commits.at(1).job, jobsBefore + 2);
    EXPECT_EQ(commits.at(1).rows, loaded * 3); // the fields of the rows loaded before
    long long stored = 0;
    for (const auto& c : commits.mid(2)) {
        EXPECT_EQ(c.job, jobsBefore + 3);
        stored += c.rows;
    }
    // 103 rows of 3 fields make at least 309 states. The table's own state may come on top, hence
    // no exact number.
    EXPECT_GE(stored, rows * 3);
    // The first two commits belong to the first two jobs. The division drops a last partial
    // commit, and commits can also be cut by bytes, so a few more are allowed; one commit per
    // state would go far over the bound.
    EXPECT_LE(commits.size(), 2 + stored / StoreWriter::commitRowLimit() + 4);
}

// Two writes are pending when the writer closes: the delete the reload waits for and the state
// typed meanwhile. Neither may be lost.
TEST_F(TableField, AStateTypedWhileAReloadWaitsOnAFullDiskIsWrittenAtClose) {
    auto table = loadTable("<sql>SELECT code, name FROM ds_clientes ORDER BY code</sql>");
    waitForStoreWrites();
    // Every attempt of the writer meets a full disk; it tries again only when the program closes.
    StoreWriter::setRetryPauses(600000, 600000);
    // Atomic because the hook that reads it can run on another thread than the test, which clears
    // it later.
    std::atomic<bool> full{true};
    StoreWriter::setBeforeEachTransactionForTesting([&](sql::Database&) {
        if (full)
            throw sql::SqlError(QStringLiteral("database or disk is full (code 13)"), 13);
    });
    // The reload waits for the delete of the old rows' states.
    auto reload = table->updateDatasource();
    // The log line proves that an attempt has already failed. Only then is it certain that the
    // next value is typed while the reload is held up.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(log.cbegin(), log.cend(),
                           [](const QString& line) { return line.startsWith("Field states not written"); });
    }));
    runTask(who->setProperty("value", "escrito mientras tanto"));

    // Space is back as the program closes: the writer tries what it holds once more.
    full = false;
    // The flag must be cleared before this call: the long retry pauses leave the attempt made by
    // close as the one that can land the writes during the test.
    StoreWriter::close();
    EXPECT_TRUE(storedFor("who").contains("\"value\":\"escrito mientras tanto\""));

    // Awaited only after the close, since the reload cannot go on until its delete has landed.
    // Awaiting it earlier would block on a disk that is still full.
    runTask(std::move(reload));
    // The hook refers to the local flag, so it is removed before the flag goes out of scope. The
    // pauses are set back as well, since they belong to the writer and not to this test.
    StoreWriter::setBeforeEachTransactionForTesting({});
    StoreWriter::setRetryPauses(500, 30000);
    EXPECT_EQ(PelmoTableField::getUniqueRowNumbers(table->fieldsOfThisTable()).size(), 3);
    db->exec("DELETE FROM ds_clientes");
}

// A change of "who" recomputes the table's label but must not rebuild the rows, or a typed value
// would be lost. Only a change in the text of the row source reloads them.
TEST_F(TableField, ATypedRowValueSurvivesAChangeTheLabelReads) {
    auto table =
        loadTable("<label>Lineas de [who.value]</label><sql>SELECT code, name FROM ds_clientes</sql>");
    auto qty = rowField(table, "qty", 2);
    runTask(qty->setProperty("value", "4"));
    runTask(who->setProperty("value", "Ana"));
    EXPECT_EQ(table->calculatedProperties.value("label"), "Lineas de Ana");
    auto after = rowField(table, "qty", 2);
    ASSERT_TRUE(after);
    // Compares the objects themselves: a new field with the value copied into it would pass the
    // next check but would leave holders of the old one with a dead field.
    EXPECT_EQ(after.get(), qty.get());
    EXPECT_EQ(after->calculatedProperties.value("value"), "4");
    EXPECT_FALSE(qty->isDetached());

    // A row source whose text changes reloads.
    table->properties.set("sql", "SELECT code, name FROM ds_clientes WHERE code = [who.value]");
    // The reference to "who" came into the source after loading, so the dependencies are collected
    // again before "who" changes.
    runTask(table->rebuildDependencies());
    // With "b" the source yields only Beto, who becomes row 0. The reference stands without quotes
    // in the SQL, so the value must be put in as a text.
    runTask(who->setProperty("value", "b"));
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0]");
    EXPECT_EQ(rowField(table, "cli", 0)->calculatedProperties.value("text"), "Beto");
}

TEST_F(TableField, AddRowNumbersAfterTheLargestAndEmptySqlKeepsRows) {
    // The source here is the expression '' and not a missing element: it evaluates to an empty
    // text, which counts as no source.
    auto table = loadTable("<sql>''</sql>");
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "");
    EXPECT_EQ(runTask(table->addRow()), 0);
    // Lists a row 3 that has no fields. The next number is the largest plus one, 3 + 1 = 4;
    // counting the two rows would give 2, and a later row would collide with 3.
    runTask(table->setProperty("tableRows", "[0,3]"));
    EXPECT_EQ(runTask(table->addRow()), 4);
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0,3,4]");
    EXPECT_EQ(table->calculatedProperties.value("currentRow"), "4");
    EXPECT_TRUE(rowField(table, "qty", 4));

    // A leftover data row, put in so that the reload below visibly empties the list while it keeps
    // the row numbers.
    table->datasourceRows = {sql::Row()};
    runTask(table->updateDatasource());
    EXPECT_TRUE(table->datasourceRows.isEmpty());
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0,3,4]");
    // Row 3 is missing here because it was only written into the list; fields exist just for the
    // rows addRow made.
    EXPECT_EQ(PelmoTableField::getUniqueRowNumbers(table->fieldsOfThisTable()), (QStringList{"0", "4"}));
}

TEST_F(TableField, ValidationChecksRowBoundsDuplicatesAndRowFields) {
    // A case gives the table's properties, the qty value of each row and the expected result. The
    // message is compared exactly, also when it is empty.
    struct Case {
        PropertyMap props;
        QStringList qtyValues; // one row each
        bool valid;
        QString message;
    };
    const QString dup = "El mismo valor no puede repetirse en más de una fila.";
    // A bound that is not a number is ignored. Values are compared after taking off the outer
    // quotes but without trimming: 'uva' equals uva, while "uva " with a blank differs. The rows
    // 1, 2, 1 show that equal values need not be neighbours. An empty duplicateMessage is used as
    // it is, and only a missing one gives the default text. A rule without a property, [qty],
    // checks nothing, and a hidden table is valid even with 1 row of the 5 required.
    const QList<Case> cases = {
        {PropertyMap::of({{"minNumberOfRows", "2"}}), {"1"}, false, "El numero de filas es menor a 2"},
        {PropertyMap::of({{"maxNumberOfRows", "1"}}), {"1", "2"}, false, "El numero de filas es mayor a 1"},
        {PropertyMap::of({{"maxNumberOfRows", "uno"}, {"minNumberOfRows", ""}}), {"1", "2"}, true, ""},
        {PropertyMap::of({{"noDuplicateField", "[qty.value]"}}), {"uva", "'uva'"}, false, dup},
        {PropertyMap::of({{"noDuplicateField", "[qty.value]"}}), {"uva", "uva "}, true, ""},
        // A computed value's quoted form is the typed text: compared as plain texts.
        {PropertyMap::of({{"noDuplicateField", "[qty.value]"}}), {"O'Brien", "'O''Brien'"}, false, dup},
        {PropertyMap::of({{"noDuplicateField", "[qty.value]"}}), {"'O''Brien'", "O''Brien"}, true, ""},
        {PropertyMap::of({{"noDuplicateField", "[qty.value]"}, {"required", "0"}}),
         {"1", "2", "1"},
         false,
         dup},
        {PropertyMap::of({{"noDuplicateField", " [qty.value] "}, {"duplicateMessage", ""}}),
         {"x", "x"},
         false,
         ""},
        {PropertyMap::of({{"noDuplicateField", "[qty.value]"}, {"duplicateMessage", "Repetido"}}),
         {"x", "x"},
         false,
         "Repetido"},
        {PropertyMap::of({{"noDuplicateField", "[qty]"}}), {"x", "x"}, true, ""},
        {PropertyMap::of({{"visible", "'0'"}, {"minNumberOfRows", "5"}}), {"1"}, true, ""},
        {PropertyMap::of({{"label", "Pedido"}}), {"1", ""}, false, "Este campo es requerido"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own table id, which is also the parent id of its row fields, so rows
        // of earlier cases are not counted in this one.
        const QString id = QString("t%1").arg(n++);
        auto table = make<PelmoTableField>(id, c.props);
        // The properties are copied as if already computed, with no formula run. That keeps the
        // quotes of a value such as '0' for the check to deal with.
        table->calculatedProperties = c.props;
        for (int row = 0; row < c.qtyValues.size(); ++row) {
            auto qty =
                make<PelmoTextField>("qty", PropertyMap::of({{"required", "1"}}), QString::number(row), id);
            // The field is not initialized, so its computed values are set by hand; validation
            // needs the required flag and the label from there.
            qty->calculatedProperties.set("required", "1");
            qty->calculatedProperties.set("label", "Cantidad");
            qty->calculatedProperties.set("value", c.qtyValues.at(row));
        }
        const ValidationResult r = runTask(table->validateField());
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(r.isValid, c.valid);
        EXPECT_EQ(r.message, c.message);
        // An error in a row field is named by the table's label and the field's label. An error of
        // the table itself is named by its id here, because those cases give no label.
        if (!c.valid)
            EXPECT_EQ(r.fieldId, c.message == "Este campo es requerido" ? "Pedido.Cantidad" : id);
    }
}

TEST_F(TableField, TheNoDuplicatesRuleIsAReferenceReadRowByRow) {
    auto table = loadTable("<label>Pedido</label><noDuplicateField>[qty.value]</noDuplicateField>");
    // Never computed at table level, where no row field exists.
    EXPECT_EQ(table->calculatedProperties.value("noDuplicateField"), "[qty.value]");
    // The table has no SQL source, so the two rows are added by hand and get the numbers 0 and 1.
    runTask(table->addRow());
    runTask(table->addRow());
    runTask(rowField(table, "qty", 0)->setProperty("value", "7"));
    runTask(rowField(table, "qty", 1)->setProperty("value", "7"));
    ValidationResult r = runTask(table->validateField());
    EXPECT_FALSE(r.isValid);
    EXPECT_EQ(r.fieldId, "Pedido");
    EXPECT_EQ(r.message, "El mismo valor no puede repetirse en más de una fila.");
    // With 7 and 8 the same table passes, so the verdict is worked out anew from the current row
    // values at each validation.
    runTask(rowField(table, "qty", 1)->setProperty("value", "8"));
    EXPECT_TRUE(runTask(table->validateField()).isValid);

    // A state stored while the rule was still computed holds "''": the definition's rule counts.
    table->calculatedProperties.set("noDuplicateField", "''");
    // Row 1 goes back from 8 to 7, equal to row 0. Were the stored '' taken as the rule, nothing
    // would be compared and the table would pass.
    runTask(rowField(table, "qty", 1)->setProperty("value", "7"));
    EXPECT_FALSE(runTask(table->validateField()).isValid);
}

// Fill data brings its own rows and must leave the row already there untouched.
TEST_F(TableField, FilledRowsAreAddedAfterTheExistingOnes) {
    auto table = loadTable("");
    runTask(table->addRow());
    QDomDocument doc;
    // The second row names tot before qty, so a fill that went by position and not by id would put
    // the 9 in the wrong field.
    doc.setContent(QStringLiteral("<field><id>lines</id><rows>"
                                  "<row><fields><field><id>qty</id><value>5</value></field></fields></row>"
                                  "<row><fields><field><id>tot</id><value>1</value></field>"
                                  "<field><id>qty</id><value>9</value></field></fields></row>"
                                  "</rows></field>"));
    runTask(table->loadWithFillInfo(doc.documentElement()));
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0,1,2]");
    EXPECT_EQ(rowField(table, "qty", 1)->calculatedProperties.value("value"), "5");
    EXPECT_EQ(rowField(table, "qty", 2)->calculatedProperties.value("value"), "9");
    // Row 0 stays empty: a fill that started again from the first row would have written the 5
    // here.
    EXPECT_EQ(rowField(table, "qty", 0)->calculatedProperties.value("value"), "");
}

// ---------------------------------------------------------------------------------------------

class GroupTotals : public FormFixture {
protected:
    // Builds a table with one total and a qty field per value, without loading or initializing
    // anything. A missing value leaves the property unset, which differs from an empty text: the
    // empty one counts as zero in a total, the unset one is an error. The property names must be
    // written exactly as here, groupFuncion1 included.
    std::shared_ptr<PelmoTableField> tableWith(const QString& id, const QString& function,
                                               const QString& column,
                                               const QList<std::optional<QString>>& values) {
        auto table = make<PelmoTableField>(
            id, PropertyMap::of({{"groupFuncion1", function}, {"groupField1", column}}));
        for (int row = 0; row < values.size(); ++row) {
            auto qty = make<PelmoTextField>("qty", {}, QString::number(row), id);
            if (values.at(row))
                qty->calculatedProperties.set("value", *values.at(row));
        }
        return table;
    }
};

TEST_F(GroupTotals, AggregatesKeepTheServersMinMaxRule) {
    struct Case {
        QString function;
        QList<std::optional<QString>> values;
        QString total;
    };
    // A blank counts as 0 and as a row: 10 + 5 + 0 = 15, and the average is 15 / 3 = 5. MIN and
    // MAX start from 0, so -4 and -1 give 0 for MIN, and 3 and 7 give 0 for MAX. Without rows the
    // average is 0 / 0, shown as NaN. Quotes are dropped wherever they stand, so '2'.5 reads as
    // 2.5, and the last case adds 7 + 3 - 0.5 + 1 + 2.5 + 100 + 0.5 + 1 = 114.5.
    const QList<Case> cases = {
        {"SUM", {"10", "'5'", ""}, "15.0"},
        {"AVG", {"10", "'5'", ""}, "5.0"},
        {"MIN", {"3", "7"}, "7.0"}, // the greatest of 0 and the values, as server forms expect
        {"MAX", {"3", "7"}, "0.0"}, // the least of 0 and the values
        {"MAX", {"-2", "5"}, "-2.0"},
        {"MIN", {"-4", "-1"}, "0.0"},
        {"SUM", {" 2.5 "}, "2.5"},
        {"SUM", {}, "0.0"},
        {"MIN", {}, "0.0"},
        {"MAX", {}, "0.0"},
        {"AVG", {}, "NaN"},
        {"SUM", {"1e21"}, "1e+21"},
        // The numerals a total reads: blanks around, a sign, a bare point on either side, an exponent.
        {"SUM", {"\t7\n", "+3", "-.5", "1.", "'2'.5", "1E2", "5e-1", "\r\f\v1 "}, "114.5"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto table = tableWith(QString("t%1").arg(n++), c.function, "[qty.value]", c.values);
        runTask(table->group("group1"));
        EXPECT_EQ(table->calculatedProperties.value("group1"), c.total) << c.function.toStdString();
        EXPECT_EQ(table->calculatedProperties.value("errorMessage"), "");
    }
}

// A row value left by a formula stopped by its budget: the totals over it have no answer either,
// nor a formula that reads them, nor the rule that no two rows hold the same value; all answer
// again once the row's formula does.
TEST_F(GroupTotals, ARowValueWithoutAnAnswerLeavesTheTotalsAndWhatReadsThemWithoutOne) {
    const QString stopped = QStringLiteral("La fórmula tardó demasiado y se detuvo");
    auto table = make<PelmoTableField>("t", PropertyMap::of({{"label", "Pedido"},
                                                             {"groupFuncion1", "SUM"},
                                                             {"groupField1", "[sub.value]"},
                                                             {"groupFuncion2", "AVG"},
                                                             {"groupField2", "[sub.value]"},
                                                             {"noDuplicateField", "[sub.value]"}}));
    // The table is not initialized, so its computed values are copied from the definition; the
    // label and the duplicate rule are read in the validation below.
    table->calculatedProperties = table->properties;
    QList<std::shared_ptr<BaseField>> lims;
    for (int row = 0; row < 2; ++row) {
        auto lim = make<PelmoTextField>("lim", {}, QString::number(row), "t");
        // The value is the number of steps in the formula below: 10 are done at once, two thousand
        // million run into the time budget.
        runTask(lim->setProperty("value", row == 0 ? "10" : "2000000000"));
        lims << lim;
        // The counted steps are multiplied by 0, so they cost time but do not change the result:
        // 100 for row 0 and 200 for row 1, once the formula finishes.
        auto sub = make<PelmoCalculatedField>(
            "sub",
            PropertyMap::of({{"formula", "100 * " + QString::number(row + 1) +
                                             " + (WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                             "FROM r LIMIT [lim.value]) SELECT count(*) FROM r) * 0"}}),
            QString::number(row), "t");
        runTask(sub->initializeField());
    }
    auto reader = make<PelmoCalculatedField>(
        "total", PropertyMap::of({{"formula", "[t.group1] + 0"}, {"value", "[t.group1] + 0"}}));
    // The totals come before the reader, whose formula needs group1 to have been tried already.
    runTask(table->groups());
    runTask(reader->initializeField());
    // Each names the row field that could not be computed.
    const QString named = QStringLiteral("No se pudo calcular sub. ") + stopped;
    for (const char* group : {"group1", "group2"}) {
        EXPECT_EQ(table->calculatedProperties.value(group), "") << group;
        EXPECT_EQ(unknownValue(*table, group), named) << group;
    }
    EXPECT_EQ(reader->calculatedProperties.value("errorMessage"), named);
    // The duplicate rule reads sub too. With one value unknown it cannot say that the rows differ,
    // so the table is invalid with the reason as its message.
    ValidationResult r = runTask(table->validateField());
    EXPECT_FALSE(r.isValid);
    EXPECT_EQ(r.message, named);

    // The shorter limit lets row 1 compute its 200. The sum is then 100 + 200 = 300 and the
    // average 300 / 2 = 150.
    runTask(lims[1]->setProperty("value", "10"));
    runTask(table->groups());
    EXPECT_EQ(table->calculatedProperties.value("group1"), "300.0");
    EXPECT_EQ(table->calculatedProperties.value("group2"), "150.0");
    EXPECT_EQ(unknownValue(*table, "group1"), "");
    // The reader is not initialized again: computing the totals is what refreshed it and cleared
    // its error.
    EXPECT_EQ(reader->calculatedProperties.value("value"), "300.0");
    EXPECT_EQ(reader->calculatedProperties.value("errorMessage"), "");
    EXPECT_TRUE(runTask(table->validateField()).isValid);
}

TEST_F(GroupTotals, ErrorsKeepThePreviousTotal) {
    // The second row's qty has no value at all, so the sum of the rows cannot be formed, although
    // the first row is a good number.
    auto missing = tableWith("m", "SUM", "[qty.value]", {"1", std::nullopt});
    missing->calculatedProperties.set("group1", "9.0");
    runTask(missing->group("group1"));
    EXPECT_EQ(missing->calculatedProperties.value("group1"), "9.0");
    // Kept, but no longer the rows' total: what reads it has no answer.
    EXPECT_FALSE(unknownValue(*missing, "group1").isEmpty());
    EXPECT_FALSE(missing->calculatedProperties.value("errorMessage").isEmpty());
    EXPECT_EQ(missing->properties.value("errorMessage"), missing->calculatedProperties.value("errorMessage"));

    // No earlier total exists in this table, so the failure must leave the property absent and not
    // write a 0 or an empty text.
    auto text = tableWith("w", "SUM", "[qty.value]", {"doce"});
    runTask(text->group("group1"));
    EXPECT_FALSE(text->calculatedProperties.contains("group1"));
    EXPECT_FALSE(text->calculatedProperties.value("errorMessage").isEmpty());

    // Only decimal numerals count.
    int n = 0;
    // Among these, 1e999 is well formed but too large for a double, ٣ is a digit outside ASCII,
    // and the no-break space after 1 is not accepted as a blank. A lone blank fails too, though an
    // empty text counts as 0.
    for (const char* bad : {"inf", "-inf", "nan", "NaN", "Infinity", "0x10", "1e999", ".", "1e", "e5", "+-1",
                            "1 2", "1e+", "1.2.3", "٣", "1\u00a0", " "}) {
        // The first row holds a good 1, so the old total staying at 9.0 shows that one bad value
        // stops the whole sum and is not skipped.
        auto odd = tableWith(QString("n%1").arg(n++), "SUM", "[qty.value]", {"1", QString(bad)});
        odd->calculatedProperties.set("group1", "9.0");
        runTask(odd->group("group1"));
        EXPECT_EQ(odd->calculatedProperties.value("group1"), "9.0") << bad;
        // The seller reads words; the toolkit's error goes to the log.
        EXPECT_EQ(
            odd->calculatedProperties.value("errorMessage"),
            QStringLiteral("No se pudo calcular %1. El resultado no es un número").arg(odd->displayName()))
            << bad;
        EXPECT_EQ(unknownValue(*odd, "group1"), odd->calculatedProperties.value("errorMessage")) << bad;
    }

    // A group field without a property name is an error here, unlike in the duplicate rule, where
    // [qty] is ignored.
    auto noDot = tableWith("d", "SUM", "[qty]", {"1"});
    runTask(noDot->group("group1"));
    EXPECT_FALSE(noDot->calculatedProperties.value("errorMessage").isEmpty());

    // The last of several references counts; other names and functions compute nothing.
    auto two = tableWith("two", "SUM", "[nada.value] [qty.value]", {"1", "2"});
    // The reference to qty stands last, so the total is 1 + 2 = 3. The unknown field before it
    // does no harm.
    runTask(two->group("group1"));
    EXPECT_EQ(two->calculatedProperties.value("group1"), "3.0");
    runTask(two->group("group6"));
    runTask(two->group(""));
    EXPECT_FALSE(two->calculatedProperties.contains("group6"));
}

TEST_F(GroupTotals, AFieldWhoseDefinitionComesToReadATotalIsRefreshedFromThen) {
    auto table = tableWith("lines", "SUM", "[qty.value]", {"2", "3"});
    // Registered with no table: only its definition's text says it reads a total.
    auto late = make<PelmoTextField>("late");
    runTask(table->group("group1"));
    EXPECT_FALSE(late->calculatedProperties.contains("visible"));
    // The total is 2 + 3 = 5, so the first condition gives 1 and the second 0. The definition is
    // changed directly, and the field is found by its text the next time the total is computed.
    for (const auto& [visible, shown] : {std::pair{"CAST([lines.group1] AS REAL) > 4", "1"},
                                         std::pair{"CAST([lines.group1] AS REAL) > 9", "0"}}) {
        late->properties.set("visible", visible);
        runTask(table->group("group1"));
        EXPECT_EQ(late->calculatedProperties.value("visible"), shown) << visible;
    }
    // A text that names the table without one of its five totals reads none.
    late->calculatedProperties.set("visible", "x");
    // One text has a sixth total, one lacks the closing bracket and one reads another property.
    // The x set before stays as it is, which shows that the field was not recomputed at all.
    for (const char* visible : {"[lines.group6] > 0", "[lines.group1 > 0", "[lines.value] > 0"}) {
        late->properties.set("visible", visible);
        runTask(table->group("group1"));
        EXPECT_EQ(late->calculatedProperties.value("visible"), "x") << visible;
    }
}

TEST_F(GroupTotals, ReadersOfATotalAreRefreshed) {
    auto table = tableWith("lines", "SUM", "[qty.value]", {"2", "3"});
    table->properties.set("groupFuncion2", "COUNT");
    table->properties.set("groupField2", "[qty.value]");
    auto total = make<PelmoCalculatedField>("total", PropertyMap::of({{"formula", "[lines.group1] * 10"}}));
    // Initialized while group1 does not exist yet, so the 50 expected below can only come from the
    // refresh that follows the total.
    runTask(total->initializeField());
    auto note =
        make<PelmoTextField>("note", PropertyMap::of({{"visible", "CAST([lines.group1] AS REAL) > 4"}}));
    runTask(note->initializeField());
    runTask(table->group("group1"));
    EXPECT_EQ(total->calculatedProperties.value("value"), "50.0");
    EXPECT_EQ(note->calculatedProperties.value("visible"), "1");

    // An unknown function stores nothing but still refreshes the readers.
    auto qty = PelmoTableField::getFieldsOfRow("g", 3, 7, 12, "lines", "0", 99).first();
    // Written straight into the computed values, which refreshes nothing by itself, so the total
    // is computed again: 0 + 3 = 3 is no longer over 4, and the note is hidden.
    qty->calculatedProperties.set("value", "0");
    runTask(table->group("group1"));
    runTask(table->group("group2"));
    EXPECT_FALSE(table->calculatedProperties.contains("group2"));
    EXPECT_EQ(note->calculatedProperties.value("visible"), "0");
}

TEST_F(GroupTotals, TablesReadingEachOthersTotalsRefreshOnce) {
    auto a = tableWith("ta", "SUM", "[qty.value]", {"1"});
    auto b = tableWith("tb", "SUM", "[qty.value]", {"2"});
    // Each one's visibility reads the other's total: a refresh of one refreshes the other, which
    // must not come back into the first without end.
    a->properties.set("visible", "[tb.group1] >= 0");
    b->properties.set("visible", "[ta.group1] >= 0");
    runTask(a->group("group1"));
    EXPECT_EQ(a->calculatedProperties.value("group1"), "1.0");
    // Only the total of the first table was asked for. The second has its 2.0 because the refresh
    // reached it and computed its total too, and the test ending at all shows that the chain
    // stopped there.
    EXPECT_EQ(b->calculatedProperties.value("group1"), "2.0");
    EXPECT_EQ(a->calculatedProperties.value("errorMessage"), "");
}
