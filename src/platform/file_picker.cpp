/*
 * Keeps the registered file picker, none at first, and falls back to one that cancels, so callers
 * of instance() need no null check.
 */
#include "platform/file_picker.h"

namespace {
// What answers while no picker is registered: every pick is cancelled.
class NoPicker : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickImage(QWidget*) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickFile(QWidget*) override { co_return std::nullopt; }
};

std::unique_ptr<FilePicker>& current() {
    static std::unique_ptr<FilePicker> picker;
    return picker;
}
} // namespace

FilePicker& FilePicker::instance() {
    static NoPicker none;
    // The cast gives both branches the same base type, so the result binds to the object itself.
    return current() ? *current() : static_cast<FilePicker&>(none);
}

bool FilePicker::hasInstance() {
    return bool(current());
}

// Passing nullptr brings the fallback back.
void FilePicker::setInstance(std::unique_ptr<FilePicker> picker) {
    current() = std::move(picker);
}
