#include "control_fixture.h"

#include "controls/calendar_widget.h"
#include "core/clock.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "platform/date_time_picker.h"

#include <QLabel>
#include <QToolButton>
#include <deque>

namespace {
// Answers each pick with the next queued answer (nothing: the user cancelled) and records what it
// was opened on.
class FakePicker : public DateTimePicker {
public:
    std::deque<std::optional<QDate>> dates;
    std::deque<std::optional<QTime>> times;
    QList<QDate> openedOnDate;
    QList<QTime> openedOnTime;
    QList<std::pair<QDate, QDate>> ranges;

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

class CalendarControl : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        auto p = std::make_unique<FakePicker>();
        picker = p.get();
        DateTimePicker::setInstance(std::move(p));
        Clock::setNow(QDateTime(QDate(2026, 3, 4), QTime(9, 15)));
    }
    void TearDown() override {
        DateTimePicker::setInstance(nullptr);
        Clock::setNow({});
        ControlFixture::TearDown();
    }
    std::shared_ptr<PelmoCalendarField> calendar(const QString& id, std::optional<QString> type, const QString& value) {
        auto f = loaded<PelmoCalendarField>(id, {}, {{"value", value}, {"label", "Fecha"}});
        if (type) {
            f->calculatedProperties.set("type", *type);
            f->calculatedProperties.set("calendarType", *type);
        }
        return f;
    }
    FakePicker* picker = nullptr;
};
} // namespace

TEST_F(CalendarControl, PicksKeepThePartTheyDoNotChangeAndWriteTheTypesFormat) {
    struct Case {
        const char* type;
        const char* value;
        bool dateButton, timeButton;
        std::optional<QDate> date;  // picked with the date button
        std::optional<QTime> time;  // then picked with the time button
        const char* afterDate;
        const char* afterTime;
    };
    const Case cases[] = {
        {"0", "10/02/2025 14:30", true, true, QDate(2024, 12, 31), QTime(8, 5), "31/12/2024 14:30", "31/12/2024 08:05"},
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
    EXPECT_EQ(picker->openedOnDate.first(), QDate(2025, 2, 10));
    EXPECT_EQ(picker->ranges.first(), std::make_pair(QDate(1900, 1, 1), QDate(2100, 1, 1)));
    EXPECT_EQ(picker->openedOnTime.first(), QTime(14, 30));
}

TEST_F(CalendarControl, CancelWritesNothingAndAnEmptyValueStartsAtNow) {
    auto f = calendar("c", QString("0"), "");
    auto* w = show(new CalendarWidget({}, f));
    QObject::connect(f.get(), &BaseField::changed, [] { ADD_FAILURE() << "a cancelled pick wrote the field"; });
    picker->dates.push_back(std::nullopt);
    picker->times.push_back(std::nullopt);
    runTask(w->pickDate());
    runTask(w->pickTime());
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("value"), "");
    EXPECT_EQ(picker->openedOnDate.first(), QDate(2026, 3, 4));
    EXPECT_EQ(picker->openedOnTime.first(), QTime(9, 15));
}

TEST_F(CalendarControl, OtherTypesShowTheirValueWithoutButtons) {
    auto missing = calendar("m", std::nullopt, "10/02/2025 14:30");
    missing->calculatedProperties.set("calendarType", "0");
    auto* a = show(new CalendarWidget({}, missing));
    EXPECT_EQ(a->valueLabel()->text(), "10/02/2025 14:30");
    EXPECT_FALSE(a->dateButton()->isVisibleTo(a));
    EXPECT_FALSE(a->timeButton()->isVisibleTo(a));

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
