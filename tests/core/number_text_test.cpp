/*
 * Runs tables of typed text and of doubles through NumberText and compares the exact strings that
 * come back. Typed text must yield one canonical spelling or nothing at all, while a double is
 * written in two ways, one of which may use an exponent. Comparing text and not values is the
 * point: "2" and "2.0" are equal numbers but different results.
 */
#include <gtest/gtest.h>

#include "core/number_text.h"
#include "support/qstring_printer.h"

// Text without a separator stays whole while it fits in 64 signed bits: 9223372036854775807 is
// kept, and one more becomes a real, "9223372036854775808.0". A typed separator makes a real even
// with no digits after it, so "1." gives "1.0".
TEST(NumberText, CanonicalTextOfTypedNumbers) {
    struct Case {
        const char* typed;
        const char* canonical; // nullptr: not a number, stored as typed
    };
    const Case cases[] = {
        {"0", "0"},
        {"007", "7"},
        {"00", "0"},
        {"-0", "0"},
        {"-12", "-12"},
        {"1.", "1.0"},
        {"1.50", "1.5"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"2.0", "2.0"},
        {"0.0", "0.0"},
        {"1.5", "1.5"},
        {"1.05", "1.05"},
        {"0.000001", "0.000001"},
        {"0.0000001", "1e-7"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775808.0"},
        {"999999999999999999999", "1e+21"},
        {"-", nullptr},
        {".", nullptr},
        {"1-2", nullptr},
        {"1.2.3", nullptr},
        {"--1", nullptr},
        {"", nullptr},
        {"-.", nullptr},
        {"1e5", nullptr},
        {"12a3", nullptr},
        // A decimal comma reads as the point; more than one separator is no number.
        {"1,5", "1.5"},
        {"2,50", "2.5"},
        {",5", "0.5"},
        {"-1,", "-1.0"},
        {"1,2,3", nullptr},
        {"1.234,5", nullptr},
        {",", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = NumberText::canonical(QString::fromLatin1(c.typed));
        // A refusal is an absent value, not an empty string, so the two outcomes are compared
        // separately.
        if (c.canonical)
            EXPECT_EQ(got, std::optional<QString>(QString::fromLatin1(c.canonical))) << c.typed;
        else
            EXPECT_EQ(got, std::nullopt) << c.typed;
    }
}

// Both forms agree from 1e-6 up to, but not including, 1e21. Beyond that only the shortest takes
// an exponent: 1e-7 gives "1e-7" and "0.0000001".
TEST(NumberText, ShortestDoubleAndFixedDifferOnlyOutsideTheFixedRange) {
    struct Case {
        double value;
        const char* shortest;
        const char* fixed;
    };
    const Case cases[] = {
        {4.0, "4.0", "4.0"},         {0.1, "0.1", "0.1"},
        {-74.5, "-74.5", "-74.5"},   {1e-6, "0.000001", "0.000001"},
        {1e-7, "1e-7", "0.0000001"}, {1e21, "1e+21", "1000000000000000000000.0"},
        {0.0, "0.0", "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberText::shortestDouble(c.value), QString::fromLatin1(c.shortest)) << c.shortest;
        EXPECT_EQ(NumberText::shortestFixed(c.value), QString::fromLatin1(c.fixed)) << c.fixed;
    }
}
