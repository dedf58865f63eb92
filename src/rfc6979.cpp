/*
 * Derives ECDSA nonces from the private key and the hash through a chain of HMAC-SHA256 steps, and
 * signs with them. SignDeterministic loads the key and calls RFC6979Sign, which draws candidates
 * from one CNonceGenerator until r and s are both non-zero; RFC6979Nonce stops at the first
 * candidate. The generator's Init must succeed before Next is called, and V and K carry the chain
 * from one candidate to the next. OpenSSL objects sit in owning pointers, so that the early
 * returns release them.
 */
#include "rfc6979.h"

#include "hash.h"
#include "key.h"

#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>

namespace {

// Clears the number before freeing it, because this pointer type also holds the private key, the
// nonce and its inverse.
struct BNFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BNCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct ECPointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct ECGroupFree {
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct ECSigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
typedef std::unique_ptr<BIGNUM, BNFree> BNPtr;

BNPtr NewBN()
{
    return BNPtr(BN_new());
}

// Where the secrets of one signing live; wiped when it ends.
struct CSecretBytes {
    // Sized once and not resized afterwards: a reallocation would leave an unwiped copy of the
    // secret behind.
    std::vector<unsigned char> v;
    explicit CSecretBytes(size_t n) : v(n, 0) {}
    ~CSecretBytes() { OPENSSL_cleanse(v.data(), v.size()); }
};

// The leftmost qlen bits of a bit string, as an integer.
bool Bits2Int(const unsigned char* b, size_t blen, int qlen, BIGNUM* out)
{
    if (!BN_bin2bn(b, (int)blen, out))
        return false;
    // A 32-byte hash with a 160-bit q gives 256 - 160 = 96, so the low 96 bits are shifted out.
    // With a 256-bit q nothing is shifted, and a shorter string keeps its plain value.
    const int nExcess = (int)(8 * blen) - qlen;
    return nExcess <= 0 || BN_rshift(out, out, nExcess);
}

// An integer below 2^rlen as rlen/8 big-endian bytes.
bool Int2Octets(const BIGNUM* x, size_t rolen, unsigned char* out)
{
    return BN_bn2binpad(x, out, (int)rolen) == (int)rolen;
}

// HMAC-SHA256 under key K of the concatenated parts.
void Mac(const unsigned char K[32], std::initializer_list<std::pair<const unsigned char*, size_t>> parts, unsigned char out[32])
{
    // Callers also pass K or V as out, so out is written only by the last step, once the key and
    // the parts have been fed in.
    HMAC_SHA256Context ctx;
    HMAC_SHA256_Init(&ctx, K, 32);
    for (const auto& part : parts)
        HMAC_SHA256_Update(&ctx, part.first, part.second);
    HMAC_SHA256_Final(out, &ctx);
}

// The nonce sequence of one (q, x, h1): section 3.2, steps b to h, with the retry of
// step h.3 for every further nonce.
class CNonceGenerator
{
public:
    CNonceGenerator() : secrets(64) {}

    // Keeps the pointer to q, not a copy, so q must stay alive and unchanged as long as the
    // generator is used. x and h1 are read only here.
    bool Init(const BIGNUM* qIn, const BIGNUM* x, const unsigned char* h1, size_t hlen)
    {
        q = qIn;
        qlen = BN_num_bits(q);
        rolen = (qlen + 7) / 8;
        if (qlen < 2 || BN_is_zero(x) || BN_is_negative(x) || BN_cmp(x, q) >= 0)
            return false;
        CSecretBytes xo(rolen), ho(rolen);
        BNPtr z(NewBN());
        if (!z || !Int2Octets(x, rolen, xo.v.data()) || !Bits2Int(h1, hlen, qlen, z.get()))
            return false;
        // One subtraction is enough: z is below 2^qlen, which is at most 2q. With q = 13 (4 bits),
        // z = 15 becomes 2.
        if (BN_cmp(z.get(), q) >= 0 && !BN_sub(z.get(), z.get(), q))
            return false;
        if (!Int2Octets(z.get(), rolen, ho.v.data()))
            return false;

        unsigned char* V = secrets.v.data();
        unsigned char* K = V + 32;
        memset(V, 0x01, 32);
        memset(K, 0x00, 32);
        const unsigned char zero = 0x00, one = 0x01;
        // The bytes 0x00 and 0x01 set the two rounds apart. V is recomputed after each change of
        // K, so the order of these four steps decides the nonce.
        Mac(K, {{V, 32}, {&zero, 1}, {xo.v.data(), rolen}, {ho.v.data(), rolen}}, K);
        Mac(K, {{V, 32}}, V);
        Mac(K, {{V, 32}, {&one, 1}, {xo.v.data(), rolen}, {ho.v.data(), rolen}}, K);
        Mac(K, {{V, 32}}, V);
        return true;
    }

    // The next candidate in 1..q-1.
    bool Next(BIGNUM* k)
    {
        unsigned char* V = secrets.v.data();
        unsigned char* K = V + 32;
        while (true) {
            // The first candidate uses the state Init left. A later one steps K and V first,
            // whether the one before was refused in this loop or by the caller; without the step,
            // K would stay the same between candidates.
            if (fStarted) {
                const unsigned char zero = 0x00;
                Mac(K, {{V, 32}, {&zero, 1}}, K);
                Mac(K, {{V, 32}}, V);
            }
            fStarted = true;
            // Whole 32-byte blocks covering qlen bits: one block for 256 bits, three (96 bytes)
            // for 521.
            CSecretBytes T(((qlen + 255) / 256) * 32);
            for (size_t nDone = 0; nDone < T.v.size(); nDone += 32) {
                Mac(K, {{V, 32}}, V);
                memcpy(T.v.data() + nDone, V, 32);
            }
            if (!Bits2Int(T.v.data(), T.v.size(), qlen, k))
                return false;
            // A value outside the range is dropped, not reduced modulo q, which would make small
            // nonces more likely.
            if (!BN_is_zero(k) && BN_cmp(k, q) < 0)
                return true;
        }
    }

private:
    const BIGNUM* q = nullptr;
    int qlen = 0;
    size_t rolen = 0;
    bool fStarted = false;
    CSecretBytes secrets; // V, then K
};

} // namespace

bool RFC6979Nonce(const BIGNUM* q, const BIGNUM* x, const unsigned char* h1, size_t hlen, BIGNUM* k)
{
    CNonceGenerator gen;
    return gen.Init(q, x, h1, hlen) && gen.Next(k);
}

bool RFC6979Sign(const EC_GROUP* group, const BIGNUM* x, const unsigned char* h1, size_t hlen, BIGNUM* r, BIGNUM* s)
{
    std::unique_ptr<BN_CTX, BNCtxFree> ctx(BN_CTX_new());
    BNPtr q(NewBN()), k(NewBN()), kinv(NewBN()), e(NewBN()), t(NewBN()), px(NewBN());
    std::unique_ptr<EC_POINT, ECPointFree> R(EC_POINT_new(group));
    if (!ctx || !q || !k || !kinv || !e || !t || !px || !R || !EC_GROUP_get_order(group, q.get(), ctx.get()))
        return false;
    // One generator serves all retries below; a new one for each try would repeat the same nonce
    // and never get past a zero r or s.
    CNonceGenerator gen;
    if (!gen.Init(q.get(), x, h1, hlen))
        return false;
    // e: the hash's leftmost bits, as ECDSA takes them.
    if (!Bits2Int(h1, hlen, BN_num_bits(q.get()), e.get()) || !BN_nnmod(e.get(), e.get(), q.get(), ctx.get()))
        return false;
    while (true) {
        if (!gen.Next(k.get()))
            return false;
        // r = x(kG) mod q; s = k^-1 (e + x r) mod q; a zero in either takes the next k.
        if (!EC_POINT_mul(group, R.get(), k.get(), nullptr, nullptr, ctx.get()) ||
            !EC_POINT_get_affine_coordinates(group, R.get(), px.get(), nullptr, ctx.get()) ||
            !BN_nnmod(r, px.get(), q.get(), ctx.get()))
            return false;
        if (BN_is_zero(r))
            continue;
        if (!BN_mod_inverse(kinv.get(), k.get(), q.get(), ctx.get()) || !BN_mod_mul(t.get(), x, r, q.get(), ctx.get()) ||
            !BN_mod_add(t.get(), t.get(), e.get(), q.get(), ctx.get()) || !BN_mod_mul(s, kinv.get(), t.get(), q.get(), ctx.get()))
            return false;
        if (!BN_is_zero(s))
            return true;
    }
}

bool SignDeterministic(const CKey& key, const uint256& hash, std::vector<unsigned char>& vchSig)
{
    vchSig.clear();
    if (!key.IsValid())
        return false;
    std::unique_ptr<EC_GROUP, ECGroupFree> group(EC_GROUP_new_by_curve_name(NID_secp256k1));
    std::unique_ptr<BN_CTX, BNCtxFree> ctx(BN_CTX_new());
    BNPtr x(NewBN()), q(NewBN()), half(NewBN());
    std::unique_ptr<ECDSA_SIG, ECSigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_new();
    BIGNUM* s = BN_new();
    // On success sig owns r and s, and the raw pointers stay usable for filling them in place. On
    // failure they still belong to this function and are freed by hand.
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // half is q / 2 rounded down: for q = 13 it is 6, so an s of 9 would later become 13 - 9 = 4.
    if (!group || !ctx || !x || !q || !half || !BN_bin2bn(key.begin(), 32, x.get()) ||
        !EC_GROUP_get_order(group.get(), q.get(), ctx.get()) || !BN_rshift1(half.get(), q.get()))
        return false;
    if (!RFC6979Sign(group.get(), x.get(), hash.begin(), 32, r, s))
        return false;
    // Low S, as every signature the node makes.
    if (BN_cmp(s, half.get()) > 0 && !BN_sub(s, q.get(), s))
        return false;

    // The call without a buffer only measures. The second call advances the pointer it is given,
    // hence the separate p.
    const int nSize = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (nSize <= 0)
        return false;
    vchSig.resize(nSize);
    unsigned char* p = vchSig.data();
    if (i2d_ECDSA_SIG(sig.get(), &p) != nSize || !key.GetPubKey().Verify(hash, vchSig)) {
        vchSig.clear();
        return false;
    }
    return true;
}
