#pragma once
#include <QCoro/QCoroTask>
#include <QDate>
#include <QTime>
#include <memory>
#include <optional>

class QWidget;

// The platform's date and time pickers. Each answers the chosen value, or nothing when the user
// cancels.
class DateTimePicker {
public:
    virtual ~DateTimePicker() = default;
    virtual QCoro::Task<std::optional<QDate>> pickDate(QWidget* host, QDate initial, QDate first,
                                                       QDate last) = 0;
    virtual QCoro::Task<std::optional<QTime>> pickTime(QWidget* host, QTime initial) = 0;

    // The registered pickers; without any, a picker that cancels every pick.
    static DateTimePicker& instance();
    static bool hasInstance();
    // Registers the pickers: the desktop dialogs at start-up, fakes in tests; nullptr removes them.
    static void setInstance(std::unique_ptr<DateTimePicker> picker);
};
