#include "addblock.h"

#include "bestchain.h"
#include "chain.h"
#include "core.h"
#include "kernel.h"
#include "txdb-leveldb.h"
#include "uint256.h"
#include "util.h"
#include "walletinterface.h"

#include <memory>
#include <utility>

namespace {

// The coinbase of the block that last became the tip here; guarded by cs_main.
uint256 hashPrevBestCoinBase;

} // namespace

bool AddToBlockIndex(const CBlock& block, unsigned int nFile, unsigned int nBlockPos, const uint256& hashProof)
{
    AssertLockHeld(cs_main);
    const uint256 hash = block.GetHash();
    if (mapBlockIndex.count(hash))
        return error("AddToBlockIndex() : %s already exists", hash.ToString());

    // Owned here until it joins the map, so every early return drops it.
    std::unique_ptr<CBlockIndex> pindexOwned(new CBlockIndex(nFile, nBlockPos, block));
    CBlockIndex* pindexNew = pindexOwned.get();
    pindexNew->phashKey = &hash;

    std::map<uint256, CBlockIndex*>::iterator miPrev = mapBlockIndex.find(block.hashPrevBlock);
    if (miPrev != mapBlockIndex.end()) {
        pindexNew->pprev = miPrev->second;
        pindexNew->nHeight = pindexNew->pprev->nHeight + 1;
    }

    pindexNew->nCumulativeTrust = (pindexNew->pprev ? pindexNew->pprev->nCumulativeTrust : uint256()) + pindexNew->GetBlockTrust();

    // One bit of every block's hash feeds the next stake modifier.
    const unsigned int nEntropyBit = (unsigned int)(hash.GetLow64() & 1);
    LogPrint("stakemodifier", "GetStakeEntropyBit: hashBlock=%s nEntropyBit=%u\n", hash.ToString(), nEntropyBit);
    pindexNew->SetStakeEntropyBit(nEntropyBit);

    pindexNew->hashProof = hashProof;

    uint64_t nStakeModifier = 0;
    bool fGeneratedStakeModifier = false;
    if (!ComputeNextStakeModifier(pindexNew->pprev, nStakeModifier, fGeneratedStakeModifier))
        return error("AddToBlockIndex() : ComputeNextStakeModifier() failed");
    pindexNew->SetStakeModifier(nStakeModifier, fGeneratedStakeModifier);
    pindexNew->nStakeModifierV2 =
        ComputeStakeModifierV2(pindexNew->pprev, pindexNew->IsProofOfStake() ? pindexNew->prevoutStake.hash : hash);

    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.insert(std::make_pair(hash, pindexOwned.release())).first;
    pindexNew->phashKey = &mi->first;
    if (pindexNew->IsProofOfStake())
        setStakeSeen.insert(std::make_pair(pindexNew->prevoutStake, pindexNew->nStakeTime));

    CTxDB txdb("r+");
    if (!txdb.TxnBegin())
        return error("AddToBlockIndex() : TxnBegin failed");
    txdb.WriteBlockIndex(CDiskBlockIndex(pindexNew));
    if (!txdb.TxnCommit())
        return error("AddToBlockIndex() : TxnCommit failed");

    if (pindexNew->nCumulativeTrust > nBestChainTrust) {
        if (!SetBestChain(block, txdb, pindexNew))
            return false;
    }

    if (pindexNew == pindexBest) {
        // A wallet holding the previous tip's coinbase shows it anew: its maturity counts
        // from the tip.
        g_signals.UpdatedTransaction(hashPrevBestCoinBase);
        hashPrevBestCoinBase = block.vtx.empty() ? uint256() : block.vtx[0].GetHash();
    }
    return true;
}

// Declared for tests in test/reset_hooks.h.
void ResetAddToBlockIndexForTests()
{
    hashPrevBestCoinBase = uint256();
}
