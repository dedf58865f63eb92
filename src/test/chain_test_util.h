// Helpers for tests of the chain: a fixture with a fresh data directory and a selected
// network that leaves no chain state behind, block index entries and chains built in
// memory, proof of work ground for a block, and the node fixture the block-level tests
// build on (block files, index database, empty pools, a key to pay to, filing blocks).
#ifndef QUARNEL_TEST_CHAIN_TEST_UTIL_H
#define QUARNEL_TEST_CHAIN_TEST_UTIL_H

#include "addblock.h"
#include "bignum.h"
#include "blockaccept.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "core.h"
#include "kernel.h"
#include "key.h"
#include "keystore.h"
#include "mempoolaccept.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "util.h"
#include "utiltime.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace chain_test {

// A fresh data directory under the test process's temporary HOME, the given network
// selected, no mock time. TearDown closes the index database, frees the block tree and
// resets every chain global, so no test sees another's state. The test body holds
// cs_main, as the node's threads do when they call into the chain (its functions assert
// it in the test build); a fixture whose tests start threads that take cs_main clears
// fHoldMainLock in its constructor and takes the lock where it calls the chain.
class ChainTestingSetup : public ::testing::Test
{
protected:
    explicit ChainTestingSetup(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : networkTest(network) {}

    void SetUp() override
    {
        pathDataDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel_chain_%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(pathDataDir);
        mapArgs["-datadir"] = pathDataDir.string();
        SelectParams(networkTest);
        ClearDatadirCache();
        UnloadBlockIndexForTests();
        if (fHoldMainLock)
            plockMain.reset(new CCriticalBlock(cs_main, "cs_main", __FILE__, __LINE__));
    }

    void TearDown() override
    {
        plockMain.reset();
        CloseTxDBForTests();
        UnloadBlockIndexForTests();
        SetMockTime(0);
        mapArgs.erase("-datadir");
        mapArgs.erase("-dbcache");
        SelectParams(CChainParams::MAIN_NETWORK);
        ClearDatadirCache();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathDataDir, ec);
    }

    // The selected network's data directory.
    boost::filesystem::path NetDataDir() const { return GetDataDir(); }

    CChainParams::Network networkTest;
    boost::filesystem::path pathDataDir;
    bool fHoldMainLock = true;

private:
    std::unique_ptr<CCriticalBlock> plockMain;
};

// A hash that stands for block number n of a test chain (never zero).
inline uint256 TestBlockHash(unsigned int n, unsigned int nBranch = 0)
{
    uint256 hash(((uint64_t)nBranch << 32) | (uint64_t)(n + 1));
    hash.begin()[31] = 0xB1; // far from any real hash
    return hash;
}

// Files a new entry under hash with pprev as predecessor (height and cumulative trust
// follow from it); mapBlockIndex owns it.
inline CBlockIndex* AddIndexEntry(const uint256& hash, CBlockIndex* pprev, unsigned int nTime, unsigned int nBits,
                                  bool fProofOfStake = false)
{
    CBlockIndex* pindex = new CBlockIndex();
    pindex->pprev = pprev;
    pindex->nHeight = pprev ? pprev->nHeight + 1 : 0;
    pindex->nTime = nTime;
    pindex->nBits = nBits;
    pindex->nVersion = 7;
    if (fProofOfStake) {
        pindex->SetProofOfStake();
        pindex->prevoutStake = COutPoint(hash, 1);
        pindex->nStakeTime = nTime;
    }
    pindex->nCumulativeTrust = (pprev ? pprev->nCumulativeTrust : uint256()) + pindex->GetBlockTrust();
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.insert(std::make_pair(hash, pindex)).first;
    pindex->phashKey = &mi->first;
    return pindex;
}

// Makes pindexTip the best chain: links pnext back to the genesis and sets the tip
// globals. The genesis entry is the chain's first entry.
inline void SetTestBestChain(CBlockIndex* pindexTip)
{
    CBlockIndex* pindex = pindexTip;
    if (pindex)
        pindex->pnext = nullptr;
    while (pindex && pindex->pprev) {
        pindex->pprev->pnext = pindex;
        pindex = pindex->pprev;
    }
    pindexGenesisBlock = pindex;
    pindexBest = pindexTip;
    nBestHeight = pindexTip ? pindexTip->nHeight : -1;
    hashBestChain = pindexTip ? pindexTip->GetBlockHash() : uint256();
    nBestChainTrust = pindexTip ? pindexTip->nCumulativeTrust : uint256();
    ClearFindBlockByHeightCache();
}

// A main chain of nBlocks entries (heights 0 .. nBlocks-1) filed under TestBlockHash,
// the first under the network's genesis hash; block i has time nTimeStart + i * nSpacing.
// Becomes the best chain; returns the entries by height.
inline std::vector<CBlockIndex*> BuildTestChain(int nBlocks, unsigned int nTimeStart = 1546400000, unsigned int nSpacing = 64,
                                                unsigned int nBits = 0x207fffff)
{
    std::vector<CBlockIndex*> vChain;
    CBlockIndex* pprev = nullptr;
    for (int i = 0; i < nBlocks; i++) {
        const uint256 hash = (i == 0) ? Params().GenesisHash() : TestBlockHash(i);
        pprev = AddIndexEntry(hash, pprev, nTimeStart + i * nSpacing, nBits);
        vChain.push_back(pprev);
    }
    SetTestBestChain(pprev);
    return vChain;
}

// Whether the header's proof-of-work hash is at or below its own nBits target (the
// target itself is not held against the network's limit).
inline bool MeetsTarget(const CBlock& block)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(block.nBits);
    return !(block.GetPoWHash() > bnTarget.getuint256());
}

// Raises nNonce until the header meets its target, or with fMeet false until it misses
// it: a few scrypt hashes at the regression-test network's easiest target.
inline void GrindProofOfWork(CBlock& block, bool fMeet = true)
{
    while (MeetsTarget(block) != fMeet)
        block.nNonce++;
}

// ChainTestingSetup with a node's stores around it: empty block files, a created index
// database, an empty memory pool and orphan pools, AddToBlockIndex and initial-download
// state forgotten, no wallet registered and the default maturity rules; TearDown empties
// them again. The fixtures above choose the key their blocks pay to with UseKey.
class NodeTestingSetup : public ChainTestingSetup
{
protected:
    explicit NodeTestingSetup(CChainParams::Network network) : ChainTestingSetup(network) {}

    void SetUp() override
    {
        ChainTestingSetup::SetUp();
        ResetBlockFilesForTests();
        ResetNodeState();
        CTxDB txdb("cr+");
    }

    void TearDown() override
    {
        ResetNodeState();
        ChainTestingSetup::TearDown();
    }

    static void ResetNodeState()
    {
        LOCK(cs_main);
        ClearOrphanBlocks();
        mempool.clear();
        mapOrphanTransactions.clear();
        mapOrphanTransactionsByPrev.clear();
        UnregisterAllWallets();
        ResetAddToBlockIndexForTests();
        ResetInitialBlockDownloadForTests();
        nCoinbaseMaturity = 120;
        nStakeMinConfirmations = 120;
        strMiscWarning = "";
    }

    void UseKey(const CKey& keyIn, const CScript& scriptPubKeyIn)
    {
        key = keyIn;
        keystore.AddKey(key);
        scriptPubKey = scriptPubKeyIn;
    }

    // A coinbase for height nHeight at nTime paying each value to the key; without values
    // it has the one empty output of a proof-of-stake block.
    CTransaction Coinbase(int nHeight, uint32_t nTime, const std::vector<int64_t>& vValues) const
    {
        CTransaction tx;
        tx.nTime = nTime;
        tx.vin.push_back(CTxIn());
        tx.vin[0].scriptSig = CScript() << nHeight << OP_0;
        if (vValues.empty()) {
            tx.vout.push_back(CTxOut());
            tx.vout[0].SetEmpty();
        }
        for (int64_t nValue : vValues)
            tx.vout.push_back(CTxOut(nValue, scriptPubKey));
        return tx;
    }

    // Writes the block to the block files and adds it to the block tree, which connects
    // it when its branch gains the most trust. The entry (also when AddToBlockIndex
    // failed after filing it) or null.
    CBlockIndex* Store(const CBlock& block, bool fExpectAdded = true)
    {
        LOCK(cs_main);
        unsigned int nFile = 0, nBlockPos = 0;
        EXPECT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
        const uint256 hashProof = block.IsProofOfStake() ? block.GetHash() : block.GetPoWHash();
        EXPECT_EQ(AddToBlockIndex(block, nFile, nBlockPos, hashProof), fExpectAdded) << block.GetHash().ToString();
        std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(block.GetHash());
        return mi == mapBlockIndex.end() ? nullptr : mi->second;
    }

    // The genesis block written and filed, as start-up does on a new node.
    CBlockIndex* AddGenesis() { return Store(Params().GenesisBlock()); }

    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPubKey;
};

} // namespace chain_test

#endif // QUARNEL_TEST_CHAIN_TEST_UTIL_H
