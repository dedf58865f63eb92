// The queue of input checks and block connection on the script threads: the queue alone
// (the lowest failing check decides, whatever the timing; every check below it runs; the
// caller finishes what stopped workers left), then whole blocks through ProcessBlock on
// the regression-test network, where every signature is checked: large blocks with one
// bad signature, a reorganisation through such a block, and randomized blocks whose
// outcome must be the one of checking every input in order.
#include "checkqueue.h"

#include "interpreter.h"
#include "pow.h"
#include "test/blockchain_harness.h"
#include "test/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace checkqueue_test {

// A check that records its runs, answers fPass, and may take a little time so that the
// threads interleave differently from run to run.
struct CountingCheck {
    std::atomic<int>* pnRuns = nullptr;
    bool fPass = true;
    int nSpinMicros = 0;

    bool operator()()
    {
        if (nSpinMicros > 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(nSpinMicros);
            while (std::chrono::steady_clock::now() < end) {
            }
        }
        pnRuns->fetch_add(1);
        return fPass;
    }
};

// The number of the check the control reports as failed, -1 when none.
long FailedIndex(const CountingCheck* pfailed, const std::vector<std::atomic<int>>& vRuns)
{
    if (!pfailed)
        return -1;
    return pfailed->pnRuns - vRuns.data();
}

} // namespace checkqueue_test

using namespace checkqueue_test;

TEST(CheckQueueTest, LowestFailureDecidesWhateverTheTimingAndEveryCheckBelowItRuns)
{
    std::mt19937 rng(5701);
    for (int nWorkers : {0, 1, 3, 7}) {
        CCheckQueue<CountingCheck> queue("cqtest");
        queue.Start(nWorkers);
        EXPECT_EQ(queue.Workers(), nWorkers);
        for (int nRound = 0; nRound < 12; nRound++) {
            const size_t nChecks = 150;
            std::vector<std::atomic<int>> vRuns(nChecks);
            std::set<size_t> setFailing;
            const int nFailing = (int)(rng() % 5); // 0: every check passes
            for (int i = 0; i < nFailing; i++)
                setFailing.insert(rng() % nChecks);
            long nExpected = setFailing.empty() ? -1 : (long)*setFailing.begin();

            const CountingCheck* pfailed = nullptr;
            {
                CCheckQueueControl<CountingCheck> control(queue);
                size_t nQueued = 0;
                while (nQueued < nChecks) {
                    std::vector<CountingCheck> vChecks;
                    const size_t nChunk = std::min<size_t>(1 + rng() % 20, nChecks - nQueued);
                    for (size_t i = nQueued; i < nQueued + nChunk; i++)
                        vChecks.push_back(CountingCheck{&vRuns[i], !setFailing.count(i), (int)(rng() % 40)});
                    nQueued += nChunk;
                    control.Add(std::move(vChecks));
                }
                pfailed = control.Wait();
                EXPECT_EQ(control.Wait(), pfailed); // the answer stays
                EXPECT_EQ(FailedIndex(pfailed, vRuns), nExpected) << nWorkers << " workers, round " << nRound;
                EXPECT_EQ(control.HasFailed(), nExpected >= 0);
            }
            for (size_t i = 0; i < nChecks; i++) {
                // Below the first failure every check ran, and no check ran twice.
                if (nExpected < 0 || (long)i <= nExpected)
                    EXPECT_EQ(vRuns[i].load(), 1) << i;
                else
                    EXPECT_LE(vRuns[i].load(), 1) << i;
            }
        }
        queue.Stop();
        EXPECT_EQ(queue.Workers(), 0);
    }
}

TEST(CheckQueueTest, StoppedWorkersLeaveTheRestToTheCaller)
{
    CCheckQueue<CountingCheck> queue("cqtest");
    queue.Start(3);
    std::vector<std::atomic<int>> vRuns(200);
    CCheckQueueControl<CountingCheck> control(queue);
    std::vector<CountingCheck> vChecks;
    for (std::atomic<int>& nRuns : vRuns)
        vChecks.push_back(CountingCheck{&nRuns, true, 200});
    control.Add(std::move(vChecks));
    queue.Stop();
    EXPECT_EQ(queue.Workers(), 0);
    EXPECT_EQ(control.Wait(), nullptr);
    for (std::atomic<int>& nRuns : vRuns)
        EXPECT_EQ(nRuns.load(), 1);
}

TEST(CheckQueueTest, DestroyingARoundWaitsForItsChecks)
{
    CCheckQueue<CountingCheck> queue("cqtest");
    queue.Start(2);
    std::vector<std::atomic<int>> vRuns(50);
    {
        CCheckQueueControl<CountingCheck> control(queue);
        std::vector<CountingCheck> vChecks;
        for (std::atomic<int>& nRuns : vRuns)
            vChecks.push_back(CountingCheck{&nRuns, true, 300});
        control.Add(std::move(vChecks));
    }
    for (std::atomic<int>& nRuns : vRuns)
        EXPECT_EQ(nRuns.load(), 1);
}

TEST(CheckQueueTest, OneRoundAtATime)
{
    CCheckQueue<CountingCheck> queue("cqtest");
    queue.Start(2);
    std::atomic<bool> fFirstOpen{false};
    std::atomic<bool> fSecondOpen{false};
    bool fSecondOpenedTooEarly = true;
    std::thread first([&] {
        CCheckQueueControl<CountingCheck> control(queue);
        fFirstOpen = true;
        // Give the second round every chance to open while this one is open.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fSecondOpenedTooEarly = fSecondOpen.load();
    });
    while (!fFirstOpen)
        std::this_thread::yield();
    {
        CCheckQueueControl<CountingCheck> control(queue);
        fSecondOpen = true;
    }
    first.join();
    EXPECT_FALSE(fSecondOpenedTooEarly);
}

TEST(CheckQueueTest, ParOptionGivesTheNumberOfScriptThreads)
{
    const int nCores = (int)std::max(1u, std::thread::hardware_concurrency());
    struct Case {
        int64_t nPar;
        int nThreads;
    };
    const Case cases[] = {
        {0, std::min(nCores, 16)}, {-3, std::min(nCores, 16)}, {1, 1}, {2, 2}, {8, 8}, {16, 16}, {17, 16}, {1000000, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptCheckThreadsFromOption(c.nPar), c.nThreads) << c.nPar;

    const int nThreadsBefore = ScriptCheckQueue().Workers() + 1;
    StartScriptCheckThreads(3);
    EXPECT_EQ(ScriptCheckQueue().Workers(), 2);
    StartScriptCheckThreads(1);
    EXPECT_EQ(ScriptCheckQueue().Workers(), 0);
    StartScriptCheckThreads(4);
    StopScriptCheckThreads();
    EXPECT_EQ(ScriptCheckQueue().Workers(), 0);
    StartScriptCheckThreads(nThreadsBefore);
}

// ---------------------------------------------------------------------------------------
// Blocks

namespace checkqueue_test {

// What a refused (or accepted) block left: the result, the errors of the input and block
// checks (first line of each), and the scores.
struct BlockOutcome {
    bool fAccepted = false;
    std::vector<std::string> vErrors;
    int nBlockScore = 0;
    std::vector<int> vTxScores;

    bool operator==(const BlockOutcome& other) const
    {
        return fAccepted == other.fAccepted && vErrors == other.vErrors && nBlockScore == other.nBlockScore &&
               vTxScores == other.vTxScores;
    }
};

std::ostream& operator<<(std::ostream& os, const BlockOutcome& outcome)
{
    os << (outcome.fAccepted ? "accepted" : "refused") << ", block score " << outcome.nBlockScore << ", tx scores [";
    for (int n : outcome.vTxScores)
        os << n << " ";
    os << "], errors:";
    for (const std::string& str : outcome.vErrors)
        os << "\n  " << str;
    return os;
}

// The input and block check errors in a log text, in order.
std::vector<std::string> InputErrors(const std::string& strLog)
{
    std::vector<std::string> vErrors;
    std::istringstream ss(strLog);
    for (std::string strLine; std::getline(ss, strLine);) {
        for (const char* pszPrefix : {"ERROR: ConnectInputs() : ", "ERROR: FetchInputs() : ", "ERROR: ConnectBlock() : "}) {
            if (strLine.compare(0, strlen(pszPrefix), pszPrefix) == 0)
                vErrors.push_back(strLine.substr(strlen("ERROR: ")));
        }
    }
    return vErrors;
}

// The number of script threads on all cores of this machine.
int AllCores()
{
    return ScriptCheckThreadsFromOption(0);
}

// A spendable output of the harness key.
struct CheckqueueCoin {
    CTransaction txFrom;
    unsigned int n;
    COutPoint Prevout() const { return COutPoint(txFrom.GetHash(), n); }
    int64_t Value() const { return txFrom.vout[n].nValue; }
};

// Flips a bit of the signature's S: still a well-formed signature, but not the key's
// over this transaction. What follows the signature (a public key) stays.
void SpoilSignature(CTxIn& txin)
{
    CScript::const_iterator pc = txin.scriptSig.begin();
    opcodetype opcode;
    std::vector<unsigned char> vchSig;
    ASSERT_TRUE(txin.scriptSig.GetOp(pc, opcode, vchSig));
    ASSERT_GE(vchSig.size(), 9u);
    vchSig[vchSig.size() - 2] ^= 0x01;
    CScript scriptSig;
    scriptSig << vchSig;
    scriptSig.insert(scriptSig.end(), pc, CScript::const_iterator(txin.scriptSig.end()));
    txin.scriptSig = scriptSig;
}

// The test network (no checkpoints: every signature of a block is checked), its pre-mined
// chain and proof-of-stake blocks on it. The coins the tests spend pay the key's
// pay-to-key-hash script, which the harness never stakes, so a block's kernel never
// collides with them.
class CheckQueueBlockTest : public harness::BlockChainHarness
{
protected:
    CheckQueueBlockTest() : BlockChainHarness(CChainParams::TEST_NETWORK) {}

    void SetUp() override
    {
        nThreadsBefore = ScriptCheckQueue().Workers() + 1;
        BlockChainHarness::SetUp();
        MinePreminedTestNetChain();
        scriptCoins = GetScriptForDestination(key.GetPubKey().GetID());
    }

    void TearDown() override
    {
        StartScriptCheckThreads(nThreadsBefore);
        BlockChainHarness::TearDown();
    }

    // The script threads the process ran with before the test (see test_main.cpp).
    int nThreadsBefore = 1;

    // A proof-of-stake block on the tip holding txFanOut, which spends a mature pre-mined
    // output (not the block's kernel) into nOutputs coins; the entry.
    CBlockIndex* FanOut(int nOutputs)
    {
        const CBlockIndex* pprev = Tip();
        const COutPoint kernel = NewPoSBlock(pprev).vtx[1].vin[0].prevout;
        const harness::StakeCandidate* pspend = nullptr;
        const std::vector<harness::StakeCandidate> vOutputs = KeyOutputs(pprev);
        for (const harness::StakeCandidate& c : vOutputs)
            if (c.txPrev.IsCoinBase() && pprev->nHeight + 1 - c.nHeight >= nCoinbaseMaturity && !(c.prevout == kernel))
                pspend = &c;
        EXPECT_NE(pspend, nullptr);
        if (!pspend)
            return nullptr;
        CTransaction tx;
        tx.nTime = pprev->nTime + 1;
        tx.vin.push_back(CTxIn(pspend->prevout));
        const int64_t nPart = (pspend->txPrev.vout[pspend->prevout.n].nValue - MIN_TX_FEE) / nOutputs;
        for (int n = 0; n < nOutputs; n++)
            tx.vout.push_back(CTxOut(nPart, scriptCoins));
        EXPECT_TRUE(SignSignature(keystore, pspend->txPrev, tx, 0));
        CBlock block = NewPoSBlock(pprev, {tx});
        EXPECT_EQ(block.vtx[1].vin[0].prevout, kernel);
        EXPECT_TRUE(Submit(block));
        txFanOut = tx;
        return Index(block);
    }

    // Transactions spending coins [nFirst, nFirst + nCount) of the fan-out, nPerTx
    // inputs each, one output each, signed.
    std::vector<CTransaction> SpendFanOut(int nFirst, int nCount, int nPerTx, uint32_t nTime)
    {
        std::vector<CTransaction> vtx;
        for (int i = nFirst; i < nFirst + nCount; i += nPerTx) {
            CTransaction tx;
            tx.nTime = nTime;
            int64_t nValueIn = 0;
            for (int n = i; n < std::min(i + nPerTx, nFirst + nCount); n++) {
                tx.vin.push_back(CTxIn(txFanOut.GetHash(), n));
                nValueIn += txFanOut.vout[n].nValue;
            }
            tx.vout.push_back(CTxOut(nValueIn - MIN_TX_FEE, scriptCoins));
            for (unsigned int n = 0; n < tx.vin.size(); n++)
                EXPECT_TRUE(SignSignature(keystore, txFanOut, tx, n));
            vtx.push_back(tx);
        }
        return vtx;
    }


    // A proof-of-stake block on pprev holding vtx, its kernel searched from nSlot * 1000
    // seconds after pprev on (blocks with the same transactions then differ, and branches
    // never share a stake).
    CBlock BlockOf(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, uint32_t nSlot)
    {
        return NewPoSBlock(pprev, vtx, pprev->nTime + 1 + nSlot * 1000);
    }

    // Submits the block of BlockOf; its outcome as the log and the scores tell it.
    BlockOutcome SubmitBlockOf(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, uint32_t nSlot,
                               CBlock* pblockOut = nullptr)
    {
        CBlock block = BlockOf(pprev, vtx, nSlot);
        return SubmitForOutcome(block, pblockOut);
    }

    BlockOutcome SubmitForOutcome(CBlock& block, CBlock* pblockOut = nullptr)
    {
        BlockOutcome outcome;
        LogCapture log;
        outcome.fAccepted = Submit(block);
        outcome.vErrors = InputErrors(log.Text());
        outcome.nBlockScore = block.nDoSScore;
        for (const CTransaction& tx : block.vtx)
            outcome.vTxScores.push_back(tx.nDoSScore);
        if (pblockOut)
            *pblockOut = block;
        return outcome;
    }

    // The tip, the stored best block and the fan-out's coins are as before, and none of
    // vtx was recorded.
    void ExpectChainUnchanged(const CBlockIndex* pindexTip, const std::vector<CTransaction>& vtx)
    {
        LOCK(cs_main);
        EXPECT_EQ(pindexBest, pindexTip);
        EXPECT_EQ(hashBestChain, pindexTip->GetBlockHash());
        EXPECT_EQ(nBestHeight, pindexTip->nHeight);
        EXPECT_EQ(pindexTip->pnext, nullptr);
        CTxDB txdb("r");
        uint256 hashStored;
        ASSERT_TRUE(txdb.ReadHashBestChain(hashStored));
        EXPECT_EQ(hashStored, pindexTip->GetBlockHash());
        ExpectFanOutSpent(false);
        for (const CTransaction& tx : vtx) {
            CTxIndex txindexSpend;
            EXPECT_FALSE(txdb.ReadTxIndex(tx.GetHash(), txindexSpend));
        }
    }

    void ExpectFanOutSpent(bool fSpent)
    {
        CTxDB txdb("r");
        CTxIndex txindex;
        ASSERT_TRUE(txdb.ReadTxIndex(txFanOut.GetHash(), txindex));
        for (const CDiskTxPos& pos : txindex.vSpent)
            EXPECT_EQ(pos.IsNull(), !fSpent);
    }

    // Adds proof-of-stake blocks on pprev until a block's log holds strUntil (at most six);
    // the last block's entry and log.
    std::pair<CBlockIndex*, std::string> ExtendUntil(const CBlockIndex* pprev, const std::string& strUntil)
    {
        std::string strLog;
        for (int i = 0; i < 6; i++) {
            CBlock block = NewPoSBlock(pprev);
            LogCapture log;
            Submit(block);
            strLog = log.Text();
            pprev = Index(block);
            if (!pprev || strLog.find(strUntil) != std::string::npos)
                break;
        }
        return {const_cast<CBlockIndex*>(pprev), strLog};
    }

    CScript scriptCoins;
    CTransaction txFanOut;
};

} // namespace checkqueue_test

TEST_F(CheckQueueBlockTest, OneBadSignatureInALargeBlockFailsAlikeOnEveryNumberOfThreads)
{
    const int nInputs = 300;
    const int nPerTx = 10;
    CBlockIndex* pindexFanOut = FanOut(nInputs);
    ASSERT_NE(pindexFanOut, nullptr);
    const std::vector<CTransaction> vtxGood = SpendFanOut(0, nInputs, nPerTx, pindexFanOut->nTime + 1);

    struct Case {
        const char* pszWhere;
        int nInput; // in block order, coinbase aside
    };
    const Case cases[] = {{"first", 0}, {"middle", 155}, {"last", nInputs - 1}};
    uint32_t nExtra = 0;
    for (const Case& c : cases) {
        std::vector<CTransaction> vtx = vtxGood;
        const size_t nTx = (size_t)(c.nInput / nPerTx);
        SpoilSignature(vtx[nTx].vin[c.nInput % nPerTx]);
        ASSERT_TRUE(VerifySignature(txFanOut, vtxGood[nTx], c.nInput % nPerTx, EVAL_BLOCK_FLAGS, 0));
        ASSERT_FALSE(VerifySignature(txFanOut, vtx[nTx], c.nInput % nPerTx, EVAL_BLOCK_FLAGS, 0));
        BlockOutcome expected;
        expected.vErrors = {strprintf("ConnectInputs() : %s VerifySignature failed", vtx[nTx].GetHash().ToString())};
        expected.vTxScores.assign(vtx.size() + 2, 0); // the coinbase and the coinstake first
        expected.vTxScores[nTx + 2] = 100;
        for (int nThreads : {1, 2, AllCores()}) {
            StartScriptCheckThreads(nThreads);
            CBlock blockRefused;
            const BlockOutcome outcome = SubmitBlockOf(pindexFanOut, vtx, ++nExtra, &blockRefused);
            EXPECT_EQ(outcome, expected) << c.pszWhere << " input, " << nThreads << " threads";
            ExpectChainUnchanged(pindexFanOut, vtx);
            // The figures of a connected block are not left on the refused block's entry.
            LOCK(cs_main);
            const CBlockIndex* pindexRefused = Index(blockRefused);
            ASSERT_NE(pindexRefused, nullptr);
            EXPECT_EQ(pindexRefused->nMint, 0) << c.pszWhere << " input, " << nThreads << " threads";
            EXPECT_EQ(pindexRefused->nMoneySupply, 0) << c.pszWhere << " input, " << nThreads << " threads";
        }
    }

    // The same transactions with their signatures intact connect on many threads.
    StartScriptCheckThreads(AllCores());
    const BlockOutcome outcome = SubmitBlockOf(pindexFanOut, vtxGood, ++nExtra);
    EXPECT_TRUE(outcome.fAccepted);
    EXPECT_TRUE(outcome.vErrors.empty()) << outcome;
    EXPECT_EQ(Tip()->pprev, pindexFanOut);
    ExpectFanOutSpent(true);
}

// A stake paying too much is found while script checks may still be running: a bad
// signature anywhere in the block decides the outcome all the same, and without one the
// block is refused for the stake, with its message and score.
TEST_F(CheckQueueBlockTest, OverpaidStakeComesAfterEverySignature)
{
    const int nInputs = 120;
    const int nPerTx = 10;
    CBlockIndex* pindexFanOut = FanOut(nInputs);
    ASSERT_NE(pindexFanOut, nullptr);
    const std::vector<CTransaction> vtxGood = SpendFanOut(0, nInputs, nPerTx, pindexFanOut->nTime + 1);
    const int64_t nCalculated = GetProofOfStakeReward(pindexFanOut, (int64_t)vtxGood.size() * MIN_TX_FEE);
    std::vector<harness::StakeCandidate> vCandidates;
    {
        LOCK(cs_main);
        vCandidates = KeyOutputs(pindexFanOut);
    }

    struct Case {
        const char* pszWhere;
        int nBadInput; // in block order, coinbase and coinstake aside; -1: none
    };
    const Case cases[] = {{"no bad signature", -1}, {"first input", 0}, {"last input", nInputs - 1}};
    uint32_t nExtra = 0;
    for (const Case& c : cases) {
        std::vector<CTransaction> vtx = vtxGood;
        BlockOutcome expected;
        expected.vTxScores.assign(vtx.size() + 2, 0);
        if (c.nBadInput >= 0) {
            const size_t nTx = (size_t)(c.nBadInput / nPerTx);
            SpoilSignature(vtx[nTx].vin[c.nBadInput % nPerTx]);
            expected.vErrors = {strprintf("ConnectInputs() : %s VerifySignature failed", vtx[nTx].GetHash().ToString())};
            expected.vTxScores[nTx + 2] = 100;
        } else {
            expected.vErrors = {strprintf("ConnectBlock() : coinstake pays too much(actual=%d vs calculated=%d)",
                                          nCalculated + 1, nCalculated)};
            expected.nBlockScore = 100;
        }
        for (int nThreads : {1, 2, AllCores()}) {
            StartScriptCheckThreads(nThreads);
            CBlock block = BlockOf(pindexFanOut, vtx, ++nExtra);
            CTransaction& coinstake = block.vtx[1];
            const harness::StakeCandidate* pkernel = nullptr;
            for (const harness::StakeCandidate& candidate : vCandidates)
                if (candidate.prevout == coinstake.vin[0].prevout)
                    pkernel = &candidate;
            ASSERT_NE(pkernel, nullptr);
            coinstake.vout[1].nValue = pkernel->txPrev.vout[pkernel->prevout.n].nValue + nCalculated + 1;
            ASSERT_TRUE(SignSignature(keystore, pkernel->txPrev, coinstake, 0));
            Finish(block);
            const BlockOutcome outcome = SubmitForOutcome(block);
            EXPECT_EQ(outcome, expected) << c.pszWhere << ", " << nThreads << " threads";
            ExpectChainUnchanged(pindexFanOut, vtx);
        }
    }
}

TEST_F(CheckQueueBlockTest, ReorganisationThroughALargeBlock)
{
    const int nInputs = 240;
    CBlockIndex* pindexFanOut = FanOut(nInputs);
    ASSERT_NE(pindexFanOut, nullptr);
    CBlockIndex* pindexTip = MinePoS(2, pindexFanOut);
    ASSERT_NE(pindexTip, nullptr);
    const std::vector<CTransaction> vtxGood = SpendFanOut(0, nInputs, 12, pindexFanOut->nTime + 1);

    // A branch from the fan-out whose first block holds a bad signature in its middle
    // overtakes the tip: the reorganisation fails at that block and the old chain stays.
    uint32_t nSlot = 0;
    for (int nThreads : {1, 2, AllCores()}) {
        StartScriptCheckThreads(nThreads);
        std::vector<CTransaction> vtx = vtxGood;
        SpoilSignature(vtx[10].vin[0]);
        CBlock blockBad;
        EXPECT_TRUE(SubmitBlockOf(pindexFanOut, vtx, ++nSlot, &blockBad).fAccepted); // a side branch: stored only
        ASSERT_NE(Index(blockBad), nullptr);
        const std::string strFailed = strprintf("Reorganize() : ConnectBlock %s failed", blockBad.GetHash().ToString());
        const std::string strLog = ExtendUntil(Index(blockBad), strFailed).second;
        EXPECT_NE(strLog.find(strFailed), std::string::npos) << nThreads << " threads";
        EXPECT_EQ(InputErrors(strLog),
                  std::vector<std::string>{strprintf("ConnectInputs() : %s VerifySignature failed", vtx[10].GetHash().ToString())})
            << nThreads << " threads";
        ExpectChainUnchanged(pindexTip, vtx);
    }

    // With the signatures intact the branch wins, and the fan-out is spent.
    StartScriptCheckThreads(AllCores());
    CBlock blockGood;
    EXPECT_TRUE(SubmitBlockOf(pindexFanOut, vtxGood, ++nSlot, &blockGood).fAccepted);
    const std::string strLog = ExtendUntil(Index(blockGood), "REORGANIZE: done").second;
    EXPECT_NE(strLog.find("REORGANIZE: done"), std::string::npos);
    EXPECT_TRUE(InputErrors(strLog).empty()) << strLog;
    EXPECT_TRUE(Index(blockGood)->IsInMainChain());
    ExpectFanOutSpent(true);

    // And back: the old chain overtakes again, which releases the fan-out.
    ExtendUntil(pindexTip, "REORGANIZE: done");
    EXPECT_FALSE(Index(blockGood)->IsInMainChain());
    EXPECT_TRUE(pindexTip->IsInMainChain());
    ExpectFanOutSpent(false);
}

namespace checkqueue_test {

// One transaction of a planned block and what is wrong with it.
struct PlannedTx {
    CTransaction tx;
    std::vector<CheckqueueCoin> vInputs; // the coin each input spends (any coin for nOutOfRange)
    int nOutOfRange = -1;                // an input naming an output its transaction lacks
    unsigned int nOutOfRangeOutputs = 0; // the outputs that transaction has
    int nDoubleSpend = -1;               // an input spending what an earlier transaction spends
    std::set<int> setBadSignatures;
    bool fOverspend = false;

    // Puts an input in at position n, moving the faults of later inputs along.
    void InsertInput(int n, const CTxIn& txin, const CheckqueueCoin& coin)
    {
        tx.vin.insert(tx.vin.begin() + n, txin);
        vInputs.insert(vInputs.begin() + n, coin);
        std::set<int> setShifted;
        for (int i : setBadSignatures)
            setShifted.insert(i >= n ? i + 1 : i);
        setBadSignatures = setShifted;
        if (nOutOfRange >= n)
            nOutOfRange++;
        if (nDoubleSpend >= n)
            nDoubleSpend++;
    }

    // At position n, an input naming the output just past the end of coin's transaction.
    void AddOutOfRange(int n, const CheckqueueCoin& coin)
    {
        InsertInput(n, CTxIn(coin.txFrom.GetHash(), (unsigned int)coin.txFrom.vout.size()), coin);
        nOutOfRange = n;
        nOutOfRangeOutputs = (unsigned int)coin.txFrom.vout.size();
    }

    // At position n, input i of an earlier transaction of the block again.
    void AddDoubleSpend(int n, const PlannedTx& earlier, int i)
    {
        InsertInput(n, earlier.tx.vin[i], earlier.vInputs[i]);
        nDoubleSpend = n;
    }
};

// A transaction over the last nIn coins of vAvailable (which it takes), dated nTime.
PlannedTx PlanTx(std::vector<CheckqueueCoin>& vAvailable, int nIn, uint32_t nTime)
{
    PlannedTx p;
    p.tx.nTime = nTime;
    for (int i = 0; i < nIn && !vAvailable.empty(); i++) {
        p.tx.vin.push_back(CTxIn(vAvailable.back().Prevout()));
        p.vInputs.push_back(vAvailable.back());
        vAvailable.pop_back();
    }
    return p;
}

// The outputs (nOut to scriptCoins, all the inputs are worth less a fee, or one unit
// more than they are worth when overspending), the signatures, then the bad ones.
void FinishPlannedTx(PlannedTx& p, int nOut, const CKeyStore& keystore, const CScript& scriptCoins)
{
    p.setBadSignatures.erase(p.nOutOfRange); // that input carries no signature
    int64_t nValueIn = 0;
    for (int i = 0; i < (int)p.vInputs.size(); i++)
        if (i != p.nOutOfRange)
            nValueIn += p.vInputs[i].Value();
    const int64_t nValueOut = p.fOverspend ? nValueIn + 1 : nValueIn - MIN_TX_FEE;
    p.tx.vout.clear();
    for (int o = 0; o < nOut; o++)
        p.tx.vout.push_back(CTxOut(nValueOut / nOut + (o == 0 ? nValueOut % nOut : 0), scriptCoins));
    for (unsigned int i = 0; i < p.tx.vin.size(); i++) {
        if ((int)i != p.nOutOfRange) {
            ASSERT_TRUE(SignSignature(keystore, p.vInputs[i].txFrom, p.tx, i));
        }
    }
    for (int i : p.setBadSignatures)
        SpoilSignature(p.tx.vin[i]);
}

// The outcome of checking the block's inputs one by one in order: the first failure's
// message and score, or acceptance. A double spend keeps only the start of its message
// (the rest names a position in the block files).
BlockOutcome ExpectedOutcome(const std::vector<PlannedTx>& vPlanned)
{
    BlockOutcome outcome;
    outcome.vTxScores.assign(vPlanned.size() + 2, 0); // the coinbase and the coinstake first
    for (size_t t = 0; t < vPlanned.size(); t++) {
        const PlannedTx& p = vPlanned[t];
        const std::string strHash = p.tx.GetHash().ToString();
        auto Fail = [&](const std::string& strError, int nScore) {
            outcome.vErrors = {strError};
            outcome.vTxScores[t + 2] = nScore;
            return outcome;
        };
        // Fetching the inputs comes first.
        if (p.nOutOfRange >= 0) {
            const COutPoint& prevout = p.tx.vin[p.nOutOfRange].prevout;
            return Fail(strprintf("FetchInputs() : %s prevout.n out of range %d %u %u prev tx %s", strHash, prevout.n,
                                  p.nOutOfRangeOutputs, p.nOutOfRangeOutputs, prevout.hash.ToString()),
                        100);
        }
        // Then, input by input, the double spend and the signature; then the values.
        for (int i = 0; i < (int)p.tx.vin.size(); i++) {
            if (i == p.nDoubleSpend)
                return Fail(strprintf("ConnectInputs() : %s prev tx already used at ", strHash), 0);
            if (p.setBadSignatures.count(i))
                return Fail(strprintf("ConnectInputs() : %s VerifySignature failed", strHash), 100);
        }
        if (p.fOverspend)
            return Fail(strprintf("ConnectInputs() : %s value in < value out", strHash), 100);
    }
    outcome.fAccepted = true;
    return outcome;
}

// What the block was refused for, in the form ExpectedOutcome gives.
void Normalise(BlockOutcome& outcome)
{
    for (std::string& str : outcome.vErrors) {
        const std::string strUsedAt = "prev tx already used at ";
        const size_t nPos = str.find(strUsedAt);
        if (nPos != std::string::npos)
            str.resize(nPos + strUsedAt.size());
    }
}

// A test-network chain with many coins of the key (each of a five-output transaction)
// on its tip.
class CheckQueuePlannedBlockTest : public CheckQueueBlockTest
{
protected:
    void SetUp() override
    {
        CheckQueueBlockTest::SetUp();
        const int nFanOut = 40;
        const CBlockIndex* pindexFanOut = FanOut(nFanOut);
        ASSERT_NE(pindexFanOut, nullptr);
        std::vector<CTransaction> vtx;
        for (int n = 0; n < nFanOut; n++) {
            CTransaction tx;
            tx.nTime = pindexFanOut->nTime + 1;
            tx.vin.push_back(CTxIn(txFanOut.GetHash(), n));
            for (int o = 0; o < 5; o++)
                tx.vout.push_back(CTxOut((txFanOut.vout[n].nValue - MIN_TX_FEE) / 5, scriptCoins));
            ASSERT_TRUE(SignSignature(keystore, txFanOut, tx, 0));
            vtx.push_back(tx);
            for (unsigned int o = 0; o < tx.vout.size(); o++)
                vCoins.push_back(CheckqueueCoin{tx, o});
        }
        ASSERT_TRUE(SubmitBlockOf(pindexFanOut, vtx, 0).fAccepted);
    }

    // Submits the planned transactions in a block on the tip (the nTry-th block tried
    // there) and checks the outcome against checking in order; on acceptance the coins
    // move on, on refusal the chain stays. Whether it was accepted.
    bool SubmitPlanned(const std::vector<PlannedTx>& vPlanned, int nThreads, uint32_t nTry, const std::string& strCase)
    {
        const CBlockIndex* pindexPrev = Tip();
        std::vector<CTransaction> vtx;
        for (const PlannedTx& p : vPlanned)
            vtx.push_back(p.tx);
        const BlockOutcome expected = ExpectedOutcome(vPlanned);
        BlockOutcome outcome = SubmitBlockOf(pindexPrev, vtx, nTry);
        // Also on several threads: a failure found on the connecting thread after a
        // script had already failed on another is not logged.
        EXPECT_LE(outcome.vErrors.size(), 1u) << strCase << ", " << nThreads << " threads";
        Normalise(outcome);
        EXPECT_EQ(outcome, expected) << strCase << ", " << nThreads << " threads";

        if (!outcome.fAccepted) {
            EXPECT_EQ(Tip(), pindexPrev) << strCase;
            CTxDB txdb("r");
            for (const CTransaction& tx : vtx) {
                CTxIndex txindex;
                EXPECT_FALSE(txdb.ReadTxIndex(tx.GetHash(), txindex)) << strCase;
            }
            return false;
        }
        EXPECT_EQ(Tip()->pprev, pindexPrev) << strCase;
        std::set<COutPoint> setSpent;
        for (const CTransaction& tx : vtx)
            for (const CTxIn& txin : tx.vin)
                setSpent.insert(txin.prevout);
        std::vector<CheckqueueCoin> vNext;
        for (const CheckqueueCoin& coin : vCoins)
            if (!setSpent.count(coin.Prevout()))
                vNext.push_back(coin);
        for (const CTransaction& tx : vtx)
            for (unsigned int n = 0; n < tx.vout.size(); n++)
                vNext.push_back(CheckqueueCoin{tx, n});
        vCoins = vNext;
        return true;
    }

    std::vector<CheckqueueCoin> vCoins;
};

} // namespace checkqueue_test

// Blocks of six transactions of eight inputs with two faults: the one met first when
// checking in order decides, whichever thread finds which.
TEST_F(CheckQueuePlannedBlockTest, TheFirstFaultInOrderDecides)
{
    struct Fault {
        enum Kind { BAD_SIGNATURE, DOUBLE_SPEND, OUT_OF_RANGE, OVERSPEND } kind;
        int nTx;
        int nInput; // where the input goes or which signature fails
    };
    struct Case {
        const char* pszName;
        std::vector<Fault> vFaults;
    };
    const Case cases[] = {
        {"signature, later double spend", {{Fault::BAD_SIGNATURE, 1, 0}, {Fault::DOUBLE_SPEND, 4, 3}}},
        {"signature, double spend later in the same transaction", {{Fault::BAD_SIGNATURE, 2, 5}, {Fault::DOUBLE_SPEND, 2, 7}}},
        {"double spend, signature later in the same transaction", {{Fault::DOUBLE_SPEND, 2, 3}, {Fault::BAD_SIGNATURE, 2, 6}}},
        {"signature, overspending transaction", {{Fault::BAD_SIGNATURE, 3, 2}, {Fault::OVERSPEND, 3, 0}}},
        {"signature, later missing output", {{Fault::BAD_SIGNATURE, 1, 7}, {Fault::OUT_OF_RANGE, 4, 0}}},
        {"missing output, later signature", {{Fault::OUT_OF_RANGE, 1, 2}, {Fault::BAD_SIGNATURE, 3, 0}}},
        {"two signatures", {{Fault::BAD_SIGNATURE, 5, 0}, {Fault::BAD_SIGNATURE, 2, 6}}},
        {"last input's signature", {{Fault::BAD_SIGNATURE, 5, 7}}},
    };
    uint32_t nTry = 0;
    for (const Case& c : cases) {
        for (int nThreads : {1, 2, AllCores()}) {
            StartScriptCheckThreads(nThreads);
            std::vector<CheckqueueCoin> vAvailable = vCoins;
            std::vector<PlannedTx> vPlanned;
            for (int t = 0; t < 6; t++)
                vPlanned.push_back(PlanTx(vAvailable, 8, Tip()->nTime + 1));
            for (const Fault& f : c.vFaults) {
                PlannedTx& p = vPlanned[f.nTx];
                switch (f.kind) {
                case Fault::BAD_SIGNATURE:
                    p.setBadSignatures.insert(f.nInput);
                    break;
                case Fault::DOUBLE_SPEND:
                    p.AddDoubleSpend(f.nInput, vPlanned[0], 4);
                    break;
                case Fault::OUT_OF_RANGE:
                    p.AddOutOfRange(f.nInput, vCoins[0]);
                    break;
                case Fault::OVERSPEND:
                    p.fOverspend = true;
                    break;
                }
            }
            for (PlannedTx& p : vPlanned)
                FinishPlannedTx(p, 2, keystore, scriptCoins);
            EXPECT_FALSE(SubmitPlanned(vPlanned, nThreads, ++nTry, c.pszName));
        }
    }
}

TEST_F(CheckQueuePlannedBlockTest, RandomizedBlocksFailAsIfCheckedInOrder)
{
    std::mt19937 rng(20570001);
    auto Rand = [&rng](int nMax) { return (int)(rng() % (unsigned int)nMax); };

    int nAccepted = 0, nRefused = 0;
    // A refused block stays in the block tree with its stake: the next try on the same
    // tip searches its kernel from a later time.
    uint32_t nTriesOnTip = 0;
    for (int nRound = 0; nRound < 40; nRound++) {
        const int nThreads = 1 + Rand(AllCores());
        StartScriptCheckThreads(nThreads);

        std::vector<CheckqueueCoin> vAvailable = vCoins;
        std::shuffle(vAvailable.begin(), vAvailable.end(), rng);
        std::vector<PlannedTx> vPlanned;
        const int nTx = 1 + Rand(10);
        for (int t = 0; t < nTx && !vAvailable.empty(); t++)
            vPlanned.push_back(PlanTx(vAvailable, 1 + Rand(12), Tip()->nTime + 1));

        // Up to four faults, each in a random place; signatures most often.
        const int nFaults = std::max(0, Rand(7) - 2);
        for (int f = 0; f < nFaults; f++) {
            const size_t t = (size_t)Rand((int)vPlanned.size());
            PlannedTx& p = vPlanned[t];
            const int nKind = Rand(20);
            if (nKind < 8) {
                p.setBadSignatures.insert(Rand((int)p.tx.vin.size()));
            } else if (nKind < 12) {
                if (p.nOutOfRange < 0)
                    p.AddOutOfRange(Rand((int)p.tx.vin.size() + 1), vCoins[(size_t)Rand((int)vCoins.size())]);
            } else if (nKind < 17) {
                if (t > 0 && p.nDoubleSpend < 0) {
                    const PlannedTx& earlier = vPlanned[(size_t)Rand((int)t)];
                    const int i = Rand((int)earlier.tx.vin.size());
                    if (i != earlier.nOutOfRange && i != earlier.nDoubleSpend)
                        p.AddDoubleSpend(Rand((int)p.tx.vin.size() + 1), earlier, i);
                }
            } else {
                p.fOverspend = true;
            }
        }
        for (PlannedTx& p : vPlanned)
            FinishPlannedTx(p, 1 + Rand(3), keystore, scriptCoins);

        if (SubmitPlanned(vPlanned, nThreads, nTriesOnTip++, strprintf("round %d", nRound))) {
            nAccepted++;
            nTriesOnTip = 0;
        } else {
            nRefused++;
        }
    }
    // The seed gives both kinds of blocks.
    EXPECT_GT(nAccepted, 5);
    EXPECT_GT(nRefused, 5);
}

TEST(ParallelForTest, RunsEachItemOnceAndHandsOnTheFirstException)
{
    for (size_t nHelpers : {0, 1, 3}) {
        std::vector<std::atomic<int>> vRuns(500);
        CParallelFor(vRuns.size(), nHelpers, [&](size_t i) { vRuns[i]++; }).Wait();
        for (size_t i = 0; i < vRuns.size(); i++)
            ASSERT_EQ(vRuns[i].load(), 1) << "item " << i << " with " << nHelpers << " helpers";

        CParallelFor failing(100, nHelpers, [](size_t i) {
            if (i == 7)
                throw std::runtime_error("item 7");
        });
        EXPECT_THROW(failing.Wait(), std::runtime_error) << nHelpers << " helpers";
    }
}
