// The proof-of-stake kernel: the two stake modifiers every block index entry carries
// forward, the kernel hash that decides whether an output may mint a block at a given
// time, the full check of a block's coinstake against its kernel, the staker's test of a
// candidate output, and the coinstake timestamp rule. Nothing here keeps state between
// calls and nothing takes a lock: the modifier computations and CheckProofOfStake run
// under cs_main; CheckKernel reads only the entry it is given and its predecessors.
#ifndef QUARNEL_KERNEL_H
#define QUARNEL_KERNEL_H

#include "uint256.h"

#include <cstdint>

class CBlock;
class CBlockIndex;
class COutPoint;
class CTransaction;

// Minimum age in seconds of a kernel output while the time switch is off.
extern unsigned int nStakeMinAge;
// Length in seconds of a stake modifier interval.
extern unsigned int nModifierInterval;
// Depth a kernel output needs while the time switch is on (and the maturity the wallet
// waits for); 120, set to 10 by the start-up loader on the test network.
extern int nStakeMinConfirmations;

// The first selection section is 1/MODIFIER_INTERVAL_RATIO of an interval, the last a whole.
static const int MODIFIER_INTERVAL_RATIO = 3;
// Sections of the selection interval, and rounds (modifier bits) per new modifier.
static const int STAKE_MODIFIER_SECTIONS = 64;
// A coinstake time, once the height switch is on, has these bits zero.
static const unsigned int STAKE_TIMESTAMP_MASK = 15;

// Length of selection section nSection (0..63; anything else stops the process).
int64_t GetStakeModifierSelectionIntervalSection(int nSection);
// Sum of the 64 sections: 21135 seconds for a 600-second interval.
int64_t GetStakeModifierSelectionInterval();

// The 64-bit modifier of a block built on pindexPrev (null for the genesis block) and
// whether it was generated for that block rather than carried over. False, with the
// reason logged, when no earlier generated modifier or no candidate block can be found;
// the block must then be refused. Reads mapBlockIndex; the caller holds cs_main.
bool ComputeNextStakeModifier(const CBlockIndex* pindexPrev, uint64_t& nStakeModifier, bool& fGeneratedStakeModifier);

// The second modifier of a block built on pindexPrev: the hash of kernel (the block's own
// hash for proof of work, the staked transaction's id for proof of stake) and the
// parent's second modifier; 0 without a parent.
uint256 ComputeStakeModifierV2(const CBlockIndex* pindexPrev, const uint256& kernel);

// Whether a coinstake's time fits the block's header time at nHeight.
bool CheckCoinStakeTimestamp(int nHeight, int64_t nTimeBlock, int64_t nTimeTx);

// Whether hashProofOfStake lies at or below the compact target nBits weighted by nValueIn
// (a hash equal to it passes), compared in full precision; targetProofOfStake receives
// the weighted target cut to its low 256 bits.
bool StakeKernelHashMeetsTarget(const uint256& hashProofOfStake, unsigned int nBits, int64_t nValueIn,
                                uint256& targetProofOfStake);

// The kernel hash of prevout (an output of txPrev, held in blockFrom) spent at nTimeTx on
// top of pindexPrev, and whether it lies at or below the compact target nBits weighted by
// the output's value. hashProofOfStake and targetProofOfStake are written on every path
// except the time-order failure (the target output is the product cut to 256 bits; the
// comparison uses the full product). Only blockFrom's header time is read.
bool CheckStakeKernelHash(const CBlockIndex* pindexPrev, unsigned int nBits, const CBlock& blockFrom,
                          const CTransaction& txPrev, const COutPoint& prevout, unsigned int nTimeTx,
                          uint256& hashProofOfStake, uint256& targetProofOfStake, bool fPrintProofOfStake = false);

// The full check of a block's coinstake built on pindexPrev: its kernel output is read
// from the index and block files, its signature, age and kernel hash are checked. On
// success hashProofOfStake holds the hash to store as the new entry's hashProof. Opens a
// read-only index access object; the caller holds cs_main.
bool CheckProofOfStake(const CBlockIndex* pindexPrev, const CTransaction& tx, unsigned int nBits,
                       uint256& hashProofOfStake, uint256& targetProofOfStake);

// The staker's question: may prevout mint a block on pindexPrev at nTime with target
// nBits? Checks age and kernel hash only (no signature, no coinstake shape). When the age
// rule passes and pBlockTime is given, it receives the header time of the block holding
// the output. Safe without cs_main as long as pindexPrev and its predecessors stay put.
bool CheckKernel(const CBlockIndex* pindexPrev, unsigned int nBits, int64_t nTime, const COutPoint& prevout,
                 int64_t* pBlockTime = nullptr);

#endif // QUARNEL_KERNEL_H
