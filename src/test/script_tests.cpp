// The script byte format: building, reading, searching, printing, script numbers and
// truth values, and the byte-level queries of CScript.
#include "script.h"

#include "bignum.h"
#include "key.h"
#include "serialize.h"
#include "test/script_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using script_test::HexOf;
using script_test::ScriptFromHex;

} // namespace

TEST(ScriptPush, ShortestFormAtEachLengthBoundary)
{
    // A data length and the hexadecimal prefix expected in front of the data.
    struct Case {
        size_t nLen;
        std::string strPrefix; // the opcode and length bytes before the data
    };
    // The lengths sit on both sides of each change of form. Up to 75 bytes the opcode is itself
    // the length; then 4c takes one length byte, 4d two and 4e four, lowest byte first. 520 is
    // 0x0208 and so appears as 0802.
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {75, "4b"},
        {76, "4c4c"},
        {255, "4cff"},
        {256, "4d0001"},
        {520, "4d0802"},
        {65535, "4dffff"},
        {65536, "4e00000100"},
    };
    for (const Case& c : cases) {
        const valtype data(c.nLen, 0xab);
        CScript script;
        script << data;
        const std::string strHex = HexOf(script);
        EXPECT_EQ(strHex.substr(0, c.strPrefix.size()), c.strPrefix) << c.nLen;
        // Two hexadecimal digits make a byte: for 520 bytes the prefix "4d0802" counts 3, which
        // gives a script of 523 bytes.
        EXPECT_EQ(script.size(), c.strPrefix.size() / 2 + c.nLen) << c.nLen;

        // Reading it back gives the data and consumes the whole script.
        CScript::const_iterator pc = script.begin();
        opcodetype opcode;
        valtype vchRead;
        ASSERT_TRUE(script.GetOp(pc, opcode, vchRead)) << c.nLen;
        EXPECT_EQ(vchRead, data);
        EXPECT_TRUE(pc == script.end());
    }
}

TEST(ScriptPush, Int64UsesSmallOpcodesOnlyForMinusOneAndOneToSixteen)
{
    // Numbers without an opcode are pushed as little-endian bytes with the sign in the top bit of
    // the last one. 127 fits in 7f, but 128 would read as negative zero from 80 alone and needs
    // 8000, and -128 becomes 8080. For the same reason 2147483648 takes five bytes.
    struct Case {
        int64_t n;
        std::string strHex;
    };
    const Case cases[] = {
        {0, "00"},
        {-1, "4f"},
        {1, "51"},
        {16, "60"},
        {17, "0111"},
        {-2, "0182"},
        {127, "017f"},
        {128, "028000"},
        {-128, "028080"},
        {255, "02ff00"},
        {256, "020001"},
        {486604799, "04ffff001d"},
        {2147483647, "04ffffff7f"},
        {2147483648LL, "050000008000"},
        {-2147483648LL, "050000008080"},
    };
    for (const Case& c : cases) {
        CScript script;
        script << c.n;
        EXPECT_EQ(HexOf(script), c.strHex) << c.n;
    }
}

TEST(ScriptPush, OpcodesKeysAndConcatenation)
{
    CScript script;
    script << OP_DUP << OP_HASH160;
    EXPECT_EQ(HexOf(script), "76a9");
    // An opcode is a single byte, so 256 is the first value that cannot be stored.
    EXPECT_THROW(script << (opcodetype)256, std::runtime_error);
    try {
        script << (opcodetype)0x1ff;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CScript::operator<<() : invalid opcode");
    }
    // The refused opcodes left no byte behind, so the script is still usable after the exception.
    EXPECT_EQ(HexOf(script), "76a9");

    // A key is pushed with its own length byte; an invalid key as a lone 00.
    const valtype vchCompressed = ParseHex("02" + std::string(64, '1'));
    CScript scriptKey;
    scriptKey << CPubKey(vchCompressed) << OP_CHECKSIG;
    // 21 is the length 33, the marker byte 02 and 32 more bytes.
    EXPECT_EQ(HexOf(scriptKey), "21" + HexStr(vchCompressed) + "ac");
    CScript scriptInvalid;
    scriptInvalid << CPubKey();
    EXPECT_EQ(HexOf(scriptInvalid), "00");

    const CScript a = ScriptFromHex("5152");
    const CScript b = ScriptFromHex("93");
    // Joining two scripts puts their bytes side by side and adds no push opcode, unlike << with
    // data.
    EXPECT_EQ(HexOf(a + b), "515293");
}

TEST(ScriptGetOp, MalformedOperationsAnswerFalseWithInvalidOpcode)
{
    struct Case {
        std::string strHex;
        int nGoodOps; // operations read before the failure
    };
    const Case cases[] = {
        {"", 0},
        {"01", 0},             // direct push without its byte
        {"4c", 0},             // PUSHDATA1 without length
        {"4c02ab", 0},         // PUSHDATA1 short of data
        {"4d01", 0},           // PUSHDATA2 with half a length
        {"4d0300abab", 0},     // PUSHDATA2 whose length runs past the end
        {"4e010000", 0},       // PUSHDATA4 with three length bytes
        {"4effffffff00", 0},   // PUSHDATA4 claiming 4 GiB
        {"5176024c", 2},       // two good operations, then a truncated push
    };
    for (const Case& c : cases) {
        const CScript script = ScriptFromHex(c.strHex);
        CScript::const_iterator pc = script.begin();
        opcodetype opcode = OP_NOP;
        // The opcode and the buffer start with values that a failed read must replace. If GetOp
        // returned false without touching them, OP_NOP and three bytes would remain and the checks
        // below would fail.
        valtype vch(3, 1);
        int nOps = 0;
        // The end of the script also answers false, which is why the empty script belongs in this
        // table. In 5176024c the bytes 51 and 76 are read, then 02 asks for two bytes and finds
        // one.
        while (script.GetOp(pc, opcode, vch))
            nOps++;
        EXPECT_EQ(nOps, c.nGoodOps) << c.strHex;
        EXPECT_EQ(opcode, OP_INVALIDOPCODE) << c.strHex;
        EXPECT_TRUE(vch.empty()) << c.strHex;
    }
}

TEST(ScriptGetOp, ReadsEveryPushForm)
{
    // Six operations in a row, among them longer push forms holding a single byte: GetOp reads
    // them although a shorter form exists.
    const CScript script = ScriptFromHex("00" "02abcd" "4c01ef" "4d0100aa" "4e01000000bb" "ac");
    // A direct push reports its length as the opcode, here 2. The PUSHDATA forms report their own
    // opcode, without the length.
    const opcodetype opcodes[] = {OP_0, (opcodetype)2, OP_PUSHDATA1, OP_PUSHDATA2, OP_PUSHDATA4, OP_CHECKSIG};
    const std::string data[] = {"", "abcd", "ef", "aa", "bb", ""};
    CScript::const_iterator pc = script.begin();
    for (int i = 0; i < 6; i++) {
        opcodetype opcode;
        valtype vch;
        ASSERT_TRUE(script.GetOp(pc, opcode, vch));
        EXPECT_EQ(opcode, opcodes[i]);
        EXPECT_EQ(HexStr(vch), data[i]);
    }
    EXPECT_TRUE(pc == script.end());
}

TEST(ScriptFindAndDelete, RemovesOnlyAtOperationBoundaries)
{
    // nFound is the number of removals that FindAndDelete returns; strResult is the script
    // afterwards.
    struct Case {
        std::string strScript;
        std::string strPattern;
        std::string strResult;
        int nFound;
    };
    // The pattern is compared with the raw bytes wherever an operation starts, and it may cover
    // several operations: abab is removed twice from abababab. In 0403020100 the first operation
    // starts with 04 and swallows the rest, so 0302 is not found.
    const Case cases[] = {
        {"0302ff030302ff03", "0302ff03", "", 2},          // two adjacent occurrences at one boundary
        {"0302ff030302ff03", "02", "0302ff030302ff03", 0}, // only inside push data
        {"0403020100", "0302", "0403020100", 0},         // pattern inside another push's data
        {"ab51ab52ab", "ab", "5152", 3},
        {"51", "", "51", 0},                              // empty pattern
        {"0151ab", "51", "0151ab", 0},                    // 51 is data here
        {"ab4c05abab", "ab", "4c05abab", 1},              // nothing searched after a malformed push
        {"abababab", "abab", "", 2},
    };
    for (const Case& c : cases) {
        CScript script = ScriptFromHex(c.strScript);
        EXPECT_EQ(script.FindAndDelete(ScriptFromHex(c.strPattern)), c.nFound) << c.strScript << " / " << c.strPattern;
        EXPECT_EQ(HexOf(script), c.strResult) << c.strScript << " / " << c.strPattern;
    }
}

TEST(ScriptText, OperationsNamesAndErrors)
{
    struct Case {
        std::string strHex;
        std::string strText;
        std::string strShort;
    };
    // A one-byte push is printed as a number, where 0180 is negative zero and gives 0, while five
    // bytes are printed as hexadecimal. The short form cuts the 12-byte push to its first ten
    // digits and leaves names alone. A push that runs past the end prints [error] and ends the
    // text.
    const Case cases[] = {
        {"510105", "1 5", "1 5"},
        {"00", "0", "0"},
        {"4f60", "-1 16", "-1 16"},
        {"0181", "-1", "-1"},
        {"0180", "0", "0"},
        {"050102030405", "0102030405", "0102030405"},
        {"0c0102030405060708090a0b0c", "0102030405060708090a0b0c", "0102030405"},
        {"76a90088ac", "OP_DUP OP_HASH160 0 OP_EQUALVERIFY OP_CHECKSIG", "OP_DUP OP_HASH160 0 OP_EQUALVERIFY OP_CHECKSIG"},
        {"51024c", "1 [error]", "1 [error]"},
        {"4d0500ab", "[error]", "[error]"},
        {"baff", "OP_UNKNOWN OP_INVALIDOPCODE", "OP_UNKNOWN OP_INVALIDOPCODE"},
    };
    for (const Case& c : cases) {
        const CScript script = ScriptFromHex(c.strHex);
        EXPECT_EQ(script.ToString(), c.strText) << c.strHex;
        EXPECT_EQ(script.ToString(true), c.strShort) << c.strHex;
    }
}

TEST(ScriptText, OpcodeNames)
{
    struct Case {
        int nOpcode;
        const char* pszName;
    };
    // The lengths of direct pushes, such as 01 and 4b, have no name and answer OP_UNKNOWN like the
    // unassigned values. The small-number opcodes are named by their value, so 4f is "-1" and 60
    // is "16".
    const Case cases[] = {
        {0x00, "0"}, {0x01, "OP_UNKNOWN"}, {0x4b, "OP_UNKNOWN"}, {0x4c, "OP_PUSHDATA1"}, {0x4d, "OP_PUSHDATA2"},
        {0x4e, "OP_PUSHDATA4"}, {0x4f, "-1"}, {0x50, "OP_RESERVED"}, {0x51, "1"}, {0x60, "16"},
        {0x61, "OP_NOP"}, {0x62, "OP_VER"}, {0x65, "OP_VERIF"}, {0x6a, "OP_RETURN"}, {0x76, "OP_DUP"},
        {0x7e, "OP_CAT"}, {0x82, "OP_SIZE"}, {0x87, "OP_EQUAL"}, {0x88, "OP_EQUALVERIFY"}, {0x89, "OP_RESERVED1"},
        {0x8a, "OP_RESERVED2"}, {0x8b, "OP_1ADD"}, {0x99, "OP_RSHIFT"}, {0xa5, "OP_WITHIN"}, {0xa9, "OP_HASH160"},
        {0xab, "OP_CODESEPARATOR"}, {0xac, "OP_CHECKSIG"}, {0xae, "OP_CHECKMULTISIG"}, {0xaf, "OP_CHECKMULTISIGVERIFY"},
        {0xb0, "OP_NOP1"}, {0xb1, "OP_CHECKLOCKTIMEVERIFY"}, {0xb2, "OP_NOP3"}, {0xb9, "OP_NOP10"},
        {0xba, "OP_UNKNOWN"}, {0xf9, "OP_UNKNOWN"}, {0xfe, "OP_UNKNOWN"}, {0xff, "OP_INVALIDOPCODE"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetOpName((opcodetype)c.nOpcode), c.pszName) << c.nOpcode;
}

TEST(ScriptNumber, TruthOfItems)
{
    struct Case {
        std::string strHex;
        bool fTrue;
    };
    // An item is false when its bytes are zero, with 80 allowed in the last place as negative
    // zero. In 8000 the 80 is not last, so the item is 128 and true.
    const Case cases[] = {
        {"", false}, {"00", false}, {"0000", false}, {"80", false}, {"0080", false}, {"000080", false},
        {"01", true}, {"81", true}, {"8000", true}, {"0001", true}, {"000081", true}, {"ff", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CastToBool(ParseHex(c.strHex)), c.fTrue) << c.strHex;
}

TEST(ScriptNumber, DecodeAcceptsNonMinimalFormsAndEnforcesLength)
{
    struct Case {
        std::string strHex;
        int64_t n;
    };
    // The top bit of the last byte is the sign and the rest is the magnitude: ffffffff is 7fffffff
    // with the sign set, or -2147483647. Padding is accepted, so 0100 is 1 and 010080 is -1.
    const Case cases[] = {
        {"", 0}, {"00", 0}, {"0000", 0}, {"80", 0}, {"0080", 0}, {"01", 1}, {"81", -1}, {"7f", 127},
        {"ff", -127}, {"8000", 128}, {"8080", -128}, {"0100", 1}, {"010080", -1}, {"ffffff7f", 2147483647},
        {"ffffffff", -2147483647},
    };
    for (const Case& c : cases) {
        const valtype vch = ParseHex(c.strHex);
        // The second argument is the longest operand accepted, in bytes. Both decoders must agree
        // on the value.
        EXPECT_EQ(CastToInt64(vch, 4), c.n) << c.strHex;
        EXPECT_EQ(CastToBigNum(vch, 4), CBigNum((long long)c.n)) << c.strHex;
    }

    // The fourth byte holds 80, which is 2147483648; the fifth is 00 and keeps the number
    // positive.
    const valtype vch5 = ParseHex("0000008000");
    EXPECT_EQ(CastToInt64(vch5, 5), 2147483648LL);
    // With five bytes 39 bits are left for the magnitude, so the limits are 549755813887, which is
    // 2^39 - 1, and its negative.
    EXPECT_EQ(CastToInt64(ParseHex("ffffffff7f"), 5), 549755813887LL);
    EXPECT_EQ(CastToInt64(ParseHex("ffffffffff"), 5), -549755813887LL);
    try {
        CastToBigNum(vch5, 4);
        ADD_FAILURE() << "a 5-byte operand was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CastToBigNum() : overflow");
    }
    // The value would be zero, so it is the length of six bytes that is refused, not the size of
    // the number.
    EXPECT_THROW(CastToInt64(ParseHex("000000000000"), 5), std::runtime_error);
}

TEST(ScriptNumber, EncodingIsShortestAndRoundTrips)
{
    struct Case {
        int64_t n;
        std::string strHex;
    };
    // A further byte appears when the top bit is already taken by the magnitude: 32767 is ff7f,
    // but 32768 needs 008000. Zero has no bytes at all.
    const Case cases[] = {
        {0, ""}, {1, "01"}, {-1, "81"}, {127, "7f"}, {128, "8000"}, {-128, "8080"}, {255, "ff00"},
        {256, "0001"}, {-256, "0081"}, {32767, "ff7f"}, {32768, "008000"}, {2147483647, "ffffff7f"},
        {2147483648LL, "0000008000"}, {-2147483648LL, "0000008080"}, {4294967294LL, "feffffff00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexStr(ScriptNumBytes(c.n)), c.strHex) << c.n;
        // The limit is 5 because 2147483648 and the values beyond it need a fifth byte.
        EXPECT_EQ(CastToInt64(ScriptNumBytes(c.n), 5), c.n) << c.n;
        // The big-number script form agrees byte for byte.
        EXPECT_EQ(HexStr(CBigNum((long long)c.n).getvch()), c.strHex) << c.n;
    }
    EXPECT_EQ(vchTrue, ParseHex("01"));
    EXPECT_TRUE(vchFalse.empty());
    EXPECT_EQ(bnZero, CBigNum(0));
    EXPECT_EQ(bnOne, CBigNum(1));
}

TEST(ScriptNumber, ValueStringAndPopstack)
{
    // Items of up to four bytes are shown as a number and the five-byte one as its hexadecimal
    // digits, so ffffff7f and 0102030405 lie on the two sides of that border.
    EXPECT_EQ(ValueString(ParseHex("")), "0");
    EXPECT_EQ(ValueString(ParseHex("81")), "-1");
    EXPECT_EQ(ValueString(ParseHex("ffffff7f")), "2147483647");
    EXPECT_EQ(ValueString(ParseHex("0102030405")), "0102030405");

    std::vector<valtype> stack(1, vchTrue);
    popstack(stack);
    EXPECT_TRUE(stack.empty());
    try {
        // Must throw and not touch the empty vector; the failure after it is reached only if it
        // returns.
        popstack(stack);
        ADD_FAILURE() << "popstack of an empty stack returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "popstack() : stack empty");
    }
}

TEST(ScriptSmallNumbers, EncodeAndDecode)
{
    // Zero is a case of its own: 0x50 + 0 would be OP_RESERVED, while OP_0 is the byte 00.
    EXPECT_EQ(CScript::EncodeOP_N(0), OP_0);
    EXPECT_EQ(CScript::DecodeOP_N(OP_0), 0);
    for (int n = 1; n <= 16; n++) {
        EXPECT_EQ(CScript::EncodeOP_N(n), (opcodetype)(0x50 + n));
        EXPECT_EQ(CScript::DecodeOP_N((opcodetype)(0x50 + n)), n);
    }
}

TEST(ScriptSmallNumbersDeathTest, OutOfRangeIsAProgrammingError)
{
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork, which suits a program that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's error output, so it must follow the wording of
    // the assertion in the code. Assertions have to be compiled in for the child to die.
    EXPECT_DEATH(CScript::EncodeOP_N(17), "n >= 0 && n <= 16");
    EXPECT_DEATH(CScript::DecodeOP_N(OP_NOP), "opcode >= OP_1 && opcode <= OP_16");
}

TEST(ScriptQueries, PayToScriptHashPushOnlyAndCanonicalPushes)
{
    // 40 hexadecimal digits, the 20 bytes of a hash. The form looked for is exactly 23 bytes: a9,
    // 14, the hash and 87. The variants below break it by the last opcode, by a longer push form
    // and by a trailing byte.
    const std::string strHash(40, 'a');
    EXPECT_TRUE(ScriptFromHex("a914" + strHash + "87").IsPayToScriptHash());
    EXPECT_FALSE(ScriptFromHex("a914" + strHash + "88").IsPayToScriptHash());
    EXPECT_FALSE(ScriptFromHex("a94c14" + strHash + "87").IsPayToScriptHash()); // 24 bytes
    EXPECT_FALSE(ScriptFromHex("a914" + strHash + "8700").IsPayToScriptHash());

    // The two answers are independent: a script may hold pushes alone and still use a longer form
    // than needed, or have flawless pushes next to other opcodes.
    struct Case {
        std::string strHex;
        bool fPushOnly;
        bool fCanonical;
    };
    const Case cases[] = {
        {"", true, true},
        {"00514f60", true, true},
        {"0105", true, false},                              // must be OP_5
        {"0111", true, true},                               // 17 has no opcode
        {"4c4b" + std::string(150, '0'), true, false},      // PUSHDATA1 with 75 bytes
        {"4c4c" + std::string(152, '0'), true, true},       // PUSHDATA1 with 76 bytes
        {"4dff00" + std::string(510, '0'), true, false},    // PUSHDATA2 with 255 bytes
        {"4e00010000" + std::string(512, '0'), true, false}, // PUSHDATA4 with 256 bytes
        {"0100", true, false},                              // must be OP_0
        {"5161", false, true},                              // OP_NOP is no push
        {"50", true, true},                                 // OP_RESERVED is at most OP_16
        {"4c", false, false},                               // malformed
    };
    for (const Case& c : cases) {
        const CScript script = ScriptFromHex(c.strHex);
        EXPECT_EQ(script.IsPushOnly(), c.fPushOnly) << c.strHex;
        EXPECT_EQ(script.HasCanonicalPushes(), c.fCanonical) << c.strHex;
    }
}

TEST(ScriptQueries, SignatureOperationCounts)
{
    // The accurate count takes the number of keys from the small-number opcode right before a
    // multisig; the legacy count charges 20 for each multisig. So 53ae counts as 3 or 20, while ac
    // counts as 1 in both.
    struct Case {
        std::string strHex;
        unsigned int nAccurate;
        unsigned int nLegacy;
    };
    const Case cases[] = {
        {"ac", 1, 1},
        {"adac", 2, 2},
        {"53ae", 3, 20},
        {"60af", 16, 20},
        {"00ae", 20, 20},   // after OP_0
        {"ae", 20, 20},     // at the start
        {"5353ae", 3, 20},
        {"ac4c05ac", 1, 1}, // a truncated push stops the count
        {"0101ae", 20, 20}, // a direct push of 1 is not OP_1
    };
    for (const Case& c : cases) {
        const CScript script = ScriptFromHex(c.strHex);
        EXPECT_EQ(script.GetSigOpCount(true), c.nAccurate) << c.strHex;
        EXPECT_EQ(script.GetSigOpCount(false), c.nLegacy) << c.strHex;
    }

    // Pay-to-script-hash: the count of the redeem script that ends the scriptSig.
    const CScript scriptRedeem = ScriptFromHex("52" "21" + std::string(66, '2') + "21" + std::string(66, '3') + "52ae");
    // The 20 bytes are not the hash of the redeem script. The count goes by the shape of the
    // output script and by the last push of the scriptSig, and does not compare hashes.
    CScript scriptP2SH;
    scriptP2SH << OP_HASH160 << valtype(20, 0) << OP_EQUAL;
    ASSERT_TRUE(scriptP2SH.IsPayToScriptHash());
    CScript scriptSig;
    // The cast makes the redeem script one pushed data item. It has to come last, because that is
    // the item GetSigOpCount reads: its 52 before ae gives the count of 2.
    scriptSig << OP_0 << valtype(71, 1) << static_cast<const valtype&>(scriptRedeem);
    EXPECT_EQ(scriptP2SH.GetSigOpCount(scriptSig), 2u);
    EXPECT_EQ(scriptP2SH.GetSigOpCount(CScript()), 0u);
    EXPECT_EQ(scriptP2SH.GetSigOpCount(ScriptFromHex("61") + scriptSig), 0u); // not push-only
    EXPECT_EQ(ScriptFromHex("ac").GetSigOpCount(scriptSig), 1u);            // not P2SH: own count
}

TEST(ScriptSerialize, LengthPrefixedBytes)
{
    const CScript script = ScriptFromHex("76a914" + std::string(40, 'c') + "88ac");
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << script;
    // 19 is the length 25: three opcode and length bytes, a hash of 20 bytes and two closing
    // opcodes. With the length byte that makes the 26 below.
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "19" + HexOf(script));
    EXPECT_EQ(GetSerializeSize(script, STREAM_NETWORK, PROTOCOL_VERSION), 26u);
    CScript scriptRead;
    ss >> scriptRead;
    EXPECT_EQ(scriptRead, script);
}

TEST(ScriptBuild, Multisig)
{
    const CPubKey key1(ParseHex("02" + std::string(64, '1')));
    const CPubKey key2(ParseHex("04" + std::string(128, '2')));
    // Starts with a byte of its own, which shows that SetMultisig replaces the content and does
    // not append to it.
    CScript script = ScriptFromHex("ab");
    EXPECT_TRUE(script.SetMultisig(1, {key1, key2}));
    // The required count, the keys with their lengths 33 (21) and 65 (41), the number of keys and
    // OP_CHECKMULTISIG.
    EXPECT_EQ(HexOf(script), "51" "21" + HexStr(key1.begin(), key1.end()) + "41" + HexStr(key2.begin(), key2.end()) + "52ae");
    EXPECT_EQ(script.GetSigOpCount(true), 2u);

    EXPECT_TRUE(script.SetMultisig(0, {}));
    EXPECT_EQ(HexOf(script), "0000ae");

    // Counts the small-number opcodes cannot express are refused, never asserted.
    const std::vector<CPubKey> vKeys17(17, key1);
    EXPECT_FALSE(script.SetMultisig(1, vKeys17));
    // A refusal leaves the script empty; the 0000ae of the call before it must be gone.
    EXPECT_TRUE(script.empty());
    EXPECT_FALSE(script.SetMultisig(17, std::vector<CPubKey>(16, key1)));
    EXPECT_FALSE(script.SetMultisig(-1, {key1}));
    // 16 of 16 is the largest combination that the opcodes can express, one step below the two
    // refused cases with 17.
    EXPECT_TRUE(script.SetMultisig(16, std::vector<CPubKey>(16, key1)));
    EXPECT_EQ(script.back(), OP_CHECKMULTISIG);
    // The number of keys stands directly before the closing opcode.
    EXPECT_EQ(script[script.size() - 2], OP_16);
}
