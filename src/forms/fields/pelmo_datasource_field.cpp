/*
 * Implements a choice field whose options are rows. The externalSource property picks where they
 * come from: "0" builds a SELECT over a table, "2" takes one row already loaded by the parent
 * table field, and "3" runs a query text. Set-up and recomputes lead to getDatasourceData, which
 * loads the rows, settles the choice and stores the state if the choice changed. Errors on that
 * path are recorded on the field instead of reaching the caller. Statement results are shared
 * through a static cache keyed by the SQL text.
 */
#include "forms/fields/pelmo_datasource_field.h"

#include "forms/fields/field_setup.h"

#include "core/errors.h"
#include "forms/fields/filled_xml.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/formula_failure.h"
#include "forms/recompute_guard.h"
#include "forms/row_source.h"
#include "forms/window_budget.h"
#include "records/datasource.h"
#include "records/form_field.h"

#include <QDomElement>
#include <QSet>
#include <algorithm>
#include <sqlite3.h>

namespace {

// Exists for its initialiser, which runs at program start and registers forgetRows with the cache
// clear-up of BaseField; the value itself is not read.
[[maybe_unused]] const bool kRowsClearWithFormulas =
    BaseField::addCacheClearUp(&PelmoDatasourceField::forgetRows);

const QString kValue = QStringLiteral("value");
const QString kText = QStringLiteral("text");

// Accepts surrounding spaces but nothing else: " 12 " gives 12, while an empty text or "1a"
// throws. `what` only names the property in the message.
qint64 toInteger(const QString& text, const QString& what) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw PelmoError(
            QStringLiteral("FormatException: Invalid radix-10 number (%1: \"%2\")").arg(what, text));
    return n;
}
} // namespace

PelmoDatasourceField::PelmoDatasourceField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("filter"), QStringLiteral("visible")}) {}

// Fill data is not applied to this field: its choice comes from the rows and from stored state.
QCoro::Task<> PelmoDatasourceField::loadWithFillInfo(QDomElement) {
    co_return;
}

// An unknown source or one without a table name gives an empty text here, not an error.
QCoro::Task<QString> PelmoDatasourceField::loadTableName(qint64 id) {
    const auto source = co_await DatasourceDatabaseHandler::getById(id);
    co_return source ? source->tableName.value_or(QString()) : QString();
}

// The column in the result rows that holds the value. Source "0" names its columns in valueColumn
// and textColumn; the other sources use queryValue and queryText.
QString PelmoDatasourceField::valueColumnName() const {
    return properties.value(QStringLiteral("externalSource")) == QStringLiteral("0")
               ? properties.value(QStringLiteral("valueColumn"))
               : properties.value(QStringLiteral("queryValue"));
}

QString PelmoDatasourceField::textColumnName() const {
    return properties.value(QStringLiteral("externalSource")) == QStringLiteral("0")
               ? properties.value(QStringLiteral("textColumn"))
               : properties.value(QStringLiteral("queryText"));
}

QCoro::Task<> PelmoDatasourceField::initializeField() {
    auto self = shared_from_this();
    // C++ does not allow co_await inside a catch block, so the catch only keeps the error text and
    // recordError is awaited after it.
    bool failed = false;
    QString error;
    try {
        writeKeyProperties();
        const QString origin = properties.value(QStringLiteral("origin"));
        // An empty origin is read as -1 because toInteger would throw on an empty text; a text
        // that is not a number still ends the set-up with an error.
        const qint64 originId =
            toInteger(origin.isEmpty() ? QStringLiteral("-1") : origin, QStringLiteral("origin"));
        properties.set(QStringLiteral("tableName"), co_await loadTableName(originId));
        properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
        // In the definition, value and text hold column names, not a choice. They are copied out
        // here because the choice is later written under those same two names.
        properties.set(QStringLiteral("valueColumn"), properties.value(kValue));
        properties.set(QStringLiteral("textColumn"), properties.value(kText));
        // loadRows builds its SELECT from the calculated copies, so the names have to be there as
        // well.
        calculatedProperties.set(QStringLiteral("valueColumn"),
                                 properties.value(QStringLiteral("valueColumn")));
        calculatedProperties.set(QStringLiteral("textColumn"),
                                 properties.value(QStringLiteral("textColumn")));
        // A repeated set-up re-copies the definition (the column names) over the choice; the
        // choice made so far is put back so that the query can keep it while it is still offered.
        const auto previousValue = calculatedProperties.get(kValue);
        const auto previousText = calculatedProperties.get(kText);
        // A value equal to the column name is the definition's text left by set-up, not something
        // that was chosen.
        const bool hadChoice =
            previousValue && !previousValue->isEmpty() && *previousValue != valueColumnName();
        co_await initializeProperties(true);
        // The flag is set further down, so a first set-up skips this; a repeated one lays the
        // stored state over the definition.
        if (properties.value(QStringLiteral("isInitialized")) == QStringLiteral("1")) {
            FormFieldDatabaseHandler handler;
            const auto stored = co_await handler.get(fieldKey.toJson());
            if (stored) {
                const QVariant json = OrderedJson::read(stored->json);
                const auto map = json.value<OrderedJson::Object>();
                for (const auto& [name, member] : map) {
                    if (name != QStringLiteral("calculatedProperties") &&
                        name != QStringLiteral("properties"))
                        continue;
                    PropertyMap& target =
                        name == QStringLiteral("properties") ? properties : calculatedProperties;
                    for (const auto& [k, v] : member.value<OrderedJson::Object>()) {
                        // Only texts and nulls are accepted. A number in the stored JSON ends the
                        // set-up with an error, and the entries copied before it stay.
                        if (v.isValid() && v.metaType().id() != QMetaType::QString)
                            throw PelmoError(
                                QStringLiteral("type is not a subtype of type 'String' in type cast"));
                        target.set(k, v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
                    }
                }
            }
        }
        // Has to follow the stored state, so that the choice held in memory wins over an older one
        // read from the database.
        if (hadChoice) {
            calculatedProperties.set(kValue, previousValue);
            calculatedProperties.set(kText, previousText);
        }
        properties.set(QStringLiteral("isInitialized"), QStringLiteral("1"));
        // Records its own errors and then returns no rows, so isLoading is cleared below even when
        // the query fails.
        co_await getDatasourceData();
        properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
        co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed)
        co_await recordError(error);
}

QCoro::Task<> PelmoDatasourceField::updateDatasource() {
    // initializeField records its own errors.
    co_await initializeField();
}

namespace {
// The rows of a statement, read once until the data-source tables change. A statement stopped by
// its budget is not run again until then either, unless the window can give it more time than it had.
QCoro::Task<QList<sql::Row>> cachedRows(QString sqlText) {
    // The key is the complete statement: fields that build the same text share the rows, and a
    // different filter gets its own entry. An empty result is cached like any other.
    auto& cache = PelmoDatasourceField::getDatasourceDataCache;
    const auto cached = cache.constFind(sqlText);
    if (cached != cache.cend())
        co_return *cached;
    auto& stopped = PelmoDatasourceField::stoppedQueries;
    // Read once before the query, so the number compared here is the same one noted below if the
    // query is stopped.
    const int offer = WindowBudget::offer(WindowBudget::Kind::RowSource);
    const auto stoppedAt = stopped.constFind(sqlText);
    // Throws the same code as a real interruption, so a caller handles both cases alike.
    if (stoppedAt != stopped.cend() && !WindowBudget::worthAgain(offer, *stoppedAt))
        throw sql::SqlError(QStringLiteral("a row source ran past its time limit: ") + sqlText,
                            SQLITE_INTERRUPT);
    QList<sql::Row> rows;
    try {
        rows = co_await RowSource::query(sqlText);
    } catch (const sql::SqlError& e) {
        // Only interruptions are remembered; after any other SQL error the next call runs the
        // statement again. The maximum keeps the largest budget that was not enough: with 200
        // noted and 500 now failing, 500 stays.
        if (e.code() == SQLITE_INTERRUPT)
            stopped[sqlText] = std::max(stopped.value(sqlText), offer);
        throw;
    }
    cache.insert(sqlText, rows);
    co_return rows;
}

// A filter or query stopped by its time budget has no text: the rows are not read without it,
// the choice stays, and the field shows why.
void throwIfUnanswered(const BaseField& field, const QString& formula) {
    const QString failure = formulaFailure(field, formula);
    if (!failure.isEmpty())
        throw PelmoError(failure);
}
} // namespace

// Brings the rows for the current source and throws on failure; getDatasourceData is where that is
// caught. Each branch clears the error message only after its rows are in. An externalSource with
// no branch gives no rows and leaves the message as it is.
QCoro::Task<QList<sql::Row>> PelmoDatasourceField::loadRows() {
    const QString origin = properties.value(QStringLiteral("externalSource"));
    QList<sql::Row> result;
    if (origin == QStringLiteral("0")) {
        const QString filterDefinition = properties.value(QStringLiteral("filter"));
        const bool filterIsFormula = co_await isFormula(QStringLiteral("filter"), filterDefinition);
        if (filterIsFormula) {
            // The result goes to the calculated copy, and the definition keeps the formula for the
            // next run. A filter that is not a formula is used as it is held.
            calculatedProperties.set(
                QStringLiteral("filter"),
                co_await calculateFormula(filterDefinition, formulaUse(QStringLiteral("filter"))));
            throwIfUnanswered(*this, filterDefinition);
        }
        const QString v = calculatedProperties.value(QStringLiteral("valueColumn"));
        const QString t = calculatedProperties.value(QStringLiteral("textColumn"));
        const QString n = calculatedProperties.value(QStringLiteral("tableName"));
        // Each column is cast to text but keeps its own name, so the rows can be read by
        // valueColumnName and textColumnName. With columns id and name on table items: SELECT
        // DISTINCT CAST(id AS TEXT) id, CAST(name AS TEXT) name FROM items.
        QString sqlText = QStringLiteral("SELECT DISTINCT CAST(") + v + QStringLiteral(" AS TEXT) ") + v +
                          QStringLiteral(", CAST(") + t + QStringLiteral(" AS TEXT) ") + t +
                          QStringLiteral(" FROM ") + n;
        const QString filter = calculatedProperties.value(QStringLiteral("filter"));
        if (!filter.isEmpty())
            sqlText += QStringLiteral(" WHERE ") + sanitizeWhereClause(filter) + QLatin1Char(' ');
        const auto order = calculatedProperties.get(QStringLiteral("order"));
        // "-1" stands for no ordering, as does a missing property.
        if (calculatedProperties.contains(QStringLiteral("order")) &&
            order.value_or(QString()) != QStringLiteral("-1"))
            sqlText += QStringLiteral(" ORDER BY ") + order.value_or(QString());
        result = co_await cachedRows(sqlText);
        co_await setErrorMessage(QString());
    } else if (origin == QStringLiteral("2")) {
        // The table's key is this field's key with the table's id, and with the parent and row
        // parts set to the texts of a field that sits in no table.
        FieldKey tableKey = fieldKey.withFieldId(parentFieldId);
        tableKey.parentFieldId = QStringLiteral("null");
        tableKey.rowNumber = QStringLiteral("-1");
        const auto entry = formFields.value(tableKey);
        auto* table = qobject_cast<PelmoTableField*>(entry.get());
        if (!table)
            throw PelmoError(QStringLiteral("Null check operator used on a null value: table %1 not found")
                                 .arg(parentFieldId));
        // A table without rows is not an error: the result stays empty, and assignDatasourceData
        // then clears the choice.
        if (!table->datasourceRows.isEmpty()) {
            // A field of row n reads data row n (the table builds row n from it); outside a row,
            // the table's current row.
            bool ownRow = false;
            // Row numbers start at 0, so "3" reads the fourth data row; "-1" or a text that is no
            // number falls back to currentRow.
            qint64 index = rowNumber.toLongLong(&ownRow);
            if (!ownRow || index < 0)
                index = toInteger(table->calculatedProperties.value(QStringLiteral("currentRow")),
                                  QStringLiteral("currentRow"));
            // Checked here because QList::at needs a valid index. With four rows, 0 to 3 pass and
            // 4 becomes an error shown on the field.
            if (index < 0 || index >= table->datasourceRows.size())
                throw PelmoError(
                    QStringLiteral("RangeError (index): Invalid value: Not in inclusive range 0..%1: %2")
                        .arg(table->datasourceRows.size() - 1)
                        .arg(index));
            const sql::Row& data = table->datasourceRows.at(int(index));
            const QString qv = calculatedProperties.value(QStringLiteral("queryValue"));
            const QString qt = calculatedProperties.value(QStringLiteral("queryText"));
            // Builds a one-row result under the names that assignDatasourceData looks up for this
            // source. A column the table's data does not have gives the text "null" instead of an
            // error.
            auto columns = std::make_shared<const QStringList>(QStringList{qv, qt});
            const QString valueCell = data.contains(qv)
                                          ? RowSource::cellText(data, qv, QStringLiteral("null"))
                                          : QStringLiteral("null");
            const QString textCell = data.contains(qt) ? RowSource::cellText(data, qt, QStringLiteral("null"))
                                                       : QStringLiteral("null");
            result.append(sql::Row(columns, QVariantList{valueCell, textCell}));
        }
        co_await setErrorMessage(QString());
    } else if (origin == QStringLiteral("3")) {
        const QString queryDefinition = properties.value(QStringLiteral("queryId"));
        const bool queryIsFormula = co_await isFormula(QStringLiteral("queryId"), queryDefinition);
        if (queryIsFormula) {
            calculatedProperties.set(
                QStringLiteral("queryId"),
                co_await calculateFormula(queryDefinition, formulaUse(QStringLiteral("queryId"))));
            throwIfUnanswered(*this, queryDefinition);
        }
        const QString sqlText = calculatedProperties.value(QStringLiteral("queryId"));
        result = co_await cachedRows(sqlText);
        co_await setErrorMessage(QString());
    }
    co_return result;
}

QCoro::Task<QList<sql::Row>> PelmoDatasourceField::getDatasourceData() {
    // Loading and assigning both suspend, so the field holds itself until the end.
    auto self = shared_from_this();
    QList<sql::Row> result;
    bool failed = false;
    QString error;
    try {
        // Taken before the load, because assignDatasourceData changes both and the comparison
        // below needs the earlier texts.
        const QString oldValue = calculatedProperties.value(kValue);
        const QString oldText = calculatedProperties.value(kText);
        result = co_await loadRows();
        const bool chosen = co_await assignDatasourceData(result);
        if (calculatedProperties.value(kValue) != oldValue || calculatedProperties.value(kText) != oldText) {
            co_await storeState();
            // chosen is false only when no rows came back, so this extra pass runs when the choice
            // has just been emptied.
            if (!chosen)
                co_await updateDependents();
        }
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed) {
        // When loadRows throws, assignDatasourceData is not reached, so the choice held before the
        // load stays.
        co_await recordError(error);
        co_return QList<sql::Row>();
    }
    co_return result;
}

// Settles the choice against fresh rows: without a choice the first row, else the row with the
// same value, else the first row again. With "7" held and rows 5 and 9, row 5 is taken. Returns
// true whenever there are rows, even if nothing changed.
QCoro::Task<bool> PelmoDatasourceField::assignDatasourceData(QList<sql::Row> rows) {
    auto self = shared_from_this();
    const QString c = valueColumnName();
    const QString d = textColumnName();
    // Decides how a NULL cell reads: as the text "null" for a query source, as empty text
    // otherwise.
    const QString nullText = properties.value(QStringLiteral("externalSource")) == QStringLiteral("3")
                                 ? QStringLiteral("null")
                                 : QString();
    const QString oldValue = calculatedProperties.value(kValue);
    const QString oldText = calculatedProperties.value(kText);
    // Sets nothing when value and text are both unchanged. The lambda is a coroutine that captures
    // by reference, so it has to be awaited while this function's frame is alive, as each call
    // below does.
    auto choose = [&](const sql::Row& row) -> QCoro::Task<> {
        const QString rowValue = RowSource::cellText(row, c, nullText);
        const QString rowText = RowSource::cellText(row, d, nullText);
        if (rowValue == oldValue && rowText == oldText)
            co_return;
        co_await setProperty(kValue, rowValue);
        co_await setProperty(kText, rowText);
    };
    if (!rows.isEmpty()) {
        const QString value = calculatedProperties.value(kValue);
        if (value == c || value.isEmpty()) {
            // Right after set-up (the column name) or without a choice: the first row.
            co_await choose(rows.first());
            co_return true;
        }
        for (const sql::Row& row : rows) {
            // The first match wins when several rows share a value. A row with the same value but
            // a new text still updates the text.
            if (RowSource::cellText(row, c, nullText) == value) {
                co_await choose(row);
                co_return true;
            }
        }
        // The choice is gone: the first row instead of no choice at all.
        co_await choose(rows.first());
        co_return true;
    }
    // No rows at all: value and text are emptied together, and only if one of them held something.
    if (!oldValue.isEmpty() || !oldText.isEmpty()) {
        co_await setProperty(kValue, QString());
        co_await setProperty(kText, QString());
    }
    co_return false;
}

QCoro::Task<> PelmoDatasourceField::updateDependents() {
    auto self = shared_from_this();
    // Names and watchers are copied because each recompute below may suspend and change the
    // originals during the loop.
    const QStringList names = properties.keys();
    const QList<FieldDependency> watchers = dependents;
    for (const auto& d : watchers) {
        for (const QString& name : names) {
            // A watcher is recomputed once for each of this field's properties it watches, so one
            // that reads both value and text gets two calls.
            if (!d.propertyNames.contains(name))
                continue;
            // Watchers are held weakly: one that is gone or detached is skipped, and the locked
            // pointer keeps the others alive while they recompute.
            auto field = d.field.lock();
            if (!field || field->isDetached())
                continue;
            co_await field->recompute(Recompute::SourceRowsChanged);
        }
    }
}

BaseField::FormulaUse PelmoDatasourceField::formulaUse(const QString& key) const {
    // The texts the option query is built from.
    static const QSet<QString> sql{QStringLiteral("filter"),     QStringLiteral("queryId"),
                                   QStringLiteral("order"),      QStringLiteral("valueColumn"),
                                   QStringLiteral("textColumn"), QStringLiteral("tableName")};
    return sql.contains(key) ? FormulaUse::Sql : FormulaUse::Shown;
}

// Picks how much to redo for each cause: a guarded reload when something watched or the field's
// own formula changed, a plain reload when source rows or a watched total changed, and the whole
// set-up when form totals changed. Other causes do nothing.
QCoro::Task<> PelmoDatasourceField::recompute(Recompute cause) {
    switch (cause) {
    case Recompute::WatchedValueSet:
    case Recompute::OwnFormulaChanged:
        co_await reloadBounded();
        break;
    case Recompute::WatchedFormulaChanged:
        // Its own update runs once more after the reload: what the reload chose feeds its formulas.
        co_await reloadBounded();
        co_await update();
        break;
    case Recompute::SourceRowsChanged:
    case Recompute::WatchedTotalChanged:
        co_await getDatasourceData();
        break;
    case Recompute::FormTotalsChanged:
        // Set-up again, not just a reload: it also looks up the table name and reads the stored
        // state before it loads the rows.
        co_await updateDatasource();
        break;
    default:
        break;
    }
}

QCoro::Task<> PelmoDatasourceField::sourcesPass(Sources) {
    co_await updateDatasource();
}

// Reloads only if the guard allows it, and otherwise returns without an error. The guard is a
// local of the coroutine, so it stays held until the load has finished, suspensions included.
QCoro::Task<> PelmoDatasourceField::reloadBounded() {
    RecomputeGuard guard(this, QStringLiteral("datasource"));
    if (guard)
        co_await getDatasourceData();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoDatasourceField::fromMap(OrderedJson::Object map,
                                                                      bool recalculate) {
    // argsFromMap has to come first: the map is moved away in the restoreState call.
    auto field = BaseField::create<PelmoDatasourceField>(BaseField::argsFromMap(map));
    // The two column names are restored with the choice because loadRows reads them from the
    // calculated properties.
    QList<RestoredProperty> restored{{QStringLiteral("valueColumn"), std::nullopt},
                                     {QStringLiteral("textColumn"), std::nullopt},
                                     {QStringLiteral("value"), std::nullopt},
                                     {QStringLiteral("text"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored), true);
    co_return field;
}

QCoro::Task<QString> PelmoDatasourceField::toFilledFieldXml() {
    using namespace FilledXml;
    // A field without a choice is written with both elements empty.
    co_return simple(*this, QStringLiteral("datasource"),
                     {{QLatin1String("value"), orEmpty(*this, QStringLiteral("value"))},
                      {QLatin1String("text"), orEmpty(*this, QStringLiteral("text"))}});
}
