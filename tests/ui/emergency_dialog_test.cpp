/*
 * Tests the countdown that stands between pressing the emergency button and starting the run. The
 * counter begins at 5, each tick lowers it and reports the new value, and the tick after 0 closes
 * the dialog and calls the action. Cancelling stops it without a call, and sending now makes the
 * call at once. The ticks need a turning event loop, so the tests wait with waitUntil or qWait and
 * never block.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include "support/test_util.h"
#include "ui/emergency_dialog.h"

namespace {
// Parameters live in the coroutine frame (a capturing lambda's captures would not).
QCoro::Task<> showAndNote(QWidget* context, int* runs, bool* done) {
    co_await EmergencyDialog::showEmergencyDialog(context, [runs] { ++*runs; });
    *done = true;
}

// Runs a dialog with ticks of 30 ms, so a whole countdown takes about 180 ms. The dialog deletes
// itself on closing; the QPointer then becomes null, and the delete in the destructor does
// nothing. The callbacks hold this, so a Countdown must stay where it was made.
struct Countdown {
    int runs = 0;
    QList<int> shown;
    QPointer<EmergencyDialog> dialog;

    Countdown() {
        dialog = new EmergencyDialog([this] { ++runs; });
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setTickInterval(30);
        QObject::connect(dialog, &EmergencyDialog::counterChanged, [this](int c) { shown << c; });
        dialog->show();
    }
    ~Countdown() { delete dialog; }
    // Gives false, after the wait, if the dialog closes before showing the value.
    bool reaches(int counter) {
        return waitUntil([&] { return dialog && dialog->counter() == counter; });
    }
};
} // namespace

TEST(EmergencyDialog, CountsDownFromFiveAndStartsTheRunAtTheSixthTick) {
    Countdown c;
    EXPECT_EQ(c.dialog->counter(), 5);
    EXPECT_TRUE(c.dialog->isCounting());
    ASSERT_TRUE(waitUntil([&] { return c.runs > 0; }));
    // Five ticks report 4 down to 0; the sixth reports nothing and starts the run.
    EXPECT_EQ(c.shown, QList<int>({4, 3, 2, 1, 0}));
    EXPECT_TRUE(waitUntil([&] { return c.dialog.isNull(); })); // closed and gone
    // Longer than a second countdown of six ticks, so a timer left going would show as another
    // run.
    QTest::qWait(200);
    EXPECT_EQ(c.runs, 1);
}

TEST(EmergencyDialog, CancelledAtThreeStartsNothing) {
    Countdown c;
    ASSERT_TRUE(c.reaches(3));
    QTest::mouseClick(c.dialog->cancelButton(), Qt::LeftButton);
    // Closing only schedules the deletion, so the dialog may be hidden or already gone.
    EXPECT_TRUE(c.dialog.isNull() || !c.dialog->isVisible());
    EXPECT_TRUE(c.dialog.isNull() || !c.dialog->isCounting());
    QTest::qWait(400); // longer than the rest of the countdown
    EXPECT_EQ(c.runs, 0);
}

TEST(EmergencyDialog, SendNowStartsTheRunAtOnceAndOnlyOnce) {
    Countdown c;
    ASSERT_TRUE(c.reaches(3));
    QPushButton* sendNow = c.dialog->sendNowButton();
    QTest::mouseClick(sendNow, Qt::LeftButton);
    EXPECT_EQ(c.runs, 1); // before the event loop runs again
    // Deletion waits for the event loop, which has not turned since the click, so sendNow still
    // points to a live button for the second press.
    ASSERT_FALSE(c.dialog.isNull());
    EXPECT_FALSE(c.dialog->isCounting());
    emit sendNow->clicked(); // a second press that slipped in before the window closed
    QTest::qWait(400);
    EXPECT_EQ(c.runs, 1);
}

TEST(EmergencyDialog, EscapeAndTheWindowsCloseDoNotEndTheCountdown) {
    Countdown c;
    // A slow tick keeps the countdown from ending by itself during the checks.
    c.dialog->setTickInterval(1000);
    QTest::keyClick(c.dialog, Qt::Key_Escape);
    EXPECT_FALSE(c.dialog->close());
    EXPECT_TRUE(c.dialog->isVisible());
    EXPECT_TRUE(c.dialog->isCounting());
    EXPECT_EQ(c.runs, 0);
}

TEST(EmergencyDialog, ShowCompletesWhenTheDialogCloses) {
    QWidget window;
    window.show();
    int runs = 0;
    bool done = false;
    // The task runs up to its co_await and is kept while it waits; runs and done must outlive it
    // because it writes through their addresses.
    auto task = showAndNote(&window, &runs, &done);
    EmergencyDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = window.findChild<EmergencyDialog*>()) != nullptr; }));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_FALSE(done);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(runs, 0);

    // The window going away while the dialog is open ends the wait too.
    bool done2 = false;
    auto* other = new QWidget;
    other->show();
    auto task2 = showAndNote(other, &runs, &done2);
    // Deleting the parent destroys the dialog without a button press or a normal close. A wait
    // tied only to those would never end.
    delete other;
    EXPECT_TRUE(waitUntil([&] { return done2; }));
}
