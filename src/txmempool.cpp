/*
 * Keeps pooled transactions and the index from spent outpoint to spender in step under one lock.
 * An addition fills both maps. A removal looks up the children through the spender index, then
 * clears the transaction's own inputs from it before dropping the copy they point at. Conflict
 * removal finds rivals through the same index and hands them to the recursive removal. These
 * nested calls take cs again on the same thread, so it has to be a recursive lock.
 */
#include "txmempool.h"

CTxMemPool mempool;

bool CTxMemPool::addUnchecked(const uint256& hash, const CTransaction& tx)
{
    LOCK(cs);
    // The spender entries point at the map's node, which stays put while it is pooled.
    CTransaction& txPooled = mapTx[hash];
    txPooled = tx;
    for (unsigned int i = 0; i < txPooled.vin.size(); i++)
        mapNextTx[txPooled.vin[i].prevout] = CInPoint(&txPooled, i);
    nTransactionsUpdated++;
    return true;
}

bool CTxMemPool::remove(const CTransaction& tx, bool fRecursive)
{
    LOCK(cs);
    const uint256 hash = tx.GetHash();
    // Checked before the recursion: for an id that is not pooled, even pooled spenders of its
    // outputs stay and the counter does not move.
    if (!mapTx.count(hash))
        return true;
    if (fRecursive) {
        for (unsigned int i = 0; i < tx.vout.size(); i++) {
            // Looked up afresh for each output: a child spending outputs 0 and 1 goes at i = 0,
            // taking both entries along, so i = 1 finds nothing.
            std::map<COutPoint, CInPoint>::iterator it = mapNextTx.find(COutPoint(hash, i));
            if (it != mapNextTx.end()) {
                // Copied first: removing the child erases this very entry and may free
                // the transaction the entry points at.
                const CTransaction txChild = *it->second.ptx;
                remove(txChild, true);
            }
        }
    }
    // tx may be the pooled copy itself, so the inputs are erased before the copy goes.
    for (const CTxIn& txin : tx.vin)
        mapNextTx.erase(txin.prevout);
    mapTx.erase(hash);
    nTransactionsUpdated++;
    return true;
}

bool CTxMemPool::removeConflicts(const CTransaction& tx)
{
    LOCK(cs);
    for (const CTxIn& txin : tx.vin) {
        std::map<COutPoint, CInPoint>::iterator it = mapNextTx.find(txin.prevout);
        if (it != mapNextTx.end()) {
            const CTransaction& txConflict = *it->second.ptx;
            // When tx is pooled itself, its own entries turn up here and must not evict it.
            if (txConflict != tx) {
                const CTransaction txCopy = txConflict;
                remove(txCopy, true);
            }
        }
    }
    return true;
}

void CTxMemPool::clear()
{
    LOCK(cs);
    mapTx.clear();
    mapNextTx.clear();
    ++nTransactionsUpdated;
}

void CTxMemPool::queryHashes(std::vector<uint256>& vtxid) const
{
    vtxid.clear();

    LOCK(cs);
    vtxid.reserve(mapTx.size());
    for (const auto& entry : mapTx)
        vtxid.push_back(entry.first);
}

bool CTxMemPool::lookup(const uint256& hash, CTransaction& result) const
{
    LOCK(cs);
    std::map<uint256, CTransaction>::const_iterator it = mapTx.find(hash);
    if (it == mapTx.end())
        return false;
    // Copied under the lock, so the caller's result outlives a later removal.
    result = it->second;
    return true;
}

bool CTxMemPool::exists(const uint256& hash) const
{
    LOCK(cs);
    return (mapTx.count(hash) != 0);
}

unsigned long CTxMemPool::size() const
{
    LOCK(cs);
    return mapTx.size();
}

unsigned int CTxMemPool::GetTransactionsUpdated() const
{
    LOCK(cs);
    return nTransactionsUpdated;
}

void CTxMemPool::AddTransactionsUpdated(unsigned int n)
{
    LOCK(cs);
    nTransactionsUpdated += n;
}
