/*
 * Compares the strings strprintf returns with literal expectations, and requires
 * std::runtime_error for formats that do not fit their arguments. The two table tests build all
 * their results while the array is initialised, so a call that throws there ends the test before
 * any row is compared. Many rows pair a conversion with an argument C's printf would not accept
 * for it, since the argument's own type decides how the value is read.
 */
#include "strprintf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// The value is set to 3 so that the %d row expects something other than the default 0.
enum TestColour { COLOUR_RED = 3 };

struct FormatCase {
    std::string strResult;
    std::string strExpected;
};

TEST(StrprintfTest, EachArgumentPrintedByItsType)
{
    const std::string strAbc = "abc";
    // Typed as const char* on purpose: a bare nullptr has its own type and would not exercise the
    // C string case.
    const char* pszNull = nullptr;
    // Signedness and size come from the argument: -1 stays "-1" under %u, and under %x it gives
    // eight f's as int, sixteen as int64_t and four as short. A char prints as a character with %s
    // but as its code, 97, with %d.
    const FormatCase cases[] = {
        {strprintf("%d", std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {strprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {strprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {strprintf("%u", -1), "-1"},
        {strprintf("%s", 42), "42"},
        {strprintf("%s", -7LL), "-7"},
        {strprintf("%s %s", strAbc, "def"), "abc def"},
        {strprintf("%d", strAbc), "abc"},
        {strprintf("%d %d", true, false), "1 0"},
        {strprintf("%c", 'a'), "a"},
        {strprintf("%s", 'a'), "a"},
        {strprintf("%d", 'a'), "97"},
        {strprintf("%u", static_cast<unsigned char>(200)), "200"},
        {strprintf("%d", static_cast<signed char>(-3)), "-3"},
        {strprintf("%c", 66), "B"},
        {strprintf("%x", 255), "ff"},
        {strprintf("%X", 255u), "FF"},
        {strprintf("%#x", 255), "0xff"},
        {strprintf("%o", 8), "10"},
        {strprintf("%x", -1), "ffffffff"},
        {strprintf("%x", static_cast<int64_t>(-1)), "ffffffffffffffff"},
        {strprintf("%x", static_cast<short>(-1)), "ffff"},
        {strprintf("%s", pszNull), "(null)"},
        {strprintf("%d", COLOUR_RED), "3"},
        {strprintf("%s", 1.5), "1.5"},
        {strprintf("%f", 2), "2.000000"},
    };
    // EXPECT_EQ does not stop the test, so one wrong row does not hide later ones.
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.strResult, c.strExpected);
}

TEST(StrprintfTest, FlagsWidthAndPrecision)
{
    // A negative * width means left-justify, so -5 gives "42   |". A precision on an integer sets
    // the minimum digits and cancels the 0 flag: %08.3d turns 5 into 005, then pads with spaces to
    // eight. 2.125 and 0.25 are exact in binary, so they are true ties and round to the even
    // digit.
    const FormatCase cases[] = {
        {strprintf("%5d|", 42), "   42|"},
        {strprintf("%-5d|", 42), "42   |"},
        {strprintf("%05d", 42), "00042"},
        {strprintf("%05d", -42), "-0042"},
        {strprintf("%+d %+d", 5, -5), "+5 -5"},
        {strprintf("% d", 5), " 5"},
        {strprintf("%.3d", 7), "007"},
        {strprintf("%08.3f", 3.14159), "0003.142"},
        {strprintf("%.2f", 1.005), "1.00"}, // the double just below 1.005
        {strprintf("%.2f", 2.125L), "2.12"},
        {strprintf("%.1f", 0.25f), "0.2"},
        {strprintf("%e", 12345.678), "1.234568e+04"},
        {strprintf("%g", 0.0001), "0.0001"},
        {strprintf("%10s|", "abc"), "       abc|"},
        {strprintf("%-10s|", "abc"), "abc       |"},
        {strprintf("%.3s", "abcdef"), "abc"},
        {strprintf("%5.1s|", std::string("xyz")), "    x|"},
        {strprintf("%3c|", 'z'), "  z|"},
        {strprintf("%*d|", 5, 42), "   42|"},
        {strprintf("%*d|", -5, 42), "42   |"},
        {strprintf("%.*s", 2, "abc"), "ab"},
        {strprintf("%08.3d", 5), "     005"},
        // Length modifiers of the C library are accepted and have no effect.
        {strprintf("%ld %lld %zu %hhd %hd %jd %lu", 1, 2, 3, 4, 5, 6, 7), "1 2 3 4 5 6 7"},
        {strprintf("100%%"), "100%"},
        {strprintf("%d%%", 50), "50%"},
        {strprintf("no specifiers"), "no specifiers"},
        {strprintf(std::string("%s-%s"), 1, 2), "1-2"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.strResult, c.strExpected);
}

TEST(StrprintfTest, WideFieldsAreNotCut)
{
    EXPECT_EQ(strprintf("%300d", 1).size(), 300u);
    // One digit, the point and 200 decimals make 202.
    EXPECT_EQ(strprintf("%.200f", 1.0).size(), 202u);
}

TEST(StrprintfTest, MismatchOrMalformedFormatThrows)
{
    EXPECT_THROW(strprintf("%d %d", 1), std::runtime_error);
    // Surplus arguments are an error too, whereas C's printf ignores them.
    EXPECT_THROW(strprintf("%d", 1, 2), std::runtime_error);
    EXPECT_THROW(strprintf("plain", 1), std::runtime_error);
    EXPECT_THROW(strprintf("%s"), std::runtime_error);
    EXPECT_THROW(strprintf("100%"), std::runtime_error);
    EXPECT_THROW(strprintf("%5", 1), std::runtime_error);
    EXPECT_THROW(strprintf("%y", 1), std::runtime_error);
    EXPECT_THROW(strprintf("%n", 1), std::runtime_error);
    EXPECT_THROW(strprintf("%*d", "x", 1), std::runtime_error);
    // The * consumes the 5, which leaves no argument for the d itself.
    EXPECT_THROW(strprintf("%*d", 5), std::runtime_error);
    // The width does not fit a 32-bit int and must be refused, not wrapped to some smaller number.
    EXPECT_THROW(strprintf("%99999999999d", 1), std::runtime_error);
}

} // namespace
