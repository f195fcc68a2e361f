/*
 * Checks the small visual parts by asking them for numbers, texts, fonts and colours; no widget is
 * shown and no pixels are compared. Dash positions and underline widths are computed from a given
 * space, titles are cut before they are kept, and the wrapped label is compared with an ordinary
 * QLabel. The display font is loaded for the whole process, so each test that needs it loads it
 * itself and does not depend on the order of the tests.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>

#include "core/text_clip.h"
#include "support/test_util.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

// The number of dashes is the width divided by six, rounded down: 59 gives 9 and 5.9 gives none.
// The first dash starts at 0 and the last, 4 long, ends at the full width, so the gaps take up the
// remainder. For width 12 the two dashes start at 0 and 8.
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
        // A single dash starts at the left edge and cannot also reach the right one: at width 6 it
        // covers 0 to 4.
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
    // Measured with the same font, so the expected width follows whatever font the machine
    // supplies. The short word fits in 400 and its underline is as wide as the text; the long
    // label does not fit in 60, so the underline stops there.
    const int shortText = QFontMetrics(f).horizontalAdvance("Corto");
    EXPECT_NEAR(wide.underlineWidth(), shortText, 1);
    EXPECT_EQ(narrow.underlineWidth(), 60);
    EXPECT_EQ(narrow.line()->color(), QColor(Qt::black));
}

TEST(LogoWithProgressCircle, EmptyMessageShowsOnlyLogoAndSpinner) {
    LogoWithProgressCircle empty("");
    EXPECT_EQ(empty.messageLabel(), nullptr);
    // findChildren also returns hidden children, so a count of 0 means no label was made, not that
    // an empty one was hidden.
    EXPECT_EQ(empty.findChildren<QLabel*>().size(), 0);
    EXPECT_EQ(empty.findChildren<ProgressCircle*>().size(), 1);
    LogoWithProgressCircle busy("Actualizando...");
    ASSERT_NE(busy.messageLabel(), nullptr);
    EXPECT_EQ(busy.messageLabel()->text(), "Actualizando...");
}

TEST(Theme, LoadsBebasNeueAndSpanishDialogTexts) {
    Theme::initResources();
    EXPECT_TRUE(Theme::loadDisplayFont());
    // QFontInfo describes the font really matched, while QFont::family would only repeat the name
    // asked for. A face that failed to load shows up here as a substitute.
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

TEST(AppBar, AServersTitleIsCutToOneLineTheBarCanShow) {
    AppBar bar("Inicio");
    // A line break ends the title and an ellipsis marks the cut. The last title is 14 * 700,000 =
    // 9.8 million characters, of which the first lineHead are kept, plus the ellipsis.
    const struct {
        QString sent;
        QString shown;
    } cases[] = {
        {QStringLiteral("Tienda La Esquina"), QStringLiteral("Tienda La Esquina")},
        {QStringLiteral("Tienda\nLa Esquina"), QStringLiteral("Tienda…")},
        {QStringLiteral("Distribuidora ").repeated(700'000),
         QStringLiteral("Distribuidora ").repeated(15).left(TextClip::lineHead) + QChar(0x2026)},
    };
    for (const auto& c : cases) {
        bar.setTitle(c.sent);
        EXPECT_EQ(bar.title(), c.shown);
    }
    // The constructor cuts as setTitle does: 7000 characters come down to lineHead and the
    // one-character ellipsis.
    AppBar made(QStringLiteral("Bodega ").repeated(1000));
    EXPECT_EQ(made.title().size(), TextClip::lineHead + 1);
}

// A word-wrapped label keeps the heights it measured; whatever changes what a height depends on is
// measured again, never answered from before.
TEST(PlainLabel, AKeptHeightNeverOutlivesWhatItWasMeasuredFor) {
    const QString words = QStringLiteral("Tienda La Esquina de los productos frescos ");
    PlainLabel label;
    label.setWordWrap(true);
    QLabel reference;
    reference.setTextFormat(Qt::PlainText);
    reference.setWordWrap(true);
    // Copies every setting these steps change to a plain QLabel before comparing, so a difference
    // can only come from the height PlainLabel answers. Width 120 comes back after 300, and 300
    // after 0, so kept heights are asked for again as well as fresh ones.
    const auto same = [&](const char* step) {
        for (int width : {120, 300, 120, 0, 300}) {
            SCOPED_TRACE(std::string(step) + " at width " + std::to_string(width));
            reference.setWordWrap(label.wordWrap());
            reference.setFont(label.font());
            reference.setMargin(label.margin());
            reference.setIndent(label.indent());
            reference.setContentsMargins(label.contentsMargins());
            reference.setAlignment(label.alignment());
            reference.setTextInteractionFlags(label.textInteractionFlags());
            reference.setText(label.text());
            EXPECT_EQ(label.heightForWidth(width), reference.heightForWidth(width));
        }
    };
    label.setText(words);
    same("short");
    const int shortHeight = label.heightForWidth(120);
    label.setText(words.repeated(10));
    same("longer text");
    // Shows that the longer text really needs another height; otherwise a stale answer could pass
    // the comparison.
    EXPECT_GT(label.heightForWidth(120), shortHeight);
    QFont big = label.font();
    big.setPointSize(big.pointSize() * 3);
    label.setFont(big);
    same("bigger font");
    label.setMargin(20);
    same("margin");
    label.setIndent(30);
    same("indent");
    label.setContentsMargins(5, 40, 5, 40);
    same("contents margins");
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    same("selectable");
    label.setAlignment(Qt::AlignRight);
    same("aligned right");
    // The changes pile up and none is undone. Wrapping goes off last, so the steps before it are
    // all measured with wrapping on.
    label.setWordWrap(false);
    same("no wrapping");
}
