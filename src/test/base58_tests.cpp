/*
 * Checks the Base58 conversion in both directions, its variant with a checksum, and the address
 * and secret texts built on it. Fixed examples come first; then random and extreme inputs are
 * compared with slow reference conversions made with OpenSSL big numbers. The address and secret
 * tests go from key or script ID to text and back, and damage the text on the way. The version
 * bytes depend on the globally selected network, so tests that switch it rely on the fixture to
 * restore the main one.
 */
#include "base58.h"

#include "bignum.h"
#include "chainparams.h"
#include "random.h"
#include "test/script_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using script_test::NewKey;

typedef std::vector<unsigned char> Bytes;

// Leaves the main network selected.
class Base58Test : public ::testing::Test
{
protected:
    // Secrets, for one, expects the main network's version byte without selecting a network, so a
    // test that switches must not leave its choice behind.
    void TearDown() override { SelectParams(CChainParams::MAIN_NETWORK); }
};

} // namespace

TEST_F(Base58Test, HelloWorld)
{
    const std::string str = "hello world";
    EXPECT_EQ(EncodeBase58((const unsigned char*)str.data(), (const unsigned char*)str.data() + str.size()),
              "StV1DL6CwTryKyV");
    Bytes vch;
    ASSERT_TRUE(DecodeBase58("StV1DL6CwTryKyV", vch));
    EXPECT_EQ(std::string(vch.begin(), vch.end()), str);
}

TEST_F(Base58Test, Encoding)
{
    struct Case {
        const char* pszHex;
        const char* pszBase58;
    };
    // Each leading zero byte becomes one '1', the digit for zero, because a number alone would
    // lose them. The rest is converted as one number: 0x39 is 57, the largest digit z; 0x3a is 58,
    // or 1 * 58 + 0, giving 21; 0xff is 4 * 58 + 23, giving 5Q after four '1's.
    const Case cases[] = {
        {"", ""},
        {"00", "1"},
        {"0000", "11"},
        {"0001", "12"},
        {"39", "z"},
        {"3a", "21"},
        {"00000000ff", "11115Q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeBase58(ParseHex(c.pszHex)), c.pszBase58) << c.pszHex;
        Bytes vch;
        ASSERT_TRUE(DecodeBase58(c.pszBase58, vch)) << c.pszBase58;
        EXPECT_EQ(HexStr(vch), c.pszHex) << c.pszBase58;
    }
}

TEST_F(Base58Test, DecodingWhiteSpaceAndBadCharacters)
{
    struct Case {
        const char* psz;
        bool fResult;
        const char* pszHex;
    };
    const Case cases[] = {
        {" 12 ", true, "0001"},
        {"\t\n 12\r\n", true, "0001"},
        {"1 2", false, ""},
        {"", true, ""},
        {"   ", true, ""},
        {"1", true, "00"},
        {"120", false, ""},
        {"12O", false, ""},
        {"12I", false, ""},
        {"12l", false, ""},
        {"0", false, ""},
        {"1-", false, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that a decoder which leaves old content in place, on success or on
        // failure, is noticed.
        Bytes vch(3, 0xEE);
        EXPECT_EQ(DecodeBase58(c.psz, vch), c.fResult) << '"' << c.psz << '"';
        EXPECT_EQ(HexStr(vch), c.pszHex) << '"' << c.psz << '"';
    }
}

TEST_F(Base58Test, RoundTripOfRandomBytes)
{
    for (int i = 0; i < 50; i++) {
        Bytes vch(i);
        for (int j = 0; j < i; j++)
            vch[j] = (unsigned char)insecure_rand_next();
        // Lengths 5, 10 and so on up to 45 begin with two zero bytes, which random data would
        // rarely give. The second condition keeps length 0 from being indexed.
        if (i % 5 == 0 && i > 2)
            vch[0] = vch[1] = 0;
        Bytes vchOut;
        ASSERT_TRUE(DecodeBase58(EncodeBase58(vch), vchOut));
        EXPECT_EQ(vchOut, vch);
        ASSERT_TRUE(DecodeBase58Check(EncodeBase58Check(vch), vchOut));
        EXPECT_EQ(vchOut, vch);
    }
}

// The encoder works in limbs of five digits; long division of the whole number, digit
// by digit, is the plain definition it must agree with: every length up to 80 bytes,
// with runs of 0xff and 0x00 (carries through every limb) and random bytes.
TEST_F(Base58Test, EncodingAgreesWithLongDivision)
{
    static const char* pszDigits = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    auto Reference = [](const Bytes& vch) {
        std::string str;
        CBigNum bn;
        BN_bin2bn(vch.data(), (int)vch.size(), bn.get());
        // BN_div_word divides the number in place and returns the remainder, so the digits appear
        // from the lowest up and each goes in front of the previous ones.
        while (!BN_is_zero(bn.get()))
            str.insert(str.begin(), pszDigits[BN_div_word(bn.get(), 58)]);
        // Leading zero bytes do not change the number and are added separately. Input made only of
        // zeros gives no digits above and one '1' per byte here.
        for (size_t i = 0; i < vch.size() && vch[i] == 0; i++)
            str.insert(str.begin(), '1');
        return str;
    };
    for (size_t nLen = 0; nLen <= 80; nLen++) {
        for (int nKind = 0; nKind < 4; nKind++) {
            Bytes vch(nLen);
            // Kind 0 is all 0xff and kind 1 random. Kinds 2 and 3 are zeros with a final 1, to
            // which kind 3 adds a high byte below.
            for (size_t j = 0; j < nLen; j++)
                vch[j] = nKind == 0 ? 0xff : nKind == 1 ? (unsigned char)insecure_rand_next() : (unsigned char)(j == nLen - 1);
            if (nKind == 3 && nLen > 0)
                vch[nLen / 2] = 0x80; // zeros, one high byte in the middle, a final 1
            EXPECT_EQ(EncodeBase58(vch), Reference(vch)) << nLen << " bytes, kind " << nKind;
        }
    }
}

// Examples of the IETF draft "The Base58 Encoding Scheme" (draft-msporny-base58), and
// two leading zero bytes before a short number.
TEST_F(Base58Test, DraftExamples)
{
    struct Case {
        // A std::string with an explicit length, because the last example starts with zero bytes
        // and a C string would end at the first.
        std::string strData;
        const char* pszBase58;
    };
    const Case cases[] = {
        {"Hello World!", "2NEpo7TZRRrLZSi2U"},
        {"The quick brown fox jumps over the lazy dog.", "USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z"},
        {std::string("\x00\x00\x28\x7f\xb4\xcd", 6), "11233QC4"},
    };
    for (const Case& c : cases) {
        const Bytes vchData(c.strData.begin(), c.strData.end());
        EXPECT_EQ(EncodeBase58(vchData), c.pszBase58);
        Bytes vch;
        ASSERT_TRUE(DecodeBase58(c.pszBase58, vch)) << c.pszBase58;
        EXPECT_EQ(vch, vchData) << c.pszBase58;
    }
}

// The decoder converts digit by digit into bytes; multiplying a big number by 58 and
// adding each digit is the plain definition it must agree with: digit strings of every
// length up to 120 with leading '1's, all 'z' (the largest digit, carries through every
// byte) and random digits. Bytes outside the alphabet anywhere are refused, also those
// with the high bit set.
TEST_F(Base58Test, DecodingAgreesWithBigNumbers)
{
    static const char* pszDigits = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    auto Reference = [](const std::string& str) {
        CBigNum bn;
        size_t nZeros = 0;
        // Leading '1's are counted first, since as zero digits they leave the number at 0 and
        // would vanish from the result. The text 12 has one of them and the value 1, giving the
        // bytes 00 01.
        while (nZeros < str.size() && str[nZeros] == '1')
            nZeros++;
        for (char c : str) {
            BN_mul_word(bn.get(), 58);
            // strchr returns null for a character outside the alphabet, so this reference may be
            // given valid digits only.
            BN_add_word(bn.get(), (BN_ULONG)(strchr(pszDigits, c) - pszDigits));
        }
        // Zero takes no bytes at all, so a text made only of '1's yields just the zeros inserted
        // below.
        Bytes vch(BN_num_bytes(bn.get()));
        BN_bn2bin(bn.get(), vch.data());
        vch.insert(vch.begin(), nZeros, 0);
        return vch;
    };
    for (size_t nLen = 0; nLen <= 120; nLen++) {
        for (int nKind = 0; nKind < 3; nKind++) {
            std::string str;
            for (size_t j = 0; j < nLen; j++)
                str += nKind == 0 ? 'z' : pszDigits[insecure_rand_next() % 58];
            // The first third becomes '1's, 40 of them at length 120. Below three digits nothing
            // is replaced.
            if (nKind == 2)
                str.replace(0, nLen / 3, nLen / 3, '1');
            Bytes vch;
            ASSERT_TRUE(DecodeBase58(str, vch)) << str;
            EXPECT_EQ(vch, Reference(str)) << str;
            // An empty text has no position to spoil, and the remainder by nLen needs a non-zero
            // divisor.
            if (nLen > 0) {
                // Where char is signed, the first two are negative, so a decoder that used them
                // directly as a table index would read outside the table.
                for (const char chBad : {'\x80', '\xff', '0', '+'}) {
                    std::string strBad = str;
                    strBad[insecure_rand_next() % nLen] = chBad;
                    Bytes vchBad(2, 0xEE);
                    EXPECT_FALSE(DecodeBase58(strBad, vchBad)) << strBad;
                    EXPECT_TRUE(vchBad.empty());
                }
            }
        }
    }
}

TEST_F(Base58Test, ChecksumFailures)
{
    const CTovisanAddress addr{CTxDestination(NewKey(true).GetPubKey().GetID())};
    const std::string str = addr.ToString();
    ASSERT_TRUE(CTovisanAddress(str).IsValid());

    // Any changed character fails the checksum and leaves the value empty.
    for (size_t i = 0; i < str.size(); i++) {
        std::string strBad = str;
        // The replacement is itself a valid digit and differs from the original, so the text still
        // decodes and only the checksum can refuse it.
        strBad[i] = strBad[i] == 'z' ? 'y' : 'z';
        CTovisanAddress addrBad;
        EXPECT_FALSE(addrBad.SetString(strBad)) << i;
        EXPECT_FALSE(addrBad.IsValid());
        EXPECT_TRUE(addrBad == CTovisanAddress()) << i;
    }

    // Fewer than four bytes cannot hold a checksum.
    Bytes vch;
    // The plain encoding is used here, because EncodeBase58Check would append the four bytes whose
    // absence is tested.
    EXPECT_FALSE(DecodeBase58Check(EncodeBase58(ParseHex("010203")), vch));
    EXPECT_TRUE(vch.empty());
    // Four bytes that are the checksum of nothing decode to nothing, which is too short
    // for a version byte.
    const std::string strEmpty = EncodeBase58Check(Bytes());
    ASSERT_TRUE(DecodeBase58Check(strEmpty, vch));
    EXPECT_TRUE(vch.empty());
    CTovisanAddress addrEmpty;
    EXPECT_FALSE(addrEmpty.SetString(strEmpty));
}

TEST_F(Base58Test, AddressesOfKeysAndScripts)
{
    for (CChainParams::Network network : {CChainParams::MAIN_NETWORK, CChainParams::TEST_NETWORK}) {
        SelectParams(network);
        const CKeyID keyID = NewKey(true).GetPubKey().GetID();
        const CScriptID scriptID(Hash160(Bytes(10, 3)));

        // The braces are needed: with parentheses this line would declare a function taking a
        // CTxDestination named keyID.
        const CTovisanAddress addrKey{CTxDestination(keyID)};
        ASSERT_TRUE(addrKey.IsValid());
        const CTovisanAddress addrKeyRead(addrKey.ToString());
        ASSERT_TRUE(addrKeyRead.IsValid());
        EXPECT_TRUE(addrKeyRead == addrKey);
        EXPECT_TRUE(addrKeyRead.Get() == CTxDestination(keyID));
        CKeyID keyIDOut;
        ASSERT_TRUE(addrKeyRead.GetKeyID(keyIDOut));
        EXPECT_EQ(keyIDOut, keyID);
        EXPECT_FALSE(addrKeyRead.IsScript());

        // The text is the version byte and the 20 bytes in storage order.
        Bytes vch;
        ASSERT_TRUE(DecodeBase58Check(addrKey.ToString(), vch));
        // The expected bytes are put together from the chain parameters, independently of the
        // address class. A reversed ID would pass the round trip above but fail here.
        Bytes vchExpected = Params().AddressPrefix(CChainParams::PREFIX_KEY_ADDRESS);
        vchExpected.insert(vchExpected.end(), keyID.begin(), keyID.end());
        EXPECT_EQ(vch, vchExpected);

        const CTovisanAddress addrScript{CTxDestination(scriptID)};
        const CTovisanAddress addrScriptRead(addrScript.ToString());
        ASSERT_TRUE(addrScriptRead.IsValid());
        EXPECT_TRUE(addrScriptRead.Get() == CTxDestination(scriptID));
        EXPECT_TRUE(addrScriptRead.IsScript());
        // A script address is valid but has no key ID, so callers have to check the result before
        // they use the output.
        EXPECT_FALSE(addrScriptRead.GetKeyID(keyIDOut));

        CTovisanAddress addrNone{CTxDestination(CNoDestination())};
        EXPECT_FALSE(addrNone.IsValid());
        // An address without a destination gives back CNoDestination and does not throw. Set
        // reports the same case by returning false.
        EXPECT_TRUE(addrNone.Get() == CTxDestination(CNoDestination()));
        EXPECT_FALSE(addrNone.Set(CTxDestination(CNoDestination())));
    }
}

TEST_F(Base58Test, TextOfAnotherNetworkIsRefused)
{
    const CKeyID keyID = NewKey(true).GetPubKey().GetID();
    const CScriptID scriptID(Hash160(Bytes(4, 4)));
    const CKey key = NewKey(true);

    SelectParams(CChainParams::TEST_NETWORK);
    // The text has to be made while the test network is selected, because the version byte comes
    // from the current parameters. The same key is encoded again below for the main network.
    const std::string strTestKey = CTovisanAddress(CTxDestination(keyID)).ToString();
    const std::string strTestScript = CTovisanAddress(CTxDestination(scriptID)).ToString();
    const std::string strTestSecret = CTovisanSecret(key).ToString();
    SelectParams(CChainParams::MAIN_NETWORK);
    const std::string strMainKey = CTovisanAddress(CTxDestination(keyID)).ToString();
    const std::string strMainSecret = CTovisanSecret(key).ToString();

    EXPECT_NE(strTestKey, strMainKey);
    EXPECT_FALSE(CTovisanAddress(strTestKey).IsValid());
    EXPECT_FALSE(CTovisanAddress(strTestScript).IsValid());
    // A refused text yields no destination, so nothing can be paid to the key of another network
    // by mistake.
    EXPECT_TRUE(CTovisanAddress(strTestKey).Get() == CTxDestination(CNoDestination()));
    EXPECT_FALSE(CTovisanSecret().SetString(strTestSecret));
    EXPECT_TRUE(CTovisanAddress(strMainKey).IsValid());

    SelectParams(CChainParams::TEST_NETWORK);
    EXPECT_FALSE(CTovisanAddress(strMainKey).IsValid());
    EXPECT_FALSE(CTovisanSecret().SetString(strMainSecret));
    EXPECT_TRUE(CTovisanAddress(strTestKey).IsValid());

    // The regression-test network shares the test network's prefixes.
    SelectParams(CChainParams::REGTEST_NETWORK);
    EXPECT_TRUE(CTovisanAddress(strTestKey).IsValid());
    EXPECT_TRUE(CTovisanSecret().SetString(strTestSecret));
}

TEST_F(Base58Test, Secrets)
{
    for (bool fCompressed : {false, true}) {
        const CKey key = NewKey(fCompressed);
        const CTovisanSecret secret(key);
        ASSERT_TRUE(secret.IsValid());

        Bytes vch;
        ASSERT_TRUE(DecodeBase58Check(secret.ToString(), vch));
        // One version byte and 32 bytes of secret make 33. A compressed key adds a marker byte,
        // which is how the text carries the form of the public key.
        EXPECT_EQ(vch.size(), fCompressed ? 34u : 33u);
        EXPECT_EQ(vch[0], 176);

        CTovisanSecret secretRead;
        ASSERT_TRUE(secretRead.SetString(secret.ToString()));
        const CKey keyRead = secretRead.GetKey();
        ASSERT_TRUE(keyRead.IsValid());
        EXPECT_TRUE(keyRead == key);
        EXPECT_EQ(keyRead.IsCompressed(), fCompressed);
    }

    const Bytes vchSecret(32, 0x11);
    struct Case {
        const char* pszName;
        Bytes vchPayload;
        bool fValid;
    };
    // The payloads differ only in length and last byte. A 33rd byte is accepted as the marker for
    // a compressed key only if it is 01.
    Bytes vch33ok = vchSecret, vch33bad = vchSecret, vch31 = vchSecret;
    vch33ok.push_back(0x01);
    vch33bad.push_back(0x02);
    vch31.pop_back();
    const Case cases[] = {
        {"32 bytes", vchSecret, true},
        {"33 bytes ending 01", vch33ok, true},
        {"33 bytes ending 02", vch33bad, false},
        {"31 bytes", vch31, false},
    };
    for (const Case& c : cases) {
        // With braces this is one byte of value 176; with parentheses it would be 176 zero bytes.
        Bytes vch{176};
        vch.reserve(1 + c.vchPayload.size());
        vch.insert(vch.end(), c.vchPayload.begin(), c.vchPayload.end());
        CTovisanSecret secret;
        EXPECT_EQ(secret.SetString(EncodeBase58Check(vch)), c.fValid) << c.pszName;
        EXPECT_EQ(secret.IsValid(), c.fValid) << c.pszName;
    }

    // A 32-byte payload gives an uncompressed key.
    Bytes vch{176};
    vch.reserve(1 + vchSecret.size());
    vch.insert(vch.end(), vchSecret.begin(), vchSecret.end());
    CTovisanSecret secret;
    ASSERT_TRUE(secret.SetString(EncodeBase58Check(vch)));
    EXPECT_FALSE(secret.GetKey().IsCompressed());
    EXPECT_TRUE(secret.GetKey().IsValid());

    // A payload that is no valid secret decodes, but to an invalid key.
    Bytes vchZero(1, 176);
    // The version byte followed by 32 zeros. SetString judges only the version and the form, while
    // zero lies outside the range of secp256k1 private keys. Callers must therefore check the key
    // from GetKey as well.
    vchZero.resize(33, 0);
    ASSERT_TRUE(secret.SetString(EncodeBase58Check(vchZero)));
    EXPECT_FALSE(secret.GetKey().IsValid());
}

TEST_F(Base58Test, OrderByVersionThenPayload)
{
    // Builds the value by way of the text, since the comparison needs versions and payloads chosen
    // freely. The vector holds the version byte and 20 equal payload bytes.
    auto Address = [](unsigned char chVersion, unsigned char chPayload) {
        Bytes vch(1, chVersion);
        vch.resize(21, chPayload);
        return CTovisanAddress(EncodeBase58Check(vch));
    };
    // a5 has the lower version but the largest payload, so it sorts first only if the version is
    // compared before the payload. a55 and a55b share a version, which leaves the payload to
    // decide.
    const CTovisanAddress a5 = Address(5, 0xFF), a55 = Address(55, 0x00), a55b = Address(55, 0x01);
    EXPECT_EQ(a5.CompareTo(a55), -1);
    EXPECT_EQ(a55.CompareTo(a5), 1);
    EXPECT_TRUE(a5 < a55);
    EXPECT_TRUE(a55 < a55b);
    EXPECT_TRUE(a55b > a55);
    EXPECT_EQ(a55.CompareTo(Address(55, 0x00)), 0);
    EXPECT_TRUE(a55 == Address(55, 0x00));
    EXPECT_TRUE(a55 <= a55b && a55b >= a55 && a55 != a55b);

    // A payload that is a prefix of the other comes first.
    Bytes vchShort(1, 55), vchLong(1, 55);
    // The sizes include the version byte, so the payloads are four and five equal bytes. All bytes
    // they have in common match, and the length decides.
    vchShort.resize(5, 0x10);
    vchLong.resize(6, 0x10);
    EXPECT_TRUE(CTovisanAddress(EncodeBase58Check(vchShort)) < CTovisanAddress(EncodeBase58Check(vchLong)));
}
