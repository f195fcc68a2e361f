#pragma once
#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// The element tree of the filled-form XML and its printer. The tree remembers whether an empty
// element was written self-closing or as a start and end tag, which the server's parser sees.
class XmlElement {
public:
    struct Node; // an element or a text

    XmlElement() = default;
    explicit XmlElement(QString name, bool selfClosing = false);

    QString name;
    QList<std::pair<QString, QString>> attributes;
    std::vector<Node> children;
    // Only for an element without children: written "<a/>" rather than "<a></a>".
    bool selfClosing = false;

    XmlElement& add(XmlElement child);
    void addText(QString text);
    // A header value: absent gives "<name/>", "" gives "<name></name>", else the text.
    XmlElement& add(const QString& childName, const std::optional<QString>& value);
    bool hasChildren() const;

    // Parses one element from text (the root of `xml`); raises PelmoError naming what is wrong.
    // Comments and processing instructions are dropped, CDATA becomes text, entities are read.
    static XmlElement parse(const QString& xml);

    // The document: the declaration line, then this element laid out with two blanks a level,
    // texts normalised, no line feed after the last line.
    QString toDocument() const;
    // Appends this element laid out at `level`.
    void print(QString& out, int level) const;

    // Escapes character data: & and < always, the > of "]]>".
    static void appendEscaped(QString& out, QStringView text);
    // Trimmed, with each run of white space replaced by one blank.
    static QString normalised(QStringView text);
};

struct XmlElement::Node {
    Node(XmlElement e) : isText(false), element(std::move(e)) {}
    Node(QString t) : isText(true), text(std::move(t)) {}
    bool isText;
    XmlElement element;
    QString text;
};

// Defined once Node is complete: clang instantiates the children's clean-up in the constructor.
inline XmlElement::XmlElement(QString name, bool selfClosing)
    : name(std::move(name)), selfClosing(selfClosing) {}

inline bool XmlElement::hasChildren() const {
    return !children.empty();
}
