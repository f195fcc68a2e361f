// The error and message notices of a form's rules, shown by the real window in the card of the
// urgent messages. With PELMO_CARD_SCREENSHOT set to a file name the window is saved there (the
// docs/ picture is taken this way under Xvfb).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <algorithm>

#include "forms/mobile_action_executor.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/overlay_notices.h"

namespace {
QLabel* part(QWidget* card, const char* name) {
    return card->findChild<QLabel*>(QLatin1String(name));
}
} // namespace

TEST(MobileActionCard, ErrorsAndMessagesShowTheCardWithTheirIconTitleAndBody) {
    MainWindow window;
    window.resize(900, 600);
    window.show();
    QWidget* host = window.centralWidget();
    MobileActionExecutor::showErrorNotification(QStringLiteral("No se pudo calcular el descuento"),
                                                QStringLiteral("no such column: descuento"));
    MobileActionExecutor::showMessageNotification(QStringLiteral("Pedido de 'Tienda Norte' registrado"));
    const QList<QWidget*> shown = window.notices()->visibleNotices();
    ASSERT_EQ(shown.size(), 2);
    // Both slide in from above the window; then they stand in their places.
    ASSERT_TRUE(waitUntil(
        [&] { return !OverlayNotices::isSliding(shown.at(0)) && !OverlayNotices::isSliding(shown.at(1)); }));

    struct Expected {
        const char* title;
        const char* text;
        const char* icon;
    };
    const Expected expected[] = {
        {"No se pudo calcular el descuento", "no such column: descuento", "error_red"},
        {"Mensaje", "Pedido de 'Tienda Norte' registrado", "error_blue"},
    };
    for (int i = 0; i < 2; ++i) {
        QWidget* card = shown.at(i);
        EXPECT_EQ(card->objectName(), QStringLiteral("noticeCard"));
        EXPECT_EQ(part(card, "noticeCardTitle")->text(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(part(card, "noticeCardTitle")->font().pixelSize(), 13);
        EXPECT_EQ(part(card, "noticeCardText")->text(), QString::fromUtf8(expected[i].text));
        EXPECT_EQ(part(card, "noticeCardText")->font().pixelSize(), 16);
        EXPECT_EQ(card->property("noticeIcon").toString(), QString::fromLatin1(expected[i].icon));
        EXPECT_FALSE(part(card, "noticeCardIcon")->pixmap().isNull());
        EXPECT_FALSE(part(card, "noticeCardTime")->isVisibleTo(card)); // no time line
        // As wide as the window, the body a third of its height.
        EXPECT_EQ(card->width(), host->width());
        EXPECT_EQ(card->findChild<QScrollArea*>(QStringLiteral("noticeCardBody"))->height(),
                  host->height() / 3);
    }
    EXPECT_GE(shown.at(1)->y(), shown.at(0)->y() + shown.at(0)->height());

    const QString target = qEnvironmentVariable("PELMO_CARD_SCREENSHOT");
    if (!target.isEmpty()) {
        QTest::qWait(300);
        ASSERT_TRUE(window.grab().save(target));
    }

    // Only its close button takes a card away.
    waitUntil([] { return false; }, 2500);
    ASSERT_EQ(window.notices()->visibleNotices().size(), 2);
    shown.at(0)->findChild<QAbstractButton*>(QStringLiteral("closeNotice"))->click();
    ASSERT_TRUE(waitUntil([&] { return window.notices()->visibleNotices().size() == 1; }));
}

TEST(MobileActionCard, SlidesInFromAboveTheWindowToItsPlace) {
    MainWindow window;
    window.resize(900, 600);
    window.show();
    MobileActionExecutor::showMessageNotification(QStringLiteral("Visita reprogramada"));
    ASSERT_EQ(window.notices()->visibleNotices().size(), 1);
    QPointer<QWidget> card = window.notices()->visibleNotices().first();
    // It starts wholly above the window's top edge and moves down, never jumping back.
    EXPECT_TRUE(OverlayNotices::isSliding(card));
    EXPECT_LE(card->y() + card->height(), 0);
    QList<int> seen{card->y()};
    ASSERT_TRUE(waitUntil([&] {
        if (card && card->y() != seen.last())
            seen << card->y();
        return card && !OverlayNotices::isSliding(card);
    }));
    EXPECT_GE(seen.size(), 3) << "moved in one jump";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(card->geometry(), QRect(0, 12, window.centralWidget()->width(), card->sizeHint().height()));
}
