#include "random.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

// Replaces OpenSSL's generator with one that always fails, for the scope of the object.
class FailingRandom
{
public:
    FailingRandom()
    {
        saved = RAND_get_rand_method();
        method = *saved;
        method.bytes = [](unsigned char*, int) { return 0; };
        method.pseudorand = [](unsigned char*, int) { return 0; };
        RAND_set_rand_method(&method);
    }
    ~FailingRandom() { RAND_set_rand_method(saved); }

private:
    const RAND_METHOD* saved;
    RAND_METHOD method;
};

// Pearson's statistic of n draws of GetRand(nBuckets) against the uniform distribution.
double ChiSquareOfGetRand(uint64_t nBuckets, int n)
{
    std::vector<int> vCount(nBuckets, 0);
    for (int i = 0; i < n; i++)
        vCount[GetRand(nBuckets)]++;
    const double nExpected = (double)n / nBuckets;
    double x2 = 0;
    for (int nCount : vCount)
        x2 += (nCount - nExpected) * (nCount - nExpected) / nExpected;
    return x2;
}

// With 9 degrees of freedom a statistic above 50 has a chance below 1e-7 for a uniform
// generator; a stuck, biased or modulo-skewed one exceeds it by far.
const double CHI_SQUARE_LIMIT_9 = 50.0;

std::vector<uint32_t> Sequence(int n)
{
    std::vector<uint32_t> v;
    for (int i = 0; i < n; i++)
        v.push_back(insecure_rand_next());
    return v;
}

} // namespace

TEST(RandomTest, GetRandBounds)
{
    EXPECT_EQ(GetRand(0), 0u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(GetRand(1), 0u);
    for (int i = 0; i < 1000; i++)
        EXPECT_LT(GetRand(7), 7u);
    EXPECT_EQ(GetRandInt(0), 0);
    EXPECT_EQ(GetRandInt(-5), 0);
    for (int i = 0; i < 1000; i++) {
        const int n = GetRandInt(3);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, 3);
    }
}

TEST(RandomTest, GetRandReachesEveryValueOfASmallRange)
{
    std::set<uint64_t> seen;
    for (int i = 0; i < 2000 && seen.size() < 10; i++)
        seen.insert(GetRand(10));
    EXPECT_EQ(seen.size(), 10u);
    // A bound near 2^64 (rejection range smaller than the whole word) still terminates.
    const uint64_t big = (1ULL << 63) + 12345;
    for (int i = 0; i < 20; i++)
        EXPECT_LT(GetRand(big), big);
}

TEST(RandomTest, GetRandIsUniform)
{
    EXPECT_LT(ChiSquareOfGetRand(10, 10000), CHI_SQUARE_LIMIT_9);
    // A bound that is not a power of two leaves a remainder the draw must reject.
    std::vector<int> vCount(3, 0);
    const uint64_t nThird = UINT64_MAX / 3 + 1; // three ranges of the 64-bit word
    for (int i = 0; i < 3000; i++)
        vCount[GetRand(UINT64_MAX - 1) / nThird]++;
    for (int nCount : vCount) {
        EXPECT_GT(nCount, 800);
        EXPECT_LT(nCount, 1200);
    }
}

TEST(RandomTest, GetRandHashBitsAreBalanced)
{
    // Each of the 256 bits is set in about half of 400 hashes (a spread of 10); 120 and
    // 280 lie 8 spreads out. No hash repeats.
    std::vector<int> vOnes(256, 0);
    std::set<uint256> setSeen;
    for (int i = 0; i < 400; i++) {
        const uint256 hash = GetRandHash();
        EXPECT_TRUE(setSeen.insert(hash).second);
        EXPECT_NE(hash, uint256(0));
        for (int nBit = 0; nBit < 256; nBit++)
            vOnes[nBit] += (hash.begin()[nBit / 8] >> (nBit % 8)) & 1;
    }
    for (int nBit = 0; nBit < 256; nBit++) {
        EXPECT_GT(vOnes[nBit], 120) << nBit;
        EXPECT_LT(vOnes[nBit], 280) << nBit;
    }
}

TEST(RandomTest, GeneratorFailureStopsTheOperation)
{
    FailingRandom failing;
    EXPECT_THROW(GetRand(100), rand_error);
    EXPECT_THROW(GetRandHash(), rand_error);
    EXPECT_THROW(seed_insecure_rand(false), rand_error);
    unsigned char buf[16];
    memset(buf, 0xaa, sizeof(buf));
    try {
        GetRandBytes(buf, sizeof(buf));
        FAIL() << "no exception";
    } catch (const rand_error& e) {
        EXPECT_STREQ(e.what(), "GetRandBytes : RAND_bytes failed");
    }
    // A bound of 0 draws nothing; a bound of 1 still draws.
    EXPECT_EQ(GetRand(0), 0u);
    EXPECT_THROW(GetRand(1), rand_error);
    // The deterministic seed needs no random bytes.
    EXPECT_NO_THROW(seed_insecure_rand(true));
}

TEST(RandomTest, InsecureRandDeterministicSequence)
{
    seed_insecure_rand(true);
    const std::vector<uint32_t> first = Sequence(5);
    // Step by hand: Rz = 36969*(Rz&65535)+(Rz>>16), Rw = 18000*(Rw&65535)+(Rw>>16).
    uint32_t Rz = 11, Rw = 11;
    for (int i = 0; i < 5; i++) {
        Rz = 36969 * (Rz & 65535) + (Rz >> 16);
        Rw = 18000 * (Rw & 65535) + (Rw >> 16);
        EXPECT_EQ(first[i], (Rw << 16) + Rz) << i;
    }
    EXPECT_EQ(first[0], (198000u << 16) + 406659u);
    seed_insecure_rand(true);
    EXPECT_EQ(Sequence(5), first);
}

TEST(RandomTest, InsecureRandRandomSeedDiffers)
{
    seed_insecure_rand(false);
    const std::vector<uint32_t> a = Sequence(4);
    seed_insecure_rand(false);
    const std::vector<uint32_t> b = Sequence(4);
    EXPECT_NE(a, b);
}

// Many threads draw from the fast generator at once (a data race before); run under
// ThreadSanitizer this shows the state is stepped atomically.
TEST(RandomTest, InsecureRandFromManyThreads)
{
    seed_insecure_rand(true);
    std::vector<std::thread> threads;
    std::vector<std::vector<uint32_t>> vDrawn(4);
    for (size_t t = 0; t < vDrawn.size(); t++)
        threads.emplace_back([&vDrawn, t] {
            for (int i = 0; i < 20000; i++)
                vDrawn[t].push_back(insecure_rand_next());
        });
    for (std::thread& t : threads)
        t.join();
    // Each word is stepped atomically, though a draw may pair words of different steps.
    // The low 16 bits of a draw are its Rz step's own: across all draws they are those of
    // the first 80000 steps, each exactly once (no step lost or taken twice).
    std::vector<uint32_t> vLow, vLowExpected;
    for (const std::vector<uint32_t>& v : vDrawn)
        for (uint32_t n : v)
            vLow.push_back(n & 0xffff);
    uint32_t Rz = 11, Rw = 11;
    for (int i = 0; i < 80000; i++) {
        Rz = 36969 * (Rz & 65535) + (Rz >> 16);
        Rw = 18000 * (Rw & 65535) + (Rw >> 16);
        vLowExpected.push_back(Rz & 0xffff);
    }
    std::sort(vLow.begin(), vLow.end());
    std::sort(vLowExpected.begin(), vLowExpected.end());
    EXPECT_EQ(vLow, vLowExpected);
    // Both words advanced 80000 steps in total, whatever the interleaving.
    Rz = 36969 * (Rz & 65535) + (Rz >> 16);
    Rw = 18000 * (Rw & 65535) + (Rw >> 16);
    EXPECT_EQ(insecure_rand_next(), (Rw << 16) + Rz);
}

TEST(RandomTest, RandAddSeedMixesWithoutFailing)
{
    RandAddSeed();
    RandAddSeedPerfmon();
    EXPECT_EQ(RAND_status(), 1);
    // Mixing in more seed leaves the draws uniform and unrepeated.
    EXPECT_LT(ChiSquareOfGetRand(10, 10000), CHI_SQUARE_LIMIT_9);
    EXPECT_NE(GetRandHash(), GetRandHash());
}
