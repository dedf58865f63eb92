// The block index: entries, the main-chain lookups, the locator, time limits, the text
// form, the stored form's hash and the test-only reset.
#include "chain.h"

#include "chainparams.h"
#include "core.h"
#include "test/chain_test_util.h"
#include "test/reset_hooks.h"
#include "timedata.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <map>

using namespace chain_test;

namespace {

class ChainTest : public ChainTestingSetup
{
};

// The same set-up on the test network, for rules that differ between networks.
class ChainTestNetTest : public ChainTestingSetup
{
protected:
    ChainTestNetTest() : ChainTestingSetup(CChainParams::TEST_NETWORK) {}
};

// The spent output and the empty first output are what mark a transaction as a coinstake. Its time
// is a parameter of its own, so a test can tell it from the block's time.
CTransaction MakeCoinStake(const COutPoint& prevout, unsigned int nTime)
{
    CTransaction tx;
    tx.nTime = nTime;
    tx.vin.push_back(CTxIn(prevout));
    tx.vout.push_back(CTxOut(0, CScript()));
    tx.vout.push_back(CTxOut(5 * COIN, CScript() << OP_TRUE));
    return tx;
}

// The one input has a null prevout, which makes this a coinbase.
CTransaction MakeCoinBase()
{
    CTransaction tx;
    tx.vin.push_back(CTxIn());
    tx.vin[0].scriptSig = CScript() << OP_0;
    tx.vout.push_back(CTxOut(0, CScript()));
    return tx;
}

// Needs no fixture, as the entry is a local object outside mapBlockIndex.
TEST(BlockIndexTest, DefaultEntry)
{
    CBlockIndex index;
    EXPECT_EQ(index.phashKey, nullptr);
    EXPECT_EQ(index.pprev, nullptr);
    EXPECT_EQ(index.pnext, nullptr);
    EXPECT_EQ(index.nFile, 0U);
    EXPECT_EQ(index.nBlockPos, 0U);
    EXPECT_EQ(index.nCumulativeTrust, uint256());
    EXPECT_EQ(index.nHeight, 0);
    EXPECT_EQ(index.nMint, 0);
    EXPECT_EQ(index.nMoneySupply, 0);
    EXPECT_EQ(index.nFlags, 0U);
    EXPECT_EQ(index.nStakeModifier, 0U);
    EXPECT_EQ(index.nStakeModifierV2, uint256());
    EXPECT_EQ(index.prevoutStake.hash, uint256());
    // A null outpoint has the highest index, not 0, because 0 is a valid output number.
    EXPECT_EQ(index.prevoutStake.n, 0xFFFFFFFFU);
    EXPECT_EQ(index.nStakeTime, 0U);
    EXPECT_EQ(index.hashProof, uint256());
    EXPECT_EQ(index.nVersion, 0);
    EXPECT_EQ(index.hashMerkleRoot, uint256());
    EXPECT_EQ(index.nTime, 0U);
    EXPECT_EQ(index.nBits, 0U);
    EXPECT_EQ(index.nNonce, 0U);
    // With phashKey null there is no key to read, so the hash comes back as zero instead of
    // through the pointer.
    EXPECT_EQ(index.GetBlockHash(), uint256());
    EXPECT_TRUE(index.IsProofOfWork());
}

// The flags share one word: 1 is proof of stake, 2 the entropy bit, 4 a generated modifier. The
// expected values grow as 1, 3, 7, which also shows that setting one flag leaves the others alone.
TEST(BlockIndexTest, FlagsAndAccessors)
{
    CBlockIndex index;
    index.SetProofOfStake();
    EXPECT_TRUE(index.IsProofOfStake());
    EXPECT_EQ(index.nFlags, 1U);
    // The entropy bit can be 0 or 1; a 2 is refused and must not spill into the neighbouring flag.
    EXPECT_FALSE(index.SetStakeEntropyBit(2));
    EXPECT_EQ(index.nFlags, 1U);
    EXPECT_TRUE(index.SetStakeEntropyBit(1));
    EXPECT_EQ(index.GetStakeEntropyBit(), 1U);
    EXPECT_EQ(index.nFlags, 3U);
    EXPECT_FALSE(index.GeneratedStakeModifier());
    // Storing a modifier that was not generated for this entry leaves flag 4 clear, so the word
    // stays at 3.
    index.SetStakeModifier(0x1122334455667788ULL, false);
    EXPECT_EQ(index.nFlags, 3U);
    index.SetStakeModifier(0x1122334455667788ULL, true);
    EXPECT_TRUE(index.GeneratedStakeModifier());
    EXPECT_EQ(index.nFlags, 7U);
    EXPECT_EQ(index.nStakeModifier, 0x1122334455667788ULL);
    // The highest 32-bit time must widen to a positive 64-bit value, not turn into -1.
    index.nTime = 0xFFFFFFFF;
    EXPECT_EQ(index.GetBlockTime(), 4294967295LL);
}

// One block serves both halves. With a coinbase alone it gives a proof-of-work entry; adding a
// coinstake as the second transaction turns it into a proof-of-stake block, and the entry picks up
// the spent output and the stake time.
TEST(BlockIndexTest, EntryFromBlock)
{
    CBlock block;
    block.nVersion = 7;
    block.hashMerkleRoot = uint256(0x1234);
    block.nTime = 1546400000;
    block.nBits = 0x1b00ffff;
    block.nNonce = 99;
    block.vtx.push_back(MakeCoinBase());

    CBlockIndex pow(3, 1000, block);
    EXPECT_EQ(pow.nFile, 3U);
    EXPECT_EQ(pow.nBlockPos, 1000U);
    EXPECT_EQ(pow.nVersion, 7);
    EXPECT_EQ(pow.hashMerkleRoot, uint256(0x1234));
    EXPECT_EQ(pow.nTime, 1546400000U);
    EXPECT_EQ(pow.nBits, 0x1b00ffffU);
    EXPECT_EQ(pow.nNonce, 99U);
    EXPECT_TRUE(pow.IsProofOfWork());
    EXPECT_TRUE(pow.prevoutStake.IsNull());
    EXPECT_EQ(pow.nStakeTime, 0U);

    const COutPoint prevout(uint256(0xABCDEF), 2);
    // The stake time lies 1000 seconds before the block's 1546400000, so an entry that copied the
    // block time instead would fail.
    block.vtx.push_back(MakeCoinStake(prevout, 1546399000));
    CBlockIndex pos(3, 2000, block);
    EXPECT_TRUE(pos.IsProofOfStake());
    EXPECT_EQ(pos.nFlags, 1U);
    EXPECT_EQ(pos.prevoutStake, prevout);
    EXPECT_EQ(pos.nStakeTime, 1546399000U);
}

// The entry does not store its predecessor's hash; the header gets it through pprev, and zero
// where pprev is null. Transactions and signature are not kept in the index, so the header comes
// back without them.
TEST_F(ChainTest, HeaderFromEntry)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(3);
    vChain[2]->hashMerkleRoot = uint256(77);
    vChain[2]->nNonce = 5;
    CBlock header = vChain[2]->GetBlockHeader();
    EXPECT_EQ(header.nVersion, 7);
    EXPECT_EQ(header.hashPrevBlock, vChain[1]->GetBlockHash());
    EXPECT_EQ(header.hashMerkleRoot, uint256(77));
    EXPECT_EQ(header.nTime, vChain[2]->nTime);
    EXPECT_EQ(header.nBits, vChain[2]->nBits);
    EXPECT_EQ(header.nNonce, 5U);
    EXPECT_TRUE(header.vtx.empty());
    EXPECT_TRUE(header.vchBlockSig.empty());
    EXPECT_EQ(vChain[0]->GetBlockHeader().hashPrevBlock, uint256());
}

TEST_F(ChainTest, FindBlockByHeightEnds)
{
    EXPECT_EQ(FindBlockByHeight(0), nullptr); // no chain at all
    std::vector<CBlockIndex*> vChain = BuildTestChain(101);
    EXPECT_EQ(FindBlockByHeight(0), pindexGenesisBlock);
    EXPECT_EQ(FindBlockByHeight(100), pindexBest);
    // The order jumps about on purpose. The tip is at 100, so 49, 50 and 51 lie around the middle,
    // where the nearer end changes, and the later jumps put the last result on either side of the
    // wanted height.
    for (int nHeight : {1, 49, 50, 51, 77, 99, 3, 98, 0}) {
        SCOPED_TRACE(nHeight);
        EXPECT_EQ(FindBlockByHeight(nHeight), vChain[nHeight]);
    }
    // Outside the chain there is no entry, whatever was asked before.
    EXPECT_EQ(FindBlockByHeight(-1), nullptr);
    EXPECT_EQ(FindBlockByHeight(101), nullptr);
    EXPECT_EQ(FindBlockByHeight(2147483647), nullptr);
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest int has no
    // plain literal. At both extremes the range check has to come before any distance is computed,
    // or the arithmetic could overflow.
    EXPECT_EQ(FindBlockByHeight(-2147483647 - 1), nullptr);
    // The refused heights before this must not have spoiled the remembered result.
    EXPECT_EQ(FindBlockByHeight(60), vChain[60]);
}

// A lookup can start at the genesis, the tip or the last result. The answer is the same from each
// on an intact chain, so the test cuts one link at a time to show which way the walk went.
TEST_F(ChainTest, FindBlockByHeightPrefersTheStartOnATie)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(101);
    // Makes height 20 the remembered result, on which the distances below depend.
    ASSERT_EQ(FindBlockByHeight(20), vChain[20]);
    // Height 10 is 10 from the genesis (the start, below half the tip's height) and 10
    // from the last result. With the link from 15 back to 14 cut, only a walk up from
    // the genesis can reach it.
    vChain[15]->pprev = nullptr;
    EXPECT_EQ(FindBlockByHeight(10), vChain[10]);
    // Strictly nearer, the last result is used: 12 is 2 from 10 and 12 from the genesis.
    vChain[15]->pprev = vChain[14];
    // Remembers height 10 for the next lookup, which then has two steps to go.
    ASSERT_EQ(FindBlockByHeight(10), vChain[10]);
    // A walk up from the genesis now ends at height 5, so reaching 12 proves that the walk began
    // at 10.
    vChain[5]->pnext = nullptr;
    EXPECT_EQ(FindBlockByHeight(12), vChain[12]);
    vChain[5]->pnext = vChain[6];
}

TEST_F(ChainTest, FindBlockByHeightSurvivesABrokenChain)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(20);
    vChain[3]->pnext = nullptr;
    // The tip is at 19, so 5 is nearer the genesis. The walk goes 0, 1, 2, 3 and meets the cut
    // link, which has to give null and not a crash.
    EXPECT_EQ(FindBlockByHeight(5), nullptr);
    ClearFindBlockByHeightCache();
    vChain[18]->pprev = nullptr;
    // Height 12 is 7 from the tip and 12 from the genesis, so the walk goes down from 19 and ends
    // at 18. The cache was cleared first so that no remembered entry offers another start.
    EXPECT_EQ(FindBlockByHeight(12), nullptr);
    vChain[18]->pprev = vChain[17];
    vChain[3]->pnext = vChain[4];

    // A successor link that loops back or skips heights gives no answer and no endless walk.
    ClearFindBlockByHeightCache();
    // Going up from the genesis, the step after 6 lands on 2 instead of 7. Following it would
    // circle through 2 to 6 for ever, so a step that does not raise the height by one must end the
    // search.
    vChain[6]->pnext = vChain[2];
    EXPECT_EQ(FindBlockByHeight(8), nullptr);
    ClearFindBlockByHeightCache();
    vChain[6]->pnext = vChain[8];
    // Here the step from 6 lands on 8 and passes the wanted height, so a walk that waited for
    // exactly 7 would run on up the chain.
    EXPECT_EQ(FindBlockByHeight(7), nullptr);
    vChain[6]->pnext = vChain[7];
    // The cache is not cleared before this call, which shows that a failed lookup leaves nothing
    // behind to mislead the next one.
    EXPECT_EQ(FindBlockByHeight(7), vChain[7]);
}

TEST_F(ChainTest, LocatorOfHeight100)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(101);
    // Translates the locator's hashes back to heights, so a failure shows readable numbers. Since
    // at() throws on an unknown hash, a hash from outside the chain fails the test too.
    std::map<uint256, int> mapHeight;
    for (CBlockIndex* pindex : vChain)
        mapHeight[pindex->GetBlockHash()] = pindex->nHeight;

    CBlockLocator locator(pindexBest);
    std::vector<int> vHeights;
    for (const uint256& hash : locator.vBlockHashes)
        vHeights.push_back(mapHeight.at(hash));
    // The first twelve hashes go back one block at a time, from 100 to 89. After that the step
    // doubles: 2 to 87, 4 to 83, 8 to 75, 16 to 59 and 32 to 27. A step of 64 would pass the
    // start, so the walk ends and the genesis hash is appended.
    const std::vector<int> vExpected = {100, 99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0};
    EXPECT_EQ(vHeights, vExpected);
    EXPECT_EQ(locator.vBlockHashes.back(), Params().GenesisHash());
    EXPECT_EQ(locator.GetBlockIndex(), pindexBest);
}

TEST_F(ChainTest, LocatorOfGenesisAndOfNothing)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(1);
    CBlockLocator locatorGenesis(vChain[0]);
    // The genesis appears twice, once as the entry the walk starts from and once as the hash
    // appended at the end. With a null entry there is no walk, and the appended hash remains
    // alone.
    ASSERT_EQ(locatorGenesis.vBlockHashes.size(), 2U);
    EXPECT_EQ(locatorGenesis.vBlockHashes[0], Params().GenesisHash());
    EXPECT_EQ(locatorGenesis.vBlockHashes[1], Params().GenesisHash());

    CBlockLocator locatorNone((const CBlockIndex*)nullptr);
    ASSERT_EQ(locatorNone.vBlockHashes.size(), 1U);
    EXPECT_EQ(locatorNone.vBlockHashes[0], Params().GenesisHash());
}

TEST_F(ChainTest, LocatorLookupTakesTheFirstMainChainHash)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(60);
    // A side branch off height 40; its entries are known but not on the main chain.
    CBlockIndex* pside = AddIndexEntry(TestBlockHash(41, 1), vChain[40], vChain[41]->nTime, 0x207fffff);
    // The hashes are tried in their given order. The first is not in the index and the second is
    // on the side branch, so both are passed over; 50 stands before 30 and wins.
    CBlockLocator locator(std::vector<uint256>{TestBlockHash(999, 7), pside->GetBlockHash(), vChain[50]->GetBlockHash(),
                                               vChain[30]->GetBlockHash()});
    EXPECT_EQ(locator.GetBlockIndex(), vChain[50]);

    // When no hash matches, the answer falls back to the genesis, not to null, so a peer with
    // nothing in common starts from the beginning.
    CBlockLocator locatorUnknown(std::vector<uint256>{TestBlockHash(999, 7), pside->GetBlockHash()});
    EXPECT_EQ(locatorUnknown.GetBlockIndex(), pindexGenesisBlock);

    // The tip itself counts as on the main chain although it has no successor.
    CBlockLocator locatorTip(std::vector<uint256>{vChain[59]->GetBlockHash()});
    EXPECT_EQ(locatorTip.GetBlockIndex(), vChain[59]);
}

TEST_F(ChainTest, InMainChain)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(5);
    // AddIndexEntry sets pprev but leaves the best chain alone, so this entry has no successor and
    // is not the tip, and must count as off the main chain.
    CBlockIndex* pside = AddIndexEntry(TestBlockHash(3, 1), vChain[2], 1, 0x207fffff);
    EXPECT_TRUE(vChain[0]->IsInMainChain());
    EXPECT_TRUE(vChain[4]->IsInMainChain());
    EXPECT_FALSE(pside->IsInMainChain());
}

TEST_F(ChainTest, MedianTimePast)
{
    // The times are unsorted and there are 13 of them, so the last two heights have more
    // predecessors than the window of 11 entries holds. The window includes the entry itself, and
    // the median is the sorted value at index count / 2. SetTestBestChain is not needed, since the
    // walk uses pprev.
    const unsigned int vTimes[] = {100, 500, 200, 400, 300, 900, 50, 60, 70, 80, 90, 1000, 10};
    CBlockIndex* pprev = nullptr;
    std::vector<CBlockIndex*> vChain;
    for (unsigned int i = 0; i < sizeof(vTimes) / sizeof(vTimes[0]); i++) {
        pprev = AddIndexEntry(i == 0 ? Params().GenesisHash() : TestBlockHash(i), pprev, vTimes[i], 0x207fffff);
        vChain.push_back(pprev);
    }
    struct Case {
        int nHeight;
        int64_t nMedian;
    };
    const Case cases[] = {
        {0, 100},  // one value
        {1, 500},  // 100 500: index 1
        {2, 200},  // 100 200 500
        {4, 300},  // 100 200 300 400 500
        {10, 100}, // 50 60 70 80 90 100 200 300 400 500 900
        {11, 200}, // 11 values from height 1: 50 60 70 80 90 200 300 400 500 900 1000
        {12, 90},  // from height 2: 10 50 60 70 80 90 200 300 400 900 1000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nHeight);
        EXPECT_EQ(vChain[c.nHeight]->GetMedianTimePast(), c.nMedian);
    }
}

TEST_F(ChainTest, PastTimeLimitIsTheEntrysOwnTime)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(20, 1546400000, 64);
    vChain[7]->nTime = 1; // out of order: the median would differ
    for (CBlockIndex* pindex : vChain) {
        SCOPED_TRACE(pindex->nHeight);
        EXPECT_EQ(pindex->GetPastTimeLimit(), pindex->GetBlockTime());
    }
    // Height 0 with the height switch off takes the median; only an entry with
    // predecessors shows it, which no real chain has.
    CBlockIndex orphan;
    orphan.nHeight = 0;
    orphan.nTime = 5;
    orphan.pprev = vChain[19];
    // The window holds the orphan's 5 and the times of heights 19 down to 10. Sorted, the 5 is at
    // index 0 and height 10 at index 1, so index 5 is height 14. The altered time at height 7 lies
    // outside the window.
    EXPECT_EQ(orphan.GetPastTimeLimit(), vChain[14]->GetBlockTime());
}

TEST_F(ChainTestNetTest, PastTimeLimitOnTheTestNetwork)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(3, 1546400000, 64);
    CBlockIndex orphan;
    orphan.nHeight = 0;
    orphan.nTime = 5;
    orphan.pprev = vChain[2];
    // The same kind of entry as on the regression-test network, but here its own time is the limit
    // even at height 0. The median of 5, 1546400000, 1546400064 and 1546400128 would be
    // 1546400064.
    EXPECT_EQ(orphan.GetPastTimeLimit(), 5);
    EXPECT_EQ(vChain[0]->GetPastTimeLimit(), vChain[0]->GetBlockTime());
}

TEST_F(ChainTest, SuperMajority)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(10);
    for (int i = 0; i < 10; i++)
        vChain[i]->nVersion = (i % 2 == 0) ? 7 : 6; // tip (9) is 6, 8 is 7, ...
    struct Case {
        int minVersion;
        unsigned int nRequired;
        unsigned int nToCheck;
        bool fExpected;
    };
    // Counting goes back from the tip, which has version 6. Two entries hold one 7, at height 8;
    // nine reach down to height 1 and hold four, one too few for 5; ten hold five. A window of 100
    // stops at the genesis and still finds five, so 6 is out of reach. With nothing required the
    // answer is true even for an empty window.
    const Case cases[] = {
        {7, 0, 0, true},   {7, 0, 10, true},  {7, 1, 0, false}, {6, 1, 1, true},  {7, 1, 1, false},
        {7, 1, 2, true},   {7, 5, 10, true},  {7, 5, 9, false}, {7, 6, 100, false}, {6, 10, 10, true},
        {8, 1, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minVersion << " " << c.nRequired << " " << c.nToCheck);
        EXPECT_EQ(CBlockIndex::IsSuperMajority(c.minVersion, pindexBest, c.nRequired, c.nToCheck), c.fExpected);
    }
    // A null start gives a count of zero, which is enough when zero is required.
    EXPECT_FALSE(CBlockIndex::IsSuperMajority(7, nullptr, 1, 10));
    EXPECT_TRUE(CBlockIndex::IsSuperMajority(7, nullptr, 0, 10));
}

TEST_F(ChainTest, TextForm)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(2);
    CBlockIndex* pindex = vChain[1];
    pindex->nFile = 1;
    pindex->nBlockPos = 8;
    // The height no longer matches the entry's place in the chain; that does no harm because the
    // text form prints the field as it is.
    pindex->nHeight = 5;
    pindex->nMint = 5 * COIN;
    pindex->nMoneySupply = 12345678000LL;
    pindex->nFlags = 7;
    pindex->nStakeModifier = 0x0123456789abcdefULL;
    pindex->hashProof = uint256(0xfeed);
    pindex->prevoutStake = COutPoint(uint256("0xab00000000000000000000000000000000000000000000000000000000000001"), 3);
    pindex->nStakeTime = 1546400000;
    pindex->hashMerkleRoot = uint256(0xbeef);

    // The comparison is exact, spaces included. Pointers go through the same %p formatting because
    // their look differs between platforms. Flags 7 print as MOD, entropy 1 and PoS, amounts drop
    // trailing zeros but keep two decimals, and the outpoint's hash is cut to ten digits.
    const std::string strExpected =
        "CBlockIndex(nprev=" + strprintf("%p", (const void*)vChain[0]) + ", pnext=" + strprintf("%p", (const void*)nullptr) +
        ", nFile=1, nBlockPos=8      nHeight=5, nMint=5.00, nMoneySupply=123.45678, nFlags=(MOD)(1)(PoS), "
        "nStakeModifier=0123456789abcdef, hashProof=" + uint256(0xfeed).GetHex() +
        ", prevoutStake=(COutPoint(ab00000000, 3)), nStakeTime=1546400000 merkle=" + uint256(0xbeef).GetHex() +
        ", hashBlock=" + pindex->GetBlockHash().GetHex() + ")";
    EXPECT_EQ(pindex->ToString(), strExpected);

    CBlockIndex plain;
    EXPECT_NE(plain.ToString().find("nFlags=(-)(0)(PoW), nStakeModifier=0000000000000000"), std::string::npos);
}

// Pointers cannot be stored, so the disk form holds the neighbours' hashes, and zero where there
// is no neighbour. Its own hash stays zero here until GetBlockHash is asked for it.
TEST_F(ChainTest, DiskIndexFromEntry)
{
    std::vector<CBlockIndex*> vChain = BuildTestChain(3);
    CDiskBlockIndex diskMiddle(vChain[1]);
    EXPECT_EQ(diskMiddle.hashBlock, uint256());
    EXPECT_EQ(diskMiddle.hashPrevBlock, vChain[0]->GetBlockHash());
    EXPECT_EQ(diskMiddle.hashNextBlock, vChain[2]->GetBlockHash());
    EXPECT_EQ(diskMiddle.nHeight, 1);
    EXPECT_EQ(diskMiddle.nTime, vChain[1]->nTime);
    CDiskBlockIndex diskTip(vChain[2]);
    EXPECT_EQ(diskTip.hashNextBlock, uint256());
    CDiskBlockIndex diskGenesis(vChain[0]);
    EXPECT_EQ(diskGenesis.hashPrevBlock, uint256());
}

TEST_F(ChainTest, DiskIndexHash)
{
    // Together with the mock time this fixes the clock that a record's age is measured against.
    TestOnlyResetTimeData();
    SetMockTime(1600000000);
    CDiskBlockIndex disk;
    disk.nVersion = 7;
    disk.hashPrevBlock = uint256(1);
    disk.hashMerkleRoot = uint256(2);
    disk.nTime = 1500000000; // far more than a day old
    disk.nBits = 0x1d00ffff;
    disk.nNonce = 3;

    CBlock header;
    header.nVersion = 7;
    header.hashPrevBlock = uint256(1);
    header.hashMerkleRoot = uint256(2);
    header.nTime = 1500000000;
    header.nBits = 0x1d00ffff;
    header.nNonce = 3;
    // The hash of an equal header is the reference. The marker 0xdead used below cannot be
    // mistaken for it, so each result tells whether the stored hash or a fresh one was returned.
    const uint256 hashHeader = header.GetHash();

    // Nothing stored: the header is hashed and the result kept.
    EXPECT_EQ(disk.GetBlockHash(), hashHeader);
    EXPECT_EQ(disk.hashBlock, hashHeader);

    // A stored hash of an old record is trusted under the fast index...
    disk.hashBlock = uint256(0xdead);
    EXPECT_EQ(disk.GetBlockHash(), uint256(0xdead));
    // ...but not with the switch off,
    fUseFastIndex = false;
    EXPECT_EQ(disk.GetBlockHash(), hashHeader);
    fUseFastIndex = true;
    // nor for a record from the last day.
    disk.hashBlock = uint256(0xdead);
    // Exactly 86400 seconds old still counts as recent, so the header is hashed again; one second
    // older, the stored hash is used. The marker is put back before each check because a call that
    // hashes may have replaced it.
    disk.nTime = 1600000000 - 86400;
    // The time is part of the hashed header, so the reference has to change with it.
    header.nTime = disk.nTime;
    EXPECT_EQ(disk.GetBlockHash(), header.GetHash());
    disk.hashBlock = uint256(0xdead);
    disk.nTime = 1600000000 - 86401;
    EXPECT_EQ(disk.GetBlockHash(), uint256(0xdead));
    SetMockTime(0);
}

TEST_F(ChainTest, UnloadResetsEveryGlobal)
{
    BuildTestChain(10);
    // BuildTestChain does not touch these four globals, so they get values of their own; otherwise
    // the checks after the unload would pass without any reset.
    setStakeSeen.insert(std::make_pair(COutPoint(uint256(1), 1), 5U));
    nBestInvalidTrust = uint256(9);
    nTimeBestReceived = 12;
    fUseFastIndex = false;
    // Also fills the lookup's cache with an entry that the unload is about to free.
    ASSERT_NE(FindBlockByHeight(5), nullptr);

    UnloadBlockIndexForTests();
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexGenesisBlock, nullptr);
    EXPECT_EQ(pindexBest, nullptr);
    EXPECT_EQ(nBestHeight, -1);
    EXPECT_EQ(hashBestChain, uint256());
    EXPECT_EQ(nBestChainTrust, uint256());
    EXPECT_EQ(nBestInvalidTrust, uint256());
    EXPECT_EQ(nTimeBestReceived, 0);
    EXPECT_TRUE(setStakeSeen.empty());
    EXPECT_TRUE(fUseFastIndex);
    EXPECT_EQ(FindBlockByHeight(0), nullptr);

    // A new chain afterwards is looked up afresh, not through a freed entry.
    std::vector<CBlockIndex*> vChain = BuildTestChain(8);
    EXPECT_EQ(FindBlockByHeight(5), vChain[5]);
}

} // namespace
