/*
 * Starts one coroutine in two ways: with a type the preference lands in that type's flag, with
 * nullopt the read runs and no flag changes.
 */
#include "controls/formula_flags.h"

#include "core/guarded.h"
#include "store/user.h"

namespace {
QCoro::Task<> read(std::optional<FormulaFlags::Type> type) {
    const bool value = co_await User::getShowFormulasInForms();
    if (type)
        FormulaFlags::set(*type, value);
}
} // namespace

void FormulaFlags::readPreference(Type type) {
    Guarded::start(read(type), QStringLiteral("show formulas"));
}

void FormulaFlags::readPreferenceOnly() {
    Guarded::start(read(std::nullopt), QStringLiteral("show formulas"));
}
