#include "controls/table_grid_math.h"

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
const QHash<QString, CellType>& types() {
    static const QHash<QString, CellType> table{
        {QStringLiteral("textField"), {35, 100, QStringLiteral("Aa"), 80, 70, 120}},
        {QStringLiteral("numberField"), {40, 80, QStringLiteral("#"), 80, 80, 140}},
        {QStringLiteral("calculatedField"), {30, 60, QStringLiteral("\u0192"), 80, 70, 120}},
        {QStringLiteral("checkboxField"), {35, 40, QStringLiteral("\u2611"), 40, 60, 60}},
        {QStringLiteral("dropdownField"), {40, 80, QStringLiteral("\u25BE"), 80, 90, 150}},
        {QStringLiteral("pictureField"), {50, 120, QStringLiteral("\u25A3"), 80, 80, 120}},
        {QStringLiteral("attachmentField"), {40, 80, QStringLiteral("\u25A4"), 60, 70, 120}},
        {QStringLiteral("calendarField"), {35, 70, QStringLiteral("\u25A6"), 80, 70, 120}},
        {QStringLiteral("barcodeField"), {45, 100, QStringLiteral("\u25A9"), 100, 70, 120}},
        {QStringLiteral("signatureField"), {55, 120, QStringLiteral("\u270E"), 120, 70, 120}},
        {QStringLiteral("labelField"), {25, 80, QStringLiteral("\u2302"), 80, 70, 120}},
        {QStringLiteral("titleField"), {30, 70, QStringLiteral("T"), 80, 70, 120}},
        {QStringLiteral("lineField"), {15, 30, QStringLiteral("\u2015"), 80, 70, 120}},
        {QStringLiteral("locateField"), {40, 80, QStringLiteral("\u25C9"), 100, 70, 120}},
        {QStringLiteral("NFCField"), {40, 70, QStringLiteral("\u224B"), 80, 70, 120}},
        {QStringLiteral("dataSourceField"), {45, 100, QStringLiteral("\u26C1"), 80, 100, 180}},
        {QStringLiteral("validatorField"), {30, 80, QStringLiteral("\u2714"), 80, 70, 120}},
    };
    return table;
}

const CellType kOther{35, 100, QString(), 80, 70, 120};

bool present(const QString& v) { return !v.isEmpty() && v != QLatin1String("null"); }
} // namespace

const CellType& cellType(const QString& typeCode) {
    const auto& table = types();
    const auto it = table.constFind(typeCode);
    return it == table.cend() ? kOther : *it;
}

int gridHeight(int rowCount, bool compact, int screenHeight) {
    if (rowCount <= 0)
        return 200;
    const int rowHeight = compact ? 45 : 65;
    const double estimate = rowHeight * std::max(rowCount, 3) + 112;
    const double low = 0.3 * screenHeight;
    const double high = 0.55 * screenHeight;
    return int(std::lround(std::clamp(estimate, low, std::max(low, high))));
}

QString displayValue(const QString& typeCode, const PropertyMap& live) {
    if (typeCode == QLatin1String("numberField")) {
        const QString v = live.value(QStringLiteral("value"));
        return v.isEmpty() ? QStringLiteral("0") : v;
    }
    if (typeCode == QLatin1String("attachmentField")) {
        const QString path = live.value(QStringLiteral("filePath"));
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    if (typeCode == QLatin1String("barcodeField"))
        return live.value(QStringLiteral("value"));
    if (typeCode == QLatin1String("locateField"))
        return QStringLiteral("Ubicacion");
    if (typeCode == QLatin1String("signatureField"))
        return QStringLiteral("Firma");
    if (typeCode == QLatin1String("pictureField")) {
        const QString images = live.value(QStringLiteral("images"));
        if (images.isEmpty())
            return {};
        QVariant list;
        try {
            list = OrderedJson::read(images);
        } catch (...) {
            return {};
        }
        if (list.metaType().id() != QMetaType::QVariantList || list.toList().isEmpty())
            return {};
        return QString::number(list.toList().size()) + QStringLiteral(" imagen(es)");
    }
    if (typeCode == QLatin1String("checkboxField"))
        return live.value(QStringLiteral("value")) == QLatin1String("1") ? QStringLiteral("\u2611")
                                                                         : QStringLiteral("\u2610");
    for (const char* key : {"selectedText", "productName", "textValue", "text", "value", "label", "fileName",
                            "coordinates"}) {
        const QString v = live.value(QString::fromLatin1(key));
        if (present(v))
            return v;
    }
    return {};
}

int estimateFieldWidth(const QString& typeCode, const QString& display, bool compact, const Measure& measure) {
    const CellType& type = cellType(typeCode);
    if (display.isEmpty())
        return type.emptyWidth;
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
        const CellType& type = !rows.isEmpty() && c < rows.first().size() ? cellType(rows.first().at(c).typeCode)
                                                                          : cellType(QString());
        const int least = compact ? type.minCompactWidth : type.minDetailedWidth;
        widths << std::clamp(width, least, compact ? 200 : 350);
    }
    return widths;
}

int draggedWidth(int width, int delta) { return std::clamp(width + delta, minDraggedWidth, maxDraggedWidth); }

std::optional<QString> numberEditorNumber(const QString& typed) {
    QString text = NumberText::withDecimalPoint(typed.trimmed());
    if (text.isEmpty())
        return std::nullopt;
    // A leading plus reads like no sign.
    if (text.startsWith(QLatin1Char('+')) && text.size() > 1 && text.at(1) != QLatin1Char('-') &&
        text.at(1) != QLatin1Char('+'))
        text.remove(0, 1);
    if (const auto plain = NumberText::canonical(text))
        return plain;
    static const QRegularExpression hex(QStringLiteral("^(-?)0[xX]([0-9a-fA-F]+)$"));
    if (const auto m = hex.match(text); m.hasMatch()) {
        bool ok = false;
        const qlonglong n = m.captured(2).toLongLong(&ok, 16);
        if (ok)
            return QString::number(m.captured(1).isEmpty() ? n : -n);
        return std::nullopt;
    }
    static const QRegularExpression exponent(QStringLiteral("^-?([0-9]+\\.?[0-9]*|\\.[0-9]+)[eE][+-]?[0-9]+$"));
    if (exponent.match(text).hasMatch()) {
        bool ok = false;
        const double v = QLocale::c().toDouble(text, &ok);
        if (ok && std::isfinite(v))
            return NumberText::shortestDouble(v);
    }
    return std::nullopt;
}

QString numberEditorValue(const QString& typed) { return numberEditorNumber(typed).value_or(typed); }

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
    for (const QVariant& v : json.toList()) {
        if (v.metaType().id() != QMetaType::LongLong)
            return {};
        numbers << int(v.toLongLong());
    }
    return numbers;
}

QString cellKey(const QString& internalName, int row, int column) {
    return internalName + QLatin1Char('_') + QString::number(row) + QLatin1Char('_') + QString::number(column);
}

} // namespace TableGridMath
