/*
 * Computes HMAC over SHA-256 and SHA-512 through one pair of templates, and builds PBKDF2 on the
 * SHA-256 form. Init absorbs one key-derived block into both an inner and an outer context, Update
 * feeds message bytes to the inner one alone, and Final passes the inner digest through the outer
 * one. The calls must come in that order, and a finished context needs a new Init because Final
 * wipes it. State lives in the caller's context or on the stack.
 */
#include "hash.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace {

// The calls and sizes of one digest, for the HMAC construction below.
struct Sha256Digest {
    typedef SHA256_CTX Ctx;
    static constexpr size_t BLOCK_SIZE = 64;
    static constexpr size_t OUTPUT_SIZE = 32;
    static void Init(Ctx* ctx) { SHA256_Init(ctx); }
    static void Update(Ctx* ctx, const void* p, size_t n) { SHA256_Update(ctx, p, n); }
    static void Final(unsigned char* out, Ctx* ctx) { SHA256_Final(out, ctx); }
};

struct Sha512Digest {
    typedef SHA512_CTX Ctx;
    static constexpr size_t BLOCK_SIZE = 128;
    static constexpr size_t OUTPUT_SIZE = 64;
    static void Init(Ctx* ctx) { SHA512_Init(ctx); }
    static void Update(Ctx* ctx, const void* p, size_t n) { SHA512_Update(ctx, p, n); }
    static void Final(unsigned char* out, Ctx* ctx) { SHA512_Final(out, ctx); }
};

// HMAC (RFC 2104): the inner and outer contexts start from the key, padded to a block and
// masked with 0x36 and 0x5c; a key longer than a block is replaced by its digest first.
template <typename D>
void HmacInit(typename D::Ctx& ictx, typename D::Ctx& octx, const void* key, size_t keylen)
{
    unsigned char khash[D::OUTPUT_SIZE];
    unsigned char pad[D::BLOCK_SIZE];
    const unsigned char* K = (const unsigned char*)key;

    // A key of exactly one block is used as it is; with SHA-256, 64 bytes stay and 65 become a
    // 32-byte digest. The inner context serves as scratch here and is initialised again below.
    if (keylen > sizeof(pad)) {
        D::Init(&ictx);
        D::Update(&ictx, K, keylen);
        D::Final(khash, &ictx);
        K = khash;
        keylen = sizeof(khash);
    }

    memset(pad, 0x36, sizeof(pad));
    for (size_t i = 0; i < keylen; i++)
        pad[i] ^= K[i];
    D::Init(&ictx);
    D::Update(&ictx, pad, sizeof(pad));

    // The pad is refilled because the first pass left the key mixed into it. Bytes past the key's
    // end keep the bare mask, which amounts to padding the key with zeros.
    memset(pad, 0x5c, sizeof(pad));
    for (size_t i = 0; i < keylen; i++)
        pad[i] ^= K[i];
    D::Init(&octx);
    D::Update(&octx, pad, sizeof(pad));

    OPENSSL_cleanse(khash, sizeof(khash));
    OPENSSL_cleanse(pad, sizeof(pad));
}

template <typename D>
void HmacFinal(unsigned char* digest, typename D::Ctx& ictx, typename D::Ctx& octx)
{
    unsigned char ihash[D::OUTPUT_SIZE];
    D::Final(ihash, &ictx);
    D::Update(&octx, ihash, sizeof(ihash));
    D::Final(digest, &octx);
    OPENSSL_cleanse(ihash, sizeof(ihash));
}

} // namespace

void HMAC_SHA256_Init(HMAC_SHA256Context* ctx, const void* key, size_t keylen)
{
    HmacInit<Sha256Digest>(ctx->ictx, ctx->octx, key, keylen);
}

void HMAC_SHA256_Update(HMAC_SHA256Context* ctx, const void* in, size_t len)
{
    SHA256_Update(&ctx->ictx, in, len);
}

void HMAC_SHA256_Final(unsigned char digest[32], HMAC_SHA256Context* ctx)
{
    HmacFinal<Sha256Digest>(digest, ctx->ictx, ctx->octx);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}

void HMAC_SHA512_Init(HMAC_SHA512_CTX* pctx, const void* pkey, size_t len)
{
    HmacInit<Sha512Digest>(pctx->ctxInner, pctx->ctxOuter, pkey, len);
}

void HMAC_SHA512_Update(HMAC_SHA512_CTX* pctx, const void* pdata, size_t len)
{
    SHA512_Update(&pctx->ctxInner, pdata, len);
}

void HMAC_SHA512_Final(unsigned char pmd[64], HMAC_SHA512_CTX* pctx)
{
    HmacFinal<Sha512Digest>(pmd, pctx->ctxInner, pctx->ctxOuter);
    OPENSSL_cleanse(pctx, sizeof(*pctx));
}

void PBKDF2_SHA256(const uint8_t* passwd, size_t passwdlen, const uint8_t* salt, size_t saltlen,
                   uint64_t c, uint8_t* buf, size_t dkLen)
{
    // The password-keyed state is built once; each block and each iteration starts from a
    // copy of it instead of hashing the key again.
    HMAC_SHA256Context keyed, salted, hctx;
    HMAC_SHA256_Init(&keyed, passwd, passwdlen);
    salted = keyed;
    HMAC_SHA256_Update(&salted, salt, saltlen);

    unsigned char U[32], T[32], ivec[4];
    // A dkLen of 0 writes nothing.
    for (size_t i = 0; i * 32 < dkLen; i++) {
        // Block numbers start at 1 and are hashed after the salt as four big-endian bytes, so
        // block 1 adds 00 00 00 01.
        const uint32_t nBlock = (uint32_t)(i + 1);
        ivec[0] = (unsigned char)(nBlock >> 24);
        ivec[1] = (unsigned char)(nBlock >> 16);
        ivec[2] = (unsigned char)(nBlock >> 8);
        ivec[3] = (unsigned char)nBlock;

        hctx = salted;
        HMAC_SHA256_Update(&hctx, ivec, sizeof(ivec));
        HMAC_SHA256_Final(U, &hctx);
        memcpy(T, U, sizeof(T));

        // The first iteration is already in T, so the count resumes at 2; a c of 0 therefore gives
        // the same output as 1.
        for (uint64_t j = 2; j <= c; j++) {
            hctx = keyed;
            HMAC_SHA256_Update(&hctx, U, sizeof(U));
            HMAC_SHA256_Final(U, &hctx);
            for (size_t k = 0; k < sizeof(T); k++)
                T[k] ^= U[k];
        }

        // The last block may be cut short: for a dkLen of 80, blocks 0 and 1 give 32 bytes and
        // block 2 gives min(80 - 64, 32) = 16.
        const size_t clen = std::min(dkLen - i * 32, sizeof(T));
        memcpy(&buf[i * 32], T, clen);
    }

    // These two states never go through Final, which would have wiped them, so the
    // password-derived data in them has to be cleared here.
    OPENSSL_cleanse(&keyed, sizeof(keyed));
    OPENSSL_cleanse(&salted, sizeof(salted));
    OPENSSL_cleanse(&hctx, sizeof(hctx));
    OPENSSL_cleanse(U, sizeof(U));
    OPENSSL_cleanse(T, sizeof(T));
}
