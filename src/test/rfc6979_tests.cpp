// Deterministic nonces and signatures against the known answers of RFC 6979 itself. The
// RFC has no secp256k1 vectors, but its nonce generation does not depend on the curve:
// appendix A.1 works one nonce through for a 163-bit group order (which exercises the
// bit-string conversions that a 256-bit order leaves out), and appendix A.2.5 gives the
// nonce and the whole signature (r, s) on P-256 with SHA-256. The secp256k1 signer is
// then checked for what the fixture tool needs of it.
#include "rfc6979.h"

#include "key.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct BNFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
typedef std::unique_ptr<BIGNUM, BNFree> BNPtr;

BNPtr Hex(const char* psz)
{
    BIGNUM* bn = nullptr;
    EXPECT_GT(BN_hex2bn(&bn, psz), 0) << psz;
    return BNPtr(bn);
}

std::string HexOf(const BIGNUM* bn)
{
    char* psz = BN_bn2hex(bn);
    std::string str(psz);
    OPENSSL_free(psz);
    return str;
}

std::vector<unsigned char> Sha256(const std::string& str)
{
    std::vector<unsigned char> h(32);
    SHA256((const unsigned char*)str.data(), str.size(), h.data());
    return h;
}

struct SignatureVector {
    const char* pszMessage;
    const char* pszK;
    const char* pszR;
    const char* pszS;
};

} // namespace

// Appendix A.1: the 163-bit order of the worked example, the message "sample".
TEST(RFC6979Test, NonceOfTheWorkedExampleWithA163BitOrder)
{
    const BNPtr q = Hex("04000000000000000000020108A2E0CC0D99F8A5EF");
    const BNPtr x = Hex("009A4D6792295A7F730FC3F2B49CBC0F62E862272F");
    const std::vector<unsigned char> h1 = Sha256("sample");
    ASSERT_EQ(HexStr(h1), "af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf");
    BNPtr k(BN_new());
    ASSERT_TRUE(RFC6979Nonce(q.get(), x.get(), h1.data(), h1.size(), k.get()));
    EXPECT_EQ(HexOf(k.get()), "023AF4074C90A02B3FE61D286D5C87F425E6BDD81B");
}

// Appendix A.2.5: ECDSA over P-256 with SHA-256; nonce and signature for both messages.
TEST(RFC6979Test, NonceAndSignatureOnP256WithSha256)
{
    const SignatureVector vectors[] = {
        {"sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
         "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {"test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
         "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    };
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                              &EC_GROUP_free);
    ASSERT_TRUE(group);
    BNPtr q(BN_new());
    ASSERT_TRUE(EC_GROUP_get_order(group.get(), q.get(), nullptr));
    const BNPtr x = Hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    for (const SignatureVector& v : vectors) {
        SCOPED_TRACE(v.pszMessage);
        const std::vector<unsigned char> h1 = Sha256(v.pszMessage);
        BNPtr k(BN_new()), r(BN_new()), s(BN_new());
        ASSERT_TRUE(RFC6979Nonce(q.get(), x.get(), h1.data(), h1.size(), k.get()));
        EXPECT_EQ(HexOf(k.get()), v.pszK);
        ASSERT_TRUE(RFC6979Sign(group.get(), x.get(), h1.data(), h1.size(), r.get(), s.get()));
        EXPECT_EQ(HexOf(r.get()), v.pszR);
        EXPECT_EQ(HexOf(s.get()), v.pszS);
    }
}

TEST(RFC6979Test, RefusesKeysOutsideTheGroup)
{
    const BNPtr q = Hex("04000000000000000000020108A2E0CC0D99F8A5EF");
    const std::vector<unsigned char> h1 = Sha256("sample");
    BNPtr k(BN_new());
    for (const char* pszX : {"0", "04000000000000000000020108A2E0CC0D99F8A5EF", "04000000000000000000020108A2E0CC0D99F8A5F0"})
        EXPECT_FALSE(RFC6979Nonce(q.get(), Hex(pszX).get(), h1.data(), h1.size(), k.get())) << pszX;
    EXPECT_FALSE(RFC6979Nonce(Hex("1").get(), Hex("1").get(), h1.data(), h1.size(), k.get()));
}

// On secp256k1: the same key and hash give the same bytes, which verify and are low S
// and strict DER like every signature the node makes; another hash or key gives another.
TEST(RFC6979Test, Secp256k1SignaturesAreRepeatableLowSAndValid)
{
    CKey key, other;
    std::vector<unsigned char> vchSecret(32);
    for (int i = 0; i < 32; i++)
        vchSecret[i] = (unsigned char)(i + 1);
    key.SetFromSecret(vchSecret.begin(), vchSecret.end(), true);
    vchSecret[31] ^= 1;
    other.SetFromSecret(vchSecret.begin(), vchSecret.end(), false);
    ASSERT_TRUE(key.IsValid() && other.IsValid());

    for (int n = 0; n < 64; n++) {
        const uint256 hash = Hash(&n, &n + 1);
        std::vector<unsigned char> vchSig, vchAgain, vchOther;
        ASSERT_TRUE(SignDeterministic(key, hash, vchSig));
        ASSERT_TRUE(SignDeterministic(key, hash, vchAgain));
        EXPECT_EQ(vchSig, vchAgain);
        EXPECT_TRUE(key.GetPubKey().Verify(hash, vchSig));
        EXPECT_FALSE(other.GetPubKey().Verify(hash, vchSig));
        std::vector<unsigned char> vchLow = vchSig;
        ASSERT_TRUE(EnsureLowS(vchLow));
        EXPECT_EQ(vchLow, vchSig) << "high S for hash " << n;
        ASSERT_TRUE(SignDeterministic(other, hash, vchOther));
        EXPECT_NE(vchOther, vchSig);
        EXPECT_TRUE(other.GetPubKey().Verify(hash, vchOther));
        const uint256 hashNext = Hash(&n, &n + 1) ^ uint256(1);
        std::vector<unsigned char> vchNext;
        ASSERT_TRUE(SignDeterministic(key, hashNext, vchNext));
        EXPECT_NE(vchNext, vchSig);
    }

    std::vector<unsigned char> vchSig(1, 0);
    EXPECT_FALSE(SignDeterministic(CKey(), uint256(1), vchSig));
    EXPECT_TRUE(vchSig.empty());
}
