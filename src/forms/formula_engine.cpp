#include "forms/formula_engine.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/ordered_json.h"
#include "forms/base_field.h"
#include "forms/catalogue_snapshots.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "store/database_connection.h"

#include <QHash>
#include <cmath>

namespace {
// Results of pure computations only (the scratch database has no tables; a literal echoes its
// value): they never need invalidation for correctness.
QHash<QString, bool> validationCache;
QHash<QString, QString> queryDBCache;
QHash<QString, QString> calculateFormulaCache;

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

// The referenced value as it goes into a literal: one pair of outer quotes dropped, quotes doubled.
QString escapedValue(const BaseField& field, const QString& property) {
    QString value;
    if (auto live = field.calculatedProperties.get(property))
        value = *live;
    else
        value = field.properties.value(property);
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\''))) {
        value = value.mid(1, value.size() - 2);
        if (value == QStringLiteral("'"))
            value.clear();
    }
    value.replace(QLatin1Char('\''), QStringLiteral("''"));
    return value;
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

bool isRowReference(const QString& key) { return key == QStringLiteral("noDuplicateField"); }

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

QString literal(const QString& escaped) { return QLatin1Char('\'') + escaped + QLatin1Char('\''); }

} // namespace FormulaText

QCoro::Task<bool> BaseField::isFormula(QString key, QString text) {
    if (FormulaText::isRowReference(key))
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
        try {
            DatabaseConnection::evaluate(QStringLiteral("SELECT ") + text);
            valid = true;
        } catch (...) {
            valid = false;
        }
    }
    validationCache.insert(text, valid);
    co_return valid;
}

QCoro::Task<QString> BaseField::queryDB(QString expression) {
    const auto cached = queryDBCache.constFind(expression);
    if (cached != queryDBCache.cend())
        co_return *cached;
    try {
        const sql::Row row =
            DatabaseConnection::evaluate(QStringLiteral("SELECT (") + expression + QStringLiteral(") AS value"));
        const QString text = FormulaText::valueText(row.value(QStringLiteral("value")));
        queryDBCache.insert(expression, text);
        co_return FormulaText::literal(text);
    } catch (const sql::SqlError&) {
        // Not valid SQL: the text is its own value.
        queryDBCache.insert(expression, expression);
        co_return expression;
    }
}

QCoro::Task<QString> BaseField::calculateFormula(QString formula) {
    if (formula.isEmpty())
        co_return QStringLiteral("''");
    QString working;
    try {
        // Each reference is replaced where it stands, in one pass: a value holding the text of
        // another reference stays inside its literal.
        qsizetype pos = 0;
        for (const auto& ref : FormulaText::references(formula)) {
            working += QStringView(formula).mid(pos, ref.start - pos);
            pos = ref.start + ref.length;
            const QString refText = formula.mid(ref.start, ref.length);
            QString literal = QStringLiteral("''");
            QString id;
            try {
                const QStringList parts = ref.inner.split(QLatin1Char('.'));
                if (parts.size() < 2) {
                    DebugLog::print(QStringLiteral("Warning: Error parsing field reference ") + refText +
                                    QStringLiteral(": ") + parseErrorText(parts));
                    working += literal;
                    continue;
                }
                const Target target = targetOf(parts, fieldKey);
                id = target.key.fieldId;
                const auto field = formFields.value(target.key);
                if (!field) {
                    DebugLog::print(QStringLiteral("Warning: Field ") + id +
                                    QStringLiteral(" not found. May be circular reference or field not created yet."));
                    working += literal;
                    continue;
                }
                const QString escaped = escapedValue(*field, target.property);
                const QString cacheKey = kLiteralCacheKey + escaped;
                const auto cached = calculateFormulaCache.constFind(cacheKey);
                if (cached != calculateFormulaCache.cend()) {
                    literal = *cached;
                } else {
                    literal = FormulaText::literal(escaped);
                    calculateFormulaCache.insert(cacheKey, literal);
                }
            } catch (...) {
                DebugLog::print(QStringLiteral("Warning: Error processing field ") + id + QStringLiteral(": ") +
                                currentErrorText());
                literal = QStringLiteral("''");
            }
            working += literal;
        }
        working += QStringView(formula).mid(pos);
    } catch (...) {
        DebugLog::print(QStringLiteral("Critical error in calculateFormula for original formula: ") + formula);
        DebugLog::print(QStringLiteral("Error: ") + currentErrorText());
        co_return QStringLiteral("''");
    }
    QString result;
    bool failed = false;
    QString error;
    try {
        result = co_await queryDB(working);
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed) {
        DebugLog::print(QStringLiteral("Error: Final queryDB execution failed for formula: ") + working);
        DebugLog::print(QStringLiteral("Query error: ") + error);
        co_return QStringLiteral("''");
    }
    if (result.isEmpty()) {
        DebugLog::print(QStringLiteral("Warning: queryDB returned empty result for formula: ") + working);
        co_return QStringLiteral("''");
    }
    co_return result;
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
                    DebugLog::print(QStringLiteral("Warning: Field ") + target.key.fieldId +
                                    QStringLiteral(" not found. May be circular reference or field not created yet."));
                    if (complete)
                        *complete = false;
                    break; // the rest stays as written
                }
                literal = FormulaText::literal(escapedValue(*field, target.property));
            }
        } catch (...) {
            DebugLog::print(QStringLiteral("Error substituting formula for mobile actions: ") + currentErrorText());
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

void BaseField::clearCache() {
    validationCache.clear();
    queryDBCache.clear();
    calculateFormulaCache.clear();
    PelmoDatasourceField::getDatasourceDataCache.clear();
    CatalogueSnapshots::clear();
}
