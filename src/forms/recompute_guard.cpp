#include "forms/recompute_guard.h"

#include "core/debug_log.h"
#include "forms/base_field.h"

#include <QHash>
#include <QPair>

namespace {
using Key = QPair<const BaseField*, QString>;

QHash<Key, int>& running() {
    static QHash<Key, int> r;
    return r;
}
// The values being passed on, innermost last, per field and key.
QHash<Key, QStringList>& changing() {
    static QHash<Key, QStringList> c;
    return c;
}
int depth = 0;
int entries = 0;

void cut(BaseField* field, const QString& operation, const QString& reason) {
    const QString line = QStringLiteral("Cálculo detenido en %1 (%2): %3").arg(field->realId, operation, reason);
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

ValueChange::ValueChange(BaseField* field, const QString& key, const QString& value) : _field(field), _key(key) {
    if (untracked(key))
        return;
    const Key k = qMakePair(static_cast<const BaseField*>(field), key);
    QStringList& values = changing()[k];
    if (!values.isEmpty() && unquoted(values.last()) != unquoted(value)) {
        _allowed = false;
        cut(field, key, QStringLiteral("referencia circular"));
        return;
    }
    values.append(value);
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
}
