/*
 * Keeps the one registered opener in a function-local static, created at first use; registering
 * another destroys the previous one.
 */
#include "controls/form_screen_opener.h"

namespace {
std::unique_ptr<FormScreenOpener>& current() {
    static std::unique_ptr<FormScreenOpener> opener;
    return opener;
}
} // namespace

FormScreenOpener* FormScreenOpener::instance() {
    return current().get();
}

void FormScreenOpener::setInstance(std::unique_ptr<FormScreenOpener> opener) {
    current() = std::move(opener);
}
