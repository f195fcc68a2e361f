/*
 * Parses the stored colour text as a hexadecimal ARGB number, falling back to the default when it
 * is absent or unreadable.
 */
#include "store/color_helper.h"

#include "core/errors.h"
#include "store/user.h"

#include <optional>

QColor ColorHelper::hexToColor(const QString& text) {
    // Six digits lack an alpha, so an opaque one goes in front: "#F69E13" becomes "ffF69E13".
    QString hex = (text.size() == 6 || text.size() == 7) ? QStringLiteral("ff") : QString();
    const qsizetype hash = text.indexOf(u'#');
    hex += hash < 0 ? text : QString(text).remove(hash, 1);

    // Sixteen digits are 64 bits, the most toULongLong can hold without overflowing.
    bool ok = !hex.isEmpty() && hex.size() <= 16;
    for (QChar c : hex)
        ok = ok && ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
    if (!ok)
        throw PelmoError(QStringLiteral("Invalid hexadecimal colour: ") + text);
    // Only the low 32 bits make the colour.
    const quint32 argb = quint32(hex.toULongLong(nullptr, 16) & 0xFFFFFFFFu);
    return QColor::fromRgba(QRgb(argb));
}

QString ColorHelper::strColor() {
    static const QString color = User::getColor().value_or(defaultColor);
    return color;
}

QColor ColorHelper::companyColor() {
    try {
        return hexToColor(strColor());
    } catch (const PelmoError&) {
        return hexToColor(defaultColor);
    }
}
