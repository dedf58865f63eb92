#include "scrypt.h"

#include "hash.h"

#include <openssl/crypto.h>

#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QUARNEL_SCRYPT_PORTABLE)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__) && !defined(QUARNEL_SCRYPT_PORTABLE)

// The Salsa20 state is kept in its diagonal arrangement: with the matrix words x0..x15,
// row 0 holds (x0, x5, x10, x15), row 1 (x4, x9, x14, x3), row 2 (x8, x13, x2, x7) and
// row 3 (x12, x1, x6, x11). Each lane of the four rows is then one quarter-round of the
// column round, and rotating rows 1-3 by one, two and three lanes lines up the row round
// the same way. Addition and XOR work lane by lane, so the whole of scrypt's mixing runs
// in this arrangement; words are put in place once on entry and back once on exit.
const int kDiagonal[16] = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};

template <int n>
inline __m128i Rotl(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// B = Salsa20/8(B XOR Bx), on four diagonal rows.
inline __attribute__((always_inline)) void XorSalsa8(__m128i& B0, __m128i& B1, __m128i& B2, __m128i& B3,
                                                     const __m128i Bx0, const __m128i Bx1, const __m128i Bx2,
                                                     const __m128i Bx3)
{
    B0 = _mm_xor_si128(B0, Bx0);
    B1 = _mm_xor_si128(B1, Bx1);
    B2 = _mm_xor_si128(B2, Bx2);
    B3 = _mm_xor_si128(B3, Bx3);
    __m128i a = B0, b = B1, c = B2, d = B3;
    for (int i = 0; i < 4; i++) {
        // Column round: lanes are the quarter-rounds (a, b, c, d).
        b = _mm_xor_si128(b, Rotl<7>(_mm_add_epi32(a, d)));
        c = _mm_xor_si128(c, Rotl<9>(_mm_add_epi32(b, a)));
        d = _mm_xor_si128(d, Rotl<13>(_mm_add_epi32(c, b)));
        a = _mm_xor_si128(a, Rotl<18>(_mm_add_epi32(d, c)));
        // Line up the row round: its quarter-rounds are (a, d', c', b').
        b = _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 1, 0, 3));
        c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
        d = _mm_shuffle_epi32(d, _MM_SHUFFLE(0, 3, 2, 1));
        d = _mm_xor_si128(d, Rotl<7>(_mm_add_epi32(a, b)));
        c = _mm_xor_si128(c, Rotl<9>(_mm_add_epi32(d, a)));
        b = _mm_xor_si128(b, Rotl<13>(_mm_add_epi32(c, d)));
        a = _mm_xor_si128(a, Rotl<18>(_mm_add_epi32(b, c)));
        b = _mm_shuffle_epi32(b, _MM_SHUFFLE(0, 3, 2, 1));
        c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
        d = _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 1, 0, 3));
    }
    B0 = _mm_add_epi32(B0, a);
    B1 = _mm_add_epi32(B1, b);
    B2 = _mm_add_epi32(B2, c);
    B3 = _mm_add_epi32(B3, d);
}

// scryptROMix with r = 1 on the 128 bytes of B, in place. V is 16-byte aligned, N * 128 bytes.
void ROMix(unsigned char* B, unsigned int N, unsigned char* V)
{
    alignas(16) uint32_t W[32];
    for (int k = 0; k < 32; k++)
        W[k] = le32dec(&B[4 * ((k & 16) + kDiagonal[k & 15])]);
    __m128i X0 = _mm_load_si128((const __m128i*)&W[0]);
    __m128i X1 = _mm_load_si128((const __m128i*)&W[4]);
    __m128i X2 = _mm_load_si128((const __m128i*)&W[8]);
    __m128i X3 = _mm_load_si128((const __m128i*)&W[12]);
    __m128i X4 = _mm_load_si128((const __m128i*)&W[16]);
    __m128i X5 = _mm_load_si128((const __m128i*)&W[20]);
    __m128i X6 = _mm_load_si128((const __m128i*)&W[24]);
    __m128i X7 = _mm_load_si128((const __m128i*)&W[28]);

    __m128i* pV = (__m128i*)V;
    for (unsigned int i = 0; i < N; i++) {
        __m128i* p = pV + 8 * i;
        _mm_store_si128(p + 0, X0);
        _mm_store_si128(p + 1, X1);
        _mm_store_si128(p + 2, X2);
        _mm_store_si128(p + 3, X3);
        _mm_store_si128(p + 4, X4);
        _mm_store_si128(p + 5, X5);
        _mm_store_si128(p + 6, X6);
        _mm_store_si128(p + 7, X7);
        XorSalsa8(X0, X1, X2, X3, X4, X5, X6, X7);
        XorSalsa8(X4, X5, X6, X7, X0, X1, X2, X3);
    }
    const unsigned int mask = N - 1;
    for (unsigned int i = 0; i < N; i++) {
        // Integerify: word 16 of X, which the diagonal order leaves in lane 0 of row 4.
        const unsigned int j = (unsigned int)_mm_cvtsi128_si32(X4) & mask;
        const __m128i* p = pV + 8 * j;
        X0 = _mm_xor_si128(X0, _mm_load_si128(p + 0));
        X1 = _mm_xor_si128(X1, _mm_load_si128(p + 1));
        X2 = _mm_xor_si128(X2, _mm_load_si128(p + 2));
        X3 = _mm_xor_si128(X3, _mm_load_si128(p + 3));
        X4 = _mm_xor_si128(X4, _mm_load_si128(p + 4));
        X5 = _mm_xor_si128(X5, _mm_load_si128(p + 5));
        X6 = _mm_xor_si128(X6, _mm_load_si128(p + 6));
        X7 = _mm_xor_si128(X7, _mm_load_si128(p + 7));
        XorSalsa8(X0, X1, X2, X3, X4, X5, X6, X7);
        XorSalsa8(X4, X5, X6, X7, X0, X1, X2, X3);
    }

    _mm_store_si128((__m128i*)&W[0], X0);
    _mm_store_si128((__m128i*)&W[4], X1);
    _mm_store_si128((__m128i*)&W[8], X2);
    _mm_store_si128((__m128i*)&W[12], X3);
    _mm_store_si128((__m128i*)&W[16], X4);
    _mm_store_si128((__m128i*)&W[20], X5);
    _mm_store_si128((__m128i*)&W[24], X6);
    _mm_store_si128((__m128i*)&W[28], X7);
    for (int k = 0; k < 32; k++)
        le32enc(&B[4 * ((k & 16) + kDiagonal[k & 15])], W[k]);
    OPENSSL_cleanse(W, sizeof(W));
}

#else // portable form, for builds without SSE2 or with QUARNEL_SCRYPT_PORTABLE

inline uint32_t R(uint32_t a, int b) { return (a << b) | (a >> (32 - b)); }

// B = Salsa20/8(B XOR Bx), 16 words each in matrix order.
void XorSalsa8(uint32_t B[16], const uint32_t Bx[16])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = (B[i] ^= Bx[i]);
    for (int i = 0; i < 8; i += 2) {
        x[4] ^= R(x[0] + x[12], 7);   x[8] ^= R(x[4] + x[0], 9);
        x[12] ^= R(x[8] + x[4], 13);  x[0] ^= R(x[12] + x[8], 18);
        x[9] ^= R(x[5] + x[1], 7);    x[13] ^= R(x[9] + x[5], 9);
        x[1] ^= R(x[13] + x[9], 13);  x[5] ^= R(x[1] + x[13], 18);
        x[14] ^= R(x[10] + x[6], 7);  x[2] ^= R(x[14] + x[10], 9);
        x[6] ^= R(x[2] + x[14], 13);  x[10] ^= R(x[6] + x[2], 18);
        x[3] ^= R(x[15] + x[11], 7);  x[7] ^= R(x[3] + x[15], 9);
        x[11] ^= R(x[7] + x[3], 13);  x[15] ^= R(x[11] + x[7], 18);
        x[1] ^= R(x[0] + x[3], 7);    x[2] ^= R(x[1] + x[0], 9);
        x[3] ^= R(x[2] + x[1], 13);   x[0] ^= R(x[3] + x[2], 18);
        x[6] ^= R(x[5] + x[4], 7);    x[7] ^= R(x[6] + x[5], 9);
        x[4] ^= R(x[7] + x[6], 13);   x[5] ^= R(x[4] + x[7], 18);
        x[11] ^= R(x[10] + x[9], 7);  x[8] ^= R(x[11] + x[10], 9);
        x[9] ^= R(x[8] + x[11], 13);  x[10] ^= R(x[9] + x[8], 18);
        x[12] ^= R(x[15] + x[14], 7); x[13] ^= R(x[12] + x[15], 9);
        x[14] ^= R(x[13] + x[12], 13); x[15] ^= R(x[14] + x[13], 18);
    }
    for (int i = 0; i < 16; i++)
        B[i] += x[i];
}

void ROMix(unsigned char* B, unsigned int N, unsigned char* V)
{
    uint32_t X[32];
    uint32_t* pV = (uint32_t*)V;
    for (int k = 0; k < 32; k++)
        X[k] = le32dec(&B[4 * k]);
    for (unsigned int i = 0; i < N; i++) {
        memcpy(&pV[i * 32], X, 128);
        XorSalsa8(&X[0], &X[16]);
        XorSalsa8(&X[16], &X[0]);
    }
    for (unsigned int i = 0; i < N; i++) {
        const unsigned int j = X[16] & (N - 1);
        for (int k = 0; k < 32; k++)
            X[k] ^= pV[j * 32 + k];
        XorSalsa8(&X[0], &X[16]);
        XorSalsa8(&X[16], &X[0]);
    }
    for (int k = 0; k < 32; k++)
        le32enc(&B[4 * k], X[k]);
    OPENSSL_cleanse(X, sizeof(X));
}

#endif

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
    ROMix(B, N, AlignScratchpad(scratchpad));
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
