/*
 * Pins down the behaviour of uint256 and uint160: byte order, hex parsing and printing, modular
 * arithmetic, comparison, shifts, bitwise operators and construction from byte vectors. Numbers
 * are held least significant byte first but printed most significant digit first, so several tests
 * check one view against the other. The hex parsing cases are a table run through a parameterized
 * test; the other tests stand alone.
 */
#include "serialize.h"
#include "uint256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kZeros63(63, '0');

} // namespace

TEST(Uint256Test, OneSerializesLeastSignificantByteFirstAndPrintsMostSignificantFirst)
{
    const uint256 one(1);
    CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
    one.Serialize(s);
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s[0], 1);
    for (size_t i = 1; i < 32; i++)
        EXPECT_EQ(s[i], 0) << i;
    EXPECT_EQ(one.GetSerializeSize(), 32u);
    EXPECT_EQ(one.GetHex(), kZeros63 + "1");

    uint256 back;
    back.Unserialize(s);
    EXPECT_EQ(back, one);
}

TEST(Uint256Test, Uint160IsTwentyBytesAndFortyDigits)
{
    uint160 v(0xabcdef);
    EXPECT_EQ(v.size(), 20u);
    // 0xabcdef fills 6 of the 40 digits, so 34 zeros lead.
    EXPECT_EQ(v.GetHex(), std::string(34, '0') + "abcdef");
    CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
    v.Serialize(s);
    EXPECT_EQ(s.size(), 20u);
    EXPECT_EQ((unsigned char)s[0], 0xef);
}

struct SetHexCase {
    const char* text;
    const char* expectedHex; // 64 digits, or the low digits with leading zeros implied
};

class Uint256SetHexTest : public ::testing::TestWithParam<SetHexCase>
{
};

TEST_P(Uint256SetHexTest, ParsesAsDocumented)
{
    uint256 v;
    v.SetHex(GetParam().text);
    const std::string want = GetParam().expectedHex;
    // Pads the expected digits to the full 64: "ff" gets 62 zeros in front, and "" becomes 64
    // zeros, the number zero. An expectedHex longer than 64 digits would make the subtraction
    // wrap.
    EXPECT_EQ(v.GetHex(), std::string(64 - want.size(), '0') + want) << "text '" << GetParam().text << "'";
    EXPECT_EQ(uint256(std::string(GetParam().text)), v);
}

// Leading white space and one 0x or 0X are skipped, then parsing stops at the first character that
// is not a hex digit. So "0x0x12" reads the digit 0, stops at the second x and gives zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Uint256SetHexTest,
    ::testing::Values(
        SetHexCase{"  0x00ff", "ff"},
        SetHexCase{"ff zz", "ff"},
        SetHexCase{"", ""},
        SetHexCase{"0x", ""},
        SetHexCase{"abc", "abc"},
        SetHexCase{"ABCdef", "abcdef"},
        SetHexCase{"\t\n0Xff", "ff"},
        SetHexCase{"0x0x12", ""},
        SetHexCase{"12g34", "12"},
        // 66 digits: the two leftmost drop out.
        SetHexCase{"ab0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
                   "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"}));

TEST(Uint256Test, OddDigitCountLeavesTopByteWithLowNibble)
{
    uint256 v;
    v.SetHex("fff");
    // Digits fill the bytes in pairs from the right: the last two make byte 0, and the one left
    // over goes into the low half of byte 1.
    EXPECT_EQ(v.begin()[0], 0xff);
    EXPECT_EQ(v.begin()[1], 0x0f);
    EXPECT_EQ(v, uint256(0xfff));
}

TEST(Uint256Test, HexRoundTripOfFullWidthValue)
{
    const std::string hex = "00000000000000000000000000000000000000000000000000000000000000ff";
    const std::string big = "8000000000000000000000000000000000000000000000000000000000000001";
    EXPECT_EQ(uint256(big).GetHex(), big);
    EXPECT_EQ(uint256(hex), uint256(255));
}

TEST(Uint256Test, ArithmeticWrapsModulo2To256)
{
    const uint256 three(3), five(5);
    // 3 - 5 wraps to 2^256 - 2, which prints as 63 f digits and an e.
    const uint256 diff = three - five;
    EXPECT_EQ(diff.GetHex(), std::string(63, 'f') + "e");
    EXPECT_EQ(diff + 2, uint256(0));

    uint256 max = ~uint256(0);
    EXPECT_EQ(max.GetHex(), std::string(64, 'f'));
    EXPECT_EQ(max + 1, uint256(0));
    EXPECT_TRUE(!(max + 1));
    ++max;
    EXPECT_EQ(max, uint256(0));
    --max;
    EXPECT_EQ(max, ~uint256(0));

    // Carries and borrows cross every word.
    const uint256 low32 = uint256(0xffffffffULL);
    // The carry leaves the low 32 bits: 2^32 is a 1 and eight zeros, nine digits after 55 leading
    // zeros.
    EXPECT_EQ((low32 + 1).GetHex(), std::string(55, '0') + "100000000");
    EXPECT_EQ((uint256(0x100000000ULL) - 1), low32);
    EXPECT_EQ(-uint256(1), ~uint256(0));
}

TEST(Uint256Test, CompareAgainst64BitNumberLooksAtHighWords)
{
    const uint256 seven(7);
    EXPECT_FALSE(seven != 7);
    EXPECT_TRUE(seven == 7);
    // The low 64 bits still hold 7, so a comparison that looked at them alone would call the two
    // numbers equal.
    const uint256 sevenPlus2To64 = seven + (uint256(1) << 64);
    EXPECT_TRUE(sevenPlus2To64 != 7);
    EXPECT_FALSE(sevenPlus2To64 == 7);
    uint256 high = uint256(7) + (uint256(1) << 255);
    EXPECT_TRUE(high != 7);
}

TEST(Uint256Test, OrderingIsUnsignedMostSignificantWordFirst)
{
    const uint256 a = uint256(1) << 200;
    // This leaves 156 one bits, so b is 2^156 - 1: less than 2^200, although its low words are
    // larger than the zero ones of a.
    const uint256 b = ~uint256(0) >> 100;
    EXPECT_LT(b, a);
    EXPECT_GT(a, b);
    EXPECT_LE(a, a);
    EXPECT_GE(a, a);
    EXPECT_LT(uint256(0), uint256(1));
    EXPECT_LT(uint256(0xffffffffULL), uint256(0x100000000ULL));
    uint160 c(5), d(6);
    EXPECT_LT(c, d);
}

TEST(Uint256Test, ShiftsMoveBitsAcrossWordsAndClearBeyondWidth)
{
    const uint256 one(1);
    // Steps of 13 vary the offset within a byte: n = 39, for example, must set bit 7 of byte 4.
    for (unsigned int n = 0; n < 256; n += 13) {
        const uint256 shifted = one << n;
        EXPECT_EQ(shifted >> n, one) << n;
        // Exactly one bit set, at byte n / 8.
        EXPECT_EQ(shifted.begin()[n / 8], 1 << (n % 8)) << n;
    }
    EXPECT_EQ(one << 256, uint256(0));
    EXPECT_EQ(~uint256(0) >> 256, uint256(0));
    EXPECT_EQ(~uint256(0) >> 300, uint256(0));
    EXPECT_EQ((~uint256(0) >> 20).GetHex(), "00000" + std::string(59, 'f'));
    EXPECT_EQ((uint256(0xff) << 36).GetHex(), std::string(53, '0') + "ff000000000");
}

TEST(Uint256Test, BitwiseOperators)
{
    const uint256 a("f0f0"), b("ff00");
    EXPECT_EQ(a ^ b, uint256("0ff0"));
    EXPECT_EQ(a & b, uint256("f000"));
    EXPECT_EQ(a | b, uint256("fff0"));
    EXPECT_EQ(~~a, a);
}

TEST(Uint256Test, ByteVectorConstructorTakesExactLengthOnly)
{
    std::vector<unsigned char> v(32);
    v[0] = 0x42;
    v[31] = 0x80;
    const uint256 n(v);
    EXPECT_EQ(n.GetHex(), "80" + std::string(60, '0') + "42");
    // A vector of the wrong length gives zero, not a partly filled number.
    EXPECT_EQ(uint256(std::vector<unsigned char>(31, 1)), uint256(0));
    std::vector<unsigned char> w(20, 0);
    w[0] = 9;
    EXPECT_EQ(uint160(w), uint160(9));
    EXPECT_EQ(uint160(std::vector<unsigned char>(21, 1)), uint160(0));
}

TEST(Uint256Test, Low64AndWords)
{
    const uint256 n = (uint256(0x1122334455667788ULL) << 64) + 0x99aabbccddeeff00ULL;
    EXPECT_EQ(n.GetLow64(), 0x99aabbccddeeff00ULL);
    // Get64 counts 64-bit words from the least significant end, so word 0 is what GetLow64
    // returns.
    EXPECT_EQ(n.Get64(0), 0x99aabbccddeeff00ULL);
    EXPECT_EQ(n.Get64(1), 0x1122334455667788ULL);
    EXPECT_EQ(n.Get64(2), 0u);
}
