#include <gtest/gtest.h>

#include <QTest>

#include "screens/shell/svg_menu_item.h"
#include "support/test_util.h"
#include "ui/theme.h"

TEST(CustomColoredSvg, DrawsThePlaceholderInTheGivenColourWithLowerCaseDigits) {
    EXPECT_EQ(CustomColoredSvg::colorToHex(QColor::fromRgba(0x80ABCDEF)), "#abcdef");
    const QString asset = Theme::imagePath("agenda_icon");
    const QString recoloured = CustomColoredSvg::loadSvgString(asset, QColor("#1A2B3C"));
    EXPECT_FALSE(recoloured.contains("#F69E13"));
    EXPECT_TRUE(recoloured.contains("#1a2b3c"));
    // The default colour keeps the pictures' own colours.
    EXPECT_TRUE(CustomColoredSvg::loadSvgString(asset, QColor("#F69E13")).contains("#f69e13"));
    CustomColoredSvg icon(asset, Qt::red);
    EXPECT_TRUE(icon.isReady());
    CustomColoredSvg missing(":/images/none.svg", Qt::red);
    EXPECT_FALSE(missing.isReady());
}

TEST(SvgMenuItem, AClickOnTheCardRunsItsAction) {
    int taps = 0;
    SvgMenuItem item(
        "Agenda", [&] { ++taps; }, Qt::red, Theme::imagePath("agenda_icon"));
    item.resize(200, 170);
    item.show();
    QTest::mouseClick(&item, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::keyClick(&item, Qt::Key_Return);
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(item.title(), "Agenda");
}

// The card's shadow reaches a few pixels around it, as dark on the left as on the right, and
// fades outwards to the background.
TEST(SvgMenuItem, TheShadowFadesEvenlyOnBothSides) {
    for (const QSize size : {QSize(200, 170), QSize(331, 257)}) {
        SvgMenuItem item(
            "Agenda", [] {}, Qt::red, Theme::imagePath("agenda_icon"));
        item.resize(size);
        const QImage picture = item.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(picture.size(), size);
        const int w = picture.width();
        const int y = size.height() / 2;
        const QRgb background = picture.pixel(0, y);
        for (int row = 0; row < size.height(); ++row)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(picture.pixel(x, row), picture.pixel(w - 1 - x, row))
                    << "size " << size.width() << "x" << size.height() << " at " << x << "," << row;
        // Darker towards the card's edge (4 pixels in), untouched by the card's own edge line.
        int previous = qGray(background);
        for (int x = 1; x <= 3; ++x) {
            const int grey = qGray(picture.pixel(x, y));
            EXPECT_LT(grey, previous) << "at " << x;
            previous = grey;
        }
        EXPECT_EQ(picture.pixel(12, y) & 0xFFFFFF, 0xFFFFFFu) << "the card is white";
    }
}
