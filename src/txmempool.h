// The memory pool: the valid transactions that are not yet in a block, held in memory
// only. This is the container alone: it stores, removes and looks up without checking
// anything; AcceptToMemoryPool (mempoolaccept.h) is the one way in for a loose
// transaction and owns every check.
#ifndef QUARNEL_TXMEMPOOL_H
#define QUARNEL_TXMEMPOOL_H

#include "core.h"
#include "sync.h"
#include "uint256.h"

#include <cstdint>
#include <map>
#include <vector>

// One input of a pooled transaction: the spending transaction (the pool's own copy) and
// the index of the input. The null form has no transaction and index 0xFFFFFFFF.
class CInPoint
{
public:
    const CTransaction* ptx;
    uint32_t n;

    CInPoint() { SetNull(); }
    CInPoint(const CTransaction* ptxIn, uint32_t nIn) : ptx(ptxIn), n(nIn) {}
    void SetNull()
    {
        ptx = nullptr;
        n = (uint32_t)-1;
    }
    bool IsNull() const { return (ptx == nullptr && n == (uint32_t)-1); }
};

// The pool: transactions by id and, for every input of every pooled transaction, the
// spender of its outpoint. AcceptToMemoryPool keeps the invariant that no two pooled
// transactions spend one outpoint and that every spender entry points into mapTx.
//
// cs guards both maps and the change counter. It is a leaf lock, taken inside cs_main by
// the chain and on its own by lookups from other threads; code that walks the maps
// directly (block assembly, the mining commands) holds it while it does.
class CTxMemPool
{
public:
    mutable CCriticalSection cs;
    std::map<uint256, CTransaction> mapTx;
    std::map<COutPoint, CInPoint> mapNextTx;

    CTxMemPool() : nTransactionsUpdated(0) {}
    CTxMemPool(const CTxMemPool&) = delete;
    CTxMemPool& operator=(const CTxMemPool&) = delete;

    // Stores a copy under hash and makes it the spender of each of its prevouts, both
    // replacing what was there. Always true.
    bool addUnchecked(const uint256& hash, const CTransaction& tx);
    // Removes tx when pooled, with fRecursive first every pooled transaction spending
    // one of its outputs (and theirs). An unknown transaction is harmless. Always true.
    bool remove(const CTransaction& tx, bool fRecursive = false);
    // Removes, recursively, every pooled transaction other than tx that spends one of
    // tx's prevouts. Always true.
    bool removeConflicts(const CTransaction& tx);
    void clear();
    // Every pooled id in ascending order of the ids as 256-bit numbers.
    void queryHashes(std::vector<uint256>& vtxid) const;
    // Copies the pooled transaction into result; false when the id is not pooled.
    bool lookup(const uint256& hash, CTransaction& result) const;
    bool exists(const uint256& hash) const;
    unsigned long size() const;

    // Raised by 1 on every addition, removal and clearing; block assembly and the mining
    // commands poll it to see whether the pool or the chain changed.
    unsigned int GetTransactionsUpdated() const;
    void AddTransactionsUpdated(unsigned int n);

private:
    unsigned int nTransactionsUpdated;
};

// The node's one pool; it lives for the whole process and starts empty.
extern CTxMemPool mempool;

#endif // QUARNEL_TXMEMPOOL_H
