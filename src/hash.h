// The hash constructions the node names and checks everything by: double SHA-256,
// RIPEMD-160 of SHA-256, HMAC-SHA256/512 and PBKDF2-HMAC-SHA256. Every function works on
// its own contexts; all are reentrant.
#ifndef QUARNEL_HASH_H
#define QUARNEL_HASH_H

#include "serialize.h"
#include "uint256.h"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The low-level SHA256_Init/Update/Final calls are used on purpose: the one-shot SHA256()
// of OpenSSL 3 looks up a provider on every call, which costs several times the digest of
// a block header.

namespace hash_detail {

// Feeds a range of any element type to ctx; an empty range feeds nothing.
template <typename T>
inline void Sha256Update(SHA256_CTX& ctx, const T pbegin, const T pend)
{
    if (pbegin != pend)
        SHA256_Update(&ctx, (const void*)&pbegin[0], (pend - pbegin) * sizeof(pbegin[0]));
}

// Ends ctx and hashes its digest once more: the double SHA-256 of what ctx was fed.
inline uint256 FinalDoubleSha256(SHA256_CTX& ctx)
{
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    SHA256_Final(hash1, &ctx);
    uint256 hash2;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, hash1, sizeof(hash1));
    SHA256_Final(hash2.begin(), &ctx);
    return hash2;
}

} // namespace hash_detail

// SHA-256(SHA-256(bytes)); an empty range hashes as the empty string.
template <typename T1>
inline uint256 Hash(const T1 pbegin, const T1 pend)
{
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    hash_detail::Sha256Update(ctx, pbegin, pend);
    return hash_detail::FinalDoubleSha256(ctx);
}

// SHA-256(SHA-256(a followed by b)), streamed without joining the ranges (merkle nodes).
template <typename T1, typename T2>
inline uint256 Hash(const T1 p1begin, const T1 p1end, const T2 p2begin, const T2 p2end)
{
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    hash_detail::Sha256Update(ctx, p1begin, p1end);
    hash_detail::Sha256Update(ctx, p2begin, p2end);
    return hash_detail::FinalDoubleSha256(ctx);
}

// RIPEMD-160(SHA-256(bytes)): key and script identifiers.
template <typename T1>
inline uint160 Hash160(const T1 pbegin, const T1 pend)
{
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    hash_detail::Sha256Update(ctx, pbegin, pend);
    SHA256_Final(hash1, &ctx);
    uint160 hash2;
    RIPEMD160_CTX rctx;
    RIPEMD160_Init(&rctx);
    RIPEMD160_Update(&rctx, hash1, sizeof(hash1));
    RIPEMD160_Final(hash2.begin(), &rctx);
    return hash2;
}

inline uint160 Hash160(const std::vector<unsigned char>& vch)
{
    return Hash160(vch.begin(), vch.end());
}

// HMAC-SHA256 (RFC 2104). A key longer than 64 bytes is replaced by its digest first.
struct HMAC_SHA256Context {
    SHA256_CTX ictx;
    SHA256_CTX octx;
};

void HMAC_SHA256_Init(HMAC_SHA256Context* ctx, const void* key, size_t keylen);
void HMAC_SHA256_Update(HMAC_SHA256Context* ctx, const void* in, size_t len);
// Writes the 32-byte MAC and wipes the context.
void HMAC_SHA256_Final(unsigned char digest[32], HMAC_SHA256Context* ctx);

// HMAC-SHA512 (RFC 2104). A key longer than 128 bytes is replaced by its digest first.
struct HMAC_SHA512_CTX {
    SHA512_CTX ctxInner;
    SHA512_CTX ctxOuter;
};

void HMAC_SHA512_Init(HMAC_SHA512_CTX* pctx, const void* pkey, size_t len);
void HMAC_SHA512_Update(HMAC_SHA512_CTX* pctx, const void* pdata, size_t len);
// Writes the 64-byte MAC and wipes the context.
void HMAC_SHA512_Final(unsigned char pmd[64], HMAC_SHA512_CTX* pctx);

// PBKDF2 (RFC 2898) with HMAC-SHA256: c iterations, dkLen output bytes (any length).
void PBKDF2_SHA256(const uint8_t* passwd, size_t passwdlen, const uint8_t* salt, size_t saltlen,
                   uint64_t c, uint8_t* buf, size_t dkLen);

// A serialization sink that hashes what is written into it: GetHash() is the double
// SHA-256 of those bytes, the same as Hash() over the value's serialization, without
// building the bytes in memory first.
class CHashWriter
{
public:
    CHashWriter(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) { SHA256_Init(&ctx); }

    CHashWriter& write(const char* pch, size_t size)
    {
        SHA256_Update(&ctx, pch, size);
        return *this;
    }

    // The double SHA-256 of everything written so far; writing may go on afterwards.
    uint256 GetHash() const
    {
        SHA256_CTX ctxFinal = ctx;
        return hash_detail::FinalDoubleSha256(ctxFinal);
    }

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    template <typename T>
    CHashWriter& operator<<(const T& obj)
    {
        SerializeInto(*this, obj, nType, nVersion);
        return *this;
    }

private:
    SHA256_CTX ctx;
    int nType;
    int nVersion;
};

// The hash of a value's serialization; a transaction's id is this with the defaults.
template <typename T>
uint256 SerializeHash(const T& obj, int nType = STREAM_HASH, int nVersion = PROTOCOL_VERSION)
{
    CHashWriter ss(nType, nVersion);
    ss << obj;
    return ss.GetHash();
}

#endif // QUARNEL_HASH_H
