#include "core/text_clip.h"

namespace {
bool breaksLine(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}
} // namespace

QString TextClip::displayCut(const QString& text, qsizetype keep, qsizetype lines) {
    qsizetype end = qMin(text.size(), keep);
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (!breaksLine(text[i]))
            continue;
        if (++breaks >= lines) {
            end = i; // the text up to its last whole line
            break;
        }
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i; // one line break
    }
    if (end >= text.size())
        return text;
    if (end > 0 && text[end - 1].isHighSurrogate())
        --end; // never half a character
    return text.left(end) + QChar(0x2026);
}
