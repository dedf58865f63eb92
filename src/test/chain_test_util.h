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

    void SetUp() override;

    void TearDown() override;

    // The selected network's data directory.
    boost::filesystem::path NetDataDir() const { return GetDataDir(); }

    CChainParams::Network networkTest;
    boost::filesystem::path pathDataDir;
    bool fHoldMainLock = true;

private:
    std::unique_ptr<CCriticalBlock> plockMain;
};

// A hash that stands for block number n of a test chain (never zero).
uint256 TestBlockHash(unsigned int n, unsigned int nBranch = 0);

// Files a new entry under hash with pprev as predecessor (height and cumulative trust
// follow from it); mapBlockIndex owns it.
CBlockIndex* AddIndexEntry(const uint256& hash, CBlockIndex* pprev, unsigned int nTime, unsigned int nBits,
                                  bool fProofOfStake = false);

// Makes pindexTip the best chain: links pnext back to the genesis and sets the tip
// globals. The genesis entry is the chain's first entry.
void SetTestBestChain(CBlockIndex* pindexTip);

// A main chain of nBlocks entries (heights 0 .. nBlocks-1) filed under TestBlockHash,
// the first under the network's genesis hash; block i has time nTimeStart + i * nSpacing.
// Becomes the best chain; returns the entries by height.
std::vector<CBlockIndex*> BuildTestChain(int nBlocks, unsigned int nTimeStart = 1546400000, unsigned int nSpacing = 64,
                                                unsigned int nBits = 0x207fffff);

// Whether the header's proof-of-work hash is at or below its own nBits target (the
// target itself is not held against the network's limit).
bool MeetsTarget(const CBlock& block);

// Raises nNonce until the header meets its target, or with fMeet false until it misses
// it: a few scrypt hashes at the regression-test network's easiest target.
void GrindProofOfWork(CBlock& block, bool fMeet = true);

// ChainTestingSetup with a node's stores around it: empty block files, a created index
// database, an empty memory pool and orphan pools, AddToBlockIndex and initial-download
// state forgotten, no wallet registered and the default maturity rules; TearDown empties
// them again. The fixtures above choose the key their blocks pay to with UseKey.
class NodeTestingSetup : public ChainTestingSetup
{
protected:
    explicit NodeTestingSetup(CChainParams::Network network) : ChainTestingSetup(network) {}

    void SetUp() override;

    void TearDown() override;

    static void ResetNodeState();

    void UseKey(const CKey& keyIn, const CScript& scriptPubKeyIn);

    // A coinbase for height nHeight at nTime paying each value to the key; without values
    // it has the one empty output of a proof-of-stake block.
    CTransaction Coinbase(int nHeight, uint32_t nTime, const std::vector<int64_t>& vValues) const;

    // Writes the block to the block files and adds it to the block tree, which connects
    // it when its branch gains the most trust. The entry (also when AddToBlockIndex
    // failed after filing it) or null.
    CBlockIndex* Store(const CBlock& block, bool fExpectAdded = true);

    // The genesis block written and filed, as start-up does on a new node.
    CBlockIndex* AddGenesis() { return Store(Params().GenesisBlock()); }

    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPubKey;
};

} // namespace chain_test

#endif // QUARNEL_TEST_CHAIN_TEST_UTIL_H
