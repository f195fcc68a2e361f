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
