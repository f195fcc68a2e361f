/*
 * Checks how hexadecimal text becomes a colour and how the company colour follows from the User
 * value. The company tests depend on a value that is fixed at its first use, so each needs a
 * process of its own: once the first has fixed #F69E13, the second could not see #123456.
 */
#include "core/errors.h"
#include "store/color_helper.h"
#include "store/user.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

TEST(ColorHelper, HexTextBecomesArgbColour) {
    struct Case {
        const char* text;
        quint32 argb;
    };
    // Six digits gain a full alpha, so F69E13 becomes FFF69E13; eight digits bring their own.
    const Case good[] = {
        {"#F69E13", 0xFFF69E13},
        {"F69E13", 0xFFF69E13},
        {"f69e13", 0xFFF69E13},
        {"80F69E13", 0x80F69E13},
        {"#80F69E13", 0x80F69E13},
        {"#00000000", 0x00000000},
        // Other lengths are read as the number they spell: no alpha, so transparent.
        {"#FFF", 0x00000FFF},
        {"1", 0x00000001},
        // Only the low 32 bits count.
        {"1FFFFFFFF", 0xFFFFFFFF},
        // The first "#" only is removed, wherever it stands.
        {"F69E#13", 0xFFF69E13},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        const QColor color = ColorHelper::hexToColor(c.text);
        EXPECT_EQ(color.rgba(), QRgb(c.argb));
        EXPECT_EQ(color, color.toRgb()); // held as plain RGB
    }
    // By hex pairs, F6 is 15 * 16 + 6 = 246, 9E is 158 and 13 is 19.
    const QColor brand = ColorHelper::hexToColor("#F69E13");
    EXPECT_EQ(brand.alpha(), 255);
    EXPECT_EQ(brand.red(), 246);
    EXPECT_EQ(brand.green(), 158);
    EXPECT_EQ(brand.blue(), 19);
    EXPECT_EQ(ColorHelper::hexToColor("80F69E13").alpha(), 128);

    // Signs, spaces and a second "#" are refused. The last text has 17 digits, more than 64 bits
    // hold, while the nine of 1FFFFFFFF above still fit and are cut.
    for (const char* bad : {"#F69E1G", "GHIJKL", "", "#", "##F69E13", " F69E13", "-F69E13", "+F69E13",
                            "#F69E13 ", "0x F69E13", "12345678901234567"}) {
        SCOPED_TRACE(bad);
        try {
            ColorHelper::hexToColor(bad);
            ADD_FAILURE() << "no error";
        } catch (const PelmoError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid hexadecimal colour: ") + bad);
        }
    }
}

TEST(ColorHelper, CompanyColourDefaultsBeforeAnyLoginAndStaysFixed) {
    User::setColor(std::nullopt);
    // This first call fixes the default, so the colour set after it has no effect.
    EXPECT_EQ(ColorHelper::strColor(), "#F69E13");
    User::setColor(QStringLiteral("#123456"));
    EXPECT_EQ(ColorHelper::strColor(), "#F69E13");
    EXPECT_EQ(ColorHelper::companyColor().rgba(), QRgb(0xFFF69E13));
}

TEST(ColorHelper, CompanyColourIsTakenAtFirstUseAndKeptAfterALaterLogin) {
    User::setColor(QStringLiteral("#123456"));
    EXPECT_EQ(ColorHelper::strColor(), "#123456");
    User::setColor(QStringLiteral("#ABCDEF"));
    EXPECT_EQ(ColorHelper::strColor(), "#123456");
    EXPECT_EQ(ColorHelper::companyColor().rgba(), QRgb(0xFF123456));
}

TEST(ColorHelper, UnreadableCompanyColourFallsBackToTheDefault) {
    User::setColor(QStringLiteral("naranja"));
    // The raw text is still returned; just the conversion to a colour falls back.
    EXPECT_EQ(ColorHelper::strColor(), "naranja");
    EXPECT_EQ(ColorHelper::companyColor().rgba(), QRgb(0xFFF69E13));
}
