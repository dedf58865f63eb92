// The staking thread: while the wallet is usable and the node in sync it assembles
// proof-of-stake templates, turns one into a signed block when a kernel meets the
// target at the current 16-second step (SignBlock, with the wallet's coinstake), and
// submits it like a block from a peer (CheckStake). Start-up runs ThreadStakeMiner in
// the node's thread group with the loaded wallet; interrupting the group ends it.
//
// SignBlock and the coinstake hold cs_main, then cs_wallet, only while they read the
// tip and build; CheckStake holds cs_main from the stake check through ProcessBlock.
#ifndef QUARNEL_STAKER_H
#define QUARNEL_STAKER_H

#include <atomic>
#include <cstdint>

class CBlock;
class CWallet;

// Seconds covered by the last stake search that found nothing; 0 while the thread waits
// for an unlocked wallet, for peers or for sync. Non-zero means the wallet is staking.
extern std::atomic<int64_t> nLastCoinStakeSearchInterval;
// Pause in milliseconds after an attempt without a block (-minersleep, set by start-up).
extern std::atomic<unsigned int> nMinerSleep;

// Peers the thread wants, and the tip age it accepts, before its first attempt after a
// wait for peers or sync; otherwise it waits STAKE_SYNC_WAIT_MILLIS once more.
static const unsigned int STAKE_MIN_PEERS = 3;
static const int64_t STAKE_MAX_TIP_AGE = 600;
static const int64_t STAKE_SYNC_WAIT_MILLIS = 60000;

// Turns a proof-of-stake template into a signed block: finds a kernel at the coinstake
// time (the network-adjusted time in 16-second steps, each searched once), drops the
// transactions dated after it (and those spending them), puts the coinstake second,
// paying the reward on the fees of the transactions kept (nFees is the fees of the whole
// template), and signs the block hash with the kernel's key. True also for a block
// already signed; false for a proof-of-work template, when no kernel is found, or when the
// template is stale (the block is then unchanged).
bool SignBlock(CBlock& block, CWallet& wallet, int64_t nFees);

// Checks a signed block's stake against the block it was built on and submits it with
// no peer: false, logged, when it is not proof of stake, its stake fails, it is no
// longer built on the tip, or the chain refuses it.
bool CheckStake(CBlock* pblock, CWallet& wallet);

// The staking thread's body; pwallet is the loaded wallet, not owned. Returns when the
// thread is interrupted (by throwing boost::thread_interrupted) or when no template can
// be assembled.
void ThreadStakeMiner(CWallet* pwallet);

#endif // QUARNEL_STAKER_H
