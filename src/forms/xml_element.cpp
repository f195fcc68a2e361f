/*
 * Reads XML text into a tree of XmlElement and prints such a tree as an indented document. The
 * parser moves one pointer forward through the text, calls itself for each child element, and
 * throws a PelmoError with the offset at the first thing it cannot read. Comments and processing
 * instructions are dropped, and CDATA becomes ordinary text. Text keeps its white space in the
 * tree and is trimmed and collapsed only when printed, so a parsed document can print with a
 * different layout.
 */
#include "forms/xml_element.h"

#include "core/errors.h"

namespace {

bool isNameStart(QChar c) {
    // The colon counts as a name character, so a prefix stays part of the name. Every unit from
    // 0x80 up is accepted, which lets surrogate pairs through one half at a time.
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameChar(QChar c) {
    const char16_t u = c.unicode();
    return isNameStart(c) || (u >= '0' && u <= '9') || u == '-' || u == '.';
}
bool isXmlSpace(QChar c) {
    // Narrower than QChar::isSpace, which normalised() uses: a no-break space is content to the
    // parser but collapses like a blank when printed.
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r';
}

// A small reader of one element with its content; what it cannot read it names with the offset.
class Parser {
public:
    // Holds pointers into the text without copying it, so the string must outlive the parser.
    explicit Parser(const QString& text) : _begin(text.constData()), _p(_begin), _end(_begin + text.size()) {}

    XmlElement document() {
        skipMisc();
        // A DOCTYPE is not skipped: it passes this test and fails in name(), at the '!'.
        if (_p == _end || *_p != u'<')
            fail(QStringLiteral("Expected an element"));
        XmlElement root = element();
        skipMisc();
        if (_p != _end)
            fail(QStringLiteral("Unexpected content after the root element"));
        return root;
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        // The offset counts UTF-16 units from the start of the text, not bytes or lines.
        throw PelmoError(QStringLiteral("XmlParserException: %1 at %2").arg(what).arg(_p - _begin));
    }
    // The length is compared first, so the view never reaches past the end.
    bool startsWith(QStringView s) const { return _end - _p >= s.size() && QStringView(_p, s.size()) == s; }
    void skipSpace() {
        while (_p != _end && isXmlSpace(*_p))
            ++_p;
    }
    // Skips to just after `terminator`.
    void skipPast(QStringView terminator, const QString& what) {
        while (_p != _end && !startsWith(terminator))
            ++_p;
        if (_p == _end)
            fail(QStringLiteral("Unterminated ") + what);
        _p += terminator.size();
    }
    // White space, comments, processing instructions and the declaration around the root.
    void skipMisc() {
        // Loops because comments, instructions and white space may follow each other in any order.
        for (;;) {
            skipSpace();
            if (startsWith(u"<?"))
                skipPast(u"?>", QStringLiteral("processing instruction"));
            else if (startsWith(u"<!--"))
                skipPast(u"-->", QStringLiteral("comment"));
            else
                return;
        }
    }
    QString name() {
        const QChar* start = _p;
        if (_p == _end || !isNameStart(*_p))
            fail(QStringLiteral("Expected a name"));
        while (_p != _end && isNameChar(*_p))
            ++_p;
        return QString(start, _p - start);
    }
    void entity(QString& out) {
        const QChar* start = ++_p; // after '&'
        // The limit makes a stray '&' fail close to where it stands instead of running on to some
        // distant ';'. The longest accepted form, such as #x10FFFF with 8 characters, fits well
        // within 12.
        while (_p != _end && *_p != u';' && _p - start < 12)
            ++_p;
        if (_p == _end || *_p != u';')
            fail(QStringLiteral("Unterminated entity reference"));
        const QStringView ref(start, _p - start);
        ++_p;
        if (ref == u"amp")
            out += u'&';
        else if (ref == u"lt")
            out += u'<';
        else if (ref == u"gt")
            out += u'>';
        else if (ref == u"quot")
            out += u'"';
        else if (ref == u"apos")
            out += u'\'';
        else if (ref.startsWith(u'#')) {
            // "#x41" is read as hexadecimal 41 and "#65" as decimal 65; both give 'A'.
            bool ok = false;
            const uint code = ref.startsWith(u"#x") ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok, 10);
            if (!ok || code == 0 || code > 0x10FFFF)
                fail(QStringLiteral("Invalid character reference &%1;").arg(ref));
            const char32_t c = code;
            // A code above 0xFFFF becomes two QChars, so 0x1F600 adds a surrogate pair.
            out += QString::fromUcs4(&c, 1);
        } else {
            fail(QStringLiteral("Unknown entity &%1;").arg(ref));
        }
    }
    // Returns with the pointer on '>' or '/', which element() relies on to read the next character
    // without an end check.
    void attributes(XmlElement& e) {
        for (;;) {
            const QChar* before = _p;
            skipSpace();
            if (_p == _end)
                fail(QStringLiteral("Unterminated start tag"));
            if (*_p == u'>' || *_p == u'/')
                return;
            // Nothing was skipped, so the attribute touches what precedes it, as in a="1"b="2".
            if (_p == before)
                fail(QStringLiteral("Expected white space before an attribute"));
            QString attrName = name();
            skipSpace();
            if (_p == _end || *_p != u'=')
                fail(QStringLiteral("Expected = after attribute ") + attrName);
            ++_p;
            skipSpace();
            if (_p == _end || (*_p != u'"' && *_p != u'\''))
                fail(QStringLiteral("Expected a quoted attribute value"));
            // Only the same quote ends the value; the other kind may appear inside it.
            const QChar quote = *_p++;
            QString value;
            while (_p != _end && *_p != quote) {
                if (*_p == u'<')
                    fail(QStringLiteral("< in an attribute value"));
                if (*_p == u'&')
                    entity(value);
                else
                    value += *_p++;
            }
            if (_p == _end)
                fail(QStringLiteral("Unterminated attribute value"));
            ++_p;
            e.attributes.append({std::move(attrName), std::move(value)});
        }
    }
    // Expects the pointer on '<' and leaves it just after the element's end, where the caller's
    // loop goes on.
    XmlElement element() {
        ++_p; // '<'
        XmlElement e(name());
        attributes(e);
        if (*_p == u'/') {
            ++_p;
            if (_p == _end || *_p != u'>')
                fail(QStringLiteral("Expected > after /"));
            ++_p;
            e.selfClosing = true;
            return e;
        }
        ++_p; // '>'
        // Gathers plain text, entities and CDATA until a child element or the end tag, so "a<!-- x
        // -->b" becomes the single text "ab".
        QString text;
        auto flushText = [&] {
            if (!text.isEmpty()) {
                e.addText(std::move(text));
                // A moved-from string has no promised content, so it is set empty before more text
                // is gathered.
                text = QString();
            }
        };
        for (;;) {
            if (_p == _end)
                fail(QStringLiteral("Missing end tag of ") + e.name);
            if (*_p == u'<') {
                if (startsWith(u"</")) {
                    _p += 2;
                    const QString endName = name();
                    skipSpace();
                    if (_p == _end || *_p != u'>')
                        fail(QStringLiteral("Expected > in the end tag of ") + endName);
                    ++_p;
                    if (endName != e.name)
                        fail(QStringLiteral("End tag %1 does not match %2").arg(endName, e.name));
                    flushText();
                    return e;
                }
                if (startsWith(u"<!--")) {
                    skipPast(u"-->", QStringLiteral("comment"));
                } else if (startsWith(u"<![CDATA[")) {
                    _p += 9;
                    const QChar* start = _p;
                    skipPast(u"]]>", QStringLiteral("CDATA section"));
                    // The pointer is already past "]]>", hence the 3 taken off. The content is
                    // copied as it stands, so "&amp;" in it stays five characters.
                    text += QStringView(start, _p - 3 - start);
                } else if (startsWith(u"<?")) {
                    skipPast(u"?>", QStringLiteral("processing instruction"));
                } else if (startsWith(u"<!")) {
                    // Comments and CDATA also begin with "<!", so this test has to come after
                    // theirs.
                    fail(QStringLiteral("Unexpected declaration"));
                } else {
                    // Text before the child is added first, to keep the order of the document.
                    flushText();
                    e.add(element());
                }
            } else if (*_p == u'&') {
                entity(text);
            } else {
                const QChar* start = _p;
                while (_p != _end && *_p != u'<' && *_p != u'&')
                    ++_p;
                text += QStringView(start, _p - start);
            }
        }
    }

    const QChar* _begin;
    const QChar* _p;
    const QChar* _end;
};

void indent(QString& out, int level) {
    for (int i = 0; i < level; ++i)
        out += QLatin1String("  ");
}

} // namespace

XmlElement& XmlElement::add(XmlElement child) {
    children.emplace_back(std::move(child));
    return children.back().element;
}

void XmlElement::addText(QString text) {
    children.emplace_back(std::move(text));
}

XmlElement& XmlElement::add(const QString& childName, const std::optional<QString>& value) {
    // An absent value and an empty one both leave the child without text; the flag passed here is
    // what tells them apart.
    XmlElement child(childName, !value.has_value());
    if (value && !value->isEmpty())
        child.addText(*value);
    return add(std::move(child));
}

XmlElement XmlElement::parse(const QString& xml) {
    return Parser(xml).document();
}

QString XmlElement::normalised(QStringView text) {
    // Most texts are already normal: hand them back without building a new one.
    bool clean = !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
    // Looking at i + 1 stays in range: the last character was found not to be a space, so a space
    // always has a successor.
    for (qsizetype i = 0; clean && i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace() && (c != u' ' || text[i + 1].isSpace()))
            clean = false;
    }
    if (clean)
        return text.toString();
    QString out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            // Leading blanks are dropped because nothing has been written yet, and trailing ones
            // because a blank is written only before a further character: " a \n b " gives "a b".
            pendingBlank = !out.isEmpty();
            continue;
        }
        if (pendingBlank)
            out += u' ';
        pendingBlank = false;
        out += c;
    }
    return out;
}

void XmlElement::appendEscaped(QString& out, QStringView text) {
    // Start of the stretch not yet copied. For "a<b", "a" is copied at the '<', then the entity,
    // and the last append adds "b".
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char* entity = nullptr;
        // In text, '>' needs escaping only where it would complete "]]>", which XML forbids there.
        if (c == '&')
            entity = "&amp;";
        else if (c == '<')
            entity = "&lt;";
        else if (c == '>' && i >= 2 && text[i - 1] == u']' && text[i - 2] == u']')
            entity = "&gt;";
        if (!entity)
            continue;
        out += text.mid(from, i - from);
        out += QLatin1String(entity);
        from = i + 1;
    }
    out += text.mid(from);
}

void XmlElement::print(QString& out, int level) const {
    indent(out, level);
    out += u'<';
    out += name;
    for (const auto& [attrName, value] : attributes) {
        out += u' ';
        out += attrName;
        out += QLatin1String("=\"");
        // Values are written in double quotes whichever quote was read, so '"' is escaped and an
        // apostrophe is not. Their white space is left alone.
        for (const QChar c : value) {
            if (c == u'&')
                out += QLatin1String("&amp;");
            else if (c == u'<')
                out += QLatin1String("&lt;");
            else if (c == u'"')
                out += QLatin1String("&quot;");
            else
                out += c;
        }
        out += u'"';
    }
    if (children.empty()) {
        // Looked at only without children, so an element read as self-closing prints normally once
        // something is added to it.
        if (selfClosing) {
            out += QLatin1String("/>");
        } else {
            out += QLatin1String("></");
            out += name;
            out += u'>';
        }
        return;
    }
    // Elements holding only text stay on one line; with a child element among them, each child
    // gets a line of its own.
    bool allText = true;
    for (const Node& child : children)
        allText = allText && child.isText;
    out += u'>';
    if (allText) {
        if (children.size() == 1) {
            appendEscaped(out, normalised(children.front().text));
        } else {
            // Joined before normalising, so that blanks meeting at a boundary collapse: "a " and "
            // b" give "a b", while "a" and "b" give "ab".
            QString joined;
            for (const Node& child : children)
                joined += child.text;
            appendEscaped(out, normalised(joined));
        }
    } else {
        for (const Node& child : children) {
            if (child.isText) {
                const QString text = normalised(child.text);
                // Blank text between child elements is the old indentation; printing it would add
                // empty lines.
                if (text.isEmpty())
                    continue;
                out += u'\n';
                indent(out, level + 1);
                appendEscaped(out, text);
            } else {
                out += u'\n';
                child.element.print(out, level + 1);
            }
        }
        out += u'\n';
        indent(out, level);
    }
    out += QLatin1String("</");
    out += name;
    out += u'>';
}

QString XmlElement::toDocument() const {
    QString out;
    out.reserve(4096);
    out += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    print(out, 0);
    return out;
}
