// The signature cache: its bound from -maxsigcachesize, nothing stored at size 0, what
// CheckSig stores and answers from it, and concurrent use.
#include "sigcache.h"

#include "core.h"
#include "interpreter.h"
#include "key.h"
#include "test/script_test_util.h"
#include "util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace script_test;

namespace {

class SigCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mapArgs.erase("-maxsigcachesize");
        GetSignatureCache().clear();
        for (int i = 0; i < 4; i++)
            pubkeys[i] = CPubKey(ParseHex("02" + std::string(63, '0') + std::to_string(i)));
    }
    void TearDown() override
    {
        mapArgs.erase("-maxsigcachesize");
        GetSignatureCache().clear();
    }

    static valtype Sig(int n) { return valtype(70, (unsigned char)n); }

    CSignatureCache cache;
    CPubKey pubkeys[4];
};

} // namespace

TEST_F(SigCache, StoresAndFindsExactEntries)
{
    cache.Set(uint256(1), Sig(1), pubkeys[0]);
    EXPECT_TRUE(cache.Get(uint256(1), Sig(1), pubkeys[0]));
    EXPECT_FALSE(cache.Get(uint256(2), Sig(1), pubkeys[0])) << "other hash";
    EXPECT_FALSE(cache.Get(uint256(1), Sig(2), pubkeys[0])) << "other signature";
    EXPECT_FALSE(cache.Get(uint256(1), Sig(1), pubkeys[1])) << "other key";
    cache.Set(uint256(1), Sig(1), pubkeys[0]);
    EXPECT_EQ(cache.size(), 1u) << "an entry is stored once";
}

TEST_F(SigCache, BoundFromTheOption)
{
    struct Case {
        const char* pszLimit; // null: the option is not set
        size_t nMaxAfter;
    };
    const Case cases[] = {
        {nullptr, 300}, // default 50000: nothing is evicted here
        {"0", 0},
        {"-5", 0},
        {"1", 2},
        {"10", 11},
    };
    for (const Case& c : cases) {
        CSignatureCache cacheCase;
        if (c.pszLimit)
            mapArgs["-maxsigcachesize"] = c.pszLimit;
        else
            mapArgs.erase("-maxsigcachesize");
        size_t nLargest = 0;
        for (int i = 0; i < 300; i++) {
            cacheCase.Set(uint256((uint64_t)i + 1), Sig(i), pubkeys[i % 4]);
            nLargest = std::max(nLargest, cacheCase.size());
        }
        // The bound applies before an insertion, so one more entry may follow it.
        EXPECT_EQ(nLargest, c.nMaxAfter) << (c.pszLimit ? c.pszLimit : "default");
        EXPECT_EQ(cacheCase.size(), c.nMaxAfter) << (c.pszLimit ? c.pszLimit : "default");
        if (c.nMaxAfter > 0) {
            EXPECT_TRUE(cacheCase.Get(uint256(300), Sig(299), pubkeys[299 % 4])) << "the newest entry is always kept";
        }
    }

    // A lowered bound takes effect at the next insertion.
    mapArgs["-maxsigcachesize"] = "3";
    CSignatureCache cacheShrink;
    mapArgs.erase("-maxsigcachesize");
    for (int i = 0; i < 20; i++)
        cacheShrink.Set(uint256((uint64_t)i + 1), Sig(i), pubkeys[0]);
    ASSERT_EQ(cacheShrink.size(), 20u);
    mapArgs["-maxsigcachesize"] = "3";
    cacheShrink.Set(uint256(1000), Sig(1), pubkeys[0]);
    EXPECT_EQ(cacheShrink.size(), 4u);
}

TEST_F(SigCache, CheckSigStoresVerifiedSignaturesAndAnswersFromTheCache)
{
    CKey key;
    key.MakeNewKey(true);
    const valtype vchPubKey = PubKeyBytes(key);
    const CPubKey pubkey = key.GetPubKey();
    const CTransaction tx = SpendingTransaction();
    const CScript scriptCode = CScript() << vchPubKey << OP_CHECKSIG;
    const valtype vchSig = SignItem(key, scriptCode, tx, 0, HASHTYPE_ALL);
    const valtype vchDER(vchSig.begin(), vchSig.end() - 1);
    const uint256 sighash = SignatureHash(scriptCode, tx, 0, HASHTYPE_ALL);
    CSignatureCache& cacheGlobal = GetSignatureCache();

    // Block connection's flag: verified, not stored.
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, 0, EVAL_BLOCK_FLAGS));
    EXPECT_EQ(cacheGlobal.size(), 0u);
    // Memory-pool flags: stored, keyed by the signature without its hash-type byte.
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, 0, EVAL_STANDARD_FLAGS));
    EXPECT_EQ(cacheGlobal.size(), 1u);
    EXPECT_TRUE(cacheGlobal.Get(sighash, vchDER, pubkey));
    // Seen again with the block flag: still answered true.
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, 0, EVAL_BLOCK_FLAGS));
    EXPECT_EQ(cacheGlobal.size(), 1u);

    // A failed verification is never stored.
    valtype vchBad = vchSig;
    vchBad[10] ^= 1;
    EXPECT_FALSE(CheckSig(vchBad, vchPubKey, scriptCode, tx, 0, 0, 0));
    EXPECT_EQ(cacheGlobal.size(), 1u);

    // The cache is consulted before the key: an entry recorded for bytes that are no
    // signature at all is answered true, which shows that the lookup decides.
    const valtype vchForged = ParseHex("300602010102010101");
    cacheGlobal.Set(sighash, valtype(vchForged.begin(), vchForged.end() - 1), pubkey);
    EXPECT_TRUE(CheckSig(vchForged, vchPubKey, scriptCode, tx, 0, 0, EVAL_NO_CACHE_STORE));
    cacheGlobal.clear();
    EXPECT_FALSE(CheckSig(vchForged, vchPubKey, scriptCode, tx, 0, 0, EVAL_NO_CACHE_STORE));

    // With the size option at 0 nothing is stored.
    mapArgs["-maxsigcachesize"] = "0";
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, 0, 0));
    EXPECT_EQ(cacheGlobal.size(), 0u);
}

// Readers and writers at once: lookups share the lock, insertions and evictions take it
// alone; under the sanitizers this also shows the set is never seen half-changed.
TEST_F(SigCache, ConcurrentLookupsAndInsertions)
{
    mapArgs["-maxsigcachesize"] = "50";
    for (int i = 0; i < 40; i++)
        cache.Set(uint256((uint64_t)i + 1), Sig(i), pubkeys[0]);

    std::atomic<int> nFound{0};
    std::atomic<bool> fStop{false};
    std::atomic<int> nReadersStarted{0};
    std::vector<std::thread> vReaders;
    for (int t = 0; t < 4; t++) {
        vReaders.emplace_back([&, t]() {
            int n = 0;
            bool fStarted = false;
            while (!fStop.load()) {
                for (int i = 0; i < 40; i++)
                    if (cache.Get(uint256((uint64_t)i + 1), Sig(i), pubkeys[0]))
                        n++;
                if (n > 0 && nReadersStarted.load() < 4 && !fStarted) {
                    fStarted = true;
                    nReadersStarted++;
                }
                if (t == 0)
                    std::this_thread::yield();
            }
            nFound += n;
        });
    }
    std::thread writer([&]() {
        // Let every reader find entries once, so a loaded machine can't let the writer
        // evict them all before any reader runs.
        while (nReadersStarted.load() < 4)
            std::this_thread::yield();
        for (int i = 0; i < 2000; i++)
            cache.Set(uint256((uint64_t)i + 1000), Sig(i), pubkeys[1 + i % 3]);
    });
    writer.join();
    fStop = true;
    for (std::thread& th : vReaders)
        th.join();

    EXPECT_GT(nFound.load(), 0);
    EXPECT_EQ(cache.size(), 51u);
    EXPECT_TRUE(cache.Get(uint256(2999), Sig(1999), pubkeys[1 + 1999 % 3]));
}
