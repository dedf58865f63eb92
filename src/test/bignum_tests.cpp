/*
 * Pins down the observable behaviour of CBigNum: the compact 32-bit form, the signed byte-vector
 * form, conversions to native integers and uint256, text, arithmetic and streaming. The two
 * table-driven suites each run one body over a list of cases, converting in both directions so
 * that an encoder and its decoder cannot drift apart unnoticed. The remaining tests cover single
 * topics with literal expected values. No state is shared between tests, so they can run in any
 * order.
 */
#include "bignum.h"
#include "serialize.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(std::initializer_list<unsigned char> l) { return std::vector<unsigned char>(l); }

} // namespace

// nRoundTrip can differ from nCompact, because mantissa bytes below the value's last whole byte
// are lost on decoding: 0x01123456 has size 1, keeps only 0x12, and encodes back as 0x01120000.
struct CompactCase {
    unsigned int nCompact;
    const char* valueHex;   // the value SetCompact gives, as CBigNum::GetHex
    unsigned int nRoundTrip; // GetCompact of that value
};

class BigNumCompactTest : public ::testing::TestWithParam<CompactCase>
{
};

TEST_P(BigNumCompactTest, SetCompactAndBack)
{
    const CompactCase& c = GetParam();
    CBigNum bn;
    bn.SetCompact(c.nCompact);
    EXPECT_EQ(bn.GetHex(), c.valueHex);
    EXPECT_EQ(bn.GetCompact(), c.nRoundTrip);
    // Every form GetCompact produces reads back to itself.
    CBigNum again;
    again.SetCompact(c.nRoundTrip);
    EXPECT_EQ(again.GetCompact(), c.nRoundTrip);
}

// The top byte is the size in bytes, bit 0x00800000 the sign, and the low 23 bits the mantissa. So
// 0x04923456 has size 4, the sign set and mantissa 0x123456, which gives -0x12345600. When the
// mantissa is zero or is shifted out entirely, the result is plain 0 even with the sign bit set,
// as for 0x01803456 and 0x04800000.
INSTANTIATE_TEST_SUITE_P(
    Cases, BigNumCompactTest,
    ::testing::Values(
        CompactCase{0x1e0fffff, "fffff000000000000000000000000000000000000000000000000000000", 0x1e0fffff},
        CompactCase{0x1b00ffff, "ffff000000000000000000000000000000000000000000000000", 0x1b00ffff},
        CompactCase{0x01123456, "12", 0x01120000},
        CompactCase{0x02123456, "1234", 0x02123400},
        CompactCase{0x03123456, "123456", 0x03123456},
        CompactCase{0x04123456, "12345600", 0x04123456},
        CompactCase{0x04923456, "-12345600", 0x04923456},
        CompactCase{0x00123456, "0", 0},
        CompactCase{0x01003456, "0", 0},
        CompactCase{0x02000056, "0", 0},
        CompactCase{0x01803456, "0", 0},
        CompactCase{0x04800000, "0", 0},
        CompactCase{0x05009234, "92340000", 0x05009234},
        CompactCase{0x20123456, "1234560000000000000000000000000000000000000000000000000000000000", 0x20123456}));

TEST(BigNumTest, CompactOfTopBitValueGetsExtraZeroByte)
{
    // 0x92340000 fits in four bytes, but its leading 0x92 would set the compact sign bit. The size
    // therefore grows to 5 and the mantissa becomes 0x009234.
    CBigNum bn(0x92340000u);
    EXPECT_EQ(bn.GetCompact(), 0x05009234u);
    EXPECT_EQ(CBigNum(0).GetCompact(), 0u);
}

TEST(BigNumTest, CompactLimitsMatchShiftedAllOnes)
{
    const uint256 allOnes = ~uint256(0);
    // Shifting right by 20 leaves 236 bits, which need 30 (0x1e) bytes with 0x0fffff on top.
    // Shifting by 48 leaves 26 full bytes whose top bit is set, so the size is 27 (0x1b) and the
    // mantissa 0x00ffff.
    EXPECT_EQ(CBigNum(allOnes >> 20).GetCompact(), 0x1e0fffffu);
    EXPECT_EQ(CBigNum(allOnes >> 48).GetCompact(), 0x1b00ffffu);
    CBigNum bn;
    bn.SetCompact(0x1e0fffff);
    // The mantissa covers three of the size bytes, so the shift is 8 * (0x1e - 3) = 8 * 27 bits.
    EXPECT_EQ(bn, CBigNum(0x0fffff) << (8 * 27));
    bn.SetCompact(0x1b00ffff);
    EXPECT_EQ(bn, CBigNum(0xffff) << (8 * 24));
}

struct VchCase {
    long long n;
    std::vector<unsigned char> vch;
};

class BigNumVchTest : public ::testing::TestWithParam<VchCase>
{
};

TEST_P(BigNumVchTest, VectorFormBothWays)
{
    const VchCase& c = GetParam();
    EXPECT_EQ(CBigNum(c.n).getvch(), c.vch);
    CBigNum back;
    back.setvch(c.vch);
    EXPECT_EQ(back, CBigNum(c.n));
    EXPECT_EQ(CBigNum(c.vch), CBigNum(c.n));
}

// Bytes run from least to most significant, and the top bit of the last byte is the sign. A
// magnitude that already uses that bit needs one more byte: 128 is 80 00 and -128 is 80 80, while
// 127 stays a single 7f. Zero is the empty vector.
INSTANTIATE_TEST_SUITE_P(
    Cases, BigNumVchTest,
    ::testing::Values(
        VchCase{0, {}},
        VchCase{1, Bytes({0x01})},
        VchCase{-1, Bytes({0x81})},
        VchCase{127, Bytes({0x7f})},
        VchCase{128, Bytes({0x80, 0x00})},
        VchCase{-128, Bytes({0x80, 0x80})},
        VchCase{255, Bytes({0xff, 0x00})},
        VchCase{256, Bytes({0x00, 0x01})},
        VchCase{-256, Bytes({0x00, 0x81})},
        VchCase{0x7fffffffLL, Bytes({0xff, 0xff, 0xff, 0x7f})},
        VchCase{-0x80000000LL, Bytes({0x00, 0x00, 0x00, 0x80, 0x80})},
        VchCase{LLONG_MIN, Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0x80})},
        VchCase{LLONG_MAX, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})}));

TEST(BigNumTest, SetvchOfNegativeZeroIsZero)
{
    CBigNum bn;
    // A lone 0x80 is a sign bit over a zero magnitude. It must compare equal to zero and encode
    // back as the empty vector, so zero keeps one form.
    bn.setvch(Bytes({0x80}));
    EXPECT_EQ(bn, CBigNum(0));
    EXPECT_TRUE(bn.getvch().empty());
}

TEST(BigNumTest, GetintClamps)
{
    EXPECT_EQ(CBigNum(1LL << 40).getint(), 2147483647);
    EXPECT_EQ(CBigNum(-(1LL << 40)).getint(), INT_MIN);
    EXPECT_EQ(CBigNum(2147483647).getint(), 2147483647);
    EXPECT_EQ(CBigNum(-2147483647).getint(), -2147483647);
    EXPECT_EQ(CBigNum(-2147483648LL).getint(), INT_MIN);
    EXPECT_EQ(CBigNum(-5).getint(), -5);
    // Magnitudes beyond 64 bits read as all ones and clamp the same way.
    EXPECT_EQ((CBigNum(1) << 100).getint(), 2147483647);
    EXPECT_EQ((-(CBigNum(1) << 100)).getint(), INT_MIN);
}

TEST(BigNumTest, SmallestInt64KeepsItsMagnitude)
{
    // The magnitude 2^63 does not fit in a signed 64-bit integer, so negating the input as a long
    // long would overflow.
    const CBigNum bn(LLONG_MIN);
    EXPECT_EQ(bn.ToString(), "-9223372036854775808");
    EXPECT_EQ(bn.getulong(), 0x8000000000000000ULL);
    EXPECT_TRUE(bn.IsNegative());
}

TEST(BigNumTest, ToStringBases)
{
    EXPECT_EQ(CBigNum(-255).ToString(16), "-ff");
    EXPECT_EQ(CBigNum(0).ToString(), "0");
    EXPECT_EQ(CBigNum(0).ToString(16), "0");
    EXPECT_EQ(CBigNum(1234567890123LL).ToString(), "1234567890123");
    EXPECT_EQ(CBigNum(5).ToString(2), "101");
    EXPECT_EQ(CBigNum(18446744073709551615ULL).ToString(), "18446744073709551615");
}

TEST(BigNumTest, Uint256Conversions)
{
    const uint256 n("80000000000000000000000000000000000000000000000000000000000000f1");
    const CBigNum bn(n);
    // The top bit of a uint256 is part of the magnitude and must not be taken for a sign.
    EXPECT_FALSE(bn.IsNegative());
    EXPECT_EQ(bn.getuint256(), n);
    EXPECT_EQ(bn.GetHex(), "80000000000000000000000000000000000000000000000000000000000000f1");
    // The sign is dropped.
    EXPECT_EQ((-bn).getuint256(), n);
    EXPECT_EQ(CBigNum(-5).getuint256(), uint256(5));
    EXPECT_EQ(CBigNum(0).getuint256(), uint256(0));
    // Only the low 256 bits are kept.
    EXPECT_EQ(((CBigNum(1) << 256) + 7).getuint256(), uint256(7));
}

TEST(BigNumTest, ArithmeticAndComparisons)
{
    const CBigNum a(1000), b(-7);
    EXPECT_EQ(a + b, CBigNum(993));
    EXPECT_EQ(a - b, CBigNum(1007));
    EXPECT_EQ(a * b, CBigNum(-7000));
    // Division truncates toward zero and the remainder takes the dividend's sign: 1000 = -7 * -142
    // + 6, and -1000 = 7 * -142 - 6.
    EXPECT_EQ(a / b, CBigNum(-142));
    EXPECT_EQ(CBigNum(-1000) / 7, CBigNum(-142));
    EXPECT_EQ(a % b, CBigNum(6));
    EXPECT_EQ(CBigNum(-1000) % 7, CBigNum(-6));
    EXPECT_EQ(-CBigNum(0), CBigNum(0));
    EXPECT_FALSE((-CBigNum(0)).IsNegative());
    EXPECT_EQ(-b, CBigNum(7));
    EXPECT_EQ(CBigNum(3) << 70, CBigNum(3) * (CBigNum(1) << 70));
    EXPECT_EQ((CBigNum(3) << 70) >> 70, CBigNum(3));
    // The shift acts on the magnitude, 5 >> 1 = 2, and keeps the sign. An arithmetic shift of a
    // native two's complement -5 would give -3.
    EXPECT_EQ(CBigNum(-5) >> 1, CBigNum(-2));
    EXPECT_LT(b, a);
    EXPECT_GT(a, b);
    EXPECT_LE(b, b);
    EXPECT_GE(a, a);
    EXPECT_NE(a, b);
    EXPECT_LT(CBigNum(-100), CBigNum(1));

    CBigNum c = 10;
    c += 5;
    c *= 3;
    c -= 1;
    c /= 4;
    EXPECT_EQ(c, CBigNum(11));
    EXPECT_EQ(c++, CBigNum(11));
    EXPECT_EQ(--c, CBigNum(11));
    EXPECT_TRUE(!CBigNum(0));
    EXPECT_FALSE(!c);
}

TEST(BigNumTest, DifficultyStyleProductAndQuotient)
{
    CBigNum target;
    target.SetCompact(0x1d00ffff);
    // The product is formed before the division; 2096 / 1024 in plain integers would be 2. Here
    // 0xffff * 2096 / 1024 is 0x20bfd plus a fraction that the compact form cuts off, giving
    // 0x1d020bfd.
    const CBigNum next = target * (896 + 2 * 600) / 1024;
    EXPECT_EQ(next, (CBigNum(0xffff) << (8 * 26)) * 2096 / 1024);
    EXPECT_EQ(next.GetCompact(), 0x1d020bfdu);
}

TEST(BigNumTest, DivisionByZeroRaisesBignumError)
{
    try {
        (void)(CBigNum(1) / CBigNum(0));
        FAIL() << "no exception";
    } catch (const bignum_error& e) {
        EXPECT_STREQ(e.what(), "CBigNum::operator/ : BN_div failed");
    }
    EXPECT_THROW((void)(CBigNum(1) % CBigNum(0)), bignum_error);
}

TEST(BigNumTest, SetHexAndCopies)
{
    CBigNum bn;
    bn.SetHex("  -0x00ff");
    EXPECT_EQ(bn, CBigNum(-255));
    // Parsing stops at the first character that is not a hex digit, and the digits read so far
    // count.
    bn.SetHex("abcdefABCDEF0123456789zz");
    EXPECT_EQ(bn.GetHex(), "abcdefabcdef0123456789");
    // With no leading digit the result is zero, not the value left from the previous call.
    bn.SetHex("xyz");
    EXPECT_EQ(bn, CBigNum(0));

    CBigNum copy(bn);
    CBigNum assigned;
    assigned = CBigNum(42);
    EXPECT_EQ(assigned, CBigNum(42));
    assigned = assigned;
    EXPECT_EQ(assigned, CBigNum(42));
}

TEST(BigNumTest, SerializedSizeIsVectorWithCompactSizeLength)
{
    EXPECT_EQ(CBigNum(0).GetSerializeSize(), 1u);
    EXPECT_EQ(CBigNum(128).GetSerializeSize(), 3u);
    // Bit 2016 lies in the 253rd byte. A length of 253 or more takes three bytes, the marker 0xfd
    // and a 16-bit count.
    EXPECT_EQ((CBigNum(1) << (8 * 252)).GetSerializeSize(), 3u + 253u);
}

TEST(BigNumTest, StreamsAsAByteVector)
{
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    ss << CBigNum(-128) << CBigNum(0) << (CBigNum(1) << 2030);
    // 02 80 80 | 00 | fd fe 00 and 254 bytes
    ASSERT_GE(ss.size(), 4u);
    EXPECT_EQ((unsigned char)ss[0], 0x02);
    EXPECT_EQ((unsigned char)ss[1], 0x80);
    EXPECT_EQ((unsigned char)ss[2], 0x80);
    EXPECT_EQ((unsigned char)ss[3], 0x00);
    EXPECT_EQ(ss.size(), 3u + 1u + 3u + 254u);
    EXPECT_EQ((unsigned char)ss[4], 0xfd);
    EXPECT_EQ((unsigned char)ss[5], 0xfe);
    EXPECT_EQ((unsigned char)ss[6], 0x00);
    CBigNum a, b, c;
    // Values come back in the order written, and reading them consumes the whole stream.
    ss >> a >> b >> c;
    EXPECT_EQ(a, CBigNum(-128));
    EXPECT_EQ(b, CBigNum(0));
    EXPECT_EQ(c, CBigNum(1) << 2030);
    EXPECT_EQ(GetSerializeSize(c, STREAM_DISK, PROTOCOL_VERSION), 257u);
    EXPECT_TRUE(ss.empty());
}
