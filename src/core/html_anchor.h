#pragma once
#include <QString>

// A small, tolerant HTML scanner that finds the first `a` element of a text the way a browser's
// parser would (comments, raw-text elements and unfinished tags are skipped). Never fails.
namespace HtmlAnchor {
struct Anchor {
    bool found = false;
    QString text; // text content of the element, entities decoded
    QString href; // "" when missing
};
Anchor first(const QString& html);
// Character references (&amp; &#233; &#xE9; and the common named ones) decoded.
QString decodeEntities(const QString& text, bool inAttribute);
} // namespace HtmlAnchor
