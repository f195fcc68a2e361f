/*
 * Checks both directions of a flat text format in which fields are told apart only by the
 * separator "!~]". RecordWriter appends fields in call order, and RecordText::split cuts the text
 * back into records of a fixed number of fields. Nothing in the text marks where a record ends, so
 * writer and reader must agree on that number, and one stray separator would shift every field
 * after it. Reals have their own spelling, which must read back to the same double.
 */
#include "core/errors.h"
#include "core/record_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

TEST(RecordText, WriterFollowsEveryFieldWithTheSeparator) {
    // An attendance report with an empty comment.
    RecordWriter w;
    // The empty comment still takes its place: the text starts with a separator, and dropping the
    // field would shift the rest.
    w.addText("").addInt(12).addInt(3).addReal(4.0).addReal(-74.5).addText("1715600000000");
    EXPECT_EQ(w.toString(), "!~]12!~]3!~]4.0!~]-74.5!~]1715600000000!~]");

    RecordWriter v;
    v.addInt(12).addText("Entrega").addRaw("null").addBool(true, "true", "false").addBool(false, "1", "0");
    EXPECT_EQ(v.toString(), "12!~]Entrega!~]null!~]true!~]0!~]");

    RecordWriter login;
    login.addText("ana@x.test").addText("secreto").addText("acme").addText("reg-1");
    // joined() puts separators only between fields, while toString() also ends with one.
    EXPECT_EQ(login.joined(), "ana@x.test!~]secreto!~]acme!~]reg-1");
    EXPECT_EQ(RecordWriter().joined(), "");
    EXPECT_EQ(RecordWriter().addInt(-9007199254740993LL).toString(), "-9007199254740993!~]");
}

TEST(RecordText, SeparatorInsideAValueNeitherAddsNorShiftsFields) {
    // Some values hold the separator whole, others only a piece that could complete one with its
    // neighbours. In "!~!~]]", deleting the inner separator would form a new one from what is
    // left; a space put inside it, "!~!~ ]]", does not.
    const QStringList hostile = {"!~]", "x!~]y!~]z", "!~!~]]",       "!~]!~]!~]", "a!~",    "]b",
                                 "!",   "~]",        "ends with !~", "!~]]",      "\n!~]\n"};
    for (const QString& value : hostile) {
        SCOPED_TRACE(value.toStdString());
        RecordWriter w;
        w.addInt(1).addText(value).addText("after");
        // A second record makes a shift visible: one extra field in the first would put "after"
        // where the 2 belongs.
        w.addInt(2).addText(value).addText("after");
        const auto records = RecordText::split(w.toString(), 3);
        // Fatal, because the loop below indexes both records.
        ASSERT_EQ(records.size(), 2);
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(records[r][0], QString::number(r + 1));
            EXPECT_FALSE(records[r][1].contains("!~]"));
            // Only the separators were broken; the rest of the value is kept.
            EXPECT_EQ(records[r][1], QString(value).replace("!~]", "!~ ]"));
            EXPECT_EQ(records[r][2], "after");
        }
    }
}

// Zero keeps its sign, and 0.1 + 0.2 needs all seventeen digits to read back as itself. NaN and
// the infinities are written as words here, not refused.
TEST(RecordText, RealsAreShortestRoundTripWithFractionalPart) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {4.0, "4.0"},
        {-74.5, "-74.5"},
        {0.1, "0.1"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {4.123456789012, "4.123456789012"},
        {1e-7, "1e-7"},
        {100000.0, "100000.0"},
        {1e21, "1e+21"},
        {-1.5e-7, "-1.5e-7"},
        {0.000001, "0.000001"},
        {9.99e20, "999000000000000000000.0"},
        {6.02214076e23, "6.02214076e+23"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-12.000001, "-12.000001"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordText::realToText(c.value), c.text) << c.text;

    // Between 1e-6 and 1e21 always fixed with a fractional part; everything reads back exactly.
    for (double v : {1.0 / 3, 2.0 / 3 * 1e12, 1.0000001e-6, 9.999999e20, 6.02214076e23, 5e-324, -4.9e-300}) {
        const QString text = RecordText::realToText(v);
        // The lower bound is fixed and the upper one is not: 0.000001 has no exponent, 1e21 has.
        const bool exponent = std::fabs(v) < 1e-6 || std::fabs(v) >= 1e21;
        EXPECT_EQ(text.contains(u'e'), exponent) << text.toStdString();
        if (!exponent)
            EXPECT_TRUE(text.contains(u'.')) << text.toStdString();
        // Exact equality is meant: a shortest text that reads back even one bit off is wrong.
        EXPECT_EQ(std::strtod(text.toLatin1().constData(), nullptr), v) << text.toStdString();
    }
}

// The text after the last separator counts as an item, normally empty, and is dropped:
// "5!~]abc!~]" gives three items and one record of two.
TEST(RecordText, SplitGroupsItemsAndIgnoresTheEmptyLastItem) {
    EXPECT_EQ(RecordText::split("5!~]abc!~]", 2), (QList<QStringList>{{"5", "abc"}}));
    EXPECT_EQ(RecordText::split("", 2), QList<QStringList>{});
    EXPECT_EQ(RecordText::split("1!~]a!~]2!~]!~]", 2), (QList<QStringList>{{"1", "a"}, {"2", ""}}));
    // The last item is never read, even when the final separator is missing.
    EXPECT_EQ(RecordText::split("G1!~]G2", 1), (QList<QStringList>{{"G1"}}));
    // One field short: the last record takes the empty item, as a reader stepping by k does.
    EXPECT_EQ(RecordText::split("1!~]a!~]2!~]", 2), (QList<QStringList>{{"1", "a"}, {"2", ""}}));
    // Two fields short: after 2 comes only the empty last item, which can stand in for one missing
    // field but not for two, so the split raises an error.
    EXPECT_THROW(RecordText::split("1!~]a!~]b!~]2!~]", 3), PelmoError);
}
