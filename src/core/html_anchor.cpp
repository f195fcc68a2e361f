/*
 * Finds the first a element in one forward pass and collects its href and its text. The pass jumps
 * from one '<' to the next, adds the text between them while inside the anchor, and gives each
 * form of markup to a helper that returns the index to go on from. It ends at the closing tag, at
 * a second a tag, at a tag left unfinished or at the end of the text. Character references go
 * through one reader for text and for attribute values, with a stricter rule for the latter.
 */
#include "core/html_anchor.h"

#include <QHash>

#include <optional>

namespace {

bool isSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}
bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiAlnum(QChar c) {
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

const QHash<QString, char32_t>& namedEntities() {
    // Names are matched with their case: "Aacute" and "aacute" are two letters, and "AMP" is not
    // found.
    static const QHash<QString, char32_t> table = {
        {"amp", U'&'},     {"lt", U'<'},      {"gt", U'>'},      {"quot", U'"'},    {"apos", U'\''},
        {"nbsp", 0xA0},    {"iexcl", 0xA1},   {"cent", 0xA2},    {"pound", 0xA3},   {"copy", 0xA9},
        {"ordf", 0xAA},    {"laquo", 0xAB},   {"reg", 0xAE},     {"deg", 0xB0},     {"middot", 0xB7},
        {"ordm", 0xBA},    {"raquo", 0xBB},   {"iquest", 0xBF},  {"Agrave", 0xC0},  {"Aacute", 0xC1},
        {"Eacute", 0xC9},  {"Iacute", 0xCD},  {"Ntilde", 0xD1},  {"Oacute", 0xD3},  {"Uacute", 0xDA},
        {"Uuml", 0xDC},    {"agrave", 0xE0},  {"aacute", 0xE1},  {"ccedil", 0xE7},  {"egrave", 0xE8},
        {"eacute", 0xE9},  {"iacute", 0xED},  {"ntilde", 0xF1},  {"oacute", 0xF3},  {"uacute", 0xFA},
        {"uuml", 0xFC},    {"euro", 0x20AC},  {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018},
        {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bull", 0x2022},  {"hellip", 0x2026},
        {"trade", 0x2122},
    };
    return table;
}

// Names a browser also reads without the closing ";" (the old Latin-1 set).
bool isLegacyName(const QString& name) {
    // An unknown name gives 0. The apostrophe and whatever lies from 0x100 up need their ";":
    // "&copy" alone is decoded, while "&euro" and "&apos" alone stay as typed.
    const char32_t c = namedEntities().value(name, 0);
    return c != 0 && c != U'\'' && c < 0x100;
}

void appendCodePoint(QString& out, char32_t cp) {
    // Zero, the surrogates and values past the end of Unicode stand for no usable character and
    // become U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    out.append(QString::fromUcs4(&cp, 1));
}

// Reads one character reference at text[i] == '&'; returns the index after it, or nothing.
std::optional<qsizetype> readReference(const QString& text, qsizetype i, bool inAttribute, QString& out) {
    const qsizetype n = text.size();
    qsizetype j = i + 1;
    if (j < n && text.at(j) == u'#') {
        ++j;
        const bool hex = j < n && (text.at(j) == u'x' || text.at(j) == u'X');
        if (hex)
            ++j;
        const qsizetype digitsStart = j;
        quint64 value = 0;
        while (j < n) {
            const QChar c = text.at(j);
            int d = -1;
            if (c >= u'0' && c <= u'9')
                d = c.unicode() - u'0';
            else if (hex && c >= u'a' && c <= u'f')
                d = c.unicode() - u'a' + 10;
            else if (hex && c >= u'A' && c <= u'F')
                d = c.unicode() - u'A' + 10;
            if (d < 0)
                break;
            // Held at 0x110000, the first value past Unicode, so a long run of digits cannot
            // overflow: each further digit is cut back to the same value, which ends as U+FFFD.
            value = std::min<quint64>(value * (hex ? 16 : 10) + quint64(d), 0x110000);
            ++j;
        }
        // "&#;" and "&#x" have no digits and are no reference; the '&' then stays text.
        if (j == digitsStart)
            return std::nullopt;
        if (j < n && text.at(j) == u';')
            ++j;
        appendCodePoint(out, char32_t(value));
        return j;
    }
    qsizetype end = j;
    while (end < n && isAsciiAlnum(text.at(end)))
        ++end;
    if (end == j)
        return std::nullopt;
    const QString name = text.mid(j, end - j);
    if (end < n && text.at(end) == u';' && namedEntities().contains(name)) {
        appendCodePoint(out, namedEntities().value(name));
        return end + 1;
    }
    // Without ";": the longest old name that starts the run.
    for (qsizetype len = name.size(); len > 0; --len) {
        const QString prefix = name.left(len);
        if (!isLegacyName(prefix))
            continue;
        const qsizetype after = j + len;
        if (inAttribute && after < n && (isAsciiAlnum(text.at(after)) || text.at(after) == u'='))
            return std::nullopt;
        appendCodePoint(out, namedEntities().value(prefix));
        return after;
    }
    return std::nullopt;
}

enum class RawKind { None, RawText, EscapableRawText, PlainText };

// Compares exactly, so the name must already be in lower case, as readTag leaves it.
RawKind rawKindOf(const QString& tag) {
    if (tag == u"script" || tag == u"style" || tag == u"xmp" || tag == u"iframe" || tag == u"noembed" ||
        tag == u"noframes")
        return RawKind::RawText;
    if (tag == u"textarea" || tag == u"title")
        return RawKind::EscapableRawText;
    if (tag == u"plaintext")
        return RawKind::PlainText;
    return RawKind::None;
}

struct Tag {
    QString name;
    bool endTag = false;
    std::optional<QString> href;
    qsizetype next = 0; // index after '>'
};

// Reads a tag whose '<' is at i and whose name starts at i+1 (or i+2 for an end tag).
// Nothing when the text ends inside the tag: a browser drops such a tag.
std::optional<Tag> readTag(const QString& s, qsizetype i) {
    const qsizetype n = s.size();
    Tag tag;
    qsizetype j = i + 1;
    // Both calls come after a letter was seen behind "<" or "</", so this index lies inside the
    // text.
    if (s.at(j) == u'/') {
        tag.endTag = true;
        ++j;
    }
    const qsizetype nameStart = j;
    while (j < n && !isSpace(s.at(j)) && s.at(j) != u'/' && s.at(j) != u'>')
        ++j;
    tag.name = s.mid(nameStart, j - nameStart).toLower();
    while (true) {
        // A '/' outside a value separates like a blank: "<a/href=x>" still has its href.
        while (j < n && (isSpace(s.at(j)) || s.at(j) == u'/'))
            ++j;
        if (j >= n)
            return std::nullopt;
        if (s.at(j) == u'>') {
            tag.next = j + 1;
            return tag;
        }
        const qsizetype attrStart = j;
        ++j; // the first character may be '='
        while (j < n && !isSpace(s.at(j)) && s.at(j) != u'/' && s.at(j) != u'>' && s.at(j) != u'=')
            ++j;
        const QString attrName = s.mid(attrStart, j - attrStart).toLower();
        while (j < n && isSpace(s.at(j)))
            ++j;
        // Stays empty for an attribute without '=', so a bare href counts as present and a later
        // one is ignored.
        QString value;
        if (j < n && s.at(j) == u'=') {
            ++j;
            while (j < n && isSpace(s.at(j)))
                ++j;
            if (j >= n)
                return std::nullopt;
            qsizetype valueStart = j;
            qsizetype valueEnd;
            // A quoted value runs to the same quote, so blanks and '>' may stand in it; without a
            // closing quote the whole tag is dropped.
            if (s.at(j) == u'"' || s.at(j) == u'\'') {
                const QChar quote = s.at(j);
                valueStart = j + 1;
                valueEnd = s.indexOf(quote, valueStart);
                if (valueEnd < 0)
                    return std::nullopt;
                j = valueEnd + 1;
            } else {
                // Only a blank or '>' ends an unquoted value; '/' belongs to it, so "href=/a/b>"
                // gives "/a/b".
                while (j < n && !isSpace(s.at(j)) && s.at(j) != u'>')
                    ++j;
                valueEnd = j;
            }
            value = HtmlAnchor::decodeEntities(s.mid(valueStart, valueEnd - valueStart), true);
        }
        // The first of repeated attributes wins.
        if (!tag.endTag && attrName == u"href" && !tag.href)
            tag.href = value;
    }
}

// Index of the end tag "</name" (followed by a blank, '/' or '>') from i on, or -1.
qsizetype findEndTag(const QString& s, qsizetype i, const QString& name) {
    const QString needle = QStringLiteral("</") + name;
    while (true) {
        const qsizetype at = s.indexOf(needle, i, Qt::CaseInsensitive);
        if (at < 0)
            return -1;
        const qsizetype after = at + needle.size();
        // The name must end here: when "title" is sought, "</titles>" is passed over and the
        // search resumes one character further on.
        if (after >= s.size() || isSpace(s.at(after)) || s.at(after) == u'/' || s.at(after) == u'>')
            return at;
        i = at + 1;
    }
}

// Index after a comment whose "<!--" is at i.
qsizetype skipComment(const QString& s, qsizetype i) {
    qsizetype j = i + 4;
    // "<!-->" and "<!--->" are comments already closed. Asking mid for more than is left gives a
    // shorter string, so these comparisons need no bounds check.
    if (s.mid(j, 1) == u">")
        return j + 1;
    if (s.mid(j, 2) == u"->")
        return j + 2;
    while (j < s.size()) {
        if (s.mid(j, 3) == u"-->")
            return j + 3;
        if (s.mid(j, 4) == u"--!>")
            return j + 4;
        ++j;
    }
    // A comment never closed takes the rest of the text.
    return s.size();
}

// Index after a bogus comment (a doctype, "<?...>", "</ ...>") whose '<' is at i.
qsizetype skipToGreater(const QString& s, qsizetype i) {
    const qsizetype at = s.indexOf(u'>', i);
    return at < 0 ? s.size() : at + 1;
}

} // namespace

namespace HtmlAnchor {

QString decodeEntities(const QString& text, bool inAttribute) {
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == u'&') {
            // Nothing is appended to out unless an index comes back, so a '&' that starts no
            // reference is copied below as it stands.
            if (auto next = readReference(text, i, inAttribute, out)) {
                i = *next;
                continue;
            }
        }
        out.append(text.at(i));
        ++i;
    }
    return out;
}

Anchor first(const QString& html) {
    QString s = html;
    // Pairs go first, or each "\r\n" would become two line ends. Lengths may change here, so the
    // indexes below belong to s, not to html.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    const qsizetype n = s.size();

    Anchor anchor;
    bool inside = false;
    auto addText = [&](qsizetype from, qsizetype to, bool decode) {
        if (!inside || to <= from)
            return;
        const QString piece = s.mid(from, to - from);
        anchor.text += decode ? decodeEntities(piece, false) : piece;
    };

    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = s.indexOf(u'<', i);
        if (lt < 0) {
            addText(i, n, true);
            break;
        }
        addText(i, lt, true);
        i = lt;
        // Null when '<' is the last character; no test below matches it, so the '<' is added as
        // text.
        const QChar next = i + 1 < n ? s.at(i + 1) : QChar();
        if (next == u'!') {
            i = s.mid(i, 4) == u"<!--" ? skipComment(s, i) : skipToGreater(s, i);
            continue;
        }
        if (next == u'?') {
            i = skipToGreater(s, i);
            continue;
        }
        if (next == u'/') {
            const QChar third = i + 2 < n ? s.at(i + 2) : QChar();
            if (third == u'>') {
                i += 3;
                continue;
            }
            if (!isAsciiLetter(third)) {
                // A text that ends in "</" keeps those two characters; with more behind them, as
                // in "</3 x>", the whole is skipped up to its '>'.
                if (i + 2 >= n) {
                    addText(i, n, false);
                    break;
                }
                i = skipToGreater(s, i);
                continue;
            }
            auto tag = readTag(s, i);
            if (!tag)
                break;
            // Other end tags are passed over without a trace, so "<a>x <b>y</b></a>" gives the
            // text "x y".
            if (inside && tag->name == u"a")
                break;
            i = tag->next;
            continue;
        }
        // A '<' that opens no markup, as in "1 < 2", is plain text.
        if (!isAsciiLetter(next)) {
            addText(i, i + 1, false);
            ++i;
            continue;
        }
        auto tag = readTag(s, i);
        if (!tag)
            break;
        i = tag->next;
        if (tag->name == u"a") {
            if (inside) // a second anchor closes the first
                break;
            inside = true;
            anchor.found = true;
            anchor.href = tag->href.value_or(QString());
        }
        const RawKind raw = rawKindOf(tag->name);
        // Nothing closes this element: the rest of the text is its content, taken without
        // decoding.
        if (raw == RawKind::PlainText) {
            addText(i, n, false);
            break;
        }
        // Content of these elements is not scanned for tags, so an "<a" written in a script is not
        // taken for an anchor.
        if (raw != RawKind::None) {
            const qsizetype end = findEndTag(s, i, tag->name);
            const qsizetype stop = end < 0 ? n : end;
            addText(i, stop, raw == RawKind::EscapableRawText);
            // Stops on the end tag itself, which the next round reads like any other.
            i = stop;
        }
    }
    return anchor;
}

} // namespace HtmlAnchor
