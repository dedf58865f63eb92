// Helpers for the tests of transaction checks, the memory pool and merkle transactions:
// a chain of real blocks written to the fixture's block files with the transaction index
// records that connecting them would leave, a key to pay to and sign with, and
// transactions that spend what the chain holds.
#ifndef QUARNEL_TEST_TXVALIDATION_TEST_UTIL_H
#define QUARNEL_TEST_TXVALIDATION_TEST_UTIL_H

#include "bignum.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "key.h"
#include "keystore.h"
#include "mempoolaccept.h"
#include "pow.h"
#include "script.h"
#include "serialize.h"
#include "sign.h"
#include "standard.h"
#include "test/chain_test_util.h"
#include "timedata.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "utiltime.h"
#include "version.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtest {

// The clock of every test: after the time switch, so the current rules apply.
static const int64_t TEST_TIME = 1700000000;

// A fresh node with the clock at TEST_TIME and a new key in the key store.
class TxChainSetup : public chain_test::NodeTestingSetup
{
protected:
    explicit TxChainSetup(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : NodeTestingSetup(network) {}

    void SetUp() override
    {
        NodeTestingSetup::SetUp();
        SetMockTime(TEST_TIME);
        CKey keyNew;
        keyNew.MakeNewKey(true);
        UseKey(keyNew, GetScriptForDestination(keyNew.GetPubKey().GetID()));
    }

    // A coinbase for a block at nHeight, timed at the clock, paying each value to the
    // fixture's key.
    using NodeTestingSetup::Coinbase;
    CTransaction Coinbase(int nHeight, const std::vector<int64_t>& vValues = {50 * COIN}) const
    {
        return Coinbase(nHeight, (uint32_t)GetAdjustedTime(), vValues);
    }

    // Writes a block of vtx (taken as they are, coinbase first) on top of pprev to the
    // block files, files its entry in the block tree and, with fBest, makes its branch
    // the main chain.
    // Adds an index record for each transaction and marks the outputs it spends as spent
    // by it, as connecting the block would; nothing is checked.
    CBlockIndex* AddBlock(const std::vector<CTransaction>& vtx, CBlockIndex* pprev, bool fBest = true)
    {
        LOCK(cs_main);
        CBlock block;
        block.nVersion = 7;
        block.hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256();
        block.nTime = (uint32_t)GetAdjustedTime();
        block.nBits = 0x207fffff;
        block.vtx = vtx;
        block.hashMerkleRoot = block.BuildMerkleTree();
        // Proof of work at the regression-test network's easy target, so that the block
        // reads back whole. The test network's easiest target is far harder: its blocks
        // carry none and are only read back transaction by transaction.
        CBigNum bnTarget;
        bnTarget.SetCompact(block.nBits);
        if (bnTarget <= Params().EasiestTarget())
            chain_test::GrindProofOfWork(block);

        unsigned int nFile = 0, nBlockPos = 0;
        EXPECT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));

        CBlockIndex* pindex = new CBlockIndex(nFile, nBlockPos, block);
        pindex->pprev = pprev;
        pindex->nHeight = pprev ? pprev->nHeight + 1 : 0;
        pindex->nCumulativeTrust = (pprev ? pprev->nCumulativeTrust : uint256()) + pindex->GetBlockTrust();
        auto mi = mapBlockIndex.insert(std::make_pair(block.GetHash(), pindex)).first;
        pindex->phashKey = &mi->first;

        CTxDB txdb("r+");
        unsigned int nTxPos = nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size());
        for (const CTransaction& tx : block.vtx) {
            const CDiskTxPos pos(nFile, nBlockPos, nTxPos);
            if (!tx.IsCoinBase()) {
                for (const CTxIn& txin : tx.vin) {
                    CTxIndex txindexPrev;
                    if (txdb.ReadTxIndex(txin.prevout.hash, txindexPrev) && txin.prevout.n < txindexPrev.vSpent.size()) {
                        txindexPrev.vSpent[txin.prevout.n] = pos;
                        EXPECT_TRUE(txdb.UpdateTxIndex(txin.prevout.hash, txindexPrev));
                    }
                }
            }
            EXPECT_TRUE(txdb.AddTxIndex(tx, pos, pindex->nHeight));
            nTxPos += tx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
        }

        if (fBest) {
            // Blocks of an abandoned branch leave the main chain, as a reorganisation
            // would take them out.
            for (auto& entry : mapBlockIndex)
                entry.second->pnext = nullptr;
            chain_test::SetTestBestChain(pindex);
        }
        return pindex;
    }

    // A block on the tip: a fresh coinbase, then vtx.
    CBlockIndex* MineBlock(const std::vector<CTransaction>& vtx = {}, const std::vector<int64_t>& vCoinbaseValues = {50 * COIN})
    {
        std::vector<CTransaction> vtxBlock;
        vtxBlock.push_back(Coinbase(nBestHeight + 1, vCoinbaseValues));
        vtxBlock.insert(vtxBlock.end(), vtx.begin(), vtx.end());
        return AddBlock(vtxBlock, pindexBest);
    }

    // The block's transactions as the block files hold them.
    static CBlock ReadBlock(const CBlockIndex* pindex)
    {
        CBlock block;
        EXPECT_TRUE(ReadBlockFromDisk(block, pindex->nFile, pindex->nBlockPos));
        return block;
    }

    // A confirmed transaction with nOutputs outputs of nValue each to script (the
    // fixture's key when empty): a block whose coinbase pays for it, then a block holding
    // it. Not a coinbase, so its outputs need no maturity.
    CTransaction Fund(unsigned int nOutputs = 1, int64_t nValue = COIN, const CScript& script = CScript())
    {
        const CTransaction coinbase = Coinbase(nBestHeight + 1, {(int64_t)nOutputs * nValue});
        AddBlock({coinbase}, pindexBest);
        CTransaction tx;
        tx.vin.push_back(CTxIn(coinbase.GetHash(), 0));
        for (unsigned int i = 0; i < nOutputs; i++)
            tx.vout.push_back(CTxOut(nValue, script.empty() ? scriptPubKey : script));
        EXPECT_TRUE(SignSignature(keystore, coinbase, tx, 0));
        MineBlock({tx});
        return tx;
    }

    // A signed transaction spending output n of txFrom and paying the rest, less nFee,
    // to the fixture's key.
    CTransaction Spend(const CTransaction& txFrom, unsigned int n, int64_t nFee = MIN_TX_FEE) const
    {
        CTransaction tx;
        tx.vin.push_back(CTxIn(txFrom.GetHash(), n));
        tx.vout.push_back(CTxOut(txFrom.vout[n].nValue - nFee, scriptPubKey));
        EXPECT_TRUE(SignSignature(keystore, txFrom, tx, 0));
        return tx;
    }

};

} // namespace txtest

#endif // QUARNEL_TEST_TXVALIDATION_TEST_UTIL_H
