/*
 * Computes the target of the next block of either kind, the trust a target stands for, and the
 * block rewards. GetNextTargetRequired uses GetLastBlockIndex to find the two latest blocks of the
 * wanted kind and scales the newer one's target by the time between them. The walk skips blocks of
 * the other kind, so each kind is retargeted on its own spacing.
 */
#include "pow.h"

#include "chain.h"
#include "chainparams.h"
#include "core.h"
#include "uint256.h"
#include "util.h"
#include "utiltime.h"

#include <algorithm>

const CBigNum bnProofOfStakeLimit(~uint256() >> 20);
const CBigNum bnProofOfStakeLimitV2(~uint256() >> 48);

const CBlockIndex* GetLastBlockIndex(const CBlockIndex* pindex, bool fProofOfStake)
{
    while (pindex && pindex->pprev && (pindex->IsProofOfStake() != fProofOfStake))
        pindex = pindex->pprev;
    return pindex;
}

unsigned int GetNextTargetRequired(const CBlockIndex* pindexLast, bool fProofOfStake)
{
    AssertLockHeld(cs_main);
    CBigNum bnTargetLimit;
    // The switch is tested at the height of pindexLast, not at that of the block to come.
    if (fProofOfStake)
        bnTargetLimit = IsHeightSwitchOn(pindexLast ? pindexLast->nHeight : 0) ? bnProofOfStakeLimitV2 : bnProofOfStakeLimit;
    else
        bnTargetLimit = Params().EasiestTarget();

    if (pindexLast == nullptr)
        return bnTargetLimit.GetCompact(); // genesis block

    const CBlockIndex* pindexPrev = GetLastBlockIndex(pindexLast, fProofOfStake);
    if (pindexPrev->pprev == nullptr)
        return bnTargetLimit.GetCompact(); // first block of its kind
    const CBlockIndex* pindexPrevPrev = GetLastBlockIndex(pindexPrev->pprev, fProofOfStake);
    if (pindexPrevPrev->pprev == nullptr)
        return bnTargetLimit.GetCompact(); // second block of its kind

    int64_t nActualSpacing = pindexPrev->GetBlockTime() - pindexPrevPrev->GetBlockTime();
    // Block times may run backwards; a negative gap counts as exactly on schedule and leaves the
    // target unchanged.
    if (nActualSpacing < 0)
        nActualSpacing = nTargetSpacing;
    if (IsTimeSwitchOn(pindexLast->GetBlockTime()) && nActualSpacing > nMaxActualSpacing)
        nActualSpacing = nMaxActualSpacing;

    // A moving average over the interval: a block exactly one spacing after the previous
    // one of its kind keeps the target.
    CBigNum bnNew;
    bnNew.SetCompact(pindexPrev->nBits);
    // The factor is (896 + 2 * spacing) / 1024: a spacing of 0 gives 0.875, 64 gives 1 and 640
    // gives 2.125. Multiplying before dividing keeps the precision.
    bnNew *= CBigNum((nTargetInterval - 1) * nTargetSpacing + nActualSpacing + nActualSpacing);
    bnNew /= CBigNum((nTargetInterval + 1) * nTargetSpacing);

    if (bnNew <= CBigNum(0) || bnNew > bnTargetLimit)
        bnNew = bnTargetLimit;

    return bnNew.GetCompact();
}

uint256 GetBlockTrustFromBits(unsigned int nBits)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);
    // A zero target would give 2^256, which does not fit the result; a target of 1 gives 2^255,
    // the largest possible.
    if (bnTarget <= CBigNum(0))
        return uint256();
    return ((CBigNum(1) << 256) / (bnTarget + CBigNum(1))).getuint256();
}

uint256 CBlockIndex::GetBlockTrust() const
{
    return GetBlockTrustFromBits(nBits);
}

int64_t GetProofOfWorkReward(int64_t nFees)
{
    (void)nFees;
    return POW_BLOCK_REWARD;
}

int64_t GetProofOfStakeReward(const CBlockIndex* pindexPrev, int64_t nFees)
{
    if (pindexPrev->nTime < POS_REWARD_SWITCH_TIME)
        return nFees + POS_BLOCK_REWARD_OLD;
    return nFees + POS_BLOCK_REWARD;
}

void UpdateTime(CBlock& block, const CBlockIndex* pindexPrev)
{
    (void)pindexPrev;
    block.nTime = (unsigned int)std::max<int64_t>(block.GetBlockTime(), GetAdjustedTime());
}
