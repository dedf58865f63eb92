#include "hash.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

void HMAC_SHA256_Init(HMAC_SHA256Context* ctx, const void* key, size_t keylen)
{
    unsigned char khash[32];
    unsigned char pad[64];
    const unsigned char* K = (const unsigned char*)key;

    if (keylen > sizeof(pad)) {
        SHA256_Init(&ctx->ictx);
        SHA256_Update(&ctx->ictx, K, keylen);
        SHA256_Final(khash, &ctx->ictx);
        K = khash;
        keylen = sizeof(khash);
    }

    memset(pad, 0x36, sizeof(pad));
    for (size_t i = 0; i < keylen; i++)
        pad[i] ^= K[i];
    SHA256_Init(&ctx->ictx);
    SHA256_Update(&ctx->ictx, pad, sizeof(pad));

    memset(pad, 0x5c, sizeof(pad));
    for (size_t i = 0; i < keylen; i++)
        pad[i] ^= K[i];
    SHA256_Init(&ctx->octx);
    SHA256_Update(&ctx->octx, pad, sizeof(pad));

    OPENSSL_cleanse(khash, sizeof(khash));
    OPENSSL_cleanse(pad, sizeof(pad));
}

void HMAC_SHA256_Update(HMAC_SHA256Context* ctx, const void* in, size_t len)
{
    SHA256_Update(&ctx->ictx, in, len);
}

void HMAC_SHA256_Final(unsigned char digest[32], HMAC_SHA256Context* ctx)
{
    unsigned char ihash[32];
    SHA256_Final(ihash, &ctx->ictx);
    SHA256_Update(&ctx->octx, ihash, sizeof(ihash));
    SHA256_Final(digest, &ctx->octx);
    OPENSSL_cleanse(ihash, sizeof(ihash));
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}

void HMAC_SHA512_Init(HMAC_SHA512_CTX* pctx, const void* pkey, size_t len)
{
    unsigned char khash[64];
    unsigned char pad[128];
    const unsigned char* K = (const unsigned char*)pkey;

    if (len > sizeof(pad)) {
        SHA512_Init(&pctx->ctxInner);
        SHA512_Update(&pctx->ctxInner, K, len);
        SHA512_Final(khash, &pctx->ctxInner);
        K = khash;
        len = sizeof(khash);
    }

    memset(pad, 0x36, sizeof(pad));
    for (size_t i = 0; i < len; i++)
        pad[i] ^= K[i];
    SHA512_Init(&pctx->ctxInner);
    SHA512_Update(&pctx->ctxInner, pad, sizeof(pad));

    memset(pad, 0x5c, sizeof(pad));
    for (size_t i = 0; i < len; i++)
        pad[i] ^= K[i];
    SHA512_Init(&pctx->ctxOuter);
    SHA512_Update(&pctx->ctxOuter, pad, sizeof(pad));

    OPENSSL_cleanse(khash, sizeof(khash));
    OPENSSL_cleanse(pad, sizeof(pad));
}

void HMAC_SHA512_Update(HMAC_SHA512_CTX* pctx, const void* pdata, size_t len)
{
    SHA512_Update(&pctx->ctxInner, pdata, len);
}

void HMAC_SHA512_Final(unsigned char pmd[64], HMAC_SHA512_CTX* pctx)
{
    unsigned char ihash[64];
    SHA512_Final(ihash, &pctx->ctxInner);
    SHA512_Update(&pctx->ctxOuter, ihash, sizeof(ihash));
    SHA512_Final(pmd, &pctx->ctxOuter);
    OPENSSL_cleanse(ihash, sizeof(ihash));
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
    for (size_t i = 0; i * 32 < dkLen; i++) {
        const uint32_t nBlock = (uint32_t)(i + 1);
        ivec[0] = (unsigned char)(nBlock >> 24);
        ivec[1] = (unsigned char)(nBlock >> 16);
        ivec[2] = (unsigned char)(nBlock >> 8);
        ivec[3] = (unsigned char)nBlock;

        hctx = salted;
        HMAC_SHA256_Update(&hctx, ivec, sizeof(ivec));
        HMAC_SHA256_Final(U, &hctx);
        memcpy(T, U, sizeof(T));

        for (uint64_t j = 2; j <= c; j++) {
            hctx = keyed;
            HMAC_SHA256_Update(&hctx, U, sizeof(U));
            HMAC_SHA256_Final(U, &hctx);
            for (size_t k = 0; k < sizeof(T); k++)
                T[k] ^= U[k];
        }

        const size_t clen = std::min(dkLen - i * 32, sizeof(T));
        memcpy(&buf[i * 32], T, clen);
    }

    OPENSSL_cleanse(&keyed, sizeof(keyed));
    OPENSSL_cleanse(&salted, sizeof(salted));
    OPENSSL_cleanse(&hctx, sizeof(hctx));
    OPENSSL_cleanse(U, sizeof(U));
    OPENSSL_cleanse(T, sizeof(T));
}
