#include "key.h"

#include "random.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstdlib>

const std::string strMessageMagic = "Quarnel Signed Message:\n";

// Broken preconditions and internal errors of the crypto library stop the program in
// every build, also those compiled without assertions: going on would sign with, or
// store, a key that is not the one the caller holds.
[[noreturn]] static void KeyAssertionFailed(const char* expr, const char* file, int line, const char* func)
{
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    fflush(stderr);
    abort();
}
#define KEY_ASSERT(expr) ((expr) ? (void)0 : KeyAssertionFailed(#expr, __FILE__, __LINE__, __func__))

namespace {

// secp256k1 constants, big-endian.
const unsigned char vchOrder[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
const unsigned char vchHalfOrder[32] = {
    0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x5D, 0x57, 0x6E, 0x73, 0x57, 0xA4, 0x50, 0x1D, 0xDF, 0xE9, 0x2F, 0x46, 0x68, 0x1B, 0x20, 0xA0};
// n - 1: the largest secret.
const unsigned char vchMax[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x40};
const unsigned char* const vchMaxModOrder = vchMax;
const unsigned char* const vchMaxModHalfOrder = vchHalfOrder;
const unsigned char vchZero[1] = {0};

// The field prime p.
const unsigned char vchPrime[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};
// The base point G, uncompressed, without its header byte.
const unsigned char vchGenerator[64] = {
    0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07,
    0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98,
    0x48, 0x3A, 0xDA, 0x77, 0x26, 0xA3, 0xC4, 0x65, 0x5D, 0xA4, 0xFB, 0xFC, 0x0E, 0x11, 0x08, 0xA8,
    0xFD, 0x17, 0xB4, 0x48, 0xA6, 0x85, 0x54, 0x19, 0x9C, 0x47, 0xD0, 0x8F, 0xFB, 0x10, 0xD4, 0xB8};

// Compares two unsigned big-endian integers of any lengths: -1, 0 or 1.
int CompareBigEndian(const unsigned char* c1, size_t c1len, const unsigned char* c2, size_t c2len)
{
    while (c1len > c2len) {
        if (*c1)
            return 1;
        c1++;
        c1len--;
    }
    while (c2len > c1len) {
        if (*c2)
            return -1;
        c2++;
        c2len--;
    }
    while (c1len > 0) {
        if (*c1 > *c2)
            return 1;
        if (*c2 > *c1)
            return -1;
        c1++;
        c2++;
        c1len--;
    }
    return 0;
}

// Owns one library object and frees it with FREE on every way out of the scope.
template <typename T, void (*FREE)(T*)>
class COwned
{
public:
    explicit COwned(T* pIn) : p(pIn) {}
    ~COwned() { FREE(p); }
    COwned(const COwned&) = delete;
    COwned& operator=(const COwned&) = delete;
    T* get() const { return p; }
    // Hands the object to the caller, who frees it (or passes it to an owner that does).
    T* release()
    {
        T* ret = p;
        p = nullptr;
        return ret;
    }

private:
    T* p;
};

// A BIGNUM, wiped when freed (they may hold secrets).
struct CBN : COwned<BIGNUM, BN_clear_free> {
    CBN() : COwned(BN_new()) { KEY_ASSERT(get() != nullptr); }
    CBN(const unsigned char* p, size_t n) : COwned(BN_bin2bn(p, (int)n, nullptr)) { KEY_ASSERT(get() != nullptr); }
};

struct CBNCtx : COwned<BN_CTX, BN_CTX_free> {
    CBNCtx() : COwned(BN_CTX_new()) { KEY_ASSERT(get() != nullptr); }
};

struct CECPoint : COwned<EC_POINT, EC_POINT_free> {
    explicit CECPoint(const EC_GROUP* group) : COwned(EC_POINT_new(group)) { KEY_ASSERT(get() != nullptr); }
};

// A signature; null when a decoding or signing call gave none.
struct CECSig : COwned<ECDSA_SIG, ECDSA_SIG_free> {
    explicit CECSig(ECDSA_SIG* sig = nullptr) : COwned(sig) {}
    const BIGNUM* r() const { return ECDSA_SIG_get0_r(get()); }
    const BIGNUM* s() const { return ECDSA_SIG_get0_s(get()); }
};

// Replaces s by n - s when s is above floor(n/2).
void MakeLowS(ECDSA_SIG* sig)
{
    const BIGNUM* r = ECDSA_SIG_get0_r(sig);
    const BIGNUM* s = ECDSA_SIG_get0_s(sig);
    CBN halforder(vchHalfOrder, sizeof(vchHalfOrder));
    if (BN_cmp(s, halforder.get()) <= 0)
        return;
    CBN order(vchOrder, sizeof(vchOrder));
    CBN rNew, sNew;
    KEY_ASSERT(BN_copy(rNew.get(), r) != nullptr);
    KEY_ASSERT(BN_sub(sNew.get(), order.get(), s) == 1);
    KEY_ASSERT(ECDSA_SIG_set0(sig, rNew.release(), sNew.release()) == 1);
}

// DER of a signature, sized to the library's largest signature first, then cut.
bool EncodeSig(const ECDSA_SIG* sig, size_t nMax, std::vector<unsigned char>& vchSig)
{
    const int nLen = i2d_ECDSA_SIG(sig, nullptr);
    if (nLen <= 0 || (size_t)nLen > nMax)
        return false;
    vchSig.resize(nMax);
    unsigned char* p = vchSig.data();
    if (i2d_ECDSA_SIG(sig, &p) != nLen)
        return false;
    vchSig.resize(nLen);
    return true;
}

// Public-key recovery from (r, s), the digest e and a recovery id, after SEC 1 v2
// section 4.1.6: Q = r^-1 (s R - e G), where R has x = r + (id / 2) n and y of parity
// id % 2. With fCheck, R must also have order n. Sets Q as eckey's public key; 1 on
// success, 0 when the signature does not give a key, -1 on a library error.
int ECDSA_SIG_recover_key_GFp(EC_KEY* eckey, const BIGNUM* r, const BIGNUM* s, const unsigned char* msg, int msglen, int recid, bool fCheck)
{
    if (eckey == nullptr || recid < 0 || recid > 3)
        return -1;
    const EC_GROUP* group = EC_KEY_get0_group(eckey);
    CBNCtx ctx;
    const BIGNUM* order = EC_GROUP_get0_order(group);
    CBN x, field, e, rInv, sor, eor;

    // a. x = r + (recid / 2) * n, which must lie below the field prime.
    if (!BN_copy(x.get(), order) || !BN_mul_word(x.get(), recid / 2) || !BN_add(x.get(), x.get(), r))
        return -1;
    if (!EC_GROUP_get_curve(group, field.get(), nullptr, nullptr, ctx.get()))
        return -1;
    if (BN_cmp(x.get(), field.get()) >= 0)
        return 0;

    // b. R with that x and the y parity of recid.
    CECPoint R(group);
    if (!EC_POINT_set_compressed_coordinates(group, R.get(), x.get(), recid % 2, ctx.get()))
        return 0;

    // c. n R must be the point at infinity.
    if (fCheck) {
        CECPoint O(group);
        if (!EC_POINT_mul(group, O.get(), nullptr, R.get(), order, ctx.get()))
            return -1;
        if (!EC_POINT_is_at_infinity(group, O.get()))
            return 0;
    }

    // d. Q = (s r^-1) R + (-e r^-1) G, scalars mod n. The digest is 256 bits, as is n,
    // so e is taken whole.
    if (!BN_bin2bn(msg, msglen, e.get()))
        return -1;
    const int nBits = EC_GROUP_get_degree(group);
    if (8 * msglen > nBits && !BN_rshift(e.get(), e.get(), 8 * msglen - nBits))
        return -1;
    CBN zero;
    BN_zero(zero.get());
    if (!BN_mod_sub(e.get(), zero.get(), e.get(), order, ctx.get()))
        return -1;
    if (!BN_mod_inverse(rInv.get(), r, order, ctx.get()))
        return 0; // r = 0 (or a multiple of n) has no inverse
    if (!BN_mod_mul(sor.get(), s, rInv.get(), order, ctx.get()) || !BN_mod_mul(eor.get(), e.get(), rInv.get(), order, ctx.get()))
        return -1;
    CECPoint Q(group);
    if (!EC_POINT_mul(group, Q.get(), eor.get(), R.get(), sor.get(), ctx.get()))
        return -1;
    if (EC_POINT_is_at_infinity(group, Q.get()))
        return 0;

    // e. Q becomes the key's public point.
    if (!EC_KEY_set_public_key(eckey, Q.get()))
        return -1;
    return 1;
}

//
// The wallet's DER private-key form, built by hand: the crypto library of today writes
// explicit parameters with padded coefficients and a padded secret, which changes the
// sizes of a stored format (279 bytes uncompressed, 214 compressed).
//
void DerAppendHeader(CPrivKey& out, unsigned char tag, size_t len)
{
    out.push_back(tag);
    if (len < 0x80) {
        out.push_back((unsigned char)len);
    } else if (len <= 0xFF) {
        out.push_back(0x81);
        out.push_back((unsigned char)len);
    } else {
        out.push_back(0x82);
        out.push_back((unsigned char)(len >> 8));
        out.push_back((unsigned char)len);
    }
}

void DerAppend(CPrivKey& out, unsigned char tag, const unsigned char* p, size_t len)
{
    DerAppendHeader(out, tag, len);
    out.insert(out.end(), p, p + len);
}

void DerAppend(CPrivKey& out, unsigned char tag, const CPrivKey& content)
{
    DerAppend(out, tag, content.data(), content.size());
}

// An unsigned big-endian number as a DER INTEGER: leading zeros dropped, one zero
// byte put back when the top bit is set.
void DerAppendUnsigned(CPrivKey& out, const unsigned char* p, size_t len)
{
    while (len > 1 && *p == 0) {
        p++;
        len--;
    }
    CPrivKey content;
    if (len == 0 || (p[0] & 0x80))
        content.push_back(0);
    content.insert(content.end(), p, p + len);
    DerAppend(out, 0x02, content);
}

// The bytes of a DER header of DerAppendHeader: tag and length.
size_t DerHeaderSize(size_t len)
{
    return len < 0x80 ? 2 : len <= 0xFF ? 3 : 4;
}

// The [0] field of ECPrivateKey: the explicit prime-field parameters (SEC 1 / RFC 3279),
// with the base point in the key's form.
CPrivKey BuildParamsDER(bool fCompressed)
{
    static const unsigned char oidPrimeField[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01}; // 1.2.840.10045.1.1
    static const unsigned char one = 1;

    CPrivKey fieldID;
    DerAppend(fieldID, 0x06, oidPrimeField, sizeof(oidPrimeField));
    DerAppendUnsigned(fieldID, vchPrime, sizeof(vchPrime));

    // Coefficients a = 0 and b = 7, each written as a single byte.
    const unsigned char a = 0x00, b = 0x07;
    CPrivKey curve;
    DerAppend(curve, 0x04, &a, 1);
    DerAppend(curve, 0x04, &b, 1);

    unsigned char base[65];
    size_t nBaseLen;
    if (fCompressed) {
        base[0] = (vchGenerator[63] & 1) ? 0x03 : 0x02;
        memcpy(base + 1, vchGenerator, 32);
        nBaseLen = 33;
    } else {
        base[0] = 0x04;
        memcpy(base + 1, vchGenerator, 64);
        nBaseLen = 65;
    }

    CPrivKey params;
    DerAppendUnsigned(params, &one, 1); // version
    DerAppend(params, 0x30, fieldID);
    DerAppend(params, 0x30, curve);
    DerAppend(params, 0x04, base, nBaseLen);
    DerAppendUnsigned(params, vchOrder, sizeof(vchOrder));
    DerAppendUnsigned(params, &one, 1); // cofactor
    CPrivKey paramsSeq;
    DerAppend(paramsSeq, 0x30, params);
    CPrivKey field;
    DerAppend(field, 0xA0, paramsSeq);
    return field;
}

// ECPrivateKey (RFC 5915) with explicit parameters. Written into one buffer of its final
// size: every buffer that holds the secret is a locked one, and locking and unlocking
// pages for a dozen growing pieces cost more than the rest of the encoding.
CPrivKey BuildPrivKeyDER(const unsigned char secret[32], const unsigned char* pubkey, size_t nPubLen, bool fCompressed)
{
    // Public constants: built once, and read by any thread.
    static const CPrivKey paramsCompressed = BuildParamsDER(true);
    static const CPrivKey paramsUncompressed = BuildParamsDER(false);
    const CPrivKey& params = fCompressed ? paramsCompressed : paramsUncompressed;

    // The secret as an octet string without leading zero bytes.
    size_t nSkip = 0;
    while (nSkip < 31 && secret[nSkip] == 0)
        nSkip++;
    const size_t nSecretLen = 32 - nSkip;
    // The public point as a bit string with no unused bits.
    const size_t nBitsLen = 1 + nPubLen;
    const size_t nBitStringLen = DerHeaderSize(nBitsLen) + nBitsLen;
    const size_t nBodyLen = 3 + DerHeaderSize(nSecretLen) + nSecretLen + params.size() +
                            DerHeaderSize(nBitStringLen) + nBitStringLen;

    const size_t nDerLen = DerHeaderSize(nBodyLen) + nBodyLen;
    CPrivKey der;
    der.reserve(nDerLen);
    DerAppendHeader(der, 0x30, nBodyLen);
    static const unsigned char version[] = {0x02, 0x01, 0x01};
    der.insert(der.end(), version, version + sizeof(version));
    DerAppend(der, 0x04, secret + nSkip, nSecretLen);
    der.insert(der.end(), params.begin(), params.end());
    DerAppendHeader(der, 0xA1, nBitStringLen);
    DerAppendHeader(der, 0x03, nBitsLen);
    der.push_back(0x00);
    der.insert(der.end(), pubkey, pubkey + nPubLen);
    KEY_ASSERT(der.size() == nDerLen);
    return der;
}

// The curve's parameters, built once and afterwards only read (each key object takes
// its own copy). Building them costs about a third of what parsing a public key adds to
// a verification, so they are not rebuilt for every key object.
const EC_GROUP* Secp256k1Group()
{
    static const EC_GROUP* const group = [] {
        EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_secp256k1);
        KEY_ASSERT(g != nullptr);
        return g;
    }();
    return group;
}

// One library key object on secp256k1, created and freed within one operation.
class CECKey
{
public:
    CECKey()
    {
        pkey = EC_KEY_new();
        KEY_ASSERT(pkey != nullptr);
        KEY_ASSERT(EC_KEY_set_group(pkey, Secp256k1Group()) == 1);
    }
    ~CECKey() { EC_KEY_free(pkey); }
    CECKey(const CECKey&) = delete;
    CECKey& operator=(const CECKey&) = delete;

    EC_KEY* get() const { return pkey; }
    const EC_GROUP* group() const { return EC_KEY_get0_group(pkey); }

    // The private scalar as 32 big-endian bytes; false when there is none or it is wider.
    bool GetSecretBytes(unsigned char vch[32]) const
    {
        const BIGNUM* bn = EC_KEY_get0_private_key(pkey);
        return bn != nullptr && BN_bn2binpad(bn, vch, 32) == 32;
    }

    // Sets the scalar alone: enough to sign, and one point multiplication cheaper.
    void SetSecretOnly(const unsigned char vch[32])
    {
        CBN bn(vch, 32);
        KEY_ASSERT(EC_KEY_set_private_key(pkey, bn.get()) == 1);
    }

    // Sets the scalar and computes the public point d*G.
    void SetSecretBytes(const unsigned char vch[32])
    {
        CBN bn(vch, 32);
        CBNCtx ctx;
        CECPoint pub(group());
        KEY_ASSERT(EC_POINT_mul(group(), pub.get(), bn.get(), nullptr, nullptr, ctx.get()) == 1);
        KEY_ASSERT(EC_KEY_set_private_key(pkey, bn.get()) == 1);
        KEY_ASSERT(EC_KEY_set_public_key(pkey, pub.get()) == 1);
    }

    // Parses a DER ECPrivateKey; it must be on secp256k1 and, unless fSkipCheck, pass
    // the library's consistency check (point on the curve, of order n, equal to d*G).
    bool SetPrivKey(const unsigned char* p, size_t nLen, bool fSkipCheck)
    {
        if (nLen == 0 || nLen > (size_t)INT32_MAX)
            return false;
        const unsigned char* pbegin = p;
        EC_KEY* pkeyNew = d2i_ECPrivateKey(nullptr, &pbegin, (long)nLen);
        if (pkeyNew == nullptr) {
            ERR_clear_error();
            return false;
        }
        CBNCtx ctx;
        const bool fOk = EC_GROUP_cmp(EC_KEY_get0_group(pkeyNew), group(), ctx.get()) == 0 &&
                         EC_KEY_get0_private_key(pkeyNew) != nullptr &&
                         (fSkipCheck || EC_KEY_check_key(pkeyNew) == 1);
        if (!fOk) {
            EC_KEY_free(pkeyNew);
            ERR_clear_error();
            return false;
        }
        EC_KEY_free(pkey);
        pkey = pkeyNew;
        return true;
    }

    // Encodes the public point; false when there is none to encode (e.g. infinity).
    bool GetPubKey(CPubKey& pubkey, bool fCompressed) const
    {
        const EC_POINT* pt = EC_KEY_get0_public_key(pkey);
        if (pt == nullptr || EC_POINT_is_at_infinity(group(), pt))
            return false;
        unsigned char c[65];
        const size_t nSize = EC_POINT_point2oct(group(), pt, fCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED,
                                                c, sizeof(c), nullptr);
        if (nSize == 0 || nSize > sizeof(c))
            return false;
        pubkey.Set(c, c + nSize);
        return pubkey.IsValid();
    }

    // Parses an encoded point (compressed, uncompressed or hybrid with its parity check).
    bool SetPubKey(const CPubKey& pubkey)
    {
        if (!pubkey.IsValid())
            return false;
        const unsigned char* pbegin = pubkey.begin();
        if (o2i_ECPublicKey(&pkey, &pbegin, pubkey.size()) == nullptr) {
            ERR_clear_error();
            return false;
        }
        return true;
    }

    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const
    {
        if (vchSig.empty() || vchSig.size() > (size_t)INT32_MAX)
            return false;
        // 1 is a valid signature; 0 a wrong one and -1 an error, both invalid.
        if (ECDSA_verify(0, hash.begin(), 32, vchSig.data(), (int)vchSig.size(), pkey) == 1)
            return true;
        ERR_clear_error();
        return false;
    }

    // (child secret) = (tweak + secret) mod n; false when the tweak is not below n or the
    // sum is zero.
    static bool TweakSecret(unsigned char vchSecretOut[32], const unsigned char vchSecretIn[32], const unsigned char vchTweak[32])
    {
        CBNCtx ctx;
        CBN bnSecret(vchSecretIn, 32), bnTweak(vchTweak, 32), bnOrder(vchOrder, 32);
        if (BN_cmp(bnTweak.get(), bnOrder.get()) >= 0)
            return false;
        KEY_ASSERT(BN_mod_add(bnSecret.get(), bnSecret.get(), bnTweak.get(), bnOrder.get(), ctx.get()) == 1);
        if (BN_is_zero(bnSecret.get()))
            return false;
        KEY_ASSERT(BN_bn2binpad(bnSecret.get(), vchSecretOut, 32) == 32);
        return true;
    }

    // public point = tweak*G + public point; false when the tweak is not below n or the
    // result is the point at infinity.
    bool TweakPublic(const unsigned char vchTweak[32])
    {
        CBNCtx ctx;
        CBN bnTweak(vchTweak, 32), bnOrder(vchOrder, 32), bnOne;
        if (BN_cmp(bnTweak.get(), bnOrder.get()) >= 0)
            return false;
        KEY_ASSERT(BN_one(bnOne.get()) == 1);
        const EC_POINT* pub = EC_KEY_get0_public_key(pkey);
        if (pub == nullptr)
            return false;
        CECPoint point(group());
        KEY_ASSERT(EC_POINT_mul(group(), point.get(), bnTweak.get(), pub, bnOne.get(), ctx.get()) == 1);
        if (EC_POINT_is_at_infinity(group(), point.get()))
            return false;
        KEY_ASSERT(EC_KEY_set_public_key(pkey, point.get()) == 1);
        return true;
    }

private:
    EC_KEY* pkey;
};

// Recovers the public key of a compact signature's 64 bytes (r, s) into key.
bool RecoverFromCompact(CECKey& key, const uint256& hash, const unsigned char* p64, int recid, bool fCheck)
{
    CBN r(p64, 32), s(p64 + 32, 32);
    const int ret = ECDSA_SIG_recover_key_GFp(key.get(), r.get(), s.get(), hash.begin(), 32, recid, fCheck);
    if (ret != 1)
        ERR_clear_error();
    return ret == 1;
}

// The recovery id of a compact signature header: 27 + id (+4 when compressed), id 0..2.
bool CompactHeaderRecId(unsigned char chHeader, int& recid, bool& fCompressed)
{
    const int n = (int)chHeader - 27;
    recid = n & ~4;
    fCompressed = (n & 4) != 0;
    return recid >= 0 && recid <= 2;
}

// Recovers the signer's public key from a 65-byte compact signature (header, r, s);
// fCompressed tells the form the header asks for.
bool RecoverCompactSignature(CECKey& key, const uint256& hash, const std::vector<unsigned char>& vchSig, bool& fCompressed)
{
    int recid;
    return vchSig.size() == 65 && CompactHeaderRecId(vchSig[0], recid, fCompressed) &&
           RecoverFromCompact(key, hash, &vchSig[1], recid, false);
}

// HMAC-SHA512 keyed with the chain code over header, 32 data bytes and the child
// number big-endian.
void ExtKeyHash(const unsigned char chainCode[32], unsigned int nChild, unsigned char header, const unsigned char data[32], unsigned char output[64])
{
    unsigned char num[4];
    num[0] = (nChild >> 24) & 0xFF;
    num[1] = (nChild >> 16) & 0xFF;
    num[2] = (nChild >> 8) & 0xFF;
    num[3] = (nChild >> 0) & 0xFF;
    HMAC_SHA512_CTX ctx;
    HMAC_SHA512_Init(&ctx, chainCode, 32);
    HMAC_SHA512_Update(&ctx, &header, 1);
    HMAC_SHA512_Update(&ctx, data, 32);
    HMAC_SHA512_Update(&ctx, num, 4);
    HMAC_SHA512_Final(output, &ctx);
}

} // namespace

//
// CKey
//

bool CKey::Check(const unsigned char* vch)
{
    return CompareBigEndian(vch, 32, vchZero, 0) > 0 && CompareBigEndian(vch, 32, vchMax, 32) <= 0;
}

bool CKey::CheckSignatureElement(const unsigned char* vch, int len, bool fHalf)
{
    if (len < 0)
        return false;
    return CompareBigEndian(vch, len, vchZero, 0) > 0 &&
           CompareBigEndian(vch, len, fHalf ? vchMaxModHalfOrder : vchMaxModOrder, 32) <= 0;
}

void CKey::MakeNewKey(bool fCompressedIn)
{
    // A failing generator throws out of here with the key invalid.
    fValid = false;
    do {
        GetRandBytes(vch, sizeof(vch));
    } while (!Check(vch));
    fValid = true;
    fCompressed = fCompressedIn;
}

CPubKey CKey::GetPubKey() const
{
    KEY_ASSERT(fValid);
    CECKey key;
    key.SetSecretBytes(vch);
    CPubKey pubkey;
    KEY_ASSERT(key.GetPubKey(pubkey, fCompressed));
    return pubkey;
}

CPrivKey CKey::GetPrivKey() const
{
    KEY_ASSERT(fValid);
    CECKey key;
    key.SetSecretBytes(vch);
    CPubKey pubkey;
    KEY_ASSERT(key.GetPubKey(pubkey, fCompressed));
    return BuildPrivKeyDER(vch, pubkey.begin(), pubkey.size(), fCompressed);
}

CPrivKey CKey::GetPrivKey(const CPubKey& pubkey) const
{
    KEY_ASSERT(fValid);
    KEY_ASSERT(pubkey.IsValid() && pubkey.IsCompressed() == fCompressed);
    return BuildPrivKeyDER(vch, pubkey.begin(), pubkey.size(), fCompressed);
}

bool CKey::SetPrivKey(const CPrivKey& vchPrivKey, bool fCompressedIn)
{
    CECKey key;
    unsigned char secret[32];
    if (!key.SetPrivKey(vchPrivKey.data(), vchPrivKey.size(), false) || !key.GetSecretBytes(secret))
        return false;
    memcpy(vch, secret, sizeof(vch));
    OPENSSL_cleanse(secret, sizeof(secret));
    fCompressed = fCompressedIn;
    fValid = true;
    return true;
}

bool CKey::Load(const CPrivKey& privkey, const CPubKey& vchPubKey, bool fSkipCheck)
{
    CECKey key;
    unsigned char secret[32];
    // Even without the consistency check the secret must be one this class can hold;
    // an out-of-range scalar from a damaged record would stop the program later.
    if (!key.SetPrivKey(privkey.data(), privkey.size(), fSkipCheck) || !key.GetSecretBytes(secret) || !Check(secret)) {
        OPENSSL_cleanse(secret, sizeof(secret));
        return false;
    }
    memcpy(vch, secret, sizeof(vch));
    OPENSSL_cleanse(secret, sizeof(secret));
    fCompressed = vchPubKey.IsCompressed();
    fValid = true;

    if (fSkipCheck)
        return true;
    return GetPubKey() == vchPubKey;
}

bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    if (!fValid)
        return false;
    vchSig.clear();
    CECKey key;
    key.SetSecretOnly(vch);
    CECSig sig(ECDSA_do_sign(hash.begin(), 32, key.get()));
    if (sig.get() == nullptr) {
        ERR_clear_error();
        return false;
    }
    MakeLowS(sig.get());
    const int nMax = ECDSA_size(key.get());
    KEY_ASSERT(nMax > 0);
    if (!EncodeSig(sig.get(), nMax, vchSig)) {
        vchSig.clear();
        return false;
    }
    return true;
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    if (!fValid)
        return false;
    vchSig.resize(65);
    CECKey key;
    key.SetSecretBytes(vch);
    CECSig sig(ECDSA_do_sign(hash.begin(), 32, key.get()));
    if (sig.get() == nullptr) {
        ERR_clear_error();
        return false;
    }
    if (BN_num_bits(sig.r()) > 256 || BN_num_bits(sig.s()) > 256)
        return false;
    memset(&vchSig[1], 0, 64);

    // The first id whose recovered key is the signer's.
    const EC_POINT* pubSigner = EC_KEY_get0_public_key(key.get());
    CBNCtx ctx;
    int rec = -1;
    for (int i = 0; i < 4; i++) {
        CECKey keyRec;
        if (ECDSA_SIG_recover_key_GFp(keyRec.get(), sig.r(), sig.s(), hash.begin(), 32, i, true) == 1 &&
            EC_POINT_cmp(key.group(), EC_KEY_get0_public_key(keyRec.get()), pubSigner, ctx.get()) == 0) {
            rec = i;
            break;
        }
    }
    ERR_clear_error();
    KEY_ASSERT(rec != -1);

    const int nBitsR = BN_num_bytes(sig.r());
    const int nBitsS = BN_num_bytes(sig.s());
    BN_bn2bin(sig.r(), &vchSig[33 - nBitsR]);
    BN_bn2bin(sig.s(), &vchSig[65 - nBitsS]);
    vchSig[0] = (unsigned char)(27 + rec + (fCompressed ? 4 : 0));
    return true;
}

bool CKey::Derive(CKey& keyChild, unsigned char ccChild[32], unsigned int nChild, const unsigned char cc[32]) const
{
    KEY_ASSERT(IsValid());
    KEY_ASSERT(IsCompressed());
    unsigned char out[64];
    LockObject(out);
    if ((nChild >> 31) == 0) {
        const CPubKey pubkey = GetPubKey();
        KEY_ASSERT(pubkey.size() == 33);
        ExtKeyHash(cc, nChild, pubkey[0], pubkey.begin() + 1, out);
    } else {
        ExtKeyHash(cc, nChild, 0, vch, out);
    }
    memcpy(ccChild, out + 32, 32);
    const bool fRet = CECKey::TweakSecret(keyChild.vch, vch, out);
    UnlockObject(out);
    keyChild.fCompressed = true;
    keyChild.fValid = fRet;
    return fRet;
}

//
// CPubKey
//

bool CPubKey::IsFullyValid() const
{
    if (!IsValid())
        return false;
    CECKey key;
    return key.SetPubKey(*this);
}

bool CPubKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (!IsValid())
        return false;
    CECKey key;
    if (!key.SetPubKey(*this))
        return false;
    return key.Verify(hash, vchSig);
}

bool CPubKey::VerifyCompact(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (!IsValid())
        return false;
    CECKey key;
    bool fSigCompressed;
    CPubKey pubkeyRec;
    if (!RecoverCompactSignature(key, hash, vchSig, fSigCompressed) || !key.GetPubKey(pubkeyRec, IsCompressed()))
        return false;
    return *this == pubkeyRec;
}

bool CPubKey::RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig)
{
    CECKey key;
    bool fCompressed;
    CPubKey pubkeyRec;
    if (!RecoverCompactSignature(key, hash, vchSig, fCompressed) || !key.GetPubKey(pubkeyRec, fCompressed))
        return false;
    *this = pubkeyRec;
    return true;
}

bool CPubKey::Decompress()
{
    if (!IsValid())
        return false;
    CECKey key;
    if (!key.SetPubKey(*this))
        return false;
    CPubKey pubkeyFull;
    KEY_ASSERT(key.GetPubKey(pubkeyFull, false));
    *this = pubkeyFull;
    return true;
}

bool CPubKey::Derive(CPubKey& pubkeyChild, unsigned char ccChild[32], unsigned int nChild, const unsigned char cc[32]) const
{
    KEY_ASSERT(IsValid());
    KEY_ASSERT((nChild >> 31) == 0);
    KEY_ASSERT(begin() + 33 == end());
    unsigned char out[64];
    ExtKeyHash(cc, nChild, vch[0], vch + 1, out);
    memcpy(ccChild, out + 32, 32);
    CECKey key;
    if (!key.SetPubKey(*this) || !key.TweakPublic(out))
        return false;
    return key.GetPubKey(pubkeyChild, true);
}

//
// Free functions
//

bool EnsureLowS(std::vector<unsigned char>& vchSig)
{
    if (vchSig.empty() || vchSig.size() > (size_t)INT32_MAX)
        return false;
    const unsigned char* p = vchSig.data();
    CECSig sig(d2i_ECDSA_SIG(nullptr, &p, (long)vchSig.size()));
    if (sig.get() == nullptr) {
        ERR_clear_error();
        return false;
    }
    MakeLowS(sig.get());
    const int nLen = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (nLen <= 0)
        return false;
    vchSig.resize(nLen);
    unsigned char* pOut = vchSig.data();
    return i2d_ECDSA_SIG(sig.get(), &pOut) == nLen;
}

bool ECC_InitSanityCheck()
{
    EC_KEY* pkey = EC_KEY_new_by_curve_name(NID_secp256k1);
    if (pkey == nullptr)
        return false;
    EC_KEY_free(pkey);
    return true;
}

uint256 GetSignedMessageHash(const std::string& strMessage)
{
    CHashWriter ss(STREAM_HASH, 0);
    ss << strMessageMagic << strMessage;
    return ss.GetHash();
}

//
// Extended keys
//

void CExtKey::SetMaster(const unsigned char* seed, unsigned int nSeedLen)
{
    static const unsigned char hashkey[] = {'T', 'o', 'v', 'i', 's', 'a', 'n', ' ', 's', 'e', 'e', 'd'};
    unsigned char out[64];
    LockObject(out);
    HMAC_SHA512_CTX ctx;
    HMAC_SHA512_Init(&ctx, hashkey, sizeof(hashkey));
    HMAC_SHA512_Update(&ctx, seed, nSeedLen);
    HMAC_SHA512_Final(out, &ctx);
    key.SetFromSecret(out, out + 32, true);
    memcpy(vchChainCode, out + 32, 32);
    UnlockObject(out);
    nDepth = 0;
    nChild = 0;
    memset(vchFingerprint, 0, sizeof(vchFingerprint));
}

bool CExtKey::Derive(CExtKey& out, unsigned int nChildIn) const
{
    out.nDepth = nDepth + 1;
    const CKeyID id = key.GetPubKey().GetID();
    memcpy(out.vchFingerprint, id.begin(), 4);
    out.nChild = nChildIn;
    return key.Derive(out.key, out.vchChainCode, nChildIn, vchChainCode);
}

CExtPubKey CExtKey::Neuter() const
{
    CExtPubKey ret;
    ret.nDepth = nDepth;
    memcpy(ret.vchFingerprint, vchFingerprint, 4);
    ret.nChild = nChild;
    memcpy(ret.vchChainCode, vchChainCode, 32);
    ret.pubkey = key.GetPubKey();
    return ret;
}

// The first 41 bytes of both extended-key encodings: depth, parent fingerprint, child
// number (big-endian) and chain code; the key follows.
template <typename ExtKey>
static void EncodeExtHeader(const ExtKey& ext, unsigned char code[74])
{
    code[0] = ext.nDepth;
    memcpy(code + 1, ext.vchFingerprint, 4);
    code[5] = (ext.nChild >> 24) & 0xFF;
    code[6] = (ext.nChild >> 16) & 0xFF;
    code[7] = (ext.nChild >> 8) & 0xFF;
    code[8] = (ext.nChild >> 0) & 0xFF;
    memcpy(code + 9, ext.vchChainCode, 32);
}

template <typename ExtKey>
static void DecodeExtHeader(ExtKey& ext, const unsigned char code[74])
{
    ext.nDepth = code[0];
    memcpy(ext.vchFingerprint, code + 1, 4);
    ext.nChild = ((unsigned int)code[5] << 24) | ((unsigned int)code[6] << 16) | ((unsigned int)code[7] << 8) | code[8];
    memcpy(ext.vchChainCode, code + 9, 32);
}

void CExtKey::Encode(unsigned char code[74]) const
{
    EncodeExtHeader(*this, code);
    code[41] = 0;
    KEY_ASSERT(key.size() == 32);
    memcpy(code + 42, key.begin(), 32);
}

void CExtKey::Decode(const unsigned char code[74])
{
    DecodeExtHeader(*this, code);
    key.SetFromSecret(code + 42, code + 74, true);
}

void CExtPubKey::Encode(unsigned char code[74]) const
{
    EncodeExtHeader(*this, code);
    KEY_ASSERT(pubkey.size() == 33);
    memcpy(code + 41, pubkey.begin(), 33);
}

void CExtPubKey::Decode(const unsigned char code[74])
{
    DecodeExtHeader(*this, code);
    pubkey.Set(code + 41, code + 74);
}

bool CExtPubKey::Derive(CExtPubKey& out, unsigned int nChildIn) const
{
    out.nDepth = nDepth + 1;
    const CKeyID id = pubkey.GetID();
    memcpy(out.vchFingerprint, id.begin(), 4);
    out.nChild = nChildIn;
    return pubkey.Derive(out.pubkey, out.vchChainCode, nChildIn, vchChainCode);
}
