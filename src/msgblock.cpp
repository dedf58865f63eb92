/*
 * Answers peers' requests for block hashes and headers, takes in the transactions and blocks they
 * send, and asks peers for more blocks. Handlers read their message before they take cs_main, then
 * walk the block index or hand the object to validation under that lock; cs_mapAlreadyAskedFor is
 * taken inside it. Per-peer fields carry a download from one message to the next: hashContinue
 * marks the end of a batch we announced, while hashBatchTrigger and hashBatchEnd tell when and
 * from where to request the next one.
 */
#include "msgblock.h"

#include "main.h"
#include "net.h"
#include "relay.h"
#include "util.h"
#include "utiltime.h"

#include <set>
#include <vector>

// The successor on the main chain of the first locator block found there (the genesis
// block when none is), or null when that is the tip.
static CBlockIndex* FirstAfterLocator(CBlockLocator& locator)
{
    CBlockIndex* pindex = locator.GetBlockIndex();
    return pindex ? pindex->pnext : nullptr;
}

bool ProcessGetBlocksMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    LOCK(cs_main);
    CBlockIndex* pindex = FirstAfterLocator(locator);
    int nLimit = MAX_GETBLOCKS_SZ;
    LogPrint("net", "getblocks %d to %s limit %d\n", pindex ? pindex->nHeight : -1, hashStop.ToString(), nLimit);
    for (; pindex; pindex = pindex->pnext) {
        const uint256 hash = pindex->GetBlockHash();
        // Tested before the push, so the stop block itself is not announced: with the locator at
        // height 100 and the stop at 103, 101 and 102 are queued.
        if (hash == hashStop) {
            LogPrint("net", "  getblocks stopping at %d %s\n", pindex->nHeight, hash.ToString());
            break;
        }
        pfrom->PushInventory(CInv(MSG_BLOCK, hash));
        if (--nLimit <= 0) {
            // Serving this block prompts the peer to ask for the next batch.
            LogPrint("net", "  getblocks stopping at limit %d %s\n", pindex->nHeight, hash.ToString());
            pfrom->hashContinue = hash;
            break;
        }
    }
    return true;
}

bool ProcessGetHeadersMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    LOCK(cs_main);
    CBlockIndex* pindex = nullptr;
    if (locator.IsNull()) {
        // Just the one block named by the stop hash.
        std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(hashStop);
        if (mi == mapBlockIndex.end())
            return true;
        // The walk below ends on its first pass, since this block's hash is the stop hash; one
        // header goes out whether or not the block is on the main chain.
        pindex = mi->second;
    } else {
        pindex = FirstAfterLocator(locator);
    }

    std::vector<CBlock> vHeaders;
    LogPrint("net", "getheaders %d to %s\n", pindex ? pindex->nHeight : -1, hashStop.ToString());
    for (; pindex; pindex = pindex->pnext) {
        vHeaders.push_back(pindex->GetBlockHeader());
        // Tested after the push, unlike getblocks: with the locator at 100 and the stop at 103,
        // headers 101 to 103 are sent.
        if (vHeaders.size() >= MAX_HEADERS_RESULTS || pindex->GetBlockHash() == hashStop)
            break;
    }
    // Sent even when empty, which is the reply to a locator already at our tip.
    pfrom->PushMessage("headers", vHeaders);
    return true;
}

bool ProcessTxMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    CTransaction tx;
    vRecv >> tx;
    const CInv inv(MSG_TX, tx.GetHash());
    pfrom->AddInventoryKnown(inv);

    LOCK(cs_main);
    {
        // Another peer's later announcement may be asked for again.
        LOCK(cs_mapAlreadyAskedFor);
        mapAlreadyAskedFor.erase(inv);
    }

    bool fMissingInputs = false;
    if (AcceptToMemoryPool(mempool, tx, true, &fMissingInputs)) {
        RelayTransaction(tx, inv.hash);

        // Orphans waiting for this transaction, and for those it lets in, in turn.
        std::vector<uint256> vWorkQueue(1, inv.hash);
        std::vector<uint256> vEraseQueue(1, inv.hash);
        // Indexed because the queue grows inside the loop, which would invalidate iterators. If B
        // spends A and C spends B, accepting A queues B, and accepting B then reaches C.
        for (size_t i = 0; i < vWorkQueue.size(); i++) {
            std::map<uint256, std::set<uint256>>::const_iterator itByPrev = mapOrphanTransactionsByPrev.find(vWorkQueue[i]);
            if (itByPrev == mapOrphanTransactionsByPrev.end())
                continue;
            const std::set<uint256> setOrphans = itByPrev->second;
            for (const uint256& hashOrphan : setOrphans) {
                std::map<uint256, CTransaction>::const_iterator mi = mapOrphanTransactions.find(hashOrphan);
                if (mi == mapOrphanTransactions.end())
                    continue;
                const CTransaction txOrphan = mi->second;
                bool fMissingInputsOrphan = false;
                if (AcceptToMemoryPool(mempool, txOrphan, true, &fMissingInputsOrphan)) {
                    LogPrint("mempool", "   accepted orphan tx %s\n", hashOrphan.ToString());
                    RelayTransaction(txOrphan, hashOrphan);
                    vWorkQueue.push_back(hashOrphan);
                    vEraseQueue.push_back(hashOrphan);
                } else if (!fMissingInputsOrphan) {
                    // Refused although its inputs were found, so waiting longer cannot help. An
                    // orphan still missing another parent is in neither branch and stays stored.
                    vEraseQueue.push_back(hashOrphan);
                    LogPrint("mempool", "   removed orphan tx %s\n", hashOrphan.ToString());
                }
            }
        }
        // Erased after the walk, so the orphan maps keep their entries while it looks them up. The
        // received transaction heads the list because it may itself have been stored as an orphan.
        for (const uint256& hash : vEraseQueue)
            EraseOrphanTx(hash);
    } else if (fMissingInputs) {
        AddOrphanTx(tx);
        const unsigned int nEvicted = LimitOrphanTxSize(MAX_ORPHAN_TRANSACTIONS);
        if (nEvicted > 0)
            LogPrint("mempool", "mapOrphan overflow, removed %u tx\n", nEvicted);
    }
    // Covers the received transaction alone: a score given to an orphan stays on its copy, as
    // another peer may have sent that orphan.
    if (tx.nDoSScore > 0)
        pfrom->Misbehaving(tx.nDoSScore);
    return true;
}

bool ProcessBlockMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    // The import feeds the chain itself meanwhile.
    if (fImporting)
        return true;

    CBlock block;
    vRecv >> block;
    const uint256 hashBlock = block.GetHash();
    LogPrint("net", "received block %s\n", hashBlock.ToString());
    const CInv inv(MSG_BLOCK, hashBlock);
    pfrom->AddInventoryKnown(inv);
    pfrom->nLastNewDataTime = GetTime();

    LOCK(cs_main);
    if (ProcessBlock(pfrom, &block)) {
        LOCK(cs_mapAlreadyAskedFor);
        mapAlreadyAskedFor.erase(inv);
    }
    if (block.nDoSScore > 0)
        pfrom->Misbehaving(block.nDoSScore);
    // Checked after ProcessBlock, whatever its result, so the locator built next starts from the
    // updated tip. Zero means no batch is pending.
    if (hashBlock == pfrom->hashBatchTrigger && pfrom->hashBatchTrigger != 0)
        PushGetBlocksAfterBatch(pfrom);
    return true;
}

void PushGetBlocksAfterBatch(CNode* pfrom)
{
    AssertLockHeld(cs_main);
    // The batch's last block leads the locator: the peer has it on its main chain and
    // starts after it. Our own locator follows, for a peer whose chain changed meanwhile.
    CBlockLocator locator(pindexBest);
    // With batch end E and our tip T, the peer reads E, T, then T's ancestors, and continues from
    // the first one on its main chain.
    locator.vBlockHashes.insert(locator.vBlockHashes.begin(), pfrom->hashBatchEnd);
    LogPrint("net", "getblocks ahead from %s to %s\n", pfrom->hashBatchEnd.ToString(), pfrom->strAddrName);
    // Cleared so that receiving the same block again does not repeat the request.
    pfrom->hashBatchTrigger = 0;
    pfrom->PushMessage("getblocks", locator, uint256(0));
}

void SendStartSync(CNode* pto, bool)
{
    // The flag survives an import, so the request goes out on a later pass, once.
    if (!pto->fStartSync || fImporting)
        return;
    pto->fStartSync = false;
    PushGetBlocks(pto, pindexBest, uint256(0));
}
