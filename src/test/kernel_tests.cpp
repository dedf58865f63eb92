// The proof-of-stake kernel: selection sections, the stake modifier lottery on scripted
// chains of index entries, the second modifier, the coinstake timestamp rule, kernel
// hash preimages and targets, and the coinstake and staker checks against outputs
// written to real block files and the index database.
#include "kernel.h"

#include "bignum.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "core.h"
#include "hash.h"
#include "key.h"
#include "keystore.h"
#include "script.h"
#include "sign.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "version.h"

#include "test/chain_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace chain_test;

namespace {

// Little-endian byte writers for hand-built hash preimages.
void Put32(std::vector<unsigned char>& v, uint32_t n)
{
    // The low byte goes first whatever the machine's own byte order: 0x01020304 is appended as 04
    // 03 02 01.
    for (int i = 0; i < 4; i++)
        v.push_back((unsigned char)(n >> (8 * i)));
}

void Put64(std::vector<unsigned char>& v, uint64_t n)
{
    for (int i = 0; i < 8; i++)
        v.push_back((unsigned char)(n >> (8 * i)));
}

void Put256(std::vector<unsigned char>& v, const uint256& n)
{
    // The bytes go in as they lie in memory, with no length prefix, so the call adds exactly 32
    // bytes. The size checks in the tests below count on that.
    v.insert(v.end(), n.begin(), n.end());
}

uint256 HashBytes(const std::vector<unsigned char>& v)
{
    return Hash(v.begin(), v.end());
}

// A uint256 from its bytes in memory order: value b0 + 256 * b1 + ...
uint256 HashWithBytes(std::initializer_list<std::pair<int, unsigned char>> bytes)
{
    // Bytes that are not listed stay zero, so a caller names just the ones that matter. The first
    // of each pair must lie in 0..31, as nothing here checks the index.
    uint256 hash;
    for (const auto& b : bytes)
        hash.begin()[b.first] = b.second;
    return hash;
}

// Restores fDebug when a test leaves.
struct DebugFlagGuard {
    // The flag is read when the guard is constructed, so the guard must be declared before the
    // test changes fDebug. The destructor also runs when an ASSERT leaves the test early.
    bool fSaved = fDebug;
    ~DebugFlagGuard() { fDebug = fSaved; }
};

// ---------------------------------------------------------------------------------------
// Selection sections

TEST(KernelSectionTest, SectionsAndTheirSum)
{
    struct Row {
        int nSection;
        int64_t nSeconds;
    };
    // The expected seconds fit 600 * 63 / (63 + 2 * (63 - n)) rounded down. Section 0 gives 37800
    // / 189 = 200, section 1 gives 37800 / 187 = 202 and section 63 gives 37800 / 63 = 600, three
    // times the first.
    const Row rows[] = {{0, 200},  {1, 202},  {2, 204},  {3, 206},  {4, 208},  {5, 211},  {6, 213},  {7, 216},
                        {56, 490}, {57, 504}, {58, 517}, {59, 532}, {60, 547}, {61, 564}, {62, 581}, {63, 600}};
    for (const Row& row : rows)
        EXPECT_EQ(GetStakeModifierSelectionIntervalSection(row.nSection), row.nSeconds) << "section " << row.nSection;
    // This is the sum of all 64 sections after each was rounded down. The constant S below and the
    // full selection test use the same number, so a change here moves their candidate ranges too.
    EXPECT_EQ(GetStakeModifierSelectionInterval(), 21135);
    // Sections never shrink as the number grows, which also covers the sections from 8 to 55 that
    // the table skips.
    for (int n = 1; n < 64; n++)
        EXPECT_GE(GetStakeModifierSelectionIntervalSection(n), GetStakeModifierSelectionIntervalSection(n - 1));
}

TEST(KernelSectionTest, ConstantsOfTheRules)
{
    // The tests below write these values as plain numbers: 600 in the interval arithmetic, 21600
    // and 21599 around the age rule, 120 in the depth rows. A changed rule shows up here first.
    EXPECT_EQ(nStakeMinAge, 21600u);
    EXPECT_EQ(nModifierInterval, 600u);
    EXPECT_EQ(nStakeMinConfirmations, 120);
    EXPECT_EQ(STAKE_TIMESTAMP_MASK, 15u);
}

TEST(KernelSectionDeathTest, SectionOutsideTheRangeStops)
{
    // The second argument is a pattern matched against what the dying child process prints, here
    // the text of the failed assertion. The two calls sit just past either end of the range 0..63.
    EXPECT_DEATH(GetStakeModifierSelectionIntervalSection(64), "nSection >= 0 && nSection < 64");
    EXPECT_DEATH(GetStakeModifierSelectionIntervalSection(-1), "nSection >= 0 && nSection < 64");
}

// ---------------------------------------------------------------------------------------
// The 64-bit stake modifier on scripted chains

// One entry of a scripted chain; the first entry is the genesis, the last the parent of
// the block whose modifier is computed.
struct ScriptedEntry {
    unsigned int nTime;
    // The bit this entry adds to the new modifier when a round selects it; round r puts it at bit
    // r.
    unsigned int nEntropyBit;
    bool fGenerated = false; // carries a generated modifier
    // Stored on the entry whether or not fGenerated is set. The scripts give a value only to
    // entries that carry a generated modifier.
    uint64_t nModifier = 0;
    bool fProofOfStake = false;
    uint256 hash = uint256();      // 0: TestBlockHash(height)
    uint256 hashProof = uint256(); // 0: TestBlockHash(height, 7)
};

// Files the entries in order, each on top of the one before, and returns them by height, so back()
// is the parent to pass to ComputeNextStakeModifier. An empty script returns an empty vector and
// files nothing.
std::vector<CBlockIndex*> FileScriptedChain(const std::vector<ScriptedEntry>& vEntries)
{
    std::vector<CBlockIndex*> vChain;
    CBlockIndex* pprev = nullptr;
    for (size_t i = 0; i < vEntries.size(); i++) {
        const ScriptedEntry& e = vEntries[i];
        // A zero hash means "not given", so a script cannot ask for a real zero hash. The default
        // depends on the height alone, which keeps the results the same from run to run.
        const uint256 hash = e.hash != uint256() ? e.hash : TestBlockHash(i);
        CBlockIndex* pindex = AddIndexEntry(hash, pprev, e.nTime, 0x207fffff, e.fProofOfStake);
        // The proof is one of the two inputs of the selection hash, so two entries of the same
        // kind given equal proofs tie in the lottery.
        pindex->hashProof = e.hashProof != uint256() ? e.hashProof : TestBlockHash(i, 7);
        pindex->SetStakeEntropyBit(e.nEntropyBit);
        pindex->SetStakeModifier(e.nModifier, e.fGenerated);
        vChain.push_back(pindex);
        pprev = pindex;
    }
    return vChain;
}

// T0 starts a modifier interval; a parent at T0 + 30000 (also an interval start) has its
// selection interval begin at S = T0 + 8865, so an entry at T0 is no candidate.
const unsigned int T0 = 1546401000;
// No rounding is needed because T0 + 30000 is itself a multiple of 600. Round 0 stops at S + 200
// and round 4 at S + 1020, the sum of the first five sections; entries at S + 21000 or later lie
// beyond even the stop of round 62, S + 20535.
const unsigned int S = T0 + 30000 - 21135;
// Numerically 2, but its first byte in memory is the larger one.
const uint256 hashSmallNumber = HashWithBytes({{0, 0x02}});
// Numerically 2^248, with a zero first byte.
const uint256 hashLargeNumber = HashWithBytes({{31, 0x01}});
// Given to two proof-of-work candidates so that their selection hashes are equal and only their
// order can decide.
const uint256 hashProofShared = HashWithBytes({{0, 0x55}, {17, 0x66}});

// One row of the table: a scripted chain and what must come out for the block after it. nModifier
// and fGenerated are compared only when fOk is true, while the log parts are looked for in both
// outcomes.
struct ModifierCase {
    const char* name;
    std::vector<ScriptedEntry> chain;
    bool fOk;
    uint64_t nModifier;
    bool fGenerated;
    std::vector<std::string> vLog; // lines or parts of lines the log must hold
};

// Googletest finds this overload by its name and prints the case by it; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const ModifierCase& c, std::ostream* os)
{
    *os << c.name;
}

class StakeModifierTest : public ChainTestingSetup, public ::testing::WithParamInterface<ModifierCase>
{
};

TEST_P(StakeModifierTest, ScriptedChain)
{
    const ModifierCase& c = GetParam();
    const std::vector<CBlockIndex*> vChain = FileScriptedChain(c.chain);
    // An empty script stands for computing the genesis block's own modifier, which has no parent.
    const CBlockIndex* pindexPrev = vChain.empty() ? nullptr : vChain.back();
    // The three outputs start with values the case does not expect, the flags as the opposite of
    // the expected ones. A call that succeeds but forgets to write one of them therefore fails the
    // comparison.
    uint64_t nModifier = 0xdeadbeef;
    bool fGenerated = !c.fGenerated;
    bool fOk = !c.fOk;
    // The call runs inside the lambda with the "stakemodifier" debug category on, and the text
    // logged meanwhile comes back as the result. The other outputs leave through the captured
    // references.
    const std::string strLog =
        WithDebugLog("stakemodifier", [&]() { fOk = ComputeNextStakeModifier(pindexPrev, nModifier, fGenerated); });
    EXPECT_EQ(fOk, c.fOk);
    if (c.fOk) {
        EXPECT_EQ(nModifier, c.nModifier) << std::hex << nModifier;
        EXPECT_EQ(fGenerated, c.fGenerated);
    }
    // Each string may match anywhere in the log, so extra lines do no harm and the order of the
    // lines is not checked here.
    for (const std::string& str : c.vLog)
        EXPECT_NE(strLog.find(str), std::string::npos) << "missing \"" << str << "\" in\n" << strLog;
}

// Expected modifiers follow from the order of selection, with round r giving bit r. Picks with
// bits 1, 0, 1, 1, 0 make 1 + 4 + 8 = 0x0D. In the case of equal selection hashes the bits in time
// order are 1, 0, 0: taking the earlier entry first gives 0x1, while taking the later one first
// would give 0x2. The two cases of equal times swap the bits and keep the hashes, so a comparison
// by memory bytes would fail both.
INSTANTIATE_TEST_SUITE_P(
    Kernel, StakeModifierTest,
    ::testing::Values(
        ModifierCase{"genesis", {}, true, 0, true, {}},
        ModifierCase{"same interval carries the last modifier",
                     {{T0, 1, true, 0x1234}, {T0 + 100, 0}, {T0 + 599, 1}},
                     true,
                     0x1234,
                     false,
                     {"ComputeNextStakeModifier: prev modifier=0x0000000000001234 time=2019-01-02 03:50:00 UTC\n"}},
        ModifierCase{"next interval generates from every candidate",
                     {{T0, 1, true, 0x1234}, {T0 + 600, 1}},
                     true,
                     0x3,
                     true,
                     {"ComputeNextStakeModifier: selection height [0, 1] map WW\n",
                      "ComputeNextStakeModifier: new modifier=0x0000000000000003 time=2019-01-02 04:00:00 UTC\n",
                      "ComputeNextStakeModifier: selected round 0 stop=", "height=0 bit=1\n"}},
        // All candidates lie after every round's stop time, so round r takes the r-th in time
        // order whatever the hashes; five candidates set five bits and no more.
        ModifierCase{"fewer than 64 candidates set as many bits",
                     {{T0, 1, true, 0x1234},
                      {S + 21000, 1},
                      {S + 21010, 0},
                      {S + 21020, 1},
                      {S + 21030, 1},
                      {T0 + 30000, 0}},
                     true,
                     0x0D,
                     true,
                     {"ComputeNextStakeModifier: selection height [1, 5] map WWWWW\n",
                      "ComputeNextStakeModifier: selected round 4 stop=2019-01-02 06:34:45 UTC height=5 bit=0\n"}},
        ModifierCase{"the walk stops at the first entry before the interval start",
                     {{T0, 1, true, 0x1234}, {S - 1, 1}, {S + 21000, 0}, {S + 21001, 0}, {T0 + 30000, 0}},
                     true,
                     0x0,
                     true,
                     {"ComputeNextStakeModifier: selection height [2, 4] map WWW\n"}},
        ModifierCase{"equal times order by hash as a number",
                     {{T0, 1, true, 0x1234},
                      {S + 21000, 1, false, 0, false, hashSmallNumber},
                      {S + 21000, 0, false, 0, false, hashLargeNumber}},
                     true,
                     0x1,
                     true,
                     {}},
        ModifierCase{"equal times order by hash as a number, reversed",
                     {{T0, 1, true, 0x1234},
                      {S + 21000, 0, false, 0, false, hashSmallNumber},
                      {S + 21000, 1, false, 0, false, hashLargeNumber}},
                     true,
                     0x2,
                     true,
                     {}},
        ModifierCase{"equal selection hashes keep the earlier candidate",
                     {{T0, 1, true, 0x1234},
                      {S + 10, 1, false, 0, false, uint256(), hashProofShared},
                      {S + 20, 0, false, 0, false, uint256(), hashProofShared},
                      {T0 + 30000, 0}},
                     true,
                     0x1,
                     true,
                     {}},
        ModifierCase{"proof-of-stake entries are marked in the map",
                     {{T0, 1, true, 0x1234},
                      {S - 100, 0, false, 0, true},
                      {S + 21000, 1, false, 0, true},
                      {S + 21010, 0},
                      {T0 + 30000, 1, false, 0, true}},
                     true,
                     0x5,
                     true,
                     {"ComputeNextStakeModifier: selection height [2, 4] map SWS\n"}},
        ModifierCase{"no generated modifier down to the genesis",
                     {{T0, 1}, {T0 + 64, 1}, {T0 + 30000, 1}},
                     false,
                     0,
                     false,
                     {"ERROR: GetLastStakeModifier: no generation at genesis block\n",
                      "ERROR: ComputeNextStakeModifier: unable to get last modifier\n"}}),
    [](const ::testing::TestParamInfo<ModifierCase>& info) {
        // Googletest accepts only letters, digits and underscores in a parameter name, and names
        // must stay distinct after the replacement. The cast to unsigned char matters because
        // isalnum is undefined for negative values.
        std::string str = info.param.name;
        for (char& ch : str)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return str;
    });

// A fixture for tests that build their own chains; the parameterised one above can only run with a
// table row.
class StakeModifierChainTest : public ChainTestingSetup
{
};

// The selection hash over (hashProof, previous modifier), as the test computes it.
uint256 SelectionHash(const uint256& hashProof, uint64_t nModifierPrev, bool fProofOfStake)
{
    // The preimage is the 32 proof bytes followed by the previous modifier as 8 little-endian
    // bytes, 40 in all.
    std::vector<unsigned char> v;
    Put256(v, hashProof);
    Put64(v, nModifierPrev);
    EXPECT_EQ(v.size(), 40u);
    uint256 hash = HashBytes(v);
    // Dropping 32 bits divides the hash by 2^32. The lowest hash wins a round, so this gives
    // proof-of-stake entries a very large advantage over proof-of-work ones.
    if (fProofOfStake)
        hash >>= 32;
    return hash;
}

TEST_F(StakeModifierChainTest, ProofOfStakeWinsByTheShiftedHash)
{
    // Two candidates inside round 0: find proofs for which the proof-of-work candidate has
    // the lower unshifted hash, so only the shift lets the proof-of-stake one win.
    const uint64_t nPrev = 0x1234;
    uint256 hashProofWork, hashProofStake;
    // Each n gives a fresh pair of proofs, and about half of all pairs have the wanted order, so
    // the loop ends after a few tries.
    for (unsigned int n = 1;; n++) {
        hashProofWork = TestBlockHash(n, 100);
        hashProofStake = TestBlockHash(n, 200);
        // Both hashes are taken unshifted here. With the stake hash the larger of the two, a
        // selection without the shift would pick the proof-of-work entry.
        if (SelectionHash(hashProofStake, nPrev, false) > SelectionHash(hashProofWork, nPrev, false))
            break;
    }
    // Checks the other half of the setup: once shifted, the stake hash is below 2^224 and must
    // undercut the work hash. The loop alone does not ensure this.
    ASSERT_LT(SelectionHash(hashProofStake, nPrev, true), SelectionHash(hashProofWork, nPrev, false));
    // Both candidates lie before the stop of round 0 at S + 200, so they compete by hash. The
    // parent lies far beyond it and cannot take part in that round.
    const std::vector<CBlockIndex*> vChain = FileScriptedChain({{T0, 1, true, nPrev},
                                                                {S + 10, 0, false, 0, false, uint256(), hashProofWork},
                                                                {S + 20, 1, false, 0, true, uint256(), hashProofStake},
                                                                {T0 + 30000, 0}});
    uint64_t nModifier = 0;
    bool fGenerated = false;
    // If the proof-of-work entry won round 0, the stake entry's bit 1 would land in round 1 and
    // the modifier would be 0x2 in place of 0x1.
    ASSERT_TRUE(ComputeNextStakeModifier(vChain.back(), nModifier, fGenerated));
    // Round 0 takes the proof-of-stake entry (bit 1), round 1 the other, round 2 the parent.
    EXPECT_EQ(nModifier, 0x1u);
    EXPECT_TRUE(fGenerated);
}

TEST_F(StakeModifierChainTest, CandidateWithoutIndexEntryFails)
{
    // The chain supplies a generated modifier and one candidate that is filed, at S + 100, so the
    // failure can come only from the stray parent.
    std::vector<CBlockIndex*> vChain = FileScriptedChain({{T0, 1, true, 0x1234}, {S + 100, 1}});
    // An entry whose hash is not filed in the block index.
    const uint256 hashStray = TestBlockHash(99);
    // The entry lives on the stack and is linked to the chain by hand. Walking back through pprev
    // works from it, but looking up its hash in the block index finds nothing.
    CBlockIndex stray;
    stray.pprev = vChain.back();
    stray.nHeight = 2;
    stray.nTime = T0 + 30000;
    // The entry holds only a pointer to its hash, so hashStray must outlive it; declared first, it
    // is destroyed last.
    stray.phashKey = &hashStray;
    // Capturing starts after the chain is built, so only the messages of the call under test are
    // recorded.
    LogCapture log;
    uint64_t nModifier = 0;
    bool fGenerated = true;
    EXPECT_FALSE(ComputeNextStakeModifier(&stray, nModifier, fGenerated));
    EXPECT_TRUE(log.Contains("ERROR: SelectBlockFromCandidates: failed to find block index for candidate block " +
                             hashStray.ToString() + "\n"));
    // The error names round 0 although the filed candidate at S + 100 lies within that round's
    // stop. The lookup of the stray thus fails before its late time could rule it out.
    EXPECT_TRUE(log.Contains("ERROR: ComputeNextStakeModifier: unable to select block at round 0\n"));
}

// Files a block on pprev as AddToBlockIndex does with the modifiers.
CBlockIndex* AddBlockWithModifiers(const uint256& hash, CBlockIndex* pprev, unsigned int nTime, bool fProofOfStake)
{
    // The new block's modifier depends on its parent only, so it is computed before the block
    // itself is filed.
    uint64_t nModifier = 0;
    bool fGenerated = false;
    // Nothing is filed when the parent's chain gives no modifier, and the caller gets null. The
    // tests check for that inside their loops, since the next block needs the pointer as its
    // parent.
    if (!ComputeNextStakeModifier(pprev, nModifier, fGenerated))
        return nullptr;
    CBlockIndex* pindex = AddIndexEntry(hash, pprev, nTime, 0x207fffff, fProofOfStake);
    // Hashing the block hash again gives a repeatable proof that differs from the hash itself.
    pindex->hashProof = Hash(hash.begin(), hash.end());
    // The lowest bit of the first byte serves as the entropy bit, so about half of the blocks
    // carry a 1.
    pindex->SetStakeEntropyBit(hash.begin()[0] & 1);
    pindex->SetStakeModifier(nModifier, fGenerated);
    // The kernel is the hash of the staked transaction for a proof-of-stake block and the block's
    // own hash otherwise. This must follow AddIndexEntry because it reads prevoutStake from the
    // new entry.
    pindex->nStakeModifierV2 = ComputeStakeModifierV2(pprev, fProofOfStake ? pindex->prevoutStake.hash : hash);
    return pindex;
}

TEST_F(StakeModifierChainTest, FullSelectionOfSixtyFourRounds)
{
    // 400 blocks at 64-second spacing, every third one proof of stake: more candidates than
    // rounds, so each round draws one distinct entry and its bit.
    CBlockIndex* pindex = AddBlockWithModifiers(Params().GenesisHash(), nullptr, T0, false);
    // Block 400 lies at T0 + 25600, more than the selection interval of 21135 seconds after the
    // genesis. The interval thus starts inside the chain, and old blocks are left out of the
    // lottery.
    for (unsigned int i = 1; i <= 400; i++) {
        pindex = AddBlockWithModifiers(TestBlockHash(i), pindex, T0 + 64 * i, i % 3 == 0);
        ASSERT_NE(pindex, nullptr) << "height " << i;
    }
    // A parent at the next interval start makes the next block generate.
    pindex = AddIndexEntry(TestBlockHash(401), pindex, (pindex->nTime / 600 + 1) * 600, 0x207fffff);
    // This last entry does not go through AddBlockWithModifiers, so its entropy bit and proof are
    // set by hand. Both count, because the parent is itself a candidate.
    pindex->SetStakeEntropyBit(1);
    pindex->hashProof = TestBlockHash(401, 7);
    const CBlockIndex* pindexPrev = pindex;

    uint64_t nModifier = 0;
    bool fGenerated = false;
    bool fOk = false;
    const std::string strLog =
        WithDebugLog("stakemodifier", [&]() { fOk = ComputeNextStakeModifier(pindexPrev, nModifier, fGenerated); });
    ASSERT_TRUE(fOk);
    EXPECT_TRUE(fGenerated);

    // Every round's line names a distinct entry whose bit is the modifier's bit.
    std::set<int> setHeights;
    // Counts the matching lines and doubles as the round number expected next, so a skipped,
    // repeated or reordered round fails.
    int nRounds = 0;
    std::istringstream lines(strLog);
    for (std::string strLine; std::getline(lines, strLine);) {
        // The starting values -1 and 2 are impossible for a height and a bit, so they cannot pass
        // for parsed ones.
        int nRound = -1, nHeight = -1;
        unsigned int nBit = 2;
        char szStop[64];
        // The stop time contains spaces, so %s would cut it short; the scan set reads up to the
        // "h" of "height" instead. The width 63 leaves room for the terminating zero in szStop.
        // Lines that do not yield all four fields are other messages and are skipped.
        if (sscanf(strLine.c_str(), "ComputeNextStakeModifier: selected round %d stop=%63[^h] height=%d bit=%u", &nRound,
                   szStop, &nHeight, &nBit) != 4)
            continue;
        EXPECT_EQ(nRound, nRounds);
        // insert reports false in its second member when the height is already there, which would
        // mean an entry was drawn in two rounds.
        EXPECT_TRUE(setHeights.insert(nHeight).second) << "height " << nHeight << " selected twice";
        const CBlockIndex* pselected = pindexPrev;
        // Finds the entry by walking back from the parent, which ends in null if the log names a
        // height that is not in this chain.
        while (pselected && pselected->nHeight != nHeight)
            pselected = pselected->pprev;
        ASSERT_NE(pselected, nullptr);
        EXPECT_EQ(pselected->GetStakeEntropyBit(), nBit);
        // Round r must have stored its entry's bit at bit r, so this ties the log, the chain and
        // the returned modifier together.
        EXPECT_EQ((nModifier >> nRound) & 1, nBit) << "round " << nRound;
        nRounds++;
    }
    // With 329 candidates for 64 rounds the supply never runs out, so no round may be missing from
    // the log.
    EXPECT_EQ(nRounds, 64);

    // The map: one character per candidate height, W/S for the 64 selected, '=' for other
    // proof-of-stake entries.
    const std::string strMapPrefix = "ComputeNextStakeModifier: selection height [";
    // The position is checked before it is used as an offset into the C string in the sscanf call
    // below.
    const size_t nMapPos = strLog.find(strMapPrefix);
    ASSERT_NE(nMapPos, std::string::npos) << strLog;
    int nFirst = -1, nLast = -1;
    // One character per candidate height is needed: heights 73 to 401 make 329, well within the
    // buffer.
    char szMap[1024] = "";
    // The "-" stands first in the scan set so that it is taken as itself and not as a range. The
    // map ends at the first character outside the set, the newline.
    ASSERT_EQ(sscanf(strLog.c_str() + nMapPos + strMapPrefix.size(), "%d, %d] map %1023[-=SW]", &nFirst, &nLast, szMap), 3);
    EXPECT_EQ(nLast, pindexPrev->nHeight);
    const std::string strMap = szMap;
    // Both ends count, hence the + 1. The sizes must agree before the loop below indexes the map
    // by height.
    ASSERT_EQ((int)strMap.size(), pindexPrev->nHeight - nFirst + 1);
    // Heights run from nFirst upwards in the map, while this walk goes from the parent backwards,
    // so each entry finds its character by its offset from nFirst.
    for (const CBlockIndex* p = pindexPrev; p && p->nHeight >= nFirst; p = p->pprev) {
        const char ch = strMap[p->nHeight - nFirst];
        // Selected entries show their kind as a capital letter and the rest show it as "=" or "-".
        // Each position thus proves both the selection and the type.
        if (setHeights.count(p->nHeight))
            EXPECT_EQ(ch, p->IsProofOfStake() ? 'S' : 'W');
        else
            EXPECT_EQ(ch, p->IsProofOfStake() ? '=' : '-');
    }
    // The candidates cover the selection interval back from the interval start.
    const int64_t nStart = (int64_t)(pindexPrev->nTime / 600) * 600 - 21135;
    // The parent is at T0 + 25800, so the interval begins at T0 + 4665. Block 73 at T0 + 4672 is
    // the first inside it, and block 72 at T0 + 4608 is the last one before it.
    const CBlockIndex* pfirst = pindexPrev;
    while (pfirst->nHeight > nFirst)
        pfirst = pfirst->pprev;
    EXPECT_GE(pfirst->GetBlockTime(), nStart);
    ASSERT_NE(pfirst->pprev, nullptr);
    // Together with the check above this fixes the border exactly: the first candidate is not too
    // early, and no block that belongs to the interval was left out.
    EXPECT_LT(pfirst->pprev->GetBlockTime(), nStart);
}

TEST_F(StakeModifierChainTest, GeneratedOnceEachNewInterval)
{
    // Blocks at irregular spacing: a modifier is generated exactly when the parent's time
    // lies in a later interval than the last generated modifier; others carry it over.
    const unsigned int vSpacing[] = {64, 64, 10, 700, 1, 599, 64, 1300, 64, 64, 300, 300, 600};
    // The genesis lies 17 seconds into its interval, so the test does not rest on block times that
    // match interval starts.
    CBlockIndex* pindex = AddBlockWithModifiers(Params().GenesisHash(), nullptr, T0 + 17, false);
    // Without a parent the modifiers are zero, yet the first one counts as generated. Later blocks
    // need that flag to end their search for the last generated modifier.
    ASSERT_TRUE(pindex->GeneratedStakeModifier());
    EXPECT_EQ(pindex->nStakeModifier, 0u);
    EXPECT_EQ(pindex->nStakeModifierV2, uint256());
    const CBlockIndex* pindexLastGenerated = pindex;
    unsigned int nTime = pindex->nTime;
    // The index i starts at 1, so the spacing list is entered at its second value and then repeats
    // every 13 blocks.
    for (unsigned int i = 1; i < 60; i++) {
        nTime += vSpacing[i % (sizeof(vSpacing) / sizeof(vSpacing[0]))];
        CBlockIndex* pprev = pindex;
        pindex = AddBlockWithModifiers(TestBlockHash(i), pprev, nTime, i % 2 == 0);
        ASSERT_NE(pindex, nullptr);
        // The parent's time decides, not the block's own. Block 3 at T0 + 791 is the first in a
        // new interval but has its parent at T0 + 91, so it carries the old modifier over; block
        // 4, whose parent is block 3, generates. The comparison base then moves to block 4.
        const bool fNewInterval = pprev->nTime / 600 > pindexLastGenerated->nTime / 600;
        EXPECT_EQ(pindex->GeneratedStakeModifier(), fNewInterval) << "height " << i;
        if (!fNewInterval)
            EXPECT_EQ(pindex->nStakeModifier, pindexLastGenerated->nStakeModifier) << "height " << i;
        else
            pindexLastGenerated = pindex;
    }
}

// ---------------------------------------------------------------------------------------
// The second modifier

TEST(KernelModifierV2Test, ChainsTheKernelOverThePreviousModifier)
{
    // A block without a parent starts the chain of second modifiers at zero, whatever kernel is
    // passed.
    EXPECT_EQ(ComputeStakeModifierV2(nullptr, TestBlockHash(5)), uint256());

    CBlockIndex prev;
    // The marker bytes of the two inputs differ in place and value, so hashing them in the wrong
    // order or with reversed bytes would give another result.
    prev.nStakeModifierV2 = HashWithBytes({{0, 0xA1}, {31, 0x5C}});
    const uint256 kernel = HashWithBytes({{0, 0x01}, {1, 0x02}, {30, 0xEE}});
    std::vector<unsigned char> v;
    // The order is the kernel first and the previous modifier second, 32 bytes each with nothing
    // in between.
    Put256(v, kernel);
    Put256(v, prev.nStakeModifierV2);
    ASSERT_EQ(v.size(), 64u);
    EXPECT_EQ(ComputeStakeModifierV2(&prev, kernel), HashBytes(v));
    // A zero previous modifier still hashes.
    prev.nStakeModifierV2 = uint256();
    EXPECT_NE(ComputeStakeModifierV2(&prev, kernel), uint256());
}

// ---------------------------------------------------------------------------------------
// The coinstake timestamp rule

TEST(KernelTimestampTest, RuleByHeightSwitch)
{
    struct Row {
        CChainParams::Network net;
        int nHeight;
        int64_t nTimeBlock;
        int64_t nTimeTx;
        bool fOk;
    };
    // Once the switch is on, the two times must be equal and a multiple of 16. 1546336017 & 15 is
    // 1, so it fails even against itself, while 1546336032 & 15 is 0. The rows cover both sides of
    // height 0 on the main and regression networks, and height 0 on the test network.
    const Row rows[] = {
        {CChainParams::MAIN_NETWORK, 0, 1546336017, 1546336017, true}, // no mask before the switch
        {CChainParams::MAIN_NETWORK, 0, 1546336017, 1546336016, false},
        {CChainParams::MAIN_NETWORK, 1, 1546336017, 1546336017, false}, // low bits set
        {CChainParams::MAIN_NETWORK, 1, 1546336032, 1546336032, true},
        {CChainParams::MAIN_NETWORK, 1, 1546336032, 1546336048, false},
        {CChainParams::MAIN_NETWORK, 500000, 1546336048, 1546336048, true},
        {CChainParams::REGTEST_NETWORK, 0, 1546336017, 1546336017, true},
        {CChainParams::REGTEST_NETWORK, 1, 1546336017, 1546336017, false},
        {CChainParams::TEST_NETWORK, 0, 1546336017, 1546336017, false}, // switch on from the start
        {CChainParams::TEST_NETWORK, 0, 1546336016, 1546336016, true},
    };
    for (const Row& row : rows) {
        // The chosen network is global state read by the rule, so it must be set before each call.
        SelectParams(row.net);
        EXPECT_EQ(CheckCoinStakeTimestamp(row.nHeight, row.nTimeBlock, row.nTimeTx), row.fOk)
            << "network " << row.net << " height " << row.nHeight << " times " << row.nTimeBlock << "/" << row.nTimeTx;
    }
    // Puts the main network back so that tests running later in the same process do not inherit
    // the last row's choice.
    SelectParams(CChainParams::MAIN_NETWORK);
}

// ---------------------------------------------------------------------------------------
// Kernel hash and target

TEST(KernelTargetTest, HashAgainstTheWeightedTarget)
{
    const CBigNum bnBase = CBigNum().SetCompact(0x1d00ffff); // 0xffff * 2^208
    struct Row {
        // Printed on failure to tell the rows apart.
        const char* name;
        uint256 hash;
        unsigned int nBits;
        int64_t nValue;
        bool fOk;
        uint256 target;
    };
    // The compact target times the value 3, with no rounding, so the rows next to it can test one
    // above and one below exactly.
    const uint256 target3 = (bnBase * 3).getuint256();
    const uint256 one(1);
    // The largest possible hash, 2^256 - 1. It passes only if the comparison is made before the
    // product is cut down to 256 bits.
    const uint256 allOnes = ~uint256();
    // The target is written out on refusal too, so every row states it. For a negative product it
    // is the magnitude without the sign: the base times -1 comes back as the base, yet even a zero
    // hash is refused.
    const Row rows[] = {
        {"equal to the target passes", target3, 0x1d00ffff, 3, true, target3},
        {"one above refused", target3 + one, 0x1d00ffff, 3, false, target3},
        {"one below passes", target3 - one, 0x1d00ffff, 3, true, target3},
        {"value zero: hash zero passes", uint256(), 0x1d00ffff, 0, true, uint256()},
        {"value zero: hash one refused", one, 0x1d00ffff, 0, false, uint256()},
        // 2^256 * 2^17: the kept target is its low 256 bits (zero), the decision
        // uses the whole product.
        {"product beyond 256 bits", allOnes, 0x21010000, 1 << 17, true, uint256()},
        {"negative target refuses a zero hash", uint256(), 0x04923456, 5, false, (CBigNum().SetCompact(0x04923456) * 5).getuint256()},
        {"negative value refuses a zero hash", uint256(), 0x1d00ffff, -1, false, bnBase.getuint256()},
    };
    for (const Row& row : rows) {
        // Starts as a value no row expects, so a target left unwritten is noticed.
        uint256 target = TestBlockHash(1234);
        EXPECT_EQ(StakeKernelHashMeetsTarget(row.hash, row.nBits, row.nValue, target), row.fOk) << row.name;
        EXPECT_EQ(target, row.target) << row.name;
    }
}

// A parent entry and a previous transaction for kernel hash tests without any disk.
struct KernelInputs {
    CBlockIndex prev;
    // prev keeps a pointer to this member, so a copy of the struct would still point into the
    // object it was copied from. Use each instance in place.
    uint256 hashPrev = TestBlockHash(77);
    CBlock blockFrom;
    CTransaction txPrev;
    COutPoint prevout;

    // All other times hang on the argument: the block holding the transaction is 40 seconds older
    // than the transaction. The difference makes it visible if one were hashed in place of the
    // other.
    KernelInputs(unsigned int nTimeTxPrev)
    {
        prev.phashKey = &hashPrev;
        prev.nHeight = 7;
        prev.nTime = 1546300000;
        prev.nStakeModifier = 0x0123456789abcdefULL;
        // Set in addition to the 64-bit modifier, so a test sees at once which of the two went
        // into the hash.
        prev.nStakeModifierV2 = HashWithBytes({{0, 0x10}, {5, 0x20}, {31, 0x30}});
        blockFrom.nTime = nTimeTxPrev - 40;
        txPrev.nTime = nTimeTxPrev;
        // A second output with another value that the prevout does not name; weighing the target
        // by it would give a wrong result.
        txPrev.vout.push_back(CTxOut(5 * COIN, CScript() << OP_TRUE));
        txPrev.vout.push_back(CTxOut(1000 * COIN, CScript() << OP_TRUE));
        prevout = COutPoint(HashWithBytes({{0, 0x99}, {12, 0x77}, {31, 0x44}}), 1);
    }
};

TEST(KernelHashTest, PreimagesOfBothMessageForms)
{
    // One row per network and side of the switch. The last second of the old form is 1546336094,
    // and the test network uses the new form even for much earlier times.
    struct Row {
        CChainParams::Network net;
        unsigned int nTimeTx;
        size_t nSize; // 76 with the time switch on, 56 without
    };
    const Row rows[] = {
        {CChainParams::MAIN_NETWORK, 1546336094, 56},    {CChainParams::MAIN_NETWORK, 1546336095, 76},
        {CChainParams::REGTEST_NETWORK, 1546336094, 56}, {CChainParams::REGTEST_NETWORK, 1546336095, 76},
        {CChainParams::TEST_NETWORK, 1546336094, 76},    {CChainParams::TEST_NETWORK, 1000000000, 76},
    };
    for (const Row& row : rows) {
        SelectParams(row.net);
        // The previous transaction is placed 5000 seconds earlier, so the rule that a coinstake
        // may not predate it is met in each row.
        KernelInputs in(row.nTimeTx - 5000);
        std::vector<unsigned char> v;
        // The new form starts with the 32-byte modifier alone. The old one starts with the 8-byte
        // modifier and the 4-byte time of the holding block, which the new form leaves out.
        if (row.nSize == 76) {
            Put256(v, in.prev.nStakeModifierV2);
        } else {
            Put64(v, in.prev.nStakeModifier);
            Put32(v, in.blockFrom.nTime);
        }
        // The tail is the same in both forms: 4 + 32 + 4 + 4 = 44 bytes. With 32 in front it makes
        // 76, with 8 + 4 it makes 56.
        Put32(v, in.txPrev.nTime);
        Put256(v, in.prevout.hash);
        Put32(v, in.prevout.n);
        Put32(v, row.nTimeTx);
        ASSERT_EQ(v.size(), row.nSize);

        uint256 hash, target;
        // The compact target is so easy that any hash passes for this value, so a false result
        // would point to the checks before the comparison.
        const bool fOk = CheckStakeKernelHash(&in.prev, 0x2100ffff, in.blockFrom, in.txPrev, in.prevout, row.nTimeTx,
                                              hash, target);
        EXPECT_TRUE(fOk) << "network " << row.net << " time " << row.nTimeTx;
        EXPECT_EQ(hash, HashBytes(v)) << "network " << row.net << " time " << row.nTimeTx;
        // The product exceeds 256 bits, and the target handed back is what is left of it after
        // cutting, as on the expected side here.
        EXPECT_EQ(target, (CBigNum().SetCompact(0x2100ffff) * CBigNum(1000 * COIN)).getuint256());
    }
    SelectParams(CChainParams::MAIN_NETWORK);
}

TEST(KernelHashTest, TargetStraddlesTheHash)
{
    SelectParams(CChainParams::REGTEST_NETWORK);
    KernelInputs in(1546340000);
    const unsigned int nTimeTx = 1546345008;
    uint256 hash, target;
    // This first call only serves to learn the hash. nBits is not part of the preimage, so the
    // hash stays the same when the target is changed below.
    ASSERT_TRUE(CheckStakeKernelHash(&in.prev, 0x2100ffff, in.blockFrom, in.txPrev, in.prevout, nTimeTx, hash, target));

    // The largest compact target that, times the value, stays below the hash, and the
    // next one up.
    const CBigNum bnValue(in.txPrev.vout[1].nValue);
    // Both the division and the compact form round down, so this target times the value cannot
    // exceed the hash.
    const unsigned int nBitsBelow = (CBigNum(hash) / bnValue).GetCompact();
    CBigNum bnBelow;
    bnBelow.SetCompact(nBitsBelow);
    // Adds one unit in the last place of the compact mantissa. The top byte is the size in bytes
    // and the mantissa fills the upper three; a size of 0x1c gives a step of 2^(8 * 25) = 2^200.
    const CBigNum bnAbove = bnBelow + (CBigNum(1) << (8 * ((nBitsBelow >> 24) - 3)));
    const unsigned int nBitsAbove = bnAbove.GetCompact();
    // Ensures that the step survived the conversion back to compact form. A rounded value would no
    // longer be the next target up.
    ASSERT_TRUE(CBigNum().SetCompact(nBitsAbove) == bnAbove);
    // The hash must lie strictly between the two products. On equality the lower target would
    // already pass and the refusal below would be wrong.
    ASSERT_TRUE(bnBelow * bnValue < CBigNum(hash));
    ASSERT_TRUE(bnAbove * bnValue > CBigNum(hash));

    uint256 hash2, target2;
    EXPECT_FALSE(CheckStakeKernelHash(&in.prev, nBitsBelow, in.blockFrom, in.txPrev, in.prevout, nTimeTx, hash2, target2));
    // Confirms that the refusal came from the target alone and that hash and target are filled in
    // even when the kernel fails.
    EXPECT_EQ(hash2, hash);
    EXPECT_EQ(target2, (bnBelow * bnValue).getuint256());
    EXPECT_TRUE(CheckStakeKernelHash(&in.prev, nBitsAbove, in.blockFrom, in.txPrev, in.prevout, nTimeTx, hash2, target2));
    EXPECT_EQ(target2, (bnAbove * bnValue).getuint256());
    SelectParams(CChainParams::MAIN_NETWORK);
}

TEST(KernelHashTest, TimeBeforeThePreviousTransactionIsRefused)
{
    KernelInputs in(1546340000);
    // Marks both outputs so that the checks after the call can tell "left alone" from "set to
    // zero".
    const uint256 sentinel = TestBlockHash(4321);
    uint256 hash = sentinel, target = sentinel;
    {
        LogCapture log;
        EXPECT_FALSE(CheckStakeKernelHash(&in.prev, 0x2100ffff, in.blockFrom, in.txPrev, in.prevout, 1546339999, hash,
                                          target));
        // Compares the whole log, so the refusal must print this one line and nothing else.
        EXPECT_EQ(log.Text(), "ERROR: CheckStakeKernelHash() : nTime violation\n");
    }
    EXPECT_EQ(hash, sentinel);
    EXPECT_EQ(target, sentinel);
    // The limit is inclusive: a coinstake with the very time of the previous transaction is
    // accepted.
    EXPECT_TRUE(CheckStakeKernelHash(&in.prev, 0x2100ffff, in.blockFrom, in.txPrev, in.prevout, 1546340000, hash, target));
}

TEST(KernelHashTest, OutputOutsideThePreviousTransactionIsRefused)
{
    KernelInputs in(1546340000);
    // The previous transaction has the outputs 0 and 1, so 2 is the first index past the end.
    in.prevout.n = 2;
    uint256 hash = TestBlockHash(1), target = TestBlockHash(2);
    LogCapture log;
    EXPECT_FALSE(CheckStakeKernelHash(&in.prev, 0x2100ffff, in.blockFrom, in.txPrev, in.prevout, 1546340000, hash, target));
    // The outputs started as other values and must come back as zero, unlike in the time refusal
    // above, which leaves them alone.
    EXPECT_EQ(hash, uint256());
    EXPECT_EQ(target, uint256());
    EXPECT_TRUE(log.Contains("ERROR: CheckStakeKernelHash() : "));
    // Here the output index is valid and only the parent is missing, so the null pointer alone
    // must lead to the refusal.
    EXPECT_FALSE(CheckStakeKernelHash(nullptr, 0x2100ffff, in.blockFrom, in.txPrev, COutPoint(in.prevout.hash, 0),
                                      1546340000, hash, target));
}

TEST(KernelHashTest, PrintAndDebugLines)
{
    DebugFlagGuard guard;
    SelectParams(CChainParams::REGTEST_NETWORK);
    KernelInputs in(1546340000);
    const unsigned int nTimeTx = 1546345008;
    uint256 hash, target;
    // The line shows the 64-bit modifier although this time lies past the switch, where the hash
    // is taken over the second one. The "block from" time is that of the holding block, 40 seconds
    // before the transaction.
    const std::string strUsing = "CheckStakeKernelHash() : using modifier 0x0123456789abcdef at height=7 "
                                 "timestamp=2018-12-31 23:46:40 UTC for block from timestamp=2019-01-01 10:52:40 UTC\n";
    fDebug = false;
    {
        LogCapture log;
        // The last argument asks for the lines even with fDebug off, and they then say "check" and
        // not "pass".
        ASSERT_TRUE(CheckStakeKernelHash(&in.prev, 0x2100ffff, in.blockFrom, in.txPrev, in.prevout, nTimeTx, hash,
                                         target, true));
        EXPECT_EQ(log.Text(), strUsing + "CheckStakeKernelHash() : check modifier=0x0123456789abcdef "
                                         "nTimeBlockFrom=1546339960 nTimeTxPrev=1546340000 nPrevout=1 nTimeTx=1546345008 "
                                         "hashProof=" +
                                             hash.ToString() + "\n");
    }
    {
        LogCapture log; // quiet without either flag
        ASSERT_TRUE(CheckStakeKernelHash(&in.prev, 0x2100ffff, in.blockFrom, in.txPrev, in.prevout, nTimeTx, hash, target));
        EXPECT_EQ(log.Text(), "");
    }
    fDebug = true;
    {
        LogCapture log;
        // With fDebug on and no print argument the same details appear after the hash has passed,
        // worded as "pass".
        ASSERT_TRUE(CheckStakeKernelHash(&in.prev, 0x2100ffff, in.blockFrom, in.txPrev, in.prevout, nTimeTx, hash, target));
        EXPECT_EQ(log.Text(), strUsing + "CheckStakeKernelHash() : pass modifier=0x0123456789abcdef "
                                         "nTimeBlockFrom=1546339960 nTimeTxPrev=1546340000 nPrevout=1 nTimeTx=1546345008 "
                                         "hashProof=" +
                                             hash.ToString() + "\n");
    }
    {
        LogCapture log; // a failing hash stays silent
        // fDebug is still on here, so the silence comes from the failing hash. The target is only
        // the output's value, far below this hash.
        EXPECT_FALSE(CheckStakeKernelHash(&in.prev, 0x03000001, in.blockFrom, in.txPrev, in.prevout, nTimeTx, hash, target));
        EXPECT_EQ(log.Text(), "");
    }
    SelectParams(CChainParams::MAIN_NETWORK);
}

// ---------------------------------------------------------------------------------------
// Coinstakes against outputs in the block files and the index

// Two timelines: one wholly before the time switch of the main rules, one after.
const unsigned int nTimeSwitchOffStart = 1546000000;
// The chain starting here lies wholly past the switch at 1546336095. The other one ends at
// 1546000000 + 64 * 129 = 1546008256, which leaves time for a coinstake 21600 seconds later that
// is still under the old rule.
const unsigned int nTimeSwitchOnStart = 1546400000;
// A holding block n blocks below the parent therefore has the height 129 - n, which is how the
// tests turn depths into heights.
const int nChainLength = 130; // heights 0..129; the parent is the tip
const unsigned int nBitsEasy = 0x2100ffff; // any hash passes for values of 2^17 and up
const unsigned int nBitsHard = 0x03000001; // the target is the value itself

// A chain of index entries with one real block on disk: the block at nHoldingHeight holds
// txPrev, which pays 1000 coins to a key of the test's own, and is indexed.
class KernelDiskTest : public ChainTestingSetup
{
protected:
    // The network goes to the base fixture at construction, before Build makes any chain or
    // database entry.
    explicit KernelDiskTest(CChainParams::Network net = CChainParams::REGTEST_NETWORK) : ChainTestingSetup(net) {}

    void TearDown() override
    {
        // Tests change this global, and other tests rely on 120, so it is put back before the base
        // fixture cleans up.
        nStakeMinConfirmations = 120;
        fDebug = fDebugSaved;
        ChainTestingSetup::TearDown();
    }

    // Must run before MakeCoinStake or Parent are used, since they read the members it fills. It
    // returns void because ASSERT_TRUE leaves a function with a plain return.
    void Build(unsigned int nTimeStart, int nHoldingHeight)
    {
        vChain = BuildTestChain(nChainLength, nTimeStart, 64);
        pindexHolding = vChain[nHoldingHeight];
        // The key is new on each call, so the hash of txPrev, and every kernel hash that depends
        // on it, differs between runs. The keystore lets SignSignature find the key by the output
        // script.
        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptKey = CScript() << key.GetPubKey() << OP_CHECKSIG;

        CBlock block;
        block.nVersion = 7;
        // Block, index entry and txPrev share one time, so a coinstake's distance from the holding
        // block is also its distance from the output it spends.
        block.nTime = pindexHolding->nTime;
        block.nBits = 0x207fffff;
        CTransaction coinbase;
        coinbase.nTime = block.nTime;
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript() << OP_1;
        coinbase.vout.push_back(CTxOut(COIN, CScript() << OP_TRUE));
        block.vtx.push_back(coinbase);
        txPrev.nTime = block.nTime;
        // Gives the transaction an ordinary input, so it does not count as a coinbase. The
        // transaction it names exists nowhere.
        txPrev.vin.push_back(CTxIn(COutPoint(TestBlockHash(5000), 0)));
        txPrev.vout.push_back(CTxOut(1000 * COIN, scriptKey));
        txPrev.vout.push_back(CTxOut(3 * COIN, CScript() << OP_TRUE));
        block.vtx.push_back(txPrev);
        // The root covers both transactions, so it can be computed only after the last one is
        // added.
        block.hashMerkleRoot = block.BuildMerkleTree();
        unsigned int nFile = 0, nBlockPos = 0;
        ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
        // Keeps the header for direct calls of CheckStakeKernelHash, which take the holding
        // block's time from it.
        blockHeader = block;
        blockHeader.vtx.clear();
        // The index entry now points to the real block, the only one of the chain written to disk
        // here.
        pindexHolding->nFile = nFile;
        pindexHolding->nBlockPos = nBlockPos;
        // The transaction starts after the 80-byte header, the count of transactions (one byte for
        // 2) and the coinbase. The offset is thus 81 plus the coinbase size; a wrong sum would
        // make the indexed position read garbage.
        const unsigned int nTxPos = nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size()) +
                                    coinbase.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
        posPrev = CDiskTxPos(nFile, nBlockPos, nTxPos);
        // The "c" in the mode lets the database be created if it does not exist yet.
        CTxDB txdb("cr+");
        ASSERT_TRUE(txdb.AddTxIndex(txPrev, posPrev, pindexHolding->nHeight));
    }

    // A coinstake spending output 0 of txPrev at nTime, signed.
    CTransaction MakeCoinStake(unsigned int nTime)
    {
        CTransaction tx;
        tx.nTime = nTime;
        tx.vin.push_back(CTxIn(COutPoint(txPrev.GetHash(), 0)));
        tx.vout.push_back(CTxOut());
        // An empty first output is what marks a transaction as a coinstake; one fault below undoes
        // exactly this.
        tx.vout[0].SetEmpty();
        tx.vout.push_back(CTxOut(1001 * COIN, scriptKey));
        // Signing comes last because the signature covers the time and the outputs. Whoever
        // changes those afterwards has to sign again.
        EXPECT_TRUE(SignSignature(keystore, txPrev, tx, 0));
        return tx;
    }

    const CBlockIndex* Parent() const { return vChain.back(); }

    // Initialised when the fixture is constructed, before the test body can change the flag;
    // TearDown writes it back.
    bool fDebugSaved = fDebug;
    std::vector<CBlockIndex*> vChain;
    CBlockIndex* pindexHolding = nullptr;
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptKey;
    CTransaction txPrev;
    CBlock blockHeader;
    CDiskTxPos posPrev;
};

// Each value names a single change made to a valid coinstake or its surroundings, so the refusal
// can be traced to that change.
enum class Fault {
    NONE,
    NOT_COINSTAKE,
    MISSING_PREV,
    OUTPUT_OUT_OF_RANGE,
    OUTPUT_MINUS_ONE,
    BAD_SIGNATURE,
    EMPTY_SIGNATURE,
    BLOCK_UNREADABLE,
    HARD_TARGET,
    TIME_BEFORE_PREV,
};

struct ProofOfStakeCase {
    const char* name;
    CChainParams::Network net;
    unsigned int nTimeStart;   // timeline of the chain
    // The log counts one more than this: an output in the parent itself is reported as depth 1.
    // With 120 confirmations required, 119 is the smallest value that passes.
    int nDepth;                // depth of the holding block below the parent (0: the parent)
    // Blocks are 64 seconds apart, so 64 * (nDepth + 1) puts the coinstake one spacing after the
    // parent.
    int64_t nTimeAfterHolding; // coinstake time after the holding block's time
    Fault fault;
    bool fDebugOn;
    int nMinConfirmations;
    bool fOk;
    // The log must hold this; "{txid}" and "{hash}" stand for the coinstake's id and the
    // kernel hash output. Empty: the log must be empty.
    std::string strLog;
};

void PrintTo(const ProofOfStakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProofOfStakeTest : public KernelDiskTest, public ::testing::WithParamInterface<ProofOfStakeCase>
{
protected:
    // GetParam already works in the constructor because googletest sets the parameter before it
    // creates the fixture.
    ProofOfStakeTest() : KernelDiskTest(GetParam().net) {}
};

std::string Substitute(std::string str, const std::string& strKey, const std::string& strValue)
{
    // Repeats until the key is gone, so the value must not contain the key. The ids and hashes put
    // in here are hex digits and hold no braces.
    for (size_t pos; (pos = str.find(strKey)) != std::string::npos;)
        str.replace(pos, strKey.size(), strValue);
    return str;
}

TEST_P(ProofOfStakeTest, Coinstake)
{
    const ProofOfStakeCase& c = GetParam();
    // The confirmation count and fDebug are globals that CheckProofOfStake reads, so they are set
    // before the call and restored by TearDown.
    nStakeMinConfirmations = c.nMinConfirmations;
    fDebug = c.fDebugOn;
    // Turns the depth into a height: depth 0 is the tip at 129, and depth 119 is height 10.
    Build(c.nTimeStart, nChainLength - 1 - c.nDepth);
    const unsigned int nTime = (unsigned int)(pindexHolding->nTime + c.nTimeAfterHolding);
    CTransaction tx = MakeCoinStake(nTime);
    unsigned int nBits = nBitsEasy;
    switch (c.fault) {
    case Fault::NONE:
        break;
    case Fault::NOT_COINSTAKE:
        // With a value and a script in the first output the transaction no longer has the form of
        // a coinstake. This is refused before the signature, now broken as well, is looked at.
        tx.vout[0] = CTxOut(1, scriptKey);
        break;
    case Fault::MISSING_PREV:
        tx.vin[0].prevout.hash = TestBlockHash(6000);
        break;
    case Fault::OUTPUT_OUT_OF_RANGE:
        tx.vin[0].prevout.n = 2;
        break;
    case Fault::OUTPUT_MINUS_ONE:
        // As a signed number this index is -1, so a signed comparison against the number of
        // outputs would let it through.
        tx.vin[0].prevout.n = 0xFFFFFFFF;
        break;
    case Fault::BAD_SIGNATURE: {
        std::vector<unsigned char> vch(tx.vin[0].scriptSig.begin(), tx.vin[0].scriptSig.end());
        ASSERT_GT(vch.size(), 20u);
        // Byte 20 lies within the signature data, past the push opcode and the encoding header.
        // The script therefore still parses, and it is the signature check that fails.
        vch[20] ^= 0x01;
        tx.vin[0].scriptSig = CScript(vch.begin(), vch.end());
        break;
    }
    case Fault::EMPTY_SIGNATURE:
        tx.vin[0].scriptSig = CScript();
        break;
    case Fault::BLOCK_UNREADABLE: {
        // The transaction still reads; the block position lies beyond the file's end.
        CTxDB txdb("r+");
        // Only the block position is moved; the file and the transaction position stay valid. The
        // 2 is the number of outputs of txPrev.
        CTxIndex txindex(CDiskTxPos(posPrev.nFile, posPrev.nBlockPos + 50000000, posPrev.nTxPos), 2);
        ASSERT_TRUE(txdb.UpdateTxIndex(txPrev.GetHash(), txindex));
        break;
    }
    case Fault::HARD_TARGET:
        nBits = nBitsHard;
        break;
    case Fault::TIME_BEFORE_PREV:
        // The time is part of what was signed, so the old signature is dropped and a new one made.
        // Otherwise the signature check would refuse the coinstake before the time check is
        // reached.
        tx.nTime = txPrev.nTime - 1;
        tx.vin[0].scriptSig = CScript();
        ASSERT_TRUE(SignSignature(keystore, txPrev, tx, 0));
        break;
    }

    const uint256 sentinel = TestBlockHash(999);
    uint256 hash = sentinel, target = sentinel;
    // Starts after the chain, the files and the fault are in place, so the log holds only what
    // CheckProofOfStake prints.
    LogCapture log;
    const bool fOk = CheckProofOfStake(Parent(), tx, nBits, hash, target);
    // Copied now because the call of CheckStakeKernelHash further down may add lines while the
    // capture is still active.
    const std::string strLog = log.Text();
    EXPECT_EQ(fOk, c.fOk);
    // An empty expectation demands full silence; otherwise the wanted text may appear anywhere
    // among other lines.
    if (c.strLog.empty()) {
        EXPECT_EQ(strLog, "");
    } else {
        // The id is taken after the fault was applied and the hash after the call, so both match
        // what the log could show.
        const std::string strWant = Substitute(Substitute(c.strLog, "{txid}", tx.GetHash().ToString()), "{hash}", hash.ToString());
        EXPECT_NE(strLog.find(strWant), std::string::npos) << "missing \"" << strWant << "\" in\n" << strLog;
    }
    // The message about the unreadable holding block belongs to debug output, so it must be
    // missing in each case run without the flag.
    if (!c.fDebugOn) {
        EXPECT_EQ(strLog.find("read block failed"), std::string::npos) << strLog;
    }
    if (c.fOk) {
        // The outputs are those of the kernel hash itself.
        uint256 hashKernel, targetKernel;
        // Repeats the kernel calculation from the kept header and transaction, without the disk,
        // and expects the same two outputs.
        ASSERT_TRUE(CheckStakeKernelHash(Parent(), nBits, blockHeader, txPrev, tx.vin[0].prevout, tx.nTime, hashKernel,
                                         targetKernel));
        EXPECT_EQ(hash, hashKernel);
        EXPECT_EQ(target, targetKernel);
    }
}

const CChainParams::Network REG = CChainParams::REGTEST_NETWORK;
const CChainParams::Network TST = CChainParams::TEST_NETWORK;
const CChainParams::Network MAIN = CChainParams::MAIN_NETWORK;
const unsigned int OFF = nTimeSwitchOffStart;
const unsigned int ON = nTimeSwitchOnStart;

// The row at depth 119 is 64 * 120 = 7680 seconds old, far short of 21600, so it passes only
// because the depth rule has replaced the age rule. The rows around the switch subtract OFF + 64 *
// 129, the tip's time, so the coinstake falls on exactly 1546336094 or 1546336095. The test
// network rows lower the count to 10, which makes depth 9 the last one refused.
INSTANTIATE_TEST_SUITE_P(
    Kernel, ProofOfStakeTest,
    ::testing::Values(
        ProofOfStakeCase{"accepted with the depth rule", REG, ON, 119, 64 * 120, Fault::NONE, false, 120, true, ""},
        ProofOfStakeCase{"accepted with the age rule", REG, OFF, 0, 21600, Fault::NONE, false, 120, true, ""},
        ProofOfStakeCase{"age one second short", REG, OFF, 0, 21599, Fault::NONE, false, 120, false,
                         "ERROR: CheckProofOfStake() : min age violation\n"},
        // The last second before the switch still takes the age rule; an output in the
        // parent block itself is then fine.
        ProofOfStakeCase{"age rule at the switch moment", REG, OFF, 0, 1546336094 - (OFF + 64 * 129), Fault::NONE, false,
                         120, true, ""},
        ProofOfStakeCase{"depth rule one second after the switch", REG, OFF, 0, 1546336095 - (OFF + 64 * 129), Fault::NONE,
                         false, 120, false, "ERROR: CheckProofOfStake() : tried to stake at depth 1\n"},
        ProofOfStakeCase{"output in the parent block", REG, ON, 0, 64, Fault::NONE, false, 120, false,
                         "ERROR: CheckProofOfStake() : tried to stake at depth 1\n"},
        ProofOfStakeCase{"output in the block below the parent", REG, ON, 1, 128, Fault::NONE, false, 120, false,
                         "ERROR: CheckProofOfStake() : tried to stake at depth 2\n"},
        ProofOfStakeCase{"output 118 blocks below the parent", REG, ON, 118, 64 * 119, Fault::NONE, false, 120, false,
                         "ERROR: CheckProofOfStake() : tried to stake at depth 119\n"},
        ProofOfStakeCase{"main network: age rule before the switch", MAIN, OFF, 0, 21599, Fault::NONE, false, 120, false,
                         "ERROR: CheckProofOfStake() : min age violation\n"},
        ProofOfStakeCase{"main network: depth rule after the switch", MAIN, ON, 119, 64 * 120, Fault::NONE, false, 120, true,
                         ""},
        ProofOfStakeCase{"main network: too shallow after the switch", MAIN, ON, 5, 64 * 6, Fault::NONE, false, 120, false,
                         "ERROR: CheckProofOfStake() : tried to stake at depth 6\n"},
        ProofOfStakeCase{"test network: depth rule before the main switch", TST, OFF, 8, 64 * 9, Fault::NONE, false, 10,
                         false, "ERROR: CheckProofOfStake() : tried to stake at depth 9\n"},
        ProofOfStakeCase{"test network: ten confirmations suffice", TST, OFF, 9, 64 * 10, Fault::NONE, false, 10, true, ""},
        ProofOfStakeCase{"not a coinstake", REG, ON, 119, 64 * 120, Fault::NOT_COINSTAKE, false, 120, false,
                         "ERROR: CheckProofOfStake() : called on non-coinstake {txid}\n"},
        ProofOfStakeCase{"missing previous transaction", REG, ON, 119, 64 * 120, Fault::MISSING_PREV, false, 120, false,
                         "ERROR: CheckProofOfStake() : INFO: read txPrev failed\n"},
        ProofOfStakeCase{"output index beyond the outputs", REG, ON, 119, 64 * 120, Fault::OUTPUT_OUT_OF_RANGE, false, 120,
                         false, "ERROR: CheckProofOfStake() : INFO: read txPrev failed\n"},
        ProofOfStakeCase{"output index all ones", REG, ON, 119, 64 * 120, Fault::OUTPUT_MINUS_ONE, false, 120, false,
                         "ERROR: CheckProofOfStake() : INFO: read txPrev failed\n"},
        ProofOfStakeCase{"damaged signature", REG, ON, 119, 64 * 120, Fault::BAD_SIGNATURE, false, 120, false,
                         "ERROR: CheckProofOfStake() : VerifySignature failed on coinstake {txid}\n"},
        ProofOfStakeCase{"no signature", REG, ON, 119, 64 * 120, Fault::EMPTY_SIGNATURE, false, 120, false,
                         "ERROR: CheckProofOfStake() : VerifySignature failed on coinstake {txid}\n"},
        ProofOfStakeCase{"holding block unreadable, quiet", REG, ON, 119, 64 * 120, Fault::BLOCK_UNREADABLE, false, 120,
                         false, "ERROR: CBlock::ReadFromDisk() : "},
        ProofOfStakeCase{"holding block unreadable, debug", REG, ON, 119, 64 * 120, Fault::BLOCK_UNREADABLE, true, 120,
                         false, "ERROR: CheckProofOfStake() : read block failed\n"},
        ProofOfStakeCase{"kernel above the target", REG, ON, 119, 64 * 120, Fault::HARD_TARGET, false, 120, false,
                         "ERROR: CheckProofOfStake() : INFO: check kernel failed on coinstake {txid}, hashProof={hash}\n"},
        ProofOfStakeCase{"kernel above the target prints it under debug", REG, ON, 119, 64 * 120, Fault::HARD_TARGET, true,
                         120, false, "CheckStakeKernelHash() : check modifier=0x0000000000000000"},
        ProofOfStakeCase{"coinstake older than its kernel output", REG, ON, 119, 64 * 120, Fault::TIME_BEFORE_PREV, false,
                         120, false,
                         "ERROR: CheckStakeKernelHash() : nTime violation\nERROR: CheckProofOfStake() : INFO: check kernel "
                         "failed on coinstake {txid}, hashProof={hash}\n"}),
    [](const ::testing::TestParamInfo<ProofOfStakeCase>& info) {
        std::string str = info.param.name;
        for (char& ch : str)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return str;
    });

// Uses the default regression network and tests CheckKernel, which takes an outpoint and a time
// and needs no signed coinstake.
class CheckKernelTest : public KernelDiskTest
{
};

TEST_F(CheckKernelTest, AgeRuleWithoutTheSwitch)
{
    Build(nTimeSwitchOffStart, 120);
    const COutPoint prevout(txPrev.GetHash(), 0);
    // The age is measured from the holding block's time, and the same value is expected back
    // through nBlockTime.
    const int64_t nHeader = pindexHolding->nTime;
    // No block time is negative, so -1 shows whether the call wrote to the variable.
    int64_t nBlockTime = -1;
    EXPECT_FALSE(CheckKernel(Parent(), nBitsEasy, nHeader + 21599, prevout, &nBlockTime));
    EXPECT_EQ(nBlockTime, -1); // not written when the age rule fails
    EXPECT_TRUE(CheckKernel(Parent(), nBitsEasy, nHeader + 21600, prevout, &nBlockTime));
    EXPECT_EQ(nBlockTime, nHeader);
    // Past the age rule but above the target: the block time is still reported.
    nBlockTime = -1;
    EXPECT_FALSE(CheckKernel(Parent(), nBitsHard, nHeader + 21600, prevout, &nBlockTime));
    EXPECT_EQ(nBlockTime, nHeader);
    // The block time is optional: without the last argument the same inputs must still pass.
    EXPECT_TRUE(CheckKernel(Parent(), nBitsEasy, nHeader + 21600, prevout));
}

TEST_F(CheckKernelTest, DepthRuleWithTheSwitch)
{
    struct Row {
        int nDepth;
        bool fOk;
    };
    // Depth 118 is the last refused and 119 the first accepted. Depth 129 puts the output into the
    // chain's first block.
    for (const Row& row : {Row{0, false}, Row{1, false}, Row{118, false}, Row{119, true}, Row{129, true}}) {
        Build(nTimeSwitchOnStart, nChainLength - 1 - row.nDepth);
        int64_t nBlockTime = -1;
        EXPECT_EQ(CheckKernel(Parent(), nBitsEasy, Parent()->nTime + 64, COutPoint(txPrev.GetHash(), 0), &nBlockTime),
                  row.fOk)
            << "depth " << row.nDepth;
        // A refusal by the depth rule must leave the variable at -1, as a refusal by the age rule
        // does.
        EXPECT_EQ(nBlockTime, row.fOk ? (int64_t)pindexHolding->nTime : -1) << "depth " << row.nDepth;
        // Build runs again for the next row with the same heights, so the database and the index
        // of this row have to go first.
        CloseTxDBForTests();
        UnloadBlockIndexForTests();
    }
}

TEST_F(CheckKernelTest, MissingOrWrongOutputIsRefused)
{
    Build(nTimeSwitchOnStart, 0);
    const int64_t nTime = Parent()->nTime + 64;
    // The same call with the right output passes, so the refusals below are due to the changed
    // argument alone.
    EXPECT_TRUE(CheckKernel(Parent(), nBitsEasy, nTime, COutPoint(txPrev.GetHash(), 0)));
    EXPECT_FALSE(CheckKernel(Parent(), nBitsEasy, nTime, COutPoint(TestBlockHash(6000), 0)));
    EXPECT_FALSE(CheckKernel(Parent(), nBitsEasy, nTime, COutPoint(txPrev.GetHash(), 2)));
    // The all-ones index is tried as well because it reads as -1 when taken as a signed number.
    EXPECT_FALSE(CheckKernel(Parent(), nBitsEasy, nTime, COutPoint(txPrev.GetHash(), 0xFFFFFFFF)));
    // Before the previous transaction's time.
    EXPECT_FALSE(CheckKernel(Parent(), nBitsEasy, txPrev.nTime - 1, COutPoint(txPrev.GetHash(), 0)));
}

TEST_F(CheckKernelTest, AgreesWithTheKernelHashAtSuccessiveTimes)
{
    // The holding block is the first of the chain, 129 below the parent, so the depth rule is met
    // and the kernel alone decides.
    Build(nTimeSwitchOnStart, 0);
    const COutPoint prevout(txPrev.GetHash(), 0);
    // A target that about half of all hashes meet for this output's value.
    const unsigned int nBits = ((CBigNum(1) << 255) / CBigNum(txPrev.vout[0].nValue)).GetCompact();
    int nPassed = 0;
    for (unsigned int n = 0; n < 64; n++) {
        // Steps of 16 keep each time a multiple of 16, as coinstake times must be past the switch.
        // The first one is the parent's own time.
        const unsigned int nTime = Parent()->nTime + 16 * n;
        uint256 hash, target;
        const bool fKernel = CheckStakeKernelHash(Parent(), nBits, blockHeader, txPrev, prevout, nTime, hash, target);
        // The left side reads the transaction and its block through the index, and the right side
        // uses the copies kept by Build. Equal answers show that both hash the same data.
        EXPECT_EQ(CheckKernel(Parent(), nBits, nTime, prevout), fKernel) << "time " << nTime;
        nPassed += fKernel;
    }
    // Both results must occur, or the comparison above would say little. At even odds, 64 equal
    // results in a row have a chance of about 1 in 2^63.
    EXPECT_GT(nPassed, 0);
    EXPECT_LT(nPassed, 64);
}

} // namespace
