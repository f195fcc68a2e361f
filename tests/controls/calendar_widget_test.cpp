/*
 * Checks that a calendar field's control shows the right buttons for its type and that a pick
 * changes only the date or only the time of the stored text. A fake picker stands in for the
 * dialogs: a test queues an answer, starts the pick, and then compares the field's value and what
 * the picker was opened on. The clock is fixed, so the start of a pick on an empty field is known.
 * The same control is also tried inside a table's grid, with real mouse clicks. The last test
 * leaves the fakes aside and opens the desktop picker itself.
 */
#include "table_fixture.h"

#include "controls/calendar_widget.h"
#include "controls/desktop_date_time_picker.h"
#include "core/clock.h"
#include "core/guarded.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "platform/date_time_picker.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <deque>

namespace {
// Answers each pick with the next queued answer (nothing: the user cancelled) and records what it
// was opened on.
class FakePicker : public DateTimePicker {
public:
    // Date and time answers wait in separate queues, so a test can queue both before it starts
    // either pick.
    std::deque<std::optional<QDate>> dates;
    std::deque<std::optional<QTime>> times;
    QList<QDate> openedOnDate;
    QList<QTime> openedOnTime;
    QList<std::pair<QDate, QDate>> ranges;

    // The queue must hold an answer before each pick, since `front()` on an empty deque is
    // undefined. A cancellation is queued as an empty optional, not as an empty queue.
    QCoro::Task<std::optional<QDate>> pickDate(QWidget*, QDate initial, QDate first, QDate last) override {
        openedOnDate << initial;
        ranges.append({first, last});
        auto answer = dates.front();
        dates.pop_front();
        co_return answer;
    }
    QCoro::Task<std::optional<QTime>> pickTime(QWidget*, QTime initial) override {
        openedOnTime << initial;
        auto answer = times.front();
        times.pop_front();
        co_return answer;
    }
};

// Gives each test the fake picker and a clock standing at 4 March 2026, 09:15.
class CalendarControl : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        auto p = std::make_unique<FakePicker>();
        // The raw pointer is kept because the picker is moved into `setInstance` on the next line;
        // tests queue and read through it until TearDown.
        picker = p.get();
        DateTimePicker::setInstance(std::move(p));
        Clock::setNow(QDateTime(QDate(2026, 3, 4), QTime(9, 15)));
    }
    // Picker and clock are set through static calls and would carry over into later tests, so both
    // are put back before the base fixture ends.
    void TearDown() override {
        DateTimePicker::setInstance(nullptr);
        Clock::setNow({});
        ControlFixture::TearDown();
    }
    // A given type is written under both `type` and `calendarType`; with none, neither is set, and
    // a test can then set one of them alone.
    std::shared_ptr<PelmoCalendarField> calendar(const QString& id, std::optional<QString> type,
                                                 const QString& value) {
        auto f = loaded<PelmoCalendarField>(id, {}, {{"value", value}, {"label", "Fecha"}});
        if (type) {
            f->calculatedProperties.set("type", *type);
            f->calculatedProperties.set("calendarType", *type);
        }
        return f;
    }
    FakePicker* picker = nullptr;
};

// The same picker and clock as above, on the fixture that can load and show tables.
class CalendarInGrid : public TableFixture {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        auto p = std::make_unique<FakePicker>();
        picker = p.get();
        DateTimePicker::setInstance(std::move(p));
        Clock::setNow(QDateTime(QDate(2026, 3, 4), QTime(9, 15)));
    }
    void TearDown() override {
        DateTimePicker::setInstance(nullptr);
        Clock::setNow({});
        TableFixture::TearDown();
    }
    FakePicker* picker = nullptr;
};
} // namespace

TEST_F(CalendarControl, PicksKeepThePartTheyDoNotChangeAndWriteTheTypesFormat) {
    struct Case {
        const char* type;
        const char* value;
        bool dateButton, timeButton;
        std::optional<QDate> date; // picked with the date button
        std::optional<QTime> time; // then picked with the time button
        const char* afterDate;
        const char* afterTime;
    };
    // Type 0 holds date and time, type 1 a date, type 2 a time. In the first case 10/02/2025 14:30
    // becomes 31/12/2024 14:30 after the date pick, and the time pick then gives 31/12/2024 08:05.
    // Where a case has no such pick, the expected text repeats the one before it.
    const Case cases[] = {
        {"0", "10/02/2025 14:30", true, true, QDate(2024, 12, 31), QTime(8, 5), "31/12/2024 14:30",
         "31/12/2024 08:05"},
        {"1", "10/02/2025", true, false, QDate(2024, 12, 31), std::nullopt, "31/12/2024", "31/12/2024"},
        {"2", "14:30", false, true, std::nullopt, QTime(8, 5), "14:30", "08:05"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto f = calendar(QString("c%1").arg(n++), QString(c.type), c.value);
        auto* w = show(new CalendarWidget({}, f));
        EXPECT_EQ(w->valueLabel()->text(), c.value) << c.type;
        EXPECT_EQ(w->dateButton()->isVisibleTo(w), c.dateButton) << c.type;
        EXPECT_EQ(w->timeButton()->isVisibleTo(w), c.timeButton) << c.type;
        // Without a date to pick nothing is queued or started, and the check below then expects
        // the untouched value.
        if (c.date) {
            picker->dates.push_back(c.date);
            runTask(w->pickDate());
            settle(w);
        }
        EXPECT_EQ(f->calculatedProperties.value("value"), c.afterDate) << c.type;
        if (c.time) {
            picker->times.push_back(c.time);
            runTask(w->pickTime());
            settle(w);
        }
        EXPECT_EQ(f->calculatedProperties.value("value"), c.afterTime) << c.type;
        EXPECT_EQ(w->valueLabel()->text(), c.afterTime) << c.type;
    }
    // The first pick opened on the field's own value, read day first: 10/02/2025 is 10 February.
    EXPECT_EQ(picker->openedOnDate.first(), QDate(2025, 2, 10));
    EXPECT_EQ(picker->ranges.first(), std::make_pair(QDate(1900, 1, 1), QDate(2100, 1, 1)));
    // The time dialog opened on the 14:30 that the date pick before it had kept.
    EXPECT_EQ(picker->openedOnTime.first(), QTime(14, 30));
}

TEST_F(CalendarControl, CancelWritesNothingAndAnEmptyValueStartsAtNow) {
    auto f = calendar("c", QString("0"), "");
    auto* w = show(new CalendarWidget({}, f));
    // Connected after the control is shown, so a notice during setup does not count; from here on
    // any change is a failure.
    QObject::connect(f.get(), &BaseField::changed,
                     [] { ADD_FAILURE() << "a cancelled pick wrote the field"; });
    picker->dates.push_back(std::nullopt);
    picker->times.push_back(std::nullopt);
    runTask(w->pickDate());
    runTask(w->pickTime());
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("value"), "");
    // With no value to start from, both dialogs open on the fixed clock's date and time.
    EXPECT_EQ(picker->openedOnDate.first(), QDate(2026, 3, 4));
    EXPECT_EQ(picker->openedOnTime.first(), QTime(9, 15));
}

TEST_F(CalendarControl, OtherTypesShowTheirValueWithoutButtons) {
    auto missing = calendar("m", std::nullopt, "10/02/2025 14:30");
    // Only `calendarType` is set here. The value shows in full, but without `type` neither button
    // appears.
    missing->calculatedProperties.set("calendarType", "0");
    auto* a = show(new CalendarWidget({}, missing));
    EXPECT_EQ(a->valueLabel()->text(), "10/02/2025 14:30");
    EXPECT_FALSE(a->dateButton()->isVisibleTo(a));
    EXPECT_FALSE(a->timeButton()->isVisibleTo(a));

    // An unlisted type gets no date button, and of a full date and time only the time is shown.
    auto three = calendar("t", QString("3"), "10/02/2025 14:30");
    auto* b = show(new CalendarWidget({}, three));
    EXPECT_EQ(b->valueLabel()->text(), "14:30");
    EXPECT_FALSE(b->dateButton()->isVisibleTo(b));

    // In a grid cell the caption goes; the buttons stay.
    auto cell = calendar("cell", QString("0"), "10/02/2025 14:30");
    auto* c = show(new CalendarWidget({}, cell, true));
    EXPECT_FALSE(c->findChild<QLabel*>("caption")->isVisibleTo(c));
    EXPECT_TRUE(c->dateButton()->isVisibleTo(c));
}

TEST_F(CalendarInGrid, ADetailedCellKeepsItsDateAndTimeButtonsInsideAndTheyPick) {
    // The table has a single column, a calendar field of type 0, so cell (0, 0) is the control
    // under test and starts at 18/12/2026 10:30.
    auto table = loadTable(
        {}, QStringLiteral("<fields><field type=\"calendarField\" internalName=\"when\"><id>when</id>"
                           "<label>Entrega</label><type>0</type>"
                           "<initialValue>18/12/2026 10:30</initialValue></field></fields>"));
    // The row is kept to find the field behind the cell later, when the clicks must have changed
    // it.
    const int row = runTask(table->addRow());
    auto* w = showTable(table);
    w->gridButton()->click();
    ASSERT_NE(w->grid(), nullptr);
    QWidget* cell = w->grid()->cell(0, 0);
    auto* control = cell->findChild<CalendarWidget*>();
    ASSERT_NE(control, nullptr);
    // The cell is a scroll area: a button can be visible to its control and still lie outside the
    // part the viewport shows, hence the check on rectangles below.
    auto* box = cell->findChild<QScrollArea*>("cellBox");
    ASSERT_NE(box, nullptr);
    // Pending layout work has to run first, or the positions would be measured before they are
    // final.
    QApplication::processEvents();
    for (QToolButton* button : {control->dateButton(), control->timeButton()}) {
        ASSERT_TRUE(button->isVisibleTo(control));
        // Wholly within what the cell shows, at its narrowest column too.
        const QRect at(button->mapTo(box->viewport(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(box->viewport()->rect().contains(at))
            << at.x() << "," << at.y() << " in " << box->viewport()->width();
    }
    // The drag goes much further left than the column can shrink, so it ends at the narrowest
    // width whatever that is.
    w->grid()->dragGrip(0, -1000);
    QApplication::processEvents();
    for (QToolButton* button : {control->dateButton(), control->timeButton()}) {
        const QRect at(button->mapTo(box->viewport(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(box->viewport()->rect().contains(at)) << at.x() << " in " << box->viewport()->width();
    }

    auto field = rowField(table, "when", row);
    ASSERT_NE(field, nullptr);
    // The answer is queued before the click that uses it.
    picker->dates.push_back(QDate(2026, 12, 24));
    QTest::mouseClick(control->dateButton(), Qt::LeftButton, {}, control->dateButton()->rect().center());
    // The click returns without waiting for the pick, so the test waits for the stored text. The
    // date pick keeps 10:30, and the time pick after it keeps 24/12/2026.
    ASSERT_TRUE(waitUntil([&] { return field->calculatedProperties.value("value") == "24/12/2026 10:30"; }));
    picker->times.push_back(QTime(17, 5));
    QTest::mouseClick(control->timeButton(), Qt::LeftButton, {}, control->timeButton()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return field->calculatedProperties.value("value") == "24/12/2026 17:05"; }));
}

// The desktop's own date picker speaks the program's language, whatever the machine's: month and
// day names in Spanish, weeks from Sunday as in the agenda's month.
TEST(DesktopDatePicker, NamesMonthsAndDaysInSpanishOnAnEnglishMachine) {
    // Kept so that the last line can put the process-wide default locale back.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QWidget host;
    host.show();
    DesktopDateTimePicker picker;
    // The outer optional tells whether the pick has ended, the inner one whether it brought a
    // date.
    std::optional<std::optional<QDate>> picked;
    auto pick = [&]() -> QCoro::Task<> {
        picked = co_await picker.pickDate(&host, QDate(2026, 12, 16), QDate(1900, 1, 1), QDate(2100, 1, 1));
    };
    // Started without waiting for its end: the dialog stays open until the test itself closes it
    // further down.
    Guarded::start(pick(), QStringLiteral("date picker"));
    QCalendarWidget* calendar = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Looked up afresh on each round, because the calendar may not exist yet when the wait
        // begins.
        calendar = host.findChild<QCalendarWidget*>();
        return calendar && calendar->isVisible();
    }));
    // Qt gives the parts of its calendar these object names; they are the way to reach the month
    // button and the day table, which have no public accessor.
    auto* month = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
    ASSERT_TRUE(month);
    EXPECT_EQ(month->text(), "diciembre");
    auto* days = calendar->findChild<QTableView*>("qt_calendar_calendarview");
    ASSERT_TRUE(days);
    QStringList header;
    for (int column = 0; column < days->model()->columnCount(); ++column)
        header << days->model()->index(0, column).data().toString(); // the row of day names
    EXPECT_TRUE(header.join(' ').contains("dom")) << header.join(' ').toStdString();
    EXPECT_FALSE(header.join(' ').contains("Sun")) << header.join(' ').toStdString();
    EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Sunday);
    // Rejecting the dialog is the user's cancel: the pick ends, so `picked` gets a value, and the
    // date inside it is empty.
    qobject_cast<QDialog*>(calendar->window())->reject();
    ASSERT_TRUE(waitUntil([&] { return picked.has_value(); }));
    EXPECT_FALSE(picked->has_value());
    QLocale::setDefault(before);
}
