// Targets, the proof-of-work check, block trust and rewards. Expected compact targets
// were worked out by hand from new = old * (896 + 2 * spacing) / 1024.
#include "pow.h"

#include "chain.h"
#include "chainparams.h"
#include "core.h"
#include "test/chain_test_util.h"
#include "test/reset_hooks.h"
#include "timedata.h"
#include "utiltime.h"

#include <gtest/gtest.h>

using namespace chain_test;

namespace {

// Checks retargeting, the hash check, block trust, rewards and the header time against fixed
// numbers. The retarget tests link index entries by hand from the genesis hash upwards, make the
// last entry the best chain and then ask for the target of the block after it. The fixtures differ
// in the network they select, because the limits and the rule for the first staked block depend on
// it. The trust, reward and header-time tests need no chain and run without a fixture.
class PowTest : public ChainTestingSetup
{
};

// Needs the main network for its lower limit: under the 0x207fffff limit of PowTest the rows with
// 0x1e100000 and 0x207fffff would be allowed.
class PowMainTest : public ChainTestingSetup
{
protected:
    PowMainTest() : ChainTestingSetup(CChainParams::MAIN_NETWORK) {}
};

class PowTestNetTest : public ChainTestingSetup
{
protected:
    PowTestNetTest() : ChainTestingSetup(CChainParams::TEST_NETWORK) {}
};

// Time of the first block after the genesis: after the time switch, or before it.
const unsigned int TIME_SWITCH_ON = 1546400000;
// The 400000 s between the two constants leave room for the longest spacing in the table:
// 1546000000 + 200000 = 1546200000 is still earlier than TIME_SWITCH_ON.
const unsigned int TIME_SWITCH_OFF = 1546000000;

// A row describes two adjacent blocks of one kind with the same nBits, and the compact target that
// the next block of that kind must carry.
struct RetargetCase {
    const char* name;
    bool fProofOfStake;
    unsigned int nBitsPrev; // nBits of the last block of the kind
    // May be negative, since a block can carry an earlier time than its parent. Such a spacing is
    // replaced by 64, the value that leaves the target as it was.
    int64_t nSpacing;       // its time minus the time of the one before it
    bool fTimeSwitchOn;
    // The compact form cuts the low bits of the product: spacing 100 gives 0xffff * 1096 / 1024 =
    // 70142.9, kept as 0x0111fe.
    unsigned int nExpected;
};

// With the time switch on, a spacing counts as 640 at most, a factor of 2176/1024 = 2.125. With it
// off, 200000 gives 400896/1024 = 391.5; the mantissa then needs another byte, so the exponent
// goes from 0x1d to 0x1e. A result of zero is replaced by the limit: 0x01010000 is the target 1,
// and 1 * 896 / 1024 rounds down to 0.
const RetargetCase retargetCases[] = {
    {"pow spacing 64 keeps the target", false, 0x1d00ffff, 64, true, 0x1d00ffff},
    {"pow spacing 0 multiplies by 896/1024", false, 0x1d00ffff, 0, true, 0x1d00dfff},
    {"pow spacing 1", false, 0x1d00ffff, 1, true, 0x1d00e07f},
    {"pow spacing 100", false, 0x1d00ffff, 100, true, 0x1d0111fe},
    {"pow negative spacing counts as 64", false, 0x1d00ffff, -100, true, 0x1d00ffff},
    {"pow spacing 1000 counts as 640 with the time switch on", false, 0x1d00ffff, 1000, true, 0x1d021ffd},
    {"pow spacing 640 is not capped further", false, 0x1d00ffff, 640, true, 0x1d021ffd},
    {"pow spacing 1000 counts whole with the time switch off", false, 0x1d00ffff, 1000, false, 0x1d02d3fd},
    {"pow long spacing with the switch off is limited", false, 0x1d00ffff, 200000, false, 0x1e01877e},
    // 0x7fffff << 232 times 2176/1024 is above 2^256: no wrap, the limit instead.
    {"pow beyond 256 bits gives the limit", false, 0x207fffff, 1000, true, 0x207fffff},
    {"pow computed zero gives the limit", false, 0x01010000, 0, true, 0x207fffff},
    {"pow negative previous target gives the limit", false, 0x04923456, 64, true, 0x207fffff},
    {"pos spacing 64 keeps the target", true, 0x1a00ffff, 64, true, 0x1a00ffff},
    {"pos spacing 0", true, 0x1a00ffff, 0, true, 0x1a00dfff},
    {"pos spacing 1000 counts as 640", true, 0x1a00ffff, 1000, true, 0x1a021ffd},
    {"pos spacing 1000 with the switch off", true, 0x1a00ffff, 1000, false, 0x1a02d3fd},
    {"pos above its limit gives the limit", true, 0x1b00ffff, 1000, true, 0x1b00ffff},
};

TEST_F(PowTest, RetargetTable)
{
    for (const RetargetCase& c : retargetCases) {
        SCOPED_TRACE(c.name);
        // Each case uses the hashes TestBlockHash(1) and TestBlockHash(2) again, so the entries of
        // the case before must be gone.
        UnloadBlockIndexForTests();
        const unsigned int nTimeFirst = c.fTimeSwitchOn ? TIME_SWITCH_ON : TIME_SWITCH_OFF;
        CBlockIndex* pgenesis = AddIndexEntry(Params().GenesisHash(), nullptr, 1411111111, 0x207fffff);
        CBlockIndex* pfirst = AddIndexEntry(TestBlockHash(1), pgenesis, nTimeFirst, c.nBitsPrev, c.fProofOfStake);
        CBlockIndex* plast = AddIndexEntry(TestBlockHash(2), pfirst, (unsigned int)(nTimeFirst + c.nSpacing), c.nBitsPrev, c.fProofOfStake);
        SetTestBestChain(plast);
        EXPECT_EQ(GetNextTargetRequired(plast, c.fProofOfStake), c.nExpected);
    }
}

TEST_F(PowTest, BlocksOfTheOtherKindAreSkipped)
{
    // pow, pos (0x1a00ffff), pow, pos (0x1a00ffff, 0 s later), pow: the proof-of-stake
    // retarget looks only at the two proof-of-stake blocks.
    CBlockIndex* p0 = AddIndexEntry(Params().GenesisHash(), nullptr, 1411111111, 0x207fffff);
    CBlockIndex* p1 = AddIndexEntry(TestBlockHash(1), p0, TIME_SWITCH_ON, 0x1a00ffff, true);
    // The times of the other kind would change the result if they were counted: p3 minus p2 is
    // -500 s, which counts as 64 and would keep 0x1a00ffff.
    CBlockIndex* p2 = AddIndexEntry(TestBlockHash(2), p1, TIME_SWITCH_ON + 500, 0x1d00ffff);
    CBlockIndex* p3 = AddIndexEntry(TestBlockHash(3), p2, TIME_SWITCH_ON, 0x1a00ffff, true);
    CBlockIndex* p4 = AddIndexEntry(TestBlockHash(4), p3, TIME_SWITCH_ON + 900, 0x1d00ffff);
    SetTestBestChain(p4);
    EXPECT_EQ(GetNextTargetRequired(p4, true), 0x1a00dfffU);
    // Proof of work: p4 and p2, 400 s apart: factor 1696/1024.
    EXPECT_EQ(GetNextTargetRequired(p4, false), 0x1d01a7feU);
}

TEST_F(PowTest, FirstAndSecondBlockOfAKindGetTheLimit)
{
    CBlockIndex* pgenesis = AddIndexEntry(Params().GenesisHash(), nullptr, 1411111111, 0x207fffff);
    SetTestBestChain(pgenesis);
    // Directly on the genesis block the height switch is off: the old limit.
    EXPECT_EQ(GetNextTargetRequired(pgenesis, true), 0x1e0fffffU);
    EXPECT_EQ(GetNextTargetRequired(pgenesis, false), 0x207fffffU);
    // Without a previous block there is nothing to retarget from, so a null pointer gives the
    // limit.
    EXPECT_EQ(GetNextTargetRequired(nullptr, false), 0x207fffffU);

    CBlockIndex* p1 = AddIndexEntry(TestBlockHash(1), pgenesis, TIME_SWITCH_ON, 0x207fffff);
    // No proof-of-stake block yet, height 1: the new limit.
    EXPECT_EQ(GetNextTargetRequired(p1, true), 0x1b00ffffU);
    CBlockIndex* p2 = AddIndexEntry(TestBlockHash(2), p1, TIME_SWITCH_ON + 10, 0x1a00ffff, true);
    // One proof-of-stake block: the second one gets the limit too.
    EXPECT_EQ(GetNextTargetRequired(p2, true), 0x1b00ffffU);
    // The two staked blocks are 74 - 10 = 64 s apart, a factor of 1024/1024. The answer is their
    // own target and no longer the limit, so the retarget has taken over.
    CBlockIndex* p3 = AddIndexEntry(TestBlockHash(3), p2, TIME_SWITCH_ON + 74, 0x1a00ffff, true);
    EXPECT_EQ(GetNextTargetRequired(p3, true), 0x1a00ffffU);
}

TEST_F(PowTestNetTest, ProofOfStakeOnGenesisGetsTheNewLimitOnTheTestNetwork)
{
    CBlockIndex* pgenesis = AddIndexEntry(Params().GenesisHash(), nullptr, 1546336094, 0x1f00ffff);
    SetTestBestChain(pgenesis);
    // The same call under PowTest gives 0x1e0fffff, because there the height switch is still off
    // for a block directly on the genesis block.
    EXPECT_EQ(GetNextTargetRequired(pgenesis, true), 0x1b00ffffU);
    EXPECT_EQ(GetNextTargetRequired(pgenesis, false), 0x1f00ffffU);
}

TEST_F(PowTest, LimitsAreTheStatedNumbers)
{
    // The compact form holds just the top three bytes, so many numbers share it. The exact
    // comparisons below fix the low bits as well.
    EXPECT_EQ(bnProofOfStakeLimit.GetCompact(), 0x1e0fffffU);
    EXPECT_EQ(bnProofOfStakeLimitV2.GetCompact(), 0x1b00ffffU);
    CBigNum bnExpected = (CBigNum(1) << 236) - CBigNum(1);
    EXPECT_TRUE(bnProofOfStakeLimit == bnExpected);
    bnExpected = (CBigNum(1) << 208) - CBigNum(1);
    EXPECT_TRUE(bnProofOfStakeLimitV2 == bnExpected);
}

TEST_F(PowTest, GetLastBlockIndexWalksBackToItsKind)
{
    EXPECT_EQ(GetLastBlockIndex(nullptr, true), nullptr);
    CBlockIndex* p0 = AddIndexEntry(Params().GenesisHash(), nullptr, 1411111111, 0x207fffff);
    CBlockIndex* p1 = AddIndexEntry(TestBlockHash(1), p0, TIME_SWITCH_ON, 0x1a00ffff, true);
    CBlockIndex* p2 = AddIndexEntry(TestBlockHash(2), p1, TIME_SWITCH_ON + 1, 0x207fffff);
    CBlockIndex* p3 = AddIndexEntry(TestBlockHash(3), p2, TIME_SWITCH_ON + 2, 0x207fffff);
    EXPECT_EQ(GetLastBlockIndex(p3, true), p1);
    // The starting block counts too: if it is of the wanted kind, it is the answer.
    EXPECT_EQ(GetLastBlockIndex(p3, false), p3);
    EXPECT_EQ(GetLastBlockIndex(p1, false), p0);
    // The walk ends at the block without a parent, whatever its kind. A caller can't conclude from
    // a non-null result that the block is of the kind it asked for.
    EXPECT_EQ(GetLastBlockIndex(p0, true), p0);
}

TEST_F(PowMainTest, CheckProofOfWork)
{
    // Main network limit: 2^236 - 1, compact 0x1e0fffff.
    CBigNum bnTarget;
    // The exponent 0x1d = 29 is the length in bytes, so this is 0xffff << 8 * (29 - 3), or 0xffff
    // << 208.
    bnTarget.SetCompact(0x1d00ffff);
    const uint256 hashTarget = bnTarget.getuint256();

    struct Case {
        const char* name;
        uint256 hash;
        unsigned int nBits;
        bool fExpected;
        // Null for a hash that passes, in which case nothing at all may be logged.
        const char* pszLogged;
    };
    // The rows about nBits use the zero hash, which is below every positive target, so only the
    // range check can refuse them. 0x1e100000 is 0x100000 << 216 = 2^236, one above the limit.
    const Case cases[] = {
        {"hash equal to the target passes", hashTarget, 0x1d00ffff, true, nullptr},
        {"hash below the target passes", hashTarget - uint256(1), 0x1d00ffff, true, nullptr},
        {"zero hash passes", uint256(), 0x1d00ffff, true, nullptr},
        {"hash one above the target fails", hashTarget + uint256(1), 0x1d00ffff, false, "CheckProofOfWork() : hash doesn't match nBits"},
        {"target at the limit is allowed", uint256(), 0x1e0fffff, true, nullptr},
        {"target above the limit", uint256(), 0x1e100000, false, "CheckProofOfWork() : nBits below minimum work"},
        {"regression-test limit is above the main limit", uint256(), 0x207fffff, false, "CheckProofOfWork() : nBits below minimum work"},
        {"zero target", uint256(), 0, false, "CheckProofOfWork() : nBits below minimum work"},
        {"zero magnitude", uint256(), 0x1d000000, false, "CheckProofOfWork() : nBits below minimum work"},
        {"negative target", uint256(), 0x1d80ffff, false, "CheckProofOfWork() : nBits below minimum work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the message of an earlier failure out of this one's
        // text.
        LogCapture capture;
        EXPECT_EQ(CheckProofOfWork(c.hash, c.nBits), c.fExpected);
        if (c.pszLogged)
            EXPECT_TRUE(capture.Contains(std::string("ERROR: ") + c.pszLogged + "\n")) << capture.Text();
        else
            EXPECT_EQ(capture.Text(), "");
    }
}

TEST(PowTrustTest, TrustTable)
{
    struct Case {
        unsigned int nBits;
        uint64_t nTrust;
    };
    // Trust is 2^256 / (target + 1), rounded down. 0x207fffff gives slightly more than 2, hence 2;
    // the target 1 gives 2^256 / 2 = 2^255. Zero and negative targets give 0.
    const Case cases[] = {
        {0x1b00ffff, 281479271743489ULL},
        {0x1e0fffff, 1048577ULL},
        {0x207fffff, 2ULL},
        {0x1d00ffff, 4295032833ULL},
        {0x01010000, 0}, // target 1: 2^255, checked below
        {0x00000000, 0},
        {0x1d000000, 0}, // zero magnitude
        {0x1d800001, 0}, // sign bit
        {0x04923456, 0}, // negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nBits);
        CBlockIndex index;
        index.nBits = c.nBits;
        // 2^255 does not fit into the uint64_t of the table, so this row is compared here and its
        // nTrust is not used.
        if (c.nBits == 0x01010000) {
            EXPECT_EQ(index.GetBlockTrust(), uint256(1) << 255);
            continue;
        }
        EXPECT_EQ(index.GetBlockTrust(), uint256(c.nTrust));
        EXPECT_EQ(GetBlockTrustFromBits(c.nBits), uint256(c.nTrust));
    }
    // A target too large for 256 bits has no trust, rather than a wrapped one.
    CBlockIndex index;
    // The exponent 0x24 = 36 makes this 1 << 8 * 33. Cut to 256 bits it would look like a zero
    // target.
    index.nBits = 0x24000001; // 2^264
    EXPECT_EQ(index.GetBlockTrust(), uint256());
}

TEST(PowRewardTest, Rewards)
{
    for (int64_t nFees : {int64_t(0), int64_t(1), int64_t(123456789), int64_t(100) * 100000000}) {
        SCOPED_TRACE(nFees);
        // Fees leave this reward unchanged, whereas the staking reward below adds them.
        EXPECT_EQ(GetProofOfWorkReward(nFees), 22733300000000LL);

        CBlockIndex prev;
        prev.nTime = 1546887599;
        EXPECT_EQ(GetProofOfStakeReward(&prev, nFees), nFees + 200000000);
        // The higher amount starts at exactly this second, and the time of the previous block
        // decides, not that of the block being rewarded.
        prev.nTime = 1546887600;
        EXPECT_EQ(GetProofOfStakeReward(&prev, nFees), nFees + 500000000);
        // Block times are unsigned: read as a signed 32-bit number this would be -1 and earn the
        // lower amount.
        prev.nTime = 0xFFFFFFFF;
        EXPECT_EQ(GetProofOfStakeReward(&prev, nFees), nFees + 500000000);
        prev.nTime = 0;
        EXPECT_EQ(GetProofOfStakeReward(&prev, nFees), nFees + 200000000);
    }
}

TEST(PowUpdateTimeTest, MovesTheHeaderTimeUpOnly)
{
    // Time data left behind by another test could shift the time that UpdateTime writes.
    TestOnlyResetTimeData();
    SetMockTime(1600000000);
    CBlock block;
    block.nTime = 1500000000;
    UpdateTime(block, nullptr);
    EXPECT_EQ(block.nTime, 1600000000U);
    block.nTime = 1700000000;
    UpdateTime(block, nullptr);
    EXPECT_EQ(block.nTime, 1700000000U);
    // The mocked clock is global and no fixture resets it here. EXPECT checks do not end a test,
    // so this line is reached even after one fails.
    SetMockTime(0);
}

} // namespace
