/*
 * Streams through the text with one counter of open elements and throws at the first element
 * nested too deep or the first DOCTYPE, reading no further.
 */
#include "core/xml_depth.h"

#include "core/errors.h"

#include <QXmlStreamReader>

namespace XmlDepth {

QString doctypeRefusal(const QString& what) {
    return QStringLiteral("the %1 carries a DOCTYPE, which is not accepted").arg(what);
}

void check(const QString& xml, const QString& what) {
    QXmlStreamReader reader(xml);
    int depth = 0;
    // A parse error also makes atEnd() true, which ends the loop.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The root counts as 1: depth 100 passes, a child there throws. Siblings do not add
            // up, since each end tag lowers the count.
            if (++depth > maxDepth)
                throw PelmoError(
                    QStringLiteral("XmlParserException: the %1 is nested deeper than %2 elements")
                        .arg(what)
                        .arg(maxDepth));
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::DTD:
            throw PelmoError(QStringLiteral("XmlParserException: ") + doctypeRefusal(what));
        default:
            break;
        }
    }
}

} // namespace XmlDepth
