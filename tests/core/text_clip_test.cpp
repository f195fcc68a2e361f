#include <gtest/gtest.h>

#include "core/text_clip.h"

TEST(DisplayCut, KeepsShortTextsAndCutsLongOnesAtCharactersOrLines) {
    const QString smile = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char* name;
        QString text;
        qsizetype keep;
        qsizetype lines;
        QString shown;
    };
    const Case cases[] = {
        {"empty", QString(), 3, 2, QString()},
        {"as long as the bound", "abc", 3, 2, "abc"},
        {"one character more", "abcd", 3, 2, QStringLiteral("abc…")},
        {"as many lines as the bound", "a\nb", 10, 2, "a\nb"},
        {"one line more", "a\nb\nc", 10, 2, QStringLiteral("a\nb…")},
        {"CR LF is one break", "a\r\nb\r\nc", 10, 2, QStringLiteral("a\r\nb…")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), 10, 2,
         QStringLiteral("a\u2028b…")},
        {"never half a character", "ab" + smile + "c", 3, 2, QStringLiteral("ab…")},
        {"a whole character at the end", "ab" + smile + "c", 4, 2, "ab" + smile + QStringLiteral("…")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextClip::displayCut(c.text, c.keep, c.lines), c.shown) << c.name;

    // The default bound: a text of ten megabytes shows its first few thousand characters.
    const QString huge(10'000'000, QLatin1Char('x'));
    const QString shown = TextClip::displayCut(huge);
    EXPECT_EQ(shown.size(), TextClip::displayHead + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
}
