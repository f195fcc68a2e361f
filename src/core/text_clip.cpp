#include "core/text_clip.h"

#include <QTextBoundaryFinder>

#include <optional>

namespace {
bool breaksLine(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// The code point at `i` (a lone surrogate stands for itself) and how many units it takes.
char32_t codePointAt(const QString& text, qsizetype i, qsizetype end, int& units) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < end && text[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    units = 1;
    return c.unicode();
}
} // namespace

bool TextClip::breaksRun(QChar c) {
    if (c == QChar::Nbsp || c == QChar(0x2007) || c == QChar(0x202F) || c == QChar(0x2060))
        return false; // spaces that hold their neighbours together
    return c.isSpace() || c == runBreak;
}

namespace {
// +1 for a bidi control that opens an embedding, an override or an isolate, -1 for one that closes
// one (what displayBidiDepth counts), 0 for any other code point.
int bidiStep(char32_t c) {
    switch (c) {
    case 0x202A: // LRE
    case 0x202B: // RLE
    case 0x202D: // LRO
    case 0x202E: // RLO
    case 0x2066: // LRI
    case 0x2067: // RLI
    case 0x2068: // FSI
        return 1;
    case 0x202C: // PDF
    case 0x2069: // PDI
        return -1;
    default:
        return 0;
    }
}

// The nesting of bidi controls as a label keeps it: an opener past displayBidiDepth is left out,
// and so is the closer that matches it.
class BidiDepth {
public:
    // Whether the code point is kept.
    bool keeps(char32_t c) {
        switch (bidiStep(c)) {
        case 1:
            if (_depth < TextClip::displayBidiDepth) {
                ++_depth;
                return true;
            }
            ++_overflow;
            return false;
        case -1:
            if (_overflow > 0) {
                --_overflow;
                return false;
            }
            if (_depth > 0)
                --_depth;
            return true;
        default:
            return true;
        }
    }

private:
    qsizetype _depth = 0;
    qsizetype _overflow = 0;
};
} // namespace

bool TextClip::isMark(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        break;
    }
    // Joiners, tags of a flag sequence, skin tones.
    return c == 0x200C || c == 0x200D || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

QString TextClip::displayCut(const QString& text, qsizetype keep, qsizetype lines) {
    qsizetype end = qMin(text.size(), keep);
    qsizetype breaks = 0;
    qsizetype run = 0;
    qsizetype marks = 0;
    bool longRun = false;
    bool extraMarks = false;
    bool deepBidi = false;
    BidiDepth depth;
    for (qsizetype i = 0; i < end;) {
        int units = 1;
        const char32_t point = codePointAt(text, i, text.size(), units);
        const QChar c = text[i];
        if (!depth.keeps(point))
            deepBidi = true;
        if (!isMark(point))
            marks = 0;
        else if (++marks > displayMarks)
            extraMarks = true;
        if (breaksRun(c))
            run = 0;
        else if ((run += units) > displayRun)
            longRun = true;
        if (breaksLine(c)) {
            if (++breaks >= lines) {
                end = i; // the text up to its last whole line
                break;
            }
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i; // one line break
        }
        i += units;
    }
    const bool cut = end < text.size();
    if (!cut && !longRun && !extraMarks && !deepBidi)
        return text;
    if (cut && end > 0 && text[end - 1].isHighSurrogate())
        --end; // never half a character
    // Where characters (a letter with its marks, an emoji sequence, a flag) begin, for the cut and
    // for run breaks: read once, over the kept part and what follows it.
    std::optional<QTextBoundaryFinder> characters;
    auto startsCharacter = [&](qsizetype at) {
        if (!characters)
            characters.emplace(QTextBoundaryFinder::Grapheme, text.constData(), qMin(text.size(), end + 2));
        characters->setPosition(at);
        return characters->isAtBoundary();
    };
    if (cut && end > 0 && !startsCharacter(end)) {
        const qsizetype start = characters->toPreviousBoundary();
        if (start > 0 && end - start <= displayCluster)
            end = start; // the last character whole or not at all
    }
    QString shown;
    shown.reserve(end + end / displayRun + 2);
    run = 0;
    marks = 0;
    BidiDepth shownDepth;
    for (qsizetype i = 0; i < end;) {
        int units = 1;
        const char32_t point = codePointAt(text, i, end, units);
        const QChar c = text[i];
        if (!shownDepth.keeps(point)) {
            i += units; // an opener past the bound, or the closer of one
            continue;
        }
        if (!isMark(point)) {
            marks = 0;
        } else if (++marks > displayMarks) {
            i += units; // a mark past the bound is left out
            continue;
        }
        if (breaksRun(c)) {
            run = 0;
        } else {
            if (run >= displayRun && (run >= displayRun + displayCluster || startsCharacter(i))) {
                shown += runBreak;
                run = 0;
            }
            run += units;
        }
        shown.append(text.constData() + i, units);
        i += units;
    }
    if (cut)
        shown += QChar(0x2026);
    return shown;
}

qsizetype TextClip::pieceEnd(const QString& text, qsizetype from, qsizetype keep, qsizetype lines) {
    qsizetype end = qMin(text.size(), from + keep);
    qsizetype breaks = 0;
    for (qsizetype i = from; i < end; ++i) {
        if (breaksLine(text[i]) && ++breaks >= lines - 1) {
            end = i + 1; // the piece ends with its last whole line
            if (text[i] == QLatin1Char('\r') && end < text.size() && text[end] == QLatin1Char('\n'))
                ++end;
            return end;
        }
    }
    if (end >= text.size())
        return end;
    // Past the middle of the piece, end after the last line break, or else the last space.
    const qsizetype middle = from + (end - from) / 2;
    for (qsizetype i = end; i > middle; --i)
        if (breaksLine(text[i - 1]))
            return i;
    for (qsizetype i = end; i > middle; --i)
        if (text[i - 1] == QLatin1Char(' '))
            return i;
    if (text[end - 1].isHighSurrogate())
        --end; // never half a character
    return end;
}
