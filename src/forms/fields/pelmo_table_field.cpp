/*
 * Calculates the table's sql definition, queries it and turns each result row into field objects
 * that live in the shared formFields registry, not in the table. The table itself keeps the result
 * rows, the row numbers as a JSON list in tableRows, and the last sql text it loaded, which
 * decides whether a later update may keep the rows. Totals group1 to group5 are folded over a
 * column of the row fields and then pushed to the fields that read them. Validation, filling and
 * export to XML walk the same registry. Rows must stand before totals are taken, so the update
 * passes load first and call groups() after.
 */
#include "forms/fields/pelmo_table_field.h"

#include "core/coalesced_run.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/ordered_json.h"
#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"
#include "forms/form_engine.h"
#include "forms/form_model.h"
#include "forms/form_screen_busy.h"
#include "forms/formula_engine.h"
#include "forms/formula_failure.h"
#include "forms/recompute_guard.h"
#include "forms/row_source.h"
#include "forms/store_batch.h"
#include "records/form_field.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <map>

namespace {
// Takes the arguments by value, so the constructor can move them in, and overwrites id and
// parentField with what the definitions say before BaseField sees them.
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    args.parentField = args.properties.value(QStringLiteral("parentField"));
    return args;
}

// Captures the text between brackets: "[price.value]" gives "price.value". "[]" does not match,
// since at least one character is needed. Static, so the pattern is built once and shared by
// validation and totals.
const QRegularExpression& referencePattern() {
    static const QRegularExpression re(QStringLiteral("\\[([^\\]]+)\\]"));
    return re;
}

// Whether the text is a decimal numeral with blanks around it (space, tab, line feed, vertical
// tab, form feed, carriage return): an optional sign, digits with an optional point and digits,
// or a point and digits, then an optional exponent. Only such a text counts as a number of a
// total: the toolkit would also read "inf", "nan" and hexadecimal. Read by hand: a total reads
// every row's value at each edit.
bool isDecimalNumeral(QStringView s) {
    const auto blank = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u' ' || (u >= u'\t' && u <= u'\r');
    };
    const auto digit = [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; };
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && blank(s[i]))
        ++i;
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    // Start positions are kept so that an empty run of digits can be told from a filled one: "5."
    // passes on its whole digits, ".5" on its fraction, and "." alone fails.
    const qsizetype whole = i;
    while (i < n && digit(s[i]))
        ++i;
    const bool wholeDigits = i > whole;
    if (i < n && s[i] == u'.') {
        const qsizetype fraction = ++i;
        while (i < n && digit(s[i]))
            ++i;
        if (!wholeDigits && i == fraction)
            return false;
    } else if (!wholeDigits) {
        return false;
    }
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        // An exponent mark must be followed by digits, so "1e" and "1e+" are refused.
        const qsizetype exponent = i;
        while (i < n && digit(s[i]))
            ++i;
        if (i == exponent)
            return false;
    }
    while (i < n && blank(s[i]))
        ++i;
    // Something left over makes the text no numeral: "1 2" stops at the 2 and "0x10" at the x.
    return i == n;
}

// One row's value in a total: the empty text is 0; otherwise, with every single quote removed, a
// decimal numeral. Raises the toolkit's FormatException for anything else.
double totalTerm(const QString& value) {
    // Only a text with no characters counts as 0. Blanks alone, or a pair of quotes with nothing
    // between them, go on to the numeral test and are refused there.
    if (value.isEmpty())
        return 0;
    // Declared outside the block below because digits may become a view into it and is still read
    // after that block ends. A value without quotes is viewed in place, with no copy.
    QString unquoted;
    QStringView digits = value;
    if (value.contains(QLatin1Char('\''))) {
        unquoted = value;
        unquoted.remove(QLatin1Char('\''));
        digits = unquoted;
    }
    bool ok = isDecimalNumeral(digits);
    double x = 0;
    if (ok)
        x = digits.trimmed().toDouble(&ok);
    // A well-formed numeral may still be too large for a double: "1e999" passes the reading by
    // hand and is refused here.
    if (!ok || !std::isfinite(x))
        throw PelmoError(QStringLiteral("FormatException: Invalid double\n") + digits.toString());
    return x;
}

// Whether a text refers to one of a table's totals: "[", the table's id, ".group", a digit from 1
// to 5 and "]" anywhere in it.
bool refersToTotals(const QString& text, const QString& needle) {
    // The needle ends in ".group", so the digit and the bracket are tested by position:
    // "[t1.group2]" is found, "[t1.group12]" is not, because a 2 follows the 1. The search resumes
    // one character after a miss, so an unsuitable reference does not hide a later suitable one.
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
        const qsizetype digit = at + needle.size();
        if (digit + 1 < text.size() && text.at(digit) >= u'1' && text.at(digit) <= u'5' &&
            text.at(digit + 1) == u']')
            return true;
    }
    return false;
}

// Which tables' totals a field's definitions read, as far as asked, kept under the stamp of its
// definitions: a total's refresh walks every field of the form at each edit, and then reads no
// text of a field whose definitions did not change.
struct TotalsRead {
    // Tells whether the entry still belongs to the field at this address. It does not keep the
    // field alive.
    std::weak_ptr<BaseField> field;
    quint64 stamp = 0;
    QList<std::pair<QString, bool>> byTable;
};
// Keyed by raw address, so an entry can outlast its field. readsTotalsOf checks the owner before
// it trusts one, and updateFormFieldsDependentOnTableGroups empties the map once it outgrows the
// registry: with 100 fields, at more than 1224 entries.
QHash<const BaseField*, TotalsRead> totalsRead;

// The value itself is of no use: initializing it at program start registers the clearing with
// BaseField.
[[maybe_unused]] const bool kTotalsReadClearWithFormulas =
    BaseField::addCacheClearUp([] { totalsRead.clear(); });

// Whether one of the field's sqlSelectProperties definitions refers to a total of the table
// `tableId` ("[" + tableId + ".group" being `needle`).
bool readsTotalsOf(const std::shared_ptr<BaseField>& field, const QString& tableId, const QString& needle) {
    // The first question about a field creates an empty entry here. Its weak pointer has no owner,
    // so it differs from the field and the entry is filled below.
    TotalsRead& known = totalsRead[field.get()];
    // Two pointers share an owner when neither orders before the other. This also works on an
    // expired pointer, so a new field that was given a dead one's address is not taken for it.
    const bool same = !known.field.owner_before(field) && !field.owner_before(known.field) &&
                      known.stamp == field->properties.stamp();
    if (!same) {
        known.field = field;
        known.stamp = field->properties.stamp();
        known.byTable.clear();
    }
    for (const auto& [table, reads] : known.byTable)
        if (table == tableId)
            return reads;
    bool reads = false;
    for (const QString& name : field->sqlSelectProperties()) {
        const PropertyMap::Entry* definition = field->properties.find(name);
        if (definition && definition->second && refersToTotals(*definition->second, needle)) {
            reads = true;
            break;
        }
    }
    // The negative answer is kept too. Most of the saving comes from fields that read no total,
    // since their texts need not be searched again.
    known.byTable.append({tableId, reads});
    return reads;
}

// Writes the list that addRow and rowNumbers read back: 0, 1, 2 gives "[0,1,2]", and no rows give
// "[]", not an empty text.
QString rowsJson(const QList<int>& numbers) {
    QStringList parts;
    parts.reserve(numbers.size());
    for (int n : numbers)
        parts << QString::number(n);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// A whole decimal number, or nothing.
std::optional<qint64> decimalInteger(const std::optional<QString>& text) {
    // For the row limits, nothing means no limit: a missing, empty or non-integer text such as
    // "2.5" switches that check off in validateField.
    if (!text || text->isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 n = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The number of a total's name: "1" for "group1" up to "5"; empty for any other name.
QString totalNumber(const QString& key) {
    // Doubles as the test for whether a key names a total at all: "group6" and "group12" both give
    // the empty text, and the callers then leave the key alone.
    const bool total =
        key.size() == 6 && key.startsWith(QLatin1String("group")) && key.at(5) >= u'1' && key.at(5) <= u'5';
    return total ? key.right(1) : QString();
}

// Only a plain or a quoted zero hides the table; whatever else the calculated value holds counts
// as shown.
bool hidden(const BaseField& f) {
    const QString v = f.calculatedProperties.value(QStringLiteral("visible"));
    return v == QStringLiteral("0") || v == QStringLiteral("'0'");
}
} // namespace

PelmoTableField::PelmoTableField(Args args)
    : BaseField(withId(std::move(args)),
                {QStringLiteral("visible"), QStringLiteral("sql"), QStringLiteral("noDuplicateField"),
                 QStringLiteral("duplicateMessage")}) {}

QCoro::Task<> PelmoTableField::initializeField() {
    // Calculated values mean the field was set up before; a second run would reset tableRows and
    // load again.
    if (!calculatedProperties.isEmpty())
        co_return;
    // Holds a reference for the length of the coroutine, so that the table cannot be destroyed
    // while it is suspended. The other coroutines here do the same.
    auto self = shared_from_this();
    writeKeyProperties();
    // Seeded before initializeProperties, so that the calculation starts from a loading table
    // without rows.
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    properties.set(QStringLiteral("currentRow"), QStringLiteral("0"));
    properties.set(QStringLiteral("tableRows"), QString());
    co_await initializeProperties(true);
    // An error in the sql or the query is recorded inside this call, which then returns an empty
    // list, so the loading mark is still taken off below.
    datasourceRows = co_await getDatasourceData();
    // The mark was seeded in the definitions above, so it is cleared there as well as through
    // setProperty.
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await storeState();
}

// With onlyWhenChanged, the sql is calculated again and compared with the text last loaded. When
// they match, the rows stay, with what was typed in them. Without the flag, or before a first
// load, it reloads.
QCoro::Task<> PelmoTableField::updateDatasource(bool onlyWhenChanged) {
    auto self = shared_from_this();
    if (onlyWhenChanged && _loadedSql) {
        QString text;
        bool failed = false;
        try {
            text = co_await calculateFormula(properties.value(QStringLiteral("sql")),
                                             formulaUse(QStringLiteral("sql")));
        } catch (...) {
            // A formula that fails is not reported here: the reload calculates it once more and
            // records the error.
            failed = true;
        }
        if (!failed && text == *_loadedSql)
            co_return;
    }
    co_await reload();
}

namespace {
// Order counts: the same rows in another order are a change, because row n stands for result n.
// Columns are compared too, so equal values under other names also count as a change.
bool sameRows(const QList<sql::Row>& a, const QList<sql::Row>& b) {
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a.at(i).values() != b.at(i).values() || a.at(i).columns() != b.at(i).columns())
            return false;
    return true;
}
} // namespace

// Stricter than updateDatasource(true): the same sql text can give other data by now, so the query
// is run again and its result compared with the rows held. Only an equal result keeps the built
// rows.
QCoro::Task<> PelmoTableField::updateDatasourceKeepingRows() {
    auto self = shared_from_this();
    if (_loadedSql) {
        bool unchanged = false;
        try {
            const QString text = co_await calculateFormula(properties.value(QStringLiteral("sql")),
                                                           formulaUse(QStringLiteral("sql")));
            if (text == *_loadedSql) {
                // Without sql there is nothing to query, so an unchanged empty text is enough to
                // keep the rows.
                if (text.isEmpty() || text == QStringLiteral("''"))
                    unchanged = true;
                else
                    unchanged =
                        sameRows(co_await RowSource::query(text, RowSource::maxTableRows), datasourceRows);
            }
        } catch (...) {
            unchanged = false; // the reload reports the error
        }
        if (unchanged)
            co_return;
    }
    co_await reload();
}

// Refills datasourceRows for a table whose row fields already exist, and builds no fields itself.
QCoro::Task<> PelmoTableField::restoreDatasourceRows() {
    auto self = shared_from_this();
    try {
        const QString text = co_await calculateFormula(properties.value(QStringLiteral("sql")),
                                                       formulaUse(QStringLiteral("sql")));
        if (text.isEmpty() || text == QStringLiteral("''")) {
            datasourceRows.clear();
            // Recorded as loaded, so updateDatasource(true) does not reload a table that has no
            // sql.
            _loadedSql = text;
        } else {
            datasourceRows = co_await RowSource::query(text, RowSource::maxTableRows);
            // Row n stands for result row n: when the count no longer fits, the rows were built
            // from other results and the next update rebuilds them.
            const QString rows = calculatedProperties.value(QStringLiteral("tableRows"));
            // With tableRows "[0,1,2]" and three results, the text counts as loaded and the rows
            // stay. With four results it is reset, and the next updateDatasource reloads. A row
            // added by addRow counts as built as well.
            const qsizetype built = rows.isEmpty() ? 0 : OrderedJson::read(rows).toList().size();
            if (built == datasourceRows.size())
                _loadedSql = text;
            else
                _loadedSql.reset();
        }
    } catch (...) {
        DebugLog::print(
            QStringLiteral("Error reading the rows of table %1: %2").arg(realId, currentErrorText()));
    }
}

QCoro::Task<> PelmoTableField::reload() {
    // Every state the reload changes (the rows and the table's own) is handed over once, at its end.
    StoreBatch batch;
    // C++ allows no co_await inside a catch handler, so the handler notes the failure and its
    // text, and the awaiting calls follow after it. The same pattern returns in the methods below.
    bool failed = false;
    QString error;
    try {
        // The old message is cleared before the load, so one that stands afterwards comes from
        // this load.
        co_await setErrorMessage(QString());
        co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("1"));
        // Query errors are already recorded inside getDatasourceData; the handler below is for
        // what escapes it or for a property that cannot be set.
        datasourceRows = co_await getDatasourceData();
        co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed)
        co_await recordError(error);
    // Finished after recordError, so that the error is handed over together with the other
    // changes.
    batch.finish();
}

// Runs the whole load: calculate the sql, query it, rebuild the row fields, then publish the row
// list and state. An empty list comes back for no rows and for a failure alike; only the recorded
// error tells them apart.
QCoro::Task<QList<sql::Row>> PelmoTableField::getDatasourceData() {
    auto self = shared_from_this();
    StoreBatch batch;
    bool failed = false;
    QString error;
    QList<sql::Row> rows;
    try {
        const QString text = co_await calculateFormula(properties.value(QStringLiteral("sql")),
                                                       formulaUse(QStringLiteral("sql")));
        if (text.isEmpty() || text == QStringLiteral("''")) {
            // Returns before the rebuild, so a table without sql keeps its fields and its
            // tableRows, among them rows made by addRow.
            _loadedSql = text;
            co_return QList<sql::Row>();
        }
        rows = co_await RowSource::query(text, RowSource::maxTableRows);
        // The rows are built from their data rows (data-source fields of origin "2" read them).
        datasourceRows = rows;
        // Rows are numbered from 0 by their place in the result: three results give 0, 1 and 2.
        // Fields can thus find their data row by number.
        QList<int> numbers;
        numbers.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i)
            numbers << i;
        co_await createFormFieldsOfADatasourcedTable(numbers);
        // Set after the fields are built, so the list does not name rows that still lack their
        // fields.
        co_await setProperty(QStringLiteral("tableRows"), rowsJson(numbers));
        // The rows' field objects were replaced: an open grid must not keep editing the old ones.
        markGridForRefresh();
        co_await setProperty(QStringLiteral("currentRow"), QStringLiteral("0"));
        co_await setProperty(QStringLiteral("errorMessage"), QString());
        co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
        // Recorded last, once the rows stand, because updateDatasource(true) skips the load when
        // its text equals this one.
        _loadedSql = text;
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed) {
        co_await recordError(error);
        batch.finish();
        co_return QList<sql::Row>();
    }
    batch.finish();
    co_return rows;
}

// Replaces the table's row fields: the old ones are deleted from memory and from the database
// before new ones are built under the same row numbers.
QCoro::Task<> PelmoTableField::createFormFieldsOfADatasourcedTable(QList<int> rowNumbers) {
    auto self = std::static_pointer_cast<PelmoTableField>(shared_from_this());
    markGridForRefresh();
    deleteTableFields(actionGuid, formInstanceId, formLinkId, originalFormId, realId, visitId);
    // The inner block ends the release before the batch below opens, so the new rows' states are
    // gathered again.
    FormFieldDatabaseHandler handler;
    {
        // The delete waits for the disk when it is full: stores made meanwhile are handed over.
        StoreBatch::Released released;
        co_await handler.deleteAllForTable(actionGuid, formInstanceId, formLinkId, originalFormId, visitId,
                                           realId);
    }
    // The states of the new rows are written together once every row is built.
    StoreBatch batch;
    // One row at a time, in list order. The finish comes after the last, so a large table is not
    // written row by row.
    for (int n : rowNumbers)
        co_await FormEngine::createFormFieldsOfADatasourcedRow(self, n);
    batch.finish();
}

// Appends one row after the highest number in tableRows, makes it current, builds its fields and
// returns its number. The loading from XML uses that number to address the new row.
QCoro::Task<int> PelmoTableField::addRow() {
    auto self = std::static_pointer_cast<PelmoTableField>(shared_from_this());
    QList<int> numbers;
    const QString text = calculatedProperties.value(QStringLiteral("tableRows"));
    if (!text.isEmpty()) {
        const QVariant json = OrderedJson::read(text);
        // The list is rewritten below, so a text that cannot be read in full raises an error
        // instead of being replaced by a shorter list. rowNumbers, which only reads, skips such
        // values.
        if (json.metaType().id() != QMetaType::QVariantList)
            throw PelmoError(QStringLiteral("tableRows is not a list: ") + text);
        for (const QVariant& v : json.toList()) {
            if (v.metaType().id() != QMetaType::LongLong)
                throw PelmoError(QStringLiteral("tableRows holds a value that is not an integer: ") + text);
            numbers << int(v.toLongLong());
        }
    }
    // One past the highest number, not the count: 0, 2 and 5 give 6, where the count would give 3
    // and could meet a taken number in other lists. No rows give 0.
    int next = 0;
    for (int n : numbers)
        next = std::max(next, n + 1);
    numbers << next;
    co_await setProperty(QStringLiteral("tableRows"), rowsJson(numbers));
    co_await setProperty(QStringLiteral("currentRow"), QString::number(next));
    co_await FormEngine::createFormFieldsOfADatasourcedRow(self, next);
    co_return next;
}

// The registry takes the same identifiers in another order. Several of them are qint64, so two
// that are swapped would still compile; keep the order when editing this or getFieldsOfRow.
QList<std::shared_ptr<BaseField>> PelmoTableField::getFieldsOfTable(const QString& actionGuid,
                                                                    qint64 formInstanceId, qint64 formLinkId,
                                                                    qint64 originalFormId,
                                                                    const QString& tableId, qint64 visitId) {
    return formFields.fieldsOfTable(originalFormId, formInstanceId, tableId, formLinkId, actionGuid, visitId);
}

QList<std::shared_ptr<BaseField>> PelmoTableField::getFieldsOfRow(const QString& actionGuid,
                                                                  qint64 formInstanceId, qint64 formLinkId,
                                                                  qint64 originalFormId,
                                                                  const QString& tableId,
                                                                  const QString& rowNumber, qint64 visitId) {
    return formFields.fieldsOfRow(originalFormId, formInstanceId, tableId, rowNumber, formLinkId, actionGuid,
                                  visitId);
}

// Keeps the order of first appearance. Rows are known only through their fields: a number listed
// in tableRows without a field in the registry is not among the result.
QStringList PelmoTableField::getUniqueRowNumbers(const QList<std::shared_ptr<BaseField>>& fields) {
    QStringList rows;
    for (const auto& f : fields)
        if (!rows.contains(f->fieldKey.rowNumber))
            rows << f->fieldKey.rowNumber;
    return rows;
}

QList<std::shared_ptr<BaseField>> PelmoTableField::fieldsOfThisTable() const {
    return getFieldsOfTable(actionGuid, formInstanceId, formLinkId, originalFormId, realId, visitId);
}

// Checks go from the table to its cells: visibility, row limits, repeated values, then each field.
// The first failure is returned and ends the validation.
QCoro::Task<ValidationResult> PelmoTableField::validateField() {
    auto self = shared_from_this();
    if (hidden(*this))
        co_return ValidationResult::valid();
    const QString name = displayName();
    const QStringList checks{QStringLiteral("minNumberOfRows"), QStringLiteral("maxNumberOfRows")};
    // Asked before the limits are compared, since a limit that cannot be read as an integer counts
    // below as no limit.
    const QString unknown = co_await FieldSetup::unknownCheck(*this, checks);
    if (!unknown.isEmpty())
        co_return ValidationResult(false, name, unknown);
    const auto fields = fieldsOfThisTable();
    const QStringList rows = getUniqueRowNumbers(fields);
    const qint64 count = rows.size();
    // Both limits are inclusive: a minimum of 2 refuses one row and accepts two.
    if (const auto m = decimalInteger(calculatedProperties.get(QStringLiteral("minNumberOfRows")));
        m && count < *m)
        co_return ValidationResult(false, name,
                                   QStringLiteral("El numero de filas es menor a ") + QString::number(*m));
    if (const auto x = decimalInteger(calculatedProperties.get(QStringLiteral("maxNumberOfRows")));
        x && count > *x)
        co_return ValidationResult(false, name,
                                   QStringLiteral("El numero de filas es mayor a ") + QString::number(*x));

    // A state stored while the rule was still computed at table level holds "''": the
    // definition keeps the reference.
    QString rule = calculatedProperties.value(QStringLiteral("noDuplicateField"));
    if (!FormulaText::hasReference(rule))
        rule = properties.value(QStringLiteral("noDuplicateField"), rule);
    if (!rule.trimmed().isEmpty()) {
        bool failed = false;
        QString error;
        std::optional<ValidationResult> duplicate;
        try {
            // The rule names a column as "[field.property]", and only its first reference is used.
            // Without a reference, or with other than two parts in it, no comparison is made.
            const auto match = referencePattern().match(rule.trimmed());
            const QStringList parts =
                match.hasMatch() ? match.captured(1).split(QLatin1Char('.')) : QStringList();
            if (parts.size() == 2) {
                // The map sorts by value, so this list is what keeps the order in which the rows
                // gave them.
                QStringList order;                  // values in order of first appearance
                std::map<QString, int> rowsOfValue; // value -> number of rows holding it
                for (const QString& row : rows) {
                    const auto rowFields = getFieldsOfRow(actionGuid, formInstanceId, formLinkId,
                                                          originalFormId, realId, row, visitId);
                    std::shared_ptr<BaseField> field;
                    for (const auto& f : rowFields)
                        if (f->realId == parts.at(0)) {
                            field = f;
                            break;
                        }
                    // A row that lacks the column takes no part in the comparison.
                    if (!field)
                        continue;
                    // A value without an answer may be any other row's: the rule cannot say.
                    if (const QString why = unknownValue(*field, parts.at(1)); !why.isEmpty()) {
                        // Stored as the outcome of the whole rule, which also stops the count from
                        // being examined below.
                        duplicate = ValidationResult(false, name, why);
                        break;
                    }
                    // A computed value may hold its quoted form ('O''Brien'): rows compare plain texts.
                    const QString v = FormulaText::plainValue(
                        field->calculatedProperties.get(parts.at(1))
                            .value_or(field->properties.get(parts.at(1)).value_or(QString())));
                    // Unanswered rows do not repeat each other: two blanks pass. The comparison
                    // itself uses the untrimmed text, so "A" and "A " are different values.
                    if (v.trimmed().isEmpty())
                        continue;
                    if (!rowsOfValue.count(v))
                        order << v;
                    ++rowsOfValue[v];
                }
                // With A, B, B, A the order is A, B, and A is reported, as the value seen first.
                // One repeated value is enough.
                for (const QString& v : order) {
                    if (duplicate)
                        break;
                    if (rowsOfValue[v] > 1) {
                        // The default message stands only when the property is absent. One that is
                        // present without a value gives an empty message.
                        const auto message = calculatedProperties.get(QStringLiteral("duplicateMessage"));
                        duplicate = ValidationResult(
                            false, name,
                            calculatedProperties.contains(QStringLiteral("duplicateMessage"))
                                ? message.value_or(QString())
                                : QStringLiteral("El mismo valor no puede repetirse en más de una fila."));
                        break;
                    }
                }
            }
        } catch (...) {
            failed = true;
            error = currentErrorText();
        }
        if (duplicate)
            co_return *duplicate;
        // An error while comparing is put in errorMessage, and the validation goes on to the
        // fields.
        if (failed)
            co_await setProperty(QStringLiteral("errorMessage"),
                                 QStringLiteral("Error en validación de duplicados: ") + error);
    }

    for (const auto& field : fields) {
        ValidationResult result = co_await FieldSetup::validateShown(field);
        if (!result.isValid) {
            // The failing cell is named after its table, as in "Table.Cell"; a nested result gets
            // one more prefix at each level.
            result.fieldId = name + QLatin1Char('.') + result.fieldId;
            co_return result;
        }
    }
    co_return ValidationResult::valid();
}

// Each row element of the fill data becomes a new row: addRow numbers it, the model is built from
// tableXML for that number, and each field then loads itself from the element that carries its id.
QCoro::Task<> PelmoTableField::loadWithFillInfo(QDomElement element) {
    auto self = std::static_pointer_cast<PelmoTableField>(shared_from_this());
    // This searches all levels below the element, not only its direct children. The elements are
    // copied to a list of their own before the first suspension.
    const QDomNodeList rowElements = element.elementsByTagName(QStringLiteral("row"));
    QList<QDomElement> rows;
    for (int i = 0; i < rowElements.size(); ++i)
        rows << rowElements.at(i).toElement();
    for (const QDomElement& row : rows) {
        const int n = co_await addRow();
        const FormModel model = co_await FormModel::loadFromXmlToTable(
            actionGuid, formInstanceId, formLinkId, originalFormId, QString::number(n), visitId, self,
            parentForm, properties.value(QStringLiteral("tableXML")));
        const QDomNodeList fieldElements = row.elementsByTagName(QStringLiteral("field"));
        // Led by the model's fields, not the data: an element whose id no field has is ignored,
        // and a field without an element is left as it was built.
        for (const auto& field : model.fields) {
            QDomElement match;
            for (int i = 0; i < fieldElements.size(); ++i) {
                const QDomElement candidate = fieldElements.at(i).toElement();
                const QDomElement idElement = candidate.firstChildElement(QStringLiteral("id"));
                if (idElement.isNull())
                    break; // a field element without an id ends the search
                if (idElement.text() == field->realId) {
                    match = candidate;
                    break;
                }
            }
            if (!match.isNull())
                co_await field->loadWithFillInfo(match);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Group totals

QString PelmoTableField::totalText(double value) {
    // These texts do occur: an average over no rows is NaN, and a sum past the largest double is
    // an infinity. They are spelled out because doubleText is used for finite values only.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return OrderedJson::doubleText(value);
}

// One after another, so the readers of group1 are refreshed before group2 is computed. A total
// that is not defined returns at once.
QCoro::Task<> PelmoTableField::groups() {
    for (const QString& name : {QStringLiteral("group1"), QStringLiteral("group2"), QStringLiteral("group3"),
                                QStringLiteral("group4"), QStringLiteral("group5")})
        co_await group(name);
}

// Entry point for changes in the rows. The table creates one CoalescedRun at the first call and
// uses it for all later ones.
QCoro::Task<> PelmoTableField::rowsChanged() {
    auto self = std::static_pointer_cast<PelmoTableField>(shared_from_this());
    if (!_recount) {
        // The table owns the run and the run owns this function; a shared pointer in it would form
        // a cycle and keep both alive.
        std::weak_ptr<PelmoTableField> weak = self;
        _recount = std::make_shared<CoalescedRun<void>>([weak] { return recount(weak); });
    }
    // A local copy keeps the run alive while it is awaited, whatever happens to the member.
    auto run = _recount;
    co_await run->run();
}

QCoro::Task<> PelmoTableField::recount(std::weak_ptr<PelmoTableField> table) {
    auto self = table.lock();
    // The table may have gone, or left the form, between the request and the run; then there is
    // nothing to count.
    if (!self || self->isDetached())
        co_return;
    co_await self->groups();
}

// Finds the table a row field belongs to by turning its key into the table's. A field of row 2
// with parent "t1" leads to field "t1", parent "null", row "-1", the values a table is looked up
// under. Gives null for a field without a parent or when the parent is not this kind of table.
std::shared_ptr<PelmoTableField> PelmoTableField::tableOf(const BaseField& rowField) {
    if (rowField.parentFieldId.isEmpty() || rowField.parentFieldId == QLatin1String("null"))
        return nullptr;
    FieldKey key = rowField.fieldKey.withFieldId(rowField.parentFieldId);
    key.parentFieldId = QStringLiteral("null");
    key.rowNumber = QStringLiteral("-1");
    return std::dynamic_pointer_cast<PelmoTableField>(formFields.value(key));
}

// Computes one total from the current row fields, marks whether it has an answer, stores it, and
// then refreshes its readers. For group2 the function comes from groupFuncion2 and the column from
// groupField2; when either is empty, nothing is done.
QCoro::Task<> PelmoTableField::group(QString groupName) {
    auto self = shared_from_this();
    if (groupName.isEmpty())
        co_return;
    const QString number = totalNumber(groupName);
    const QString function =
        number.isEmpty() ? QString() : properties.value(QStringLiteral("groupFuncion") + number);
    const QString column =
        number.isEmpty() ? QString() : properties.value(QStringLiteral("groupField") + number);
    if (function.isEmpty() || column.isEmpty())
        co_return;
    bool failed = false;
    QString error;
    try {
        QString fieldId;
        QString property;
        // The last reference wins: "[a.x][b.y]" reads property y of field b. Parts after the
        // second are ignored. computedFrom reads the column by the same rule, and the two must
        // stay in step.
        auto it = referencePattern().globalMatch(column);
        while (it.hasNext()) {
            const QString inner = it.next().captured(1);
            const qsizetype dot = inner.indexOf(QLatin1Char('.'));
            if (dot < 0)
                throw PelmoError(
                    QStringLiteral("RangeError (index): Invalid value: Only valid value is 0: 1"));
            const QStringList parts = inner.split(QLatin1Char('.'));
            fieldId = parts.at(0);
            property = parts.at(1);
        }
        // Both bounds start at 0 and not at the first value, so 3 and 5 leave low at 0. For -2 and
        // 4, sum is 2, high 4 and low -2.
        double sum = 0, high = 0, low = 0;
        int count = 0;
        // Why a term holds no answer (its formula stopped or failed): then neither has the total.
        QString unknown;
        // Every row at each edit: a walk of the table without a copy of its fields.
        formFields.forEachOfTable(
            originalFormId, formInstanceId, realId, formLinkId, actionGuid, visitId,
            [&](const std::shared_ptr<BaseField>& field) {
                if (field->realId != fieldId)
                    return;
                const PropertyMap::Entry* entry = field->calculatedProperties.find(property);
                // A property that is missing or null is an error, unlike an empty text, which is a
                // term of 0 and still counts: "10" and "" average to 5.
                if (!entry || !entry->second)
                    throw PelmoError(
                        QStringLiteral("Null check operator used on a null value: %1.%2 of row %3")
                            .arg(fieldId, property, field->rowNumber));
                // The first reason found is kept. Later rows are still tested for null but no
                // longer added.
                if (unknown.isEmpty())
                    unknown = unknownValue(*field, property);
                // A term without a value is read as nothing (its text may be its formula's): the
                // total has no value either, for the term's reason.
                if (!unknown.isEmpty())
                    return;
                const double x = totalTerm(*entry->second);
                ++count;
                sum += x;
                if (x > high)
                    high = x;
                if (x < low)
                    low = x;
            });
        // A total that its own rows read back (through a field of the form, or in the rows
        // themselves) is a member of that circle: no value, named after the table.
        if (computedInCircle(*this, groupName))
            unknown = FormulaWhy::named(*this, FormulaWhy::circular);
        // Kept as server forms expect it: "MIN" stores the greatest of 0 and the values, "MAX"
        // the least.
        std::optional<double> total;
        // Another function name leaves the total unset, and then nothing is stored under
        // groupName. Over no rows, SUM, MIN and MAX give 0.
        if (function == QStringLiteral("SUM"))
            total = sum;
        else if (function == QStringLiteral("MIN"))
            total = high;
        else if (function == QStringLiteral("MAX"))
            total = low;
        else if (function == QStringLiteral("AVG"))
            total = count == 0 ? std::nan("") : sum / count;
        // A total that is no finite number (an average of no rows, a sum past the largest double)
        // keeps its text, but nothing reads it as a number.
        QString noNumber;
        // Ranked below the other reasons: when a term is unknown or the total is in a circle, that
        // reason is the one passed on.
        if (total && !std::isfinite(*total))
            noNumber = FormulaWhy::named(*this, FormulaWhy::notANumber);
        // Marked before it is stored, so that what reads the total on its notice sees the mark.
        setUnknownTotal(*this, groupName, total ? (unknown.isEmpty() ? noNumber : unknown) : QString());
        // The unknown case is tested first, so a sum of only some of the rows is not stored as if
        // it were the total.
        if (total && !unknown.isEmpty())
            // No number stands for a total without an answer.
            co_await setProperty(groupName, QString());
        else if (total)
            co_await setProperty(groupName, totalText(*total));
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed) {
        // The total it held is no longer the rows' total: nothing that reads it may pass on it.
        // The seller reads why in words; the error itself goes to the log.
        DebugLog::print(QStringLiteral("Error computing %1 of %2: %3").arg(groupName, realId, error));
        const QString why = FormulaWhy::named(*this, FormulaWhy::notANumber);
        static const QStringList aggregates{QStringLiteral("SUM"), QStringLiteral("MIN"),
                                            QStringLiteral("MAX"), QStringLiteral("AVG")};
        // Only these functions produce a total, so only they have one to mark.
        if (aggregates.contains(function))
            setUnknownTotal(*this, groupName, why);
        co_await recordError(why);
        co_return;
    }
    co_await updateFieldsDependedOnGroupProperties();
}

namespace {
// The recomputation of one field that reads a table's totals.
QCoro::Task<> refreshReader(std::shared_ptr<BaseField> field, BaseField::Recompute cause) {
    co_await field->recompute(cause);
    co_await field->updateVisiblity();
    co_await field->update();
}
} // namespace

// Refreshes readers by two routes: first the fields registered in dependents for a group property,
// then, if that went well, the fields of the form whose definitions mention one of the totals.
QCoro::Task<> PelmoTableField::updateFieldsDependedOnGroupProperties() {
    auto self = shared_from_this();
    bool failed = false;
    QString error;
    try {
        // Gathered in full before the first recomputation, which may itself alter the dependents.
        // A field that watches several totals is listed once and so refreshed once here.
        QList<std::shared_ptr<BaseField>> readers;
        const QList<FieldDependency> watchers = dependents;
        for (int n = 1; n <= 5; ++n) {
            const QString name = QStringLiteral("group") + QString::number(n);
            for (const auto& d : watchers) {
                auto field = d.field.lock();
                if (field && !field->isDetached() && d.propertyNames.contains(name) &&
                    !readers.contains(field))
                    readers << field;
            }
        }
        for (const auto& field : readers)
            co_await refreshReader(field, Recompute::WatchedTotalChanged);
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed) {
        const QString text = QStringLiteral("Error updating group dependencies: ") + error;
        co_await setProperty(QStringLiteral("errorMessage"), text);
        properties.set(QStringLiteral("errorMessage"), text);
        co_return;
    }
    co_await updateFormFieldsDependentOnTableGroups();
}

// Finds readers by the text of their definitions, not by registration, so the whole form is
// walked.
QCoro::Task<> PelmoTableField::updateFormFieldsDependentOnTableGroups() {
    auto self = shared_from_this();
    // Two tables whose totals feed each other: each refreshes once per change, never in a loop.
    if (_refreshingGroups)
        co_return;
    _refreshingGroups = true;
    bool failed = false;
    QString error;
    try {
        // For a table "t1" this is "[t1.group". The opening bracket belongs to it, so a table
        // whose id merely ends in "t1" does not match.
        const QString needle = QLatin1Char('[') + realId + QStringLiteral(".group");
        // What fields no longer in the form left behind.
        if (totalsRead.size() > 2 * qsizetype(formFields.size()) + 1024)
            totalsRead.clear();
        QList<std::shared_ptr<BaseField>> readers;
        // The registry is shared between forms, so all five identifiers must agree before a field
        // counts as part of this one. The walk only collects: recomputation suspends, and fields
        // may come or go meanwhile.
        formFields.forEach([&](const std::shared_ptr<BaseField>& field) {
            if (field.get() == this || field->formInstanceId != formInstanceId ||
                field->formLinkId != formLinkId || field->originalFormId != originalFormId ||
                field->visitId != visitId || field->actionGuid != actionGuid)
                return;
            if (readsTotalsOf(field, realId, needle))
                readers << field;
        });
        for (const auto& field : readers) {
            // Refreshing an earlier reader can take this one out of the form, for instance when a
            // table rebuilds its rows.
            if (field->isDetached())
                continue;
            co_await refreshReader(field, Recompute::FormTotalsChanged);
            co_await field->storeState();
        }
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    // Reached after a failure too, since the handler above catches everything; otherwise one error
    // would block later refreshes of this table.
    _refreshingGroups = false;
    if (failed) {
        const QString text = QStringLiteral("Error updating form fields dependent on table groups: ") + error;
        co_await setProperty(QStringLiteral("errorMessage"), text);
        properties.set(QStringLiteral("errorMessage"), text);
    }
}

// The arguments are read from the map before it is moved into restoreState. tableXML and tableRows
// are passed as further properties to restore, neither with a value of its own.
QCoro::Task<std::shared_ptr<BaseField>> PelmoTableField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoTableField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("tableXML"), std::nullopt},
                                     {QStringLiteral("tableRows"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

// After a restore only the result rows are read again, since the row fields exist. When another
// table's totals changed, the sql may refer to them, so it is checked for a new text and this
// table's totals follow. Other causes do nothing.
QCoro::Task<> PelmoTableField::recompute(Recompute cause) {
    if (cause == Recompute::Restored) {
        co_await restoreDatasourceRows();
    } else if (cause == Recompute::FormTotalsChanged) {
        co_await updateDatasource(true);
        co_await groups();
    }
}

// Takes part only in the pass that includes tables. The query is repeated even for the same sql
// text, so new data is noticed, and the totals are then taken from the rows that result.
QCoro::Task<> PelmoTableField::sourcesPass(Sources which) {
    if (which != Sources::AndTables)
        co_return;
    auto self = shared_from_this();
    co_await updateDatasourceKeepingRows();
    co_await groups();
}

// Totals are computed twice on purpose: row fields may read them while being built, and the built
// fields may in turn change them.
QCoro::Task<> PelmoTableField::rowsPass() {
    auto self = std::static_pointer_cast<PelmoTableField>(shared_from_this());
    // The form screen shows which table and row it is at.
    const auto progress = &FormScreenBusy::progress;
    co_await updateDatasourceKeepingRows();
    co_await groups();
    progress(QStringLiteral("Actualizando filas de tabla %1...").arg(id));
    // The list is read once, before the first row is built; numbers added to tableRows during the
    // loop are not visited.
    for (int row : rowNumbers(calculatedProperties.value(QStringLiteral("tableRows")))) {
        progress(QStringLiteral("Actualizando fila %1 de tabla %2...").arg(row).arg(id));
        co_await FormEngine::createFormFieldsOfADatasourcedRow(self, row);
    }
    co_await groups();
}

// The lenient reader of tableRows: a blank text gives no rows, and a value that is no integer is
// skipped, so a list of 0, "x" and 2 gives 0 and 2. A text that cannot be parsed is logged and
// gives an empty list.
QList<int> PelmoTableField::rowNumbers(const QString& text) {
    QList<int> rows;
    if (text.trimmed().isEmpty())
        return rows;
    try {
        const QVariant json = OrderedJson::read(text);
        for (const QVariant& v : json.toList()) {
            bool ok = false;
            const int n = v.toInt(&ok);
            if (ok)
                rows << n;
        }
    } catch (...) {
        DebugLog::print(QStringLiteral("tableRows does not read: ") + text);
    }
    return rows;
}

// Each calculation of the sql in this class passes this use, so a new text can be compared with
// the one last loaded.
BaseField::FormulaUse PelmoTableField::formulaUse(const QString& key) const {
    return key == QLatin1String("sql") ? FormulaUse::Sql : FormulaUse::Shown;
}

// Lists the cells a total is computed from: with groupField1 "[price.value]" and three rows
// holding a price field, three pairs of field and "value". Empty for other keys and for totals
// without a function. The pointers own nothing, so they must not be kept beyond the life of the
// fields.
QList<std::pair<const BaseField*, QString>> PelmoTableField::computedFrom(const QString& key) const {
    const QString number = totalNumber(key);
    if (number.isEmpty() || properties.value(QStringLiteral("groupFuncion") + number).isEmpty())
        return {};
    // The column is the last reference of its text, as the total reads it.
    QStringList parts;
    auto it = referencePattern().globalMatch(properties.value(QStringLiteral("groupField") + number));
    while (it.hasNext())
        parts = it.next().captured(1).split(QLatin1Char('.'));
    if (parts.size() < 2)
        return {};
    QList<std::pair<const BaseField*, QString>> cells;
    formFields.forEachOfTable(originalFormId, formInstanceId, realId, formLinkId, actionGuid, visitId,
                              [&](const std::shared_ptr<BaseField>& field) {
                                  if (field->realId == parts.at(0))
                                      cells.append({field.get(), parts.at(1)});
                              });
    return cells;
}

// Names the keys ownPropertyUpdated handles: sql and the five totals. A key added here needs a
// branch there, since what is not sql is passed to group, which drops names that are not totals.
bool PelmoTableField::actsOnOwnProperty(const QString& key) const {
    return key == QLatin1String("sql") || !totalNumber(key).isEmpty();
}

QCoro::Task<> PelmoTableField::ownPropertyUpdated(QString key) {
    // These run whatever their inputs did: inside their own pass they would only repeat it.
    RecomputeGuard guard(this, key, RecomputeGuard::Reentry::Skipped);
    if (!guard)
        co_return;
    if (key == QLatin1String("sql"))
        co_await updateDatasource(true); // keeps typed rows while the text is the same
    else
        co_await group(key);
}

// Writes the table's own elements, then its rows with their fields nested in them. Each field
// supplies its own markup through the same method.
QCoro::Task<QString> PelmoTableField::toFilledFieldXml() {
    using namespace FilledXml;
    Out o;
    head(o, *this, QStringLiteral("table"));
    o.el(QLatin1String("label"), properties.get(QStringLiteral("label")).value_or(nullText));
    // "0" stands in only for a total without a value; one stored as an empty text, because it has
    // no answer, is written empty.
    for (const char* group : {"group1", "group2", "group3", "group4", "group5"})
        o.el(QLatin1String(group),
             calculatedProperties.get(QString::fromLatin1(group)).value_or(QStringLiteral("0")));

    // The rows in the order their first field stands in the registry, each with its fields.
    const auto tableFields =
        getFieldsOfTable(actionGuid, formInstanceId, formLinkId, originalFormId, realId, visitId);
    QStringList rowNumbers;
    QList<QList<std::shared_ptr<BaseField>>> rowFields;
    for (const auto& field : tableFields) {
        const QString& row = field->fieldKey.rowNumber;
        // Fields of a row mostly follow each other, so the last row is tried before the list is
        // searched. Rows 0, 0, 1, 0 give the indexes 0, 0, 1, 0. Both lists grow together, so one
        // index serves for both.
        qsizetype index =
            rowNumbers.size() && rowNumbers.last() == row ? rowNumbers.size() - 1 : rowNumbers.indexOf(row);
        if (index < 0) {
            rowNumbers << row;
            rowFields.append(QList<std::shared_ptr<BaseField>>());
            index = rowNumbers.size() - 1;
        }
        rowFields[index] << field;
    }
    // Counts the rows that have fields in the registry, not the numbers in tableRows.
    o.el(QLatin1String("numberOfRows"), QString::number(rowNumbers.size()));
    const QString parentTable = QString(internalName).remove(QLatin1String("tableField"));
    o.open(QLatin1String("rows"));
    for (qsizetype r = 0; r < rowNumbers.size(); ++r) {
        o.open(QLatin1String("row"));
        o.el(QLatin1String("parentTable"), parentTable);
        o.el(QLatin1String("rowNumber"), rowNumbers[r]);
        o.el(QLatin1String("rowName"), rowNumbers[r]);
        o.open(QLatin1String("fields"));
        for (const auto& field : rowFields[r]) {
            const QString& fieldId = field->fieldKey.fieldId;
            // These two ids are left out of the row, so a row that holds nothing else is written
            // with an empty field list.
            if (fieldId == QLatin1String("_person") || fieldId == QLatin1String("_visit"))
                continue;
            QString text;
            try {
                text = co_await field->toFilledFieldXml();
            } catch (...) {
                // Rethrown with the place added, so an error deep in a table names its row and
                // field. One bad field stops the whole export.
                throw PelmoError(QStringLiteral("row %1, field %2: %3")
                                     .arg(rowNumbers[r], field->realId, currentErrorText()));
            }
            o.open(QLatin1String("field"));
            // Appended as it is, because it is markup already.
            o.s += text;
            o.close(QLatin1String("field"));
        }
        o.close(QLatin1String("fields"));
        o.close(QLatin1String("row"));
    }
    o.close(QLatin1String("rows"));
    // Read from the definitions, not from the calculated value: absent, empty or "1" gives true,
    // and another text gives false.
    const auto visible = properties.get(QStringLiteral("visible"));
    o.el(QLatin1String("visible"), !visible || visible->isEmpty() || *visible == QLatin1String("1")
                                       ? QLatin1String("true")
                                       : QLatin1String("false"));
    o.el(QLatin1String("parent"), parentField);
    co_return o.s;
}
