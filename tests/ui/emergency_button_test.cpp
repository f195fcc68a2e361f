/*
 * Tests the floating emergency button from its place on the page to the settings section that
 * describes it. The button turns mouse events into dragMoved, dragEnded or clicked; the wrapper
 * turns the moves into distances from the left and bottom edges, stores them when a drag ends, and
 * opens the countdown on a click. Visibility and contact details come from static fields of User,
 * which outlive a test, so whatever a test sets there has to be put back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "store/database_preferences.h"
#include "store/user.h"
#include "support/test_util.h"
#include "ui/emergency_button.h"
#include "ui/emergency_button_wrapper.h"
#include "ui/emergency_config_section.h"
#include "ui/emergency_dialog.h"

namespace {
// showEmergencyButton is static and shared by the whole process, so it is turned on before each
// test and off again afterwards, also when a test fails.
class EmergencyButtonTest : public ::testing::Test {
protected:
    void SetUp() override { User::showEmergencyButton = true; }
    void TearDown() override { User::showEmergencyButton = false; }

    // A wrapper of 400 by 600 whose stored position has been read.
    std::unique_ptr<EmergencyButtonWrapper> makeWrapper() {
        auto w = std::make_unique<EmergencyButtonWrapper>(new QLabel("página"));
        w->resize(400, 600);
        w->show();
        QTest::qWait(50); // the stored position is read without waiting
        return w;
    }
    static QRect placed(const EmergencyButtonWrapper& w) { return w.button()->geometry(); }
};

// Sends the event straight to the widget, and its handlers have run when this returns. The global
// position is worked out at that moment, so it follows a button that an earlier event has moved.
// buttons is what is still held after the event: none on a release.
void mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent e(type, local, target->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}
} // namespace

TEST_F(EmergencyButtonTest, NeverDraggedItStands16FromTheRightAndBottom) {
    auto w = makeWrapper();
    EXPECT_TRUE(w->button()->isVisible());
    // 72 is the 56 of the button plus the margin of 16, which puts it at 328, 528.
    EXPECT_EQ(placed(*w), QRect(400 - 72, 600 - 72, 56, 56));
    w->resize(500, 700);
    EXPECT_EQ(placed(*w).topLeft(), QPoint(500 - 72, 700 - 72));
}

TEST_F(EmergencyButtonTest, HiddenUnlessTheOwnerEnabledIt) {
    // Overrides what SetUp has just set, and must come before the wrapper is made.
    User::showEmergencyButton = false;
    auto w = makeWrapper();
    EXPECT_FALSE(w->button()->isVisible());
    EXPECT_TRUE(w->page()->isVisible());
}

TEST_F(EmergencyButtonTest, DraggingMovesItWithinTheWindowAndKeepsThePlace) {
    auto w = makeWrapper();
    EmergencyButton* b = w->button();
    // The signal carries a step, not a position. Left falls from 328 to 318; moving up is negative
    // y but adds to the bottom distance, so 16 becomes 36 and the top is 600 - 36 - 56 = 508.
    emit b->dragMoved(QPoint(-10, -20)); // left and up
    EXPECT_EQ(w->leftDistance(), 400 - 72 - 10);
    EXPECT_EQ(w->bottomDistance(), 16 + 20);
    EXPECT_EQ(placed(*w).topLeft(), QPoint(318, 600 - 36 - 56));

    emit b->dragMoved(QPoint(-5000, 5000));
    EXPECT_EQ(placed(*w), QRect(0, 600 - 56, 56, 56));
    // The limited distance is what is kept, not the raw sum. From left 0 this step stops at 400 -
    // 56 = 344; had -4682 been remembered, adding 5000 would have given 318.
    emit b->dragMoved(QPoint(5000, -5000));
    EXPECT_EQ(placed(*w), QRect(400 - 56, 0, 56, 56));
    EXPECT_TRUE(w->rect().contains(placed(*w)));

    emit b->dragEnded();
    auto* prefs = runTask(DatabasePreferences::getInstance());
    // The write finishes some time after dragEnded, hence the wait. 544 is 600 - 56, the button
    // against the top edge. The left distance is read straight after, so it must be stored no
    // later than the bottom one.
    ASSERT_TRUE(waitUntil([&] { return prefs->getDouble(EmergencyButtonWrapper::bottomKey) == 544.0; }));
    EXPECT_EQ(prefs->getDouble(EmergencyButtonWrapper::leftKey), 344.0);

    // The next wrapper starts where the button was left.
    w.reset();
    auto again = makeWrapper();
    EXPECT_EQ(placed(*again), QRect(344, 0, 56, 56));
}

TEST_F(EmergencyButtonTest, AMovingPressDragsAndAStillPressOpensTheCountdown) {
    auto w = makeWrapper();
    EmergencyButton* b = w->button();
    QSignalSpy clicked(b, &EmergencyButton::clicked);
    QSignalSpy ended(b, &EmergencyButton::dragEnded);
    mouse(b, QEvent::MouseButtonPress, QPoint(28, 28), Qt::LeftButton);
    // From the button's centre to 40 left of it. The button has followed by the time the release
    // is sent, so the same local point then lies further left on the screen; the final distance of
    // 288 shows that the release adds no movement.
    mouse(b, QEvent::MouseMove, QPoint(28 - 40, 28), Qt::LeftButton);
    mouse(b, QEvent::MouseButtonRelease, QPoint(28 - 40, 28), Qt::NoButton);
    // A click here would open the countdown at the end of every drag.
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(w->leftDistance(), 400 - 72 - 40);

    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EmergencyDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = w->window()->findChild<EmergencyDialog*>()) != nullptr; }));
    EXPECT_TRUE(dialog->isVisible());
    // Left alone, the countdown would go on to start its run.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
}

TEST_F(EmergencyButtonTest, StartingTheWrapperLogsThePermissionStates) {
    // Made before the wrapper, because the states are logged while the wrapper starts.
    LogCapture log;
    auto w = makeWrapper();
    EXPECT_TRUE(waitUntil([&] { return log.contains("Phone permission status: denied"); }));
    EXPECT_TRUE(log.contains("SMS permission status: denied"));
}

TEST(EmergencyConfigSection, ShowsTheServerSettingsReadOnly) {
    // The first fields are the values put into User, the rest what the section must show for them.
    // The two cases mirror each other, so each contact detail is seen both filled in and empty,
    // where it reads "No configurado".
    struct Case {
        bool shown;
        QString sms, call, email;
        QString button, smsText, callText, emailText;
        QString colour;
    };
    const QList<Case> cases = {
        {true, "+573004445566", "+573001112233", "", "Activado", "+573004445566", "+573001112233",
         "No configurado", "#4CAF50"},
        {false, "", "", "seguridad@andina.example", "Desactivado", "No configurado", "No configurado",
         "seguridad@andina.example", "#F44336"},
    };
    for (const auto& c : cases) {
        User::showEmergencyButton = c.shown;
        User::emergencySmsNumber = c.sms;
        User::emergencyCallNumber = c.call;
        User::emergencyEmail = c.email;
        EmergencyConfigSection section;
        section.show();
        // The values are waited for, not expected as soon as the section is shown.
        ASSERT_TRUE(waitUntil([&] { return section.buttonValue()->text() == c.button; }));
        EXPECT_TRUE(section.buttonValue()->styleSheet().contains(c.colour));
        EXPECT_EQ(section.smsValue()->text(), c.smsText);
        EXPECT_EQ(section.callValue()->text(), c.callText);
        EXPECT_EQ(section.emailValue()->text(), c.emailText);
        EXPECT_TRUE(section.emailValue()->wordWrap());
        QStringList texts;
        for (auto* l : section.findChildren<QLabel*>())
            texts << l->text();
        EXPECT_TRUE(texts.contains("Configuración de Botón de Emergencia"));
        EXPECT_TRUE(texts.contains("Configuración actual:"));
        EXPECT_TRUE(texts.contains("Correo electrónico: "));
        EXPECT_TRUE(section.findChildren<QAbstractButton*>().isEmpty());
    }
    // These tests do not use the fixture, so no TearDown restores the static fields.
    User::showEmergencyButton = false;
    User::emergencySmsNumber.clear();
    User::emergencyCallNumber.clear();
    User::emergencyEmail.clear();
}

// The section is sized like the rest of the configuration screen (pixel sizes on the application's
// 14-pixel font), and making it asks for no impossible font size.
TEST(EmergencyConfigSection, UsesTheScreensFontSizes) {
    const QFont before = QApplication::font();
    QFont base = before;
    base.setPixelSize(14);
    QApplication::setFont(base);
    // Static because a message handler is a plain function pointer: the lambda below can capture
    // nothing and reaches only static storage. It is cleared since it would keep its contents if
    // the test were repeated.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    {
        EmergencyConfigSection section;
        section.show();
        QApplication::processEvents();
        // Keyed by text, so labels with the same text share one entry and the last one found gives
        // the size.
        QMap<QString, int> sizes;
        for (auto* l : section.findChildren<QLabel*>())
            sizes.insert(l->text(), QFontInfo(l->font()).pixelSize());
        EXPECT_EQ(sizes.value("Configuración de Botón de Emergencia"), 16);
        EXPECT_EQ(sizes.value("Configuración actual:"), 16);
        EXPECT_EQ(sizes.value("Número para SMS: "), 14);
        EXPECT_EQ(sizes.value(section.smsValue()->text()), 14);
        EXPECT_TRUE(section.smsValue()->font().bold());
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
            EXPECT_TRUE(it.value() == 14 || it.value() == 16) << it.key().toStdString() << ": " << it.value();
    }
    // Handler and font belong to the whole application, so both are restored before the collected
    // warnings are judged.
    qInstallMessageHandler(previous);
    QApplication::setFont(before);
    for (const QString& w : warnings)
        EXPECT_FALSE(w.contains("Point size <= 0")) << w.toStdString();
}
