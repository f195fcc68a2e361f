/*
 * Writes values with OrderedJson and compares the exact text, since member order, spacing and
 * number spelling would be lost by parsing it back. Objects and lists nest through QVariant, and
 * the same writer also takes a bare number or string.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/ordered_json.h"

#include <limits>

TEST(OrderedJson, KeepsMemberOrderAndWritesCompactly) {
    // An empty QVariant is written as null, and its member is kept. "z" before "a" shows that keys
    // are not sorted in nested objects either.
    const OrderedJson::Object inner{{"z", 1}, {"a", QVariant()}};
    const OrderedJson::Object o{{"zeta", QStringLiteral("x")},
                                {"alpha", 2.0},
                                {"mid", QVariant::fromValue(inner)},
                                {"list", QVariantList{1, true, QStringLiteral("b")}}};
    EXPECT_EQ(OrderedJson::write(o),
              QStringLiteral(R"({"zeta":"x","alpha":2.0,"mid":{"z":1,"a":null},"list":[1,true,"b"]})"));
}

TEST(OrderedJson, WritesNumbersAsTheyReadBack) {
    const std::pair<double, const char*> cases[] = {
        {4.0, "4.0"},           {0.0, "0.0"},    {-1.5, "-1.5"}, {0.1, "0.1"},
        {4.35, "4.35"},         {1e21, "1e+21"}, {1e-7, "1e-7"}, {123456789.0, "123456789.0"},
        {0.000001, "0.000001"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(OrderedJson::doubleText(value), QString::fromLatin1(text)) << text;
    // One past 2^53 in size, which a double cannot hold: a detour through double would end in 992.
    EXPECT_EQ(OrderedJson::write(QVariant(qint64(-9007199254740993))), QStringLiteral("-9007199254740993"));
    // JSON has no spelling for NaN, so it raises an error instead of producing unreadable text.
    EXPECT_THROW(OrderedJson::doubleText(std::numeric_limits<double>::quiet_NaN()), PelmoError);
}

TEST(OrderedJson, EscapesOnlyWhatJsonRequires) {
    const QString text = QStringLiteral("a\"b\\c\n\t\x01 ñ 😀 </x>");
    EXPECT_EQ(OrderedJson::write(QVariant(text)), QStringLiteral("\"a\\\"b\\\\c\\n\\t\\u0001 ñ 😀 </x>\""));
    // A lone surrogate cannot travel as UTF-8: it is escaped.
    EXPECT_EQ(OrderedJson::write(QVariant(QString(QChar(0xD800)))), QStringLiteral("\"\\ud800\""));
}
