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
    for (const Case& c : {Case{NoticeKind::Info, 0xFF1E88E5}, Case{NoticeKind::Success, 0xFF43A047},
                          Case{NoticeKind::Warning, 0xFFFB8C00}, Case{NoticeKind::Error, 0xFFE53935}}) {
        Notices::show(QStringLiteral("kind %1").arg(int(c.kind)), c.kind);
        auto shown = window.notices()->visibleNotices();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_TRUE(shown.last()->styleSheet().contains(QColor::fromRgba(c.colour).name(QColor::HexArgb)))
            << shown.last()->styleSheet().toStdString();
    }
    EXPECT_EQ(window.notices()->visibleTexts().size(), 4);
}

TEST(OverlayNotices, BottomNoticesGoByThemselvesTopOnesWaitToBeClosed) {
    MainWindow window;
    window.show();
    Notices::show(Notice{"abajo", NoticeKind::Info, NoticePlace::Bottom, 100});
    Notices::show(Notice{"arriba", NoticeKind::Error, NoticePlace::Top, 100});
    auto* notices = window.notices();
    EXPECT_EQ(notices->visibleTexts(), QStringList({"abajo", "arriba"}));
    QWidget* top = notices->visibleNotices().last();
    EXPECT_LT(top->y(), window.centralWidget()->height() / 2);
    EXPECT_GT(notices->visibleNotices().first()->y(), window.centralWidget()->height() / 2);
    ASSERT_TRUE(waitUntil([&] { return !notices->visibleTexts().contains("abajo"); }));
    QTest::qWait(200);
    EXPECT_EQ(notices->visibleTexts(), QStringList({"arriba"}));
    top->findChild<QAbstractButton*>("closeNotice")->click();
    EXPECT_TRUE(notices->visibleTexts().isEmpty());
}

TEST(OverlayNotices, WithoutAWindowTheNoticeIsPrinted) {
    LogCapture log;
    Notices::show("sin ventana", NoticeKind::Info);
    EXPECT_TRUE(log.contains("sin ventana"));
}

TEST(MessageBar, MessagesWaitTheirTurn) {
    MainWindow window;
    window.show();
    auto* bar = window.messageBar();
    QStringList shown;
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
