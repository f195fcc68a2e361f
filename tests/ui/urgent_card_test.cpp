// The urgent message pushed by the server, shown by the real window.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "core/clock.h"
#include "support/notice_cards.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "ui/main_window.h"
#include "ui/overlay_notices.h"

TEST(UrgentMessage, ShowsACardPerMessageWithHeaderAndAScrollingBodyUntilClosed) {
    StandinServer server;
    runTask(server.useForClient());
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(9, 5)));
    MainWindow window;
    window.resize(900, 600);
    window.show();
    QWidget* host = window.centralWidget();

    QStringList lines;
    // Eighty lines are sure to overflow: the body is a third of a window 600 high, so at most 200
    // pixels, or 2.5 per line.
    for (int i = 0; i < 80; ++i)
        lines << QStringLiteral("Línea %1 del aviso").arg(i);
    const QString longBody = lines.join(QLatin1Char('\n'));
    // Each field ends with "!~]": the command, the title, then the body. The number 31 is the id
    // expected back as the acknowledgement.
    runTask(SocketCommunication::processMsg(
        QStringLiteral("URGENT_MESSAGE!~]Cierre de tienda!~]") + longBody + "!~]", 31));
    runTask(SocketCommunication::processMsg(QStringLiteral("URGENT_MESSAGE!~]Aviso!~]Corto!~]"), 32));
    ASSERT_TRUE(waitUntil([&] { return noticeCards(window).size() == 2; }));
    // The layout pass, and the cards' slide to their places.
    ASSERT_TRUE(waitUntil([&] {
        const auto shown = noticeCards(window);
        return std::none_of(shown.begin(), shown.end(),
                            [](QWidget* c) { return OverlayNotices::isSliding(c); });
    }));

    QWidget* first = noticeCards(window).at(0);
    // The title was sent without a colon; the card adds it.
    EXPECT_EQ(cardLabelText(first, "noticeCardTitle"), QStringLiteral("Cierre de tienda:"));
    EXPECT_EQ(cardLabelText(first, "noticeCardTime"), QStringLiteral("12/14/2026 09:05"));
    EXPECT_EQ(cardLabelText(first, "noticeCardText"), longBody);
    EXPECT_EQ(first->property("noticeIcon").toString(), QStringLiteral("cloud_download_blue"));
    // The property above holds only a name; this shows that an image was really loaded for it.
    EXPECT_FALSE(first->findChild<QLabel*>(QStringLiteral("noticeCardIcon"))->pixmap().isNull());
    // As wide as the window; the body a third of its height, scrolling what does not fit.
    EXPECT_EQ(first->width(), host->width());
    auto* body = first->findChild<QScrollArea*>(QStringLiteral("noticeCardBody"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->height(), host->height() / 3);
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
    // The second card sits under the first.
    QWidget* second = noticeCards(window).at(1);
    EXPECT_EQ(cardLabelText(second, "noticeCardTitle"), QStringLiteral("Aviso:"));
    // At least, not exactly: a gap between the cards is allowed.
    EXPECT_GE(second->y(), first->y() + first->height());

    // Nothing closes them but their own button; closing one leaves the other.
    waitUntil([] { return false; }, 2500);
    ASSERT_EQ(noticeCards(window).size(), 2);
    first->findChild<QAbstractButton*>(QStringLiteral("closeNotice"))->click();
    ASSERT_TRUE(waitUntil([&] { return noticeCards(window).size() == 1; }));
    EXPECT_EQ(cardLabelText(noticeCards(window).first(), "noticeCardTitle"), QStringLiteral("Aviso:"));

    // Each message is acknowledged once it is shown.
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() == 2; }));
    QStringList acks = server.acknowledgements();
    // Sorted so that the order in which the acknowledgements arrive does not matter.
    acks.sort();
    EXPECT_EQ(acks, (QStringList{QStringLiteral("31"), QStringLiteral("32")}));
    // Replaces the fixed time so that later tests do not inherit it.
    Clock::setNow(QDateTime());
}

TEST(UrgentMessage, PushNoticesCarryTheCloudDownloadIcon) {
    MainWindow window;
    window.show();
    SocketCommunication::showNotification(QStringLiteral("Se actualizó el producto"));
    const auto shown = window.notices()->visibleNotices();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first()->property("noticeText").toString(), QStringLiteral("Se actualizó el producto"));
    EXPECT_EQ(shown.first()->property("noticeIcon").toString(), QStringLiteral("cloud_download"));
    // fromRgba keeps the alpha that QColor's plain QRgb constructor would drop, and HexArgb writes
    // it as #AARRGGBB, so transparency is compared too.
    EXPECT_TRUE(shown.first()->styleSheet().contains(
        QColor::fromRgba(OverlayNotices::infoBlue).name(QColor::HexArgb)));
}
