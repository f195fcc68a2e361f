#include <gtest/gtest.h>

#include "controls/number_widget.h"
#include "controls/table_grid_math.h"
#include "forms/property_map.h"
#include "support/qstring_printer.h"

using namespace TableGridMath;

TEST(TableGridMath, GridHeightIsTheRowEstimateBoundedByTheScreen) {
    struct Case {
        int screen;
        bool compact;
        int rows;
        int height;
    };
    // The estimate is rows x 65 (detailed) or 45 (compact) plus 112, with fewer than 4 rows
    // counted as 3, and is then held between 0.3 and 0.55 of the screen height. Ten detailed rows
    // on 1200 make 762, cut to 660. Zero rows skip all of this: on a screen of 300 the result is
    // still 200, although 0.55 x 300 is 165.
    const Case cases[] = {
        {1200, false, 2, 360},  // 0.3 x 1200, above the estimate 3 x 65 + 112 = 307
        {1200, false, 5, 437},  // 5 x 65 + 112
        {1200, false, 10, 660}, // 0.55 x 1200
        {800, false, 7, 440},   // 0.55 x 800
        {800, true, 7, 427},    // 7 x 45 + 112
        {2000, true, 4, 600},   // 292 lifted to 0.3 x 2000
        {1200, false, 0, 200},  // no rows: the fixed box
        {300, true, 0, 200},
        {1000, true, 1, 300}, // below 4 rows: as 3 rows (247), then lifted to 0.3 x 1000
    };
    for (const auto& c : cases)
        EXPECT_EQ(gridHeight(c.rows, c.compact, c.screen), c.height)
            << c.screen << (c.compact ? " compact " : " detailed ") << c.rows;
}

TEST(TableGridMath, DisplayValueOfEachType) {
    struct Case {
        const char* type;
        PropertyMap live;
        const char* shown;
    };
    // Special types read their own property and do not fall back to others: a barcode without a
    // value shows nothing even when it has a label, and a number without one shows "0". Pictures
    // are counted only if the text is a JSON array; broken JSON, an object or an empty array shows
    // nothing. For the general types the order of keys decides, so productName wins over value,
    // and an empty or "null" entry is passed over for the next key.
    const Case cases[] = {
        {"numberField", PropertyMap::of({{"value", "12.5"}}), "12.5"},
        {"numberField", PropertyMap::of({{"value", ""}}), "0"},
        {"numberField", {}, "0"},
        {"attachmentField", PropertyMap::of({{"filePath", "/tmp/docs/factura.pdf"}}), "factura.pdf"},
        {"attachmentField", PropertyMap::of({{"filePath", "factura.pdf"}}), "factura.pdf"},
        {"attachmentField", PropertyMap::of({{"filePath", "/tmp/docs/"}}), ""},
        {"attachmentField", {}, ""},
        {"barcodeField", PropertyMap::of({{"value", "7701234"}, {"label", "Código"}}), "7701234"},
        {"barcodeField", PropertyMap::of({{"label", "Código"}}), ""},
        {"locateField", {}, "Ubicacion"},
        {"signatureField", PropertyMap::of({{"signatureData", ""}}), "Firma"},
        {"pictureField", PropertyMap::of({{"images", R"(["a.jpg","b.jpg"])"}}), "2 imagen(es)"},
        {"pictureField", PropertyMap::of({{"images", "[]"}}), ""},
        {"pictureField", PropertyMap::of({{"images", "not json"}}), ""},
        {"pictureField", PropertyMap::of({{"images", R"({"a":1})"}}), ""},
        {"pictureField", {}, ""},
        {"checkboxField", PropertyMap::of({{"value", "1"}}), "\u2611"},
        {"checkboxField", PropertyMap::of({{"value", "0"}}), "\u2610"},
        {"checkboxField", {}, "\u2610"},
        // Any other type: the first present of the eight keys, "null" counting as empty.
        {"textField", PropertyMap::of({{"value", "hola"}, {"label", "Nombre"}}), "hola"},
        {"dropdownField", PropertyMap::of({{"value", "4"}, {"productName", "Arroz"}, {"text", "x"}}),
         "Arroz"},
        {"dropdownField", PropertyMap::of({{"productName", "null"}, {"text", "Abierto"}}), "Abierto"},
        {"calculatedField", PropertyMap::of({{"textValue", ""}, {"label", "Total"}}), "Total"},
        {"dataSourceField", PropertyMap::of({{"selectedText", "Ana"}, {"value", "a"}}), "Ana"},
        {"someField", PropertyMap::of({{"coordinates", "4.6,-74.1"}}), "4.6,-74.1"},
        {"textField", PropertyMap::of({{"value", "null"}}), ""},
        {"textField", {}, ""},
    };
    // The expected texts include check box characters outside Latin-1, so they are read as UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ(displayValue(QString::fromLatin1(c.type), c.live), QString::fromUtf8(c.shown)) << c.type;
}

TEST(TableGridMath, ColumnWidthsAreBoundedByTheTypeMinimumAndTheViewMaximum) {
    // 7 pixels a character for values, 10 for captions.
    const Measure value = [](const QString& t) { return int(t.size()) * 7; };
    // Captions measure wider than values here, so a mix-up of the two functions changes the
    // expected widths.
    const Measure caption = [](const QString& t) { return int(t.size()) * 10; };
    const auto row = [](std::initializer_list<std::pair<const char*, const char*>> cells) {
        QList<CellSample> out;
        for (const auto& [type, shown] : cells)
            out.append({QString::fromLatin1(type), QString::fromUtf8(shown)});
        return out;
    };
    struct Case {
        const char* what;
        QStringList captions;
        QList<QList<CellSample>> rows;
        bool compact;
        QList<int> widths;
    };
    // Wider than both view maximums even before padding, so it always runs into the limit.
    const QString longText(60, QLatin1Char('x')); // 420 pixels
    // A column takes the largest of its type's minimum, its caption plus 32, and its value plus
    // padding (20 compact, 32 detailed) and 20 for an icon, then stops at the view's maximum.
    // "abcdefghij" detailed gives 70 + 32 + 20 = 122, just above the text minimum of 120; a number
    // "1" compact gives 7 + 20 + 20 = 47 and stays at its minimum of 80.
    const Case cases[] = {
        {"start widths", {"", ""}, {row({{"textField", ""}, {"labelField", ""}})}, true, {80, 80}},
        {"start widths", {"", ""}, {row({{"textField", ""}, {"labelField", ""}})}, false, {120, 120}},
        {"type minimums",
         {"", "", ""},
         {row({{"dataSourceField", ""}, {"numberField", "1"}, {"checkboxField", "\u2611"}})},
         true,
         {100, 80, 80}},
        {"type minimums",
         {"", "", ""},
         {row({{"dataSourceField", ""}, {"numberField", "1"}, {"checkboxField", "\u2611"}})},
         false,
         {180, 140, 120}},
        // caption 13 x 10 + 32 = 162
        {"caption", {"Cantidad tota"}, {row({{"textField", ""}})}, true, {162}},
        // value 10 x 7 + 20 + 20 (icon) = 110 compact; + 32 + 20 = 122 detailed
        {"value with icon", {""}, {row({{"textField", "abcdefghij"}})}, true, {110}},
        {"value with icon", {""}, {row({{"textField", "abcdefghij"}})}, false, {122}},
        // no icon for an unknown type: 10 x 7 + 20 = 90
        {"value without icon", {""}, {row({{"otherField", "abcdefghij"}})}, true, {90}},
        // empty values take the type's width for an empty value
        {"empty signature", {""}, {row({{"signatureField", ""}})}, true, {120}},
        {"empty barcode", {""}, {row({{"barcodeField", ""}})}, true, {100}},
        // a long caption stops at the view's maximum too: 30 x 10 + 32 = 332
        {"long caption", {QString(30, QLatin1Char('c'))}, {row({{"textField", ""}})}, true, {200}},
        {"long caption", {QString(30, QLatin1Char('c'))}, {row({{"textField", ""}})}, false, {332}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(columnWidths(c.captions, c.rows, c.compact, caption, value), c.widths)
            << c.what << (c.compact ? " compact" : " detailed");

    // A long value stops at 200 (compact) and 350 (detailed).
    const QList<QList<CellSample>> wide{{{QStringLiteral("textField"), longText}}};
    EXPECT_EQ(columnWidths({""}, wide, true, caption, value), QList<int>{200});
    EXPECT_EQ(columnWidths({""}, wide, false, caption, value), QList<int>{350});

    // Only the first five rows are read.
    QList<QList<CellSample>> six(5, QList<CellSample>{{QStringLiteral("textField"), QString()}});
    // The long text sits in the sixth row, index 5, and must not widen the column.
    six.append({{QStringLiteral("textField"), longText}});
    EXPECT_EQ(columnWidths({""}, six, true, caption, value), QList<int>{80});
    // The same rows with the long one moved to the front now reach the maximum, which shows that
    // position alone made the difference.
    six.swapItemsAt(0, 5);
    EXPECT_EQ(columnWidths({""}, six, true, caption, value), QList<int>{200});

    // A column past the first row's fields takes 70 / 120 as its minimum.
    const QList<QList<CellSample>> ragged{
        {{QStringLiteral("checkboxField"), QString()}},
        {{QStringLiteral("checkboxField"), QString()}, {QStringLiteral("dataSourceField"), QString()}}};
    // The second column exists only in the second row. Its type would ask for 180 in the detailed
    // view, but minimums are taken from the first row, so the fallback of 120 holds. The
    // parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(columnWidths({"", ""}, ragged, false, caption, value), (QList<int>{120, 120}));
}

TEST(TableGridMath, DraggedWidthsStayBetween60And400) {
    // The drag is added to the width and the sum is then limited: 120 + 1000 = 1120 becomes 400,
    // and 60 - 1 = 59 goes back to 60. 300 - 240 lands exactly on the lower limit, which is itself
    // allowed.
    const std::tuple<int, int, int> cases[] = {{120, 30, 150}, {120, 1000, 400}, {120, -100, 60},
                                               {60, -1, 60},   {400, 1, 400},    {300, -240, 60}};
    for (const auto& [width, delta, result] : cases)
        EXPECT_EQ(draggedWidth(width, delta), result) << width << " " << delta;
}

TEST(TableGridMath, NumberEditorStoresTheCanonicalNumberOrTheText) {
    struct Case {
        const char* typed;
        const char* stored;
        bool plain; // a form the number control reads too
    };
    // Whole numbers lose leading zeros, while a number typed with a point keeps at least one
    // decimal, so "3.0" stays and "1." becomes "1.0". The value ending in 5808 is one past the
    // largest signed 64-bit integer, so it is stored in decimal form with ".0". Very small and
    // very large values use an exponent: "1e3" is written out as 1000.0, "2e21" is not. Text that
    // is no number comes back exactly as typed, blanks included, and so does hexadecimal without
    // digits or too long for 64 bits.
    const Case cases[] = {
        {"007", "7", true},
        {"2.50", "2.5", true},
        {"3", "3", true},
        {"3.0", "3.0", true},
        {"-0", "0", true},
        {"1.", "1.0", true},
        {".5", "0.5", true},
        {"0.0000001", "1e-7", true},
        {"9223372036854775808", "9223372036854775808.0", true},
        {"abc", "abc", true},
        {"1-2", "1-2", true},
        {"-", "-", true},
        {"", "", true},
        // Read only by the grid: blanks around, "0x" hexadecimal, exponents, a leading plus.
        {" 12 ", "12", false},
        {"0x1F", "31", false},
        {"-0x10", "-16", false},
        {"1e3", "1000.0", false},
        {"1.5E-7", "1.5e-7", false},
        {"2e21", "2e+21", false},
        {"+5", "5", false},
        {"0x", "0x", false},
        {"1e", "1e", false},
        {"  ", "  ", false},
        {"0xFFFFFFFFFFFFFFFFFF", "0xFFFFFFFFFFFFFFFFFF", false},
        // A decimal comma is the point; a text with more separators stays as typed.
        {"1,5", "1.5", true},
        {"2,50", "2.5", true},
        {"1,2,3", "1,2,3", true},
        {"1.234,5", "1.234,5", true},
        {" 1,5e3 ", "1500.0", false},
    };
    for (const auto& c : cases) {
        const QString typed = QString::fromLatin1(c.typed);
        EXPECT_EQ(numberEditorValue(typed), QString::fromLatin1(c.stored)) << c.typed;
        // The number control writes the same canonical text for what both read.
        if (c.plain) {
            // Unreadable text such as "abc" is compared too, since both sides must hand it back
            // unchanged.
            EXPECT_EQ(numberEditorValue(typed), NumberWidget::storedText(typed)) << c.typed;
        }
    }
}

TEST(TableGridMath, RowNumbersAndCellKeys) {
    EXPECT_EQ(rowNumbers(""), QList<int>{});
    EXPECT_EQ(rowNumbers("[]"), QList<int>{});
    // The order of the list is kept, not sorted. Anything other than an array of whole numbers
    // counts as no rows, so "[1.5]" is not rounded to row 1 and broken text is no error.
    EXPECT_EQ(rowNumbers("[3,1]"), (QList<int>{3, 1}));
    EXPECT_EQ(rowNumbers("[1,2,5]"), (QList<int>{1, 2, 5}));
    EXPECT_EQ(rowNumbers("nope"), QList<int>{});
    EXPECT_EQ(rowNumbers("[1.5]"), QList<int>{});
    EXPECT_EQ(rowNumbers("{\"a\":1}"), QList<int>{});
    // The key joins its three parts with underscores in the order of the arguments.
    EXPECT_EQ(cellKey("qty", 0, 2), "qty_0_2");
}
