// JSON values: types, typed reads and their errors, member order and lookups, the
// compact and indented writers, the reader's accepted and refused texts, the nesting
// cap, locale independence, and randomized round trips and damaged texts.
#include "json.h"

#include "test/locale_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

using namespace json;

namespace {

// The text goes through read_string, so anything after the first value is ignored here too. A
// refusal is recorded as a failure but does not stop the test: the caller then goes on with a null
// value.
Value Parse(const std::string& str)
{
    Value value;
    EXPECT_TRUE(read_string(str, value)) << str;
    return value;
}

// Turns a throw into a string that can be compared. A call that does not throw gives a text no
// case expects, so it shows up as a plain mismatch. Exceptions not derived from std::runtime_error
// pass through and fail the test.
std::string ThrownMessage(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(JsonTest, TypesAndTheirNames)
{
    struct Case {
        Value value;
        Value_type type;
        const char* pszName;
    };
    // The "x" row guards overload choice: a string literal decays to a pointer, and a pointer
    // converts to bool more readily than to std::string, so without a constructor of its own it
    // would become true. The size_t row matters where size_t and uint64_t are different types.
    const Case cases[] = {
        {Value(Object()), obj_type, "obj"},
        {Value(Array()), array_type, "array"},
        {Value("x"), str_type, "str"},
        {Value(std::string("x")), str_type, "str"},
        {Value(true), bool_type, "bool"},
        {Value(-1), int_type, "int"},
        {Value(uint64_t{1}), int_type, "int"},
        {Value(size_t{3}), int_type, "int"},
        {Value(1.5), real_type, "real"},
        {Value(), null_type, "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.type(), c.type) << c.pszName;
        EXPECT_STREQ(type_name(c.value.type()), c.pszName);
    }
    // The enumeration's order is the order of the names.
    EXPECT_EQ(int(obj_type), 0);
    // The two ends are pinned as numbers; the names in the table above are checked through
    // type_name.
    EXPECT_EQ(int(null_type), 6);
}

TEST(JsonTest, ReadingTheWrongTypeThrowsNamingBoth)
{
    struct Case {
        std::function<void()> f;
        const char* pszMessage;
    };
    // The held type comes first in the message and the wanted one second. Both 64-bit reads say
    // just "int", because signed and unsigned integers share one type. 1.5 is refused rather than
    // cut to 1, and 0 is not taken as false.
    const Case cases[] = {
        {[] { Value("1").get_int(); }, "value is type str, expected int"},
        {[] { Value("1").get_real(); }, "value is type str, expected real"},
        {[] { Value(1.5).get_int64(); }, "value is type real, expected int"},
        {[] { Value(1.5).get_uint64(); }, "value is type real, expected int"},
        {[] { Value().get_obj(); }, "value is type null, expected obj"},
        {[] { Value(true).get_str(); }, "value is type bool, expected str"},
        {[] { Value(Array()).get_obj(); }, "value is type array, expected obj"},
        {[] { Value(Object()).get_array(); }, "value is type obj, expected array"},
        {[] { Value(0).get_bool(); }, "value is type int, expected bool"},
        {[] { Value(Object()).get_real(); }, "value is type obj, expected real"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThrownMessage(c.f), c.pszMessage);
}

TEST(JsonTest, IntegerReads)
{
    const int64_t nMin = std::numeric_limits<int64_t>::min();
    const uint64_t nMaxU = std::numeric_limits<uint64_t>::max();
    // Each read takes exactly its type's range and refuses the rest, never wrapping.
    EXPECT_EQ(Value(int64_t{-1}).get_int(), -1);
    EXPECT_EQ(Value(int64_t{2147483647}).get_int(), std::numeric_limits<int>::max());
    EXPECT_EQ(Value(int64_t{-2147483648LL}).get_int(), std::numeric_limits<int>::min());
    // The range is judged by the number and not by the sign of the type that holds it, so an
    // unsigned value reads as int as long as it fits.
    EXPECT_EQ(Value(uint64_t{2147483647}).get_int(), std::numeric_limits<int>::max());
    EXPECT_EQ(Value(uint64_t{9223372036854775807ULL}).get_int64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Value(nMin).get_int64(), nMin);
    EXPECT_EQ(Value(nMaxU).get_uint64(), nMaxU);
    EXPECT_EQ(Value(int64_t{0}).get_uint64(), 0u);
    struct Case {
        std::function<void()> f;
        const char* pszMessage;
    };
    // The first row would look harmless if it wrapped: 0x100000005 is 4294967296 + 5, and its low
    // 32 bits alone are 5. The others sit one step outside a limit or at the far end of the 64-bit
    // types. The message must print the number as it is held, so unsigned values appear without a
    // sign.
    const Case cases[] = {
        {[] { Value(int64_t{0x100000005}).get_int(); }, "value 4294967301 is out of range for a 32-bit integer"},
        {[] { Value(int64_t{2147483648LL}).get_int(); }, "value 2147483648 is out of range for a 32-bit integer"},
        {[] { Value(int64_t{-2147483649LL}).get_int(); }, "value -2147483649 is out of range for a 32-bit integer"},
        {[nMin] { Value(nMin).get_int(); }, "value -9223372036854775808 is out of range for a 32-bit integer"},
        {[nMaxU] { Value(nMaxU).get_int(); }, "value 18446744073709551615 is out of range for a 32-bit integer"},
        {[nMaxU] { Value(nMaxU).get_int64(); }, "value 18446744073709551615 is out of range for a 64-bit integer"},
        {[] { Value(uint64_t{9223372036854775808ULL}).get_int64(); }, "value 9223372036854775808 is out of range for a 64-bit integer"},
        {[] { Value(int64_t{-1}).get_uint64(); }, "value -1 is out of range for an unsigned 64-bit integer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThrownMessage(c.f), c.pszMessage);
        // The call runs a second time to check the exact class. The message check above already
        // needs that class to derive from std::runtime_error, since ThrownMessage catches nothing
        // else.
        EXPECT_THROW(c.f(), json::range_error);
    }
    EXPECT_TRUE(Value(nMaxU).is_uint64());
    // A small signed integer answers false although 5 would fit an unsigned type, so a false
    // answer does not mean that get_uint64 would refuse.
    EXPECT_FALSE(Value(int64_t{5}).is_uint64());
    EXPECT_FALSE(Value(5.0).is_uint64());
    // A real read accepts an integer; no other read converts.
    EXPECT_EQ(Value(3).get_real(), 3.0);
    // A double cannot hold 2^64 - 1; both the conversion and the literal round to 2^64, which is
    // why the two are equal. The smallest int64_t is a power of two and converts exactly.
    EXPECT_EQ(Value(nMaxU).get_real(), 18446744073709551615.0);
    EXPECT_EQ(Value(nMin).get_real(), -9223372036854775808.0);
}

TEST(JsonTest, ObjectsKeepOrderAndRepeatedNamesAndLookupTakesTheFirst)
{
    Object obj;
    obj.push_back(Pair("b", 1));
    obj.push_back(Pair("a", "x"));
    obj.push_back(Pair("b", 2));
    EXPECT_EQ(find_value(obj, "b").get_int(), 1);
    EXPECT_EQ(find_value(obj, "a").get_str(), "x");
    // A name that is not there gives a null value and no exception. Names are matched with their
    // case, so "B" does not find "b".
    EXPECT_TRUE(find_value(obj, "c").is_null());
    EXPECT_TRUE(find_value(obj, "B").is_null());
    EXPECT_EQ(write_string(Value(obj)), "{\"b\":1,\"a\":\"x\",\"b\":2}");

    Value value = Parse("{\"id\":1,\"id\":2,\"x\":null}");
    ASSERT_EQ(value.get_obj().size(), 3u);
    EXPECT_EQ(find_value(value.get_obj(), "id").get_int(), 1);
    // The second "id" is still stored, but lookup by name never reaches it; it has to be taken by
    // index.
    EXPECT_EQ(value.get_obj()[1].value_.get_int(), 2);
    // A member that is present but null reads like an absent one.
    EXPECT_TRUE(find_value(value.get_obj(), "x").is_null());
}

TEST(JsonTest, EqualityCopiesAndAssignmentsFromInside)
{
    EXPECT_EQ(Value(int64_t{5}), Value(uint64_t{5}));
    // These two share the same 64 bits, so a comparison of the raw bits would wrongly call them
    // equal.
    EXPECT_NE(Value(int64_t{-1}), Value(std::numeric_limits<uint64_t>::max()));
    // Equality needs the same type: 1 and 1.0 differ although get_real gives the same number for
    // both. The tables below rely on this to tell an integer result from a real one.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(), Value(false));
    EXPECT_EQ(Parse("[1,\"a\",{\"k\":[true]}]"), Parse(" [1, \"a\", {\"k\": [true]}]"));
    // Member order counts in a comparison, as it does in the written text.
    EXPECT_NE(Parse("{\"a\":1,\"b\":2}"), Parse("{\"b\":2,\"a\":1}"));

    Value value = Parse("[[1,[2]],\"s\"]");
    const Value copy = value;
    // The source lives inside the array that the assignment replaces. The element has to be
    // secured before the old array is released, or the copy would read freed memory.
    value = value.get_array()[0];
    EXPECT_EQ(write_string(value), "[1,[2]]");
    // The same hazard with a move: the moved element belongs to the value that is being
    // overwritten.
    value = std::move(value.get_array()[1]);
    EXPECT_EQ(write_string(value), "[2]");
    Value moved = std::move(value);
    // A moved-from value is exactly null, which is more than the usual "valid but unspecified"
    // state.
    EXPECT_TRUE(value.is_null());
    EXPECT_EQ(write_string(moved), "[2]");
    // The copy was taken before the assignments and must not share storage with the value they
    // changed.
    EXPECT_EQ(write_string(copy), "[[1,[2]],\"s\"]");
}

// Written while the statics are built, before main, when the writer's own statics may
// not have been built yet.
const std::string strWrittenBeforeMain = write_string(Value("a\nb\"c\x01"));

TEST(JsonTest, WriterEscapesAlsoBeforeMain)
{
    // The text has to be made in the static above, because this body runs after main has started,
    // when all statics of the program are ready and the early case can no longer be seen.
    EXPECT_EQ(strWrittenBeforeMain, "\"a\\nb\\\"c\\u0001\"");
}

TEST(JsonTest, WriterCompactForm)
{
    const double dInf = std::numeric_limits<double>::infinity();
    struct Case {
        Value value;
        const char* pszText;
    };
    // Rounding goes to the nearest last digit and does not cut: 0.000000005 becomes 0.00000001.
    // The control bytes are given with an explicit length, since a plain literal would end at its
    // zero byte.
    const Case cases[] = {
        // Reals: fixed notation, exactly eight decimals, the point always there.
        {Value(1.5), "1.50000000"},
        {Value(0.1), "0.10000000"},
        {Value(0.0), "0.00000000"},
        {Value(-0.00000001), "-0.00000001"},
        {Value(0.000000005), "0.00000001"},
        {Value(182000000.0), "182000000.00000000"},
        {Value(1e21), "1000000000000000000000.00000000"},
        {Value(-2.5), "-2.50000000"},
        // Non-finite reals have no JSON form.
        {Value(dInf), "null"},
        {Value(-dInf), "null"},
        {Value(std::nan("")), "null"},
        // Integers.
        {Value(0), "0"},
        {Value(-1), "-1"},
        {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Value(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        // Literals.
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(), "null"},
        // Strings: the short escapes, \u with upper-case hex for the other controls
        // and 0x7f, everything from 0x80 up unchanged.
        {Value("a\"b\\c/d"), "\"a\\\"b\\\\c/d\""},
        {Value("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\""},
        {Value(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001F\\u007F\""},
        {Value("\xc3\xa9\x80\xff"), "\"\xc3\xa9\x80\xff\""},
        {Value(""), "\"\""},
        // Containers.
        {Value(Object()), "{}"},
        {Value(Array()), "[]"},
        {Value(Array{Value(1), Value("x"), Value(), Value(Array{Value(Object())})}), "[1,\"x\",null,[{}]]"},
        {Value(Object{Pair("a", 1), Pair("b", Array{Value(true), Value(false)}), Pair("", 0.5)}),
         "{\"a\":1,\"b\":[true,false],\"\":0.50000000}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(write_string(c.value), c.pszText);

    // Every byte that needs an escape, at every position of a long string, among
    // plain and high bytes: a long run is scanned a word at a time.
    for (const char chFill : {'a', '\xff', '\x20', '\x80'}) {
        // Besides a plain letter, the fill bytes 0x20 and 0x80 sit directly above escaped bytes
        // (0x1f and 0x7f) and 0xff is the highest one, so a scan that is off by one or treats
        // bytes as signed shows up here.
        for (int ch = 0; ch < 256; ch++) {
            const std::string strEscaped = write_string(Value(std::string(1, static_cast<char>(ch))));
            // With 8-byte words, 19 bytes make two full words and a tail of three, so the odd byte
            // visits every place in a word and in the tail.
            for (size_t nPos = 0; nPos < 19; nPos++) {
                std::string str(19, chFill);
                str[nPos] = static_cast<char>(ch);
                const std::string strFill = write_string(Value(std::string(1, chFill)));
                std::string strExpected = "\"";
                for (size_t i = 0; i < str.size(); i++)
                    strExpected += (i == nPos ? strEscaped : strFill).substr(1, (i == nPos ? strEscaped : strFill).size() - 2);
                strExpected += "\"";
                ASSERT_EQ(write_string(Value(str)), strExpected) << ch << " at " << nPos;
            }
        }
    }
    // Single bytes: escaped exactly when below 0x20, '"', '\\' or 0x7f.
    for (int ch = 0; ch < 256; ch++) {
        const std::string strText = write_string(Value(std::string(1, static_cast<char>(ch))));
        const bool fEscaped = ch < 0x20 || ch == '"' || ch == '\\' || ch == 0x7f;
        // An unescaped byte takes three characters with its quotes; the shortest escape, such as
        // \n, takes four.
        EXPECT_EQ(strText.size() > 3, fEscaped) << ch;
    }

    // write appends.
    std::string str = "x";
    write(Value(Array{Value(1)}), str);
    EXPECT_EQ(str, "x[1]");
}

TEST(JsonTest, WriterIndentedForm)
{
    const Value value = Parse("{\"a\":1,\"b\":[true,{\"c\":\"d\"},[]],\"e\":{},\"f\":2.5}");
    // Each level adds four spaces and the colon has a space on both sides. An empty container
    // still takes two lines, with the closing bracket at the indent of the line that opened it.
    // There is no newline at the end.
    EXPECT_EQ(write_string(value, true),
              "{\n"
              "    \"a\" : 1,\n"
              "    \"b\" : [\n"
              "        true,\n"
              "        {\n"
              "            \"c\" : \"d\"\n"
              "        },\n"
              "        [\n"
              "        ]\n"
              "    ],\n"
              "    \"e\" : {\n"
              "    },\n"
              "    \"f\" : 2.50000000\n"
              "}");
    EXPECT_EQ(write_string(Value(Object()), true), "{\n}");
    EXPECT_EQ(write_string(Value(Array()), true), "[\n]");
    EXPECT_EQ(write_string(Value("a\nb"), true), "\"a\\nb\"");
}

TEST(JsonTest, ReaderAccepts)
{
    struct Case {
        const char* pszText;
        Value expected;
    };
    // The comparison is exact about type, so "1.0" must give a real and "-0" the integer 0. In the
    // first surrogate pair, d83d gives 0x3d and de00 gives 0x200, so the code point is 0x10000 +
    // (0x3d << 10) + 0x200 = 0x1F600, four bytes in UTF-8. "01" reads as 0 because a number ends
    // after a leading zero and the rest counts as trailing text.
    const Case cases[] = {
        {"0", Value(0)},
        {"-0", Value(0)},
        {" \t\r\n 12", Value(12)},
        {"9223372036854775807", Value(std::numeric_limits<int64_t>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
        {"9223372036854775808", Value(uint64_t{9223372036854775808u})},
        {"18446744073709551615", Value(std::numeric_limits<uint64_t>::max())},
        // A fraction or an exponent makes a real.
        {"1.0", Value(1.0)},
        {"1e2", Value(100.0)},
        {"1E+2", Value(100.0)},
        {"-2.5e-1", Value(-0.25)},
        {"0.10000000", Value(0.1)},
        {"18446744073709551616.0", Value(18446744073709551616.0)},
        // Below the smallest double: zero; above the largest: an error (see refusals).
        {"1e-400", Value(0.0)},
        {"0.0000000000000000000000000000000000000000001e-300", Value(0.0)},
        {"true", Value(true)},
        {"false", Value(false)},
        {"null", Value()},
        {"\"\"", Value("")},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", Value("\"\\/\b\f\n\r\t")},
        // \u escapes become UTF-8, surrogate pairs one code point; raw bytes stay.
        {"\"\\u0041\\u00e9\\u20AC\"", Value("A\xc3\xa9\xe2\x82\xac")},
        {"\"\\ud83d\\ude00\"", Value("\xf0\x9f\x98\x80")},
        {"\"\\uDBFF\\uDFFF\"", Value("\xf4\x8f\xbf\xbf")},
        {"\"\\u0000x\"", Value(std::string("\0x", 2))},
        {"\"\xc3\xa9\xff\x7f\"", Value("\xc3\xa9\xff\x7f")},
        {"[]", Value(Array())},
        {"{}", Value(Object())},
        {"[ 1 , [ ] , { } ]", Value(Array{Value(1), Value(Array()), Value(Object())})},
        {"{ \"a\" : [ 1 ] , \"b\" : null }", Value(Object{Pair("a", Array{Value(1)}), Pair("b", Value())})},
        // Text after the first value is ignored.
        {"1 2", Value(1)},
        {"01", Value(0)},
        {"0x10", Value(0)},
        {"falsey", Value(false)},
        {"{} garbage", Value(Object())},
        {"[1]]", Value(Array{Value(1)})},
        {"true,", Value(true)},
        {"\"a\"\"b\"", Value("a")},
    };
    for (const Case& c : cases) {
        Value value;
        ASSERT_TRUE(read_string(c.pszText, value)) << c.pszText;
        EXPECT_EQ(value, c.expected) << c.pszText;
    }
    // Reading 0.1 gives the same double as the literal; -0.0 keeps its sign.
    EXPECT_EQ(Parse("0.1").get_real(), 0.1);
    // signbit is needed because -0.0 == 0.0 holds, so an equality check would miss a lost sign.
    EXPECT_TRUE(std::signbit(Parse("-0.0").get_real()));
    EXPECT_FALSE(Parse("-0").is_uint64());
    // Only the text given counts, not what follows it in memory.
    EXPECT_EQ(Parse(std::string("123", 2)), Value(12));
}

TEST(JsonTest, ReaderRefuses)
{
    // "[01]" is refused although "01" alone reads as 0: inside an array the leftover 1 stands
    // where a comma or bracket must come. Integers beyond 64 bits are refused and do not turn into
    // reals. The last string has an explicit length to carry its zero byte.
    const std::string cases[] = {
        "", "   ", "-", "+1", ".5", "1.", "1.e5", "1e", "1e+", "-a", "[01]",
        // Integers beyond 64 bits and reals beyond the double range.
        "18446744073709551616", "-9223372036854775809", "99999999999999999999999", "1e400", "-1e309",
        "tru", "nul", "True", "NULL", "NaN", "Infinity", "-Infinity",
        "[", "{", "[1", "[1,", "[1,]", "[,1]", "[1 2]", "{\"a\"}", "{\"a\":}", "{a:1}", "{\"a\":1,}",
        "{\"a\":1", "{\"a\" 1}", "{1:1}", "{,}", "]", "}", ",", ":",
        // Strings.
        "\"abc", "\"\\", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\U0041\"", "'a'",
        "\"\\uD800\"", "\"\\uDC00\"", "\"\\uD800\\u0041\"", "\"\\uD800x\"", "\"\\uD800\\uD800\"",
        "\"a\nb\"", "\"a\tb\"", std::string("\"a\0b\"", 5),
    };
    for (const std::string& str : cases) {
        // Starting from a non-null value shows that a refusal clears the output and does not leave
        // the old content behind.
        Value value(5);
        EXPECT_FALSE(read_string(str, value)) << str;
        EXPECT_TRUE(value.is_null()) << str;
    }
}

TEST(JsonTest, NestingCap)
{
    // Puts a 1 inside nDepth containers: Nested(2, "[", "]") gives "[[1]]". The scalar in the
    // middle is not a level of its own, so a text at exactly the cap is still read.
    const auto Nested = [](int nDepth, const std::string& strOpen, const std::string& strClose) {
        std::string str;
        for (int i = 0; i < nDepth; i++)
            str += strOpen;
        str += "1";
        for (int i = 0; i < nDepth; i++)
            str += strClose;
        return str;
    };
    Value value;
    EXPECT_TRUE(read_string(Nested(MAX_JSON_DEPTH, "[", "]"), value));
    EXPECT_EQ(write_string(value), Nested(MAX_JSON_DEPTH, "[", "]"));
    EXPECT_FALSE(read_string(Nested(MAX_JSON_DEPTH + 1, "[", "]"), value));
    EXPECT_TRUE(read_string(Nested(MAX_JSON_DEPTH, "{\"a\":", "}"), value));
    EXPECT_FALSE(read_string(Nested(MAX_JSON_DEPTH + 1, "{\"a\":", "}"), value));
    // Each repeat opens an array and an object, so half as many repeats reach the cap. This shows
    // that both kinds draw on one count.
    EXPECT_TRUE(read_string(Nested(MAX_JSON_DEPTH / 2, "[{\"a\":", "}]"), value));
    EXPECT_FALSE(read_string(Nested(MAX_JSON_DEPTH / 2 + 1, "[{\"a\":", "}]"), value));
    // Depth counts nesting, not siblings.
    std::string strWide = "[";
    // Each sibling goes no deeper than three levels including the outer array. A depth that was
    // raised on opening but not lowered on closing would pass the cap long before the end.
    for (int i = 0; i < 2 * MAX_JSON_DEPTH; i++)
        strWide += "[[]],";
    strWide += "1]";
    EXPECT_TRUE(read_string(strWide, value));
    // A megabyte of openers fails without exhausting the stack.
    EXPECT_FALSE(read_string(std::string(1 << 20, '['), value));
    EXPECT_FALSE(read_string(std::string(1 << 20, '{'), value));
}

TEST(JsonTest, WholeTextIsOneValue)
{
    struct Case {
        const char* pszText;
        bool fRead;
    };
    // Whitespace on either side is allowed and nothing else. Several refused texts, such as "1 2",
    // "01" and "true,", are accepted by read_string, which would take "1,5" as the integer 1 and
    // drop the rest.
    const Case cases[] = {
        {"5", true}, {" \t5\r\n ", true}, {"-0.02", true}, {"[1,5]", true}, {"{\"a\":1}  ", true}, {"null", true},
        // A decimal comma, a typo, a second value: not one value.
        {"1,5", false}, {"0.02,5", false}, {"5abc", false}, {"1 2", false}, {"{} garbage", false}, {"[1]]", false},
        {"true,", false}, {"01", false}, {"0x10", false}, {"", false}, {" ", false},
    };
    for (const Case& c : cases) {
        // The old 7 must be gone after a refusal, as with read_string.
        Value value(7);
        EXPECT_EQ(read_whole_string(c.pszText, value), c.fRead) << c.pszText;
        if (!c.fRead) {
            EXPECT_TRUE(value.is_null()) << c.pszText;
        }
    }
    Value value;
    ASSERT_TRUE(read_whole_string(" [1, 2.5] ", value));
    EXPECT_EQ(write_string(value), "[1,2.50000000]");
}

// Reading holds nothing beyond the finished value: every container is allocated once,
// at its exact size, also when many of them nest.
TEST(JsonTest, ContainersTakeTheirExactSize)
{
    // The text is built in the exact compact form of the writer, without spaces or reals, so that
    // it can be compared with the written value below.
    std::string strText = "{\"a\":[";
    for (int i = 0; i < 1000; i++)
        strText += (i ? "," : "") + std::string("[1,{\"b\":\"x\",\"c\":[]},3]");
    strText += "],\"d\":{}}";
    Value value;
    ASSERT_TRUE(read_string(strText, value));
    EXPECT_EQ(write_string(value), strText);
    const Object& obj = value.get_obj();
    EXPECT_EQ(obj.capacity(), 2u);
    const Array& outer = obj[0].value_.get_array();
    EXPECT_EQ(outer.size(), 1000u);
    // Capacity is what shows the waste: an array grown by doubling would end with room for 1024
    // elements.
    EXPECT_EQ(outer.capacity(), 1000u);
    for (const Value& inner : outer) {
        // Three elements, where growth by doubling would leave room for four.
        EXPECT_EQ(inner.get_array().capacity(), 3u);
        EXPECT_EQ(inner.get_array()[1].get_obj().capacity(), 2u);
    }
}

TEST(JsonTest, BoundOnTheHeapAValueTakes)
{
    // Many tiny values in a short text: each element of an array takes a whole value.
    std::string strZeros = "[0";
    // Every further element costs two bytes of text, so the whole text is 200001 bytes long.
    for (int i = 1; i < 100000; i++)
        strZeros += ",0";
    strZeros += "]";
    const size_t nZeros = HeapBytesOfText(strZeros);
    // The count must cover at least the elements themselves; the next check leaves 4096 bytes for
    // overhead, so a second copy of the array could not hide in it.
    EXPECT_GE(nZeros, 100000 * sizeof(Value));
    EXPECT_LT(nZeros, 100000 * sizeof(Value) + 4096);
    // At two bytes of text per element, twelve times the text comes to about 24 bytes per element,
    // and a stored value must take more than that.
    EXPECT_GT(nZeros, 12 * strZeros.size()) << "the densest text is beyond the server's bound";

    // A request of the usual kind is far below it.
    const std::string strRequest = "{\"method\":\"sendtoaddress\",\"params\":[\"QbXhqHs5z9ZyV9Ztw6UN1VcX8CdrgBEYpt\",1.5,\"a comment\"],\"id\":1}";
    // The factor here is half of the one above, so a bound set between the two lets ordinary
    // requests through and stops dense ones.
    EXPECT_LT(HeapBytesOfText(strRequest), 6 * strRequest.size());
    // Long strings count what they hold; short ones live inside their value.
    EXPECT_GE(HeapBytesOfText("\"" + std::string(1000, 'a') + "\""), 1001u);
    // std::string keeps so short a text inside its own object and allocates nothing.
    EXPECT_EQ(HeapBytesOfText("\"short\""), 0u);
    EXPECT_EQ(HeapBytesOfText("[1,"), 0u) << "no value, nothing counted";

    struct Case {
        size_t nBound;
        bool fRead;
    };
    // The bound is inclusive: exactly the counted bytes pass and one byte less fails. This also
    // ties the count of HeapBytesOfText to the one read_string enforces, so the two must change
    // together.
    for (const Case& c : {Case{nZeros, true}, Case{nZeros - 1, false}, Case{0, false}}) {
        Value value(3);
        bool fTooLarge = false;
        EXPECT_EQ(read_string(strZeros, value, c.nBound, &fTooLarge), c.fRead) << c.nBound;
        EXPECT_EQ(fTooLarge, !c.fRead) << c.nBound;
        EXPECT_EQ(value.is_null(), !c.fRead);
    }
    // A text that does not read is no text too large.
    bool fTooLarge = true;
    Value value;
    // The flag starts as true, so the check after this call shows that the reader clears it when
    // the text is merely malformed. The bound of 1048576 bytes is far more than this text could
    // need.
    EXPECT_FALSE(read_string("[0,0", value, 1 << 20, &fTooLarge));
    EXPECT_FALSE(fTooLarge);
    // Scalars hold nothing beyond themselves.
    EXPECT_TRUE(read_string("12", value, 0, &fTooLarge));
    EXPECT_EQ(value, Value(12));
}

TEST(JsonTest, SameBytesUnderADecimalCommaLocale)
{
    const Value value = Parse("{\"a\":[1.5,-0.00000001,1234567.25,123456789,18446744073709551615]}");
    // Both forms are written before the locale is switched, to have something to compare with. The
    // large numbers in the value would also reveal digit grouping, not just a changed decimal
    // point.
    const std::string strClassic = write_string(value);
    const std::string strPretty = write_string(value, true);

    locale_test::ScopedCommaLocale locale;
    EXPECT_EQ(write_string(value), strClassic);
    EXPECT_EQ(write_string(value, true), strPretty);
    // Pinning the literal text rules out that both writes were wrong in the same way.
    EXPECT_EQ(strClassic, "{\"a\":[1.50000000,-0.00000001,1234567.25000000,123456789,18446744073709551615]}");
    Value read;
    ASSERT_TRUE(read_string("[1.5,2e3]", read));
    EXPECT_EQ(read.get_array()[0].get_real(), 1.5);
    EXPECT_EQ(read.get_array()[1].get_real(), 2000.0);
    // The text may be read, but just as the integer 1 with the rest ignored. A real would mean
    // that the comma was taken as a decimal point.
    EXPECT_FALSE(read_string("1,5", read) && read.type() == real_type);
    if (!locale.HasCLocale())
        GTEST_LOG_(INFO) << "no compiled decimal-comma C locale; only the C++ locale was switched";
}

//
// Randomized texts (fixed seed)
//

class RandomJson
{
public:
    // The seed fixes the whole sequence, so a failure comes back on the next run of the same
    // build. Adding or removing a draw changes everything generated after it.
    explicit RandomJson(uint32_t nSeed) : rng(nSeed) {}

    // Gives 0 to n - 1. n must not be zero, as the remainder would be undefined; the slight bias
    // of the remainder does not matter here.
    uint32_t Next(uint32_t n) { return rng() % n; }

    // Reals are multiples of 1e-8 small enough to be written exactly, so that the
    // value read back equals the one written.
    Value MakeValue(int nDepth)
    {
        // At depth 0 the draw stops at case 6, which leaves out the containers and ends the
        // recursion. MakeValue(5) therefore nests at most five of them.
        switch (Next(nDepth > 0 ? 9 : 7)) {
        case 0: return Value();
        case 1: return Value(Next(2) == 0);
        // The random shift spreads the numbers over all bit lengths; without it nearly all would
        // be huge. The shift works on the signed type, so negative numbers stay negative.
        case 2: return Value(static_cast<int64_t>((uint64_t{rng()} << 32) | rng()) >> Next(64));
        // Unsigned and up to the full 64 bits, so values above the int64_t range occur. Small ones
        // still compare equal after reading, whichever sign the reader stores them with.
        case 3: return Value(((uint64_t{rng()} << 32) | rng()) >> Next(64));
        // A shift of at least 12 leaves a magnitude of at most 2^51, so the real stays below about
        // 22.5 million. Doubles there are less than 4e-9 apart, finer than the eighth decimal, so
        // the written digits lead back to the same double.
        case 4: return Value(static_cast<double>(static_cast<int64_t>((uint64_t{rng()} << 32) | rng()) >> (12 + Next(52))) / 1e8);
        case 5:
        case 6: return Value(MakeString());
        case 7: {
            Array arr;
            for (uint32_t i = Next(6); i > 0; i--)
                arr.push_back(MakeValue(nDepth - 1));
            return Value(std::move(arr));
        }
        default: {
            Object obj;
            // About a quarter of the members share one name, so that repeated names and their
            // order are part of the round trip.
            for (uint32_t i = Next(6); i > 0; i--)
                obj.push_back(Pair(Next(4) == 0 ? std::string("dup") : MakeString(), MakeValue(nDepth - 1)));
            return Value(std::move(obj));
        }
        }
    }

    // Every byte value, with escapes and controls more often than chance.
    std::string MakeString()
    {
        // Index draws use sizeof - 1 to leave out the terminating zero of the literal.
        static const char special[] = "\"\\/\b\f\n\r\t\x7f\x01";
        std::string str;
        for (uint32_t i = Next(12); i > 0; i--) {
            // One quarter from the special bytes, one quarter from all 256 values and half plain
            // letters. The result need not be valid UTF-8, which the writer and reader pass
            // through unchanged.
            const uint32_t n = Next(4);
            if (n == 0)
                str.push_back(special[Next(sizeof(special) - 1)]);
            else if (n == 1)
                str.push_back(static_cast<char>(Next(256)));
            else
                str.push_back(static_cast<char>('a' + Next(26)));
        }
        return str;
    }

private:
    std::mt19937 rng;
};

TEST(JsonTest, RandomWriteReadWriteRoundTrip)
{
    RandomJson random(20240527);
    for (int i = 0; i < 2000; i++) {
        const Value value = random.MakeValue(5);
        // Every fourth value uses the indented form, so the reader also meets the writer's own
        // whitespace.
        const bool fPretty = (i % 4 == 0);
        const std::string strText = write_string(value, fPretty);
        Value read;
        ASSERT_TRUE(read_string(strText, read)) << strText;
        EXPECT_EQ(read, value) << strText;
        EXPECT_EQ(write_string(read, fPretty), strText);
    }
    // Reals of any size: the text is stable after one round.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; i++) {
        uint64_t nBits = rng();
        double d;
        // Random bits cover the whole double format, including infinities and NaN. Copying the
        // bytes avoids reading an integer through a double pointer, which the language leaves
        // undefined.
        memcpy(&d, &nBits, sizeof(d));
        const std::string strText = write_string(Value(d));
        Value read;
        ASSERT_TRUE(read_string(strText, read)) << strText;
        // The text is compared and not the double, because eight decimals lose small values: 1e-12
        // is written as 0.00000000 and comes back as zero, but is then written the same way again.
        EXPECT_EQ(write_string(read), strText);
        // Infinities and NaN are written as null and so come back with another type.
        if (std::isfinite(d)) {
            EXPECT_EQ(read.type(), real_type) << strText;
        }
    }
}

TEST(JsonTest, DamagedTextsFailCleanly)
{
    RandomJson random(31337);
    int nAccepted = 0, nRefused = 0;
    for (int i = 0; i < 4000; i++) {
        std::string strText = write_string(random.MakeValue(4));
        // Overwrite, insert, delete or cut a few bytes.
        for (uint32_t nEdits = 1 + random.Next(3); nEdits > 0 && !strText.empty(); nEdits--) {
            // The loop condition keeps the text non-empty here, since Next(0) is not allowed. A
            // cut at position 0 can empty it, and that ends the edits early.
            const size_t nPos = random.Next(static_cast<uint32_t>(strText.size()));
            // Half of the new bytes come from this list, so that edits often hit the structure,
            // numbers and escapes. It holds a zero byte itself, so its length has to come from
            // sizeof and not from strlen.
            static const char chars[] = "{}[]\",:\\u0123456789.eE+-tfn \x00\xff";
            const char ch = random.Next(2) ? static_cast<char>(random.Next(256)) : chars[random.Next(sizeof(chars) - 1)];
            switch (random.Next(4)) {
            case 0: strText[nPos] = ch; break;
            case 1: strText.insert(strText.begin() + nPos, ch); break;
            case 2: strText.erase(nPos, 1); break;
            default: strText.resize(nPos); break;
            }
        }
        Value value;
        if (read_string(strText, value)) {
            // Whatever is accepted is a proper value: it writes and reads back the same.
            nAccepted++;
            // The comparison starts from the value and not from the damaged text, because the
            // reader may have ignored a tail or accepted spacing and number forms the writer would
            // not produce.
            const std::string strAgain = write_string(value);
            Value again;
            ASSERT_TRUE(read_string(strAgain, again)) << strText;
            EXPECT_EQ(write_string(again), strAgain);
        } else {
            nRefused++;
            EXPECT_TRUE(value.is_null());
        }
    }
    // Random bytes, mostly refused.
    for (int i = 0; i < 4000; i++) {
        std::string strText;
        // Up to 39 bytes, and possibly none. Some are still accepted, for example those that begin
        // with a digit.
        for (uint32_t n = random.Next(40); n > 0; n--)
            strText.push_back(static_cast<char>(random.Next(256)));
        Value value;
        if (read_string(strText, value))
            nAccepted++;
        else
            nRefused++;
    }
    // Both outcomes occur, so the damage is neither always fatal nor always harmless.
    EXPECT_GT(nAccepted, 100);
    // The counts cover both loops, 8000 texts in all, and the fixed seed keeps them from varying
    // between runs.
    EXPECT_GT(nRefused, 1000);
}

} // namespace
