#pragma once
#include <QColor>
#include <QDate>
#include <QList>
#include <QWidget>

class QGridLayout;
class QLabel;
class QToolButton;

// The agenda's day picker: a Spanish month grid whose weeks start on Sunday, shown as a whole
// month, two weeks or one week around the focused day. Days outside [first, last] cannot be picked.
class AgendaCalendar : public QWidget {
    Q_OBJECT
public:
    enum class Format { month, twoWeeks, week };

    AgendaCalendar(QDate first, QDate last, QWidget* parent = nullptr);

    // The name of a format ("Mes", "2 Semanas", "Semana") and the one after it (after the last,
    // the first).
    static QString formatName(Format format);
    static Format nextFormat(Format format);

    void setFormat(Format format);
    void setFocusedDay(QDate day);
    void setSelectedDay(QDate day);
    void setCompanyColor(const QColor& color);

    Format format() const { return _format; }
    QDate focusedDay() const { return _focused; }
    QDate selectedDay() const { return _selected; }
    // The days on screen, first to last (whole weeks).
    QList<QDate> shownDays() const;
    QToolButton* formatButton() const { return _formatButton; }
    QToolButton* dayButton(QDate day) const;
    QString titleText() const;

    // A day tapped: the selection and focus move to it before the signal.
    void pick(QDate day);
    void showPrevious();
    void showNext();

signals:
    void daySelected(QDate day);
    void formatChanged(AgendaCalendar::Format format);
    void pageChanged(QDate focusedDay);

private:
    void rebuild();
    QDate firstShown() const;
    int weeksShown() const;

    QDate _first;
    QDate _last;
    Format _format = Format::week;
    QDate _focused;
    QDate _selected;
    QColor _company;
    QLabel* _title = nullptr;
    QToolButton* _formatButton = nullptr;
    QToolButton* _prev = nullptr;
    QToolButton* _next = nullptr;
    QList<QLabel*> _weekdays;
    QGridLayout* _grid = nullptr;
    QList<std::pair<QDate, QToolButton*>> _days;
};
