/*
 * Walks the markup once, character by character, and gives up at the first bound that is passed.
 * Outside a tag, characters lengthen the current unbreakable run; a tag's name feeds the counters
 * and a stack of open elements. That stack gives the nesting depth and also tells how many tables
 * surround a cell. Attributes are skipped over, apart from the line breaks written in them.
 */
#include "ui/bounded_markup.h"

#include <QString>

#include "core/text_clip.h"

#include <algorithm>
#include <vector>

namespace {
bool isNameChar(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isEmptyElement(const QString& name) {
    return name == QLatin1String("br") || name == QLatin1String("hr") || name == QLatin1String("img");
}

// An open element of this name on top is closed by a new one.
bool closesItsSibling(const QString& name) {
    return name == QLatin1String("p") || name == QLatin1String("li") || name == QLatin1String("tr") ||
           name == QLatin1String("td") || name == QLatin1String("th");
}

// A new line of text starts with these.
bool breaksBlock(const QString& name) {
    static const char* const blocks[] = {"p",  "div", "li", "tr", "td", "th", "table",      "ul", "ol",
                                         "h1", "h2",  "h3", "h4", "h5", "h6", "blockquote", "hr", "pre"};
    for (const char* b : blocks)
        if (name == QLatin1String(b))
            return true;
    return false;
}

bool isCell(const QString& name) {
    return name == QLatin1String("td") || name == QLatin1String("th");
}
} // namespace

bool BoundedMarkup::fits(QStringView markup) {
    // Checked first, so the searches and the walk below never cover more than maxLength
    // characters.
    if (markup.size() > maxLength)
        return false;
    // Where spaces are kept as written, a line breaks only where the text does.
    const bool keepsSpaces = markup.contains(QLatin1String("<pre"), Qt::CaseInsensitive) ||
                             markup.contains(QLatin1String("<nobr"), Qt::CaseInsensitive) ||
                             markup.contains(QLatin1String("white-space"), Qt::CaseInsensitive);
    qsizetype run = 0; // characters of text since the last place a line can break
    bool inTag = false;
    std::vector<QString> open;
    int elements = 0;
    int tables = 0;
    int cells = 0;
    int lineBreaks = 0;
    for (qsizetype at = 0; at < markup.size(); ++at) {
        const QChar c = markup[at];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            // This comes before the tag test, so a break inside a tag counts too, and a CR LF pair
            // counts as two.
            if (++lineBreaks > maxLineBreaks)
                return false;
            run = 0;
            continue;
        }
        if (inTag) {
            inTag = c != QLatin1Char('>');
            continue;
        }
        if (c != QLatin1Char('<')) {
            // Where spaces are kept, a space lengthens the run like a letter: 81 characters of
            // short words fail there but pass elsewhere.
            if (TextClip::breaksRun(c) && !keepsSpaces)
                run = 0;
            else if (++run > maxRun)
                return false; // an entity counts as the characters it is written with
            continue;
        }
        qsizetype i = at + 1;
        const bool closing = i < markup.size() && markup[i] == QLatin1Char('/');
        if (closing)
            ++i;
        const qsizetype nameStart = i;
        while (i < markup.size() && isNameChar(markup[i]))
            ++i;
        if (i == nameStart) {
            if (++run > maxRun) // not a tag: a character of the text
                return false;
            continue;
        }
        inTag = true;
        // Stops on the name's last character, because the loop's own step moves on to the next
        // one. For "<br>" at 0 this is 2, and the '>' at 3 then ends the tag.
        at = i - 1;
        const QString name = markup.mid(nameStart, i - nameStart).toString().toLower();
        if (name == QLatin1String("br") || (!closing && breaksBlock(name)))
            run = 0;
        if (closing) {
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (*it == name) {
                    // The base of the next reverse iterator points at the matched element itself,
                    // so it goes together with everything opened after it: with p, b, i open,
                    // "</b>" leaves p. A closing tag without a match changes nothing.
                    open.erase(std::next(it).base(), open.end());
                    break;
                }
            }
            continue;
        }
        if (++elements > maxElements)
            return false;
        if (name == QLatin1String("table") && ++tables > maxTables)
            return false;
        if (isCell(name)) {
            const auto around = std::count(open.begin(), open.end(), QStringLiteral("table"));
            // A cell inside one table adds 1, inside two 2, inside three 4 and inside four 8.
            cells += around > 1 ? 1 << std::min<qsizetype>(around - 1, maxTables) : 1;
            if (cells > maxCells)
                return false;
        }
        // Already counted among the elements, but kept off the stack, since no closing tag would
        // take it down again.
        if (isEmptyElement(name))
            continue;
        // Only the top of the stack is looked at: a "p" after "<p><b>" nests deeper instead of
        // closing the first. A "td" and a "th" close each other.
        if (closesItsSibling(name) && !open.empty() &&
            (open.back() == name || (isCell(name) && isCell(open.back()))))
            open.pop_back();
        open.push_back(name);
        if (int(open.size()) > maxDepth)
            return false;
    }
    return true;
}
