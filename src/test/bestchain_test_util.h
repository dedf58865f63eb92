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

inline std::ostream& operator<<(std::ostream& os, const WalletEvent& event)
{
    static const char* const names[] = {"SYNC", "ERASE", "UPDATED", "BEST_CHAIN"};
    return os << names[event.kind] << "(" << event.hash.ToString() << ", " << event.hashBlock.ToString() << ", "
              << event.fConnect << ")";
}

// Records every notification in the order heard.
class RecordingWallet final : public CWalletInterface
{
public:
    void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) override
    {
        vEvents.push_back({WalletEvent::SYNC, tx.GetHash(), pblock ? pblock->GetHash() : uint256(), fConnect});
    }
    void EraseFromWallet(const uint256& hash) override { vEvents.push_back({WalletEvent::ERASE, hash, uint256(), false}); }
    void SetBestChain(const CBlockLocator& locator) override
    {
        vEvents.push_back({WalletEvent::BEST_CHAIN, locator.vBlockHashes.front(), uint256(), false});
        vLocators.push_back(locator);
    }
    void UpdatedTransaction(const uint256& hash) override { vEvents.push_back({WalletEvent::UPDATED, hash, uint256(), false}); }
    void Inventory(const uint256&) override {}
    void ResendWalletTransactions(bool) override {}

    std::vector<WalletEvent> OfKind(WalletEvent::Kind kind) const
    {
        std::vector<WalletEvent> v;
        for (const WalletEvent& event : vEvents) {
            if (event.kind == kind)
                v.push_back(event);
        }
        return v;
    }

    std::vector<WalletEvent> vEvents;
    std::vector<CBlockLocator> vLocators;
};

// The SYNC events that connecting (or disconnecting) block sends, in block order.
inline std::vector<WalletEvent> SyncEvents(const CBlock& block, bool fConnect)
{
    std::vector<WalletEvent> v;
    for (const CTransaction& tx : block.vtx)
        v.push_back({WalletEvent::SYNC, tx.GetHash(), block.GetHash(), fConnect});
    return v;
}

// The key every test block pays to: a fixed secret, so that the funding block of the
// test network (and with it its nonce) never changes.
inline CKey FixedKey()
{
    std::vector<unsigned char> vchSecret(32, 0x11);
    CKey key;
    key.SetFromSecret(vchSecret.begin(), vchSecret.end(), true);
    return key;
}

inline CScript FixedScript()
{
    return GetScriptForDestination(FixedKey().GetPubKey().GetID());
}

// Block 1 of the test network: a proof-of-work block on the genesis block whose coinbase
// pays FUNDING_OUTPUTS outputs to the fixed key. Select the test network first.
inline CBlock TestNetFundingBlock(uint32_t nNonce = FUNDING_BLOCK_NONCE)
{
    CTransaction coinbase;
    coinbase.nTime = FUNDING_BLOCK_TIME;
    coinbase.vin.push_back(CTxIn());
    coinbase.vin[0].scriptSig = CScript() << (int64_t)1 << OP_0;
    for (unsigned int i = 0; i < FUNDING_OUTPUTS; i++)
        coinbase.vout.push_back(CTxOut(FUNDING_VALUE, FixedScript()));

    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = Params().GenesisHash();
    block.nTime = FUNDING_BLOCK_TIME;
    block.nBits = Params().EasiestTarget().GetCompact();
    block.nNonce = nNonce;
    block.vtx.push_back(coinbase);
    block.hashMerkleRoot = block.BuildMerkleTree();
    return block;
}

// A fresh node on the given network with a mock clock, coinbase maturity 1 (so that
// short chains can spend what they mint), and the fixed key in the key store.
class BestChainSetup : public chain_test::NodeTestingSetup
{
protected:
    explicit BestChainSetup(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : NodeTestingSetup(network) {}

    void SetUp() override
    {
        NodeTestingSetup::SetUp();
        nClock = TestNet() ? FUNDING_BLOCK_TIME : 1700000000;
        SetMockTime(nClock);
        nCoinbaseMaturity = 1;
        UseKey(FixedKey(), FixedScript());
    }

    void TearDown() override
    {
        mapArgs.erase("-blocknotify");
        NodeTestingSetup::TearDown();
    }

    // Moves the clock on by a block spacing and returns the new time.
    uint32_t Tick(int64_t nSeconds = 64)
    {
        nClock += nSeconds;
        SetMockTime(nClock);
        return (uint32_t)nClock;
    }

    // A block on pprev at the next tick: header fields, merkle root and, for a
    // proof-of-work block on the regression-test network, a nonce that meets the target.
    CBlock NewBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, uint32_t nTime, int nVersion = 7) const
    {
        CBlock block;
        block.nVersion = nVersion;
        block.hashPrevBlock = pprev->GetBlockHash();
        block.nTime = nTime;
        block.vtx = vtx;
        block.nBits = block.IsProofOfStake() ? bnProofOfStakeLimitV2.GetCompact() : Params().EasiestTarget().GetCompact();
        block.hashMerkleRoot = block.BuildMerkleTree();
        if (block.IsProofOfWork())
            chain_test::GrindProofOfWork(block);
        return block;
    }

    // Regression-test network: a proof-of-work block on pprev with a fresh coinbase
    // followed by vtx.
    CBlock PowBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {},
                    const std::vector<int64_t>& vCoinbaseValues = {50 * COIN})
    {
        const uint32_t nTime = Tick();
        std::vector<CTransaction> vtxBlock{Coinbase(pprev->nHeight + 1, nTime, vCoinbaseValues)};
        vtxBlock.insert(vtxBlock.end(), vtx.begin(), vtx.end());
        return NewBlock(pprev, vtxBlock, nTime);
    }

    // Test network: a proof-of-stake block on pprev whose coinstake spends output n of
    // txStake and claims nReward; then vtx.
    CBlock StakeBlock(const CBlockIndex* pprev, const CTransaction& txStake, unsigned int n, int64_t nReward,
                      const std::vector<CTransaction>& vtx = {}, int nVersion = 7)
    {
        const uint32_t nTime = Tick();
        CTransaction coinstake;
        coinstake.nTime = nTime;
        coinstake.vin.push_back(CTxIn(txStake.GetHash(), n));
        coinstake.vout.push_back(CTxOut());
        coinstake.vout[0].SetEmpty();
        coinstake.vout.push_back(CTxOut(txStake.vout[n].nValue + nReward, scriptPubKey));
        EXPECT_TRUE(SignSignature(keystore, txStake, coinstake, 0));

        std::vector<CTransaction> vtxBlock{Coinbase(pprev->nHeight + 1, nTime, {}), coinstake};
        vtxBlock.insert(vtxBlock.end(), vtx.begin(), vtx.end());
        return NewBlock(pprev, vtxBlock, nTime, nVersion);
    }

    // A signed transaction spending output n of txFrom and paying the rest, less nFee,
    // to the fixed key, timed at the clock.
    CTransaction Spend(const CTransaction& txFrom, unsigned int n, int64_t nFee = MIN_TX_FEE) const
    {
        CTransaction tx;
        tx.nTime = (uint32_t)nClock;
        tx.vin.push_back(CTxIn(txFrom.GetHash(), n));
        tx.vout.push_back(CTxOut(txFrom.vout[n].nValue - nFee, scriptPubKey));
        EXPECT_TRUE(SignSignature(keystore, txFrom, tx, 0));
        return tx;
    }

    // The record the index database holds for a transaction (null when none).
    static CTxIndex TxIndexOf(const uint256& hash)
    {
        CTxDB txdb("r");
        CTxIndex txindex;
        txdb.ReadTxIndex(hash, txindex);
        return txindex;
    }

    // The stored record of a block, read through the index database.
    static CDiskBlockIndex StoredRecord(const uint256& hash)
    {
        CTxDB txdb("r");
        CDiskBlockIndex diskindex;
        EXPECT_TRUE(txdb.Read(std::make_pair(std::string("blockindex"), hash), diskindex)) << hash.ToString();
        return diskindex;
    }

    static uint256 StoredBestChain()
    {
        CTxDB txdb("r");
        uint256 hash;
        txdb.ReadHashBestChain(hash);
        return hash;
    }

    int64_t nClock = 0;
};

} // namespace bestchain_test

#endif // QUARNEL_TEST_BESTCHAIN_TEST_UTIL_H
