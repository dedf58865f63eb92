#include "bestchain.h"

#include "bignum.h"
#include "blockaccept.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "checkqueue.h"
#include "core.h"
#include "mempoolaccept.h"
#include "pow.h"
#include "script.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "walletinterface.h"

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Wallets store a fresh locator this often, and during normal operation more often.
const int WALLET_LOCATOR_INTERVAL = 20160;
const int WALLET_LOCATOR_INTERVAL_SYNCED = 144;

// The trust a block adds on its own: its cumulative trust less its parent's.
uint64_t OwnTrust(const CBlockIndex* pindex)
{
    if (!pindex)
        return 0;
    const uint256 nTrust = pindex->pprev ? pindex->nCumulativeTrust - pindex->pprev->nCumulativeTrust : pindex->nCumulativeTrust;
    return nTrust.GetLow64();
}

// Keeps the highest trust seen on a chain that failed to connect, so that the node can
// tell a user that a chain with more work than its own is being refused.
void InvalidChainFound(const CBlockIndex* pindexNew) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    if (pindexNew->nCumulativeTrust > nBestInvalidTrust) {
        nBestInvalidTrust = pindexNew->nCumulativeTrust;
        CTxDB txdb("r+");
        txdb.WriteBestInvalidTrust(CBigNum(nBestInvalidTrust));
    }
    LogPrintf("InvalidChainFound: invalid block=%s  height=%d  trust=%s  blocktrust=%d  date=%s\n",
              pindexNew->GetBlockHash().ToString(), pindexNew->nHeight, CBigNum(pindexNew->nCumulativeTrust).ToString(),
              OwnTrust(pindexNew), DateTimeStrFormat("%x %H:%M:%S", pindexNew->GetBlockTime()));
    LogPrintf("InvalidChainFound:  current best=%s  height=%d  trust=%s  blocktrust=%d  date=%s\n",
              hashBestChain.ToString(), nBestHeight, CBigNum(nBestChainTrust).ToString(), OwnTrust(pindexBest),
              DateTimeStrFormat("%x %H:%M:%S", pindexBest ? pindexBest->GetBlockTime() : 0));
}

// Writes pindex's record with a chosen forward hash: the in-memory pnext links follow
// only once the batch has committed.
bool WriteBlockIndexWithNext(CTxDB& txdb, const CBlockIndex* pindex, const uint256& hashNext)
{
    CDiskBlockIndex blockindex(pindex);
    blockindex.hashNextBlock = hashNext;
    return txdb.WriteBlockIndex(blockindex);
}

// Disconnects the current chain down to the fork with pindexNew's branch and connects
// that branch up to pindexNew, all in txdb's open batch, and commits. On false nothing
// of the batch is committed and the caller discards it.
bool Reorganize(CTxDB& txdb, CBlockIndex* pindexNew) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    LogPrintf("REORGANIZE\n");

    CBlockIndex* pfork = pindexBest;
    CBlockIndex* plonger = pindexNew;
    while (pfork != plonger) {
        while (plonger->nHeight > pfork->nHeight) {
            plonger = plonger->pprev;
            if (!plonger)
                return error("Reorganize() : plonger->pprev is null");
        }
        if (pfork == plonger)
            break;
        pfork = pfork->pprev;
        if (!pfork)
            return error("Reorganize() : pfork->pprev is null");
    }

    std::vector<CBlockIndex*> vDisconnect;
    for (CBlockIndex* pindex = pindexBest; pindex != pfork; pindex = pindex->pprev)
        vDisconnect.push_back(pindex);

    std::vector<CBlockIndex*> vConnect;
    for (CBlockIndex* pindex = pindexNew; pindex != pfork; pindex = pindex->pprev)
        vConnect.push_back(pindex);
    std::reverse(vConnect.begin(), vConnect.end());

    LogPrintf("REORGANIZE: Disconnect %u blocks; %s..%s\n", vDisconnect.size(), pfork->GetBlockHash().ToString(),
              pindexBest->GetBlockHash().ToString());
    LogPrintf("REORGANIZE: Connect %u blocks; %s..%s\n", vConnect.size(), pfork->GetBlockHash().ToString(),
              pindexNew->GetBlockHash().ToString());

    // Disconnected blocks come old tip first; their transactions go back to the pool
    // lowest block first, each block's in its own order, so parents precede children.
    std::list<CTransaction> vResurrect;
    for (CBlockIndex* pindex : vDisconnect) {
        CBlock block;
        if (!ReadBlockFromDisk(block, pindex))
            return error("Reorganize() : ReadFromDisk for disconnect failed");
        if (!DisconnectBlock(block, txdb, pindex))
            return error("Reorganize() : DisconnectBlock %s failed", pindex->GetBlockHash().ToString());

        // Below the checkpoint estimate a transaction is not worth relaying again.
        if (pindex->nHeight > Checkpoints::GetTotalBlocksEstimate()) {
            std::list<CTransaction> vBlockTx;
            for (const CTransaction& tx : block.vtx) {
                if (!(tx.IsCoinBase() || tx.IsCoinStake()))
                    vBlockTx.push_back(tx);
            }
            vResurrect.splice(vResurrect.begin(), vBlockTx);
        }
    }

    std::vector<CTransaction> vDelete;
    for (CBlockIndex* pindex : vConnect) {
        CBlock block;
        if (!ReadBlockFromDisk(block, pindex))
            return error("Reorganize() : ReadFromDisk for connect failed");
        if (!ConnectBlock(block, txdb, pindex))
            return error("Reorganize() : ConnectBlock %s failed", pindex->GetBlockHash().ToString());
        vDelete.insert(vDelete.end(), block.vtx.begin(), block.vtx.end());
    }

    if (!txdb.WriteHashBestChain(pindexNew->GetBlockHash()))
        return error("Reorganize() : WriteHashBestChain failed");
    if (!txdb.TxnCommit())
        return error("Reorganize() : TxnCommit failed");

    for (CBlockIndex* pindex : vDisconnect) {
        if (pindex->pprev)
            pindex->pprev->pnext = nullptr;
    }
    for (CBlockIndex* pindex : vConnect) {
        if (pindex->pprev)
            pindex->pprev->pnext = pindex;
    }
    ClearFindBlockByHeightCache();

    for (const CTransaction& tx : vResurrect)
        AcceptToMemoryPool(mempool, tx, false, nullptr);
    for (const CTransaction& tx : vDelete) {
        mempool.remove(tx);
        mempool.removeConflicts(tx);
    }

    LogPrintf("REORGANIZE: done\n");
    return true;
}

// Counts how many of the last 100 blocks carry a version this node does not know; a
// majority of them means the network has moved on to rules this node cannot check.
void CheckObsoleteVersion() EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    int nUpgraded = 0;
    const CBlockIndex* pindex = pindexBest;
    for (int i = 0; i < 100 && pindex != nullptr; i++) {
        if (pindex->nVersion > CBlock::CURRENT_VERSION)
            ++nUpgraded;
        pindex = pindex->pprev;
    }
    if (nUpgraded > 0)
        LogPrintf("SetBestChain: %d of last 100 blocks above version %d\n", nUpgraded, (int)CBlock::CURRENT_VERSION);
    if (nUpgraded > 100 / 2)
        strMiscWarning = _("Warning: This version is obsolete, upgrade required!");
}

// Runs -blocknotify with every "%s" replaced by the new tip's hash. The hash is hex, so
// it cannot change what the operator's command does. Nothing waits for the command.
void RunBlockNotify(const uint256& hashNewTip)
{
    const std::string strCmdTemplate = GetArg("-blocknotify", "");
    if (strCmdTemplate.empty())
        return;
    const std::string strCmd = FormatHexNotifyCommand(strCmdTemplate, hashNewTip.GetHex());
    try {
        std::thread([strCmd] { runCommand(strCmd); }).detach();
    } catch (const std::system_error& e) {
        // The new tip stands whether or not the operator's command could be started.
        LogPrintf("SetBestChain: cannot start -blocknotify: %s\n", e.what());
    }
}

// The wallets hear of a connected or disconnected block's transactions once the batch
// that records the change has committed, in the order the blocks were handled; a
// discarded batch tells them nothing. The block is kept until then: a reorganisation
// reads each block into a local that is gone by the time its batch commits.
void TellWalletsOnCommit(CTxDB& txdb, const CBlock& block, bool fConnect)
{
    std::shared_ptr<const CBlock> pblock = std::make_shared<const CBlock>(block);
    txdb.OnCommit([pblock, fConnect] {
        for (const CTransaction& tx : pblock->vtx)
            SyncWithWallets(tx, pblock.get(), fConnect);
    });
}

} // namespace

bool ConnectBlock(const CBlock& block, CTxDB& txdb, CBlockIndex* pindex)
{
    AssertLockHeld(cs_main);
    // The signature was checked when the block arrived; a block read back from the
    // files is known by its hash.
    if (!CheckBlock(block, true, true, false))
        return false;

    const unsigned int flags = IsTimeSwitchOn(block.GetBlockTime()) ? EVAL_BLOCK_FLAGS : (unsigned int)EVAL_NO_CACHE_STORE;

    // With script threads the inputs' scripts are checked on them while this thread goes
    // on through the block; without, each is checked in its place here.
    std::optional<CCheckQueueControl<CScriptCheck>> control;
    if (ScriptCheckQueue().Workers() > 0)
        control.emplace(ScriptCheckQueue());
    CCheckQueueControl<CScriptCheck>* pChecks = control ? &*control : nullptr;

    // A failure found on this thread comes after every check queued so far. When one of
    // those failed, the block fails as if the checks had run in order: with the first
    // failing script's message and score, and without the message or the score of what
    // failed later. So what this thread logs waits until the queued checks have answered.
    std::optional<CLogHold> logHold;
    if (pChecks)
        logHold.emplace();
    const int nBlockScoreBefore = block.nDoSScore;
    const CTransaction* ptxCurrent = nullptr;
    int nTxScoreBefore = 0;
    // Answers false.
    auto Refuse = [&]() -> bool {
        const CScriptCheck* pfailed = pChecks ? pChecks->Wait() : nullptr;
        if (!pfailed) {
            if (logHold)
                logHold->Release();
            return false;
        }
        logHold->Drop();
        block.nDoSScore = nBlockScoreBefore;
        if (ptxCurrent)
            ptxCurrent->nDoSScore = nTxScoreBefore;
        return pfailed->ReportFailure();
    };

    // The transactions follow the 80-byte header and the transaction count.
    unsigned int nTxPos = pindex->nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size());

    std::map<uint256, CTxIndex> mapQueuedChanges;
    CPrevTxReader prevTxReader;
    int64_t nFees = 0;
    int64_t nValueIn = 0;
    int64_t nValueOut = 0;
    int64_t nStakeReward = 0;
    unsigned int nSigOps = 0;
    for (const CTransaction& tx : block.vtx) {
        const uint256 hashTx = tx.GetHash();
        ptxCurrent = &tx;
        nTxScoreBefore = tx.nDoSScore;

        // A transaction id may repeat only once every output of the earlier one is spent,
        // or the earlier one's unspent outputs would be lost.
        CTxIndex txindexOld;
        if (txdb.ReadTxIndex(hashTx, txindexOld)) {
            for (const CDiskTxPos& pos : txindexOld.vSpent) {
                if (pos.IsNull()) {
                    DoS(block, 100, error("ConnectBlock() : tried to overwrite transaction"));
                    return Refuse();
                }
            }
        }

        nSigOps += GetLegacySigOpCount(tx);
        if (nSigOps > MAX_BLOCK_SIGOPS) {
            DoS(block, 100, error("ConnectBlock() : too many sigops"));
            return Refuse();
        }

        const CDiskTxPos posThisTx(pindex->nFile, pindex->nBlockPos, nTxPos);
        nTxPos += tx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);

        if (tx.IsCoinBase()) {
            nValueOut += tx.GetValueOut();
        } else {
            MapPrevTx mapInputs;
            bool fInvalid = false;
            if (!FetchInputs(tx, txdb, mapQueuedChanges, true, false, mapInputs, fInvalid, prevTxReader))
                return Refuse();

            // Counted again with the redeem scripts, which the block's own check cannot see.
            nSigOps += GetP2SHSigOpCount(tx, mapInputs);
            if (nSigOps > MAX_BLOCK_SIGOPS) {
                DoS(block, 100, error("ConnectBlock() : too many sigops"));
                return Refuse();
            }

            const int64_t nTxValueIn = GetValueIn(tx, mapInputs);
            const int64_t nTxValueOut = tx.GetValueOut();
            nValueIn += nTxValueIn;
            nValueOut += nTxValueOut;
            if (tx.IsCoinStake())
                nStakeReward = nTxValueOut - nTxValueIn;
            else
                nFees += nTxValueIn - nTxValueOut;

            if (!ConnectInputs(tx, txdb, std::move(mapInputs), mapQueuedChanges, posThisTx, pindex, true, false, flags,
                               pChecks, &prevTxReader))
                return Refuse();
            // Nothing later in the block can change the outcome now.
            if (pChecks && pChecks->HasFailed())
                return Refuse();
        }

        mapQueuedChanges[hashTx] = CTxIndex(posThisTx, tx.vout.size());
    }

    // The script checks still running come before the reward limits, the records and the
    // wallets' notice, but this thread does those meanwhile: a failing check still
    // decides the outcome (through Refuse), the entry's figures are put back, and what
    // went into the batch goes with it, as every caller discards the batch of a block
    // that fails.
    ptxCurrent = nullptr;

    if (block.IsProofOfWork()) {
        const int64_t nReward = GetProofOfWorkReward(nFees);
        if (block.vtx[0].GetValueOut() > nReward) {
            DoS(block, 50, error("ConnectBlock() : coinbase reward exceeded (actual=%d vs calculated=%d)",
                                 block.vtx[0].GetValueOut(), nReward));
            return Refuse();
        }
    } else {
        if (!pindex->pprev) {
            DoS(block, 100, error("ConnectBlock() : proof-of-stake block without a parent"));
            return Refuse();
        }
        const int64_t nCalculatedStakeReward = GetProofOfStakeReward(pindex->pprev, nFees);
        if (nStakeReward > nCalculatedStakeReward) {
            DoS(block, 100, error("ConnectBlock() : coinstake pays too much(actual=%d vs calculated=%d)", nStakeReward,
                                  nCalculatedStakeReward));
            return Refuse();
        }
    }

    const int64_t nMintBefore = pindex->nMint;
    const int64_t nMoneySupplyBefore = pindex->nMoneySupply;
    auto RefuseRecords = [&]() -> bool {
        pindex->nMint = nMintBefore;
        pindex->nMoneySupply = nMoneySupplyBefore;
        return Refuse();
    };
    pindex->nMint = nValueOut - nValueIn + nFees;
    pindex->nMoneySupply = (pindex->pprev ? pindex->pprev->nMoneySupply : 0) + nValueOut - nValueIn;
    if (!txdb.WriteBlockIndex(CDiskBlockIndex(pindex))) {
        error("Connect() : WriteBlockIndex for pindex failed");
        return RefuseRecords();
    }

    for (const std::pair<const uint256, CTxIndex>& change : mapQueuedChanges) {
        if (!txdb.UpdateTxIndex(change.first, change.second)) {
            error("ConnectBlock() : UpdateTxIndex failed");
            return RefuseRecords();
        }
    }

    if (pindex->pprev && !WriteBlockIndexWithNext(txdb, pindex->pprev, pindex->GetBlockHash())) {
        error("ConnectBlock() : WriteBlockIndex failed");
        return RefuseRecords();
    }

    TellWalletsOnCommit(txdb, block, true);

    if (pChecks && pChecks->Wait())
        return RefuseRecords();
    if (logHold)
        logHold->Release();
    return true;
}

bool DisconnectBlock(const CBlock& block, CTxDB& txdb, CBlockIndex* pindex)
{
    AssertLockHeld(cs_main);
    // Last first: a later transaction may spend an earlier one's outputs.
    for (std::vector<CTransaction>::const_reverse_iterator it = block.vtx.rbegin(); it != block.vtx.rend(); ++it) {
        if (!DisconnectInputs(*it, txdb))
            return false;
    }

    if (pindex->pprev && !WriteBlockIndexWithNext(txdb, pindex->pprev, uint256()))
        return error("DisconnectBlock() : WriteBlockIndex failed");

    TellWalletsOnCommit(txdb, block, false);
    return true;
}

bool SetBestChainInner(const CBlock& block, CTxDB& txdb, CBlockIndex* pindexNew)
{
    AssertLockHeld(cs_main);
    const uint256 hash = block.GetHash();

    if (!ConnectBlock(block, txdb, pindexNew) || !txdb.WriteHashBestChain(hash)) {
        txdb.TxnDiscard();
        InvalidChainFound(pindexNew);
        return false;
    }
    if (!txdb.TxnCommit())
        return error("SetBestChain() : TxnCommit failed");

    if (pindexNew->pprev)
        pindexNew->pprev->pnext = pindexNew;
    ClearFindBlockByHeightCache();

    // A pooled transaction that spends what the block spends can never confirm now.
    for (const CTransaction& tx : block.vtx) {
        mempool.remove(tx);
        mempool.removeConflicts(tx);
    }
    return true;
}

bool SetBestChain(const CBlock& block, CTxDB& txdb, CBlockIndex* pindexNew)
{
    AssertLockHeld(cs_main);
    const uint256 hash = block.GetHash();

    // The entry that ends up as the tip: pindexNew, unless a postponed reconnect fails.
    CBlockIndex* pindexTip = pindexNew;

    if (!txdb.TxnBegin())
        return error("SetBestChain() : TxnBegin failed");
    if (pindexGenesisBlock == nullptr && hash == Params().GenesisHash()) {
        txdb.WriteHashBestChain(hash);
        if (!txdb.TxnCommit())
            return error("SetBestChain() : TxnCommit failed");
        pindexGenesisBlock = pindexNew;
    } else if (block.hashPrevBlock == hashBestChain) {
        if (!SetBestChainInner(block, txdb, pindexNew))
            return error("SetBestChain() : SetBestChainInner failed");
    } else {
        if (!pindexBest) {
            txdb.TxnDiscard();
            return error("SetBestChain() : no best chain to reorganise from");
        }
        // One batch holds the whole reorganisation in memory, so it stops at the first
        // block whose parent already outweighs the tip; the rest follow one batch each.
        CBlockIndex* pindexIntermediate = pindexNew;
        std::vector<CBlockIndex*> vpindexSecondary;
        while (pindexIntermediate->pprev && pindexIntermediate->pprev->nCumulativeTrust > pindexBest->nCumulativeTrust) {
            vpindexSecondary.push_back(pindexIntermediate);
            pindexIntermediate = pindexIntermediate->pprev;
        }
        if (!vpindexSecondary.empty())
            LogPrintf("Postponing %u reconnects\n", vpindexSecondary.size());

        if (!Reorganize(txdb, pindexIntermediate)) {
            txdb.TxnDiscard();
            InvalidChainFound(pindexNew);
            return error("SetBestChain() : Reorganize failed");
        }
        pindexTip = pindexIntermediate;

        for (std::vector<CBlockIndex*>::reverse_iterator it = vpindexSecondary.rbegin(); it != vpindexSecondary.rend(); ++it) {
            CBlockIndex* pindex = *it;
            CBlock blockSecondary;
            if (!ReadBlockFromDisk(blockSecondary, pindex)) {
                LogPrintf("SetBestChain() : ReadFromDisk failed\n");
                break;
            }
            if (!txdb.TxnBegin()) {
                LogPrintf("SetBestChain() : TxnBegin failed\n");
                break;
            }
            if (!SetBestChainInner(blockSecondary, txdb, pindex))
                break;
            pindexTip = pindex;
        }
    }

    const bool fIsInitialDownload = IsInitialBlockDownload();

    if (pindexTip->nHeight % WALLET_LOCATOR_INTERVAL == 0 ||
        (!fIsInitialDownload && pindexTip->nHeight % WALLET_LOCATOR_INTERVAL_SYNCED == 0))
        g_signals.SetBestChain(CBlockLocator(pindexTip));

    nBestHeight = pindexTip->nHeight;
    ClearFindBlockByHeightCache();
    hashBestChain = pindexTip->GetBlockHash();
    pindexBest = pindexTip;
    nBestChainTrust = pindexTip->nCumulativeTrust;
    nTimeBestReceived = GetTime();
    mempool.AddTransactionsUpdated(1);

    LogPrintf("SetBestChain: new best=%s  height=%d  trust=%s  blocktrust=%d  date=%s\n", hashBestChain.ToString(),
              nBestHeight, CBigNum(nBestChainTrust).ToString(), OwnTrust(pindexBest),
              DateTimeStrFormat("%x %H:%M:%S", pindexBest->GetBlockTime()));

    if (!fIsInitialDownload) {
        CheckObsoleteVersion();
        RunBlockNotify(hashBestChain);
    }

    if (pindexTip != pindexNew)
        return error("SetBestChain() : stopped at %s before reaching %s", hashBestChain.ToString(),
                     pindexNew->GetBlockHash().ToString());
    return true;
}
