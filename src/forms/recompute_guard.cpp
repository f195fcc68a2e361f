#include "forms/recompute_guard.h"

#include "core/debug_log.h"
#include "forms/base_field.h"
#include "forms/formula_engine.h"

#include <QHash>
#include <QPair>
#include <QSet>

namespace {
using Key = QPair<const BaseField*, QString>;

QHash<Key, int>& running() {
    static QHash<Key, int> r;
    return r;
}
// One change of a live value in the running cascade, and the earlier changes it was computed from.
struct Change {
    quint64 id = 0;
    QSet<quint64> sources;
};
// The values being passed on, innermost last, per field and key.
struct InFlight {
    QString value;
    quint64 id;
};
QHash<Key, QList<InFlight>>& changing() {
    static QHash<Key, QList<InFlight>> c;
    return c;
}
// The change that gave each value its current text, while a cascade runs: a value keeps feeding
// what reads it after its own pass has returned.
QHash<Key, Change>& lastChange() {
    static QHash<Key, Change> c;
    return c;
}
quint64 nextChangeId = 0;

// The changes of this cascade that a new value of field.key was computed from: through what its
// own formula reads, else what any formula of the field reads (a hook such as a data source's
// computes the value from them).
QSet<quint64> sourcesOf(const BaseField& field, const QString& key) {
    QSet<quint64> sources;
    const auto& changes = lastChange();
    if (changes.isEmpty())
        return sources;
    const QString own = field.properties.value(key);
    auto reads = FormulaText::readProperties(field, own);
    if (!FormulaText::hasReference(own)) {
        for (const auto& [name, text] : field.properties) {
            if (text && name != QStringLiteral("fields") && name != QStringLiteral("tableXML"))
                reads += FormulaText::readProperties(field, *text);
        }
    }
    for (const auto& [f, property] : reads) {
        const auto it = changes.constFind(qMakePair(f, property));
        if (it == changes.cend())
            continue;
        sources.insert(it->id);
        sources.unite(it->sources);
    }
    return sources;
}

int depth = 0;
int entries = 0;

void cut(BaseField* field, const QString& operation, const QString& reason) {
    const QString line =
        QStringLiteral("Cálculo detenido en %1 (%2): %3").arg(field->realId, operation, reason);
    DebugLog::print(line);
    // Written in place: a store or a notice of dependents here would feed the loop it cuts.
    field->calculatedProperties.set(QStringLiteral("errorMessage"), line);
    field->properties.set(QStringLiteral("errorMessage"), line);
    field->notifyListeners();
}

QString unquoted(const QString& v) {
    if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))
        return v.mid(1, v.size() - 2);
    return v;
}

// Keys whose changes reach nobody, or that carry the cut itself.
bool untracked(const QString& key) {
    return key == QStringLiteral("isLoading") || key == QStringLiteral("errorMessage");
}
} // namespace

RecomputeGuard::RecomputeGuard(BaseField* field, const QString& operation, Reentry reentry)
    : _field(field), _operation(operation) {
    if (depth == 0)
        entries = 0;
    const Key key = qMakePair(static_cast<const BaseField*>(field), operation);
    if (reentry == Reentry::Skipped && running().value(key) > 0)
        return; // the running pass already covers it
    if (depth >= maxDepth) {
        cut(field, operation, QStringLiteral("demasiados niveles de cálculo"));
        return;
    }
    if (++entries > maxEntriesPerCascade) {
        cut(field, operation, QStringLiteral("demasiados cálculos seguidos"));
        return;
    }
    running()[key] += 1;
    ++depth;
    _entered = true;
}

RecomputeGuard::~RecomputeGuard() {
    if (!_entered)
        return;
    --depth;
    const Key key = qMakePair(static_cast<const BaseField*>(_field), _operation);
    if (--running()[key] <= 0)
        running().remove(key);
}

ValueChange::ValueChange(BaseField* field, const QString& key, const QString& value)
    : _field(field), _key(key) {
    if (untracked(key))
        return;
    const Key k = qMakePair(static_cast<const BaseField*>(field), key);
    QSet<quint64> sources = sourcesOf(*field, key);
    const auto it = changing().constFind(k);
    if (it != changing().cend()) {
        for (const InFlight& passing : *it) {
            if (sources.contains(passing.id) && unquoted(passing.value) != unquoted(value)) {
                _allowed = false;
                cut(field, key, QStringLiteral("referencia circular"));
                return;
            }
        }
    }
    const quint64 id = ++nextChangeId;
    changing()[k].append({value, id});
    lastChange().insert(k, {id, std::move(sources)});
    _tracked = true;
}

ValueChange::~ValueChange() {
    if (!_tracked)
        return;
    const Key k = qMakePair(static_cast<const BaseField*>(_field), _key);
    auto it = changing().find(k);
    if (it == changing().end())
        return;
    it->removeLast();
    if (it->isEmpty())
        changing().erase(it);
    if (changing().isEmpty())
        lastChange().clear(); // the cascade is over: nothing in flight can be fed any more
}
