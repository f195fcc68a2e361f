#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>

#include "support/test_util.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/theme.h"

TEST(DashedLine, OneDashPerSixUnitsSpreadEdgeToEdge) {
    struct Case {
        double width;
        int dashes;
    };
    for (const Case& c : {Case{59, 9}, Case{5.9, 0}, Case{0, 0}, Case{6, 1}, Case{12, 2}, Case{600, 100}}) {
        SCOPED_TRACE(c.width);
        const auto offsets = DashedLine::dashOffsets(c.width);
        ASSERT_EQ(offsets.size(), c.dashes);
        if (c.dashes > 0) {
            EXPECT_DOUBLE_EQ(offsets.first(), 0);
        }
        if (c.dashes > 1) {
            EXPECT_DOUBLE_EQ(offsets.last() + 4, c.width);
        }
    }
}

TEST(TextWithDashedUnderline, UnderlineIsNoWiderThanTheSpace) {
    QFont f = Theme::font(16);
    TextWithDashedUnderline wide("Corto", f, Qt::black);
    wide.resize(400, 30);
    TextWithDashedUnderline narrow("Una etiqueta bastante larga para el espacio", f, Qt::black);
    narrow.resize(60, 30);
    const int shortText = QFontMetrics(f).horizontalAdvance("Corto");
    EXPECT_NEAR(wide.underlineWidth(), shortText, 1);
    EXPECT_EQ(narrow.underlineWidth(), 60);
    EXPECT_EQ(narrow.line()->color(), QColor(Qt::black));
}

TEST(LogoWithProgressCircle, EmptyMessageShowsOnlyLogoAndSpinner) {
    LogoWithProgressCircle empty("");
    EXPECT_EQ(empty.messageLabel(), nullptr);
    EXPECT_EQ(empty.findChildren<QLabel*>().size(), 0);
    EXPECT_EQ(empty.findChildren<ProgressCircle*>().size(), 1);
    LogoWithProgressCircle busy("Actualizando...");
    ASSERT_NE(busy.messageLabel(), nullptr);
    EXPECT_EQ(busy.messageLabel()->text(), "Actualizando...");
}

TEST(Theme, LoadsBebasNeueAndSpanishDialogTexts) {
    Theme::initResources();
    EXPECT_TRUE(Theme::loadDisplayFont());
    EXPECT_EQ(QFontInfo(Theme::displayFont(25)).family(), "Bebas Neue");
    EXPECT_TRUE(Theme::installTranslations(*static_cast<QApplication*>(QCoreApplication::instance())));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
    EXPECT_TRUE(QFile::exists(Theme::imagePath("logo")));
}

TEST(AppBar, TitleInBebasNeueWhiteOnTheCompanyColour) {
    Theme::loadDisplayFont();
    AppBar bar("Configuracion");
    EXPECT_EQ(bar.title(), "Configuracion");
    EXPECT_EQ(bar.titleLabel()->font().family(), "Bebas Neue");
    EXPECT_EQ(bar.titleLabel()->font().pixelSize(), 25);
    EXPECT_EQ(bar.titleLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(bar.background(), CustomAppBar::getConnectionBackgroundColor());
    // No owner colour stored: the default company colour.
    EXPECT_EQ(CustomAppBar::getConnectionBackgroundColor(), QColor("#F69E13"));
}
