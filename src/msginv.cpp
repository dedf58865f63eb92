#include "msginv.h"

#include "hash.h"
#include "key.h"
#include "main.h"
#include "msgblock.h"
#include "net.h"
#include "random.h"
#include "relay.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include <boost/thread/thread.hpp>

#include <vector>

// Decides which transactions go out outside the trickle pass; drawn on first use, the
// same for every peer (message thread).
static uint256 hashInventorySalt;

bool AlreadyHave(CTxDB& txdb, const CInv& inv)
{
    AssertLockHeld(cs_main);
    switch (inv.type) {
    case MSG_TX:
        return mempool.exists(inv.hash) || mapOrphanTransactions.count(inv.hash) || txdb.ContainsTx(inv.hash);
    case MSG_BLOCK:
        return mapBlockIndex.count(inv.hash) || mapOrphanBlocks.count(inv.hash);
    }
    // Never ask for what this node would not understand.
    return true;
}

bool ProcessInvMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_SZ) {
        pfrom->Misbehaving(20);
        return error("message inv size() = %u", vInv.size());
    }

    // The last block of a batch is where the peer's next batch starts.
    int nLastBlock = -1;
    std::vector<unsigned int> vBlockPos;
    for (unsigned int n = 0; n < vInv.size(); n++) {
        if (vInv[n].type == MSG_BLOCK) {
            nLastBlock = (int)n;
            vBlockPos.push_back(n);
        }
    }

    LOCK(cs_main);
    CTxDB txdb("r");
    for (unsigned int n = 0; n < vInv.size(); n++) {
        const CInv& inv = vInv[n];
        boost::this_thread::interruption_point();
        pfrom->AddInventoryKnown(inv);

        const bool fAlreadyHave = AlreadyHave(txdb, inv);
        LogPrint("net", "  got inventory: %s  %s\n", inv.ToString(), fAlreadyHave ? "have" : "new");

        if (!fAlreadyHave) {
            pfrom->nLastNewDataTime = GetTime();
            if (!fImporting)
                pfrom->AskFor(inv);
        } else if (inv.type == MSG_BLOCK && mapOrphanBlocks.count(inv.hash)) {
            PushGetBlocks(pfrom, pindexBest, GetOrphanRoot(inv.hash));
        } else if ((int)n == nLastBlock) {
            std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(inv.hash);
            if (mi != mapBlockIndex.end()) {
                PushGetBlocks(pfrom, mi->second, uint256(0));
                if (fDebug)
                    LogPrintf("force request: %s\n", inv.ToString());
            }
        }

        g_signals.Inventory(inv.hash);
    }

    // A whole "getblocks" batch of new blocks: more follow. The next batch is asked for
    // when the middle of this one arrives, so that it is on its way while the rest of this
    // one is received and connected, instead of after the last block of it.
    if (vBlockPos.size() >= (size_t)MAX_GETBLOCKS_SZ && !fImporting && !AlreadyHave(txdb, vInv[nLastBlock])) {
        pfrom->hashBatchTrigger = vInv[vBlockPos[vBlockPos.size() / 2]].hash;
        pfrom->hashBatchEnd = vInv[nLastBlock].hash;
    }
    return true;
}

bool ProcessGetDataMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_SZ) {
        pfrom->Misbehaving(20);
        return error("message getdata size() = %u", vInv.size());
    }

    if (fDebug || vInv.size() != 1)
        LogPrint("net", "received getdata (%u invsz)\n", vInv.size());
    if ((fDebug && !vInv.empty()) || vInv.size() == 1)
        LogPrint("net", "received getdata for: %s\n", vInv[0].ToString());

    pfrom->vRecvGetData.insert(pfrom->vRecvGetData.end(), vInv.begin(), vInv.end());
    ProcessGetData(pfrom);
    return true;
}

bool ProcessMempoolMessage(CNode* pfrom, CDataStream&, int64_t)
{
    LOCK(cs_main);
    std::vector<uint256> vtxid;
    mempool.queryHashes(vtxid);
    std::vector<CInv> vInv;
    vInv.reserve(std::min<size_t>(vtxid.size(), MAX_INV_SZ));
    for (const uint256& hash : vtxid) {
        if (vInv.size() == MAX_INV_SZ)
            break;
        vInv.push_back(CInv(MSG_TX, hash));
    }
    if (!vInv.empty())
        pfrom->PushMessage("inv", vInv);
    return true;
}

// Sends the stored block the peer asked for, and after the last block of its "getblocks"
// batch the best block's item, so that it goes on asking. A block that does not read back
// whole and matching its entry (damaged block files) is not sent: a peer would refuse it
// and count that against us, and the node must go on serving everything else.
static void ServeBlock(CNode* pfrom, const CInv& inv)
{
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(inv.hash);
    if (mi == mapBlockIndex.end())
        return;

    CBlock block;
    if (!ReadAcceptedBlockFromDisk(block, mi->second) || block.BuildMerkleTree() != block.hashMerkleRoot) {
        LogPrintf("ProcessGetData() : stored block %s at height %d is damaged; not sent to %s\n", inv.hash.ToString(),
                  mi->second->nHeight, pfrom->addr.ToString());
        return;
    }
    if (!IsCanonicalBlockSignature(&block, true) && !EnsureLowS(block.vchBlockSig)) {
        LogPrintf("ProcessGetData() : stored block %s has a signature that cannot be made low-S; not sent to %s\n",
                  inv.hash.ToString(), pfrom->addr.ToString());
        return;
    }
    pfrom->PushMessage("block", block);

    if (inv.hash == pfrom->hashContinue) {
        std::vector<CInv> vInv(1, CInv(MSG_BLOCK, hashBestChain));
        pfrom->PushMessage("inv", vInv);
        pfrom->hashContinue = 0;
    }
}

void ProcessGetData(CNode* pfrom)
{
    AssertLockHeld(pfrom->cs_vRecvMsg);
    std::vector<CInv> vNotFound;

    LOCK(cs_main);
    std::deque<CInv>::iterator it = pfrom->vRecvGetData.begin();
    while (it != pfrom->vRecvGetData.end()) {
        // The rest waits until the peer has read what it was sent.
        if (pfrom->nSendSize >= SendBufferSize())
            break;
        boost::this_thread::interruption_point();
        const CInv inv = *it++;

        if (inv.type == MSG_BLOCK) {
            ServeBlock(pfrom, inv);
        } else if (inv.type == MSG_TX) {
            bool fPushed = false;
            {
                LOCK(cs_mapRelay);
                std::map<CInv, CDataStream>::iterator mi = mapRelay.find(inv);
                if (mi != mapRelay.end()) {
                    pfrom->PushMessage(inv.GetCommand(), mi->second);
                    fPushed = true;
                }
            }
            if (!fPushed) {
                CTransaction tx;
                if (mempool.lookup(inv.hash, tx)) {
                    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
                    ss.reserve(1000);
                    ss << tx;
                    pfrom->PushMessage("tx", ss);
                    fPushed = true;
                }
            }
            if (!fPushed)
                vNotFound.push_back(inv);
        }

        g_signals.Inventory(inv.hash);

        // One block per call: the peer's other requests wait for the next pass.
        if (inv.type == MSG_BLOCK)
            break;
    }
    pfrom->vRecvGetData.erase(pfrom->vRecvGetData.begin(), it);

    if (!vNotFound.empty())
        pfrom->PushMessage("notfound", vNotFound);
}

// Whether a transaction item waits for the trickle pass: the same answer for every peer.
static bool WaitsForTrickle(const uint256& hash)
{
    if (hashInventorySalt == 0)
        hashInventorySalt = GetRandHash();
    const uint256 hashSalted = hash ^ hashInventorySalt;
    const uint256 hashRand = Hash(hashSalted.begin(), hashSalted.end());
    return (hashRand.GetLow64() & 3) != 0;
}

void SendInventory(CNode* pto, bool fSendTrickle)
{
    // Built under the peer's inventory lock, a leaf; sent after it is released.
    std::vector<std::vector<CInv>> vBatches(1);
    {
        LOCK(pto->cs_inventory);
        std::vector<CInv> vInvWait;
        for (const CInv& inv : pto->vInventoryToSend) {
            if (pto->setInventoryKnown.count(inv))
                continue;
            if (inv.type == MSG_TX && !fSendTrickle && WaitsForTrickle(inv.hash)) {
                vInvWait.push_back(inv);
                continue;
            }
            if (pto->setInventoryKnown.insert(inv)) {
                if (vBatches.back().size() >= MAX_SEND_INV_BATCH)
                    vBatches.emplace_back();
                vBatches.back().push_back(inv);
            }
        }
        pto->vInventoryToSend = std::move(vInvWait);
    }
    for (const std::vector<CInv>& vInv : vBatches)
        if (!vInv.empty())
            pto->PushMessage("inv", vInv);
}

void SendGetDataRequests(CNode* pto, bool)
{
    const int64_t nNow = GetTime() * 1000000;
    std::vector<CInv> vGetData;
    {
        LOCK(pto->cs_inventory);
        if (pto->mapAskFor.empty() || pto->mapAskFor.begin()->first > nNow)
            return;
    }
    CTxDB txdb("r");
    while (true) {
        CInv inv;
        {
            LOCK(pto->cs_inventory);
            if (pto->mapAskFor.empty() || pto->mapAskFor.begin()->first > nNow)
                break;
            inv = pto->mapAskFor.begin()->second;
            pto->mapAskFor.erase(pto->mapAskFor.begin());
        }
        if (AlreadyHave(txdb, inv))
            continue;
        if (fDebug)
            LogPrint("net", "sending getdata: %s\n", inv.ToString());
        vGetData.push_back(inv);
        if (vGetData.size() >= MAX_SEND_INV_BATCH) {
            pto->PushMessage("getdata", vGetData);
            vGetData.clear();
        }
        LOCK(cs_mapAlreadyAskedFor);
        mapAlreadyAskedFor.set(inv, nNow);
    }
    if (!vGetData.empty())
        pto->PushMessage("getdata", vGetData);
}

// Declared for tests in test/reset_hooks.h.
void SetInventorySaltForTests(const uint256& hash)
{
    hashInventorySalt = hash;
}
