/*
 * Turns a caught exception into text, taking a PelmoError's own message before what().
 */
#include "core/errors.h"

#include <exception>

QString errorText(const std::exception& e) {
    if (auto* p = dynamic_cast<const PelmoError*>(&e))
        return p->message();
    return QString::fromUtf8(e.what());
}

QString currentErrorText() {
    try {
        // Rethrows the exception being handled; with none, the program ends here.
        throw;
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
