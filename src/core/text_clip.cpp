#include "core/text_clip.h"

namespace {
bool breaksLine(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}
} // namespace

bool TextClip::breaksRun(QChar c) {
    if (c == QChar::Nbsp || c == QChar(0x2007) || c == QChar(0x202F) || c == QChar(0x2060))
        return false; // spaces that hold their neighbours together
    return c.isSpace() || c == runBreak;
}

QString TextClip::displayCut(const QString& text, qsizetype keep, qsizetype lines) {
    qsizetype end = qMin(text.size(), keep);
    qsizetype breaks = 0;
    qsizetype run = 0;
    qsizetype runBreaks = 0; // zero-width spaces the kept part needs
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = text[i];
        if (breaksRun(c)) {
            run = 0;
        } else if (++run > displayRun && !c.isLowSurrogate()) {
            ++runBreaks;
            run = 1;
        }
        if (!breaksLine(c))
            continue;
        if (++breaks >= lines) {
            end = i; // the text up to its last whole line
            break;
        }
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i; // one line break
    }
    const bool cut = end < text.size();
    if (!cut && runBreaks == 0)
        return text;
    if (cut && end > 0 && text[end - 1].isHighSurrogate())
        --end; // never half a character
    QString shown;
    shown.reserve(end + runBreaks + 1);
    run = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = text[i];
        if (breaksRun(c)) {
            run = 0;
        } else if (++run > displayRun && !c.isLowSurrogate()) {
            shown += runBreak;
            run = 1;
        }
        shown += c;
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
