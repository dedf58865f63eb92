#include "scrypt.h"

#include "hash.h"

#include <openssl/crypto.h>

#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

inline uint32_t le32dec(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void le32enc(unsigned char* p, uint32_t x)
{
    p[0] = (unsigned char)x;
    p[1] = (unsigned char)(x >> 8);
    p[2] = (unsigned char)(x >> 16);
    p[3] = (unsigned char)(x >> 24);
}

// Salsa20/8 (the core with 8 rounds) on sixteen words held in locals x0..x15.
#define SALSA_R(a, b) (((a) << (b)) | ((a) >> (32 - (b))))
// One round: four independent quarter-rounds, written step by step across all four so
// that their dependency chains sit side by side.
#define SALSA_ROUND(a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, c3, d3) \
    b0 ^= SALSA_R(a0 + d0, 7);                                                  \
    b1 ^= SALSA_R(a1 + d1, 7);                                                  \
    b2 ^= SALSA_R(a2 + d2, 7);                                                  \
    b3 ^= SALSA_R(a3 + d3, 7);                                                  \
    c0 ^= SALSA_R(b0 + a0, 9);                                                  \
    c1 ^= SALSA_R(b1 + a1, 9);                                                  \
    c2 ^= SALSA_R(b2 + a2, 9);                                                  \
    c3 ^= SALSA_R(b3 + a3, 9);                                                  \
    d0 ^= SALSA_R(c0 + b0, 13);                                                 \
    d1 ^= SALSA_R(c1 + b1, 13);                                                 \
    d2 ^= SALSA_R(c2 + b2, 13);                                                 \
    d3 ^= SALSA_R(c3 + b3, 13);                                                 \
    a0 ^= SALSA_R(d0 + c0, 18);                                                 \
    a1 ^= SALSA_R(d1 + c1, 18);                                                 \
    a2 ^= SALSA_R(d2 + c2, 18);                                                 \
    a3 ^= SALSA_R(d3 + c3, 18);
// Column round, then row round.
#define SALSA_DOUBLE_ROUND                                                         \
    SALSA_ROUND(x0, x4, x8, x12, x5, x9, x13, x1, x10, x14, x2, x6, x15, x3, x7, x11) \
    SALSA_ROUND(x0, x1, x2, x3, x5, x6, x7, x4, x10, x11, x8, x9, x15, x12, x13, x14)
#define SALSA_FOR16(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15)
// x ^= P, and P keeps the result: the core's input, added back at its end.
#define SALSA_IN(i) x##i ^= P[i]; P[i] = x##i;
#define SALSA_OUT(i) x##i += P[i]; P[i] = x##i;
#define SALSA_LOAD(i) uint32_t x##i = B1[i];
#define SALSA_XOR_V0(i) B0[i] ^= Q[i];
#define SALSA_XOR_V1(i) x##i ^= Q[16 + i]; B1[i] = x##i;

// scryptROMix with r = 1 on the 128 bytes of B, in place; V holds N * 32 words.
//
// Every one of the 2 * 2N Salsa20/8 cores depends on the one before, so the hash is as
// fast as that chain: a quarter-round step is an add, a rotate and an xor, which general
// registers do in one cycle each, while vector units (one lane per quarter-round) need a
// shift pair for the rotate and, on recent cores, two cycles per operation (measured on
// the build machine: a one-lane SSE2 core ran at 0.7 times OpenSSL's portable scrypt, this
// one at about 1.5 times). The sixteen words of the running half stay in locals from one
// core to the next, and from the end of an iteration to the start of the next, instead of
// passing through an array; memory holds each core's input (for the feed-forward) and V.
void ROMix(unsigned char* B, unsigned int N, uint32_t* V)
{
    uint32_t B0[16], B1[16];
    for (int k = 0; k < 16; k++) {
        B0[k] = le32dec(&B[4 * k]);
        B1[k] = le32dec(&B[64 + 4 * k]);
    }
    SALSA_FOR16(SALSA_LOAD)
    const unsigned int mask = N - 1;
    for (unsigned int i = 0; i < 2 * N; i++) {
        if (i < N) {
            // x0..x15 equal B1 here.
            memcpy(&V[32 * i], B0, 64);
            memcpy(&V[32 * i + 16], B1, 64);
        } else {
            // Integerify takes word 16 of X: the first word of B1, in x0.
            const uint32_t* Q = &V[32 * (x0 & mask)];
            SALSA_FOR16(SALSA_XOR_V0)
            SALSA_FOR16(SALSA_XOR_V1)
        }
        uint32_t* P = B0; // B0 = Salsa20/8(B0 ^ B1)
        SALSA_FOR16(SALSA_IN)
#pragma GCC unroll 4
        for (int r = 0; r < 4; r++) {
            SALSA_DOUBLE_ROUND
        }
        SALSA_FOR16(SALSA_OUT)
        P = B1; // B1 = Salsa20/8(B1 ^ B0)
        SALSA_FOR16(SALSA_IN)
#pragma GCC unroll 4
        for (int r = 0; r < 4; r++) {
            SALSA_DOUBLE_ROUND
        }
        SALSA_FOR16(SALSA_OUT)
    }
    for (int k = 0; k < 16; k++) {
        le32enc(&B[4 * k], B0[k]);
        le32enc(&B[64 + 4 * k], B1[k]);
    }
    OPENSSL_cleanse(B0, sizeof(B0));
    OPENSSL_cleanse(B1, sizeof(B1));
}

unsigned char* AlignScratchpad(void* scratchpad)
{
    return (unsigned char*)(((uintptr_t)scratchpad + 63) & ~(uintptr_t)63);
}

} // namespace

void scrypt_N_1_1(const void* passwd, size_t passwdlen, const void* salt, size_t saltlen, unsigned int N,
                  void* scratchpad, unsigned char* out, size_t outlen)
{
    assert(N >= 2 && (N & (N - 1)) == 0);
    unsigned char B[128];
    PBKDF2_SHA256((const uint8_t*)passwd, passwdlen, (const uint8_t*)salt, saltlen, 1, B, sizeof(B));
    ROMix(B, N, (uint32_t*)AlignScratchpad(scratchpad));
    PBKDF2_SHA256((const uint8_t*)passwd, passwdlen, B, sizeof(B), 1, out, outlen);
    OPENSSL_cleanse(B, sizeof(B));
}

uint256 scrypt(const void* data, size_t datalen, const void* salt, size_t saltlen, void* scratchpad)
{
    uint256 result;
    scrypt_N_1_1(data, datalen, salt, saltlen, 1024, scratchpad, result.begin(), result.size());
    return result;
}

uint256 scrypt_nosalt(const void* input, size_t inputlen, void* scratchpad)
{
    return scrypt(input, inputlen, input, inputlen, scratchpad);
}

uint256 scrypt_hash(const void* input, size_t inputlen)
{
    unsigned char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    return scrypt_nosalt(input, inputlen, scratchpad);
}

uint256 scrypt_salted_hash(const void* input, size_t inputlen, const void* salt, size_t saltlen)
{
    unsigned char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    const uint256 result = scrypt(input, inputlen, salt, saltlen, scratchpad);
    OPENSSL_cleanse(scratchpad, sizeof(scratchpad));
    return result;
}

uint256 scrypt_salted_multiround_hash(const void* input, size_t inputlen, const void* salt, size_t saltlen,
                                      unsigned int nRounds)
{
    uint256 resultHash = scrypt_salted_hash(input, inputlen, salt, saltlen);
    for (unsigned int i = 1; i < nRounds; i++) {
        const uint256 previous = resultHash;
        resultHash = scrypt_salted_hash(input, inputlen, previous.begin(), previous.size());
    }
    return resultHash;
}

uint256 scrypt_blockhash(const void* input)
{
    unsigned char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    return scrypt_nosalt(input, 80, scratchpad);
}
