/*
 * Ties a transaction to the block that holds it and turns that link into a depth and a maturity
 * count. SetMerkleBranch records the link, and the depth methods later test it against the current
 * block tree, so a block that leaves the main chain drops to depth 0 without the record changing.
 * The free functions start from an index entry or an id and read the block files instead.
 */
#include "merkletx.h"

#include "blockfile.h"
#include "chain.h"
#include "mempoolaccept.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "util.h"

namespace {

// The main-chain entry of a block hash, or null.
CBlockIndex* MainChainEntry(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(hash);
    if (mi == mapBlockIndex.end())
        return nullptr;
    CBlockIndex* pindex = mi->second;
    if (!pindex || !pindex->IsInMainChain())
        return nullptr;
    return pindex;
}

} // namespace

int CMerkleTx::SetMerkleBranch(const CBlock* pblock)
{
    AssertLockHeld(cs_main);
    CBlock blockTmp;
    if (pblock == nullptr) {
        // Find the block through the transaction index.
        CTxIndex txindex;
        {
            CTxDB txdb("r");
            if (!txdb.ReadTxIndex(GetHash(), txindex))
                return 0;
        }
        if (!ReadBlockFromDisk(blockTmp, txindex.pos.nFile, txindex.pos.nBlockPos))
            return 0;
        pblock = &blockTmp;
    }

    hashBlock = pblock->GetHash();

    // The member nIndex is itself the loop counter: it stops at the transaction's position, or
    // equals vtx.size() when there was no match.
    for (nIndex = 0; nIndex < (int)pblock->vtx.size(); nIndex++) {
        if (pblock->vtx[nIndex] == *static_cast<const CTransaction*>(this))
            break;
    }
    if (nIndex == (int)pblock->vtx.size()) {
        vMerkleBranch.clear();
        nIndex = -1;
        LogPrintf("ERROR: SetMerkleBranch() : couldn't find tx in block\n");
        return 0;
    }

    vMerkleBranch = pblock->GetMerkleBranch(nIndex);

    // The hash, index and branch stay recorded when this finds nothing, so the depth can turn
    // positive once that block joins the main chain.
    const CBlockIndex* pindex = MainChainEntry(hashBlock);
    if (!pindex)
        return 0;
    // Both ends count: with the tip at height 100, a block at 98 has depth 3.
    return pindexBest->nHeight - pindex->nHeight + 1;
}

int CMerkleTx::GetDepthInMainChainINTERNAL(CBlockIndex*& pindexRet) const
{
    AssertLockHeld(cs_main);
    if (!hashBlock || nIndex == -1)
        return 0;

    CBlockIndex* pindex = MainChainEntry(hashBlock);
    if (!pindex)
        return 0;

    // Checked once; a branch that fails is checked again next time.
    if (!fMerkleVerified) {
        if (CBlock::CheckMerkleBranch(GetHash(), vMerkleBranch, nIndex) != pindex->hashMerkleRoot)
            return 0;
        fMerkleVerified = true;
    }

    pindexRet = pindex;
    return pindexBest->nHeight - pindex->nHeight + 1;
}

int CMerkleTx::GetDepthInMainChain(CBlockIndex*& pindexRet) const
{
    AssertLockHeld(cs_main);
    const int nResult = GetDepthInMainChainINTERNAL(pindexRet);
    // A depth of 0 also covers a branch that failed its check, so the pool decides between 0 and
    // -1 there too.
    if (nResult == 0 && !mempool.exists(GetHash()))
        return -1;
    return nResult;
}

int CMerkleTx::GetBlocksToMaturity() const
{
    if (!(IsCoinBase() || IsCoinStake()))
        return 0;
    return GetBlocksToMaturity(GetDepthInMainChain());
}

int CMerkleTx::GetBlocksToMaturity(int nDepth) const
{
    if (!(IsCoinBase() || IsCoinStake()))
        return 0;
    // With nCoinbaseMaturity at 10, depth 1 leaves 10 blocks to go, depth 11 leaves 0, and depth
    // -1 gives 12.
    const int nToGo = nCoinbaseMaturity + 1 - nDepth;
    return nToGo > 0 ? nToGo : 0;
}

bool CMerkleTx::AcceptToMemoryPool(bool fLimitFree)
{
    AssertLockHeld(cs_main);
    // The leading :: is needed: inside the class the plain name finds this one-argument member.
    return ::AcceptToMemoryPool(mempool, *this, fLimitFree, nullptr);
}

int GetDepthInMainChain(const CTxIndex& txindex)
{
    AssertLockHeld(cs_main);
    CBlock block;
    if (!ReadBlockFromDisk(block, txindex.pos.nFile, txindex.pos.nBlockPos, false))
        return 0;
    const CBlockIndex* pindex = MainChainEntry(block.GetHash());
    if (!pindex)
        return 0;
    return 1 + nBestHeight - pindex->nHeight;
}

bool GetTransaction(const uint256& hash, CTransaction& tx, uint256& hashBlock)
{
    LOCK(cs_main);

    if (mempool.lookup(hash, tx))
        return true;

    CTxDB txdb("r");
    CTxIndex txindex;
    if (!ReadTransactionFromDisk(tx, txdb, COutPoint(hash, 0), txindex))
        return false;

    CBlock block;
    if (ReadBlockFromDisk(block, txindex.pos.nFile, txindex.pos.nBlockPos, false))
        hashBlock = block.GetHash();
    return true;
}
