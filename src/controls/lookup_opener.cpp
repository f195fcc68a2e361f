/*
 * Owns the registered opener; replacing it destroys the previous one, so callers must not keep
 * instance()'s pointer.
 */
#include "controls/lookup_opener.h"

namespace {
std::unique_ptr<LookupOpener>& current() {
    static std::unique_ptr<LookupOpener> opener;
    return opener;
}
} // namespace

LookupOpener* LookupOpener::instance() {
    return current().get();
}

void LookupOpener::setInstance(std::unique_ptr<LookupOpener> opener) {
    current() = std::move(opener);
}
