#include "kernel.h"

#include "bignum.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "core.h"
#include "hash.h"
#include "interpreter.h"
#include "txdb-leveldb.h"
#include "txvalidation.h"
#include "util.h"
#include "utiltime.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <string>
#include <utility>
#include <vector>

unsigned int nStakeMinAge = 6 * 60 * 60;
unsigned int nModifierInterval = 10 * 60;
int nStakeMinConfirmations = 120;

namespace {

std::string TimeText(int64_t nTime)
{
    return DateTimeStrFormat(strTimestampFormat.c_str(), nTime);
}

// The modifier and the time of the last entry, from pindex back, that generated one.
bool GetLastStakeModifier(const CBlockIndex* pindex, uint64_t& nStakeModifier, int64_t& nModifierTime)
{
    while (pindex && pindex->pprev && !pindex->GeneratedStakeModifier())
        pindex = pindex->pprev;
    if (!pindex || !pindex->GeneratedStakeModifier())
        return error("GetLastStakeModifier: no generation at genesis block");
    nStakeModifier = pindex->nStakeModifier;
    nModifierTime = pindex->GetBlockTime();
    return true;
}

// A block of the selection interval. Its index entry and selection hash are looked up
// when a round first reaches it and kept for the later rounds: they do not change
// between rounds, so each is hashed once rather than once per round.
struct StakeCandidate {
    int64_t nTime;
    uint256 hash;
    const CBlockIndex* pindex = nullptr;
    uint256 hashSelection;
    bool fSelected = false;

    StakeCandidate(int64_t nTimeIn, const uint256& hashIn) : nTime(nTimeIn), hash(hashIn) {}
    // By time, equal times by hash as a number, so every node orders alike.
    bool operator<(const StakeCandidate& other) const
    {
        return nTime < other.nTime || (nTime == other.nTime && hash < other.hash);
    }
};

// One round of the modifier lottery: among the candidates up to nSelectionIntervalStop
// (at least one, even if later) not selected before, the one with the lowest selection
// hash over its proof hash and the previous modifier; on equal hashes the earlier one.
// Proof-of-stake entries have their hash shifted down 32 bits, which favours them. A
// candidate without an index entry fails the round.
bool SelectBlockFromCandidates(std::vector<StakeCandidate>& vCandidates, int64_t nSelectionIntervalStop,
                               uint64_t nStakeModifierPrev, StakeCandidate** ppSelected) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    bool fSelected = false;
    uint256 hashBest;
    *ppSelected = nullptr;
    for (StakeCandidate& candidate : vCandidates) {
        if (!candidate.pindex) {
            std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(candidate.hash);
            if (mi == mapBlockIndex.end() || !mi->second)
                return error("SelectBlockFromCandidates: failed to find block index for candidate block %s",
                             candidate.hash.ToString());
            candidate.pindex = mi->second;
            CHashWriter ss(STREAM_HASH, 0);
            ss << candidate.pindex->hashProof << nStakeModifierPrev;
            candidate.hashSelection = ss.GetHash();
            if (candidate.pindex->IsProofOfStake())
                candidate.hashSelection >>= 32;
        }
        if (fSelected && candidate.pindex->GetBlockTime() > nSelectionIntervalStop)
            break;
        if (candidate.fSelected)
            continue;
        if (!fSelected || candidate.hashSelection < hashBest) {
            fSelected = true;
            hashBest = candidate.hashSelection;
            *ppSelected = &candidate;
        }
    }
    LogPrint("stakemodifier", "SelectBlockFromCandidates: selection hash=%s\n", hashBest.ToString());
    return fSelected;
}

} // namespace

int64_t GetStakeModifierSelectionIntervalSection(int nSection)
{
    assert(nSection >= 0 && nSection < 64);
    const unsigned int nRatio = MODIFIER_INTERVAL_RATIO;
    return (int64_t)(nModifierInterval * 63u / (63u + (63u - (unsigned int)nSection) * (nRatio - 1u)));
}

int64_t GetStakeModifierSelectionInterval()
{
    int64_t nSelectionInterval = 0;
    for (int nSection = 0; nSection < STAKE_MODIFIER_SECTIONS; nSection++)
        nSelectionInterval += GetStakeModifierSelectionIntervalSection(nSection);
    return nSelectionInterval;
}

// A new modifier is drawn once per modifier interval: one entropy bit from each of up to
// 64 blocks of the last selection interval, each chosen by a lottery seeded with the
// previous modifier, so the author of no single block decides the modifier that will
// judge the kernels of the coming interval.
bool ComputeNextStakeModifier(const CBlockIndex* pindexPrev, uint64_t& nStakeModifier, bool& fGeneratedStakeModifier)
{
    AssertLockHeld(cs_main);
    nStakeModifier = 0;
    fGeneratedStakeModifier = false;
    if (!pindexPrev) {
        fGeneratedStakeModifier = true;
        return true; // the genesis modifier is 0
    }

    int64_t nModifierTime = 0;
    if (!GetLastStakeModifier(pindexPrev, nStakeModifier, nModifierTime))
        return error("ComputeNextStakeModifier: unable to get last modifier");
    LogPrint("stakemodifier", "ComputeNextStakeModifier: prev modifier=0x%016x time=%s\n", nStakeModifier,
             TimeText(nModifierTime));
    const int64_t nInterval = nModifierInterval;
    if (nModifierTime / nInterval >= pindexPrev->GetBlockTime() / nInterval)
        return true;

    const int64_t nSpacing = IsHeightSwitchOn(pindexPrev->nHeight) ? 64 : 60;
    std::vector<StakeCandidate> vCandidates;
    vCandidates.reserve((size_t)(STAKE_MODIFIER_SECTIONS * nInterval / nSpacing));
    const int64_t nSelectionInterval = GetStakeModifierSelectionInterval();
    const int64_t nSelectionIntervalStart = (pindexPrev->GetBlockTime() / nInterval) * nInterval - nSelectionInterval;
    const CBlockIndex* pindex = pindexPrev;
    while (pindex && pindex->GetBlockTime() >= nSelectionIntervalStart) {
        vCandidates.emplace_back(pindex->GetBlockTime(), pindex->GetBlockHash());
        pindex = pindex->pprev;
    }
    const int nHeightFirstCandidate = pindex ? (pindex->nHeight + 1) : 0;
    std::sort(vCandidates.begin(), vCandidates.end());

    uint64_t nStakeModifierNew = 0;
    int64_t nSelectionIntervalStop = nSelectionIntervalStart;
    const int nRounds = std::min(STAKE_MODIFIER_SECTIONS, (int)vCandidates.size());
    for (int nRound = 0; nRound < nRounds; nRound++) {
        nSelectionIntervalStop += GetStakeModifierSelectionIntervalSection(nRound);
        StakeCandidate* pSelected = nullptr;
        if (!SelectBlockFromCandidates(vCandidates, nSelectionIntervalStop, nStakeModifier, &pSelected))
            return error("ComputeNextStakeModifier: unable to select block at round %d", nRound);
        pSelected->fSelected = true;
        nStakeModifierNew |= ((uint64_t)pSelected->pindex->GetStakeEntropyBit() << nRound);
        LogPrint("stakemodifier", "ComputeNextStakeModifier: selected round %d stop=%s height=%d bit=%d\n", nRound,
                 TimeText(nSelectionIntervalStop), pSelected->pindex->nHeight, pSelected->pindex->GetStakeEntropyBit());
    }

    if (LogAcceptCategory("stakemodifier")) {
        // '-' proof of work, '=' proof of stake, 'W'/'S' the selected ones.
        std::string strSelectionMap(std::max(0, pindexPrev->nHeight - nHeightFirstCandidate + 1), '-');
        for (pindex = pindexPrev; pindex && pindex->nHeight >= nHeightFirstCandidate; pindex = pindex->pprev) {
            if (pindex->IsProofOfStake())
                strSelectionMap[pindex->nHeight - nHeightFirstCandidate] = '=';
        }
        for (const StakeCandidate& candidate : vCandidates) {
            if (!candidate.fSelected)
                continue;
            const int nPos = candidate.pindex->nHeight - nHeightFirstCandidate;
            if (nPos >= 0 && nPos < (int)strSelectionMap.size())
                strSelectionMap[nPos] = candidate.pindex->IsProofOfStake() ? 'S' : 'W';
        }
        LogPrint("stakemodifier", "ComputeNextStakeModifier: selection height [%d, %d] map %s\n", nHeightFirstCandidate,
                 pindexPrev->nHeight, strSelectionMap);
    }
    LogPrint("stakemodifier", "ComputeNextStakeModifier: new modifier=0x%016x time=%s\n", nStakeModifierNew,
             TimeText(pindexPrev->GetBlockTime()));

    nStakeModifier = nStakeModifierNew;
    fGeneratedStakeModifier = true;
    return true;
}

uint256 ComputeStakeModifierV2(const CBlockIndex* pindexPrev, const uint256& kernel)
{
    if (!pindexPrev)
        return uint256();
    CHashWriter ss(STREAM_HASH, 0);
    ss << kernel << pindexPrev->nStakeModifierV2;
    return ss.GetHash();
}

bool CheckCoinStakeTimestamp(int nHeight, int64_t nTimeBlock, int64_t nTimeTx)
{
    if (IsHeightSwitchOn(nHeight))
        return (nTimeBlock == nTimeTx) && ((nTimeTx & STAKE_TIMESTAMP_MASK) == 0);
    return (nTimeBlock == nTimeTx);
}

bool StakeKernelHashMeetsTarget(const uint256& hashProofOfStake, unsigned int nBits, int64_t nValueIn,
                                uint256& targetProofOfStake)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);
    bnTarget *= CBigNum(nValueIn);
    targetProofOfStake = bnTarget.getuint256();
    // The product may exceed 256 bits; only the full number decides.
    return !(CBigNum(hashProofOfStake) > bnTarget);
}

// The kernel hash binds the staked output (its transaction's time, hash and index) to the
// moment of staking and to a modifier the owner could not know when the output was made,
// so the owner cannot precompute favourable times. Weighting the target by the output's
// value gives each base unit the same chance per second.
bool CheckStakeKernelHash(const CBlockIndex* pindexPrev, unsigned int nBits, const CBlock& blockFrom,
                          const CTransaction& txPrev, const COutPoint& prevout, unsigned int nTimeTx,
                          uint256& hashProofOfStake, uint256& targetProofOfStake, bool fPrintProofOfStake)
{
    if (nTimeTx < txPrev.nTime)
        return error("CheckStakeKernelHash() : nTime violation");

    if (!pindexPrev || prevout.n >= txPrev.vout.size()) {
        hashProofOfStake = uint256();
        targetProofOfStake = uint256();
        return error("CheckStakeKernelHash() : no previous block or output %u out of range", prevout.n);
    }

    const unsigned int nTimeBlockFrom = blockFrom.nTime;
    CHashWriter ss(STREAM_HASH, 0);
    if (IsTimeSwitchOn(nTimeTx))
        ss << pindexPrev->nStakeModifierV2;
    else
        ss << pindexPrev->nStakeModifier << nTimeBlockFrom;
    ss << txPrev.nTime << prevout.hash << prevout.n << nTimeTx;
    hashProofOfStake = ss.GetHash();

    // pszStage is "check" before the target test, "pass" after it.
    const auto LogKernel = [&](const char* pszStage) {
        LogPrintf("CheckStakeKernelHash() : using modifier 0x%016x at height=%d timestamp=%s for block from timestamp=%s\n",
                  pindexPrev->nStakeModifier, pindexPrev->nHeight, TimeText(pindexPrev->GetBlockTime()),
                  TimeText(nTimeBlockFrom));
        LogPrintf("CheckStakeKernelHash() : %s modifier=0x%016x nTimeBlockFrom=%u nTimeTxPrev=%u nPrevout=%u nTimeTx=%u "
                  "hashProof=%s\n",
                  pszStage, pindexPrev->nStakeModifier, nTimeBlockFrom, txPrev.nTime, prevout.n, nTimeTx,
                  hashProofOfStake.ToString());
    };

    if (fPrintProofOfStake)
        LogKernel("check");

    if (!StakeKernelHashMeetsTarget(hashProofOfStake, nBits, txPrev.vout[prevout.n].nValue, targetProofOfStake))
        return false;

    if (fDebug && !fPrintProofOfStake)
        LogKernel("pass");
    return true;
}

bool CheckProofOfStake(const CBlockIndex* pindexPrev, const CTransaction& tx, unsigned int nBits,
                       uint256& hashProofOfStake, uint256& targetProofOfStake)
{
    AssertLockHeld(cs_main);
    if (!tx.IsCoinStake())
        return error("CheckProofOfStake() : called on non-coinstake %s", tx.GetHash().ToString());

    const CTxIn& txin = tx.vin[0];
    CTxDB txdb("r");
    CTransaction txPrev;
    CTxIndex txindex;
    if (!ReadTransactionFromDisk(txPrev, txdb, txin.prevout, txindex))
        return error("CheckProofOfStake() : INFO: read txPrev failed");

    if (!VerifySignature(txPrev, tx, 0, 0, 0))
        return error("CheckProofOfStake() : VerifySignature failed on coinstake %s", tx.GetHash().ToString());

    CBlock block;
    if (!ReadBlockFromDisk(block, txindex.pos.nFile, txindex.pos.nBlockPos, false))
        return fDebug ? error("CheckProofOfStake() : read block failed") : false;

    if (IsTimeSwitchOn(tx.nTime)) {
        int nDepth = 0;
        if (IsConfirmedInNPrevBlocks(txindex, pindexPrev, nStakeMinConfirmations - 1, nDepth))
            return error("CheckProofOfStake() : tried to stake at depth %d", nDepth + 1);
    } else {
        if ((uint32_t)(block.nTime + nStakeMinAge) > tx.nTime)
            return error("CheckProofOfStake() : min age violation");
    }

    if (!CheckStakeKernelHash(pindexPrev, nBits, block, txPrev, txin.prevout, tx.nTime, hashProofOfStake,
                              targetProofOfStake, fDebug))
        return error("CheckProofOfStake() : INFO: check kernel failed on coinstake %s, hashProof=%s",
                     tx.GetHash().ToString(), hashProofOfStake.ToString());

    return true;
}

bool CheckKernel(const CBlockIndex* pindexPrev, unsigned int nBits, int64_t nTime, const COutPoint& prevout,
                 int64_t* pBlockTime)
{
    CTxDB txdb("r");
    CTransaction txPrev;
    CTxIndex txindex;
    if (!ReadTransactionFromDisk(txPrev, txdb, prevout, txindex))
        return false;

    CBlock block;
    if (!ReadBlockFromDisk(block, txindex.pos.nFile, txindex.pos.nBlockPos, false))
        return false;

    if (IsTimeSwitchOn(nTime)) {
        int nDepth = 0;
        if (IsConfirmedInNPrevBlocks(txindex, pindexPrev, nStakeMinConfirmations - 1, nDepth))
            return false;
    } else {
        if (nTime < block.GetBlockTime() + (int64_t)nStakeMinAge)
            return false;
    }

    if (pBlockTime)
        *pBlockTime = block.GetBlockTime();

    uint256 hashProofOfStake, targetProofOfStake;
    return CheckStakeKernelHash(pindexPrev, nBits, block, txPrev, prevout, (unsigned int)nTime, hashProofOfStake,
                                targetProofOfStake, false);
}
