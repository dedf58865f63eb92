/*
 * Judges blocks and sync progress against two kinds of anchor: the selected network's fixed
 * height-to-hash table and a rolling entry behind the tip. Table lookups go through
 * GetCheckpoints, so the network must be selected before the answers mean anything.
 * IsInitialBlockDownload first tests the table's highest height, then the tip and time it
 * remembered under cs_main, and IsBlockFileSyncDue builds on its answer.
 */
#include "checkpoints.h"

#include "chain.h"
#include "chainparams.h"
#include "sync.h"
#include "utiltime.h"

namespace Checkpoints
{
const MapCheckpoints& MainCheckpoints()
{
    return MainNetCheckpoints();
}

const MapCheckpoints& TestNetCheckpoints()
{
    static const MapCheckpoints mapCheckpointsTestnet;
    return mapCheckpointsTestnet;
}

const MapCheckpoints& RegTestCheckpoints()
{
    static const MapCheckpoints mapCheckpointsRegTest;
    return mapCheckpointsRegTest;
}

const MapCheckpoints& GetCheckpoints()
{
    switch (Params().NetworkID()) {
    case CChainParams::TEST_NETWORK:
        return TestNetCheckpoints();
    case CChainParams::REGTEST_NETWORK:
        return RegTestCheckpoints();
    default:
        return MainCheckpoints();
    }
}

bool CheckHardened(int nHeight, const uint256& hash)
{
    const MapCheckpoints& checkpoints = GetCheckpoints();
    MapCheckpoints::const_iterator i = checkpoints.find(nHeight);
    // Heights without an entry pass, so an empty table accepts every hash.
    if (i == checkpoints.end())
        return true;
    return hash == i->second;
}

int GetTotalBlocksEstimate()
{
    const MapCheckpoints& checkpoints = GetCheckpoints();
    if (checkpoints.empty())
        return 0;
    return checkpoints.rbegin()->first;
}

CBlockIndex* GetLastCheckpoint(const std::map<uint256, CBlockIndex*>& mapBlockIndex)
{
    const MapCheckpoints& checkpoints = GetCheckpoints();
    // Highest height first, so the first hash found in the index is the answer.
    for (MapCheckpoints::const_reverse_iterator i = checkpoints.rbegin(); i != checkpoints.rend(); ++i) {
        std::map<uint256, CBlockIndex*>::const_iterator t = mapBlockIndex.find(i->second);
        if (t != mapBlockIndex.end())
            return t->second;
    }
    return nullptr;
}

const CBlockIndex* AutoSelectSyncCheckpoint()
{
    AssertLockHeld(cs_main);
    const CBlockIndex* pindex = pindexBest;
    if (pindex == nullptr)
        return nullptr;
    // With the tip at 1200 the walk stops at 700, because 700 + 500 is no longer above 1200;
    // CheckSync then refuses 700 and accepts 701. With the tip at 300 it ends at the entry without
    // a predecessor.
    while (pindex->pprev && pindex->nHeight + nSyncCheckpointSpan > pindexBest->nHeight)
        pindex = pindex->pprev;
    return pindex;
}

bool CheckSync(int nHeight)
{
    AssertLockHeld(cs_main);
    const CBlockIndex* pindexSync = AutoSelectSyncCheckpoint();
    // Without a tip nothing lies below a checkpoint yet.
    if (pindexSync == nullptr)
        return true;
    return nHeight > pindexSync->nHeight;
}
} // namespace Checkpoints

// The tip the test saw last and the node-clock time it first saw it; guarded by cs_main.
static int64_t nLastUpdate = 0;
static const CBlockIndex* pindexLastBest = nullptr;

bool IsInitialBlockDownload()
{
    // IsBlockFileSyncDue calls this with cs_main already held, so the lock has to be recursive.
    LOCK(cs_main);
    if (pindexBest == nullptr || nBestHeight < Checkpoints::GetTotalBlocksEstimate())
        return true;
    // Each change of tip restarts the 15 seconds, so a steady flow of old blocks keeps the answer
    // true, while a tip 9 hours old that stays put turns it false.
    if (pindexBest != pindexLastBest) {
        pindexLastBest = pindexBest;
        nLastUpdate = GetTime();
    }
    return (GetTime() - nLastUpdate < 15 && pindexBest->GetBlockTime() < GetTime() - 8 * 60 * 60);
}

bool IsBlockFileSyncDue()
{
    AssertLockHeld(cs_main);
    // The + 1 counts the block about to follow the tip: with the best height at 499, block 500 is
    // forced out.
    return !IsInitialBlockDownload() || (nBestHeight + 1) % 500 == 0;
}

// Declared for tests in test/reset_hooks.h.
void ResetInitialBlockDownloadForTests()
{
    LOCK(cs_main);
    nLastUpdate = 0;
    pindexLastBest = nullptr;
}
