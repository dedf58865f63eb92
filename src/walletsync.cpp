// The wallet following the chain: entering and merging transactions from the chain's
// notifications and from rescans (with received time, order position and smart time),
// spent flags kept in step, the other chain notifications, rescans, the reacceptance of
// unconfirmed transactions, the check and repair of spent flags, and the rebroadcast of
// the wallet's unconfirmed transactions with their supporting transactions.
//
// Lock order as everywhere: cs_main, then cs_wallet, then the wallet file's cs_db; the
// memory pool's lock is a leaf taken inside.
#include "wallet.h"

#include "main.h"
#include "net.h"
#include "random.h"
#include "sign.h"
#include "timedata.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "utiltime.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

//
// Order positions
//

int64_t CWallet::IncOrderPosNext(CWalletDB* pwalletdb)
{
    AssertLockHeld(cs_wallet);
    const int64_t nRet = nNextOrderPos++;
    if (!pwalletdb)
        pwalletdb = ActiveHandle();
    if (pwalletdb) {
        pwalletdb->WriteOrderPosNext(nNextOrderPos);
    } else if (fHasFile) {
        CWalletDB walletdb(strFileName);
        walletdb.WriteOrderPosNext(nNextOrderPos);
    }
    return nRet;
}

CWallet::TxItems CWallet::OrderedTxItems(std::list<CAccountingEntry>& acentries, const std::string& strAccount)
{
    AssertLockHeld(cs_wallet);
    CWalletDB walletdb(strFileName);

    TxItems txOrdered;
    for (std::pair<const uint256, CWalletTx>& item : mapWallet) {
        CWalletTx* wtx = &item.second;
        txOrdered.insert(std::make_pair(wtx->nOrderIndex, TxPair(wtx, nullptr)));
    }
    acentries.clear();
    walletdb.ListAccountCreditDebit(strAccount, acentries);
    for (CAccountingEntry& entry : acentries)
        txOrdered.insert(std::make_pair(entry.nOrderIndex, TxPair(nullptr, &entry)));
    return txOrdered;
}

void CWallet::SyncOrderedTx(bool fForce)
{
    AssertLockHeld(cs_wallet);
    if (!fForce && setOrderedTx.size() == mapWallet.size())
        return;
    setOrderedTx.clear();
    for (const std::pair<const uint256, CWalletTx>& item : mapWallet)
        setOrderedTx.insert(std::make_pair(item.second.nOrderIndex, item.first));
}

unsigned int CWallet::ComputeSmartTime(const CWalletTx& wtx, const uint256& hash, int64_t nBlockTime)
{
    AssertLockHeld(cs_wallet);

    // The accounting entries of the unnamed account take part; the file holds them.
    std::list<CAccountingEntry> acentries;
    if (fHasFile) {
        try {
            if (CWalletDB* pwalletdb = ActiveHandle()) {
                pwalletdb->ListAccountCreditDebit("", acentries);
            } else {
                CWalletDB walletdb(strFileName, "r");
                walletdb.ListAccountCreditDebit("", acentries);
            }
        } catch (const std::exception& e) {
            // The transaction is recorded all the same; it is only shown at its block's time.
            LogPrintf("AddToWallet() : accounting entries not read: %s\n", e.what());
            acentries.clear();
        }
    }
    std::vector<const CAccountingEntry*> vEntries;
    for (const CAccountingEntry& entry : acentries)
        vEntries.push_back(&entry);
    std::stable_sort(vEntries.begin(), vEntries.end(), [](const CAccountingEntry* a, const CAccountingEntry* b) {
        return a->nOrderIndex < b->nOrderIndex;
    });

    const int64_t nLatestTolerated = (unsigned int)(wtx.nReceivedTime + (unsigned int)SMART_TIME_TOLERANCE);
    int64_t nLatestNow = wtx.nReceivedTime;
    int64_t nLatestEntry = 0;

    // Walk every item from the highest order position down, as one list: at equal
    // positions accounting entries come before transactions.
    SyncOrderedTx();
    std::set<std::pair<int64_t, uint256>>::const_reverse_iterator itTx = setOrderedTx.rbegin();
    std::vector<const CAccountingEntry*>::const_reverse_iterator itEntry = vEntries.rbegin();
    while (itTx != setOrderedTx.rend() || itEntry != vEntries.rend()) {
        int64_t nTime;
        if (itEntry != vEntries.rend() && (itTx == setOrderedTx.rend() || (*itEntry)->nOrderIndex >= itTx->first)) {
            nTime = (*itEntry)->nEntryTime;
            ++itEntry;
        } else {
            const uint256 hashItem = itTx->second;
            const int64_t nPos = itTx->first;
            ++itTx;
            if (hashItem == hash)
                continue;
            std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(hashItem);
            if (mi == mapWallet.end() || mi->second.nOrderIndex != nPos) {
                // Positions changed behind the index's back: walk a fresh one.
                SyncOrderedTx(true);
                return ComputeSmartTime(wtx, hash, nBlockTime);
            }
            const CWalletTx& wtxItem = mi->second;
            nTime = wtxItem.nSmartTime ? wtxItem.nSmartTime : wtxItem.nReceivedTime;
        }
        if (nTime > nLatestTolerated)
            continue;
        nLatestEntry = (unsigned int)nTime;
        if (nTime > nLatestNow)
            nLatestNow = nTime;
        break;
    }

    // No earlier than the entry before it, no later than its arrival (or that entry), at
    // its block's time in between.
    const unsigned int nBlockTime32 = (unsigned int)nBlockTime;
    return std::max((unsigned int)nLatestEntry, std::min(nBlockTime32, (unsigned int)nLatestNow));
}

//
// Recording
//

bool CWallet::AddToWallet(const CWalletTx& wtxIn)
{
    AssertLockHeld(cs_main);
    LOCK(cs_wallet);
    if (!fHasFile || ActiveHandle())
        return AddToWalletInner(wtxIn);

    // The record, its order position and the spent flags it sets belong together: a
    // crash between them would leave a coin free that the transaction spends.
    CWalletDB walletdb(strFileName);
    BatchScope batch(*this, walletdb);
    bool fOk = AddToWalletInner(wtxIn);
    if (batch.Open()) {
        if (fOk) {
            fOk = batch.Commit();
            if (!fOk)
                LogPrintf("AddToWallet() : %s not written: %s\n", wtxIn.GetHash().ToString(), walletdb.GetLastErrorText());
        } else {
            batch.Abort();
        }
    }
    // The entry stays in memory either way: what was changed there is announced.
    batch.RunDeferred();
    return fOk;
}

bool CWallet::AddToWalletInner(const CWalletTx& wtxIn)
{
    AssertLockHeld(cs_wallet);
    const uint256 hash = wtxIn.GetHash();
    InvalidateTrust();

    std::pair<std::map<uint256, CWalletTx>::iterator, bool> ret = mapWallet.insert(std::make_pair(hash, wtxIn));
    CWalletTx& wtx = ret.first->second;
    wtx.BindToWallet(this);
    const bool fInsertedNew = ret.second;
    if (fInsertedNew) {
        wtx.nReceivedTime = (unsigned int)GetAdjustedTime();
        wtx.nOrderIndex = IncOrderPosNext();
        setOrderedTx.insert(std::make_pair(wtx.nOrderIndex, hash));
        wtx.nSmartTime = wtx.nReceivedTime;
        if (wtxIn.hashBlock != 0) {
            std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(wtxIn.hashBlock);
            if (mi != mapBlockIndex.end())
                wtx.nSmartTime = ComputeSmartTime(wtx, hash, mi->second->GetBlockTime());
            else
                LogPrintf("AddToWallet() : found %s in block %s not in index\n", hash.ToString(), wtxIn.hashBlock.ToString());
        }
    }

    bool fUpdated = false;
    if (!fInsertedNew) {
        // What a later sighting adds; flags are only ever set by a merge, never cleared.
        if (wtxIn.hashBlock != 0 && wtxIn.hashBlock != wtx.hashBlock) {
            wtx.hashBlock = wtxIn.hashBlock;
            fUpdated = true;
        }
        if (wtxIn.nIndex != -1 && (wtxIn.vMerkleBranch != wtx.vMerkleBranch || wtxIn.nIndex != wtx.nIndex)) {
            wtx.vMerkleBranch = wtxIn.vMerkleBranch;
            wtx.nIndex = wtxIn.nIndex;
            fUpdated = true;
        }
        if (wtxIn.fFromThisWallet && wtxIn.fFromThisWallet != wtx.fFromThisWallet) {
            wtx.fFromThisWallet = wtxIn.fFromThisWallet;
            fUpdated = true;
        }
        for (size_t i = 0; i < wtxIn.vSpentFlags.size() && i < wtx.vSpentFlags.size(); i++) {
            if (wtxIn.vSpentFlags[i] && !wtx.vSpentFlags[i]) {
                wtx.vSpentFlags[i] = 1;
                wtx.fAvailableCacheValid = false;
                fUpdated = true;
            }
        }
    }

    LogPrintf("AddToWallet %s  %s%s\n", hash.ToString(), fInsertedNew ? "new" : "", fUpdated ? "update" : "");

    // A memory-only wallet writes nothing and loses nothing by it.
    if ((fInsertedNew || fUpdated) && fHasFile && !wtx.WriteToDisk())
        return false;

    // Without a window nobody shows a fresh address: a payment to the default key moves
    // the default to a new key, so the next payer does not reuse it. Its records are
    // not part of the transaction's: it follows once they are in the file.
    if (!fHaveGUI && pubkeyDefault.IsValid()) {
        CScript scriptDefaultKey;
        scriptDefaultKey.SetDestination(pubkeyDefault.GetID());
        int nToDefault = 0;
        for (const CTxOut& txout : wtx.vout)
            if (txout.scriptPubKey == scriptDefaultKey)
                nToDefault++;
        if (nToDefault > 0) {
            AfterBatch([this, nToDefault] {
                for (int i = 0; i < nToDefault; i++) {
                    CPubKey newDefaultKey;
                    if (GetKeyFromPool(newDefaultKey)) {
                        SetDefaultKey(newDefaultKey);
                        SetAddressBookName(newDefaultKey.GetID(), "");
                    }
                }
            });
        }
    }

    WalletUpdateSpent(wtx, wtxIn.hashBlock != 0);

    NotifyTxChanged(hash, fInsertedNew ? CT_NEW : CT_UPDATED);

    const std::string strCmdTemplate = GetArg("-walletnotify", "");
    if (!strCmdTemplate.empty()) {
        const std::string strCmd = FormatHexNotifyCommand(strCmdTemplate, hash.GetHex());
        AfterBatch([strCmd] {
            try {
                std::thread([strCmd]() { runCommand(strCmd); }).detach();
            } catch (const std::system_error& e) {
                // The transaction is recorded whether or not the command could be started.
                LogPrintf("AddToWallet() : cannot start -walletnotify: %s\n", e.what());
            }
        });
    }
    return true;
}

bool CWallet::AddToWalletIfInvolvingMe(const CTransaction& tx, const CBlock* pblock, bool fUpdate)
{
    AssertLockHeld(cs_main);
    const uint256 hash = tx.GetHash();
    LOCK(cs_wallet);
    const bool fExisted = mapWallet.count(hash) != 0;
    if (fExisted && !fUpdate)
        return false;
    if (!fExisted && !IsMine(tx) && !SpendsFromWallet(tx)) {
        WalletUpdateSpent(tx);
        return false;
    }
    CWalletTx wtx(this, tx);
    if (pblock)
        wtx.SetMerkleBranch(pblock);
    return AddToWallet(wtx);
}

void CWallet::WalletUpdateSpent(const CTransaction& tx, bool fBlock)
{
    LOCK(cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(txin.prevout.hash);
        if (mi == mapWallet.end())
            continue;
        CWalletTx& wtx = mi->second;
        if (txin.prevout.n >= wtx.vout.size()) {
            LogPrintf("WalletUpdateSpent: bad wtx %s\n", wtx.GetHash().ToString());
            continue;
        }
        if (!wtx.IsSpent(txin.prevout.n) && IsMine(wtx.vout[txin.prevout.n])) {
            LogPrintf("WalletUpdateSpent found spent coin %s QNL %s\n", FormatMoney(wtx.GetCredit()), wtx.GetHash().ToString());
            wtx.MarkSpent(txin.prevout.n);
            wtx.WriteToDisk();
            NotifyTxChanged(txin.prevout.hash, CT_UPDATED);
        }
    }

    if (!fBlock)
        return;
    // Confirmed now: its outputs start out unspent, and the spenders that follow it mark
    // them again. An output that a pooled transaction spends stays spent: that spender is
    // still to come, and counting the coin twice would offer it for spending twice.
    const uint256 hash = tx.GetHash();
    std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(hash);
    if (mi == mapWallet.end())
        return;
    CWalletTx& wtx = mi->second;
    for (unsigned int i = 0; i < wtx.vout.size(); i++) {
        if (!IsMine(wtx.vout[i]))
            continue;
        {
            LOCK(mempool.cs);
            if (wtx.IsSpent(i) && mempool.mapNextTx.count(COutPoint(hash, i)))
                continue;
        }
        // The record AddToWallet has just written holds an unchanged flag already.
        if (wtx.IsSpent(i)) {
            wtx.MarkUnspent(i);
            wtx.WriteToDisk();
        }
        NotifyTxChanged(hash, CT_UPDATED);
    }
}

void CWallet::DisableTransaction(const CTransaction& tx)
{
    if (!tx.IsCoinStake() || !SpendsFromWallet(tx))
        return;
    LOCK(cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(txin.prevout.hash);
        if (mi == mapWallet.end())
            continue;
        CWalletTx& prev = mi->second;
        if (txin.prevout.n < prev.vout.size() && IsMine(prev.vout[txin.prevout.n])) {
            prev.MarkUnspent(txin.prevout.n);
            prev.WriteToDisk();
        }
    }
}

//
// The chain's notifications
//

void CWallet::SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect)
{
    if (!fConnect) {
        // A disconnected block's transactions stay recorded (their depth drops); the
        // coins an own coinstake took are given back. The others are looked at once the
        // new chain is in place (UpdatedTransaction): the pool may take them back, or
        // the new chain may spend their coins otherwise.
        if (tx.IsCoinStake() && SpendsFromWallet(tx)) {
            DisableTransaction(tx);
        } else if (!tx.IsCoinBase() && !tx.IsCoinStake()) {
            LOCK(cs_wallet);
            const uint256 hash = tx.GetHash();
            if (mapWallet.count(hash))
                setDisconnectedTx.insert(hash);
        }
        return;
    }
    AddToWalletIfInvolvingMe(tx, pblock, true);
}

void CWallet::EraseFromWallet(const uint256& hash)
{
    if (!fHasFile)
        return;
    LOCK(cs_wallet);
    std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(hash);
    if (mi == mapWallet.end())
        return;
    setOrderedTx.erase(std::make_pair(mi->second.nOrderIndex, hash));
    mapWallet.erase(mi);
    InvalidateTrust();
    CWalletDB(strFileName).EraseTx(hash);
}

void CWallet::UpdatedTransaction(const uint256& hashTx)
{
    {
        LOCK(cs_wallet);
        if (mapWallet.count(hashTx))
            NotifyTransactionChanged(this, hashTx, CT_UPDATED);
        if (setDisconnectedTx.empty())
            return;
    }

    // A reorganisation has ended: its new chain is the main chain now.
    LOCK2(cs_main, cs_wallet);
    std::set<uint256> setHashes;
    setHashes.swap(setDisconnectedTx);
    // Their wallet descendants fall with them.
    std::multimap<uint256, uint256> mapChildren;
    for (const std::pair<const uint256, CWalletTx>& item : mapWallet)
        for (const CTxIn& txin : item.second.vin)
            mapChildren.insert(std::make_pair(txin.prevout.hash, item.first));
    std::vector<uint256> vWork(setHashes.begin(), setHashes.end());
    for (size_t i = 0; i < vWork.size(); i++) {
        const auto range = mapChildren.equal_range(vWork[i]);
        for (auto it = range.first; it != range.second; ++it)
            if (setHashes.insert(it->second).second)
                vWork.push_back(it->second);
    }
    CTxDB txdb("r");
    const int nOffered = OfferToMemoryPool(setHashes, txdb);
    const int nFreed = ReleaseConflictedCoins(setHashes, txdb);
    LogPrintf("Wallet after a reorganisation: %u transactions disconnected, %d back in the memory pool, %d coins freed\n",
              setHashes.size(), nOffered, nFreed);
}

void CWallet::Inventory(const uint256& hash)
{
    LOCK(cs_wallet);
    std::map<uint256, int>::iterator mi = mapTxRequests.find(hash);
    if (mi != mapTxRequests.end())
        mi->second++;
}

//
// Chain synchronisation and repair
//

int CWallet::ScanForWalletTransactions(CBlockIndex* pindexStart, bool fUpdate, int& nUnreadBlocks)
{
    int nFound = 0;
    nUnreadBlocks = 0;
    LOCK2(cs_main, cs_wallet);
    std::unique_ptr<CWalletDB> pwalletdb;
    std::unique_ptr<HandleScope> scope;
    if (fHasFile && !ActiveHandle()) {
        pwalletdb = std::make_unique<CWalletDB>(strFileName);
        scope = std::make_unique<HandleScope>(*this, *pwalletdb);
    }
    for (CBlockIndex* pindex = pindexStart; pindex; pindex = pindex->pnext) {
        // Nothing older than the wallet's keys (less a margin for clocks) can pay them.
        if (nFirstKeyTime && pindex->GetBlockTime() < nFirstKeyTime - RESCAN_KEY_TIME_MARGIN)
            continue;
        CBlock block;
        if (!ReadAcceptedBlockFromDisk(block, pindex)) {
            LogPrintf("ScanForWalletTransactions() : cannot read block %s at height %d; its transactions are missing\n",
                      pindex->GetBlockHash().ToString(), pindex->nHeight);
            nUnreadBlocks++;
            continue;
        }
        for (const CTransaction& tx : block.vtx)
            if (AddToWalletIfInvolvingMe(tx, &block, fUpdate))
                nFound++;
    }
    if (nUnreadBlocks)
        LogPrintf("ScanForWalletTransactions() : %d blocks could not be read\n", nUnreadBlocks);
    return nFound;
}

void CWallet::ReacceptWalletTransactions()
{
    CTxDB txdb("r");
    bool fRepeat = true;
    while (fRepeat) {
        LOCK2(cs_main, cs_wallet);
        fRepeat = false;
        std::vector<CDiskTxPos> vMissingTx;
        std::set<uint256> setUnconfirmed;
        for (std::pair<const uint256, CWalletTx>& item : mapWallet) {
            CWalletTx& wtx = item.second;
            // A spent generated output means the rest of it was spent with it.
            if ((wtx.IsCoinBase() && wtx.IsSpent(0)) || (wtx.IsCoinStake() && wtx.IsSpent(1)))
                continue;

            CTxIndex txindex;
            bool fUpdated = false;
            if (txdb.ReadTxIndex(wtx.GetHash(), txindex)) {
                if (txindex.vSpent.size() != wtx.vout.size()) {
                    LogPrintf("ERROR: ReacceptWalletTransactions() : txindex.vSpent.size() %u != wtx.vout.size() %u\n",
                              txindex.vSpent.size(), wtx.vout.size());
                    continue;
                }
                for (unsigned int i = 0; i < txindex.vSpent.size(); i++) {
                    if (wtx.IsSpent(i))
                        continue;
                    if (!txindex.vSpent[i].IsNull() && IsMine(wtx.vout[i])) {
                        wtx.MarkSpent(i);
                        fUpdated = true;
                        vMissingTx.push_back(txindex.vSpent[i]);
                    }
                }
                if (fUpdated) {
                    LogPrintf("ReacceptWalletTransactions found spent coin %s QNL %s\n", FormatMoney(wtx.GetCredit()),
                              wtx.GetHash().ToString());
                    wtx.ClearCaches();
                    wtx.WriteToDisk();
                }
            } else if (!(wtx.IsCoinBase() || wtx.IsCoinStake())) {
                // Not in the chain: offered to the memory pool again below.
                setUnconfirmed.insert(item.first);
            }
        }
        // Parents before children, so that none is refused for want of its inputs; a
        // refusal is silent. What can never confirm gives its coins back.
        OfferToMemoryPool(setUnconfirmed, txdb);
        ReleaseConflictedCoins(setUnconfirmed, txdb);
        if (!vMissingTx.empty()) {
            // The spenders are on the chain but not in the wallet: find them.
            int nUnreadBlocks = 0;
            if (ScanForWalletTransactions(pindexGenesisBlock, false, nUnreadBlocks) > 0)
                fRepeat = true;
        }
    }
}

int CWallet::OfferToMemoryPool(const std::set<uint256>& setHashes, CTxDB& txdb)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);

    // The candidates: neither generated, nor in the chain, nor in the pool.
    std::map<uint256, CWalletTx*> mapPending;
    for (const uint256& hash : setHashes) {
        std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(hash);
        if (mi == mapWallet.end())
            continue;
        CWalletTx& wtx = mi->second;
        if (wtx.IsCoinBase() || wtx.IsCoinStake() || mempool.exists(hash) || txdb.ContainsTx(hash))
            continue;
        mapPending[hash] = &wtx;
    }

    // Parents first: a candidate goes after every candidate it spends from; among those
    // free to go, the one received first (then by hash).
    std::vector<CWalletTx*> vOrdered;
    {
        std::map<uint256, std::set<uint256>> mapParents;
        std::map<uint256, std::vector<uint256>> mapChildren;
        for (const auto& item : mapPending) {
            std::set<uint256>& setParents = mapParents[item.first];
            for (const CTxIn& txin : item.second->vin)
                if (txin.prevout.hash != item.first && mapPending.count(txin.prevout.hash) &&
                    setParents.insert(txin.prevout.hash).second)
                    mapChildren[txin.prevout.hash].push_back(item.first);
        }
        std::set<std::pair<unsigned int, uint256>> setReady;
        for (const auto& item : mapParents)
            if (item.second.empty())
                setReady.insert(std::make_pair(mapPending[item.first]->nReceivedTime, item.first));
        while (!setReady.empty()) {
            const uint256 hash = setReady.begin()->second;
            setReady.erase(setReady.begin());
            vOrdered.push_back(mapPending[hash]);
            for (const uint256& hashChild : mapChildren[hash]) {
                std::set<uint256>& setParents = mapParents[hashChild];
                setParents.erase(hash);
                if (setParents.empty())
                    setReady.insert(std::make_pair(mapPending[hashChild]->nReceivedTime, hashChild));
            }
        }
        // A cycle cannot be valid; what is left goes last, in hash order.
        for (const auto& item : mapParents)
            if (!item.second.empty())
                vOrdered.push_back(mapPending[item.first]);
    }

    // Passes until one takes nothing more: a parent refused now (its own inputs still
    // missing) may be taken once something else was.
    int nAccepted = 0;
    bool fProgress = true;
    while (fProgress && !vOrdered.empty()) {
        fProgress = false;
        std::vector<CWalletTx*> vLeft;
        for (CWalletTx* pwtx : vOrdered) {
            if (mempool.exists(pwtx->GetHash()) || pwtx->AcceptWalletTransaction(txdb)) {
                nAccepted++;
                fProgress = true;
            } else {
                vLeft.push_back(pwtx);
            }
        }
        vOrdered.swap(vLeft);
    }
    return nAccepted;
}

bool CWallet::IsConflicted(const CWalletTx& wtx, CTxDB& txdb, std::map<uint256, bool>& memo)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);
    const uint256 hash = wtx.GetHash();
    std::map<uint256, bool>::const_iterator mi = memo.find(hash);
    if (mi != memo.end())
        return mi->second;
    // Until known, a transaction is not conflicted through itself (a cycle).
    memo[hash] = false;

    bool fConflicted = false;
    if (!txdb.ContainsTx(hash) && !mempool.exists(hash)) {
        for (const CTxIn& txin : wtx.vin) {
            CTxIndex txindex;
            if (txdb.ReadTxIndex(txin.prevout.hash, txindex)) {
                // This one is not in the chain: any spender there is another.
                if (txin.prevout.n < txindex.vSpent.size() && !txindex.vSpent[txin.prevout.n].IsNull()) {
                    fConflicted = true;
                    break;
                }
                continue;
            }
            std::map<uint256, CWalletTx>::const_iterator miPrev = mapWallet.find(txin.prevout.hash);
            if (miPrev != mapWallet.end() && IsConflicted(miPrev->second, txdb, memo)) {
                fConflicted = true;
                break;
            }
        }
    }
    memo[hash] = fConflicted;
    return fConflicted;
}

int CWallet::ReleaseConflictedCoins(const std::set<uint256>& setHashes, CTxDB& txdb)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);

    std::map<uint256, bool> memo;
    std::vector<const CWalletTx*> vConflicted;
    for (const uint256& hash : setHashes) {
        std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(hash);
        if (mi == mapWallet.end() || mi->second.IsCoinBase() || mi->second.IsCoinStake())
            continue;
        if (IsConflicted(mi->second, txdb, memo))
            vConflicted.push_back(&mi->second);
    }
    if (vConflicted.empty())
        return 0;

    // Every wallet transaction by the coins it spends.
    std::multimap<COutPoint, const CWalletTx*> mapSpenders;
    for (const std::pair<const uint256, CWalletTx>& item : mapWallet)
        for (const CTxIn& txin : item.second.vin)
            mapSpenders.insert(std::make_pair(txin.prevout, &item.second));

    int nFreed = 0;
    for (const CWalletTx* pwtx : vConflicted) {
        for (const CTxIn& txin : pwtx->vin) {
            const COutPoint& prevout = txin.prevout;
            std::map<uint256, CWalletTx>::iterator miPrev = mapWallet.find(prevout.hash);
            if (miPrev == mapWallet.end())
                continue;
            CWalletTx& prev = miPrev->second;
            if (prevout.n >= prev.vout.size() || !prev.IsSpent(prevout.n) || !IsMine(prev.vout[prevout.n]))
                continue;
            // Spent in the chain or in the pool: it stays spent.
            CTxIndex txindex;
            if (txdb.ReadTxIndex(prevout.hash, txindex) && prevout.n < txindex.vSpent.size() &&
                !txindex.vSpent[prevout.n].IsNull())
                continue;
            {
                LOCK(mempool.cs);
                if (mempool.mapNextTx.count(prevout))
                    continue;
            }
            // Another wallet transaction that can still confirm spends it.
            bool fOtherSpender = false;
            const auto range = mapSpenders.equal_range(prevout);
            for (auto it = range.first; it != range.second && !fOtherSpender; ++it)
                if (it->second != pwtx && !IsConflicted(*it->second, txdb, memo))
                    fOtherSpender = true;
            if (fOtherSpender)
                continue;

            LogPrintf("Coin %s:%u is free again: %s, which spent it, conflicts with the chain\n",
                      prevout.hash.ToString(), prevout.n, pwtx->GetHash().ToString());
            prev.MarkUnspent(prevout.n);
            prev.WriteToDisk();
            NotifyTxChanged(prevout.hash, CT_UPDATED);
            nFreed++;
        }
    }
    return nFreed;
}

void CWallet::FixSpentCoins(int& nMismatchFound, int64_t& nBalanceInQuestion, bool fCheckOnly)
{
    nMismatchFound = 0;
    nBalanceInQuestion = 0;

    LOCK(cs_wallet);
    std::vector<CWalletTx*> vCoins;
    vCoins.reserve(mapWallet.size());
    for (std::pair<const uint256, CWalletTx>& item : mapWallet)
        vCoins.push_back(&item.second);

    CTxDB txdb("r");
    for (CWalletTx* pcoin : vCoins) {
        CTxIndex txindex;
        if (!txdb.ReadTxIndex(pcoin->GetHash(), txindex))
            continue;
        for (unsigned int n = 0; n < pcoin->vout.size(); n++) {
            const bool fSpentOnChain = n < txindex.vSpent.size() && !txindex.vSpent[n].IsNull();
            // A coin a pending payment spends is not lost: freeing it would offer it for
            // spending a second time.
            bool fSpentInPool;
            {
                LOCK(mempool.cs);
                fSpentInPool = mempool.mapNextTx.count(COutPoint(pcoin->GetHash(), n)) != 0;
            }
            if (IsMine(pcoin->vout[n]) && pcoin->IsSpent(n) && !fSpentOnChain && !fSpentInPool) {
                LogPrintf("FixSpentCoins found lost coin %s QNL %s[%d], %s\n", FormatMoney(pcoin->vout[n].nValue),
                          pcoin->GetHash().ToString(), n, fCheckOnly ? "repair not attempted" : "repairing");
                nMismatchFound++;
                nBalanceInQuestion += pcoin->vout[n].nValue;
                if (!fCheckOnly) {
                    pcoin->MarkUnspent(n);
                    pcoin->WriteToDisk();
                }
            } else if (IsMine(pcoin->vout[n]) && !pcoin->IsSpent(n) && fSpentOnChain) {
                LogPrintf("FixSpentCoins found spent coin %s QNL %s[%d], %s\n", FormatMoney(pcoin->vout[n].nValue),
                          pcoin->GetHash().ToString(), n, fCheckOnly ? "repair not attempted" : "repairing");
                nMismatchFound++;
                nBalanceInQuestion += pcoin->vout[n].nValue;
                if (!fCheckOnly) {
                    pcoin->MarkSpent(n);
                    pcoin->WriteToDisk();
                }
            }
        }
    }
}

bool CWalletTx::AcceptWalletTransaction(CTxDB& txdb)
{
    AssertLockHeld(cs_main);
    // Supporting transactions first: the pool takes no transaction before its inputs.
    // A copy: what the pool and the relay call back into may touch the wallet.
    const std::vector<uint256> vHashes = SupportHashes();
    for (size_t i = 0; i < vSupportTx.size(); i++) {
        const CMerkleTx& tx = vSupportTx[i];
        if (tx.IsCoinBase() || tx.IsCoinStake())
            continue;
        const uint256& hash = vHashes[i];
        if (!mempool.exists(hash) && !txdb.ContainsTx(hash))
            ::AcceptToMemoryPool(mempool, tx, false, nullptr);
    }
    return ::AcceptToMemoryPool(mempool, *this, false, nullptr);
}

bool CWalletTx::AcceptWalletTransaction()
{
    CTxDB txdb("r");
    return AcceptWalletTransaction(txdb);
}

//
// Rebroadcast and supporting transactions
//

void CWalletTx::RelayWalletTransaction(CTxDB& txdb)
{
    // A copy: what the pool and the relay call back into may touch the wallet.
    const std::vector<uint256> vHashes = SupportHashes();
    for (size_t i = 0; i < vSupportTx.size(); i++) {
        const CMerkleTx& tx = vSupportTx[i];
        if (tx.IsCoinBase() || tx.IsCoinStake())
            continue;
        const uint256& hash = vHashes[i];
        if (!txdb.ContainsTx(hash))
            RelayTransaction(tx, hash);
    }
    if (IsCoinBase() || IsCoinStake())
        return;
    const uint256 hash = GetHash();
    if (!txdb.ContainsTx(hash)) {
        LogPrintf("Relaying wtx %s\n", hash.ToString());
        RelayTransaction(*this, hash);
    }
}

void CWalletTx::RelayWalletTransaction()
{
    CTxDB txdb("r");
    RelayWalletTransaction(txdb);
}

void CWalletTx::AddSupportingTransactions(CTxDB& txdb)
{
    // Peers need every unconfirmed ancestor to accept this one; ancestors with this many
    // confirmations they have.
    static const int COPY_DEPTH = 3;

    vSupportTx.clear();
    vSupportHashCache.clear();
    if (SetMerkleBranch() >= COPY_DEPTH)
        return;

    std::vector<uint256> vWorkQueue;
    for (const CTxIn& txin : vin)
        vWorkQueue.push_back(txin.prevout.hash);

    LOCK(pwallet->cs_wallet);
    // The supporting transactions of the wallet's ancestors stand in for ancestors the
    // wallet lacks, a later one's copy before an earlier one's. A long chain of the
    // wallet's own payments needs none of them, so they are only indexed when needed.
    std::map<uint256, const CMerkleTx*> mapWalletPrev;
    std::vector<const CWalletTx*> vWalletPrevPending;
    std::set<uint256> setAlreadyDone;
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        const uint256 hash = vWorkQueue[i];
        if (!setAlreadyDone.insert(hash).second)
            continue;

        CMerkleTx tx;
        std::map<uint256, CWalletTx>::const_iterator mi = pwallet->mapWallet.find(hash);
        if (mi == pwallet->mapWallet.end()) {
            for (const CWalletTx* pwtxPrev : vWalletPrevPending) {
                const std::vector<uint256>& vHashes = pwtxPrev->SupportHashes();
                for (size_t j = 0; j < vHashes.size(); j++)
                    mapWalletPrev[vHashes[j]] = &pwtxPrev->vSupportTx[j];
            }
            vWalletPrevPending.clear();
        }
        if (mi != pwallet->mapWallet.end()) {
            tx = mi->second;
            if (!mi->second.vSupportTx.empty())
                vWalletPrevPending.push_back(&mi->second);
        } else if (mapWalletPrev.count(hash)) {
            tx = *mapWalletPrev[hash];
        } else if (txdb.ReadDiskTx(hash, tx)) {
            tx.Init();
        } else {
            LogPrintf("ERROR: AddSupportingTransactions() : unsupported transaction\n");
            continue;
        }

        const int nDepth = tx.SetMerkleBranch();
        vSupportTx.push_back(tx);
        if (nDepth < COPY_DEPTH)
            for (const CTxIn& txin : tx.vin)
                vWorkQueue.push_back(txin.prevout.hash);
    }
    std::reverse(vSupportTx.begin(), vSupportTx.end());
}

int CWalletTx::GetRequestCount() const
{
    LOCK(pwallet->cs_wallet);
    if (IsCoinBase() || IsCoinStake()) {
        // Generated: peers asked for the block that carries it.
        if (hashBlock == 0)
            return -1;
        std::map<uint256, int>::const_iterator mi = pwallet->mapTxRequests.find(hashBlock);
        return mi == pwallet->mapTxRequests.end() ? -1 : mi->second;
    }
    std::map<uint256, int>::const_iterator mi = pwallet->mapTxRequests.find(GetHash());
    if (mi == pwallet->mapTxRequests.end())
        return -1;
    int nRequests = mi->second;
    // Mined in a block this wallet did not make: it did reach the network.
    if (nRequests == 0 && hashBlock != 0) {
        std::map<uint256, int>::const_iterator miBlock = pwallet->mapTxRequests.find(hashBlock);
        nRequests = miBlock == pwallet->mapTxRequests.end() ? 1 : miBlock->second;
    }
    return nRequests;
}

// The unforced schedule, shared by every wallet: when the next resend may run, and when
// the last one ran.
static std::atomic<int64_t> nNextResend(0);
static std::atomic<int64_t> nLastResend(0);

// Declared for tests in test/reset_hooks.h.
void ResetResendScheduleForTests()
{
    nNextResend = 0;
    nLastResend = 0;
}

void CWallet::ResendWalletTransactions(bool fForce)
{
    int64_t nTimeBest;
    {
        LOCK(cs_main);
        nTimeBest = nTimeBestReceived;
    }
    if (!fForce) {
        const int64_t nNow = GetTime();
        if (nNow < nNextResend)
            return;
        const bool fFirst = nNextResend == 0;
        nNextResend = nNow + (int64_t)GetRand(30 * 60);
        // The first chance after start only schedules: the peers are just connecting.
        if (fFirst)
            return;
        // Nothing new since the last resend: peers have what we sent then.
        if (nTimeBest < nLastResend)
            return;
        nLastResend = nNow;
    }

    LogPrintf("ResendWalletTransactions()\n");
    CTxDB txdb("r");
    if (fForce) {
        // What a restart or a reorganisation left out of the pool goes back first,
        // parents before children.
        LOCK2(cs_main, cs_wallet);
        std::set<uint256> setHashes;
        for (const std::pair<const uint256, CWalletTx>& item : mapWallet)
            setHashes.insert(item.first);
        OfferToMemoryPool(setHashes, txdb);
    }
    LOCK(cs_wallet);
    // Oldest first, so that parents go out before their children.
    std::multimap<unsigned int, CWalletTx*> mapSorted;
    for (std::pair<const uint256, CWalletTx>& item : mapWallet) {
        CWalletTx& wtx = item.second;
        // Without force, only those that have had a block's time (five minutes) to confirm.
        if (fForce || nTimeBest - (int64_t)wtx.nReceivedTime > 5 * 60)
            mapSorted.insert(std::make_pair(wtx.nReceivedTime, &wtx));
    }
    for (std::pair<const unsigned int, CWalletTx*>& item : mapSorted) {
        CWalletTx& wtx = *item.second;
        if (CheckTransaction(wtx))
            wtx.RelayWalletTransaction(txdb);
        else
            LogPrintf("ResendWalletTransactions() : CheckTransaction failed for transaction %s\n", wtx.GetHash().ToString());
    }
}
