// Helpers for the tests of connecting blocks and filing them in the block tree: chains of
// real blocks written to the fixture's block files and added through AddToBlockIndex, so
// that every block is connected by the code under test; a wallet that records what it
// hears; and, for the test network, a proof-of-work block that funds proof-of-stake
// blocks (the network's easiest target costs about 65,000 scrypt hashes, so its nonce is
// fixed here rather than searched for in every run).
#ifndef QUARNEL_TEST_BESTCHAIN_TEST_UTIL_H
#define QUARNEL_TEST_BESTCHAIN_TEST_UTIL_H

#include "addblock.h"
#include "bestchain.h"
#include "bignum.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "core.h"
#include "key.h"
#include "keystore.h"
#include "mempoolaccept.h"
#include "pow.h"
#include "script.h"
#include "sign.h"
#include "standard.h"
#include "test/chain_test_util.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "util.h"
#include "utiltime.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bestchain_test {

// Time of the test network's funding block: the last second before proof-of-stake blocks
// built on a block earn the larger reward.
static const uint32_t FUNDING_BLOCK_TIME = POS_REWARD_SWITCH_TIME - 1;
// Outputs of the funding block's coinbase, and the value of each.
static const unsigned int FUNDING_OUTPUTS = 200;
static const int64_t FUNDING_VALUE = 100 * COIN;
// Found once by raising the nonce until CheckProofOfWork passed.
static const uint32_t FUNDING_BLOCK_NONCE = 26240;

// One notification as a wallet heard it.
struct WalletEvent {
    enum Kind { SYNC, ERASE, UPDATED, BEST_CHAIN };
    Kind kind;
    uint256 hash;      // the transaction (SYNC, ERASE, UPDATED) or the locator's first block
    uint256 hashBlock; // SYNC: the block, zero for none
    bool fConnect;     // SYNC only

    bool operator==(const WalletEvent& other) const
    {
        return kind == other.kind && hash == other.hash && hashBlock == other.hashBlock && fConnect == other.fConnect;
    }
};

std::ostream& operator<<(std::ostream& os, const WalletEvent& event);

// Records every notification in the order heard.
class RecordingWallet final : public CWalletInterface
{
public:
    void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) override;
    void EraseFromWallet(const uint256& hash) override { vEvents.push_back({WalletEvent::ERASE, hash, uint256(), false}); }
    void SetBestChain(const CBlockLocator& locator) override;
    void UpdatedTransaction(const uint256& hash) override { vEvents.push_back({WalletEvent::UPDATED, hash, uint256(), false}); }
    void Inventory(const uint256&) override {}
    void ResendWalletTransactions(bool) override {}

    std::vector<WalletEvent> OfKind(WalletEvent::Kind kind) const;

    std::vector<WalletEvent> vEvents;
    std::vector<CBlockLocator> vLocators;
};

// The SYNC events that connecting (or disconnecting) block sends, in block order.
std::vector<WalletEvent> SyncEvents(const CBlock& block, bool fConnect);

// The key every test block pays to: a fixed secret, so that the funding block of the
// test network (and with it its nonce) never changes.
CKey FixedKey();

CScript FixedScript();

// Block 1 of the test network: a proof-of-work block on the genesis block whose coinbase
// pays FUNDING_OUTPUTS outputs to the fixed key. Select the test network first.
CBlock TestNetFundingBlock(uint32_t nNonce = FUNDING_BLOCK_NONCE);

// A fresh node on the given network with a mock clock, coinbase maturity 1 (so that
// short chains can spend what they mint), and the fixed key in the key store.
class BestChainSetup : public chain_test::NodeTestingSetup
{
protected:
    explicit BestChainSetup(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : NodeTestingSetup(network) {}

    void SetUp() override;

    void TearDown() override;

    // Moves the clock on by a block spacing and returns the new time.
    uint32_t Tick(int64_t nSeconds = 64);

    // A block on pprev at the next tick: header fields, merkle root and, for a
    // proof-of-work block on the regression-test network, a nonce that meets the target.
    CBlock NewBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, uint32_t nTime, int nVersion = 7) const;

    // Regression-test network: a proof-of-work block on pprev with a fresh coinbase
    // followed by vtx.
    CBlock PowBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {},
                    const std::vector<int64_t>& vCoinbaseValues = {50 * COIN});

    // Test network: a proof-of-stake block on pprev whose coinstake spends output n of
    // txStake and claims nReward; then vtx.
    CBlock StakeBlock(const CBlockIndex* pprev, const CTransaction& txStake, unsigned int n, int64_t nReward,
                      const std::vector<CTransaction>& vtx = {}, int nVersion = 7);

    // A signed transaction spending output n of txFrom and paying the rest, less nFee,
    // to the fixed key, timed at the clock.
    CTransaction Spend(const CTransaction& txFrom, unsigned int n, int64_t nFee = MIN_TX_FEE) const;

    // The record the index database holds for a transaction (null when none).
    static CTxIndex TxIndexOf(const uint256& hash);

    // The stored record of a block, read through the index database.
    static CDiskBlockIndex StoredRecord(const uint256& hash);

    static uint256 StoredBestChain();

    int64_t nClock = 0;
};

} // namespace bestchain_test

#endif // QUARNEL_TEST_BESTCHAIN_TEST_UTIL_H
