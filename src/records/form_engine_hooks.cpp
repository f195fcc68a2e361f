/*
 * Holds two callbacks that a higher layer sets and the store calls. Each call runs its callback if
 * one is set and logs whatever it throws, so the caller goes on either way; setting one again
 * replaces the one before.
 */
#include "records/form_engine_hooks.h"

#include "core/debug_log.h"
#include "core/errors.h"

namespace FormEngineHooks {
namespace {
std::function<void(qint64)>& remover() {
    // Function-local, so it is built on first use and even a registration made during static
    // initialisation finds it ready.
    static std::function<void(qint64)> f;
    return f;
}
} // namespace

void deleteFieldsByFormInstanceId(qint64 formInstanceId) {
    if (!remover())
        return;
    try {
        remover()(formInstanceId);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error removing the live fields of form instance %1: %2")
                            .arg(formInstanceId)
                            .arg(currentErrorText()));
    }
}

void setDeleteFieldsByFormInstanceId(std::function<void(qint64)> f) {
    remover() = std::move(f);
}

namespace {
std::function<void()>& forgetter() {
    static std::function<void()> f;
    return f;
}
} // namespace

void datasourceTablesChanged() {
    if (!forgetter())
        return;
    try {
        forgetter()();
    } catch (...) {
        DebugLog::print(QStringLiteral("Error clearing the data-source rows: ") + currentErrorText());
    }
}

void setDatasourceTablesChanged(std::function<void()> f) {
    forgetter() = std::move(f);
}
} // namespace FormEngineHooks
