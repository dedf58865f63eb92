// A regression-test node for the block-assembly and mining benchmarks: a fresh data
// directory (tmpfs when there is one), a key, mature coinbases, one of them spent into a
// confirmed fan-out transaction, and pools of transactions spending its outputs.
#ifndef QUARNEL_BENCH_BENCH_CHAIN_UTIL_H
#define QUARNEL_BENCH_BENCH_CHAIN_UTIL_H

#include "bench/bench_util.h"
#include "key.h"
#include "keystore.h"
#include "main.h"
#include "sign.h"
#include "walletinterface.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace bench_chain {

const uint32_t nTimeFirst = 1700000000;

class BenchNode
{
public:
    BenchNode() : dir(false)
    {
        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptKey = CScript() << key.GetPubKey() << OP_CHECKSIG;
        StartRegTestNode(dir.path, nTimeFirst);
    }
    ~BenchNode()
    {
        UnregisterAllWallets();
        mempool.clear();
        CloseTxDBForTests();
        UnloadBlockIndexForTests();
        SetMockTime(0);
        mapArgs.erase("-blockmaxsize");
        SelectParams(CChainParams::MAIN_NETWORK);
    }

    // On tmpfs when there is one; removed last.
    WalletScratchDir dir;
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptKey;
};

// Mature coinbases, then a block confirming one of them spent into nOutputs outputs of
// 100 coins to the node's key: one transaction, or with nPerTx > 0 a split into
// transactions of nPerTx outputs each (the shape of a real pool's parents). The outputs
// in order, with the transaction that holds each. Throws when a block is refused.
struct FanOut {
    std::vector<CTransaction> vtx;
    std::vector<std::pair<size_t, unsigned int>> vOutputs; // (index into vtx, output)
};

inline FanOut MineFanOut(BenchNode& node, int nOutputs, int nPerTx = 0)
{
    MineRegTestChain(nCoinbaseMaturity + 2, node.scriptKey, nTimeFirst);
    LOCK(cs_main);
    CBlock blockFirst;
    ReadBlockFromDisk(blockFirst, FindBlockByHeight(1));
    const CTransaction& coinbase = blockFirst.vtx[0];

    CBlock block;
    block.nVersion = CBlock::CURRENT_VERSION;
    block.hashPrevBlock = hashBestChain;
    block.nTime = pindexBest->nTime + nTargetSpacing;
    block.nBits = GetNextTargetRequired(pindexBest, false);
    CTransaction coinbaseNew;
    coinbaseNew.nTime = block.nTime;
    coinbaseNew.vin.push_back(CTxIn());
    coinbaseNew.vin[0].scriptSig = CScript() << (nBestHeight + 1) << OP_0;
    coinbaseNew.vout.push_back(CTxOut(POW_BLOCK_REWARD, node.scriptKey));
    block.vtx = {coinbaseNew};

    FanOut fan;
    const int nSplit = nPerTx > 0 ? nPerTx : nOutputs;
    const int nGroups = (nOutputs + nSplit - 1) / nSplit;
    // With groups, the coinbase is first split into one output per group.
    CTransaction txFirst;
    txFirst.nTime = block.nTime;
    txFirst.vin.push_back(CTxIn(coinbase.GetHash(), 0));
    if (nPerTx > 0) {
        for (int g = 0; g < nGroups; g++)
            txFirst.vout.push_back(CTxOut(nSplit * 100 * COIN + COIN, node.scriptKey));
    } else {
        for (int i = 0; i < nOutputs; i++)
            txFirst.vout.push_back(CTxOut(100 * COIN, node.scriptKey));
    }
    SignSignature(node.keystore, coinbase, txFirst, 0);
    block.vtx.push_back(txFirst);
    if (nPerTx > 0) {
        for (int g = 0; g < nGroups; g++) {
            CTransaction tx;
            tx.nTime = block.nTime;
            tx.vin.push_back(CTxIn(txFirst.GetHash(), g));
            for (int i = 0; i < nSplit && g * nSplit + i < nOutputs; i++)
                tx.vout.push_back(CTxOut(100 * COIN, node.scriptKey));
            SignSignature(node.keystore, txFirst, tx, 0);
            block.vtx.push_back(tx);
            fan.vtx.push_back(tx);
            for (unsigned int i = 0; i < tx.vout.size(); i++)
                fan.vOutputs.emplace_back(fan.vtx.size() - 1, i);
        }
    } else {
        fan.vtx.push_back(txFirst);
        for (int i = 0; i < nOutputs; i++)
            fan.vOutputs.emplace_back(0, (unsigned int)i);
    }
    block.hashMerkleRoot = block.BuildMerkleTree();
    while (!CheckProofOfWork(block.GetPoWHash(), block.nBits))
        block.nNonce++;
    SetMockTime(block.nTime);
    if (!ProcessBlock(nullptr, &block))
        throw std::runtime_error("fan-out block refused");
    return fan;
}

// A pool of nTx transactions, each spending one output of the fan-out, at a fee that
// keeps them all above the minimum.
inline void FillPool(BenchNode& node, const FanOut& fan, int nTx)
{
    LOCK(cs_main);
    mempool.clear();
    for (int i = 0; i < nTx; i++) {
        const CTransaction& txPrev = fan.vtx[fan.vOutputs[i].first];
        const unsigned int n = fan.vOutputs[i].second;
        CTransaction tx;
        tx.nTime = (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(txPrev.GetHash(), n));
        tx.vout.push_back(CTxOut(txPrev.vout[n].nValue - (1 + i % 7) * CENT, node.scriptKey));
        SignSignature(node.keystore, txPrev, tx, 0);
        mempool.addUnchecked(tx.GetHash(), tx);
    }
}

} // namespace bench_chain

#endif // QUARNEL_BENCH_BENCH_CHAIN_UTIL_H
