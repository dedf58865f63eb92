// Random numbers: the crypto library's generator (OpenSSL), seeded at program start, and a
// small fast generator for uses where predictability does no harm.
#ifndef QUARNEL_RANDOM_H
#define QUARNEL_RANDOM_H

#include "uint256.h"

#include <cstdint>
#include <stdexcept>

// Raised when the crypto library cannot deliver random bytes. The operation that asked
// for them stops; unchecked bytes are never used.
class rand_error : public std::runtime_error
{
public:
    explicit rand_error(const std::string& str) : std::runtime_error(str) {}
};

// Fills buf with num bytes from OpenSSL's generator; throws rand_error on failure.
void GetRandBytes(unsigned char* buf, int num);

// Uniform in [0, nMax); 0 for nMax 0 (nothing is drawn). Throws rand_error.
uint64_t GetRand(uint64_t nMax);
int GetRandInt(int nMax);
// 32 random bytes. Throws rand_error.
uint256 GetRandHash();

// Mixes the current time in microseconds into the generator's pool (1.5 bytes of credit).
void RandAddSeed();
// The same as RandAddSeed; this platform has no further source.
void RandAddSeedPerfmon();

// The fast generator: two 16-bit multiply-with-carry generators (Rz, Rw), both starting
// at 11. Its numbers are predictable. Safe to call from any thread (each word is stepped
// atomically); callers that need a reproducible sequence still serialize their use.
uint32_t insecure_rand_next();
// Deterministic: both words back to 11. Otherwise both are drawn from OpenSSL, avoiding
// the generators' fixed points (0, 0x9068ffff for Rz; 0, 0x464fffff for Rw); throws
// rand_error when no bytes can be drawn.
void seed_insecure_rand(bool fDeterministic = false);

#endif // QUARNEL_RANDOM_H
