#pragma once
#include "controls/field_control.h"

#include <QDateTime>

class QToolButton;

// The control of a calendar field: its date, date and time, or time as text, with a date button,
// a time button or both by the field's `type`; each opens the platform picker and writes the
// pick as `value` in the type's format. No typing, no read-only mode.
class CalendarWidget : public FieldControl {
    Q_OBJECT
public:
    CalendarWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable = false,
                   bool showFormulas = true, QWidget* parent = nullptr);

    // The whole control, for the form and for screens with fixed forms.
    static QWidget* buildWidget(QWidget* host, std::shared_ptr<BaseField> field, const QString& key,
                                bool showFormulas, bool inTable);

    QLabel* valueLabel() const { return _value; }
    // Says, in red under the value, that the value does not read as a date (it cannot be sent).
    QLabel* notADateLabel() const { return _notADate; }
    QToolButton* dateButton() const { return _dateButton; }
    QToolButton* timeButton() const { return _timeButton; }
    QCoro::Task<> pickDate();
    QCoro::Task<> pickTime();

    // The pattern in which `value` is read and written for a `type` ("" for no writing).
    static QString valuePattern(const QString& type);
    static QString displayPattern(const QString& calendarType);
    // `value` read in the type's pattern; invalid when empty or unreadable.
    static QDateTime readValue(const BaseField& field);
    // The live `type`, or the definition's while the live map has none.
    static QString fieldType(const BaseField& field);

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    QString type() const;

    QLabel* _caption = nullptr;
    QWidget* _divider = nullptr;
    QLabel* _value = nullptr;
    QLabel* _notADate = nullptr;
    QToolButton* _dateButton = nullptr;
    QToolButton* _timeButton = nullptr;
};
