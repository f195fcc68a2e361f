/*
 * Drives the two ways the window shows short messages: overlay notices, sent through the static
 * Notices entry point and read back from the window, and the message bar, called directly. Each
 * test builds its own window first, since without one a notice is only printed. Times are given in
 * milliseconds and kept short, so the tests can wait for messages to end on their own.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "core/notices.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"

TEST(OverlayNotices, NoticesFromBelowTheUiShowInTheirKindsColour) {
    MainWindow window;
    window.show();
    struct Case {
        NoticeKind kind;
        QRgb colour;
    };
    // The number in the text makes the four notices differ, so none is folded into another and all
    // four are still on screen at the end.
    for (const Case& c : {Case{NoticeKind::Info, 0xFF1E88E5}, Case{NoticeKind::Success, 0xFF43A047},
                          Case{NoticeKind::Warning, 0xFFFB8C00}, Case{NoticeKind::Error, 0xFFE53935}}) {
        Notices::show(QStringLiteral("kind %1").arg(int(c.kind)), c.kind);
        auto shown = window.notices()->visibleNotices();
        ASSERT_FALSE(shown.isEmpty());
        // The colour is looked for as QColor writes it with alpha, for example #ff1e88e5 for Info.
        EXPECT_TRUE(shown.last()->styleSheet().contains(QColor::fromRgba(c.colour).name(QColor::HexArgb)))
            << shown.last()->styleSheet().toStdString();
    }
    EXPECT_EQ(window.notices()->visibleTexts().size(), 4);
}

TEST(OverlayNotices, BottomNoticesGoByThemselvesTopOnesWaitToBeClosed) {
    MainWindow window;
    window.show();
    Notices::show(Notice{"abajo", NoticeKind::Info, NoticePlace::Bottom, 100});
    // Given the same 100 ms as the bottom one, to show that a top notice does not go by its time.
    Notices::show(Notice{"arriba", NoticeKind::Error, NoticePlace::Top, 100});
    auto* notices = window.notices();
    EXPECT_EQ(notices->visibleTexts(), QStringList({"abajo", "arriba"}));
    QWidget* top = notices->visibleNotices().last();
    EXPECT_LT(top->y(), window.centralWidget()->height() / 2);
    EXPECT_GT(notices->visibleNotices().first()->y(), window.centralWidget()->height() / 2);
    ASSERT_TRUE(waitUntil([&] { return !notices->visibleTexts().contains("abajo"); }));
    // A further 200 ms, twice the top notice's own time, would be enough for it to vanish if a
    // timer applied to it.
    QTest::qWait(200);
    EXPECT_EQ(notices->visibleTexts(), QStringList({"arriba"}));
    top->findChild<QAbstractButton*>("closeNotice")->click();
    EXPECT_TRUE(notices->visibleTexts().isEmpty());
}

TEST(OverlayNotices, WithoutAWindowTheNoticeIsPrinted) {
    // No window exists in this test, so the text can be found only in the log.
    LogCapture log;
    Notices::show("sin ventana", NoticeKind::Info);
    EXPECT_TRUE(log.contains("sin ventana"));
}

TEST(MessageBar, MessagesWaitTheirTurn) {
    MainWindow window;
    window.show();
    auto* bar = window.messageBar();
    QStringList shown;
    // Connected before the first message, because the first one is shown inside the call to show.
    QObject::connect(bar, &MessageBar::messageShown, [&](const QString& t) { shown << t; });
    bar->show("primero", QColor::fromRgba(0xE1E53935), 150);
    bar->show("segundo", QColor::fromRgba(MessageBar::defaultBackground), 150);
    EXPECT_EQ(bar->currentText(), "primero");
    EXPECT_EQ(bar->currentBackground(), QColor::fromRgba(0xE1E53935));
    EXPECT_EQ(bar->waiting(), 1);
    ASSERT_TRUE(waitUntil([&] { return bar->currentText() == "segundo"; }));
    ASSERT_TRUE(waitUntil([&] { return bar->currentText().isEmpty(); }));
    EXPECT_EQ(shown, QStringList({"primero", "segundo"}));
}

// A flood of notices (a server's backlog of commands, two notices each) keeps a few on screen:
// one like a notice shown is folded into it and stays its time again, a different one past the
// limit takes the newest one's place; the top ones the same, and a card stays a card.
TEST(OverlayNotices, AFloodOfNoticesKeepsAFewOnScreen) {
    MainWindow window;
    window.show();
    auto* notices = window.notices();
    // Counts the real child widgets of the window's central widget, not what the overlay reports,
    // so a widget dropped from its list but left on screen would be noticed.
    const auto plainOnScreen = [&] {
        int n = 0;
        for (QObject* c : window.centralWidget()->children())
            if (c->objectName() == "overlayNotice" && !c->property("noticeText").isNull())
                ++n;
        return n;
    };
    for (int i = 0; i < 1000; ++i) {
        Notices::show("Executing remote SQL query...", NoticeKind::Info);
        // The row count alternates between 0 and 1, so the 2000 notices have only three different
        // texts, and three notices remain.
        Notices::show(QString("SQL query executed successfully. %1 row(s) returned.").arg(i % 2),
                      NoticeKind::Info);
    }
    EXPECT_EQ(notices->visibleTexts(), QStringList({"Executing remote SQL query...",
                                                    "SQL query executed successfully. 0 row(s) returned.",
                                                    "SQL query executed successfully. 1 row(s) returned."}));
    // These texts all differ, so none can be folded: they fill the free places, then each replaces
    // the newest. The last, number 49, is odd and therefore an error, hence the red below.
    for (int i = 0; i < 50; ++i)
        Notices::show(QString("aviso %1").arg(i), i % 2 ? NoticeKind::Error : NoticeKind::Success);
    // Runs the pending deleteLater calls now, so that replaced widgets are not counted as children
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(notices->visibleNotices().size(), OverlayNotices::maxPlainNotices);
    EXPECT_EQ(plainOnScreen(), OverlayNotices::maxPlainNotices);
    QWidget* newest = notices->visibleNotices().last();
    EXPECT_EQ(notices->visibleTexts().last(), "aviso 49");
    EXPECT_TRUE(
        newest->styleSheet().contains(QColor::fromRgba(OverlayNotices::errorRed).name(QColor::HexArgb)));
    EXPECT_EQ(newest->findChild<QLabel*>("overlayNoticeText")->text(), "aviso 49");
    // Placed one above the other, inside the window.
    QList<QWidget*> shown = notices->visibleNotices();
    for (int i = 1; i < shown.size(); ++i)
        EXPECT_LE(shown[i - 1]->geometry().bottom(), shown[i]->geometry().top());
    EXPECT_LE(shown.last()->geometry().bottom(), window.centralWidget()->height());

    // A notice folded into one shown stays its own time again.
    Notices::show(Notice{"otra vez", NoticeKind::Info, NoticePlace::Bottom, 300});
    // The second notice comes at about 200 ms and the check at about 400 ms. The first one's 300
    // ms would be over by then, while the renewed time lasts until about 500 ms.
    QTest::qWait(200);
    Notices::show(Notice{"otra vez", NoticeKind::Info, NoticePlace::Bottom, 300});
    QTest::qWait(200);
    EXPECT_TRUE(notices->visibleTexts().contains("otra vez"));
    ASSERT_TRUE(waitUntil([&] { return !notices->visibleTexts().contains("otra vez"); }));

    // At the top: a few plain notices, and each card.
    for (int i = 0; i < 20; ++i)
        Notices::show(Notice{QString("arriba %1").arg(i), NoticeKind::Error, NoticePlace::Top, 0});
    Notice card{"cuerpo", NoticeKind::Info, NoticePlace::Top, 0};
    card.style = NoticeStyle::Card;
    card.title = "Aviso:";
    Notices::show(card);
    // The same card twice: a plain notice would be folded into the first, but both cards must
    // stay.
    Notices::show(card);
    int topPlain = 0, cards = 0;
    for (QWidget* w : notices->visibleNotices()) {
        // Plain notices at the top and bottom share an object name; the close button tells the top
        // ones apart.
        topPlain += w->objectName() == "overlayNotice" && w->findChild<QAbstractButton*>("closeNotice");
        cards += w->objectName() == "noticeCard";
    }
    EXPECT_EQ(topPlain, OverlayNotices::maxPlainNotices);
    EXPECT_EQ(cards, 2);
    EXPECT_TRUE(notices->visibleTexts().contains("arriba 19"));
}
