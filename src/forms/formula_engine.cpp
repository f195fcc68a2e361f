#include "forms/formula_engine.h"
#include "forms/formula_failure.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/ordered_json.h"
#include "forms/base_field.h"
#include "forms/window_budget.h"
#include "store/database_connection.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>
#include <sqlite3.h>

namespace {
// Results of pure computations only (the scratch database has no tables; a literal echoes its
// value): they never need invalidation for correctness.
QHash<QString, bool> validationCache;
QHash<QString, QString> queryDBCache;
QHash<QString, QString> calculateFormulaCache;
// Working texts whose evaluation was stopped by its budget, with the offer it was stopped at: the
// same text (the same formula over the same values) is not run again until its inputs change or
// the window can give it more time than it had.
QHash<QString, int> stoppedEvaluations;

bool stoppedBefore(const QString& working, int offer) {
    const auto stopped = stoppedEvaluations.constFind(working);
    return stopped != stoppedEvaluations.cend() && !WindowBudget::worthAgain(offer, *stopped);
}

void noteStopped(const QString& working, int offer) {
    int& at = stoppedEvaluations[working];
    at = std::max(at, offer);
}

// An evaluation that failed in itself: stopped by its budget, or past a size limit. It has no
// text of its own, and nothing of it is cached.
bool failsTheFormula(const sql::SqlError& e) {
    return e.code() == SQLITE_TOOBIG || e.code() == SQLITE_INTERRUPT || e.code() == SQLITE_NOMEM;
}

// Why an evaluation that raised gave no value, in the seller's words. None when the text is simply
// no SQL: then it is its own text where it is shown.
std::optional<QString> whyFailed(const sql::SqlError& e) {
    if (e.code() == SQLITE_INTERRUPT)
        return FormulaWhy::stopped;
    if (e.code() == SQLITE_TOOBIG || e.code() == SQLITE_NOMEM)
        return FormulaWhy::tooBig;
    if (dynamic_cast<const DatabaseConnection::RunFailure*>(&e))
        return FormulaWhy::failed;
    // SQLite's own limits on what one statement may be, met while it compiles.
    static const QStringList limits{
        QStringLiteral("Expression tree is too large"),   QStringLiteral("too many terms in compound SELECT"),
        QStringLiteral("too many arguments on function"), QStringLiteral("too many columns"),
        QStringLiteral("too many FROM clause terms"),     QStringLiteral("parser stack overflow")};
    for (const QString& limit : limits)
        if (e.message().contains(limit, Qt::CaseInsensitive))
            return FormulaWhy::tooDeep;
    return std::nullopt;
}

// Working texts that ran or compiled but gave no value (a run-time error, a limit, a result that
// is no finite number), and texts that are no SQL (their own text where shown, never a value):
// kept beside the caches, which hold the text they show.
struct FailedEvaluation {
    QString why;
    bool quiet = false; // no SQL
};
QHash<QString, FailedEvaluation> failedEvaluations;

// A formula of a field that gave no answer: why (the text the field shows), and what it left.
struct Failure {
    QString reason;
    QString result;
    bool named = false; // the reason already names the field without a value (it came from one)
    bool quiet = false; // no SQL, so shown as its own text: the field shows no error for it
};
// What each field knows of its own formulas, by the field's key: the results that came from
// referenced values (data, never read again as a formula by that field), and its formulas that
// last gave no answer. Never shared between fields; emptied with the caches.
struct OwnResults {
    QSet<QString> valueResults;
    QHash<QString, Failure> failures;
    // Properties computed without a formula (a table's totals) from a value without an answer:
    // why they have none.
    QHash<QString, QString> unknownTotals;
};
QHash<FieldKey, OwnResults> ownResults;

// Why a field's live property holds no answer: it still holds what a formula without an answer
// left. Empty when it holds an answer (or something typed over it). A field's value that is its
// formula's own text (no SQL) is what the field shows and sends; it is no value for another
// formula (`read`) nor for any other property.
QString unknownReason(const BaseField& field, const QString& property, bool read = false) {
    const auto own = ownResults.constFind(field.fieldKey);
    if (own == ownResults.cend())
        return {};
    if (const auto total = own->unknownTotals.constFind(property); total != own->unknownTotals.cend())
        return *total;
    if (own->failures.isEmpty())
        return {};
    const auto failure = own->failures.constFind(field.properties.value(property));
    if (failure == own->failures.cend())
        return {};
    const QString live = field.calculatedProperties.value(property);
    const bool left = live == failure->result ||
                      live == FormulaText::conditionResult(property, failure->result) ||
                      live == QStringLiteral("''") || live.isEmpty();
    if (!left || (failure->quiet && !read && property == QStringLiteral("value")))
        return {};
    return failure->named ? failure->reason : FormulaWhy::named(field, failure->reason);
}

// A referenced value the formula takes is bound whole, whatever its characters.
static_assert(3 * FormulaText::maxValueLength <= DatabaseConnection::formulaLimits.maxValueLength);

const QString kLiteralCacheKey = QStringLiteral("SELECT (?) AS value:");

// The key a reference addresses from a context: [id.property] the same row, any other count of
// parts the main form ([_parent.id.property]).
struct Target {
    FieldKey key;
    QString property;
};

Target targetOf(const QStringList& parts, const FieldKey& context) {
    Target t;
    t.key = context;
    if (parts.size() == 2) {
        t.key.fieldId = parts.at(0);
        t.property = parts.at(1);
    } else {
        t.key.fieldId = parts.at(1);
        t.property = parts.size() > 2 ? parts.at(2) : QString();
        t.key.parentFieldId = QStringLiteral("null");
        t.key.rowNumber = QStringLiteral("-1");
    }
    return t;
}

// A referenced value too long to take: the formula fails.
struct ValueTooLong : PelmoError {
    using PelmoError::PelmoError;
};

// What the seller reads in the field whose formula met a value too long to take.
QString tooLongMessage(const QString& id, const QString& property) {
    return QStringLiteral("El valor de %1.%2 es demasiado largo para una fórmula (más de %3 caracteres)")
        .arg(id, property)
        .arg(FormulaText::maxValueLength);
}

// The referenced value as plain text; raises ValueTooLong past the longest value a formula takes.
QString plainValue(const BaseField& field, const QString& property) {
    QString value;
    if (auto live = field.calculatedProperties.get(property))
        value = *live;
    else
        value = field.properties.value(property);
    if (value.size() > FormulaText::maxValueLength)
        throw ValueTooLong(QStringLiteral("the value of %1.%2 is longer than %3 characters")
                               .arg(field.realId, property)
                               .arg(FormulaText::maxValueLength));
    value = FormulaText::plainValue(value);
    return value == QStringLiteral("'") ? QString() : value;
}

// A result whose bare text SQL reads back as the same number: the one kind of computed text that
// may leave its quotes.
bool isNumberText(const QString& text) {
    static const QRegularExpression number(QStringLiteral(R"(^-?\d+(\.\d+)?([eE][+-]?\d+)?$)"));
    return number.match(text).hasMatch();
}

QString parseErrorText(const QStringList& parts) {
    return QStringLiteral("RangeError (index): Invalid value: Only valid value is 0: %1").arg(parts.size());
}
} // namespace

namespace FormulaText {

QList<Reference> references(const QString& text) {
    QList<Reference> out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype open = text.indexOf(QLatin1Char('['), i);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            break;
        if (close == open + 1) { // "[]" holds nothing: look again from the next character
            i = open + 1;
            continue;
        }
        out.append({open, close - open + 1, text.mid(open + 1, close - open - 1)});
        i = close + 1;
    }
    return out;
}

bool hasReference(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('['));
    if (open < 0)
        return false;
    for (qsizetype i = open; i >= 0; i = text.indexOf(QLatin1Char('['), i + 1)) {
        const qsizetype close = text.indexOf(QLatin1Char(']'), i + 1);
        if (close < 0)
            return false;
        if (close > i + 1)
            return true;
    }
    return false;
}

bool isRowReference(const QString& key) {
    return key == QStringLiteral("noDuplicateField");
}

QString valueText(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QStringLiteral("null");
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QString::number(v.toLongLong());
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::isnan(d))
            return QStringLiteral("null");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("Inf") : QStringLiteral("-Inf");
        return OrderedJson::doubleText(d);
    }
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

QString escaped(QString plain) {
    plain.replace(QLatin1Char('\''), QStringLiteral("''"));
    return plain;
}

QString literal(const QString& escaped) {
    const QString quoted = QLatin1Char('\'') + escaped + QLatin1Char('\'');
    if (!escaped.contains(QChar(0)))
        return quoted;
    // SQL text ends at a NUL: the character goes in as char(0), the whole stays one text value.
    QString spliced = quoted;
    spliced.replace(QChar(0), QStringLiteral("'||char(0)||'"));
    return QLatin1Char('(') + spliced + QLatin1Char(')');
}

QString quoted(const QString& plain) {
    return QLatin1Char('\'') + escaped(plain) + QLatin1Char('\'');
}

QString plainValue(const QString& text) {
    if (text.size() < 2 || !text.startsWith(QLatin1Char('\'')) || !text.endsWith(QLatin1Char('\'')))
        return text;
    QString inside = text.mid(1, text.size() - 2);
    // Quotes that all come in pairs: the text is a literal of the engine's, whose quotes were doubled.
    bool literalBody = true;
    for (qsizetype i = 0; i < inside.size() && literalBody; ++i) {
        if (inside.at(i) != QLatin1Char('\''))
            continue;
        if (i + 1 < inside.size() && inside.at(i + 1) == QLatin1Char('\''))
            ++i;
        else
            literalBody = false;
    }
    if (literalBody)
        inside.replace(QStringLiteral("''"), QStringLiteral("'"));
    return inside;
}

QString conditionResult(const QString& key, const QString& result) {
    static const QSet<QString> conditions{QStringLiteral("visible"), QStringLiteral("required"),
                                          QStringLiteral("readonly"), QStringLiteral("validation")};
    return result.isEmpty() && conditions.contains(key) ? QStringLiteral("''") : result;
}

QList<std::pair<const BaseField*, QString>> readProperties(const BaseField& context, const QString& text) {
    QList<std::pair<const BaseField*, QString>> out;
    for (const auto& ref : references(text)) {
        const QStringList parts = ref.inner.split(QLatin1Char('.'));
        if (parts.size() < 2)
            continue;
        const Target target = targetOf(parts, context.fieldKey);
        if (const auto field = BaseField::formFields.value(target.key))
            out.append({field.get(), target.property});
    }
    return out;
}

} // namespace FormulaText

QCoro::Task<bool> BaseField::isFormula(QString key, QString text) {
    if (FormulaText::isRowReference(key))
        co_return false;
    const auto own = ownResults.constFind(fieldKey);
    if (own != ownResults.cend() && own->valueResults.contains(text))
        co_return false;
    if (FormulaText::hasReference(text))
        co_return true;
    co_return co_await isValidSelectExpression(std::move(key), std::move(text));
}

QCoro::Task<bool> BaseField::isValidSelectExpression(QString key, QString text) {
    if (!_sqlSelectProperties.contains(key))
        co_return false;
    const auto cached = validationCache.constFind(text);
    if (cached != validationCache.cend())
        co_return *cached;
    bool valid = false;
    if (!text.trimmed().isEmpty()) {
        const int offer = WindowBudget::offer(WindowBudget::Kind::Formula);
        try {
            if (stoppedBefore(text, offer))
                throw sql::SqlError(QStringLiteral("evaluation stopped before"), SQLITE_INTERRUPT);
            WindowBudget::Run run(WindowBudget::Kind::Formula);
            DatabaseConnection::run(DatabaseConnection::scratch(), QStringLiteral("SELECT ") + text,
                                    run.limits(), [](const sql::Statement&) { return false; });
            valid = true;
        } catch (const sql::SqlError& e) {
            // Stopped by its budget, failed as it ran or past one of the limits, it is SQL however
            // slow the device: its evaluation as the formula's value gives no value, and says why.
            valid = whyFailed(e).has_value();
            if (e.code() == SQLITE_INTERRUPT)
                noteStopped(text, offer);
        } catch (...) {
            valid = false;
        }
    }
    validationCache.insert(text, valid);
    co_return valid;
}

namespace {
// One lookup or evaluation of queryDB, with the bare text calculateFormula needs as well.
struct Evaluated {
    QString bare;
    bool asIs = false;        // from the cache, or not SQL: handed back without quotes
    FailedEvaluation failure; // why there is no value (empty: there is one)
    QString result() const { return asIs ? bare : FormulaText::quoted(bare); }
};

// The text of a statement's value, and whether it is a number that is not finite.
struct ValueText {
    QString text;
    bool notFinite = false;
};

// The value of "SELECT (expression) AS value" as text, with `values` bound to its parameters. A
// real is SQLite's own text of it (115.0, 0.3, 1.0e+22), read from the same row as
// sqlite3_column_text gives it, not the shortest text that reads back as the double.
ValueText evaluatedText(const QString& statement, const QVariantList& values = {}) {
    QVariant value;
    QString realText;
    WindowBudget::Run run(WindowBudget::Kind::Formula);
    DatabaseConnection::run(DatabaseConnection::scratch(), statement, values, run.limits(),
                            [&](const sql::Statement& st) {
                                value = st.row().value(QStringLiteral("value"));
                                if (value.metaType().id() == QMetaType::Double)
                                    realText = st.columnText(0);
                                return false;
                            });
    const bool notFinite = value.metaType().id() == QMetaType::Double && !std::isfinite(value.toDouble());
    return {realText.isNull() ? FormulaText::valueText(value) : realText, notFinite};
}

QString selectOf(const QString& expression) {
    return QStringLiteral("SELECT (") + expression + QStringLiteral(") AS value");
}

// A formula's text with its references replaced: `working` holds each value as a literal (the
// key of the caches, and the text itself when it is no SQL), `bound` holds ?1..?N in their places
// for `values`, each as it is.
struct Substituted {
    QString working;
    QString bound;
    QVariantList values;
};

// The value of a working text. Its values are bound; when they cannot stand as parameters (a
// reference written inside a string, or next to another) the working text runs as it is, if it
// fits in a statement. Raises sql::SqlError for an evaluation that fails the formula.
ValueText evaluatedSubstitution(const Substituted& s) {
    if (s.values.isEmpty())
        return evaluatedText(selectOf(s.working));
    try {
        return evaluatedText(selectOf(s.bound), s.values);
    } catch (const sql::SqlError& e) {
        if (failsTheFormula(e) || selectOf(s.working).size() > DatabaseConnection::maxStatementLength)
            throw;
    }
    return evaluatedText(selectOf(s.working));
}

Evaluated evaluated(const Substituted& s) {
    const auto cached = queryDBCache.constFind(s.working);
    if (cached != queryDBCache.cend())
        return {*cached, true, failedEvaluations.value(s.working)};
    const int offer = WindowBudget::offer(WindowBudget::Kind::Formula);
    if (stoppedBefore(s.working, offer))
        throw sql::SqlError(QStringLiteral("evaluation stopped before with the same values"),
                            SQLITE_INTERRUPT);
    try {
        const ValueText value = evaluatedSubstitution(s);
        queryDBCache.insert(s.working, value.text);
        if (!value.notFinite)
            return {value.text, false, {}};
        // Infinity is no number a check can compare: shown as SQLite writes it, never a value.
        const FailedEvaluation failure{FormulaWhy::notANumber};
        failedEvaluations.insert(s.working, failure);
        return {value.text, false, failure};
    } catch (const sql::SqlError& e) {
        if (e.code() == SQLITE_INTERRUPT)
            noteStopped(s.working, offer);
        if (failsTheFormula(e))
            throw;
        DebugLog::print(QStringLiteral("Formula error: ") + e.message());
        // Shown, the text is its own value; it is never a value a check reads.
        const auto why = whyFailed(e);
        const FailedEvaluation failure{why.value_or(FormulaWhy::failed), !why};
        queryDBCache.insert(s.working, s.working);
        failedEvaluations.insert(s.working, failure);
        return {s.working, true, failure};
    }
}

// A formula's outcome, and how its field shows a failure.
struct Computed {
    FormulaOutcome outcome;
    bool named = false; // the reason names the field it came from
    bool quiet = false; // no error under the field: its text is no SQL, shown as it is
};

// The value of a working text whose references are replaced, for that use. `valueResults` are
// the evaluating field's own.
Computed evaluatedResult(const Substituted& s, const QString& plainWorking, BaseField::FormulaUse use,
                         bool readsFields, bool fromValues, bool bracketsFromValues,
                         QSet<QString>& valueResults) {
    const QString& working = s.working;
    const bool sql = use == BaseField::FormulaUse::Sql;
    // What a formula that gave nothing leaves: shown or uploaded, a value built from fields is
    // then empty (a condition takes it back as the empty literal, FormulaText::conditionResult);
    // SQL keeps the empty literal.
    const QString nothing =
        use == BaseField::FormulaUse::Shown && readsFields ? QString() : QStringLiteral("''");
    Evaluated evaluation;
    bool failed = false;
    QString error;
    QString why = FormulaWhy::failed;
    try {
        // A statement stopped by its budget, or made too long by what it computes, has no text
        // of its own.
        evaluation = evaluated(s);
    } catch (const sql::SqlError& e) {
        failed = true;
        error = e.message();
        why = whyFailed(e).value_or(FormulaWhy::failed);
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed) {
        DebugLog::print(QStringLiteral("Error: Final queryDB execution failed for formula: ") + working);
        DebugLog::print(QStringLiteral("Query error: ") + error);
        return {FormulaOutcome::unknown(nothing, why)};
    }
    // Not SQL where SQL runs: the text stays what it was (no value a check reads here).
    if (evaluation.failure.quiet && sql)
        evaluation.failure = {};
    const FailedEvaluation& failure = evaluation.failure;
    QString result = evaluation.result();
    if (result.isEmpty())
        DebugLog::print(QStringLiteral("Warning: queryDB returned empty result for formula: ") + working);
    if (result.isEmpty() || (evaluation.bare.isEmpty() && nothing.isEmpty()))
        return {FormulaOutcome::known(nothing)};
    if (readsFields && !sql && evaluation.bare == working) {
        // Not SQL, so the text is its own value: shown with the values as they were typed, not as
        // the literals the statement held ("Lineas de Ana", never "Lineas de 'Ana'").
        result = plainWorking.isEmpty() ? nothing : plainWorking;
        if (fromValues && !result.isEmpty())
            valueResults.insert(result);
    } else if (readsFields && evaluation.bare != working && !evaluation.bare.isEmpty()) {
        // Computed from what fields hold.
        // Text that values brought is data: never evaluated again as a formula. A number reads
        // the same bare.
        const bool data = fromValues && !isNumberText(evaluation.bare);
        if (sql) {
            // Run as SQL: one literal at every evaluation, the cached one included, so a filter or
            // row source that is only a reference never runs the text as SQL.
            if (data) {
                if (evaluation.asIs)
                    result = FormulaText::quoted(evaluation.bare);
                valueResults.insert(result);
            }
        } else {
            // Shown or uploaded: the plain text the cached evaluation gives, also the first time.
            result = evaluation.bare;
            if (data)
                valueResults.insert(result);
        }
    }
    // Data, never evaluated again as a formula.
    if (bracketsFromValues && FormulaText::hasReference(result))
        valueResults.insert(result);
    if (!failure.why.isEmpty())
        return {FormulaOutcome::unknown(result, failure.why), false, failure.quiet};
    return {FormulaOutcome::known(result)};
}

using Read = std::pair<const BaseField*, QString>;

// Whether a walk from `next` through what each property is computed from (the references of its
// formula; for a property without one, what the engine computes it from, such as the rows under a
// table's total) reaches a property `isStart` takes for the start.
template <class IsStart> bool walksBack(QList<Read> next, const IsStart& isStart) {
    // A walk this long is no form's: a circle past it is cut as the values go round.
    constexpr int maxWalk = 20000;
    QSet<Read> seen;
    while (!next.isEmpty() && seen.size() < maxWalk) {
        const Read read = next.takeLast();
        if (seen.contains(read))
            continue;
        seen.insert(read);
        const QString definition = read.first->properties.value(read.second);
        if (isStart(read, definition))
            return true;
        if (FormulaText::hasReference(definition))
            next += FormulaText::readProperties(*read.first, definition);
        else
            next += read.first->computedFrom(read.second);
    }
    return false;
}

// Whether the formula, through the definitions its references read, reads itself: one of the
// field's own properties defined by this same formula. Every member of a circle finds itself,
// also of one that runs through a table's total.
bool readsItself(const BaseField& field, const QString& formula) {
    return walksBack(FormulaText::readProperties(field, formula),
                     [&](const Read& read, const QString& definition) {
                         return read.first == &field && definition == formula;
                     });
}
} // namespace

BaseField::FormulaUse BaseField::formulaUse(const QString&) const {
    return FormulaUse::Shown;
}

QList<std::pair<const BaseField*, QString>> BaseField::computedFrom(const QString&) const {
    return {};
}

bool computedInCircle(const BaseField& field, const QString& key) {
    return walksBack(field.computedFrom(key), [&](const Read& read, const QString&) {
        return read.first == &field && read.second == key;
    });
}

QCoro::Task<QString> BaseField::queryDB(QString expression) {
    co_return evaluated({expression, expression, {}}).result();
}

QString FormulaWhy::named(const BaseField& field, const QString& why) {
    return QStringLiteral("No se pudo calcular %1. %2").arg(field.displayName(), why);
}

QCoro::Task<QString> BaseField::calculateFormula(QString formula, FormulaUse use) {
    if (formula.isEmpty())
        co_return QStringLiteral("''");
    Substituted s;
    // The same text with each value as it is, for a text that is not SQL and is shown.
    QString plainWorking;
    bool fromValues = false;
    bool bracketsFromValues = false;
    // A value too long to take: the formula fails, and its field says why.
    QString tooLongError;
    // A referenced value that holds no answer: neither has this formula.
    QString unknownInput;
    const QList<FormulaText::Reference> refs = FormulaText::references(formula);
    try {
        // Each reference is replaced where it stands, in one pass: a value holding the text of
        // another reference stays inside its literal.
        qsizetype pos = 0;
        for (const auto& ref : refs) {
            const QStringView between = QStringView(formula).mid(pos, ref.start - pos);
            s.working += between;
            s.bound += between;
            plainWorking += between;
            pos = ref.start + ref.length;
            const QString refText = formula.mid(ref.start, ref.length);
            QString literal = QStringLiteral("''");
            QString id;
            QString property;
            try {
                const QStringList parts = ref.inner.split(QLatin1Char('.'));
                if (parts.size() < 2) {
                    DebugLog::print(QStringLiteral("Warning: Error parsing field reference ") + refText +
                                    QStringLiteral(": ") + parseErrorText(parts));
                    s.working += literal;
                    s.bound += literal;
                    continue;
                }
                const Target target = targetOf(parts, fieldKey);
                id = target.key.fieldId;
                property = target.property;
                const auto field = formFields.value(target.key);
                if (!field) {
                    DebugLog::print(
                        QStringLiteral("Warning: Field ") + id +
                        QStringLiteral(" not found. May be circular reference or field not created yet."));
                    s.working += literal;
                    s.bound += literal;
                    continue;
                }
                if (unknownInput.isEmpty())
                    unknownInput = unknownReason(*field, target.property, true);
                const QString plain = plainValue(*field, target.property);
                plainWorking += plain;
                fromValues = true;
                bracketsFromValues = bracketsFromValues || FormulaText::hasReference(plain);
                const QString escaped = FormulaText::escaped(plain);
                const QString cacheKey = kLiteralCacheKey + escaped;
                const auto cached = calculateFormulaCache.constFind(cacheKey);
                if (cached != calculateFormulaCache.cend()) {
                    literal = *cached;
                } else {
                    literal = FormulaText::literal(escaped);
                    calculateFormulaCache.insert(cacheKey, literal);
                }
                s.working += literal;
                s.values << plain;
                s.bound += QLatin1Char('?') + QString::number(s.values.size());
                continue;
            } catch (const ValueTooLong& e) {
                DebugLog::print(QStringLiteral("Warning: Error processing field ") + id +
                                QStringLiteral(": ") + e.message());
                tooLongError = tooLongMessage(id, property);
                break;
            } catch (...) {
                DebugLog::print(QStringLiteral("Warning: Error processing field ") + id +
                                QStringLiteral(": ") + currentErrorText());
            }
            s.working += literal;
            s.bound += literal;
        }
        s.working += QStringView(formula).mid(pos);
        s.bound += QStringView(formula).mid(pos);
        plainWorking += QStringView(formula).mid(pos);
    } catch (...) {
        DebugLog::print(QStringLiteral("Critical error in calculateFormula for original formula: ") +
                        formula);
        DebugLog::print(QStringLiteral("Error: ") + currentErrorText());
        co_return QStringLiteral("''");
    }
    const bool readsFields = !refs.isEmpty();
    const QString nothing = use == FormulaUse::Shown ? QString() : QStringLiteral("''");
    Computed computed{FormulaOutcome::known(QString())};
    if (!tooLongError.isEmpty()) {
        // Never computed with the value changed: no result, and the field says why.
        computed = {FormulaOutcome::unknown(nothing, tooLongError)};
    } else if (readsFields && readsItself(*this, formula)) {
        // Whatever it computed would feed itself: no member of a circle has a value.
        computed = {FormulaOutcome::unknown(nothing, FormulaWhy::circular)};
    } else if (!unknownInput.isEmpty()) {
        // Computed from a value without an answer it would look like one: it has none either,
        // for the same reason.
        computed = {FormulaOutcome::unknown(nothing, unknownInput), true};
    } else {
        computed = evaluatedResult(s, plainWorking, use, readsFields, fromValues, bracketsFromValues,
                                   ownResults[fieldKey].valueResults);
    }
    const FormulaOutcome& outcome = computed.outcome;
    // The field shows the error of a formula that failed, until that formula succeeds again (and
    // then the error of another that still has no answer).
    const QString shownError = calculatedProperties.value(QStringLiteral("errorMessage"));
    if (!outcome.value()) {
        ownResults[fieldKey].failures.insert(
            formula, {outcome.reason(), outcome.shown(), computed.named, computed.quiet});
        if (!computed.quiet && shownError != outcome.reason())
            co_await setErrorMessage(outcome.reason());
    } else if (const auto own = ownResults.find(fieldKey);
               own != ownResults.end() && own->failures.contains(formula)) {
        const QString gone = own->failures.take(formula).reason;
        QString still;
        for (const Failure& f : std::as_const(own->failures))
            if (!f.quiet && (still.isEmpty() || f.reason == gone))
                still = f.reason;
        if (shownError == gone && still != gone)
            co_await setErrorMessage(still);
    }
    co_return outcome.shown();
}

QString formulaFailure(const BaseField& field, const QString& formula) {
    const auto own = ownResults.constFind(field.fieldKey);
    if (own == ownResults.cend())
        return {};
    return own->failures.value(formula).reason;
}

QString unknownValue(const BaseField& field, const QString& key) {
    return unknownReason(field, key);
}

void setUnknownTotal(const BaseField& field, const QString& key, const QString& reason) {
    if (!reason.isEmpty()) {
        ownResults[field.fieldKey].unknownTotals.insert(key, reason);
        return;
    }
    if (const auto own = ownResults.find(field.fieldKey); own != ownResults.end())
        own->unknownTotals.remove(key);
}

QCoro::Task<QString> recheckedUnknown(std::shared_ptr<BaseField> field, QString key) {
    const QString text = field->properties.value(key);
    bool formula = false;
    if (!field->isDetached())
        formula = co_await field->isFormula(key, text);
    if (formula) {
        QString result = co_await field->calculateFormula(text, field->formulaUse(key));
        result = FormulaText::conditionResult(key, result);
        if (!field->calculatedProperties.contains(key) || field->calculatedProperties.value(key) != result)
            co_await field->setProperty(key, result);
    }
    co_return unknownReason(*field, key);
}

QCoro::Task<QString> BaseField::calculateFormulaForMobileActions(QString formula, QString rowNumber,
                                                                 qint64 formInstanceId, QString actionGuid,
                                                                 qint64 formLinkId, qint64 originalFormId,
                                                                 QString parentFieldId, qint64 visitId,
                                                                 bool* complete) {
    if (complete)
        *complete = true;
    const FieldKey context{QString(), originalFormId, formInstanceId, parentFieldId,
                           rowNumber, formLinkId,     actionGuid,     visitId};
    QString working;
    qsizetype pos = 0;
    for (const auto& ref : FormulaText::references(formula)) {
        const QString refText = formula.mid(ref.start, ref.length);
        QString literal;
        try {
            const QStringList parts = ref.inner.split(QLatin1Char('.'));
            if (parts.size() < 2) {
                DebugLog::print(QStringLiteral("Warning: Error parsing field reference ") + refText +
                                QStringLiteral(": ") + parseErrorText(parts));
                literal = QStringLiteral("''");
            } else {
                const Target target = targetOf(parts, context);
                const auto field = formFields.value(target.key);
                if (!field) {
                    DebugLog::print(
                        QStringLiteral("Warning: Field ") + target.key.fieldId +
                        QStringLiteral(" not found. May be circular reference or field not created yet."));
                    if (complete)
                        *complete = false;
                    break; // the rest stays as written
                }
                literal = FormulaText::literal(FormulaText::escaped(plainValue(*field, target.property)));
            }
        } catch (...) {
            DebugLog::print(QStringLiteral("Error substituting formula for mobile actions: ") +
                            currentErrorText());
            if (complete)
                *complete = false;
            break;
        }
        working += QStringView(formula).mid(pos, ref.start - pos);
        working += literal;
        pos = ref.start + ref.length;
    }
    working += QStringView(formula).mid(pos);
    co_return working;
}

namespace {
QList<void (*)()>& cacheClearUps() {
    static QList<void (*)()> clearUps;
    return clearUps;
}
} // namespace

bool BaseField::addCacheClearUp(void (*clearUp)()) {
    cacheClearUps() << clearUp;
    return true;
}

void BaseField::clearCache() {
    validationCache.clear();
    queryDBCache.clear();
    calculateFormulaCache.clear();
    stoppedEvaluations.clear();
    failedEvaluations.clear();
    // Which values hold no answer is no cache: a value left by a formula without one stays
    // unknown until that formula is computed again. Fields gone from the form take theirs along.
    for (auto it = ownResults.begin(); it != ownResults.end();) {
        if (!formFields.contains(it.key())) {
            it = ownResults.erase(it);
            continue;
        }
        it->valueResults.clear();
        ++it;
    }
    WindowBudget::refill();
    for (void (*clearUp)() : cacheClearUps())
        clearUp();
}
