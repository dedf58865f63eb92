#include "staker.h"

#include "chainparams.h"
#include "main.h"
#include "miner.h"
#include "net.h"
#include "threading.h"
#include "timedata.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"

#include <boost/thread/thread.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

std::atomic<int64_t> nLastCoinStakeSearchInterval{0};
std::atomic<unsigned int> nMinerSleep{0};

namespace {

// The coinstake time up to which the stake search has run; only moves forward. 0 until
// the first call of SignBlock.
std::atomic<int64_t> nLastCoinStakeSearchTime{0};

// Linux caps the request at 19. Without the right to raise it again (nice values only
// go down for an unprivileged process) the thread simply stays low: that is harmless.
void SetThreadNice(int nNice)
{
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), nNice);
}

void StakerSleep(int64_t nMilliseconds)
{
    boost::this_thread::sleep_for(boost::chrono::milliseconds(nMilliseconds));
}

size_t ConnectedPeers()
{
    LOCK(cs_vNodes);
    return vNodes.size();
}

} // namespace

// Declared for tests in test/reset_hooks.h.
void ResetStakeSearchForTests()
{
    nLastCoinStakeSearchTime = 0;
    nLastCoinStakeSearchInterval = 0;
}

bool SignBlock(CBlock& block, CWallet& wallet, int64_t nFees)
{
    if (block.vtx.empty() || block.vtx[0].vout.empty() || !block.vtx[0].vout[0].IsEmpty())
        return false;
    if (block.IsProofOfStake())
        return true;

    int64_t nExpected = 0;
    nLastCoinStakeSearchTime.compare_exchange_strong(nExpected, GetAdjustedTime());

    CKey key;
    CTransaction txCoinStake;
    bool fMasked;
    {
        LOCK(cs_main);
        fMasked = TestNet() || nBestHeight >= 0;
    }
    if (fMasked)
        txCoinStake.nTime &= ~STAKE_TIMESTAMP_MASK;

    const int64_t nSearchTime = txCoinStake.nTime;
    const int64_t nLastSearchTime = nLastCoinStakeSearchTime;
    if (nSearchTime <= nLastSearchTime)
        return false;
    // With masked times each 16-second step is searched once, at its own time.
    int64_t nSearchInterval = fMasked ? 1 : nSearchTime - nLastSearchTime;

    // The block is dated at its coinstake and keeps no transaction dated after that, so
    // the reward counts only the fees of what it keeps: a transaction that came in during
    // the kernel step would otherwise be paid for and left out, and the block refused.
    // The search may find its kernel earlier than the search time; the coinstake is then
    // made again at the kernel's own time with the fees of that block.
    unsigned int nBlockTime = txCoinStake.nTime;
    std::vector<CTransaction> vtxKept;
    int64_t nFeesKept = 0;
    bool fFound = false;
    while (KeepTransactionsUpTo(block, nBlockTime, nFees, vtxKept, nFeesKept) &&
           wallet.CreateCoinStake(wallet, block.nBits, nSearchInterval, nFeesKept, txCoinStake, key)) {
        if (txCoinStake.nTime == nBlockTime) {
            fFound = true;
            break;
        }
        nBlockTime = txCoinStake.nTime;
        nSearchInterval = 1;
    }

    if (fFound) {
        int64_t nPastTimeLimit;
        {
            LOCK(cs_main);
            nPastTimeLimit = pindexBest->GetPastTimeLimit();
        }
        if ((int64_t)txCoinStake.nTime > nPastTimeLimit) {
            block.vtx = std::move(vtxKept);
            block.nTime = txCoinStake.nTime;
            block.vtx[0].nTime = txCoinStake.nTime;
            block.vtx.insert(block.vtx.begin() + 1, txCoinStake);
            block.hashMerkleRoot = block.BuildMerkleTree();
            return key.Sign(block.GetHash(), block.vchBlockSig);
        }
    }
    nLastCoinStakeSearchInterval = nSearchTime - nLastSearchTime;
    nLastCoinStakeSearchTime = nSearchTime;
    return false;
}

bool CheckStake(CBlock* pblock, CWallet& wallet)
{
    const uint256 hashBlock = pblock->GetHash();
    if (!pblock->IsProofOfStake())
        return error("CheckStake() : %s is not a proof-of-stake block", hashBlock.GetHex());

    // The stake check reads the block tree and the index: it runs under cs_main, which
    // is then kept until the block is in, so that the tip cannot move in between.
    LOCK(cs_main);
    uint256 hashProof, hashTarget;
    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(pblock->hashPrevBlock);
    if (mi == mapBlockIndex.end() || !CheckProofOfStake(mi->second, pblock->vtx[1], pblock->nBits, hashProof, hashTarget))
        return error("CheckStake() : proof-of-stake checking failed");

    LogPrintf("CheckStake() : new proof-of-stake block found  \n  hash: %s \nproofhash: %s  \ntarget: %s\n",
              hashBlock.GetHex(), hashProof.GetHex(), hashTarget.GetHex());
    LogPrintf("%s\n", pblock->ToString());
    LogPrintf("out %s\n", FormatMoney(pblock->vtx[1].GetValueOut()));

    if (pblock->hashPrevBlock != hashBestChain)
        return error("CheckStake() : generated block is stale");

    {
        LOCK(wallet.cs_wallet);
        wallet.mapTxRequests[hashBlock] = 0;
    }

    if (!ProcessBlock(nullptr, pblock))
        return error("CheckStake() : ProcessBlock, block not accepted");
    return true;
}

void ThreadStakeMiner(CWallet* pwallet)
{
    SetThreadNice(20);
    RenameThread("quarnel-miner");

    // Never filled for proof of stake; returned to the pool when the thread ends.
    CReserveKey reservekey(pwallet);
    bool fTryToSync = true;

    while (true) {
        while (pwallet->IsLocked()) {
            nLastCoinStakeSearchInterval = 0;
            StakerSleep(1000);
        }

        while (true) {
            bool fInitialDownload;
            {
                LOCK(cs_main);
                fInitialDownload = IsInitialBlockDownload();
            }
            if (ConnectedPeers() > 0 && !fInitialDownload)
                break;
            nLastCoinStakeSearchInterval = 0;
            fTryToSync = true;
            StakerSleep(1000);
        }

        if (fTryToSync) {
            fTryToSync = false;
            int64_t nTipTime;
            {
                LOCK(cs_main);
                nTipTime = pindexBest->GetBlockTime();
            }
            if (ConnectedPeers() < STAKE_MIN_PEERS || nTipTime < GetTime() - STAKE_MAX_TIP_AGE) {
                StakerSleep(STAKE_SYNC_WAIT_MILLIS);
                continue;
            }
        }

        int64_t nFees = 0;
        std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey, true, &nFees);
        if (!pblock)
            return;

        if (SignBlock(*pblock, *pwallet, nFees)) {
            SetThreadNice(0);
            CheckStake(pblock.get(), *pwallet);
            SetThreadNice(20);
            StakerSleep(500);
        } else {
            StakerSleep(nMinerSleep);
        }
    }
}
