#include "mempoolaccept.h"

#include "chain.h"
#include "chainparams.h"
#include "random.h"
#include "script.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "util.h"
#include "walletinterface.h"

#include <string>

std::map<uint256, CTransaction> mapOrphanTransactions;
std::map<uint256, std::set<uint256>> mapOrphanTransactionsByPrev;

bool AcceptToMemoryPool(CTxMemPool& pool, const CTransaction& tx, bool fLimitFree, bool* pfMissingInputs)
{
    AssertLockHeld(cs_main);
    if (pfMissingInputs)
        *pfMissingInputs = false;

    if (!CheckTransaction(tx))
        return error("AcceptToMemoryPool : CheckTransaction failed");

    // Coinbase and coinstake are only valid as part of their block.
    if (tx.IsCoinBase())
        return tx.DoS(100, error("AcceptToMemoryPool : coinbase as individual tx"));
    if (tx.IsCoinStake())
        return tx.DoS(100, error("AcceptToMemoryPool : coinstake as individual tx"));

    std::string strReason;
    if (!TestNet() && !IsStandardTx(tx, strReason))
        return error("AcceptToMemoryPool : nonstandard transaction: %s", strReason);

    const uint256 hash = tx.GetHash();
    if (pool.exists(hash))
        return false;

    {
        // There is no replacement of pooled transactions: the first spend seen wins.
        LOCK(pool.cs);
        for (const CTxIn& txin : tx.vin) {
            if (pool.mapNextTx.count(txin.prevout))
                return false;
        }
    }

    {
        CTxDB txdb("r");

        if (txdb.ContainsTx(hash))
            return false;

        MapPrevTx mapInputs;
        std::map<uint256, CTxIndex> mapUnused;
        bool fInvalid = false;
        if (!FetchInputs(tx, txdb, mapUnused, false, false, mapInputs, fInvalid)) {
            if (fInvalid)
                return error("AcceptToMemoryPool : FetchInputs found invalid tx %s", hash.ToString());
            if (pfMissingInputs)
                *pfMissingInputs = true;
            return false;
        }

        if (!TestNet() && !AreInputsStandard(tx, mapInputs))
            return error("AcceptToMemoryPool : nonstandard transaction input");

        // Signature operations are what a block pays for in verification; a transaction
        // with too many could never be mined and would only cost the relayers.
        const unsigned int nSigOps = GetLegacySigOpCount(tx) + GetP2SHSigOpCount(tx, mapInputs);
        if (nSigOps > MAX_TX_SIGOPS)
            return error("AcceptToMemoryPool : too many sigops %s, %d > %d", hash.ToString(), nSigOps, MAX_TX_SIGOPS);

        const int64_t nFees = GetValueIn(tx, mapInputs) - tx.GetValueOut();
        const unsigned int nSize = tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
        const int64_t nTxFees = GetMinFee(tx, 1000, GMF_RELAY, nSize);
        if ((fLimitFree && nFees < nTxFees) || (!fLimitFree && nFees < MIN_TX_FEE))
            return error("AcceptToMemoryPool : not enough fees %s, %d < %d", hash.ToString(), nFees, nTxFees);

        // Signatures last: they are the expensive part. The inputs are passed as a copy,
        // so the spent marks of the first run do not show up in the second.
        std::map<uint256, CTxIndex> mapTestPool;
        if (!ConnectInputs(tx, txdb, mapInputs, mapTestPool, MempoolTxPos(), pindexBest, false, false,
                           EVAL_STANDARD_FLAGS))
            return error("AcceptToMemoryPool : ConnectInputs failed %s", hash.ToString());

        // Whatever passes the standard flags passes the mandatory ones, which are a subset;
        // a failure here means the two sets went out of step.
        if (!ConnectInputs(tx, txdb, mapInputs, mapTestPool, MempoolTxPos(), pindexBest, false, false,
                           EVAL_MANDATORY_FLAGS))
            return error("AcceptToMemoryPool: : BUG! PLEASE REPORT THIS! ConnectInputs failed against MANDATORY but not "
                         "STANDARD flags %s",
                         hash.ToString());
    }

    pool.addUnchecked(hash, tx);

    SyncWithWallets(tx, nullptr, true);

    LogPrint("mempool", "AcceptToMemoryPool : accepted %s (poolsz %u)\n", hash.ToString(), pool.size());
    return true;
}

bool AddOrphanTx(const CTransaction& tx)
{
    AssertLockHeld(cs_main);
    const uint256 hash = tx.GetHash();
    if (mapOrphanTransactions.count(hash))
        return false;

    // An orphan may never find its parents, and a peer can send any number of them:
    // bounded in size here and in number by LimitOrphanTxSize, a full store is at most
    // a few tens of megabytes.
    const unsigned int nSize = tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
    if (nSize > MAX_ORPHAN_TX_SIZE) {
        LogPrint("mempool", "ignoring large orphan tx (size: %u, hash: %s)\n", nSize, hash.ToString());
        return false;
    }

    mapOrphanTransactions[hash] = tx;
    for (const CTxIn& txin : tx.vin)
        mapOrphanTransactionsByPrev[txin.prevout.hash].insert(hash);

    LogPrint("mempool", "stored orphan tx %s (mapsz %u)\n", hash.ToString(), mapOrphanTransactions.size());
    return true;
}

void EraseOrphanTx(const uint256& hash)
{
    AssertLockHeld(cs_main);
    std::map<uint256, CTransaction>::iterator it = mapOrphanTransactions.find(hash);
    if (it == mapOrphanTransactions.end())
        return;
    for (const CTxIn& txin : it->second.vin) {
        std::map<uint256, std::set<uint256>>::iterator itPrev = mapOrphanTransactionsByPrev.find(txin.prevout.hash);
        if (itPrev == mapOrphanTransactionsByPrev.end())
            continue;
        itPrev->second.erase(hash);
        if (itPrev->second.empty())
            mapOrphanTransactionsByPrev.erase(itPrev);
    }
    mapOrphanTransactions.erase(it);
}

unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans)
{
    AssertLockHeld(cs_main);
    unsigned int nEvicted = 0;
    while (mapOrphanTransactions.size() > nMaxOrphans) {
        // Random eviction: a peer cannot choose which orphans survive.
        const uint256 randomhash = GetRandHash();
        std::map<uint256, CTransaction>::iterator it = mapOrphanTransactions.lower_bound(randomhash);
        if (it == mapOrphanTransactions.end())
            it = mapOrphanTransactions.begin();
        EraseOrphanTx(it->first);
        ++nEvicted;
    }
    return nEvicted;
}
