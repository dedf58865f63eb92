#include "blockaccept.h"

#include "addblock.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "interpreter.h"
#include "kernel.h"
#include "key.h"
#include "net.h"
#include "pow.h"
#include "random.h"
#include "script.h"
#include "standard.h"
#include "txvalidation.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>

std::map<uint256, COrphanBlock*> mapOrphanBlocks;
std::multimap<uint256, COrphanBlock*> mapOrphanBlocksByPrev;
std::set<std::pair<COutPoint, unsigned int>> setStakeSeenOrphan;
uint64_t nOrphanBlocksSize = 0;

std::atomic<bool> fImporting(false);

bool IsCanonicalBlockSignature(const CBlock* pblock, bool fLowS)
{
    if (pblock->IsProofOfWork())
        return pblock->vchBlockSig.empty();
    return fLowS ? IsLowDERSignature(pblock->vchBlockSig, false) : IsDERSignature(pblock->vchBlockSig, false);
}

bool CheckBlockSignature(const CBlock& block)
{
    if (block.IsProofOfWork())
        return block.vchBlockSig.empty();
    if (block.vchBlockSig.empty())
        return false;

    // The staker proves it holds the key its coinstake pays to. The templates are matched
    // with the default data-carrier size: a node's own -datacarriersize is relay policy
    // and must not split it from the chain.
    const CScript& scriptPubKey = block.vtx[1].vout[1].scriptPubKey;
    txnouttype whichType;
    std::vector<valtype> vSolutions;
    if (!Solver(scriptPubKey, whichType, vSolutions, MAX_OP_RETURN_RELAY))
        return false;

    if (whichType == TXOUT_PUBKEY)
        return CPubKey(vSolutions[0]).Verify(block.GetHash(), block.vchBlockSig);

    // Later coinstakes may name the key behind OP_RETURN instead of paying to it.
    if (!IsTimeSwitchOn(block.GetBlockTime()))
        return false;
    CScript::const_iterator pc = scriptPubKey.begin();
    opcodetype opcode;
    valtype vchPushValue;
    if (!scriptPubKey.GetOp(pc, opcode, vchPushValue) || opcode != OP_RETURN)
        return false;
    if (!scriptPubKey.GetOp(pc, opcode, vchPushValue) || opcode > OP_PUSHDATA4)
        return false;
    if (!IsCompressedOrUncompressedPubKey(vchPushValue))
        return false;
    return CPubKey(vchPushValue).Verify(block.GetHash(), block.vchBlockSig);
}

bool CheckBlock(const CBlock& block, bool fCheckPOW, bool fCheckMerkleRoot, bool fCheckSig)
{
    if (block.vtx.empty() || block.vtx.size() > MAX_BLOCK_SIZE ||
        ::GetSerializeSize(block, STREAM_NETWORK, PROTOCOL_VERSION) > MAX_BLOCK_SIZE)
        return DoS(block, 100, error("CheckBlock() : size limits failed"));

    if (fCheckPOW && block.IsProofOfWork() && !CheckProofOfWork(block.GetPoWHash(), block.nBits))
        return DoS(block, 50, error("CheckBlock() : proof of work failed"));

    // The drift switch goes by the clock here: the block's height is not known yet.
    const int64_t nAdjustedTime = GetAdjustedTime();
    const int64_t nDrift = (TestNet() || nAdjustedTime > 1546887599) ? 15 : 600;
    if (block.GetBlockTime() > nAdjustedTime + nDrift)
        return error("CheckBlock() : block timestamp too far in the future");

    if (!block.vtx[0].IsCoinBase())
        return DoS(block, 100, error("CheckBlock() : first tx is not coinbase"));
    for (size_t i = 1; i < block.vtx.size(); i++)
        if (block.vtx[i].IsCoinBase())
            return DoS(block, 100, error("CheckBlock() : more than one coinbase"));

    if (block.IsProofOfStake()) {
        // The stake reward goes to the coinstake; the coinbase carries only the height.
        if (block.vtx[0].vout.size() != 1 || !block.vtx[0].vout[0].IsEmpty())
            return DoS(block, 100, error("CheckBlock() : coinbase output not empty for proof-of-stake block"));
        if (!block.vtx[1].IsCoinStake())
            return DoS(block, 100, error("CheckBlock() : second tx is not coinstake"));
        for (size_t i = 2; i < block.vtx.size(); i++)
            if (block.vtx[i].IsCoinStake())
                return DoS(block, 100, error("CheckBlock() : more than one coinstake"));
    }

    if (fCheckSig && !CheckBlockSignature(block))
        return DoS(block, 100, error("CheckBlock() : bad proof-of-stake block signature"));

    for (const CTransaction& tx : block.vtx) {
        if (!CheckTransaction(tx))
            return DoS(block, tx.nDoSScore, error("CheckBlock() : CheckTransaction failed"));
        if (block.nTime < tx.nTime)
            return DoS(block, 50, error("CheckBlock() : block timestamp earlier than transaction timestamp"));
    }

    std::set<uint256> setTxIds;
    for (const CTransaction& tx : block.vtx)
        setTxIds.insert(tx.GetHash());
    if (setTxIds.size() != block.vtx.size())
        return DoS(block, 100, error("CheckBlock() : duplicate transaction"));

    uint64_t nSigOps = 0;
    for (const CTransaction& tx : block.vtx)
        nSigOps += GetLegacySigOpCount(tx);
    if (nSigOps > MAX_BLOCK_SIGOPS)
        return DoS(block, 100, error("CheckBlock() : out-of-bounds SigOpCount"));

    if (fCheckMerkleRoot && block.hashMerkleRoot != block.BuildMerkleTree())
        return DoS(block, 100, error("CheckBlock() : hashMerkleRoot mismatch"));

    return true;
}

bool AcceptBlock(const CBlock& block)
{
    AssertLockHeld(cs_main);
    if (!IsTimeSwitchOn(block.GetBlockTime()) && block.nVersion > CBlock::CURRENT_VERSION)
        return DoS(block, 100, error("AcceptBlock() : reject unknown block version %d", block.nVersion));

    const uint256 hash = block.GetHash();
    if (mapBlockIndex.count(hash))
        return error("AcceptBlock() : block already in mapBlockIndex");

    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(block.hashPrevBlock);
    if (mi == mapBlockIndex.end())
        return DoS(block, 10, error("AcceptBlock() : prev block not found"));
    CBlockIndex* pindexPrev = mi->second;
    const int nHeight = pindexPrev->nHeight + 1;

    if (IsHeightSwitchOn(nHeight) && block.nVersion <= 6)
        return DoS(block, 100, error("AcceptBlock() : reject too old nVersion = %d", block.nVersion));

    if (block.IsProofOfWork() && nHeight > Params().LastPowHeight())
        return DoS(block, 100, error("AcceptBlock() : reject proof-of-work at height %d", nHeight));

    if (block.GetBlockTime() > FutureDrift((int64_t)block.vtx[0].nTime, nHeight))
        return DoS(block, 50, error("AcceptBlock() : coinbase timestamp is too early"));

    if (block.IsProofOfStake() && !CheckCoinStakeTimestamp(nHeight, block.GetBlockTime(), (int64_t)block.vtx[1].nTime))
        return DoS(block, 50, error("AcceptBlock() : coinstake timestamp violation nTimeBlock=%d nTimeTx=%u",
                                    block.GetBlockTime(), block.vtx[1].nTime));

    if (block.nBits != GetNextTargetRequired(pindexPrev, block.IsProofOfStake()))
        return DoS(block, 100, error("AcceptBlock() : incorrect %s", block.IsProofOfWork() ? "proof-of-work" : "proof-of-stake"));

    if (block.GetBlockTime() <= pindexPrev->GetPastTimeLimit() ||
        FutureDrift(block.GetBlockTime(), nHeight) < pindexPrev->GetBlockTime())
        return error("AcceptBlock() : block's timestamp is too early");

    for (const CTransaction& tx : block.vtx)
        if (!IsFinalTx(tx, nHeight, block.GetBlockTime()))
            return DoS(block, 10, error("AcceptBlock() : contains a non-final transaction"));

    if (!Checkpoints::CheckHardened(nHeight, hash))
        return DoS(block, 100, error("AcceptBlock() : rejected by hardened checkpoint lock-in at %d", nHeight));

    uint256 hashProof;
    if (block.IsProofOfStake()) {
        uint256 targetProofOfStake;
        if (!CheckProofOfStake(pindexPrev, block.vtx[1], block.nBits, hashProof, targetProofOfStake))
            return error("AcceptBlock() : check proof-of-stake failed for block %s", hash.ToString());
    } else {
        hashProof = block.GetPoWHash();
    }

    if (!Checkpoints::CheckSync(nHeight))
        return error("AcceptBlock() : rejected by synchronized checkpoint");

    // The coinbase commits to the height, so equal coinbases of different blocks still
    // have different ids.
    const CScript expect = CScript() << nHeight;
    const CScript& scriptSig = block.vtx[0].vin[0].scriptSig;
    if (scriptSig.size() < expect.size() || !std::equal(expect.begin(), expect.end(), scriptSig.begin()))
        return DoS(block, 100, error("AcceptBlock() : block height mismatch in coinbase"));

    if (!CheckDiskSpace(::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION)))
        return error("AcceptBlock() : out of disk space");
    unsigned int nFile = 0, nBlockPos = 0;
    if (!WriteBlockToDisk(block, nFile, nBlockPos, IsBlockFileSyncDue()))
        return error("AcceptBlock() : WriteToDisk failed");
    if (!AddToBlockIndex(block, nFile, nBlockPos, hashProof))
        return error("AcceptBlock() : AddToBlockIndex failed");

    if (hashBestChain == hash)
        RelayBlockInventory(hash, nBestHeight, Checkpoints::GetTotalBlocksEstimate());
    return true;
}

void PushGetBlocks(CNode* pnode, CBlockIndex* pindexBegin, const uint256& hashEnd)
{
    AssertLockHeld(cs_main);
    // A peer that is still answering the same request would only send the same
    // inventory again.
    if (pindexBegin == pnode->pindexLastGetBlocksBegin && hashEnd == pnode->hashLastGetBlocksEnd)
        return;
    pnode->pindexLastGetBlocksBegin = pindexBegin;
    pnode->hashLastGetBlocksEnd = hashEnd;
    pnode->PushMessage("getblocks", CBlockLocator(pindexBegin), hashEnd);
}

uint256 GetOrphanRoot(const uint256& hash)
{
    AssertLockHeld(cs_main);
    std::map<uint256, COrphanBlock*>::const_iterator it = mapOrphanBlocks.find(hash);
    if (it == mapOrphanBlocks.end())
        return hash;
    const COrphanBlock* pblockOrphan = it->second;
    while ((it = mapOrphanBlocks.find(pblockOrphan->hashPrevBlock)) != mapOrphanBlocks.end())
        pblockOrphan = it->second;
    return pblockOrphan->hashBlock;
}

uint256 WantedByOrphan(const COrphanBlock* pblockOrphan)
{
    AssertLockHeld(cs_main);
    std::map<uint256, COrphanBlock*>::const_iterator it;
    while ((it = mapOrphanBlocks.find(pblockOrphan->hashPrevBlock)) != mapOrphanBlocks.end())
        pblockOrphan = it->second;
    return pblockOrphan->hashPrevBlock;
}

// -maxorphanblocksmib in bytes. A negative value keeps no earlier orphan (as 0) rather
// than lifting the limit; a value too large for 64 bits is no limit.
static uint64_t MaxOrphanBlocksBytes()
{
    const int64_t nMiB = GetArg("-maxorphanblocksmib", DEFAULT_MAX_ORPHAN_BLOCKS_MIB);
    if (nMiB <= 0)
        return 0;
    if ((uint64_t)nMiB > (std::numeric_limits<uint64_t>::max() >> 20))
        return std::numeric_limits<uint64_t>::max();
    return (uint64_t)nMiB << 20;
}

static void FreeOrphan(COrphanBlock* pblockOrphan)
{
    setStakeSeenOrphan.erase(pblockOrphan->stake);
    nOrphanBlocksSize -= pblockOrphan->vchBlockBytes.size();
    delete pblockOrphan;
}

// Evicts random orphans until the pool is within its limit. The pool keeps no age order,
// so a random pick is as fair as any and costs a peer as much to steer as to fill.
static void PruneOrphanBlocks()
{
    const uint64_t nLimit = MaxOrphanBlocksBytes();
    while (nOrphanBlocksSize > nLimit && !mapOrphanBlocksByPrev.empty()) {
        std::multimap<uint256, COrphanBlock*>::iterator it = mapOrphanBlocksByPrev.begin();
        std::advance(it, insecure_rand_next() % mapOrphanBlocksByPrev.size());
        // Take the tip of its chain, so no waiting chain loses a block from its middle.
        std::multimap<uint256, COrphanBlock*>::iterator itDependent;
        while ((itDependent = mapOrphanBlocksByPrev.find(it->second->hashBlock)) != mapOrphanBlocksByPrev.end())
            it = itDependent;
        COrphanBlock* pblockOrphan = it->second;
        mapOrphanBlocks.erase(pblockOrphan->hashBlock);
        mapOrphanBlocksByPrev.erase(it);
        FreeOrphan(pblockOrphan);
    }
}

void ClearOrphanBlocks()
{
    AssertLockHeld(cs_main);
    for (auto& item : mapOrphanBlocks)
        delete item.second;
    mapOrphanBlocks.clear();
    mapOrphanBlocksByPrev.clear();
    setStakeSeenOrphan.clear();
    nOrphanBlocksSize = 0;
}

// Accepts the orphans that waited for hash, and those that waited for them in turn.
// Failures are dropped with AcceptBlock's own messages; their scores reach no peer.
static void AcceptOrphansOf(const uint256& hash)
{
    std::vector<uint256> vWorkQueue(1, hash);
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        const uint256 hashPrev = vWorkQueue[i];
        const auto range = mapOrphanBlocksByPrev.equal_range(hashPrev);
        for (auto mi = range.first; mi != range.second; ++mi) {
            COrphanBlock* pblockOrphan = mi->second;
            try {
                CBlock block;
                CDataStream ss(pblockOrphan->vchBlockBytes, STREAM_DISK, CLIENT_VERSION);
                ss >> block;
                block.BuildMerkleTree();
                if (AcceptBlock(block))
                    vWorkQueue.push_back(block.GetHash());
            } catch (const std::exception& e) {
                LogPrintf("ProcessBlock() : orphan %s unreadable: %s\n", pblockOrphan->hashBlock.ToString(), e.what());
            }
            mapOrphanBlocks.erase(pblockOrphan->hashBlock);
            FreeOrphan(pblockOrphan);
        }
        mapOrphanBlocksByPrev.erase(hashPrev);
    }
}

bool ProcessBlock(CNode* pfrom, CBlock* pblock)
{
    AssertLockHeld(cs_main);
    const uint256 hash = pblock->GetHash();
    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hash);
    if (mi != mapBlockIndex.end())
        return error("ProcessBlock() : already have block %d %s", mi->second->nHeight, hash.ToString());
    if (mapOrphanBlocks.count(hash))
        return error("ProcessBlock() : already have block (orphan) %s", hash.ToString());

    // A stake may mint one block. The exception lets in the parent an orphan is waiting
    // for even when a competing block already used its stake.
    const std::pair<COutPoint, unsigned int> stake = pblock->GetProofOfStake();
    if (pblock->IsProofOfStake() && !fImporting && setStakeSeen.count(stake) && !mapOrphanBlocksByPrev.count(hash))
        return error("ProcessBlock() : duplicate proof-of-stake (%s, %d) for block %s", stake.first.ToString(), stake.second,
                     hash.ToString());

    if (pblock->hashPrevBlock != hashBestChain) {
        // A fork below the sync checkpoint could never be accepted; refusing it by time
        // alone spares the checks.
        const CBlockIndex* pcheckpoint = Checkpoints::AutoSelectSyncCheckpoint();
        if (pcheckpoint && pblock->GetBlockTime() < pcheckpoint->GetBlockTime()) {
            if (pfrom)
                pfrom->Misbehaving(1);
            return error("ProcessBlock() : block with timestamp before last checkpoint");
        }
    }

    const bool fScorePeer = pfrom && pfrom->nVersion >= BLOCK_SIG_ENCODING_SCORE_VERSION;
    if (!IsCanonicalBlockSignature(pblock, false)) {
        if (fScorePeer)
            pfrom->Misbehaving(100);
        return error("ProcessBlock(): bad block signature encoding");
    }
    if (!IsCanonicalBlockSignature(pblock, true)) {
        if (fScorePeer) {
            pfrom->Misbehaving(100);
            return error("ProcessBlock(): bad block signature encoding (low-s)");
        }
        // Older peers may relay blocks signed before low S was required; the signature's
        // other form is as valid and does not change the block hash.
        if (!EnsureLowS(pblock->vchBlockSig))
            return error("ProcessBlock(): EnsureLowS failed");
    }

    if (!CheckBlock(*pblock, true, true, true))
        return error("ProcessBlock() : CheckBlock FAILED");

    if (!mapBlockIndex.count(pblock->hashPrevBlock)) {
        LogPrintf("ProcessBlock: ORPHAN BLOCK %lu, prev=%s\n", (unsigned long)mapOrphanBlocks.size(),
                  pblock->hashPrevBlock.ToString());
        // Blocks from files and the staker are not kept: nobody could be asked for the
        // missing parent.
        if (!pfrom)
            return true;

        if (pblock->IsProofOfStake() && setStakeSeenOrphan.count(stake) && !mapOrphanBlocksByPrev.count(hash))
            return error("ProcessBlock() : duplicate proof-of-stake (%s, %d) for orphan block %s",
                         stake.first.ToString(), stake.second, hash.ToString());

        PruneOrphanBlocks();
        COrphanBlock* pblockOrphan = new COrphanBlock();
        pblockOrphan->hashBlock = hash;
        pblockOrphan->hashPrevBlock = pblock->hashPrevBlock;
        pblockOrphan->stake = stake;
        {
            CDataStream ss(STREAM_DISK, CLIENT_VERSION);
            ss << *pblock;
            pblockOrphan->vchBlockBytes.assign(ss.begin(), ss.end());
        }
        nOrphanBlocksSize += pblockOrphan->vchBlockBytes.size();
        mapOrphanBlocks.insert(std::make_pair(hash, pblockOrphan));
        mapOrphanBlocksByPrev.insert(std::make_pair(pblockOrphan->hashPrevBlock, pblockOrphan));
        if (pblock->IsProofOfStake())
            setStakeSeenOrphan.insert(stake);

        // Ask for everything from our tip up to the oldest orphan of this chain, and for
        // the missing block itself directly.
        PushGetBlocks(pfrom, pindexBest, GetOrphanRoot(hash));
        if (!IsInitialBlockDownload())
            pfrom->AskFor(CInv(MSG_BLOCK, WantedByOrphan(pblockOrphan)));
        return true;
    }

    if (!AcceptBlock(*pblock))
        return error("ProcessBlock() : AcceptBlock FAILED");

    AcceptOrphansOf(hash);

    LogPrintf("ProcessBlock: ACCEPTED\n");
    return true;
}
