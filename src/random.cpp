#include "random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sys/time.h>

#include <atomic>
#include <limits>

void RandAddSeed()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const int64_t nCounter = (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
    RAND_add(&nCounter, sizeof(nCounter), 1.5);
}

void RandAddSeedPerfmon()
{
    RandAddSeed();
}

void GetRandBytes(unsigned char* buf, int num)
{
    if (RAND_bytes(buf, num) != 1) {
        OPENSSL_cleanse(buf, num);
        throw rand_error("GetRandBytes : RAND_bytes failed");
    }
}

uint64_t GetRand(uint64_t nMax)
{
    if (nMax == 0)
        return 0;

    // The largest multiple of nMax that fits: drawing below it keeps every result equally
    // likely.
    const uint64_t nRange = (std::numeric_limits<uint64_t>::max() / nMax) * nMax;
    uint64_t nRand = 0;
    do {
        GetRandBytes((unsigned char*)&nRand, sizeof(nRand));
    } while (nRand >= nRange);
    return nRand % nMax;
}

int GetRandInt(int nMax)
{
    if (nMax <= 0)
        return 0;
    return (int)GetRand((uint64_t)nMax);
}

uint256 GetRandHash()
{
    uint256 hash;
    GetRandBytes(hash.begin(), (int)hash.size());
    return hash;
}

// Each word is its own generator, so stepping each one atomically keeps the words
// consistent without a lock, and one thread alone sees exactly the published sequence.
static std::atomic<uint32_t> insecure_rand_Rz{11};
static std::atomic<uint32_t> insecure_rand_Rw{11};

static uint32_t StepMultiplyWithCarry(std::atomic<uint32_t>& word, uint32_t nMultiplier)
{
    uint32_t nOld = word.load(std::memory_order_relaxed);
    uint32_t nNew;
    do {
        nNew = nMultiplier * (nOld & 65535) + (nOld >> 16);
    } while (!word.compare_exchange_weak(nOld, nNew, std::memory_order_relaxed));
    return nNew;
}

uint32_t insecure_rand_next()
{
    const uint32_t Rz = StepMultiplyWithCarry(insecure_rand_Rz, 36969);
    const uint32_t Rw = StepMultiplyWithCarry(insecure_rand_Rw, 18000);
    return (Rw << 16) + Rz;
}

void seed_insecure_rand(bool fDeterministic)
{
    if (fDeterministic) {
        insecure_rand_Rz = 11;
        insecure_rand_Rw = 11;
        return;
    }
    uint32_t nTmp;
    do {
        GetRandBytes((unsigned char*)&nTmp, sizeof(nTmp));
    } while (nTmp == 0 || nTmp == 0x9068ffffU);
    insecure_rand_Rz = nTmp;
    do {
        GetRandBytes((unsigned char*)&nTmp, sizeof(nTmp));
    } while (nTmp == 0 || nTmp == 0x464fffffU);
    insecure_rand_Rw = nTmp;
}

// Process-wide crypto-library set-up and clean-up, run during static initialisation and
// at exit. OpenSSL 1.1 and later lock themselves, so there is no locking callback to
// install; what is left is seeding the pool and clearing it.
class CInit
{
public:
    CInit() { RandAddSeed(); }
    ~CInit() { RAND_cleanup(); }
};
static CInit instance_of_cinit;
