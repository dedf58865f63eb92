/*
 * Tests the key classes of key.h with Google Test: private and public keys, their stream and DER
 * encodings, DER and compact signatures, signed message hashes and extended keys. Expected values
 * come from fixed hex vectors, from OpenSSL called directly, and from round trips through the
 * classes themselves. The helpers at the top turn hex into keys and signatures, so many tests
 * start from a small secret such as 01, whose public key is the curve's base point. The tests
 * share constants and helpers but no keys or other objects, so they can run in any order. The last
 * part feeds seeded random bytes to the parsers.
 */
#include "key.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Reads two digits per byte. The loop stops when no full pair is left, so an odd last digit is
// dropped: "abc" gives the single byte ab. A pair that does not start with a hex digit makes
// std::stoi throw.
Bytes FromHex(const std::string& str)
{
    Bytes out;
    for (size_t i = 0; i + 1 < str.size(); i += 2)
        out.push_back((unsigned char)std::stoi(str.substr(i, 2), nullptr, 16));
    return out;
}

// Writes lower-case digits, high half of the byte first, so 0x1f becomes "1f". Results are
// compared as text, so expected strings must be lower case too; BN_bn2hex writes upper case and
// its output cannot be compared with these.
std::string ToHex(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string ToHex(const CPubKey& pubkey) { return ToHex(pubkey.begin(), pubkey.size()); }

// Hashes the characters alone, with no length prefix and no terminator, to get a digest to sign
// from a readable label.
uint256 HashOf(const std::string& s)
{
    return Hash(s.begin(), s.end());
}

// secp256k1 constants from SEC 2, section 2.4.1.
const std::string strOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// The order n is odd, so this is (n - 1) / 2, the largest S that counts as low. The next value up
// is n minus this one.
const std::string strHalfOrder = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
const std::string strOrderMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
const std::string strGx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string strGy = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// 2G, the double of the base point.
const std::string str2Gx = "c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
const std::string str2Gy = "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a";

// Pads on the left to 32 bytes, so "1234" becomes thirty zero bytes followed by 12 34. The input
// may have at most 64 digits, because 32 - b.size() is unsigned and would wrap round for a longer
// one.
Bytes Secret(const std::string& hex)
{
    Bytes b = FromHex(hex);
    b.insert(b.begin(), 32 - b.size(), 0);
    return b;
}

// Does not fail on a secret outside 1 to n - 1: the returned key is then simply invalid, which the
// range test below relies on.
CKey KeyFromSecret(const std::string& hex, bool fCompressed)
{
    const Bytes b = Secret(hex);
    CKey key;
    key.SetFromSecret(b.begin(), b.end(), fCompressed);
    return key;
}

// An OpenSSL key built straight from an encoded public key, for cross-checks.
struct OpenSSLPub {
    // The curve has to be set before the constructor body runs, because o2i_ECPublicKey decodes
    // the point into an existing key with a known group.
    EC_KEY* pkey = EC_KEY_new_by_curve_name(NID_secp256k1);
    explicit OpenSSLPub(const CPubKey& pubkey)
    {
        // OpenSSL moves the pointer it is given past the bytes it read, so it gets a local copy.
        const unsigned char* p = pubkey.begin();
        EXPECT_NE(o2i_ECPublicKey(&pkey, &p, pubkey.size()), nullptr);
    }
    // o2i_ECPublicKey fills the object made by the member initialiser instead of allocating
    // another, so one free is enough.
    ~OpenSSLPub() { EC_KEY_free(pkey); }
};

// Splits a DER signature into r and s as big-endian hex without leading zeros.
void ParseSig(const Bytes& sig, std::string& r, std::string& s)
{
    const unsigned char* p = sig.data();
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, sig.size());
    // ASSERT macros work only in functions returning void, which is why r and s are passed by
    // reference. On a parse failure this returns to the caller, which goes on with r and s
    // unchanged.
    ASSERT_NE(es, nullptr);
    // The get0 pointers still belong to es, so es may be freed only after both numbers have been
    // turned into text.
    char* hr = BN_bn2hex(ECDSA_SIG_get0_r(es));
    char* hs = BN_bn2hex(ECDSA_SIG_get0_s(es));
    r = hr;
    s = hs;
    OPENSSL_free(hr);
    OPENSSL_free(hs);
    ECDSA_SIG_free(es);
}

// Encodes r and s as given, with no range or low-S check, so that tests can build signatures that
// Sign would not return.
Bytes MakeSig(const std::string& rHex, const std::string& sHex)
{
    // BN_hex2bn allocates the number when the pointer it is given is null.
    BIGNUM* r = nullptr;
    BIGNUM* s = nullptr;
    BN_hex2bn(&r, rHex.c_str());
    BN_hex2bn(&s, sHex.c_str());
    ECDSA_SIG* es = ECDSA_SIG_new();
    // Hands r and s over to es, which frees them later; freeing them here as well would be a
    // double free.
    ECDSA_SIG_set0(es, r, s);
    // The first call, without a buffer, returns the encoded length. The second writes into the
    // sized buffer and moves p, not out.
    Bytes out(i2d_ECDSA_SIG(es, nullptr));
    unsigned char* p = out.data();
    i2d_ECDSA_SIG(es, &p);
    ECDSA_SIG_free(es);
    return out;
}

// Compares by value, because BN_bn2hex output varies in length and letter case. As text, "7F" and
// "7f" would differ, and "09" would sort above "0100".
bool BnLess(const std::string& aHex, const std::string& bHex, bool fOrEqual)
{
    BIGNUM* a = nullptr;
    BIGNUM* b = nullptr;
    BN_hex2bn(&a, aHex.c_str());
    BN_hex2bn(&b, bHex.c_str());
    const int c = BN_cmp(a, b);
    BN_free(a);
    BN_free(b);
    return fOrEqual ? c <= 0 : c < 0;
}

// ----- secrets and signature elements -----

TEST(KeySecret, CheckAcceptsOneToOrderMinusOne)
{
    struct Case {
        std::string hex;
        bool fValid;
    };
    // Steps across both ends of the range: 0 and 1 at the bottom, n - 1 and n at the top, then the
    // largest 32-byte value.
    const Case cases[] = {
        {"00", false},
        {"01", true},
        {strHalfOrder, true},
        {strOrderMinus1, true},
        {strOrder, false},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CKey::Check(Secret(c.hex).data()), c.fValid) << c.hex;
        CKey key = KeyFromSecret(c.hex, true);
        EXPECT_EQ(key.IsValid(), c.fValid) << c.hex;
        // An invalid key reports size 0, so code that walks from begin() to end() sees no secret
        // bytes.
        EXPECT_EQ(key.size(), c.fValid ? 32u : 0u);
    }
}

TEST(KeySecret, SetFromSecretNeedsExactly32Bytes)
{
    // A run of 01 bytes is far below the order, so the length is the only reason for refusal.
    const Bytes b31(31, 1), b33(33, 1);
    CKey key = KeyFromSecret("01", false);
    ASSERT_TRUE(key.IsValid());
    // The key was valid before this call, so the check shows that a wrong length invalidates it
    // instead of leaving the old secret in use.
    key.SetFromSecret(b31.begin(), b31.end(), false);
    EXPECT_FALSE(key.IsValid());
    key.SetFromSecret(b33.begin(), b33.end(), false);
    EXPECT_FALSE(key.IsValid());
    EXPECT_EQ(key.begin(), key.end());
}

TEST(KeySecret, CheckSignatureElementBounds)
{
    struct Case {
        Bytes bytes;
        bool fHalf;
        bool fExpected;
    };
    Bytes halfPlus1 = FromHex(strHalfOrder);
    // The last byte is a0, so adding one gives a1 and no carry is needed.
    halfPlus1.back()++;
    Bytes withZeros = FromHex("000001");
    // The bytes are one big-endian number of any length, and zero is refused even when it has no
    // bytes. The upper limit is n - 1, or half the order when fHalf is set, so halfPlus1 passes or
    // fails by that flag alone. The last two rows are both 33 bytes long: a leading 01 makes the
    // value too large, while a leading 00 leaves it at n - 1.
    const Case cases[] = {
        {{}, false, false},
        {{0x00}, false, false},
        {{0x00, 0x00}, true, false},
        {{0x01}, true, true},
        {withZeros, true, true},
        {FromHex(strHalfOrder), true, true},
        {halfPlus1, true, false},
        {halfPlus1, false, true},
        {FromHex(strOrderMinus1), false, true},
        {FromHex(strOrder), false, false},
        {FromHex("01" + strOrderMinus1), false, false},
        {FromHex("00" + strOrderMinus1), false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKey::CheckSignatureElement(c.bytes.data(), (int)c.bytes.size(), c.fHalf), c.fExpected)
            << ToHex(c.bytes.data(), c.bytes.size()) << " half=" << c.fHalf;
}

TEST(KeySecret, MakeNewKeyGivesAValidKeyOfTheAskedForm)
{
    CKey a, b;
    a.MakeNewKey(true);
    b.MakeNewKey(false);
    EXPECT_TRUE(a.IsValid());
    EXPECT_TRUE(a.IsCompressed());
    EXPECT_TRUE(b.IsValid());
    EXPECT_FALSE(b.IsCompressed());
    EXPECT_TRUE(CKey::Check(a.begin()));
    EXPECT_FALSE(a == b);
    // 33 bytes are a header and x; 65 are a header, x and y. The form chosen in MakeNewKey carries
    // over to the public key.
    EXPECT_EQ(a.GetPubKey().size(), 33u);
    EXPECT_EQ(b.GetPubKey().size(), 65u);
    CKey c = a;
    EXPECT_TRUE(c == a);
    EXPECT_TRUE(ECC_InitSanityCheck());
}

// ----- public keys -----

TEST(KeyPubKey, BasePointVectorsFromSec2)
{
    // d = 1 gives G, d = 2 gives 2G, d = n - 1 gives -G (same x, odd y).
    EXPECT_EQ(ToHex(KeyFromSecret("01", false).GetPubKey()), "04" + strGx + strGy);
    // The compressed header tells the parity of y. The y of G ends in b8 and that of 2G in 2a,
    // both even, so the header is 02. Negating G gives p - y, which is odd because p is odd, hence
    // 03 for n - 1.
    EXPECT_EQ(ToHex(KeyFromSecret("01", true).GetPubKey()), "02" + strGx);
    EXPECT_EQ(ToHex(KeyFromSecret("02", false).GetPubKey()), "04" + str2Gx + str2Gy);
    EXPECT_EQ(ToHex(KeyFromSecret("02", true).GetPubKey()), "02" + str2Gx);
    EXPECT_EQ(ToHex(KeyFromSecret(strOrderMinus1, true).GetPubKey()), "03" + strGx);
}

TEST(KeyPubKey, HeaderFixesTheLength)
{
    struct Case {
        unsigned char header;
        unsigned int nLen;
    };
    // 2 and 3 head compressed keys, 4 uncompressed ones, 6 and 7 the hybrid form, which is also 65
    // bytes long. The neighbours 1, 5 and 8 make sure that no wider range is accepted.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 33}, {3, 33}, {4, 65}, {5, 0}, {6, 65}, {7, 65}, {8, 0}, {0xFF, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(CPubKey::GetLen(c.header), c.nLen) << (int)c.header;
        // Headers without a length get a 33-byte buffer, a size that is fine for a compressed key,
        // so the header must be what refuses them.
        Bytes b(c.nLen ? c.nLen : 33, 0x11);
        b[0] = c.header;
        const CPubKey pubkey(b);
        EXPECT_EQ(pubkey.IsValid(), c.nLen != 0) << (int)c.header;
        EXPECT_EQ(pubkey.size(), c.nLen);
    }
    // A length other than the header's is refused.
    Bytes b(65, 0x11);
    b[0] = 2;
    EXPECT_FALSE(CPubKey(b).IsValid());
    EXPECT_FALSE(CPubKey(Bytes()).IsValid());
    // A default key holds 0xFF as its header, which the table above maps to length 0; that is how
    // an unset key is recognised.
    EXPECT_EQ(CPubKey()[0], 0xFF);
}

TEST(KeyPubKey, HybridFormVerifiesAndDecompresses)
{
    const CKey key = KeyFromSecret("02", false);
    const CPubKey full = key.GetPubKey();
    Bytes hybrid(full.begin(), full.end());
    hybrid[0] = 6 + (hybrid[64] & 1); // 2G has an even y: header 6
    const CPubKey pubHybrid(hybrid);
    ASSERT_TRUE(pubHybrid.IsFullyValid());
    const uint256 hash = HashOf("hybrid");
    Bytes sig;
    ASSERT_TRUE(key.Sign(hash, sig));
    EXPECT_TRUE(pubHybrid.Verify(hash, sig));
    CPubKey dec = pubHybrid;
    // A hybrid key already carries both coordinates. Decompress has to replace header 06 by 04,
    // after which the key equals the plain uncompressed one byte for byte.
    ASSERT_TRUE(dec.Decompress());
    EXPECT_EQ(dec, full);

    // The wrong parity header fails the library's hybrid check.
    hybrid[0] ^= 1;
    EXPECT_FALSE(CPubKey(hybrid).IsFullyValid());
    EXPECT_FALSE(CPubKey(hybrid).Verify(hash, sig));
}

TEST(KeyPubKey, DecompressAndFullValidity)
{
    const CKey key = KeyFromSecret("01", true);
    CPubKey pubkey = key.GetPubKey();
    ASSERT_TRUE(pubkey.IsFullyValid());
    ASSERT_TRUE(pubkey.Decompress());
    EXPECT_EQ(ToHex(pubkey), "04" + strGx + strGy);

    // x = 5 is not on the curve (5^3 + 7 = 132 is not a square mod p).
    Bytes bad(33, 0);
    bad[0] = 2;
    bad[32] = 5;
    CPubKey pubBad(bad);
    // Header and length agree, which is all that IsValid asks. The curve is consulted by
    // IsFullyValid and Decompress, so a key read from outside can be valid here and still be
    // unusable.
    EXPECT_TRUE(pubBad.IsValid());
    EXPECT_FALSE(pubBad.IsFullyValid());
    EXPECT_FALSE(pubBad.Decompress());
    EXPECT_EQ(pubBad, CPubKey(bad)); // unchanged
}

TEST(KeyPubKey, IdentifiersDifferBetweenForms)
{
    const CKey keyC = KeyFromSecret("01", true);
    const CKey keyU = KeyFromSecret("01", false);
    const CPubKey pubC = keyC.GetPubKey(), pubU = keyU.GetPubKey();
    // The identifier is a hash of the encoded bytes, so one secret has two identifiers, depending
    // on the form of its public key. Whoever looks a key up by identifier must keep the form with
    // the secret.
    EXPECT_NE(pubC.GetID(), pubU.GetID());
    EXPECT_EQ(pubC.GetID(), CKeyID(Hash160(pubC.begin(), pubC.end())));
    EXPECT_EQ(pubU.GetHash(), Hash(pubU.begin(), pubU.end()));
}

TEST(KeyPubKey, EqualityAndOrderLookAtTheEncodedBytes)
{
    const CPubKey a = KeyFromSecret("01", true).GetPubKey();     // 02 79...
    const CPubKey b = KeyFromSecret("02", true).GetPubKey();     // 02 c6...
    const CPubKey c = KeyFromSecret(strOrderMinus1, true).GetPubKey(); // 03 79...
    const CPubKey u = KeyFromSecret("01", false).GetPubKey();    // 04 ...
    // The headers are equal here, so the next byte decides: 79 is below c6. In the following check
    // header 02 against 03 settles the order, although c6 is above 79.
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c); // header first
    EXPECT_TRUE(c < u);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(a == KeyFromSecret("01", true).GetPubKey());
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(CPubKey() == CPubKey());
}

// ----- public key serialization -----

Bytes EncodePub(const CPubKey& pubkey)
{
    CDataStream ss(STREAM_DISK, 160100);
    ss << pubkey;
    return Bytes(ss.begin(), ss.end());
}

TEST(KeyPubKeySerialize, LengthThenBytes)
{
    const CPubKey pubC = KeyFromSecret("01", true).GetPubKey();
    const Bytes enc = EncodePub(pubC);
    // One length byte and the 33 bytes of the key.
    ASSERT_EQ(enc.size(), 34u);
    EXPECT_EQ(enc[0], 33);
    EXPECT_EQ(GetSerializeSize(pubC, STREAM_DISK, 0), 34u);
    // An invalid key is written as a bare zero length. With braces this is one byte of value 0,
    // whereas Bytes(0) would be empty.
    EXPECT_EQ(EncodePub(CPubKey()), Bytes{0});

    CDataStream ss(enc, STREAM_DISK, 160100);
    CPubKey back;
    ss >> back;
    EXPECT_EQ(back, pubC);
    EXPECT_TRUE(ss.empty());
}

TEST(KeyPubKeySerialize, OverlongLengthIsSkippedAndInvalid)
{
    // A length of 66 is one more than the longest key. The braces make a single byte, and the
    // resize below adds 66 payload bytes to it.
    Bytes enc{66};
    enc.resize(67, 0x04);
    enc.push_back(0xAB); // the byte after the key
    CDataStream ss(enc, STREAM_DISK, 160100);
    CPubKey pubkey = KeyFromSecret("01", true).GetPubKey();
    // The reader has to consume all 66 bytes even though it keeps none; otherwise the next field
    // in the stream would be read from the wrong place. The 0xAB left over proves the position.
    ss >> pubkey;
    EXPECT_FALSE(pubkey.IsValid());
    ASSERT_EQ(ss.size(), 1u);
    EXPECT_EQ((unsigned char)ss[0], 0xAB);
}

TEST(KeyPubKeySerialize, LengthDisagreeingWithHeaderLeavesNoStaleBytes)
{
    const CPubKey full = KeyFromSecret("01", false).GetPubKey();
    struct Case {
        Bytes enc;
    };
    // The braces hold two bytes, the length 33 and the header 4; the resize fills the rest up to
    // one length byte plus 33.
    Bytes shortFor65{33, 0x04};
    shortFor65.resize(34, 0x22); // header 4 calls for 65 bytes, only 33 given
    Bytes longFor33{65, 0x02};
    longFor33.resize(66, 0x33); // header 2 with 65 bytes
    Bytes badHeader{33, 0x05};
    badHeader.resize(34, 0x44);
    // The last two cases are an empty key, which is a zero length alone, and a length of 1 with
    // nothing but the header 2.
    const Case cases[] = {{shortFor65}, {longFor33}, {badHeader}, {{0}}, {{1, 0x02}}};
    for (const Case& c : cases) {
        CPubKey pubkey = full; // a previous value whose bytes must not survive
        CDataStream ss(c.enc, STREAM_DISK, 160100);
        ss >> pubkey;
        EXPECT_TRUE(ss.empty());
        EXPECT_FALSE(pubkey.IsValid());
        EXPECT_EQ(pubkey[0], 0xFF);
        // Reads the whole 65-byte buffer by index, beyond what size() reports for an invalid key,
        // since leftovers there would not show in a comparison of encoded bytes.
        for (unsigned int i = 1; i < 65; i++)
            ASSERT_EQ(pubkey[i], 0) << "stale byte at " << i;
        EXPECT_EQ(EncodePub(pubkey), Bytes{0});
    }
}

TEST(KeyPubKeySerialize, ShorterValidKeyClearsTheTailOfALongerOne)
{
    const CPubKey full = KeyFromSecret("01", false).GetPubKey();
    const CPubKey comp = KeyFromSecret("01", true).GetPubKey();
    CPubKey pubkey = full;
    CDataStream ss(EncodePub(comp), STREAM_DISK, 160100);
    ss >> pubkey;
    EXPECT_EQ(pubkey, comp);
    // Positions 33 to 64 held y of the longer key. They lie past the end of the compressed key, so
    // they have to be checked one by one.
    for (unsigned int i = 33; i < 65; i++)
        ASSERT_EQ(pubkey[i], 0);
}

// ----- the wallet's DER private key -----

struct ParsedDER {
    // Stays null when OpenSSL refuses the bytes, so users of this struct check it before going
    // further.
    EC_KEY* pkey = nullptr;
    explicit ParsedDER(const CPrivKey& der)
    {
        const unsigned char* p = der.data();
        // With a null first argument the library allocates the key, which the destructor then
        // frees; EC_KEY_free accepts null after a refusal.
        pkey = d2i_ECPrivateKey(nullptr, &p, der.size());
        if (pkey != nullptr) {
            EXPECT_EQ(p, der.data() + der.size()); // consumed exactly
        }
    }
    ~ParsedDER() { EC_KEY_free(pkey); }
};

TEST(KeyPrivKey, SizesAndOpenSSLReadsItBack)
{
    // A fixed seed gives the same secrets on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (bool fCompressed : {false, true}) {
        for (int i = 0; i < 8; i++) {
            Bytes secret(32);
            for (auto& x : secret)
                x = (unsigned char)rng();
            // The expected sizes below hold for a secret that fills all 32 bytes; a leading zero
            // byte would shorten the encoding. The cap of 0x7F keeps the value below the order,
            // which starts with ff.
            secret[0] = (unsigned char)(1 + rng() % 0x7F); // first byte non-zero, below n
            CKey key;
            key.SetFromSecret(secret.begin(), secret.end(), fCompressed);
            ASSERT_TRUE(key.IsValid());
            const CPrivKey der = key.GetPrivKey();
            // The uncompressed form is 65 bytes longer: 32 for y in the base point, 32 for y in
            // the public point, and one because the outer length grows from 211 to 275 and then
            // needs two bytes after its marker.
            EXPECT_EQ(der.size(), fCompressed ? 214u : 279u);

            ParsedDER parsed(der);
            ASSERT_NE(parsed.pkey, nullptr);
            // Checks that the point lies on the curve and, as a private part is present, that it
            // equals the secret times the base point.
            EXPECT_EQ(EC_KEY_check_key(parsed.pkey), 1);
            // The explicit parameters are secp256k1's.
            EC_GROUP* named = EC_GROUP_new_by_curve_name(NID_secp256k1);
            // EC_GROUP_cmp returns 0 when the groups are equal.
            EXPECT_EQ(EC_GROUP_cmp(EC_KEY_get0_group(parsed.pkey), named, nullptr), 0);
            EC_GROUP_free(named);
            unsigned char d[32];
            // Pads with zeros on the left to exactly 32 bytes, so the result can be compared with
            // the secret directly.
            ASSERT_EQ(BN_bn2binpad(EC_KEY_get0_private_key(parsed.pkey), d, 32), 32);
            EXPECT_EQ(Bytes(d, d + 32), secret);
            // Its public point, in the key's form.
            const CPubKey pubkey = key.GetPubKey();
            unsigned char pub[65];
            const size_t nPub = EC_POINT_point2oct(EC_KEY_get0_group(parsed.pkey), EC_KEY_get0_public_key(parsed.pkey),
                                                   fCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED, pub, 65, nullptr);
            EXPECT_EQ(Bytes(pub, pub + nPub), Bytes(pubkey.begin(), pubkey.end()));
            EXPECT_EQ(EC_KEY_get_conv_form(parsed.pkey), fCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);

            CKey back;
            ASSERT_TRUE(back.SetPrivKey(der, fCompressed));
            EXPECT_TRUE(back == key);
        }
    }
}

TEST(KeyPrivKey, FixedLayoutOfSecretOne)
{
    // The secret 1 has 31 leading zero bytes, so its octet string is one byte long and
    // every enclosing length shrinks by 31.
    const CPrivKey der = KeyFromSecret("01", true).GetPrivKey();
    // 183 bytes in all: 30 81 b4 takes three, and b4 announces the remaining 180.
    ASSERT_EQ(der.size(), 214u - 31);
    const std::string hex = ToHex(der.data(), der.size());
    EXPECT_EQ(hex.substr(0, 22), "3081b4020101040101a081"); // SEQUENCE, version 1, secret 01, [0]
    EXPECT_NE(hex.find("06072a8648ce3d0101022100fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"), std::string::npos);
    EXPECT_NE(hex.find("3006040100040107"), std::string::npos); // a = 0, b = 7 as single bytes
    EXPECT_NE(hex.find("0421" "02" + strGx), std::string::npos); // base point, compressed
    // 02 21 00 is an INTEGER of 33 bytes. The extra 00 is needed because the top bit of the order
    // is set, and DER would otherwise read it as negative.
    EXPECT_NE(hex.find("022100" + strOrder + "020101"), std::string::npos); // order, cofactor 1
    // The last 38 bytes are a1 24, 03 22, a 00 for the number of unused bits in the BIT STRING,
    // and the 33-byte point.
    EXPECT_EQ(hex.substr(hex.size() - 2 * 38), "a12403220002" + strGx); // [1] public point

    ParsedDER parsed(der);
    ASSERT_NE(parsed.pkey, nullptr);
    EXPECT_EQ(EC_KEY_check_key(parsed.pkey), 1);
    CKey back;
    ASSERT_TRUE(back.SetPrivKey(der, true));
    EXPECT_TRUE(back == KeyFromSecret("01", true));
}

// The whole encoding of the secret one in both forms, field by field (RFC 5915 with the
// explicit parameters of SEC 1): a stored key record holds exactly these bytes.
TEST(KeyPrivKey, WholeLayoutOfSecretOne)
{
    const std::string strPrime = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";
    // 2c is 44: nine bytes for the object identifier of a prime field and 35 for the prime with
    // its leading 00.
    const std::string strFieldID = "302c" "06072a8648ce3d0101" "022100" + strPrime;
    const std::string strCurve = "3006" "040100" "040107";
    const std::string strOrderAndCofactor = "022100" + strOrder + "020101";
    // The heads differ by 64, from b4 (180) to f4 (244), because the base point and the public
    // point each gain a 32-byte y.
    struct Case {
        bool fCompressed;
        std::string strHeads, strBase, strPub;
    } cases[] = {
        {true, "3081b4", "0421" "02" + strGx, "a124" "0322" "00" "02" + strGx},
        {false, "3081f4", "0441" "04" + strGx + strGy, "a144" "0342" "00" "04" + strGx + strGy},
    };
    // A length of 128 to 255 bytes: 0x81 and the one byte.
    auto longLength = [](const std::string& strContent) {
        // The count has to fit one byte, so the content may not exceed 255 bytes; two hex digits
        // make one byte.
        const unsigned char n = (unsigned char)(strContent.size() / 2);
        return "81" + ToHex(&n, 1);
    };
    for (const Case& c : cases) {
        // Worked through for the compressed form: 3 + 46 + 8 + 35 + 38 = 130 bytes of parameters.
        // The SEQUENCE around them makes 133 and the [0] wrapper 136. With 6 bytes before and 38
        // after, that gives 180, the b4 in strHeads.
        const std::string strParams = "020101" + strFieldID + strCurve + c.strBase + strOrderAndCofactor;
        const std::string strParamsSeq = "30" + longLength(strParams) + strParams;
        const std::string strField0 = "a0" + longLength(strParamsSeq) + strParamsSeq;
        const std::string strExpected = c.strHeads + "020101" "040101" + strField0 + c.strPub;
        const CPrivKey der = KeyFromSecret("01", c.fCompressed).GetPrivKey();
        EXPECT_EQ(ToHex(der.data(), der.size()), strExpected) << c.fCompressed;
        // The same bytes when the caller hands in the public key it derived.
        const CKey key = KeyFromSecret("01", c.fCompressed);
        EXPECT_TRUE(key.GetPrivKey(key.GetPubKey()) == der) << c.fCompressed;
    }
}

// Lets OpenSSL encode the same secret, with the curve either named by its identifier or spelled
// out in full. The key must be valid, because 32 bytes are read from begin().
CPrivKey OpenSSLDER(const CKey& key, bool fNamed)
{
    EC_KEY* pkey = EC_KEY_new_by_curve_name(NID_secp256k1);
    BIGNUM* d = BN_bin2bn(key.begin(), 32, nullptr);
    EC_KEY_set_private_key(pkey, d);
    EC_POINT* pub = EC_POINT_new(EC_KEY_get0_group(pkey));
    // With the two middle operands null this computes d times the base point. OpenSSL does not
    // derive the public point when the private key is set.
    EC_POINT_mul(EC_KEY_get0_group(pkey), pub, d, nullptr, nullptr, nullptr);
    EC_KEY_set_public_key(pkey, pub);
    // Must come before both encoding calls, as it decides the length as well as the content.
    EC_KEY_set_asn1_flag(pkey, fNamed ? OPENSSL_EC_NAMED_CURVE : OPENSSL_EC_EXPLICIT_CURVE);
    CPrivKey der(i2d_ECPrivateKey(pkey, nullptr));
    unsigned char* p = der.data();
    i2d_ECPrivateKey(pkey, &p);
    EC_POINT_free(pub);
    BN_free(d);
    EC_KEY_free(pkey);
    return der;
}

TEST(KeyPrivKey, ReadsTheLibrarysOwnForms)
{
    const CKey key = KeyFromSecret("3c6a1f18dd4e66ee0805801e2c4f81cbd5637bee690821d8d0fdd3d70451aa6d", false);
    for (bool fNamed : {true, false}) {
        CKey back;
        // Both encodings must be readable, not just the explicit one that GetPrivKey writes, so
        // that keys saved by other OpenSSL code can be loaded.
        ASSERT_TRUE(back.SetPrivKey(OpenSSLDER(key, fNamed), false)) << fNamed;
        EXPECT_TRUE(back == key);
    }
}

TEST(KeyPrivKey, RefusedInputLeavesTheKeyAsItWas)
{
    const CKey orig = KeyFromSecret("02", true);
    CPrivKey der = KeyFromSecret("03", true).GetPrivKey();

    // Public point that is not d*G: the consistency check fails.
    CPrivKey wrongPub = der;
    const CPrivKey der2 = KeyFromSecret("02", true).GetPrivKey();
    // The compressed public point is the last 33 bytes of the encoding. This puts 2G behind the
    // secret 3, which leaves the DER well formed and the pair inconsistent.
    std::copy(der2.end() - 33, der2.end(), wrongPub.end() - 33);

    // A key on another curve.
    EC_KEY* p256 = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(p256);
    CPrivKey other(i2d_ECPrivateKey(p256, nullptr));
    unsigned char* p = other.data();
    i2d_ECPrivateKey(p256, &p);
    EC_KEY_free(p256);

    // In order: no bytes, a cut-off encoding, the mismatched pair, the foreign curve, and ten
    // bytes of 0x30, a SEQUENCE tag whose length runs past the end.
    const CPrivKey cases[] = {CPrivKey(), CPrivKey(der.begin(), der.begin() + 100), wrongPub, other, CPrivKey(10, 0x30)};
    for (const CPrivKey& c : cases) {
        CKey key = orig;
        EXPECT_FALSE(key.SetPrivKey(c, true));
        EXPECT_TRUE(key == orig);
        EXPECT_FALSE(key.Load(c, key.GetPubKey(), false));
        EXPECT_TRUE(key == orig);
    }
    // Skipping the check still refuses a key of another curve.
    CKey key = orig;
    EXPECT_FALSE(key.Load(other, CPubKey(), true));
    EXPECT_TRUE(key == orig);
}

TEST(KeyPrivKey, LoadComparesThePublicKeyUnlessSkipped)
{
    const CKey key = KeyFromSecret("1234", false);
    const CPrivKey der = key.GetPrivKey();
    const CPubKey pubOther = KeyFromSecret("5678", true).GetPubKey();

    CKey a;
    EXPECT_TRUE(a.Load(der, key.GetPubKey(), false));
    EXPECT_TRUE(a == key);

    CKey b;
    EXPECT_TRUE(b.Load(der, pubOther, true)); // skip-check accepts a foreign public key
    EXPECT_TRUE(b.IsValid());
    EXPECT_TRUE(b.IsCompressed()); // taken from the 33-byte public key

    CKey c;
    // The encoding itself is good, so the secret is loaded before the public keys are compared. A
    // caller must therefore go by the return value: after false, IsValid() may still be true,
    // unlike the refused encodings in the test above, which leave the key untouched.
    EXPECT_FALSE(c.Load(der, pubOther, false));
    EXPECT_TRUE(c.IsValid()); // still set
    EXPECT_EQ(Bytes(c.begin(), c.end()), Bytes(key.begin(), key.end()));
}

// ----- DER signatures -----

TEST(KeySign, SignaturesVerifyHereAndInOpenSSLAndAreLowS)
{
    CKey keyC, keyU;
    keyC.MakeNewKey(true);
    keyU.MakeNewKey(false);
    for (const CKey* key : {&keyC, &keyU}) {
        const CPubKey pubkey = key->GetPubKey();
        OpenSSLPub ossl(pubkey);
        for (int i = 0; i < 16; i++) {
            const uint256 hash = HashOf("message " + std::to_string(i));
            Bytes sig;
            ASSERT_TRUE(key->Sign(hash, sig));
            // Two INTEGERs of up to 33 bytes give 2 + 35 + 35 = 72. A low S needs no leading 00,
            // so signatures made here come to 71 at most.
            EXPECT_LE(sig.size(), 72u);
            EXPECT_TRUE(pubkey.Verify(hash, sig));
            // ECDSA_verify returns 0 for a bad signature and -1 for an error, so the result is
            // compared with 1 and not just tested for non-zero.
            EXPECT_EQ(ECDSA_verify(0, hash.begin(), 32, sig.data(), (int)sig.size(), ossl.pkey), 1);
            EXPECT_FALSE(pubkey.Verify(HashOf("other"), sig));
            std::string r, s;
            ParseSig(sig, r, s);
            EXPECT_TRUE(BnLess(s, strHalfOrder, true)) << s;
        }
    }
}

// Holds because the nonce is not derived from key and hash alone. A change to purely deterministic
// nonces would make the two signatures equal and fail this test.
TEST(KeySign, SameHashTwiceGivesDifferentSignatures)
{
    const CKey key = KeyFromSecret("01", true);
    const uint256 hash = HashOf("twice");
    Bytes a, b;
    ASSERT_TRUE(key.Sign(hash, a));
    ASSERT_TRUE(key.Sign(hash, b));
    EXPECT_NE(a, b);
}

TEST(KeySign, InvalidKeySignsNothing)
{
    CKey key;
    // Recognisable content, to show that a failed Sign does not clear or overwrite the caller's
    // buffer.
    Bytes sig{1, 2, 3};
    EXPECT_FALSE(key.Sign(HashOf("x"), sig));
    EXPECT_EQ(sig, (Bytes{1, 2, 3}));
    EXPECT_FALSE(key.SignCompact(HashOf("x"), sig));
}

TEST(KeySign, VerifyTakesHighSButOnlyCanonicalDER)
{
    const CKey key = KeyFromSecret("abcdef", true);
    const CPubKey pubkey = key.GetPubKey();
    const uint256 hash = HashOf("high");
    Bytes sig;
    ASSERT_TRUE(key.Sign(hash, sig));
    std::string r, s;
    ParseSig(sig, r, s);

    // n - s: the same signature with high S still verifies here.
    BIGNUM *bnS = nullptr, *bnN = nullptr;
    BN_hex2bn(&bnS, s.c_str());
    BN_hex2bn(&bnN, strOrder.c_str());
    // Negating S negates the point that verification computes. That leaves its x coordinate the
    // same, and x is what gets compared with r, so both values of S are good for one message.
    BN_sub(bnS, bnN, bnS);
    char* hs = BN_bn2hex(bnS);
    const Bytes sigHigh = MakeSig(r, hs);
    OPENSSL_free(hs);
    BN_free(bnS);
    BN_free(bnN);
    EXPECT_TRUE(pubkey.Verify(hash, sigHigh));

    Bytes trailing = sig;
    trailing.push_back(0);
    Bytes longForm = sig; // 30 LL -> 30 81 LL: a non-minimal length
    longForm.insert(longForm.begin() + 1, 0x81);
    // Each of these must be refused: no bytes, an extra byte at the end, a length not in its
    // shortest form, a missing last byte, and a SEQUENCE that claims more than it holds.
    const Bytes cases[] = {Bytes(), trailing, longForm, Bytes(sig.begin(), sig.end() - 1), Bytes(72, 0x30)};
    for (const Bytes& c : cases)
        EXPECT_FALSE(pubkey.Verify(hash, c)) << ToHex(c.data(), c.size());
    // Verify on an invalid public key returns false, whereas using an invalid private key for
    // GetPubKey ends the program.
    EXPECT_FALSE(CPubKey().Verify(hash, sig));
}

TEST(KeySign, EnsureLowSAtTheHalfOrder)
{
    // EnsureLowS is about S, so any small r will do.
    const std::string r = "01";
    std::string halfPlus1;
    {
        BIGNUM* bn = nullptr;
        BN_hex2bn(&bn, strHalfOrder.c_str());
        BN_add_word(bn, 1);
        char* h = BN_bn2hex(bn);
        halfPlus1 = h;
        OPENSSL_free(h);
        BN_free(bn);
    }
    // The smallest high value. n minus it is exactly half the order, the largest low value.
    Bytes sig = MakeSig(r, halfPlus1);
    ASSERT_TRUE(EnsureLowS(sig));
    std::string rOut, sOut;
    ParseSig(sig, rOut, sOut);
    // Two comparisons by value stand in for equality, since the hex texts differ in letter case.
    EXPECT_TRUE(BnLess(sOut, strHalfOrder, true) && BnLess(strHalfOrder, sOut, true)); // == floor(n/2)

    // S at the limit is already low, so the signature must come back byte for byte as it was.
    Bytes sigHalf = MakeSig(r, strHalfOrder);
    const Bytes before = sigHalf;
    ASSERT_TRUE(EnsureLowS(sigHalf));
    EXPECT_EQ(sigHalf, before);

    // n - 1 becomes 1: the encoding shrinks.
    Bytes sigMax = MakeSig(r, strOrderMinus1);
    ASSERT_TRUE(EnsureLowS(sigMax));
    EXPECT_EQ(sigMax, MakeSig(r, "01"));

    // The junk is well-formed DER, a SEQUENCE holding a NULL, but has no INTEGERs, so it parses as
    // a structure and fails as a signature.
    Bytes empty, junk{0x30, 0x02, 0x05, 0x00};
    EXPECT_FALSE(EnsureLowS(empty));
    EXPECT_FALSE(EnsureLowS(junk));
}

// ----- compact signatures -----

TEST(KeyCompact, SignRecoverAndHeaderRules)
{
    for (bool fCompressed : {true, false}) {
        CKey key;
        key.MakeNewKey(fCompressed);
        const CPubKey pubkey = key.GetPubKey();
        const uint256 hash = HashOf("compact");
        Bytes sig;
        ASSERT_TRUE(key.SignCompact(hash, sig));
        ASSERT_EQ(sig.size(), 65u);
        // The first byte is 27 plus a recovery id from 0 to 3, plus 4 for a compressed key. That
        // gives 27 to 30 and 31 to 34.
        const int nBase = fCompressed ? 31 : 27;
        EXPECT_GE(sig[0], nBase);
        EXPECT_LE(sig[0], nBase + 3);

        CPubKey rec;
        ASSERT_TRUE(rec.RecoverCompact(hash, sig));
        EXPECT_EQ(rec, pubkey);
        EXPECT_EQ(rec.GetID(), pubkey.GetID());
        EXPECT_TRUE(pubkey.VerifyCompact(hash, sig));
        EXPECT_FALSE(pubkey.VerifyCompact(HashOf("other"), sig));

        // The other form of the header recovers the same point with another identifier.
        Bytes sigOther = sig;
        // Adding or taking away 4 switches the form and keeps the recovery id, so r, s and the
        // point they lead to stay the same.
        sigOther[0] = fCompressed ? sig[0] - 4 : sig[0] + 4;
        CPubKey recOther;
        ASSERT_TRUE(recOther.RecoverCompact(hash, sigOther));
        EXPECT_NE(recOther.GetID(), pubkey.GetID());
        EXPECT_EQ(recOther.IsCompressed(), !fCompressed);
        CPubKey a = recOther, b = pubkey;
        // The two keys differ in form, so they are brought to the uncompressed encoding before
        // comparing; equality looks at encoded bytes.
        a.Decompress();
        b.Decompress();
        EXPECT_EQ(a, b);
        // VerifyCompact encodes in the key's own form; the header bit plays no part.
        EXPECT_TRUE(pubkey.VerifyCompact(hash, sigOther));
    }
}

TEST(KeyCompact, RefusedHeadersAndSizesLeaveTheKeyUnchanged)
{
    const CKey key = KeyFromSecret("77", true);
    const uint256 hash = HashOf("headers");
    Bytes sig;
    ASSERT_TRUE(key.SignCompact(hash, sig));
    const CPubKey orig = KeyFromSecret("01", false).GetPubKey();
    // 26 and 35 lie just outside the range 27 to 34. 30 and 34 lie inside it but carry id 3, which
    // in ECDSA recovery stands for a point whose x was r plus the order. That sum stays below the
    // field prime only if r is under about 2^128, which a normal signature practically never has.
    for (int header : {0, 26, 30, 34, 35, 59, 255}) {
        Bytes s = sig;
        s[0] = (unsigned char)header;
        CPubKey pubkey = orig;
        EXPECT_FALSE(pubkey.RecoverCompact(hash, s)) << header;
        EXPECT_EQ(pubkey, orig);
        EXPECT_FALSE(key.GetPubKey().VerifyCompact(hash, s));
    }
    // One byte less and one more than the required 65, and nothing at all.
    for (size_t n : {0, 64, 66}) {
        Bytes s = sig;
        s.resize(n, 0);
        CPubKey pubkey = orig;
        EXPECT_FALSE(pubkey.RecoverCompact(hash, s)) << n;
        EXPECT_EQ(pubkey, orig);
    }
    // r = 0 has no inverse; with id 2, r + 2n of an all-ones r lies beyond the field prime.
    Bytes zeroR = sig;
    // Bytes 1 to 32 are r and bytes 33 to 64 are s.
    std::fill(zeroR.begin() + 1, zeroR.begin() + 33, 0);
    CPubKey pubkey = orig;
    EXPECT_FALSE(pubkey.RecoverCompact(hash, zeroR));
    Bytes bigR = sig;
    bigR[0] = 27 + 2 + 4;
    std::fill(bigR.begin() + 1, bigR.begin() + 33, 0xFF);
    EXPECT_FALSE(pubkey.RecoverCompact(hash, bigR));
    EXPECT_EQ(pubkey, orig);
}

// ----- signed messages -----

TEST(KeyMessage, HashOfTheEmptyMessage)
{
    // Pins the length, because the prefix byte 0x18 below is 24 written out by hand. A change to
    // the text needs both adjusted.
    EXPECT_EQ(strMessageMagic.size(), 24u);
    std::string pre;
    // Magic and message each carry a length prefix in the hashed data; for the empty message that
    // is the single byte 00.
    pre += (char)0x18;
    pre += strMessageMagic;
    pre += (char)0x00;
    unsigned char h1[32], h2[32];
    // The message hash is SHA-256 applied twice, rebuilt here with OpenSSL alone.
    SHA256((const unsigned char*)pre.data(), pre.size(), h1);
    SHA256(h1, 32, h2);
    const uint256 hash = GetSignedMessageHash("");
    EXPECT_EQ(Bytes(hash.begin(), hash.end()), Bytes(h2, h2 + 32));
}

TEST(KeyMessage, SignAndVerifyByKeyIdentifier)
{
    for (bool fCompressed : {true, false}) {
        CKey key;
        key.MakeNewKey(fCompressed);
        const std::string msg(300, 'm'); // a length of the 3-byte form
        Bytes sig;
        ASSERT_TRUE(key.SignCompact(GetSignedMessageHash(msg), sig));
        CPubKey rec;
        ASSERT_TRUE(rec.RecoverCompact(GetSignedMessageHash(msg), sig));
        EXPECT_EQ(rec.GetID(), key.GetPubKey().GetID());
        CPubKey recWrong;
        // Recovery succeeds for a wrong message too, but gives some other key. A successful
        // RecoverCompact proves nothing by itself; the identifier has to be compared with the
        // expected one.
        ASSERT_TRUE(recWrong.RecoverCompact(GetSignedMessageHash(msg + "!"), sig));
        EXPECT_NE(recWrong.GetID(), key.GetPubKey().GetID());
    }
}

// ----- extended keys -----

// The hierarchical deterministic scheme's published test vector 1, from its master key
// (chain m), to m/0' and m/0'/1.
const char* strMasterKey = "e8fbcd77ff32d8be5dffe7cd951518340cae3a9a6acdbe9eeb7ee4f283f8348e";
const char* strMasterCC = "873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508";
const char* strMasterPub = "0339a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c2";
const char* str0HKey = "edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea";
const char* str0HCC = "47fdacbd0f1097043b78c63c20c34ef4ed9a111d980047ad16282c7ae6236141";
const char* str0HPub = "035a784662a4a20a65bf6aab9ae98a6c068a81c52e4b032c0fb5400c706cfccc56";
const char* str0H1Key = "3c6a1f18dd4e66ee0805801e2c4f81cbd5637bee690821d8d0fdd3d70451aa6d";
const char* str0H1CC = "2a7857631386ba23dacac34180dd1983734e444fdbf774041578e9b6adb37c19";
const char* str0H1Pub = "03501e454bf00751f24b1b489aa925215d66af2234e3891c3b21a52bedb3cd711c";

CExtKey MasterOfVector1()
{
    // Sets secret and chain code directly, not through SetMaster, because the HMAC key used there
    // is not the one behind the published vector and would lead to another master.
    CExtKey master;
    master.key = KeyFromSecret(strMasterKey, true);
    const Bytes cc = FromHex(strMasterCC);
    memcpy(master.vchChainCode, cc.data(), 32);
    return master;
}

TEST(KeyExtended, DerivationMatchesTheTestVector)
{
    const CExtKey master = MasterOfVector1();
    EXPECT_EQ(ToHex(master.key.GetPubKey()), strMasterPub);

    CExtKey m0H, m0H1;
    // The top bit of the index marks a hardened child, so this is m/0'. It can be derived from the
    // private key only.
    ASSERT_TRUE(master.Derive(m0H, 0x80000000));
    EXPECT_EQ(ToHex(m0H.key.begin(), 32), str0HKey);
    EXPECT_EQ(ToHex(m0H.vchChainCode, 32), str0HCC);
    EXPECT_EQ(ToHex(m0H.key.GetPubKey()), str0HPub);
    // The first four bytes of the parent's key identifier, so this value belongs to the master and
    // not to the child.
    EXPECT_EQ(ToHex(m0H.vchFingerprint, 4), "3442193e");
    EXPECT_EQ(m0H.nDepth, 1);
    EXPECT_EQ(m0H.nChild, 0x80000000u);
    EXPECT_TRUE(m0H.key.IsCompressed());

    // Index 1 has the top bit clear, which is what lets the public derivation further down reach
    // the same child.
    ASSERT_TRUE(m0H.Derive(m0H1, 1));
    EXPECT_EQ(ToHex(m0H1.key.begin(), 32), str0H1Key);
    EXPECT_EQ(ToHex(m0H1.vchChainCode, 32), str0H1CC);
    EXPECT_EQ(m0H1.nDepth, 2);

    // The public derivation of a non-hardened child gives the same key and chain code.
    const CExtPubKey pub0H = m0H.Neuter();
    CExtPubKey pub0H1;
    ASSERT_TRUE(pub0H.Derive(pub0H1, 1));
    EXPECT_EQ(ToHex(pub0H1.pubkey), str0H1Pub);
    EXPECT_TRUE(pub0H1 == m0H1.Neuter());
}

TEST(KeyExtended, EncodeDecodeRoundTrip)
{
    CExtKey m0H;
    ASSERT_TRUE(MasterOfVector1().Derive(m0H, 0x80000000));
    // 74 bytes: depth at 0, parent fingerprint at 1, child number at 5 with the high byte first,
    // chain code at 9, and 33 bytes of key at 41. A secret has 32 bytes, so it starts at 42 behind
    // a 00; a public key fills all 33.
    unsigned char code[74];
    m0H.Encode(code);
    EXPECT_EQ(code[0], 1);
    EXPECT_EQ(ToHex(code + 1, 4), "3442193e");
    EXPECT_EQ(ToHex(code + 5, 4), "80000000");
    EXPECT_EQ(code[41], 0);
    CExtKey back;
    back.Decode(code);
    EXPECT_TRUE(back == m0H);

    const CExtPubKey pub = m0H.Neuter();
    pub.Encode(code);
    EXPECT_EQ(ToHex(code + 41, 33), str0HPub);
    CExtPubKey pubBack;
    pubBack.Decode(code);
    EXPECT_TRUE(pubBack == pub);

    // A secret outside 1..n-1 or a header that does not call for 33 bytes decodes invalid.
    memset(code + 42, 0, 32);
    back.Decode(code);
    EXPECT_FALSE(back.key.IsValid());
    // Encodes again because the memset wiped x; the header is then the one thing wrong. Header 4
    // calls for 65 bytes, and the slot has 33.
    pub.Encode(code);
    code[41] = 4;
    pubBack.Decode(code);
    EXPECT_FALSE(pubBack.pubkey.IsValid());
}

TEST(KeyExtended, SetMasterIsHmacSha512WithTheSeedKey)
{
    const Bytes seed = FromHex("000102030405060708090a0b0c0d0e0f");
    unsigned char ref[64];
    unsigned int nRef = 0;
    HMAC(EVP_sha512(), "Tovisan seed", 12, seed.data(), seed.size(), ref, &nRef);
    ASSERT_EQ(nRef, 64u);
    CExtKey master;
    // A non-zero depth, to show that SetMaster resets the fields of a used object.
    master.nDepth = 9;
    master.SetMaster(seed.data(), seed.size());
    ASSERT_TRUE(master.key.IsValid());
    EXPECT_TRUE(master.key.IsCompressed());
    // The first half of the 64-byte HMAC is the secret, the second half the chain code.
    EXPECT_EQ(Bytes(master.key.begin(), master.key.end()), Bytes(ref, ref + 32));
    EXPECT_EQ(Bytes(master.vchChainCode, master.vchChainCode + 32), Bytes(ref + 32, ref + 64));
    EXPECT_EQ(master.nDepth, 0);
    EXPECT_EQ(master.nChild, 0u);
}

// ----- preconditions -----

TEST(KeyDeathTest, UsingAnInvalidKeyStopsTheProgram)
{
    // This style starts the test binary afresh for each death test instead of carrying on from a
    // fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CKey key;
    // The second argument is a pattern for what the dying process writes to stderr. It matches the
    // text of the failed condition, so rewording that condition in the key code breaks the test.
    EXPECT_DEATH(key.GetPubKey(), "fValid");
    EXPECT_DEATH(key.GetPrivKey(), "fValid");
    // This key is valid, so the compressed form is the condition that fails: child derivation is
    // defined over the 33-byte public key.
    CKey uncompressed = KeyFromSecret("01", false);
    CKey child;
    unsigned char cc[32] = {}, ccOut[32];
    EXPECT_DEATH(uncompressed.Derive(child, ccOut, 0, cc), "IsCompressed\\(\\)");
    // Valid and compressed, so the hardened index is what stops it.
    const CPubKey pubkey = KeyFromSecret("01", true).GetPubKey();
    CPubKey pubChild;
    EXPECT_DEATH(pubkey.Derive(pubChild, ccOut, 0x80000000, cc), "\\(nChild >> 31\\) == 0");
}

// ----- random input -----

TEST(KeyRandomInput, EveryReaderFailsCleanly)
{
    // The seed is fixed, so a failing input comes up again on the next run, as long as the order
    // of the rng calls stays the same. Signing draws other randomness, so sigGood varies. Many
    // results below are ignored on purpose: the point is that the calls return.
    std::mt19937 rng(424242);
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = (unsigned char)rng();
        return b;
    };
    const CKey key = KeyFromSecret("0badcafe", false);
    const CPrivKey der = key.GetPrivKey();
    const CPubKey pubkey = key.GetPubKey();
    const uint256 hash = HashOf("fuzz");
    Bytes sigGood;
    ASSERT_TRUE(key.Sign(hash, sigGood));

    for (int i = 0; i < 150; i++) {
        // Public keys from a stream.
        {
            Bytes b = randomBytes(rng() % 80);
            // Fully random bytes would seldom get past the first checks. The length byte is
            // therefore kept at 0 to 69, around the limit of 65, and the header at 2 to 7.
            if (!b.empty())
                b[0] = (unsigned char)(rng() % 70);
            if (b.size() > 1)
                b[1] = (unsigned char)(2 + rng() % 6);
            CDataStream ss(b, STREAM_DISK, 160100);
            CPubKey p;
            // A length byte that promises more than the buffer holds makes the stream throw, which
            // is an accepted outcome.
            try {
                ss >> p;
            } catch (const std::ios_base::failure&) {
            }
            p.IsFullyValid();
            p.Verify(hash, sigGood);
            CPubKey q = p;
            q.Decompress();
        }
        // Private keys: random bytes and single-byte changes of a good one.
        {
            CPrivKey junk;
            const Bytes r = randomBytes(rng() % 300);
            junk.assign(r.begin(), r.end());
            CPrivKey mutated = der;
            // XOR with 1 to 255 is never a no-op, so exactly one byte changes. About one encoding
            // in four is also cut short.
            mutated[rng() % mutated.size()] ^= (unsigned char)(1 + rng() % 255);
            if (rng() % 4 == 0)
                mutated.resize(rng() % mutated.size());
            for (const CPrivKey& c : {junk, mutated}) {
                CKey k;
                // A changed byte may still leave a readable encoding, so success is allowed, but
                // the accepted secret must then lie in 1 to n - 1.
                if (k.SetPrivKey(c, true)) {
                    EXPECT_TRUE(CKey::Check(k.begin()));
                }
                CKey k2;
                // Loads with the comparison skipped. Fewer checks apply, yet the secret must still
                // be in range and able to sign.
                if (k2.Load(c, pubkey, true)) {
                    EXPECT_TRUE(CKey::Check(k2.begin()));
                    Bytes s;
                    EXPECT_TRUE(k2.Sign(hash, s));
                }
            }
        }
        // Signatures.
        {
            Bytes sig = randomBytes(rng() % 80);
            Bytes sigMut = sigGood;
            sigMut[rng() % sigMut.size()] ^= (unsigned char)(1 + rng() % 255);
            // Takes copies, because EnsureLowS rewrites its argument.
            for (Bytes s : {sig, sigMut}) {
                pubkey.Verify(hash, s);
                EnsureLowS(s);
            }
            Bytes compact = randomBytes(65);
            // A header from 27 to 34, so that the random r and s get as far as the recovery
            // arithmetic.
            compact[0] = (unsigned char)(27 + rng() % 8);
            CPubKey rec;
            rec.RecoverCompact(hash, compact);
            pubkey.VerifyCompact(hash, compact);
        }
        // Extended keys.
        {
            Bytes code = randomBytes(74);
            // Half of the inputs get the 00 that precedes a secret, the others the 02 or 03 of a
            // compressed public key, so both decoders see plausible data.
            code[41] = (unsigned char)(rng() % 2 ? 0 : 2 + rng() % 2);
            CExtKey ek;
            ek.Decode(code.data());
            CExtKey ekChild;
            // Deriving from an invalid key is a broken precondition that ends the program, so it
            // is ruled out first. A private key can take any index, hardened or not.
            if (ek.key.IsValid())
                ek.Derive(ekChild, rng());
            CExtPubKey epk;
            epk.Decode(code.data());
            CExtPubKey epkChild;
            // The mask clears the top bit of the index, since the public derivation stops the
            // program on a hardened one.
            if (epk.pubkey.IsValid())
                epk.Derive(epkChild, rng() & 0x7FFFFFFF);
        }
    }
}

} // namespace
