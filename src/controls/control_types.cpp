/*
 * Holds the one table that ties a field's type code to the functions that create its form control
 * and its grid cell, and to the measures and short text the grid uses for it. A caller looks a
 * code up with find, then calls the function it needs with a ControlArgs. The text functions at
 * the top read the live properties and build no widget. Both the table and its index are built
 * once, on first use, and stay unchanged afterwards.
 */
#include "controls/control_types.h"

#include "controls/attachment_widget.h"
#include "controls/barcode_widget.h"
#include "controls/calculated_widget.h"
#include "controls/calendar_widget.h"
#include "controls/checkbox_widget.h"
#include "controls/datasource_widget.h"
#include "controls/dropdown_widget.h"
#include "controls/label_widget.h"
#include "controls/line_widget.h"
#include "controls/locate_widget.h"
#include "controls/nfc_widget.h"
#include "controls/number_widget.h"
#include "controls/picture_widget.h"
#include "controls/signature_widget.h"
#include "controls/table_grid_cells.h"
#include "controls/table_widget.h"
#include "controls/text_widget.h"
#include "controls/title_widget.h"
#include "controls/validation_widget.h"
#include "core/ordered_json.h"
#include "forms/property_map.h"

#include <QHash>

namespace {
using A = const ControlArgs&;
using TableGridMath::CellType;

// --- the compact grid texts of the types that do not show the first present common key ---
QString numberText(const PropertyMap& live) {
    // An empty number shows as "0" in the grid; the field itself is left as it is.
    const QString v = live.value(QStringLiteral("value"));
    return v.isEmpty() ? QStringLiteral("0") : v;
}
QString attachmentText(const PropertyMap& live) {
    const QString path = live.value(QStringLiteral("filePath"));
    // Keeps what follows the last slash: in "a/b/c.pdf" that slash is at 3, so the text from 4 on,
    // "c.pdf", is returned. Without a slash lastIndexOf gives -1, the start becomes 0 and the
    // whole path is shown. A path that ends in a slash gives an empty text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
QString barcodeText(const PropertyMap& live) {
    return live.value(QStringLiteral("value"));
}
QString locateText(const PropertyMap&) {
    // A fixed word, the same whether or not a position has been taken, so the cell text cannot be
    // used to tell the two apart.
    return QStringLiteral("Ubicacion");
}
QString signatureText(const PropertyMap&) {
    // Fixed as well: it says what the cell is for, not that a signature exists.
    return QStringLiteral("Firma");
}
QString pictureText(const PropertyMap& live) {
    // `images` holds a JSON list as text, and only the number of its entries is shown: three
    // entries give "3 imagen(es)".
    const QString images = live.value(QStringLiteral("images"));
    if (images.isEmpty())
        return {};
    QVariant list;
    try {
        list = OrderedJson::read(images);
    } catch (...) {
        // Text that cannot be parsed counts as no pictures, so one bad value does not throw into
        // the code that asks for the cell's text.
        return {};
    }
    // The type is checked before counting, so JSON that is valid but not a list, such as an object
    // or a string, gives an empty text, as an empty list does.
    if (list.metaType().id() != QMetaType::QVariantList || list.toList().isEmpty())
        return {};
    return QString::number(list.toList().size()) + QStringLiteral(" imagen(es)");
}
QString checkboxText(const PropertyMap& live) {
    // The same test as in CheckboxWidget: only "1" is ticked, and an empty or missing value shows
    // the empty box.
    return live.value(QStringLiteral("value")) == QLatin1String("1") ? QStringLiteral("\u2611")
                                                                     : QStringLiteral("\u2610");
}
} // namespace

// Most types use one widget class in both places and tell it through a flag that it sits in a
// grid. Text and number fields have separate grid editors, while label, title and validator are
// built alike in both. The key flag is true just for the types whose form control is given a.key;
// lineField gets a.lineKey instead and stays false. tableField has neither a cell function nor a
// CellType, so users of those two must check for null and for an empty optional. In the textField
// row, 35 and 100 bound the height, and 70 and 120 are the least compact and detailed widths.
const QList<ControlType>& ControlTypes::all() {
    // code, form control, takes a field key, grid cell,
    // grid {min height, max height, icon, empty width, least compact width, least detailed width, compact
    // text}
    static const QList<ControlType> table = {
        {QStringLiteral("textField"),
         [](A a) -> QWidget* { return new TextWidget(a.field, false, {}, true, a.parent); }, false,
         [](A a) -> QWidget* { return new GridTextEditor(a.field, a.parent); },
         CellType{35, 100, QStringLiteral("Aa"), 80, 70, 120}},
        {QStringLiteral("labelField"), [](A a) -> QWidget* { return new LabelWidget(a.field, a.parent); },
         false, [](A a) -> QWidget* { return new LabelWidget(a.field, a.parent); },
         CellType{25, 80, QStringLiteral("\u2302"), 80, 70, 120}},
        {QStringLiteral("attachmentField"),
         [](A a) -> QWidget* { return new AttachmentWidget(a.field, false, a.parent); }, false,
         [](A a) -> QWidget* { return new AttachmentWidget(a.field, true, a.parent); },
         CellType{40, 80, QStringLiteral("\u25A4"), 60, 70, 120, &attachmentText}},
        {QStringLiteral("barcodeField"),
         [](A a) -> QWidget* { return new BarcodeWidget(a.field, false, a.parent); }, false,
         [](A a) -> QWidget* { return new BarcodeWidget(a.field, true, a.parent); },
         CellType{45, 100, QStringLiteral("\u25A9"), 100, 70, 120, &barcodeText}},
        {QStringLiteral("calendarField"),
         [](A a) -> QWidget* { return new CalendarWidget(a.key, a.field, false, a.parent); }, true,
         [](A a) -> QWidget* { return new CalendarWidget(a.key, a.field, true, true, a.parent); },
         CellType{35, 70, QStringLiteral("\u25A6"), 80, 70, 120}},
        {QStringLiteral("checkboxField"),
         [](A a) -> QWidget* { return new CheckboxWidget(a.field, false, a.parent); }, false,
         [](A a) -> QWidget* { return new CheckboxWidget(a.field, true, a.parent); },
         // its compact text is a box of its own: its type's box beside it would read as two
         CellType{35, 40, QStringLiteral("\u2611"), 40, 60, 60, &checkboxText, false}},
        {QStringLiteral("dataSourceField"),
         [](A a) -> QWidget* { return new DatasourceWidget(a.key, a.field, false, a.parent); }, true,
         [](A a) -> QWidget* { return new DatasourceWidget(a.key, a.field, true, a.parent); },
         CellType{45, 100, QStringLiteral("\u26C1"), 80, 100, 180}},
        {QStringLiteral("lineField"),
         [](A a) -> QWidget* { return new LineWidget(a.lineKey, a.field, false, a.parent); }, false,
         [](A a) -> QWidget* { return new LineWidget(a.lineKey, a.field, true, a.parent); },
         CellType{15, 30, QStringLiteral("\u2015"), 80, 70, 120}},
        {QStringLiteral("titleField"), [](A a) -> QWidget* { return new TitleWidget(a.field, a.parent); },
         false, [](A a) -> QWidget* { return new TitleWidget(a.field, a.parent); },
         CellType{30, 70, QStringLiteral("T"), 80, 70, 120}},
        {QStringLiteral("NFCField"), [](A a) -> QWidget* { return new NfcWidget(a.field, false, a.parent); },
         false, [](A a) -> QWidget* { return new NfcWidget(a.field, true, a.parent); },
         CellType{40, 70, QStringLiteral("\u224B"), 80, 70, 120}},
        {QStringLiteral("locateField"),
         [](A a) -> QWidget* { return new LocateWidget(a.field, false, a.parent); }, false,
         [](A a) -> QWidget* { return new LocateWidget(a.field, true, a.parent); },
         CellType{40, 80, QStringLiteral("\u25C9"), 100, 70, 120, &locateText}},
        {QStringLiteral("numberField"),
         [](A a) -> QWidget* { return new NumberWidget(a.key, a.field, false, a.parent); }, true,
         [](A a) -> QWidget* { return new GridNumberEditor(a.field, a.parent); },
         CellType{40, 80, QStringLiteral("#"), 80, 80, 140, &numberText}},
        {QStringLiteral("signatureField"),
         [](A a) -> QWidget* { return new SignatureWidget(a.field, false, a.parent); }, false,
         [](A a) -> QWidget* { return new SignatureWidget(a.field, true, a.parent); },
         CellType{55, 120, QStringLiteral("\u270E"), 120, 70, 120, &signatureText}},
        {QStringLiteral("pictureField"),
         [](A a) -> QWidget* { return new PictureWidget(a.field, false, a.parent); }, false,
         [](A a) -> QWidget* { return new PictureWidget(a.field, true, a.parent); },
         CellType{50, 120, QStringLiteral("\u25A3"), 80, 80, 120, &pictureText}},
        {QStringLiteral("dropdownField"),
         [](A a) -> QWidget* { return new DropdownWidget(a.key, a.field, false, a.parent); }, true,
         [](A a) -> QWidget* { return new DropdownWidget(a.key, a.field, true, a.parent); },
         CellType{40, 80, QStringLiteral("\u25BE"), 80, 90, 150}},
        {QStringLiteral("calculatedField"),
         [](A a) -> QWidget* { return new CalculatedWidget(a.field, false, a.parent); }, false,
         [](A a) -> QWidget* { return new CalculatedWidget(a.field, true, a.parent); },
         CellType{30, 60, QStringLiteral("\u0192"), 80, 70, 120}},
        {QStringLiteral("validatorField"),
         [](A a) -> QWidget* { return new ValidationWidget(a.field, a.parent); }, false,
         [](A a) -> QWidget* { return new ValidationWidget(a.field, a.parent); },
         CellType{30, 80, QStringLiteral("\u2714"), 80, 70, 120}},
        // A table inside a grid's row has no cell of its own.
        {QStringLiteral("tableField"), [](A a) -> QWidget* { return new TableWidget(a.field, a.parent); },
         false, nullptr, std::nullopt},
    };
    // The list is static and const, so it is never copied or reallocated, and pointers to its
    // entries hold for the rest of the run; find depends on that.
    return table;
}

// Returns the table's own entry, which the caller must not delete, or null for an unknown code.
// The match is exact, case included: "NFCField" is found and "nfcField" is not.
const ControlType* ControlTypes::find(const QString& typeCode) {
    // The lambda runs on the first call only and builds the table through all() if nothing has
    // yet. A new row in the table is picked up here without further changes.
    static const auto index = [] {
        QHash<QString, const ControlType*> byCode;
        // Type codes must be unique: a second row with the same code would replace the first in
        // the index, though both would stay in all().
        for (const ControlType& type : all())
            byCode.insert(type.typeCode, &type);
        return byCode;
    }();
    // For a missing key QHash::value returns a default-constructed value, which for a pointer is
    // null.
    return index.value(typeCode);
}
