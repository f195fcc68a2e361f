/*
 * Works out the grid's heights, column widths, short texts and cell keys, and reads typed numbers
 * and row lists. The constants of a field type come from cellType, which displayValue,
 * estimateFieldWidth and columnWidths all consult, so an unknown type gets the same fallback
 * everywhere. Column widths build on the per-cell estimate, with text measuring handed in by the
 * caller. The parsing functions answer unreadable input with an empty result, and
 * numberEditorValue turns that back into the text as typed.
 */
#include "controls/table_grid_math.h"

#include "controls/control_types.h"
#include "core/number_text.h"
#include "core/ordered_json.h"
#include "forms/property_map.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace TableGridMath {

namespace {
const CellType kOther{35, 100, QString(), 80, 70, 120};

// The text "null" counts as no value, so displayValue goes on to the next key.
bool present(const QString& v) {
    return !v.isEmpty() && v != QLatin1String("null");
}
} // namespace

// The fallback serves both an unknown code and a known type without a grid entry.
const CellType& cellType(const QString& typeCode) {
    const ControlType* type = ControlTypes::find(typeCode);
    return type && type->grid ? *type->grid : kOther;
}

int gridHeight(int rowCount, bool compact, int screenHeight) {
    if (rowCount <= 0)
        return 200;
    const int rowHeight = compact ? 45 : 65;
    // Fewer than three rows are sized as three. Ten detailed rows give 65 * 10 + 112 = 762, which
    // a screen 1000 high cuts to 550; one compact row gives 45 * 3 + 112 = 247, raised to 300.
    const double estimate = rowHeight * std::max(rowCount, 3) + 112;
    const double low = 0.3 * screenHeight;
    const double high = 0.55 * screenHeight;
    return int(std::lround(std::clamp(estimate, low, std::max(low, high))));
}

QString displayValue(const QString& typeCode, const PropertyMap& live) {
    // A type's own function has the last word: its empty result is not completed from the common
    // keys.
    if (const auto own = cellType(typeCode).displayValue)
        return own(live);
    for (const char* key :
         {"selectedText", "productName", "textValue", "text", "value", "label", "fileName", "coordinates"}) {
        const QString v = live.value(QString::fromLatin1(key));
        if (present(v))
            return v;
    }
    return {};
}

int estimateFieldWidth(const QString& typeCode, const QString& display, bool compact,
                       const Measure& measure) {
    const CellType& type = cellType(typeCode);
    if (display.isEmpty())
        return type.emptyWidth;
    // In the detailed view a text measured at 40 for a type with an icon gives 40 + 32 + 20 = 92.
    return measure(display) + (compact ? 20 : 32) + (type.icon.isEmpty() ? 0 : 20);
}

QList<int> columnWidths(const QStringList& captions, const QList<QList<CellSample>>& rows, bool compact,
                        const Measure& caption, const Measure& value) {
    QList<int> widths;
    widths.reserve(captions.size());
    const int sampled = int(std::min<qsizetype>(rows.size(), 5));
    for (int c = 0; c < captions.size(); ++c) {
        int width = compact ? 80 : 120;
        width = std::max(width, caption(captions.at(c)) + 32);
        for (int r = 0; r < sampled; ++r) {
            if (c < rows.at(r).size()) {
                const CellSample& cell = rows.at(r).at(c);
                width = std::max(width, estimateFieldWidth(cell.typeCode, cell.displayValue, compact, value));
            }
        }
        // A column past the first row's fields takes the "any other" minimum.
        const CellType& type = !rows.isEmpty() && c < rows.first().size()
                                   ? cellType(rows.first().at(c).typeCode)
                                   : cellType(QString());
        const int least = compact ? type.minCompactWidth : type.minDetailedWidth;
        // The cap wins over a long caption: one measured at 190 asks for 222 in the compact view
        // and gets 200. std::clamp needs ordered bounds, so no type's minimum may exceed 200
        // (compact) or 350 (detailed).
        widths << std::clamp(width, least, compact ? 200 : 350);
    }
    return widths;
}

int draggedWidth(int width, int delta) {
    return std::clamp(width + delta, minDraggedWidth, maxDraggedWidth);
}

std::optional<QString> numberEditorNumber(const QString& typed) {
    QString text = NumberText::withDecimalPoint(typed.trimmed());
    if (text.isEmpty())
        return std::nullopt;
    // A leading plus reads like no sign.
    if (text.startsWith(QLatin1Char('+')) && text.size() > 1 && text.at(1) != QLatin1Char('-') &&
        text.at(1) != QLatin1Char('+'))
        text.remove(0, 1);
    // Plain numbers are tried first; the hexadecimal and exponent forms are read only when this
    // gives nothing.
    if (const auto plain = NumberText::canonical(text))
        return plain;
    static const QRegularExpression hex(QStringLiteral("^(-?)0[xX]([0-9a-fA-F]+)$"));
    if (const auto m = hex.match(text); m.hasMatch()) {
        bool ok = false;
        // Only the digits are converted and the sign is applied afterwards, so "-0x1F" becomes
        // "-31". Digits beyond the signed 64-bit range read as no number.
        const qlonglong n = m.captured(2).toLongLong(&ok, 16);
        if (ok)
            return QString::number(m.captured(1).isEmpty() ? n : -n);
        return std::nullopt;
    }
    static const QRegularExpression exponent(
        QStringLiteral("^-?([0-9]+\\.?[0-9]*|\\.[0-9]+)[eE][+-]?[0-9]+$"));
    if (exponent.match(text).hasMatch()) {
        bool ok = false;
        const double v = QLocale::c().toDouble(text, &ok);
        if (ok && std::isfinite(v))
            return NumberText::shortestDouble(v);
    }
    return std::nullopt;
}

QString numberEditorValue(const QString& typed) {
    return numberEditorNumber(typed).value_or(typed);
}

QList<int> rowNumbers(const QString& tableRows) {
    if (tableRows.isEmpty())
        return {};
    QVariant json;
    try {
        json = OrderedJson::read(tableRows);
    } catch (...) {
        return {};
    }
    if (json.metaType().id() != QMetaType::QVariantList)
        return {};
    QList<int> numbers;
    // All or nothing: one element that is not an integer empties the whole list, so [1, 2, "3"]
    // gives no rows rather than two.
    for (const QVariant& v : json.toList()) {
        if (v.metaType().id() != QMetaType::LongLong)
            return {};
        numbers << int(v.toLongLong());
    }
    return numbers;
}

QString cellKey(const QString& internalName, int row, int column) {
    return internalName + QLatin1Char('_') + QString::number(row) + QLatin1Char('_') +
           QString::number(column);
}

} // namespace TableGridMath
