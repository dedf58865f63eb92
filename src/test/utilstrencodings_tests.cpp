/*
 * Checks the conversions between text and money amounts, hex, Base64, Base32 and integers, the
 * wildcard, sanitizing and splitting helpers, and the shell runner with its log output. Most tests
 * walk a table of literal cases, and several pass the same text both as a C string and as a
 * std::string, so the two overloads can't drift apart. Output variables often start with a value
 * the call has to overwrite, or has to leave alone when it refuses. RunCommand is the one test
 * that reaches outside memory: it needs the data directory, its debug.log and a POSIX shell.
 */
#include "utilstrencodings.h"

#include "util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// Amounts are integer counts of the smallest unit, so eight decimals fit exactly: 1.5 is
// 150000000.
const int64_t COIN = 100000000;
const int64_t CENT = 1000000;
const int64_t MAX_MONEY = 182000000 * COIN;

TEST(UtilStrEncodingsTest, FormatMoney)
{
    struct Case {
        int64_t n;
        bool fPlus;
        const char* pszExpected;
    };
    // Trailing zeros are cut, but two decimals stay: 150000000 gives "1.50", while 123456789 keeps
    // its eight. The plus sign is for amounts above zero, so 0 with fPlus stays "0.00". For -COIN
    // / 2 the whole part is 0, so the minus sign has to come from the full amount.
    const Case cases[] = {
        {0, false, "0.00"},
        {COIN, false, "1.00"},
        {COIN + COIN / 2, false, "1.50"},
        {123456789, false, "1.23456789"},
        {1, false, "0.00000001"},
        {CENT, false, "0.01"},
        {10000 * COIN, false, "10000.00"},
        {-COIN / 2, false, "-0.50"},
        {COIN, true, "+1.00"},
        {0, true, "0.00"},
        {-COIN, true, "-1.00"},
        {MAX_MONEY, false, "182000000.00"},
        {std::numeric_limits<int64_t>::max(), false, "92233720368.54775807"},
        // The most negative amount has no positive counterpart in 64 bits.
        {std::numeric_limits<int64_t>::min(), false, "-92233720368.54775808"},
        {std::numeric_limits<int64_t>::min() + 1, false, "-92233720368.54775807"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatMoney(c.n, c.fPlus), c.pszExpected) << c.n;
}

TEST(UtilStrEncodingsTest, ParseMoneyAccepts)
{
    struct Case {
        const char* psz;
        int64_t nExpected;
    };
    // Blanks around the number are skipped and a missing whole or decimal part counts as zero, so
    // even "." is 0. Ten whole digits are the longest accepted, leading zeros included. The last
    // case lies above MAX_MONEY: parsing applies no money limit, so a caller that needs one has to
    // check it.
    const Case cases[] = {
        {" 1.5 ", COIN + COIN / 2},
        {".5", COIN / 2},
        {"1.", COIN},
        {"", 0},
        {"   ", 0},
        {".", 0},
        {"0.00000001", 1},
        {"0.01", CENT},
        {"182000000.00", MAX_MONEY},
        {"0000000001", COIN},
        {"\t12345.678\n", 12345 * COIN + 67800000},
        {"9999999999.99999999", 999999999999999999LL},
    };
    for (const Case& c : cases) {
        // No case expects -1, so a call that returns true without storing a result fails, even
        // where the expected amount is 0.
        int64_t n = -1;
        EXPECT_TRUE(ParseMoney(c.psz, n)) << c.psz;
        EXPECT_EQ(n, c.nExpected) << c.psz;
        int64_t n2 = -1;
        EXPECT_TRUE(ParseMoney(std::string(c.psz), n2));
        EXPECT_EQ(n2, c.nExpected);
    }
}

TEST(UtilStrEncodingsTest, ParseMoneyRefusesAndKeepsOut)
{
    // Signs, blanks inside the number, a ninth decimal and an eleventh whole digit are refused.
    // Digits are counted, not valued: "00000000001" is refused although it equals 1. A negative
    // amount from FormatMoney therefore can't be read back.
    const char* const cases[] = {
        "1 .5", "1,5", "-1", "+1", "0.123456789", "12345678901", "00000000001", "1e5", "abc",
        "1.5x", "1..5", " 1 2", "0x10", "1.5 x",
    };
    for (const char* psz : cases) {
        // A refused text must leave the caller's variable as it was, so the marker has to survive
        // digits read before the fault, as in "1.5x".
        int64_t n = 4242;
        EXPECT_FALSE(ParseMoney(psz, n)) << psz;
        EXPECT_EQ(n, 4242) << psz;
    }
    // The text form stops at its first zero byte.
    int64_t n = 0;
    // The explicit length 9 carries the zero byte and the text after it into the string; without
    // it the constructor would stop at the zero and this would test plain "2".
    EXPECT_TRUE(ParseMoney(std::string("2\0garbage", 9), n));
    EXPECT_EQ(n, 2 * COIN);
}

TEST(UtilStrEncodingsTest, MoneyRoundTrip)
{
    // The values are non-negative with at most ten whole digits, the range ParseMoney takes.
    const int64_t values[] = {0, 1, 9, 10, 99, CENT, COIN - 1, COIN, COIN + 1, 21 * COIN + 5,
                              123456789012345LL, MAX_MONEY - 1, MAX_MONEY, 999999999999999999LL};
    for (int64_t v : values) {
        int64_t n = -1;
        ASSERT_TRUE(ParseMoney(FormatMoney(v), n)) << v;
        EXPECT_EQ(n, v);
    }
}

TEST(UtilStrEncodingsTest, Hex)
{
    // ParseHex reads pairs, skips blanks before a pair and stops at the first thing that is no
    // pair, keeping the bytes so far. "012" thus gives one byte, and "0x01" gives none because its
    // first pair fails.
    EXPECT_EQ(ParseHex(" 01 02"), (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(ParseHex("0102x"), (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(ParseHex("012"), (std::vector<unsigned char>{1}));
    EXPECT_TRUE(ParseHex("0x01").empty());
    EXPECT_TRUE(ParseHex("").empty());
    EXPECT_EQ(ParseHex(std::string("aBcD\tEf")), (std::vector<unsigned char>{0xab, 0xcd, 0xef}));
    EXPECT_EQ(ParseHex("0 1"), (std::vector<unsigned char>{})); // blanks only between pairs

    // IsHex is stricter than ParseHex: the text must be non-empty, of even length and free of
    // blanks.
    EXPECT_FALSE(IsHex(""));
    EXPECT_FALSE(IsHex("abc"));
    EXPECT_FALSE(IsHex("0g"));
    EXPECT_FALSE(IsHex("00 "));
    EXPECT_TRUE(IsHex("0aFF"));

    const std::vector<unsigned char> vch{1, 255};
    EXPECT_EQ(HexStr(vch, true), "01 ff");
    EXPECT_EQ(HexStr(vch), "01ff");
    EXPECT_EQ(HexStr(std::vector<unsigned char>()), "");
    // 0x80 is negative where char is signed, so this checks that the digits come from the unsigned
    // byte value.
    const std::string str("\x7f\x80", 2);
    EXPECT_EQ(HexStr(str.begin(), str.end()), "7f80");
    const unsigned char arr[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(HexStr(std::begin(arr), std::end(arr), true), "de ad be ef");
}

struct CodecVector {
    const char* pszPlain;
    const char* pszBase64;
    const char* pszBase32;
};

// RFC 4648 section 10 (Base32 in the lower-case alphabet).
const CodecVector rfc4648[] = {
    {"", "", ""},
    {"f", "Zg==", "my======"},
    {"fo", "Zm8=", "mzxq===="},
    {"foo", "Zm9v", "mzxw6==="},
    {"foob", "Zm9vYg==", "mzxw6yq="},
    {"fooba", "Zm9vYmE=", "mzxw6ytb"},
    {"foobar", "Zm9vYmFy", "mzxw6ytboi======"},
};

TEST(UtilStrEncodingsTest, Base64Rfc4648)
{
    for (const CodecVector& v : rfc4648) {
        EXPECT_EQ(EncodeBase64(v.pszPlain), v.pszBase64);
        bool fInvalid = true;
        const std::vector<unsigned char> vch = DecodeBase64(v.pszBase64, &fInvalid);
        EXPECT_FALSE(fInvalid) << v.pszBase64;
        EXPECT_EQ(std::string(vch.begin(), vch.end()), v.pszPlain);
        EXPECT_EQ(DecodeBase64(std::string(v.pszBase64)), v.pszPlain);
    }
    EXPECT_EQ(EncodeBase64("abc"), "YWJj");
    EXPECT_EQ(EncodeBase64("ab"), "YWI=");
    EXPECT_EQ(EncodeBase64("a"), "YQ==");
    // These bits split into 62, 63, 60 and 0, which covers both non-alphanumeric characters of the
    // alphabet and a zero byte in the input.
    const unsigned char bin[] = {0xfb, 0xff, 0x00};
    EXPECT_EQ(EncodeBase64(bin, 3), "+/8A");
}

TEST(UtilStrEncodingsTest, Base64Validity)
{
    struct Case {
        const char* psz;
        bool fInvalid;
        const char* pszBytes;
    };
    // Bytes decoded before the fault are returned even when the text is invalid. In "YR==" the R
    // is 010001: two bits finish the "a" and the other four, 0001, should be zero. A lone "Y"
    // holds six bits, too few for a byte.
    const Case cases[] = {
        {"YQ==", false, "a"},
        {"YQ", true, "a"},
        {"YR==", true, "a"}, // bits left over
        {"YQ==Y", true, "a"},
        {"YQ=", true, "a"},
        {"YWI=", false, "ab"},
        {"YWI", true, "ab"},
        {"YWJ=", true, "ab"},
        {"YWI=Y", true, "ab"},
        {"Y", true, ""},
        {"YWJj YWJj", false, "abc"}, // a multiple of 4 is valid whatever follows
        {"YWJj!", false, "abc"},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected flag proves that the decoder writes it in
        // both outcomes.
        bool fInvalid = !c.fInvalid;
        const std::vector<unsigned char> vch = DecodeBase64(c.psz, &fInvalid);
        EXPECT_EQ(fInvalid, c.fInvalid) << c.psz;
        EXPECT_EQ(std::string(vch.begin(), vch.end()), c.pszBytes) << c.psz;
    }
}

TEST(UtilStrEncodingsTest, Base32Rfc4648)
{
    for (const CodecVector& v : rfc4648) {
        EXPECT_EQ(EncodeBase32(v.pszPlain), v.pszBase32);
        std::string strUpper = v.pszBase32;
        // The encoder writes lower case, but decoding has to accept either case. The cast matters
        // because toupper is undefined for negative char values.
        for (char& ch : strUpper)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        for (const std::string& str : {std::string(v.pszBase32), strUpper}) {
            bool fInvalid = true;
            const std::vector<unsigned char> vch = DecodeBase32(str.c_str(), &fInvalid);
            EXPECT_FALSE(fInvalid) << str;
            EXPECT_EQ(std::string(vch.begin(), vch.end()), v.pszPlain);
            EXPECT_EQ(DecodeBase32(str), v.pszPlain);
        }
    }
    const unsigned char zero = 0;
    EXPECT_EQ(EncodeBase32(&zero, 1), "aa======");
    bool fInvalid = true;
    EXPECT_EQ(DecodeBase32("AA======", &fInvalid), std::vector<unsigned char>{0});
    EXPECT_FALSE(fInvalid);
}

TEST(UtilStrEncodingsTest, Base32Validity)
{
    struct Case {
        const char* psz;
        bool fInvalid;
    };
    // A last group may hold 2, 4, 5 or 7 characters, padded to eight; 1, 3 or 6 can't end on a
    // whole byte. In "mz======" the z is 11001, which leaves the bits 01 over. After a full group
    // the rest is ignored, as in "mzxw6ytb1".
    const Case cases[] = {
        {"my======", false}, {"my=====", true}, {"my", true}, {"mz======", true}, // bits left over
        {"m", true}, {"mzx", true}, {"mzxw6y", true}, {"mzxq====", false}, {"mzxq===", true},
        {"mzxw6===", false}, {"mzxw6yq=", false}, {"mzxw6yq", true}, {"my======a", true},
        {"mzxw6ytb", false}, {"mzxw6ytb1", false},
    };
    for (const Case& c : cases) {
        bool fInvalid = !c.fInvalid;
        DecodeBase32(c.psz, &fInvalid);
        EXPECT_EQ(fInvalid, c.fInvalid) << c.psz;
    }
}

TEST(UtilStrEncodingsTest, WildcardMatch)
{
    struct Case {
        const char* psz;
        const char* pszMask;
        bool fMatch;
    };
    // The mask must cover the whole text, case included: "192.168.*.2" fails on the final 0. The
    // last case has no b to find, so a matcher that tried each way to share the a's among the
    // stars would run practically forever.
    const Case cases[] = {
        {"127.0.0.1", "127.*", true},
        {"127.0.0.1", "127.0.0.?", true},
        {"127.0.0.1", "127.0.0.1?", false},
        {"", "*", true},
        {"", "", true},
        {"", "?", false},
        {"a", "", false},
        {"abc", "a*c", true},
        {"abc", "a*b", false},
        {"abc", "*b*", true},
        {"abc", "ABC", false},
        {"192.168.1.20", "192.168.1.2*", true},
        {"192.168.1.20", "192.168.*.2", false},
        {"aaaa", "*a*a*a*a", true},
        {"aaa", "*a*a*a*a", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*a*a*b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildcardMatch(c.psz, c.pszMask), c.fMatch) << c.psz << " " << c.pszMask;
        EXPECT_EQ(WildcardMatch(std::string(c.psz), std::string(c.pszMask)), c.fMatch);
    }
}

TEST(UtilStrEncodingsTest, SanitizeString)
{
    // Unwanted characters are dropped, not replaced, so the text around the newline closes up to
    // "HOMErm".
    EXPECT_EQ(SanitizeString("say \"hi\" $HOME\n`rm -rf`;ok"), "say hi HOMErm rf;ok");
    EXPECT_EQ(SanitizeString("abc XYZ 0189 .,;_/:?@"), "abc XYZ 0189 .,;_/:?@");
}

TEST(UtilStrEncodingsTest, ParseString)
{
    struct Case {
        const char* psz;
        std::vector<std::string> vExpected;
    };
    // Text with n separators gives n + 1 pieces, empty ones included, but empty text gives none.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {",", {"", ""}},
        {"a,", {"a", ""}},
    };
    for (const Case& c : cases) {
        // ParseString appends, so what the vector already held must stay in front.
        std::vector<std::string> v{"kept"};
        ParseString(c.psz, ',', v);
        std::vector<std::string> vExpected{"kept"};
        vExpected.insert(vExpected.end(), c.vExpected.begin(), c.vExpected.end());
        EXPECT_EQ(v, vExpected) << c.psz;
    }
}

TEST(UtilStrEncodingsTest, IntegerParsing)
{
    struct Case {
        const char* psz;
        int64_t n;
    };
    // Reading is decimal and stops at the first non-digit: "0x10" is 0 and "010" is 10. Values out
    // of range clamp to the nearest limit instead of wrapping.
    const Case cases[] = {
        {"0", 0}, {"", 0}, {"abc", 0}, {" 12abc", 12}, {"-5", -5}, {"+7", 7},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
        {"0x10", 0}, {"010", 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(atoi64(c.psz), c.n) << c.psz;
        EXPECT_EQ(atoi64(std::string(c.psz)), c.n) << c.psz;
    }
    EXPECT_EQ(atoi(std::string("42")), 42);
    EXPECT_EQ(atoi(std::string("99999999999")), std::numeric_limits<int>::max());
    EXPECT_EQ(i64tostr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(itostr(-12), "-12");
}

// Opens the log anew on each call, so it sees what was written since the last one. Binary mode
// keeps the offset equal to a byte count from file_size.
std::string ReadLogFrom(std::streamoff nOffset)
{
    std::ifstream file((GetDataDir(true) / "debug.log").string(), std::ios::binary);
    file.seekg(nOffset);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(UtilStrEncodingsTest, RunCommand)
{
    const boost::filesystem::path pathLog = GetDataDir(true) / "debug.log";
    // file_size throws for a missing file, so a line is logged before the log is measured.
    LogPrintf("\n");
    const std::streamoff nStart = static_cast<std::streamoff>(boost::filesystem::file_size(pathLog));

    const boost::filesystem::path pathMark = GetDataDir(true) / "runcommand.mark";
    // The quotes keep a path with blanks in one piece; the created file proves that the command
    // ran, and success must log nothing.
    runCommand("touch '" + pathMark.string() + "'");
    EXPECT_TRUE(boost::filesystem::exists(pathMark));
    EXPECT_EQ(ReadLogFrom(nStart), "");

    runCommand("exit 3");
    // The logged number is the raw wait status from system(), which holds the exit code in its
    // second byte: 3 * 256 = 768.
    EXPECT_EQ(ReadLogFrom(nStart), "runCommand error: system(exit 3) returned 768\n");
    boost::filesystem::remove(pathMark);
}

} // namespace
