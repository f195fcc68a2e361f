/*
 * Keeps the registered picker, none at first, and lends callers a cancelling fallback until there
 * is one.
 */
#include "platform/date_time_picker.h"

namespace {
// What answers while no picker is registered: every pick is cancelled.
class NoPicker : public DateTimePicker {
public:
    QCoro::Task<std::optional<QDate>> pickDate(QWidget*, QDate, QDate, QDate) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QTime>> pickTime(QWidget*, QTime) override { co_return std::nullopt; }
};

std::unique_ptr<DateTimePicker>& current() {
    static std::unique_ptr<DateTimePicker> picker;
    return picker;
}
} // namespace

DateTimePicker& DateTimePicker::instance() {
    // Held apart from current(), so hasInstance() stays false while the fallback answers.
    static NoPicker none;
    return current() ? *current() : static_cast<DateTimePicker&>(none);
}

bool DateTimePicker::hasInstance() {
    return bool(current());
}

// Destroys the previous picker, so a pick still running on it must finish first.
void DateTimePicker::setInstance(std::unique_ptr<DateTimePicker> picker) {
    current() = std::move(picker);
}
