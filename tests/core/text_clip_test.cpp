/*
 * Checks how TextClip shortens text for display. A long text is cut after a bounded number of
 * UTF-16 units or lines and ends in an ellipsis; long unbroken runs get zero-width breaks, while
 * surplus combining marks and too deeply nested bidi controls are left out. The same bounds drive
 * pieceEnd, which splits a text into parts that displayCut returns unchanged. Where the default
 * bounds apply, expected values are built from TextClip's constants and follow them when they
 * change.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "core/text_clip.h"

TEST(DisplayCut, KeepsShortTextsAndCutsLongOnesAtCharactersOrLines) {
    const QString smile = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char* name;
        QString text;
        // Counted in UTF-16 units, without the ellipsis: the emoji takes two, so "ab" plus the
        // emoji needs 4, and a bound of 3 drops it rather than leave half of the pair.
        qsizetype keep;
        // A bound of 2 lets one line break through; the second break is dropped along with what
        // follows it.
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

    // The default bound: a text of ten megabytes shows its first few thousand characters, its one
    // word broken into runs a label wraps at once.
    const QString huge(10'000'000, QLatin1Char('x'));
    const QString shown = TextClip::displayCut(huge);
    const qsizetype runs = TextClip::displayHead / TextClip::displayRun;
    // One break goes between neighbouring runs, none after the last, and the ellipsis adds one:
    // three runs would give two breaks plus one. The sum holds as long as displayHead is a whole
    // multiple of displayRun.
    EXPECT_EQ(shown.size(), TextClip::displayHead + runs - 1 + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(QString(shown).remove(TextClip::runBreak).chopped(1), huge.left(TextClip::displayHead));
}

TEST(DisplayCut, BreaksRunsLongerThanALabelWrapsAtOnceWithoutChangingWhatIsSeen) {
    const qsizetype n = TextClip::displayRun;
    const QString zw(TextClip::runBreak);
    const QString smile = QString::fromUcs4(U"\U0001F600");
    const QString x(n, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    // A break goes in only when a further character follows a full run. In the last case n - 1
    // letters plus the two units of the emoji make n + 1: the run goes one over rather than split
    // the pair.
    const Case cases[] = {
        {"a run as long as the bound", x, x},
        {"one character more", x + "y", x + zw + "y"},
        {"two runs and a bit", x + x + "y", x + zw + x + zw + "y"},
        {"a space starts a new run", x + " " + x, x + " " + x},
        {"a line break starts a new run", x + "\n" + x, x + "\n" + x},
        {"a tab starts a new run", x + "\t" + x, x + "\t" + x},
        {"a no-break space does not", x + QChar(QChar::Nbsp) + "y", x + zw + QChar(QChar::Nbsp) + "y"},
        {"a zero-width space already there counts", x + zw + x, x + zw + x},
        {"never inside a character", x.chopped(1) + smile + "y", x.chopped(1) + smile + zw + "y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextClip::displayCut(c.text), c.shown) << c.name;
}

TEST(DisplayCut, PiecesOfALongTextAreEachShownWholeAndTogetherAreTheText) {
    struct Case {
        const char* name;
        QString text;
        qsizetype keep;
        qsizetype lines;
        QStringList pieces;
    };
    // In the second case the first ten units are "uno dos tr" and the last space there is at index
    // 7, so the piece ends at 8. With line bounds a piece holds one break fewer than lines, since
    // a final break already opens another line.
    const Case cases[] = {
        {"short", "abc", 10, 5, {"abc"}},
        {"ends after the last space past the middle", "uno dos tres", 10, 5, {"uno dos ", "tres"}},
        {"ends after a line break rather than a space", "abcdef\ng hij", 10, 5, {"abcdef\n", "g hij"}},
        {"one word is cut at the bound", "abcdefghijkl", 5, 5, {"abcde", "fghij", "kl"}},
        {"fewer line breaks than the bound", "a\nb\nc\nd", 100, 3, {"a\nb\n", "c\nd"}},
        {"CR LF stays in one piece", "a\r\nb\r\nc", 100, 2, {"a\r\n", "b\r\n", "c"}},
    };
    for (const Case& c : cases) {
        QStringList pieces;
        for (qsizetype at = 0; at < c.text.size();) {
            const qsizetype end = TextClip::pieceEnd(c.text, at, c.keep, c.lines);
            // pieceEnd returns an index into the whole text, which becomes the next start. An end
            // that does not advance would loop for ever, hence ASSERT and not EXPECT.
            ASSERT_GT(end, at) << c.name;
            pieces << c.text.mid(at, end - at);
            // A piece passed through displayCut with the same bounds comes back untouched, so
            // showing the pieces one by one adds no ellipsis.
            EXPECT_EQ(TextClip::displayCut(pieces.last(), c.keep, c.lines), pieces.last()) << c.name;
            at = end;
        }
        EXPECT_EQ(pieces, c.pieces) << c.name;
    }
}

TEST(DisplayCut, OneCharacterCarriesAFewMarksAndCharactersStayWhole) {
    const QString acute(QChar(0x0301));
    const QString zw(TextClip::runBreak);
    const qsizetype m = TextClip::displayMarks;
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString scotland =
        QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F");
    const QString toned = QString::fromUcs4(U"\U0001F44D\U0001F3FD");
    const QString flag = QString::fromUcs4(U"\U0001F1E8\U0001F1F4");
    const QString tibetan =
        QString::fromUcs4(U"\u0F56\u0F66\u0F92\u0FB2\u0F74\u0F56\u0F66"); // a stack of four
    const QString hebrew = QStringLiteral("שָׁלוֹם עוֹלָם");
    const QString arabic = QStringLiteral("مَرْحَبًا بِالْعَالَمِ");
    // One short of a full run, so the next character starts in its last place and a longer one
    // crosses the bound.
    const QString x(TextClip::displayRun - 1, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {"a letter with as many marks as the bound", "a" + acute.repeated(m), "a" + acute.repeated(m)},
        {"one mark more", "a" + acute.repeated(m + 1) + "b", "a" + acute.repeated(m) + "b"},
        {"4,000 marks on one letter", "a" + acute.repeated(4000),
         "a" + acute.repeated(m) + QStringLiteral("…")},
        {"marks count again after each letter", ("e" + acute.repeated(m + 3)).repeated(3),
         ("e" + acute.repeated(m)).repeated(3)},
        {"a Tibetan stack of 2,000", QString(QChar(0x0F40)) + QString(QChar(0x0F90)).repeated(2000),
         QString(QChar(0x0F40)) + QString(QChar(0x0F90)).repeated(m)},
        {"Tibetan words", tibetan + " " + tibetan, tibetan + " " + tibetan},
        {"an emoji family", family, family},
        {"a flag of tags", scotland, scotland},
        {"a skin tone", toned + toned, toned + toned},
        {"right-to-left text with its points", hebrew + " " + arabic, hebrew + " " + arabic},
        // A run's break waits for the end of the character it falls in.
        {"no break inside an emoji sequence", x + family + "y", x + family + zw + "y"},
        {"no break between a letter and its mark", x + "e" + acute + "y", x + "e" + acute + zw + "y"},
        {"no break inside a flag", x + flag + "y", x + flag + zw + "y"},
        {"a joined run breaks past the bound all the same", family.repeated(100),
         [&] {
             // The places of the breaks are left open. The actual output becomes the expected one
             // if it equals the input once breaks are removed; otherwise the expected text is
             // empty. The check after the loop makes sure there is a break at all.
             const QString all = family.repeated(100);
             const QString shown = TextClip::displayCut(all);
             return QString(shown).remove(TextClip::runBreak) == all ? shown : QString();
         }()},
    };
    for (const Case& c : cases) {
        const QString shown = TextClip::displayCut(c.text);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Whatever the text, no run goes past the bound and its wait.
        qsizetype run = 0;
        for (const QChar ch : shown) {
            run = TextClip::breaksRun(ch) ? 0 : run + 1;
            EXPECT_LE(run, TextClip::displayRun + TextClip::displayCluster) << c.name;
        }
    }
    EXPECT_TRUE(TextClip::displayCut(family.repeated(100)).contains(TextClip::runBreak));

    // A cut keeps the last character whole or leaves it out.
    EXPECT_EQ(TextClip::displayCut("ab" + family + "c", 2 + 4), QStringLiteral("ab…"));
    // The family is four emoji of two units and three joiners, 11 units. A bound of 2 + 11 falls
    // right after it, so it stays; the bound of 6 above falls inside it, so all of it goes.
    EXPECT_EQ(TextClip::displayCut("ab" + family + "c", 2 + family.size()),
              "ab" + family + QStringLiteral("…"));
}

TEST(DisplayCut, BidiControlsNestPastTheBoundOnlyAsDeepAsTheBound) {
    const qsizetype d = TextClip::displayBidiDepth;
    const auto rep = [](char16_t c, qsizetype n) { return QString(QChar(c)).repeated(n); };
    const QString word = QStringLiteral(u"متجر");
    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    // With d + 5 openers the first d stay and the next five are dropped, together with the five
    // closers that match them; left in, those closers would end levels still in use. Embeddings
    // and overrides share one depth, so d of the first leave no room for the second.
    const Case cases[] = {
        {"as deep as the bound", rep(0x2067, d) + word + rep(0x2069, d),
         rep(0x2067, d) + word + rep(0x2069, d)},
        {"deeper: the extra openers and their closers go", rep(0x2067, d + 5) + word + rep(0x2069, d + 5),
         rep(0x2067, d) + word + rep(0x2069, d)},
        {"embeddings and overrides count alike", rep(0x202B, d) + rep(0x202E, 3) + word + rep(0x202C, d + 3),
         rep(0x202B, d) + word + rep(0x202C, d)},
        {"openers never closed", rep(0x2066, d + 40) + word, rep(0x2066, d) + word},
        {"side by side, never deep", (QChar(0x2067) + word + QChar(0x2069) + " ").repeated(40),
         (QChar(0x2067) + word + QChar(0x2069) + " ").repeated(40)},
        {"closers with nothing open stay", rep(0x2069, 3) + word, rep(0x2069, 3) + word},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextClip::displayCut(c.text), c.shown) << c.name;
    // A head read of a longer text gives what the whole text gives.
    const QString nested = rep(0x2067, 4000) + word + rep(0x2069, 4000);
    // The left side sees no more than the first rowHead units, so a caller may load just that head
    // of such a text and still show the same result.
    EXPECT_EQ(TextClip::displayCut(nested.left(TextClip::rowHead)), TextClip::displayCut(nested));
}
