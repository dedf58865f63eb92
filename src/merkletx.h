// A transaction with the proof that it sits in a block (CMerkleTx: the block's hash, the
// transaction's index there and the merkle branch to the block's root), its depth in the
// main chain and maturity; the depth of an index entry's block; and GetTransaction, which
// finds a transaction by id in the memory pool or on disk.
#ifndef QUARNEL_MERKLETX_H
#define QUARNEL_MERKLETX_H

#include "core.h"
#include "serialize.h"
#include "uint256.h"

#include <vector>

class CBlock;
class CBlockIndex;
class CTxIndex;

// The wallet keeps its transactions in this form (its wallet transaction derives from it).
// The depth operations and SetMerkleBranch read the block tree: the caller holds cs_main.
class CMerkleTx : public CTransaction
{
public:
    // The block holding the transaction; zero when none is known.
    uint256 hashBlock;
    // Sibling hashes from the transaction's leaf up to the root, lowest level first.
    std::vector<uint256> vMerkleBranch;
    // Position in the block; -1 when none is known.
    int nIndex;
    // Memory only: set once the branch was found to lead to the block's merkle root, so
    // it is not checked again. Reading the stored form leaves it as it was.
    mutable bool fMerkleVerified;

    CMerkleTx() { Init(); }
    CMerkleTx(const CTransaction& txIn) : CTransaction(txIn) { Init(); }

    void Init()
    {
        hashBlock = uint256();
        nIndex = -1;
        fMerkleVerified = false;
    }

    // The wallet's stored form: the transaction, hashBlock, the branch, the index.
    IMPLEMENT_SERIALIZE(
        READWRITE(static_cast<const CTransaction&>(*this));
        nVersion = this->nVersion;
        READWRITE(hashBlock);
        READWRITE(vMerkleBranch);
        READWRITE(nIndex);)

    // Records pblock's hash, the transaction's index in it and its branch; without a
    // block, finds the block through the transaction index. Returns the depth of that
    // block in the main chain, or 0 (also when the block lacks the transaction: index -1,
    // empty branch, the error logged).
    int SetMerkleBranch(const CBlock* pblock = nullptr);

    // The depth when the transaction's block is in the main chain and the branch leads to
    // its merkle root (pindexRet is then that block), else 0 with pindexRet untouched.
    int GetDepthInMainChainINTERNAL(CBlockIndex*& pindexRet) const;
    // As above, but -1 instead of 0 when the memory pool does not hold the transaction
    // either: positive in a main-chain block, 0 pooled only, -1 neither.
    int GetDepthInMainChain(CBlockIndex*& pindexRet) const;
    int GetDepthInMainChain() const
    {
        CBlockIndex* pindexRet;
        return GetDepthInMainChain(pindexRet);
    }
    // Blocks a coinbase or coinstake still needs before it may be spent; 0 for others.
    int GetBlocksToMaturity() const;
    // The same at a depth already known (GetDepthInMainChain), for totals over many.
    int GetBlocksToMaturity(int nDepth) const;
    // Submits the transaction to the node's memory pool (see AcceptToMemoryPool); the
    // caller holds cs_main.
    bool AcceptToMemoryPool(bool fLimitFree);
};

// The depth of the main-chain block holding the entry's transaction (1 for the tip), 0
// when that block cannot be read, is unknown or is off the main chain. cs_main.
int GetDepthInMainChain(const CTxIndex& txindex);

// The transaction with this id from the memory pool (hashBlock untouched) or from the
// block files through the index (hashBlock set to its block's hash when that block's
// header can be read). Takes cs_main itself.
bool GetTransaction(const uint256& hash, CTransaction& tx, uint256& hashBlock);

#endif // QUARNEL_MERKLETX_H
