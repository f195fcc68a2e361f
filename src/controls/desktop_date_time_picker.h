#pragma once
#include "platform/date_time_picker.h"

// The desktop's pickers: modal dialogs with a month calendar and an hour/minute box.
class DesktopDateTimePicker : public DateTimePicker {
public:
    QCoro::Task<std::optional<QDate>> pickDate(QWidget* host, QDate initial, QDate first,
                                               QDate last) override;
    QCoro::Task<std::optional<QTime>> pickTime(QWidget* host, QTime initial) override;
};
