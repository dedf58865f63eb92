// Block assembly: the size options, the getwork buffers and the SHA-256 compression
// (FIPS 180-4 "abc"), the extra nonce, templates of both kinds with their pool
// selection (fee order, dependencies, time rule, size and fee limits, broken pool
// entries), and the submission of proof-of-work blocks.
#include "miner.h"

#include "main.h"
#include "test/log_capture.h"
#include "test/staking_test_util.h"
#include "timedata.h"
#include "util.h"
#include "utilstrencodings.h"
#include "wallet.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using staking_test::StakingChainTest;

namespace {

// Checks block assembly from options and hash buffers up to the submission of a solved block.
// MinerTest mines matured coinbases once per test; Spendable picks them, SpendCandidate turns them
// into spends with a chosen fee, and Template builds a block from whatever was put in the pool.
// Results are read from the block and from the nLastBlockTx and nLastBlockSize counters. Options
// travel through the global mapArgs, and ArgsGuard removes the two size options when its scope
// ends. Proof-of-work submission has a fixed order: template, extra nonce, grinding, CheckWork,
// because the extra nonce changes the merkle root that the proof covers.
class ArgsGuard
{
public:
    ~ArgsGuard()
    {
        for (const char* psz : {"-blockmaxsize", "-blockminsize"})
            mapArgs.erase(psz);
    }
};

TEST(MinerOptionTest, BlockSizeLimitsAreClamped)
{
    ArgsGuard guard;
    // A null string leaves the option unset. The maximum is held within 1000 to 999000, and the
    // minimum is cut to the maximum.
    struct Case {
        const char* pszMax;
        const char* pszMin;
        unsigned int nMax;
        unsigned int nMin;
    } cases[] = {
        {nullptr, nullptr, 250000, 0}, {"500", nullptr, 1000, 0},          {"2000000", nullptr, 999000, 0},
        {"-1", nullptr, 999000, 0},    {"998999", nullptr, 998999, 0},     {"999000", nullptr, 999000, 0},
        {"5000", "6000", 5000, 5000},  {"5000", "4000", 5000, 4000},       {nullptr, "-1", 250000, 250000},
    };
    for (const Case& c : cases) {
        // Both options are erased first, so that a case with a null string does not inherit the
        // value of the case before it.
        mapArgs.erase("-blockmaxsize");
        mapArgs.erase("-blockminsize");
        if (c.pszMax)
            mapArgs["-blockmaxsize"] = c.pszMax;
        if (c.pszMin)
            mapArgs["-blockminsize"] = c.pszMin;
        // "-1" ends up as a huge unsigned number and so lands on the upper limit, 999000, not on
        // 1000. The minimum is cut to the maximum after clamping: "6000" with a maximum of 5000
        // gives 5000.
        const unsigned int nMax = GetBlockMaxSizeOption();
        EXPECT_EQ(nMax, c.nMax) << (c.pszMax ? c.pszMax : "-");
        EXPECT_EQ(GetBlockMinSizeOption(nMax), c.nMin) << (c.pszMin ? c.pszMin : "-");
    }
}

// Swaps the bytes within each four-byte word in place. A second call restores the input, so the
// same function converts in both directions. n has to be a multiple of 4, since each round touches
// p[i + 3].
void ReverseWords(unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

TEST(MinerHashTest, OneCompressionOfPaddedAbcIsItsDigest)
{
    // FIPS 180-4's one-block example: "abc" padded to 64 bytes.
    unsigned char block[64] = {'a', 'b', 'c', 0x80};
    // The padding ends with the message length in bits, big-endian: 3 bytes are 24 bits, 0x18.
    block[63] = 0x18;
    // SHA256Transform takes the words byte-reversed, as the getwork buffers carry them.
    ReverseWords(block, sizeof(block));
    uint32_t state[8];
    SHA256Transform(state, block, pSHA256InitState);
    // Compared as 32-bit values, so the byte order of the machine does not matter.
    const uint32_t expected[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                  0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(state[i], expected[i]) << i;

    // From another state the result is another.
    uint32_t stateFromOther[8];
    // Here the digest serves as the starting state, which shows that the third argument is used
    // and not a fixed initial state.
    SHA256Transform(stateFromOther, block, expected);
    EXPECT_NE(std::memcmp(state, stateFromOther, sizeof(state)), 0);
}

TEST(MinerHashTest, GetworkBuffersCarryThePaddedHeaderAndItsMidstate)
{
    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = uint256("0x0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    block.hashMerkleRoot = uint256("0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
    block.nTime = 1700000123;
    block.nBits = 0x1e0fffff;
    block.nNonce = 0xdeadbeef;

    // The 80-byte header and 48 bytes of padding fill the two 64-byte blocks of data; the midstate
    // covers the first of them.
    unsigned char midstate[32], data[128], hash1[64];
    FormatHashBuffers(&block, midstate, data, hash1);

    unsigned char header[80];
    block.GetHeaderBytes(header);
    unsigned char plain[128];
    std::memcpy(plain, data, sizeof(plain));
    ReverseWords(plain, sizeof(plain));
    EXPECT_EQ(std::memcmp(plain, header, 80), 0);
    // Byte 80 of the padded header opens the word at 80 to 83, so reversing the word moves it to
    // 83.
    EXPECT_EQ(data[83], 0x80);
    EXPECT_EQ(plain[80], 0x80);
    for (int i = 81; i < 126; i++)
        EXPECT_EQ(plain[i], 0) << i;
    // The length field: 80 bytes are 640 bits, 0x0280, split over the last two bytes.
    EXPECT_EQ(plain[126], 0x02);
    EXPECT_EQ(plain[127], 0x80);

    unsigned char plainHash1[64];
    std::memcpy(plainHash1, hash1, sizeof(plainHash1));
    ReverseWords(plainHash1, sizeof(plainHash1));
    // Already padded for a 32-byte digest, whose place is left zero: the end mark follows at 32,
    // and the length of 256 bits, 0x0100, puts 0x01 at 62.
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(plainHash1[i], i == 32 ? 0x80 : i == 62 ? 0x01 : 0) << i;

    // The midstate with the second half of the data completes the header's SHA-256.
    uint32_t state[8];
    SHA256Transform(state, data + 64, midstate);
    unsigned char digest[32];
    for (int i = 0; i < 8; i++) {
        // SHA-256 writes each state word with its most significant byte first, so the words are
        // taken apart by shifts and not copied from memory.
        digest[4 * i] = (unsigned char)(state[i] >> 24);
        digest[4 * i + 1] = (unsigned char)(state[i] >> 16);
        digest[4 * i + 2] = (unsigned char)(state[i] >> 8);
        digest[4 * i + 3] = (unsigned char)state[i];
    }
    unsigned char expected[32];
    // One round of SHA-256 and not the usual double hash, because the midstate and the second half
    // cover just the first round.
    SHA256(header, sizeof(header), expected);
    EXPECT_EQ(HexStr(digest, digest + 32), HexStr(expected, expected + 32));
}

class MinerTest : public StakingChainTest
{
protected:
    void SetUp() override
    {
        StakingChainTest::SetUp();
        // Blocks 1 and 2 mature: their coinbase outputs are spendable in a template.
        MineStakeableChain(2);
    }

    // The key's unspent coinbase outputs that a new block may spend.
    std::vector<harness::StakeCandidate> Spendable()
    {
        const CBlockIndex* pindexTip = Tip();
        std::vector<harness::StakeCandidate> vOut;
        // An output at height h counts once the tip is at least nCoinbaseMaturity above it. With
        // the tip at 12, the distances for blocks 1 and 2 are 11 and 10.
        for (const harness::StakeCandidate& c : KeyOutputs(pindexTip))
            if (c.txPrev.IsCoinBase() && pindexTip->nHeight - c.nHeight >= nCoinbaseMaturity)
                vOut.push_back(c);
        return vOut;
    }

    // The fee is not stored anywhere; it is what the output leaves of the input's value. A fee of
    // 1 CENT makes the output 1 CENT smaller than the coinbase output it spends.
    CTransaction SpendCandidate(const harness::StakeCandidate& c, int64_t nFee, uint32_t nTime = 0)
    {
        return Spend(c.txPrev, c.prevout.n, c.txPrev.vout[c.prevout.n].nValue - nFee, nTime);
    }

    std::unique_ptr<CBlock> Template(bool fProofOfStake, int64_t* pFees = nullptr)
    {
        // The reserve key ends with this call. A test that must keep the key a template pays has
        // to call CreateNewBlock with a reserve key of its own.
        CReserveKey reservekey(wallet.get());
        std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey, fProofOfStake, pFees);
        EXPECT_NE(pblock, nullptr);
        return pblock;
    }

    // Starts at 1 because the coinbase is made by the template and does not come from the pool.
    static std::vector<uint256> Ids(const CBlock& block)
    {
        std::vector<uint256> v;
        for (size_t i = 1; i < block.vtx.size(); i++)
            v.push_back(block.vtx[i].GetHash());
        return v;
    }
};

TEST_F(MinerTest, ProofOfStakeTemplateOnTheTip)
{
    // Starts at -1, so that the 0 expected below proves the fees were written.
    int64_t nFees = -1;
    std::unique_ptr<CBlock> pblock = Template(true, &nFees);
    const CBlockIndex* pindexTip = Tip();
    EXPECT_EQ(pblock->nVersion, 7);
    EXPECT_EQ(pblock->hashPrevBlock, pindexTip->GetBlockHash());
    EXPECT_EQ(pblock->nNonce, 0u);
    EXPECT_TRUE(pblock->vchBlockSig.empty());
    {
        LOCK(cs_main);
        EXPECT_EQ(pblock->nBits, GetNextTargetRequired(pindexTip, true));
    }
    // With an empty pool just the coinbase is there; the template has no coinstake and no
    // signature yet.
    ASSERT_EQ(pblock->vtx.size(), 1u);
    const CTransaction& coinbase = pblock->vtx[0];
    EXPECT_TRUE(coinbase.IsCoinBase());
    // Height 13 is one opcode; OP_0 makes the script long enough for a coinbase.
    EXPECT_EQ(HexStr(coinbase.vin[0].scriptSig.begin(), coinbase.vin[0].scriptSig.end()), "5d00");
    ASSERT_EQ(coinbase.vout.size(), 1u);
    // A proof-of-stake template pays nothing through its coinbase, unlike the proof-of-work one,
    // which carries the reward here.
    EXPECT_TRUE(coinbase.vout[0].IsEmpty());
    EXPECT_EQ(coinbase.nTime, (uint32_t)GetAdjustedTime());
    // The block has to be later than the past time limit and not earlier than its own coinbase, so
    // the larger of the two is taken.
    EXPECT_EQ(pblock->nTime, std::max<int64_t>(pindexTip->GetPastTimeLimit() + 1, coinbase.nTime));
    EXPECT_EQ(nFees, 0);
    EXPECT_EQ(nLastBlockTx.load(), 0u);
    // The size count begins at the 1000 bytes reserved for the coinbase, and the coinbase is not
    // counted as a transaction, so an empty template reports 1000 and 0.
    EXPECT_EQ(nLastBlockSize.load(), 1000u);
}

TEST_F(MinerTest, ProofOfWorkTemplatePaysAReservedKeyOrIsRefusedWithout)
{
    std::unique_ptr<CBlock> pblock = Template(false);
    ASSERT_EQ(pblock->vtx[0].vout.size(), 1u);
    EXPECT_EQ(pblock->vtx[0].vout[0].nValue, GetProofOfWorkReward(0));
    txnouttype type;
    std::vector<valtype> vSolutions;
    ASSERT_TRUE(Solver(pblock->vtx[0].vout[0].scriptPubKey, type, vSolutions));
    EXPECT_EQ(type, TXOUT_PUBKEYHASH);
    // The script holds just a key hash. The wallet must have the matching key, or the reward could
    // not be spent.
    EXPECT_TRUE(wallet->HaveKey(CKeyID(uint160(vSolutions[0]))));
    // Left empty for IncrementExtraNonce, which writes the height and the nonce.
    EXPECT_TRUE(pblock->vtx[0].vin[0].scriptSig.empty());

    // Locked, with an empty pool and no default key, nothing can be reserved.
    ASSERT_TRUE(wallet->EncryptStore());
    {
        LOCK(wallet->cs_wallet);
        // Locking alone is not enough, since keys already in the pool could still be reserved.
        wallet->setKeyPool.clear();
    }
    CReserveKey reservekey(wallet.get());
    EXPECT_EQ(CreateNewBlock(reservekey, false), nullptr);
}

TEST_F(MinerTest, PoolTransactionsByFeeWithParentsFirstAndNothingFromTheFuture)
{
    std::vector<harness::StakeCandidate> vOut = Spendable();
    ASSERT_GE(vOut.size(), 6u);
    const CTransaction txLow = SpendCandidate(vOut[0], 1 * CENT);
    const CTransaction txHigh = SpendCandidate(vOut[1], 3 * CENT);
    const CTransaction txMid = SpendCandidate(vOut[2], 2 * CENT);
    // The child pays the highest fee but can only follow its parent.
    const CTransaction txChild = Spend(txLow, 0, txLow.vout[0].nValue - 5 * CENT);
    // Its fee is the second highest in the pool, but it is dated 1000 seconds after the moment the
    // coinbase takes its time from, so no template may hold it.
    const CTransaction txFuture = SpendCandidate(vOut[3], 4 * CENT, (uint32_t)GetAdjustedTime() + 1000);
    // Two spends of one output: only one can be placed.
    const CTransaction txDouble1 = SpendCandidate(vOut[4], (int64_t)(2.5 * CENT));
    const CTransaction txDouble2 = SpendCandidate(vOut[4], (int64_t)(2.6 * CENT));
    // The child goes in before its parent, so the expected order cannot come from the order of
    // insertion. The unchecked path also lets both double spends into the pool.
    for (const CTransaction* ptx : {&txChild, &txLow, &txHigh, &txMid, &txFuture, &txDouble1, &txDouble2})
        ToPoolUnchecked(*ptx);

    for (bool fProofOfStake : {true, false}) {
        int64_t nFees = 0;
        std::unique_ptr<CBlock> pblock = Template(fProofOfStake, &nFees);
        const std::vector<uint256> vIds = Ids(*pblock);
        // By fee: high, the better double spend, mid, low; the child right after low.
        EXPECT_EQ(vIds, (std::vector<uint256>{txHigh.GetHash(), txDouble2.GetHash(), txMid.GetHash(),
                                              txLow.GetHash(), txChild.GetHash()}))
            << fProofOfStake;
        // The fees of the five that were placed, 13.6 CENT; neither the losing double spend nor
        // the future transaction adds anything. The cast repeats the one used to build the spend,
        // so both round alike.
        EXPECT_EQ(nFees, 3 * CENT + (int64_t)(2.6 * CENT) + 2 * CENT + 1 * CENT + 5 * CENT);
        EXPECT_EQ(nLastBlockTx.load(), 5u);
        for (const CTransaction& tx : pblock->vtx)
            EXPECT_LE(tx.nTime, pblock->vtx[0].nTime);
        if (!fProofOfStake) {
            // The fees enter the proof-of-work reward, so the coinbase value can be set only after
            // the selection is done.
            EXPECT_EQ(pblock->vtx[0].vout[0].nValue, GetProofOfWorkReward(nFees));
        }
        uint64_t nSize = 1000;
        for (size_t i = 1; i < pblock->vtx.size(); i++)
            nSize += pblock->vtx[i].GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
        EXPECT_EQ(nLastBlockSize.load(), nSize);
        // The coinbase still changes after this point, for instance with each extra nonce, so a
        // root built now would not hold.
        EXPECT_EQ(pblock->hashMerkleRoot, uint256()) << "the caller builds the merkle root";
    }
}

// A template dated at its coinstake keeps what is not dated after it; what it leaves out
// takes its fees with it, and so does whatever spends it.
TEST_F(MinerTest, TemplateDatedEarlierKeepsTheFeesOfWhatItKeeps)
{
    std::vector<harness::StakeCandidate> vOut = Spendable();
    ASSERT_GE(vOut.size(), 3u);
    const uint32_t nTime = (uint32_t)GetAdjustedTime();
    const CTransaction txEarly = SpendCandidate(vOut[0], 1 * CENT, nTime - 10);
    const CTransaction txLate = SpendCandidate(vOut[1], 2 * CENT, nTime + 1);
    // Spends the late one; its own date would let it stay.
    const CTransaction txLateChild = Spend(txLate, 0, txLate.vout[0].nValue - 3 * CENT, nTime);
    const CTransaction txEarlyChild = Spend(txEarly, 0, txEarly.vout[0].nValue - 4 * CENT, nTime);
    const CTransaction txOnTime = SpendCandidate(vOut[2], 5 * CENT, nTime);
    std::unique_ptr<CBlock> pblock = Template(true);
    const CTransaction coinbase = pblock->vtx[0];
    // Put straight into the block and not through the pool, so the test fixes both the content and
    // the order, with parents ahead of their children.
    pblock->vtx.insert(pblock->vtx.end(), {txEarly, txLate, txLateChild, txEarlyChild, txOnTime});
    // The sum of 1, 2, 3, 4 and 5 CENT. At nTime the late pair goes and takes 2 + 3 with it,
    // leaving 10; at nTime - 10 the 1 CENT of txEarly remains.
    const int64_t nFees = 15 * CENT;

    struct Case {
        uint32_t nTime;
        std::vector<CTransaction> vtxKept;
        int64_t nFeesKept;
    } cases[] = {
        {nTime + 1, {coinbase, txEarly, txLate, txLateChild, txEarlyChild, txOnTime}, 15 * CENT},
        {nTime, {coinbase, txEarly, txEarlyChild, txOnTime}, 10 * CENT},
        {nTime - 10, {coinbase, txEarly}, 1 * CENT},
        {nTime - 11, {coinbase}, 0},
    };
    // The limit is inclusive: at nTime + 1 the transaction dated exactly then stays. The coinbase
    // is kept at every limit, even at those before its own date.
    for (const Case& c : cases) {
        std::vector<CTransaction> vtxKept;
        int64_t nFeesKept = -1;
        ASSERT_TRUE(KeepTransactionsUpTo(*pblock, c.nTime, nFees, vtxKept, nFeesKept)) << c.nTime;
        EXPECT_EQ(vtxKept, c.vtxKept) << c.nTime;
        EXPECT_EQ(nFeesKept, c.nFeesKept) << c.nTime;
    }
    EXPECT_EQ(pblock->vtx.size(), 6u) << "the template itself is left as it is";

    // An input that can no longer be read: the template is stale.
    CTransaction txUnknown = txLate;
    // This one is dated nTime + 1 and would be dropped at the limit used below, yet the call still
    // fails: without the input, the fee to take off the total cannot be worked out.
    txUnknown.vin[0].prevout.hash = uint256(7);
    pblock->vtx.push_back(txUnknown);
    std::vector<CTransaction> vtxKept;
    int64_t nFeesKept = -1;
    EXPECT_FALSE(KeepTransactionsUpTo(*pblock, nTime, nFees, vtxKept, nFeesKept));
}

TEST_F(MinerTest, ChildFeeRateCountsItsParentsOutput)
{
    std::vector<harness::StakeCandidate> vOut = Spendable();
    const CTransaction txParent = SpendCandidate(vOut[0], 1 * CENT);
    const CTransaction txChild = Spend(txParent, 0, txParent.vout[0].nValue - 7 * CENT);
    ToPoolUnchecked(txParent);
    ToPoolUnchecked(txChild);
    // Makes CreateNewBlock log the fee rate of each transaction it places, which is how the test
    // gets to see the rate.
    mapArgs["-printpriority"] = "1";
    const std::string strLog = WithDebugLog("1", [&] { Template(true); });
    // The rate is per 1000 bytes: a child of 200 bytes would give 7 / 0.2 = 35 CENT. The parent is
    // unconfirmed, so its output value has to come from the pool.
    const double dChild = 7.0 * CENT / (txChild.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION) / 1000.0);
    EXPECT_NE(strLog.find(strprintf("feeperkb %.1f txid %s\n", dChild, txChild.GetHash().ToString())), std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("CreateNewBlock(): total size "), std::string::npos);
}

TEST_F(MinerTest, CheapTransactionsOnlyFillTheMinimumSize)
{
    std::vector<harness::StakeCandidate> vOut = Spendable();
    std::vector<CTransaction> vtx;
    for (int i = 0; i < 3; i++) {
        // The fees are 3, 2 and 1 CENT at nearly equal sizes, so the order in vtx is also the
        // order of selection.
        vtx.push_back(SpendCandidate(vOut[i], (3 - i) * CENT));
        ToPoolUnchecked(vtx.back());
    }
    const unsigned int nSize0 = vtx[0].GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
    const unsigned int nSize1 = vtx[1].GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
    // Signatures differ in length by a byte or two.
    unsigned int nSizeMin = nSize0;
    for (const CTransaction& tx : vtx)
        nSizeMin = std::min(nSizeMin, tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION));
    // Every transaction pays less than 1 coin per 1000 bytes.
    mapArgs["-mintxfee"] = "1";
    // A cheap transaction is placed only while the size including it stays below the minimum. At
    // 1000 + nSizeMin even the smallest one reaches the limit, so none goes in; one byte above
    // 1000 + nSize0 lets the first in and no second.
    struct Case {
        unsigned int nMinSize;
        size_t nExpected;
    } cases[] = {
        {0, 0},
        {1000 + nSizeMin, 0},
        {1000 + nSize0 + 1, 1},
        {1000 + nSize0 + nSize1 + 1, 2},
        {100000, 3},
    };
    for (const Case& c : cases) {
        mapArgs["-blockminsize"] = strprintf("%u", c.nMinSize);
        EXPECT_EQ(Template(true)->vtx.size() - 1, c.nExpected) << c.nMinSize;
    }
    // An unparsable fee keeps the default, which all three pay.
    mapArgs["-mintxfee"] = "abc";
    // With no minimum size to fill, the fee test alone decides.
    mapArgs["-blockminsize"] = "0";
    EXPECT_EQ(Template(true)->vtx.size() - 1, 3u);
    // No room beyond the coinbase's reserve.
    mapArgs["-blockmaxsize"] = "1000";
    EXPECT_EQ(Template(true)->vtx.size() - 1, 0u);
}

TEST_F(MinerTest, PoolEntryWithoutItsInputIsLoggedAndLeftOut)
{
    std::vector<harness::StakeCandidate> vOut = Spendable();
    const CTransaction txGood = SpendCandidate(vOut[0], 1 * CENT);
    CTransaction txBroken = Spend(vOut[1].txPrev, vOut[1].prevout.n, 1 * COIN);
    // The first input exists and the second names a transaction found nowhere. One missing input
    // is enough to leave the entry out, and the rest of the template is still built.
    txBroken.vin.push_back(CTxIn(uint256(12345), 0));
    ToPoolUnchecked(txGood);
    ToPoolUnchecked(txBroken);
    LogCapture log;
    std::unique_ptr<CBlock> pblock = Template(true);
    log.Text();
    EXPECT_TRUE(log.Contains("ERROR: mempool transaction missing input\n"));
    EXPECT_EQ(Ids(*pblock), std::vector<uint256>{txGood.GetHash()});
}

TEST_F(MinerTest, ExtraNonceCountsUpUntilThePreviousBlockChanges)
{
    std::unique_ptr<CBlock> pblock = Template(false);
    const CBlockIndex* pindexTip = Tip();
    LOCK(cs_main);
    unsigned int nExtraNonce = 0;
    // A nonce left over from another previous block.
    CBlock blockOther = *pblock;
    blockOther.hashPrevBlock = uint256(7);
    // IncrementExtraNonce remembers the previous-block hash between calls. This call makes it
    // remember 7, so the first call for pblock sees a change and starts at 1, whatever ran before.
    IncrementExtraNonce(&blockOther, pindexTip, nExtraNonce);
    for (unsigned int nExpected : {1u, 2u, 3u}) {
        IncrementExtraNonce(pblock.get(), pindexTip, nExtraNonce);
        EXPECT_EQ(nExtraNonce, nExpected);
        // The nonce is pushed as bytes, so 1 becomes 0101 and not the single opcode OP_1. The
        // script is replaced on each call and does not grow.
        const CScript scriptExpected = CScript() << (pindexTip->nHeight + 1) << std::vector<unsigned char>{(unsigned char)nExpected};
        EXPECT_EQ(pblock->vtx[0].vin[0].scriptSig, scriptExpected);
        // The new script changes the coinbase's hash, so the root has to be rebuilt with every
        // step.
        EXPECT_EQ(pblock->hashMerkleRoot, pblock->BuildMerkleTree());
    }
    // Height 13 is OP_13; the nonce 3 a one-byte push.
    EXPECT_EQ(HexStr(pblock->vtx[0].vin[0].scriptSig.begin(), pblock->vtx[0].vin[0].scriptSig.end()), "5d0103");
    // The previous hash changes back to 7, so the count falls from 3 to 1.
    IncrementExtraNonce(&blockOther, pindexTip, nExtraNonce);
    EXPECT_EQ(nExtraNonce, 1u);
    // 128 needs a sign byte.
    nExtraNonce = 127;
    // The previous hash is the same as in the last call, so the count goes on from 127. 128 is
    // 0x80, whose top bit would read as a minus sign, so a zero byte follows and the push is two
    // bytes long.
    IncrementExtraNonce(&blockOther, pindexTip, nExtraNonce);
    EXPECT_EQ(HexStr(blockOther.vtx[0].vin[0].scriptSig.begin(), blockOther.vtx[0].vin[0].scriptSig.end()), "5d028000");
}

TEST_F(MinerTest, CheckWorkRefusesWhatItMustNotSubmit)
{
    CBlock blockPoS = NewPoSBlock();
    std::unique_ptr<CBlock> pblock = Template(false);
    const uint256 hashTip = Tip()->GetBlockHash();
    struct Case {
        const char* pszName;
        CBlock block;
        std::string strError;
    };
    // Each variant is meant to fail at one check, so it has to pass the checks that come before
    // that one; otherwise an earlier error would be logged in place of its own.
    CBlock blockHard = *pblock;
    blockHard.nBits = 0x03000001; // target 1
    CBlock blockStale = *pblock;
    blockStale.nBits = 0x2100ffff; // above every hash
    blockStale.hashPrevBlock = Tip()->pprev->GetBlockHash();
    // Keeps the tip as its previous block, so it is not stale and gets as far as ProcessBlock.
    CBlock blockRefused = *pblock;
    blockRefused.nBits = 0x2100ffff; // meets "its" target, but not the chain's
    Case cases[] = {
        {"proof of stake", blockPoS, "ERROR: CheckWork() : " + blockPoS.GetHash().GetHex() + " is not a proof-of-work block\n"},
        {"hard", blockHard, "ERROR: CheckWork() : proof-of-work not meeting target\n"},
        {"stale", blockStale, "ERROR: CheckWork() : generated block is stale\n"},
        {"refused", blockRefused, "ERROR: CheckWork() : ProcessBlock, block not accepted\n"},
    };
    for (Case& c : cases) {
        CReserveKey reservekey(wallet.get());
        // A new capture per case, so that an error logged by the case before cannot satisfy the
        // search.
        LogCapture log;
        const bool fResult = CheckWork(&c.block, *wallet, reservekey);
        const std::string strLog = log.Text();
        EXPECT_FALSE(fResult) << c.pszName;
        EXPECT_NE(strLog.find(c.strError), std::string::npos) << c.pszName << "\n" << strLog;
        EXPECT_EQ(Tip()->GetBlockHash(), hashTip);
    }
}

// Derives from StakingChainTest and not from MinerTest, so the chain mined in MinerTest's SetUp is
// absent and a test mines what it needs.
class MinerRegTest : public StakingChainTest
{
protected:
    MinerRegTest() : StakingChainTest(CChainParams::REGTEST_NETWORK) {}
};

TEST_F(MinerRegTest, ProofOfStakeCoinbaseScriptIsTheHeightAlone)
{
    MinePoW(20);
    CReserveKey reservekey(wallet.get());
    std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey, true);
    ASSERT_NE(pblock, nullptr);
    const CScript& script = pblock->vtx[0].vin[0].scriptSig;
    // Height 21 is above 16 and has no opcode of its own, so it is pushed as one byte, 01 15.
    // These two bytes already meet the minimum length of a coinbase script, so no OP_0 follows.
    EXPECT_EQ(HexStr(script.begin(), script.end()), "0115");
}

TEST_F(MinerRegTest, CheckWorkSubmitsASolvedBlockAndKeepsItsKey)
{
    // Lives for the whole test, because CheckWork has to keep the very key that the template pays.
    CReserveKey reservekey(wallet.get());
    std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey, false);
    ASSERT_NE(pblock, nullptr);
    unsigned int nExtraNonce = 0;
    {
        LOCK(cs_main);
        // Has to come before the grinding: it rewrites the coinbase and the merkle root, which
        // would undo a proof already found.
        IncrementExtraNonce(pblock.get(), Tip(), nExtraNonce);
    }
    chain_test::GrindProofOfWork(*pblock);
    std::set<CKeyID> setBefore;
    wallet->GetAllReserveKeys(setBefore);
    txnouttype type;
    std::vector<valtype> vSolutions;
    ASSERT_TRUE(Solver(pblock->vtx[0].vout[0].scriptPubKey, type, vSolutions));
    const CKeyID keyid{uint160(vSolutions[0])};
    EXPECT_EQ(setBefore.count(keyid), 0u) << "reserved, so out of the pool";

    LogCapture log;
    const bool fResult = CheckWork(pblock.get(), *wallet, reservekey);
    log.Text();
    ASSERT_TRUE(fResult) << log.Text();
    EXPECT_TRUE(log.Contains("CheckWork() : new proof-of-work block found  \n  proof hash: " + pblock->GetPoWHash().GetHex()));
    EXPECT_TRUE(log.Contains("generated 227333.00"));
    EXPECT_EQ(Tip()->GetBlockHash(), pblock->GetHash());
    {
        LOCK(wallet->cs_wallet);
        // at() throws if there is no entry, so this checks that CheckWork registered the block as
        // well as the starting count of 0.
        EXPECT_EQ(wallet->mapTxRequests.at(pblock->GetHash()), 0);
    }
    // Kept: returning it now puts nothing back.
    reservekey.ReturnKey();
    std::set<CKeyID> setAfter;
    wallet->GetAllReserveKeys(setAfter);
    // Had the key not been kept, ReturnKey would have put it back into the pool, and the key that
    // received this reward could be handed out again.
    EXPECT_EQ(setAfter.count(keyid), 0u);
}

} // namespace
