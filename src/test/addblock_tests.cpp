// Filing written blocks in the block tree: the entry's fields and stake data, its stored
// record, the duplicate and stake-modifier failures, when the best chain moves, and the
// wallets' notice of the previous tip's coinbase.
#include "addblock.h"

#include "kernel.h"
#include "test/bestchain_test_util.h"

#include <gtest/gtest.h>

using namespace bestchain_test;

namespace {

// Looks up the key ("blockindex", hash) through a read-only database handle. It proves only that a
// record exists; the tests that need its contents go through StoredRecord.
bool HasStoredRecord(const uint256& hash)
{
    CTxDB txdb("r");
    return txdb.Exists(std::make_pair(std::string("blockindex"), hash));
}

// The stake modifiers a block on pprev must get, computed the kernel's way.
struct ExpectedModifiers {
    // The defaults stay in place if the computation in ModifiersFor fails, so later comparisons
    // then run against 0, false and a null hash.
    uint64_t nModifier = 0;
    bool fGenerated = false;
    uint256 nModifierV2;
};

// kernel is the value mixed into the second modifier: the block's own hash for proof of work, the
// staked transaction's id for proof of stake. A failed computation is recorded with EXPECT_TRUE
// because gtest's ASSERT macros cannot be used in a function that returns a value.
ExpectedModifiers ModifiersFor(const CBlockIndex* pprev, const uint256& kernel)
{
    ExpectedModifiers expected;
    EXPECT_TRUE(ComputeNextStakeModifier(pprev, expected.nModifier, expected.fGenerated));
    expected.nModifierV2 = ComputeStakeModifierV2(pprev, kernel);
    return expected;
}

// Files the genesis block before each test, so that every test body starts with a tree that has a
// root and a tip to build on.
class AddBlockTest : public BestChainSetup
{
protected:
    void SetUp() override
    {
        BestChainSetup::SetUp();
        pindexGenesis = AddGenesis();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may dereference
        // pindexGenesis without checking it again.
        ASSERT_NE(pindexGenesis, nullptr);
    }

    CBlockIndex* pindexGenesis = nullptr;
};

} // namespace

TEST_F(AddBlockTest, GenesisEntry)
{
    const CBlock& genesis = Params().GenesisBlock();
    EXPECT_EQ(pindexGenesis->GetBlockHash(), Params().GenesisHash());
    EXPECT_EQ(pindexGenesis->pprev, nullptr);
    EXPECT_EQ(pindexGenesis->nHeight, 0);
    // With no predecessor to add to, the cumulative trust is the block's own trust.
    EXPECT_EQ(pindexGenesis->nCumulativeTrust, pindexGenesis->GetBlockTrust());
    EXPECT_EQ(pindexGenesis->hashProof, genesis.GetPoWHash());
    // The genesis modifier is 0 and counts as generated; the second modifier is 0.
    EXPECT_EQ(pindexGenesis->nStakeModifier, 0u);
    EXPECT_TRUE(pindexGenesis->GeneratedStakeModifier());
    EXPECT_EQ(pindexGenesis->nStakeModifierV2, uint256());
    EXPECT_EQ(StoredRecord(Params().GenesisHash()).GetBlockHash(), Params().GenesisHash());
}

TEST_F(AddBlockTest, ProofOfWorkEntryCarriesHeaderTrustModifiersAndEntropyBit)
{
    // Enough blocks that both values of the entropy bit turn up.
    bool fSeen[2] = {false, false};
    // Each round builds on the current tip and, having more trust, becomes the next one. If the
    // bit fell evenly, twelve equal values in a row would have a chance of 2 in 4096.
    for (int i = 0; i < 12; i++) {
        CBlockIndex* pprev = pindexBest;
        const CBlock block = PowBlock(pprev);
        const uint256 hash = block.GetHash();
        // Worked out before the block is filed, from the predecessor and the block's hash alone,
        // so the expectation cannot be influenced by the new entry.
        const ExpectedModifiers expected = ModifiersFor(pprev, hash);
        CBlockIndex* pindex = Store(block);
        ASSERT_NE(pindex, nullptr);

        EXPECT_EQ(pindex->pprev, pprev);
        EXPECT_EQ(pindex->nHeight, pprev->nHeight + 1);
        EXPECT_EQ(pindex->nCumulativeTrust, pprev->nCumulativeTrust + GetBlockTrustFromBits(block.nBits));
        EXPECT_EQ(pindex->nVersion, block.nVersion);
        EXPECT_EQ(pindex->hashMerkleRoot, block.hashMerkleRoot);
        EXPECT_EQ(pindex->nTime, block.nTime);
        EXPECT_EQ(pindex->nBits, block.nBits);
        EXPECT_EQ(pindex->nNonce, block.nNonce);
        EXPECT_EQ(pindex->hashProof, block.GetPoWHash());

        EXPECT_TRUE(pindex->IsProofOfWork());
        EXPECT_TRUE(pindex->prevoutStake.IsNull());
        // A null outpoint has the highest 32-bit index, not 0, so an entry without a stake cannot
        // be mistaken for one that staked output 0.
        EXPECT_EQ(pindex->prevoutStake.n, 0xFFFFFFFFu);
        EXPECT_EQ(pindex->nStakeTime, 0u);

        // Bit 0 of the least significant byte: the last hex digit's parity.
        const std::string strHex = hash.GetHex();
        // GetHex prints the most significant byte first, so its last digit holds the lowest four
        // bits. A final 'b' gives 11 and so bit 1; a final '8' gives bit 0. Reading the text keeps
        // this check apart from the integer arithmetic on the hash.
        const unsigned int nBit = (strHex.back() >= 'a' ? strHex.back() - 'a' + 10 : strHex.back() - '0') & 1;
        EXPECT_EQ(pindex->GetStakeEntropyBit(), nBit) << strHex;
        EXPECT_EQ((pindex->nFlags & CBlockIndex::BLOCK_STAKE_ENTROPY) != 0, nBit == 1);
        fSeen[nBit] = true;

        EXPECT_EQ(pindex->nStakeModifier, expected.nModifier);
        EXPECT_EQ(pindex->GeneratedStakeModifier(), expected.fGenerated);
        EXPECT_EQ(pindex->nStakeModifierV2, expected.nModifierV2);

        // The stored record says the same.
        const CDiskBlockIndex record = StoredRecord(hash);
        // The record names its predecessor by hash, where the entry in memory holds a pointer.
        EXPECT_EQ(record.hashPrevBlock, pprev->GetBlockHash());
        EXPECT_EQ(record.nHeight, pindex->nHeight);
        EXPECT_EQ(record.nFlags, pindex->nFlags);
        EXPECT_EQ(record.nStakeModifier, pindex->nStakeModifier);
        EXPECT_EQ(record.nStakeModifierV2, pindex->nStakeModifierV2);
        EXPECT_EQ(record.hashProof, pindex->hashProof);
        EXPECT_EQ(record.nFile, pindex->nFile);
        EXPECT_EQ(record.nBlockPos, pindex->nBlockPos);
    }
    EXPECT_TRUE(fSeen[0] && fSeen[1]);
    // Proof-of-work blocks must leave no trace in the set of seen stakes; the proof-of-stake test
    // below checks the opposite case.
    EXPECT_TRUE(setStakeSeen.empty());
}

TEST_F(AddBlockTest, EntropyBitIsLoggedUnderItsCategory)
{
    const CBlock block = PowBlock(pindexBest);
    // The block is built outside the lambda, so only the filing itself runs while the log is
    // collected.
    const std::string strLog = WithDebugLog("stakemodifier", [&] { Store(block); });
    EXPECT_NE(strLog.find(strprintf("GetStakeEntropyBit: hashBlock=%s nEntropyBit=%u\n", block.GetHash().ToString(),
                                    (unsigned int)(block.GetHash().GetLow64() & 1))),
              std::string::npos);
}

TEST_F(AddBlockTest, KnownHashChangesNothing)
{
    const CBlock block = PowBlock(pindexBest);
    CBlockIndex* pindex = Store(block);
    const size_t nEntries = mapBlockIndex.size();
    LogCapture log;
    // A duplicate is answered with the entry already filed, not with null. The count was taken
    // after the first call, so a second entry would show up in it.
    EXPECT_EQ(Store(block, false), pindex);
    EXPECT_TRUE(log.Contains(strprintf("AddToBlockIndex() : %s already exists", block.GetHash().ToString())));
    EXPECT_EQ(mapBlockIndex.size(), nEntries);
    EXPECT_EQ(pindexBest, pindex);
}

TEST_F(AddBlockTest, EqualTrustDoesNotMoveTheTip)
{
    CBlockIndex* pindex1 = Store(PowBlock(pindexGenesis));
    RecordingWallet wallet;
    RegisterWallet(&wallet);
    // A sibling of the tip on the same parent. The wallet was registered after the first block, so
    // any event it holds comes from this one.
    CBlockIndex* pindex1b = Store(PowBlock(pindexGenesis));
    ASSERT_NE(pindex1b, nullptr);
    EXPECT_EQ(pindex1b->nCumulativeTrust, nBestChainTrust);
    EXPECT_EQ(pindexBest, pindex1);
    EXPECT_EQ(StoredBestChain(), pindex1->GetBlockHash());
    // Filed and stored all the same, and not announced.
    EXPECT_TRUE(HasStoredRecord(pindex1b->GetBlockHash()));
    EXPECT_TRUE(wallet.vEvents.empty());
    // The wallet is a local registered by address, so it is taken off the list before it goes out
    // of scope.
    UnregisterWallet(&wallet);
}

TEST_F(AddBlockTest, UnknownPredecessorGivesAHeightZeroRoot)
{
    // Built on the genesis block first to get complete contents, then pointed at a hash that has
    // no entry. That changes the header, so the proof of work has to be ground again before
    // filing.
    CBlock block = PowBlock(pindexGenesis);
    block.hashPrevBlock = chain_test::TestBlockHash(7);
    block.hashMerkleRoot = block.BuildMerkleTree();
    chain_test::GrindProofOfWork(block);
    // Same target as the genesis block: equal trust, so the tip stays.
    CBlockIndex* pindex = Store(block);
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(pindex->pprev, nullptr);
    EXPECT_EQ(pindex->nHeight, 0);
    EXPECT_EQ(pindex->nCumulativeTrust, pindex->GetBlockTrust());
    EXPECT_EQ(pindexBest, pindexGenesis);
}

TEST_F(AddBlockTest, FailingStakeModifierLeavesTheTreeUnchanged)
{
    // A parent whose ancestry never generated a modifier.
    CBlockIndex* pindexOrphanRoot = chain_test::AddIndexEntry(chain_test::TestBlockHash(3), nullptr, (uint32_t)nClock,
                                                               Params().EasiestTarget().GetCompact());
    const CBlock block = PowBlock(pindexOrphanRoot);
    // Counted after the artificial parent was added, so the comparison below concerns only the
    // refused block.
    const size_t nEntries = mapBlockIndex.size();
    LogCapture log;
    EXPECT_EQ(Store(block, false), nullptr);
    EXPECT_TRUE(log.Contains("AddToBlockIndex() : ComputeNextStakeModifier() failed"));
    EXPECT_EQ(mapBlockIndex.size(), nEntries);
    // Together with the unchanged count this pins the order of work: the modifier is computed
    // before anything is kept in memory or on disk.
    EXPECT_FALSE(HasStoredRecord(block.GetHash()));
    EXPECT_EQ(pindexBest, pindexGenesis);
}

TEST_F(AddBlockTest, FailedSwitchKeepsTheFiledEntry)
{
    CBlockIndex* pindex1 = Store(PowBlock(pindexGenesis));
    // Paying one unit more than the reward is enough to make the switch to this block fail, while
    // filing it still succeeds.
    const CBlock blockBad = PowBlock(pindex1, {}, {POW_BLOCK_REWARD + 1});
    RecordingWallet wallet;
    RegisterWallet(&wallet);
    CBlockIndex* pindexBad = Store(blockBad, false);
    // A non-null result means only that the block was filed. Whether it became the tip has to be
    // read from pindexBest.
    ASSERT_NE(pindexBad, nullptr);
    EXPECT_TRUE(HasStoredRecord(blockBad.GetHash()));
    EXPECT_EQ(pindexBest, pindex1);
    // Not the tip: no coinbase notice.
    EXPECT_TRUE(wallet.OfKind(WalletEvent::UPDATED).empty());
    UnregisterWallet(&wallet);
}

TEST_F(AddBlockTest, NewTipAnnouncesThePreviousTipsCoinbase)
{
    // The fixture's genesis block was the first tip: the next notice names its coinbase.
    RecordingWallet wallet;
    // Registered after the genesis block became the tip, so the first notice recorded is the one
    // block1 causes.
    RegisterWallet(&wallet);
    const CBlock block1 = PowBlock(pindexGenesis);
    CBlockIndex* pindex1 = Store(block1);
    const CBlock block2 = PowBlock(pindex1);
    Store(block2);
    // A side block with less trust does not become the tip and announces nothing.
    Store(PowBlock(pindexGenesis));
    const CBlock block3 = PowBlock(pindexBest);
    Store(block3);

    const std::vector<WalletEvent> vUpdated = wallet.OfKind(WalletEvent::UPDATED);
    // Each notice lags one block behind: block1 announces the genesis coinbase, block2 that of
    // block1, and block3 that of block2. The coinbase of block3 is not yet announced, so four
    // stored blocks give three notices.
    const std::vector<uint256> vExpected{Params().GenesisBlock().vtx[0].GetHash(), block1.vtx[0].GetHash(),
                                         block2.vtx[0].GetHash()};
    // Fatal on a mismatch, because the loop indexes vUpdated by the expected size.
    ASSERT_EQ(vUpdated.size(), vExpected.size());
    for (size_t i = 0; i < vExpected.size(); i++)
        EXPECT_EQ(vUpdated[i].hash, vExpected[i]) << i;
    // It comes after the block's own transactions.
    EXPECT_EQ(wallet.vEvents.back().kind, WalletEvent::UPDATED);
    UnregisterWallet(&wallet);
}

namespace {

// Runs on the test network and does not derive from AddBlockTest, so the genesis block is not
// filed in SetUp; the test has to do it first.
class AddBlockTestNet : public BestChainSetup
{
protected:
    AddBlockTestNet() : BestChainSetup(CChainParams::TEST_NETWORK) {}
};

} // namespace

TEST_F(AddBlockTestNet, ProofOfStakeEntryCarriesItsStake)
{
    AddGenesis();
    const CBlock funding = TestNetFundingBlock();
    CBlockIndex* pindexFunding = Store(funding);
    ASSERT_EQ(pindexBest, pindexFunding);

    // The 7 is the index of the funding output being staked, and the same number must come back in
    // prevoutStake and in the set of seen stakes.
    const CBlock block = StakeBlock(pindexFunding, funding.vtx[0], 7, GetProofOfStakeReward(pindexFunding, 0));
    ASSERT_TRUE(block.IsProofOfStake());
    // Here the kernel is the id of the transaction that is staked, where the proof-of-work test
    // passes the block's hash.
    const ExpectedModifiers expected = ModifiersFor(pindexFunding, funding.vtx[0].GetHash());
    CBlockIndex* pindex = Store(block);
    ASSERT_EQ(pindexBest, pindex);

    EXPECT_TRUE(pindex->IsProofOfStake());
    EXPECT_EQ(pindex->prevoutStake, COutPoint(funding.vtx[0].GetHash(), 7));
    // The stake time comes from the block's second transaction, the one that carries the stake,
    // not from the header.
    EXPECT_EQ(pindex->nStakeTime, block.vtx[1].nTime);
    // Filing the block also registers the pair of staked output and stake time, so both parts have
    // to match for the lookup to find it.
    EXPECT_EQ(setStakeSeen.count(std::make_pair(COutPoint(funding.vtx[0].GetHash(), 7), block.vtx[1].nTime)), 1u);
    // The second modifier hashes the staked transaction's id, not the block's hash.
    EXPECT_EQ(pindex->nStakeModifierV2, expected.nModifierV2);
    EXPECT_NE(pindex->nStakeModifierV2, ComputeStakeModifierV2(pindexFunding, block.GetHash()));
    EXPECT_EQ(pindex->nStakeModifier, expected.nModifier);
    EXPECT_EQ(pindex->GeneratedStakeModifier(), expected.fGenerated);

    const CDiskBlockIndex record = StoredRecord(block.GetHash());
    // The kind of block and its stake must be readable from the stored record alone, without the
    // entry in memory.
    EXPECT_TRUE(record.IsProofOfStake());
    EXPECT_EQ(record.prevoutStake, pindex->prevoutStake);
    EXPECT_EQ(record.nStakeTime, pindex->nStakeTime);
}
