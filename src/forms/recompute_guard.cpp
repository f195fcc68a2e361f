#include "forms/recompute_guard.h"

#include "core/debug_log.h"
#include "forms/base_field.h"

#include <QHash>
#include <QPair>

namespace {
QHash<QPair<const BaseField*, QString>, int>& running() {
    static QHash<QPair<const BaseField*, QString>, int> r;
    return r;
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
} // namespace

RecomputeGuard::RecomputeGuard(BaseField* field, const QString& operation) : _field(field), _operation(operation) {
    if (depth == 0)
        entries = 0;
    const auto key = qMakePair(static_cast<const BaseField*>(field), operation);
    if (running().value(key) > 0) {
        cut(field, operation, QStringLiteral("referencia circular"));
        return;
    }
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
    const auto key = qMakePair(static_cast<const BaseField*>(_field), _operation);
    if (--running()[key] <= 0)
        running().remove(key);
}
