// The consensus arithmetic of targets and rewards: the target (nBits) the next block of
// each kind must carry (the proof-of-work check of one header is the block record's:
// CheckProofOfWork, core.h), the trust by which chains are compared
// (CBlockIndex::GetBlockTrust, defined here) and the rewards a block may claim. All
// target arithmetic runs in CBigNum, so no intermediate wraps at 256 bits. Nothing here
// takes a lock; GetNextTargetRequired walks the block tree, so its caller holds cs_main,
// and the other functions read only the entries they are given.
#ifndef QUARNEL_POW_H
#define QUARNEL_POW_H

#include "bignum.h"

#include <cstdint>

class CBlock;
class CBlockIndex;
class uint256;

// Easiest proof-of-stake targets: 2^236 - 1 before the height switch, 2^208 - 1 after.
extern const CBigNum bnProofOfStakeLimit;
extern const CBigNum bnProofOfStakeLimitV2;

// Retargeting: a moving average towards one block of each kind per 64 seconds over a
// 15-block interval; an actual spacing counts at most 10 spacings once the time switch
// is on.
static const int64_t nTargetTimespan = 960;
static const int64_t nTargetSpacing = 64;
static const int64_t nTargetInterval = nTargetTimespan / nTargetSpacing;
static const int64_t nMaxActualSpacing = 10 * nTargetSpacing;

static const int64_t POW_BLOCK_REWARD = 227333 * 100000000LL;
static const int64_t POS_BLOCK_REWARD_OLD = 2 * 100000000LL;
static const int64_t POS_BLOCK_REWARD = 5 * 100000000LL;
// Proof-of-stake blocks built on a block of this time or later earn the larger reward.
static const unsigned int POS_REWARD_SWITCH_TIME = 1546887600;

// The last entry of the wanted kind at or before pindex; the earliest entry reached when
// there is none (the genesis block); null for null.
const CBlockIndex* GetLastBlockIndex(const CBlockIndex* pindex, bool fProofOfStake);

// Compact target of the next block of the given kind on pindexLast. Proof of work with
// no pindexLast gets the limit.
unsigned int GetNextTargetRequired(const CBlockIndex* pindexLast, bool fProofOfStake);

// The trust of one block with this compact target (see CBlockIndex::GetBlockTrust).
uint256 GetBlockTrustFromBits(unsigned int nBits);

// Flat: fees are not added.
int64_t GetProofOfWorkReward(int64_t nFees);
// Fees plus 2 coins, or 5 coins when pindexPrev (never null) has a time from
// POS_REWARD_SWITCH_TIME on.
int64_t GetProofOfStakeReward(const CBlockIndex* pindexPrev, int64_t nFees);

// Moves the header time of a block under construction up to the network-adjusted time.
void UpdateTime(CBlock& block, const CBlockIndex* pindexPrev);

#endif // QUARNEL_POW_H
