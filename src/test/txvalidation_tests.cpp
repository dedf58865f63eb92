// Transaction checks: the context-free check with its scores, finality, standardness of
// transactions and inputs, signature-operation counts, the minimum fee, and fetching,
// connecting and releasing inputs against blocks written to the block files and the
// transaction index.
#include "txvalidation.h"

#include "checkpoints.h"
#include "hash.h"
#include "strprintf.h"
#include "test/txvalidation_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace txtest;

namespace {

std::vector<unsigned char> Bytes(size_t nSize, unsigned char ch = 0x42)
{
    return std::vector<unsigned char>(nSize, ch);
}

std::vector<unsigned char> ScriptBytes(const CScript& script)
{
    return std::vector<unsigned char>(script.begin(), script.end());
}

// ch fills the 20-byte key hash, so different values give outputs to different keys. The finished
// script counts one signature operation, on which the count test below relies.
CScript P2PKHScript(unsigned char ch = 0x11)
{
    return CScript() << OP_DUP << OP_HASH160 << Bytes(20, ch) << OP_EQUALVERIFY << OP_CHECKSIG;
}

// A scriptSig shaped like a signature and a compressed key.
CScript SigPubKeyScriptSig()
{
    // Two pushes of 72 and 33 bytes, as many as a real key-hash spend has. The bytes are no real
    // signature, so this suits checks that do not verify one.
    return CScript() << Bytes(72, 0x30) << Bytes(33, 0x02);
}

unsigned int SizeOf(const CTransaction& tx)
{
    return tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
}

// One input, one output: passes every context-free check.
CTransaction PlainTx()
{
    CTransaction tx;
    tx.nTime = (uint32_t)TEST_TIME;
    tx.vin.push_back(CTxIn(uint256(0xAB), 0, SigPubKeyScriptSig()));
    tx.vout.push_back(CTxOut(COIN, P2PKHScript()));
    return tx;
}

// ---------------------------------------------------------------------------------------
// CheckTransaction

struct CheckCase {
    const char* name;
    std::function<void(CTransaction&)> modify;
    bool fValid;
    int nScore;
    const char* message; // the error text, or "" when none is logged
};

// Runs each altered transaction through CheckTransaction and compares the verdict, the score left
// in nDoSScore and the whole log text, so a second message or a stray one fails the case too.
TEST(CheckTransactionTest, RulesScoresAndTexts)
{
    // One above half the limit: a single output of it is in range, while two together are not.
    // With a limit of 100 it would be 51, and 51 + 51 = 102.
    const int64_t HALF = MAX_MONEY / 2 + 1;
    // Duplicate inputs are refused without score or text, unlike the other refusals. The oversized
    // case holds one push of 1000000 bytes, which with the bytes around it takes the transaction
    // past the size limit. A null prevout is an error when a second input stands beside it; alone
    // it would make the transaction a coinbase.
    const CheckCase cases[] = {
        {"plain", [](CTransaction&) {}, true, 0, ""},
        {"no inputs", [](CTransaction& tx) { tx.vin.clear(); }, false, 10, "vin empty"},
        {"no outputs", [](CTransaction& tx) { tx.vout.clear(); }, false, 10, "vout empty"},
        {"too large",
         [](CTransaction& tx) { tx.vout[0].scriptPubKey = CScript() << Bytes(1000000); },
         false, 100, "size limits failed"},
        {"empty output of a user transaction", [](CTransaction& tx) { tx.vout[0].SetEmpty(); }, false, 100,
         "txout empty for user transaction"},
        {"empty first output of a coinstake",
         [](CTransaction& tx) {
             // An empty first output, with a real input and a second output, is what marks a
             // coinstake, and there it is allowed. The same empty output standing alone, in the
             // case before, scores 100.
             tx.vout[0].SetEmpty();
             tx.vout.push_back(CTxOut(COIN, P2PKHScript()));
         },
         true, 0, ""},
        {"empty output of a coinbase",
         [](CTransaction& tx) {
             tx.vin[0] = CTxIn();
             // Two one-byte opcodes give a script of 2 bytes, the shortest a coinbase may have;
             // with less, the case would fail for its length and show nothing about the empty
             // output.
             tx.vin[0].scriptSig = CScript() << OP_1 << OP_2;
             tx.vout[0].SetEmpty();
         },
         true, 0, ""},
        {"negative output", [](CTransaction& tx) { tx.vout[0].nValue = -1; }, false, 100, "txout.nValue negative"},
        {"output above the limit", [](CTransaction& tx) { tx.vout[0].nValue = MAX_MONEY + 1; }, false, 100,
         "txout.nValue too high"},
        {"output at the limit", [](CTransaction& tx) { tx.vout[0].nValue = MAX_MONEY; }, true, 0, ""},
        {"outputs summing above the limit",
         [HALF](CTransaction& tx) {
             tx.vout[0].nValue = HALF;
             tx.vout.push_back(CTxOut(HALF, P2PKHScript()));
         },
         false, 100, "txout total out of range"},
        {"duplicate inputs", [](CTransaction& tx) { tx.vin.push_back(tx.vin[0]); }, false, 0, ""},
        {"null prevout beside a real one",
         [](CTransaction& tx) { tx.vin.push_back(CTxIn()); }, false, 10, "prevout is null"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTransaction tx = PlainTx();
        c.modify(tx);
        LogCapture log;
        EXPECT_EQ(CheckTransaction(tx), c.fValid);
        EXPECT_EQ(tx.nDoSScore, c.nScore);
        const std::string strLog = log.Text();
        const std::string strExpected = *c.message ? std::string("ERROR: CTransaction::CheckTransaction() : ") + c.message + "\n" : "";
        EXPECT_EQ(strLog, strExpected);
    }
}

TEST(CheckTransactionTest, CoinbaseScriptLength)
{
    // Both limits are inclusive: 2 and 100 pass, while 1 and 101 are refused with a score of 100.
    const struct {
        size_t nSize;
        bool fValid;
    } cases[] = {{1, false}, {2, true}, {100, true}, {101, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nSize);
        CTransaction tx;
        tx.vin.push_back(CTxIn());
        // The bytes are copied straight in, not pushed: a push would add its own length prefix and
        // make the script longer than nSize.
        const std::vector<unsigned char> vch = Bytes(c.nSize);
        tx.vin[0].scriptSig = CScript(vch.begin(), vch.end());
        ASSERT_EQ(tx.vin[0].scriptSig.size(), c.nSize);
        tx.vout.push_back(CTxOut(50 * COIN, P2PKHScript()));
        ASSERT_TRUE(tx.IsCoinBase());
        LogCapture log;
        EXPECT_EQ(CheckTransaction(tx), c.fValid);
        EXPECT_EQ(tx.nDoSScore, c.fValid ? 0 : 100);
        if (!c.fValid) {
            EXPECT_TRUE(log.Contains("coinbase script size is invalid"));
        }
    }
}

// ---------------------------------------------------------------------------------------
// IsFinalTx

TEST(IsFinalTxTest, HeightOrTimeBySizeOfTheLockTime)
{
    // The comparison is strict: a lock of 100 is open at height 101 but not at 100, and a lock of
    // 500000000 is open at time 500000001 but not at 500000000. A sequence of 0xFFFFFFFF makes its
    // input final whatever the lock says.
    const struct {
        uint32_t nLockTime;
        uint32_t nSequence;
        int nHeight;
        int64_t nTime;
        bool fFinal;
    } cases[] = {
        {0, 0, 1, 1, true},
        {100, 0, 101, 1, true},
        {100, 0, 100, 2000000000, false},
        {100, 0xFFFFFFFF, 100, 1, true},
        // Below the threshold the lock time is a height, whatever the time.
        {499999999, 0, 500000000, 1, true},
        {499999999, 0, 10, 2000000000, false},
        // From the threshold on it is a time, whatever the height.
        {500000000, 0, 1, 500000001, true},
        {500000000, 0, 600000000, 500000000, false},
        {500000000, 0xFFFFFFFF, 1, 500000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nLockTime << " " << c.nSequence << " " << c.nHeight << " " << c.nTime);
        CTransaction tx = PlainTx();
        tx.nLockTime = c.nLockTime;
        // The lock falls away when all inputs are final. A 0 here therefore keeps it in force
        // although the input added next is final; with 0xFFFFFFFF both are final, and so is the
        // transaction.
        tx.vin[0].nSequence = c.nSequence;
        tx.vin.push_back(CTxIn(uint256(0xAC), 0)); // a final input beside it
        EXPECT_EQ(IsFinalTx(tx, c.nHeight, c.nTime), c.fFinal);
    }
}

class TxValidationTest : public TxChainSetup
{
};

TEST_F(TxValidationTest, FinalityDefaultsToTheBestHeightAndAdjustedTime)
{
    // The height is set by hand, with no blocks to match it, because finality without an explicit
    // height goes by this global alone.
    nBestHeight = 50;
    CTransaction tx = PlainTx();
    tx.vin[0].nSequence = 0;
    // The default is the best height itself, not the next block's: at 50 a lock of 49 is open and
    // one of 50 is closed. IsStandardTx asks about the next block instead, as its table shows.
    tx.nLockTime = 49;
    EXPECT_TRUE(IsFinalTx(tx));
    tx.nLockTime = 50;
    EXPECT_FALSE(IsFinalTx(tx));
    // Too large to be a height, so from here on the lock is compared with the adjusted time, which
    // the fixture holds at TEST_TIME. One second earlier is open, the same second is not.
    tx.nLockTime = (uint32_t)TEST_TIME - 1;
    EXPECT_TRUE(IsFinalTx(tx));
    tx.nLockTime = (uint32_t)TEST_TIME;
    EXPECT_FALSE(IsFinalTx(tx));
}

// ---------------------------------------------------------------------------------------
// IsStandardTx

// A standard transaction of exactly nSize encoded bytes, padded through its inputs.
CTransaction TxOfSize(unsigned int nSize)
{
    // Adds inputs with 1000-byte pushes until little room is left, then lengthens the last push by
    // the missing bytes. nSize must be larger than the transaction with one such input, since the
    // difference below is unsigned.
    CTransaction tx = PlainTx();
    tx.vin.clear();
    unsigned int n = 0;
    while (true) {
        // The number in the previous id goes up with each input, so none is a duplicate. An input
        // takes 1046 bytes: 36 for the outpoint, 3 for the script length, 1003 for the script and
        // 4 for the sequence.
        tx.vin.push_back(CTxIn(uint256(0x1000 + n++), 0, CScript() << Bytes(1000)));
        // Another round is added only while 1100 bytes or more are missing, and it takes 1046 of
        // them. At least 54 are then still missing at the end, so the last push has to grow and
        // not shrink.
        if (SizeOf(tx) + 1100 > nSize)
            break;
    }
    // The last push lies well inside one push form, so each byte of it is one byte more.
    const unsigned int nShort = nSize - SizeOf(tx);
    tx.vin.back().scriptSig = CScript() << Bytes(1000 + nShort);
    EXPECT_EQ(SizeOf(tx), nSize);
    return tx;
}

// One change to PlainTx and the reason expected for it. There is no separate flag for the verdict:
// an empty reason means standard, and the test holds both the return value and the reason to that.
struct StandardCase {
    const char* name;
    std::function<void(CTransaction&)> modify;
    const char* reason; // "" for a standard transaction
};

TEST_F(TxValidationTest, StandardTransactionRules)
{
    // The next block would have height 11, and the lock is tested against that: a lock of 11 is
    // refused as non-final, while one of 10 passes since 10 < 11.
    nBestHeight = 10;
    const CScript scriptData = CScript() << OP_RETURN << Bytes(8);
    // Several cases stand in pairs at a limit. A push of 1647 bytes takes a 3-byte prefix
    // (OP_PUSHDATA2 and two length bytes), giving the 1650 allowed, and 1648 gives 1651. The long
    // push of one byte writes OP_PUSHDATA1, the length 1 and the value 7, for which the single
    // opcode OP_7 would do.
    const StandardCase cases[] = {
        {"plain", [](CTransaction&) {}, ""},
        {"version 2", [](CTransaction& tx) { tx.nVersion = 2; }, "version"},
        {"locked until later",
         [](CTransaction& tx) {
             tx.nLockTime = (uint32_t)TEST_TIME + 1000;
             tx.vin[0].nSequence = 0;
         },
         "non-final"},
        {"locked until the next block's height",
         [](CTransaction& tx) {
             tx.nLockTime = 11;
             tx.vin[0].nSequence = 0;
         },
         "non-final"},
        {"lock passed at the next height",
         [](CTransaction& tx) {
             tx.nLockTime = 10;
             tx.vin[0].nSequence = 0;
         },
         ""},
        {"15 s ahead", [](CTransaction& tx) { tx.nTime = (uint32_t)TEST_TIME + 15; }, ""},
        {"16 s ahead", [](CTransaction& tx) { tx.nTime = (uint32_t)TEST_TIME + 16; }, "time-too-new"},
        {"99999 bytes", [](CTransaction& tx) { tx.vin = TxOfSize(99999).vin; }, ""},
        {"100000 bytes", [](CTransaction& tx) { tx.vin = TxOfSize(100000).vin; }, "tx-size"},
        {"scriptSig of 1650 bytes",
         [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << Bytes(1647); }, ""},
        {"scriptSig of 1651 bytes",
         [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << Bytes(1648); }, "scriptsig-size"},
        {"scriptSig with an operation",
         [](CTransaction& tx) { tx.vin[0].scriptSig << OP_DUP; }, "scriptsig-not-pushonly"},
        {"scriptSig that does not parse",
         [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << OP_PUSHDATA1; }, "scriptsig-not-pushonly"},
        {"scriptSig with a long push of one byte",
         [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << OP_PUSHDATA1 << (opcodetype)1 << (opcodetype)7; },
         "scriptsig-non-canonical-push"},
        {"output of no template",
         [](CTransaction& tx) { tx.vout[0].scriptPubKey = CScript() << OP_TRUE; }, "scriptpubkey"},
        {"zero paid to a key hash", [](CTransaction& tx) { tx.vout[0].nValue = 0; }, "dust"},
        {"zero in a data output",
         [scriptData](CTransaction& tx) { tx.vout.push_back(CTxOut(0, scriptData)); }, ""},
        {"data pushed the long way",
         [](CTransaction& tx) {
             // The casts put raw bytes in the script: OP_PUSHDATA1, the length 5, then five
             // opcodes that the parser takes as data. Five bytes fit a direct push with a one-byte
             // prefix, which makes this form non-canonical.
             tx.vout.push_back(CTxOut(0, CScript() << OP_RETURN << OP_PUSHDATA1 << (opcodetype)5 << OP_1 << OP_2
                                                    << OP_3 << OP_4 << OP_5));
         },
         "scriptpubkey-non-canonical-push"},
        {"two data outputs and two others",
         [scriptData](CTransaction& tx) {
             tx.vout.push_back(CTxOut(COIN, P2PKHScript(0x22)));
             tx.vout.push_back(CTxOut(0, scriptData));
             tx.vout.push_back(CTxOut(0, scriptData));
         },
         ""},
        {"two data outputs and one other",
         [scriptData](CTransaction& tx) {
             // PlainTx brings one ordinary output, and two data outputs beside it are too many.
             // The case before adds a second ordinary one and passes with the same two, so the
             // number allowed depends on the other outputs.
             tx.vout.push_back(CTxOut(0, scriptData));
             tx.vout.push_back(CTxOut(0, scriptData));
         },
         "multi-op-return"},
    };
    for (const StandardCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTransaction tx = PlainTx();
        c.modify(tx);
        std::string strReason;
        EXPECT_EQ(IsStandardTx(tx, strReason), *c.reason == 0);
        EXPECT_EQ(strReason, c.reason);
        // Falling short of the relay rules is not held against the sender: in none of these cases
        // does the score rise.
        EXPECT_EQ(tx.nDoSScore, 0);
    }
}

TEST_F(TxValidationTest, DriftIsTenMinutesForTheFirstBlock)
{
    nBestHeight = -1; // the next block is the genesis block
    CTransaction tx = PlainTx();
    // The limit is inclusive: 600 s ahead passes and 601 s does not. In the table above, with a
    // best height of 10, the last accepted lead was 15 s.
    tx.nTime = (uint32_t)TEST_TIME + 600;
    std::string strReason;
    EXPECT_TRUE(IsStandardTx(tx, strReason));
    tx.nTime++;
    EXPECT_FALSE(IsStandardTx(tx, strReason));
    EXPECT_EQ(strReason, "time-too-new");
}

// ---------------------------------------------------------------------------------------
// AreInputsStandard and signature-operation counts

// Prev transactions by hand: the map is plain data handed over by the caller.
class InputsTest : public ::testing::Test
{
protected:
    // Adds a previous transaction with one output of script and returns a spending input.
    CTxIn Prev(const CScript& scriptPrev, const CScript& scriptSig)
    {
        CTransaction txPrev;
        txPrev.nTime = (uint32_t)TEST_TIME;
        // The index goes up with the size of the map, so two previous transactions with the same
        // script still get different ids and do not overwrite each other in mapInputs.
        txPrev.vin.push_back(CTxIn(uint256(0x77), (uint32_t)mapInputs.size()));
        txPrev.vout.push_back(CTxOut(COIN, scriptPrev));
        mapInputs[txPrev.GetHash()] = std::make_pair(CTxIndex(CDiskTxPos(1, 8, 90), 1), txPrev);
        return CTxIn(txPrev.GetHash(), 0, scriptSig);
    }

    static CScript P2SH(const CScript& redeem)
    {
        return CScript() << OP_HASH160 << Hash160(ScriptBytes(redeem)) << OP_EQUAL;
    }

    // A script of nothing but signature checks: it matches no known template and counts exactly n
    // operations.
    static CScript CheckSigs(int n)
    {
        CScript script;
        for (int i = 0; i < n; i++)
            script << OP_CHECKSIG;
        return script;
    }

    CTransaction Spender(const std::vector<CTxIn>& vin) const
    {
        CTransaction tx = PlainTx();
        tx.vin = vin;
        return tx;
    }

    MapPrevTx mapInputs;
};

TEST_F(InputsTest, KnownTemplatesWithTheExpectedPushes)
{
    const CTxIn good = Prev(P2PKHScript(), SigPubKeyScriptSig());
    // A key-hash output takes two pushes, signature and key. The third push here, a scriptSig that
    // does not parse and a previous output of no known template are three separate grounds for
    // refusal.
    const CTxIn extra = Prev(P2PKHScript(), SigPubKeyScriptSig() << Bytes(3));
    const CTxIn failing = Prev(P2PKHScript(), CScript() << OP_PUSHDATA1);
    const CTxIn nonstandard = Prev(CScript() << OP_TRUE, CScript() << OP_1);

    EXPECT_TRUE(AreInputsStandard(Spender({good}), mapInputs));
    EXPECT_FALSE(AreInputsStandard(Spender({good, extra}), mapInputs));
    EXPECT_FALSE(AreInputsStandard(Spender({failing}), mapInputs));
    EXPECT_FALSE(AreInputsStandard(Spender({nonstandard}), mapInputs));

    CTransaction coinbase;
    coinbase.vin.push_back(CTxIn());
    coinbase.vout.push_back(CTxOut(COIN, P2PKHScript()));
    EXPECT_TRUE(AreInputsStandard(coinbase, mapInputs));
}

TEST_F(InputsTest, RedeemScriptOfAKnownTemplate)
{
    // 1-of-1 multisig: the dummy and one signature, then the redeem script.
    const CScript redeem = CScript() << OP_1 << Bytes(33, 0x02) << OP_1 << OP_CHECKMULTISIG;
    // Leaving the redeem script aside, a 1-of-1 multisig expects two items: the extra one that
    // OP_CHECKMULTISIG consumes and one signature.
    const CTxIn good = Prev(P2SH(redeem), CScript() << OP_0 << Bytes(72, 0x30) << ScriptBytes(redeem));
    const CTxIn short1 = Prev(P2SH(redeem), CScript() << Bytes(72, 0x30) << ScriptBytes(redeem));
    // short1 leaves one item where two are expected; this one pushes nothing, so there is not even
    // a redeem script to take from the stack.
    const CTxIn empty = Prev(P2SH(redeem), CScript());
    EXPECT_TRUE(AreInputsStandard(Spender({good}), mapInputs));
    EXPECT_FALSE(AreInputsStandard(Spender({short1}), mapInputs));
    EXPECT_FALSE(AreInputsStandard(Spender({empty}), mapInputs));
}

TEST_F(InputsTest, UnknownRedeemScriptDecidesAtOnce)
{
    // A redeem script of no known template is judged by its number of signature operations: 15 are
    // accepted, 16 are not.
    const CTxIn with15 = Prev(P2SH(CheckSigs(15)), CScript() << ScriptBytes(CheckSigs(15)));
    const CTxIn with16 = Prev(P2SH(CheckSigs(16)), CScript() << ScriptBytes(CheckSigs(16)));
    const CTxIn bad = Prev(CScript() << OP_TRUE, CScript() << OP_1);
    // The inputs after it are not examined.
    EXPECT_TRUE(AreInputsStandard(Spender({with15, bad}), mapInputs));
    EXPECT_FALSE(AreInputsStandard(Spender({with16}), mapInputs));
    // But the inputs before it are.
    EXPECT_FALSE(AreInputsStandard(Spender({bad, with15}), mapInputs));
}

TEST_F(InputsTest, SignatureOperationCounts)
{
    const CScript redeem = CheckSigs(3);
    const CTxIn p2sh = Prev(P2SH(redeem), CScript() << ScriptBytes(redeem));
    const CTxIn plain = Prev(P2PKHScript(), SigPubKeyScriptSig());
    CTransaction tx = Spender({p2sh, plain});
    // A bare 1-of-3 multisig counts 20 without looking at the key count.
    tx.vout.push_back(CTxOut(COIN, CScript() << OP_1 << Bytes(33, 2) << Bytes(33, 3) << Bytes(33, 4) << OP_3
                                             << OP_CHECKMULTISIG));
    // The 1 is PlainTx's key-hash output and the 20 the bare multisig. The scriptSigs hold nothing
    // but pushes and add nothing. The three checks of the redeem script are inside pushed data, so
    // they show up in the P2SH count below instead.
    EXPECT_EQ(GetLegacySigOpCount(tx), 1u + 20u);
    EXPECT_EQ(GetP2SHSigOpCount(tx, mapInputs), 3u);

    CTransaction coinbase;
    coinbase.vin.push_back(CTxIn());
    coinbase.vout.push_back(CTxOut(COIN, CheckSigs(2)));
    EXPECT_EQ(GetLegacySigOpCount(coinbase), 2u);
    EXPECT_EQ(GetP2SHSigOpCount(coinbase, mapInputs), 0u);
}

TEST_F(InputsTest, OutputForAndValueIn)
{
    const CTxIn in1 = Prev(P2PKHScript(), CScript());
    const CTxIn in2 = Prev(P2PKHScript(), CScript());
    EXPECT_EQ(GetOutputFor(in1, mapInputs).nValue, COIN);
    // The result is a reference into mapInputs, not a copy, so it must not be used after the map's
    // entry has been changed or erased.
    EXPECT_EQ(&GetOutputFor(in1, mapInputs), &mapInputs[in1.prevout.hash].second.vout[0]);
    EXPECT_EQ(GetValueIn(Spender({in1, in2}), mapInputs), 2 * COIN);

    try {
        GetOutputFor(CTxIn(uint256(5), 0), mapInputs);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CTransaction::GetOutputFor() : prevout.hash not found");
    }
    try {
        GetOutputFor(CTxIn(in1.prevout.hash, 1), mapInputs);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CTransaction::GetOutputFor() : prevout.n out of range");
    }

    CTransaction coinbase;
    coinbase.vin.push_back(CTxIn());
    coinbase.vout.push_back(CTxOut(COIN, P2PKHScript()));
    // A coinbase takes nothing in, so the sum is 0 and its null prevout does not raise the
    // exception seen above.
    EXPECT_EQ(GetValueIn(coinbase, mapInputs), 0);
}

// ---------------------------------------------------------------------------------------
// GetMinFee

TEST(GetMinFeeTest, StepsAndBlockScaling)
{
    const CTransaction tx;
    // The unscaled fee is (1 + nBytes / 1000) * 10000 in whole numbers: 999 bytes pay one step,
    // 1000 bytes already pay two.
    const struct {
        unsigned int nBlockSize;
        unsigned int nBytes;
        // When block and transaction together reach 250000, the fee is multiplied by 500000 /
        // (500000 - new size), rounded down. 1000 + 332333 = 333333 leaves 166667, giving 2; one
        // byte more leaves 166666, giving 3. At 499999 the factor is 500000, and at 500000 nothing
        // is left to divide by, so MAX_MONEY is asked.
        int64_t nFee;
    } cases[] = {
        {1, 0, 10000},
        {1, 999, 10000},
        {1, 1000, 20000},
        {1, 1999, 20000},
        {1000, 999, 10000},
        // Scaling from a new block size of 250000 on.
        {1000, 248999, 249 * 10000},
        {1000, 249000, 250 * 10000 * 2},
        {250000, 0, 10000 * 2},
        {1000, 332333, 333 * 10000 * 2},
        {1000, 332334, 333 * 10000 * 3},
        {1000, 498999, 499LL * 10000 * 500000},
        {1000, 499000, MAX_MONEY},
        {0, 500000, MAX_MONEY},
        // Block size 1: the wallet's estimate, never scaled.
        {1, 499000, 500 * 10000},
        {1, 600000, 601 * 10000},
        {1, 0xFFFFFFFF, 4294968LL * 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nBlockSize << " " << c.nBytes);
        // The largest nBytes makes 4294968 steps and a fee of 42949680000, more than 32 bits hold,
        // so the product has to be formed in 64 bits.
        EXPECT_EQ(GetMinFee(tx, c.nBlockSize, GMF_RELAY, c.nBytes), c.nFee);
        // The mode does not matter.
        EXPECT_EQ(GetMinFee(tx, c.nBlockSize, GMF_BLOCK, c.nBytes), c.nFee);
        EXPECT_EQ(GetMinFee(tx, c.nBlockSize, GMF_SEND, c.nBytes), c.nFee);
    }
}

// ---------------------------------------------------------------------------------------
// Fetching inputs

TEST_F(TxValidationTest, FetchesFromTheIndexAndTheBlockFiles)
{
    const CTransaction txFund = Fund(2);
    const CTransaction tx = Spend(txFund, 1);
    CTxDB txdb("r");
    CTxIndex txindexFund;
    ASSERT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), txindexFund));

    MapPrevTx inputs;
    // Set to true beforehand, so that the check below proves that FetchInputs clears it.
    bool fInvalid = true;
    EXPECT_TRUE(FetchInputs(tx, txdb, {}, false, false, inputs, fInvalid));
    EXPECT_FALSE(fInvalid);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[txFund.GetHash()].first, txindexFund);
    EXPECT_EQ(inputs[txFund.GetHash()].second, txFund);
    EXPECT_EQ(tx.nDoSScore, 0);
}

TEST_F(TxValidationTest, FetchesFromTheMemoryPool)
{
    const CTransaction txFund = Fund();
    const CTransaction txParent = Spend(txFund, 0);
    mempool.addUnchecked(txParent.GetHash(), txParent);
    const CTransaction tx = Spend(txParent, 0);

    CTxDB txdb("r");
    MapPrevTx inputs;
    bool fInvalid = false;
    EXPECT_TRUE(FetchInputs(tx, txdb, {}, false, false, inputs, fInvalid));
    ASSERT_EQ(inputs.count(txParent.GetHash()), 1u);
    EXPECT_EQ(inputs[txParent.GetHash()].second, txParent);
    // Not indexed: a null entry with one unspent mark per output.
    EXPECT_TRUE(inputs[txParent.GetHash()].first.pos.IsNull());
    EXPECT_EQ(inputs[txParent.GetHash()].first.vSpent, std::vector<CDiskTxPos>(1));

    // An entry at the pool's position is read from the pool too.
    std::map<uint256, CTxIndex> mapTestPool;
    mapTestPool[txParent.GetHash()] = CTxIndex(MempoolTxPos(), 1);
    inputs.clear();
    // The miner flag is on because the test pool is not consulted without it or the block flag.
    EXPECT_TRUE(FetchInputs(tx, txdb, mapTestPool, false, true, inputs, fInvalid));
    EXPECT_EQ(inputs[txParent.GetHash()].first.pos, MempoolTxPos());
    EXPECT_EQ(inputs[txParent.GetHash()].second, txParent);
}

TEST_F(TxValidationTest, TestPoolOnlyForBlocksAndTheMiner)
{
    const CTransaction txFund = Fund();
    const CTransaction tx = Spend(txFund, 0);
    CTxDB txdb("r");
    CTxIndex txindexDb;
    ASSERT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), txindexDb));
    CTxIndex txindexPending = txindexDb;
    // Just the spent mark differs. The position stays that of txFund, so the transaction can be
    // read in either case and the mark alone shows which entry was used.
    txindexPending.vSpent[0] = CDiskTxPos(1, 2, 3);
    std::map<uint256, CTxIndex> mapTestPool = {{txFund.GetHash(), txindexPending}};

    const struct {
        bool fBlock, fMiner;
        bool fFromTestPool;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const auto& c : cases) {
        MapPrevTx inputs;
        bool fInvalid = false;
        EXPECT_TRUE(FetchInputs(tx, txdb, mapTestPool, c.fBlock, c.fMiner, inputs, fInvalid));
        EXPECT_EQ(inputs[txFund.GetHash()].first, c.fFromTestPool ? txindexPending : txindexDb);
        EXPECT_EQ(inputs[txFund.GetHash()].second, txFund);
    }
}

TEST_F(TxValidationTest, MissingInputsByCaller)
{
    CTransaction tx = PlainTx();
    const std::string strIds = tx.GetHash().ToString() + " prev tx " + uint256(0xAB).ToString();
    // The same missing input is reported by caller: with neither flag the text speaks of the
    // mempool, with the block flag of the index entry, and with the miner flag nothing is logged.
    const struct {
        bool fBlock, fMiner;
        std::string strLog;
    } cases[] = {
        {false, false, "ERROR: FetchInputs() : " + tx.GetHash().ToString() + " mempool Tx prev not found " +
                           uint256(0xAB).ToString() + "\n"},
        {true, false, "ERROR: FetchInputs() : " + strIds + " index entry not found\n"},
        {false, true, ""},
    };
    CTxDB txdb("r");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strLog);
        MapPrevTx inputs;
        bool fInvalid = true;
        LogCapture log;
        EXPECT_FALSE(FetchInputs(tx, txdb, {}, c.fBlock, c.fMiner, inputs, fInvalid));
        // A previous transaction that is not there yet may still arrive, so this is a failure
        // without blame: neither fInvalid nor a score.
        EXPECT_FALSE(fInvalid);
        EXPECT_EQ(tx.nDoSScore, 0);
        EXPECT_EQ(log.Text(), c.strLog);
    }
}

TEST_F(TxValidationTest, OutputIndexBeyondThePreviousTransaction)
{
    const CTransaction txFund = Fund();
    CTransaction tx = Spend(txFund, 0);
    tx.vin[0].prevout.n = 5;
    CTxDB txdb("r");
    MapPrevTx inputs;
    bool fInvalid = false;
    LogCapture log;
    EXPECT_FALSE(FetchInputs(tx, txdb, {}, false, false, inputs, fInvalid));
    // txFund has a single output, so no later arrival can make index 5 exist. Unlike a spend of a
    // missing transaction, this one is therefore marked invalid and scores 100.
    EXPECT_TRUE(fInvalid);
    EXPECT_EQ(tx.nDoSScore, 100);
    EXPECT_TRUE(log.Contains("ERROR: FetchInputs() : " + tx.GetHash().ToString() + " prevout.n out of range 5 1 1 prev tx " +
                             txFund.GetHash().ToString() + "\n" + txFund.ToString()));
}

TEST_F(TxValidationTest, UnreadablePreviousTransaction)
{
    const CTransaction txFund = Fund();
    const CTransaction tx = Spend(txFund, 0);
    // No transaction was written at this position. The index entry itself is well formed and has
    // its one spent mark, so the failure comes from the read.
    const CDiskTxPos posNothing(1, 8, 3000000);
    {
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.UpdateTxIndex(txFund.GetHash(), CTxIndex(posNothing, 1)));
    }
    CTxDB txdb("r");
    // Read alone, then through a reader twice: a failure is not remembered as something
    // read, so asking again fails alike.
    CPrevTxReader reader;
    // Ask 0 uses the form without a reader. Asks 1 and 2 share one reader, so the last would
    // expose a failed read that had been kept as a good one.
    for (int nAsk = 0; nAsk < 3; nAsk++) {
        MapPrevTx inputs;
        bool fInvalid = false;
        LogCapture log;
        const bool fFetched = nAsk == 0 ? FetchInputs(tx, txdb, {}, false, false, inputs, fInvalid)
                                        : FetchInputs(tx, txdb, {}, false, false, inputs, fInvalid, reader);
        EXPECT_FALSE(fFetched) << "ask " << nAsk;
        EXPECT_FALSE(fInvalid);
        EXPECT_TRUE(log.Contains("ERROR: FetchInputs() : " + tx.GetHash().ToString() + " ReadFromDisk prev tx " +
                                 txFund.GetHash().ToString() + " failed\n"))
            << "ask " << nAsk;
    }
    EXPECT_EQ(reader.IdOfRead(posNothing), nullptr);
}

TEST_F(TxValidationTest, CoinbaseFetchesNothing)
{
    CTxDB txdb("r");
    MapPrevTx inputs;
    bool fInvalid = true;
    EXPECT_TRUE(FetchInputs(Coinbase(1), txdb, {}, true, false, inputs, fInvalid));
    EXPECT_FALSE(fInvalid);
    EXPECT_TRUE(inputs.empty());
}

// ---------------------------------------------------------------------------------------
// Connecting inputs

class ConnectInputsTest : public TxChainSetup
{
protected:
    explicit ConnectInputsTest(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : TxChainSetup(network) {}

    MapPrevTx Fetched(const CTransaction& tx)
    {
        CTxDB txdb("r");
        MapPrevTx inputs;
        bool fInvalid = false;
        EXPECT_TRUE(FetchInputs(tx, txdb, {}, false, false, inputs, fInvalid));
        return inputs;
    }

    // ConnectInputs at the tip with the memory pool's position and flags unless given.
    bool Connect(const CTransaction& tx, bool fBlock = false, bool fMiner = false,
                 unsigned int flags = EVAL_STANDARD_FLAGS, const CBlockIndex* pindex = nullptr, bool fAtTip = true)
    {
        CTxDB txdb("r");
        mapTestPool.clear();
        // pindex counts only when fAtTip is false, and passing nullptr that way leaves out the
        // block and with it the maturity check. The position stands for the spender; it is what a
        // spent mark in the test pool would hold.
        return ConnectInputs(tx, txdb, Fetched(tx), mapTestPool, MempoolTxPos(), fAtTip ? pindexBest : pindex, fBlock,
                             fMiner, flags);
    }

    std::map<uint256, CTxIndex> mapTestPool;
};

TEST_F(ConnectInputsTest, ValidSpendMarksOnlyItsCopy)
{
    const CTransaction txFund = Fund(2);
    CTransaction tx = Spend(txFund, 1);
    CTxDB txdb("r");
    MapPrevTx inputs = Fetched(tx);
    // Kept to prove that ConnectInputs marks a copy: inputs must compare equal to this after each
    // kind of call.
    const MapPrevTx inputsBefore = inputs;

    const CDiskTxPos pos(1, 2, 3);
    std::map<uint256, CTxIndex> mapTestPool;
    EXPECT_TRUE(ConnectInputs(tx, txdb, inputs, mapTestPool, pos, pindexBest, false, false, EVAL_STANDARD_FLAGS));
    EXPECT_EQ(inputs, inputsBefore);
    EXPECT_TRUE(mapTestPool.empty());
    EXPECT_EQ(tx.nDoSScore, 0);

    // With the block or the miner flag the updated entry goes to the test pool.
    for (bool fBlock : {true, false}) {
        mapTestPool.clear();
        EXPECT_TRUE(ConnectInputs(tx, txdb, inputs, mapTestPool, pos, pindexBest, fBlock, !fBlock, EVAL_STANDARD_FLAGS));
        ASSERT_EQ(mapTestPool.count(txFund.GetHash()), 1u);
        // Output 0 is not spent by tx and stays null, output 1 carries the spender's position, and
        // the entry still tells where txFund itself is stored.
        EXPECT_TRUE(mapTestPool[txFund.GetHash()].vSpent[0].IsNull());
        EXPECT_EQ(mapTestPool[txFund.GetHash()].vSpent[1], pos);
        EXPECT_EQ(mapTestPool[txFund.GetHash()].pos, inputs[txFund.GetHash()].first.pos);
    }
    EXPECT_EQ(inputs, inputsBefore);
}

TEST_F(ConnectInputsTest, CoinbaseMaturity)
{
    CBlockIndex* pindexCoinbase = MineBlock();
    const CTransaction coinbase = ReadBlock(pindexCoinbase).vtx[0];
    const CTransaction tx = Spend(coinbase, 0);
    // Depth is the tip's height minus the coinbase's, so the loop stops at depth 119. That is one
    // short: after one more block, at 120, the same spend passes.
    while (nBestHeight < pindexCoinbase->nHeight + 119)
        MineBlock();

    LogCapture log;
    EXPECT_FALSE(Connect(tx));
    EXPECT_EQ(log.Text(), "ERROR: ConnectInputs() : tried to spend coinbase at depth 119\n");
    EXPECT_EQ(tx.nDoSScore, 0);

    // Without a block there is no maturity check.
    EXPECT_TRUE(Connect(tx, false, false, EVAL_STANDARD_FLAGS, nullptr, false));

    MineBlock();
    EXPECT_TRUE(Connect(tx));
    EXPECT_EQ(tx.nDoSScore, 0);
}

TEST_F(ConnectInputsTest, CoinstakeMaturityAndNoFeeCheck)
{
    const CTransaction txFund = Fund();
    // A coinstake: empty first output, and more out than in (the reward).
    CTransaction coinstake;
    coinstake.vin.push_back(CTxIn(txFund.GetHash(), 0));
    coinstake.vout.push_back(CTxOut());
    coinstake.vout[0].SetEmpty();
    // The reward of 5 COIN makes the outputs exceed the input. An ordinary transaction would fail
    // with value in < value out; a coinstake is exempt from that comparison here.
    coinstake.vout.push_back(CTxOut(txFund.vout[0].nValue + 5 * COIN, scriptPubKey));
    ASSERT_TRUE(SignSignature(keystore, txFund, coinstake, 0));
    ASSERT_TRUE(coinstake.IsCoinStake());
    EXPECT_TRUE(Connect(coinstake));

    MineBlock({coinstake});
    const CTransaction tx = Spend(coinstake, 1);
    LogCapture log;
    EXPECT_FALSE(Connect(tx));
    EXPECT_EQ(log.Text(), "ERROR: ConnectInputs() : tried to spend coinstake at depth 0\n");
    EXPECT_EQ(tx.nDoSScore, 0);
}

TEST_F(ConnectInputsTest, DoubleSpend)
{
    const CTransaction txFund = Fund();
    const CTransaction txFirst = Spend(txFund, 0);
    CBlockIndex* pindex = MineBlock({txFirst});
    // The higher fee changes the output value, so this is a transaction of its own and not txFirst
    // again.
    const CTransaction txSecond = Spend(txFund, 0, 2 * MIN_TX_FEE);

    // The block's second transaction, after the 80-byte header, the count and the coinbase.
    const CBlock block = ReadBlock(pindex);
    const CDiskTxPos posFirst(pindex->nFile, pindex->nBlockPos,
                              pindex->nBlockPos + 81 + block.vtx[0].GetSerializeSize(STREAM_DISK, CLIENT_VERSION));
    {
        LogCapture log;
        EXPECT_FALSE(Connect(txSecond));
        EXPECT_EQ(log.Text(), "ERROR: ConnectInputs() : " + txSecond.GetHash().ToString() + " prev tx already used at " +
                                  strprintf("(nFile=%u, nBlockPos=%u, nTxPos=%u)", posFirst.nFile, posFirst.nBlockPos,
                                            posFirst.nTxPos) +
                                  "\n");
    }
    {
        LogCapture log;
        EXPECT_FALSE(Connect(txSecond, false, true));
        EXPECT_EQ(log.Text(), "");
    }
    EXPECT_EQ(txSecond.nDoSScore, 0);
}

TEST_F(ConnectInputsTest, TimeOrderMarkerAndValues)
{
    // Previous outputs that a block may hold but no spend may use.
    CTransaction coinbase = Coinbase(nBestHeight + 1);
    coinbase.vout.clear();
    // Output 0 is the empty marker, 1 lies above the limit, and 2 and 3 are each at the limit but
    // together twice as much. AddBlock stores them because it checks nothing.
    coinbase.vout.push_back(CTxOut());
    coinbase.vout[0].SetEmpty();
    coinbase.vout.push_back(CTxOut(MAX_MONEY + 1, scriptPubKey));
    coinbase.vout.push_back(CTxOut(MAX_MONEY, scriptPubKey));
    coinbase.vout.push_back(CTxOut(MAX_MONEY, scriptPubKey));
    AddBlock({coinbase}, pindexBest);
    const CTransaction txFund = Fund();

    CTransaction txEarly = Spend(txFund, 0);
    // Altered after signing, and the spends of the coinbase below are not signed at all. These
    // faults are found before signatures are verified, or the log would show another text.
    txEarly.nTime = txFund.nTime - 1;
    CTransaction txMarker;
    txMarker.vin.push_back(CTxIn(coinbase.GetHash(), 0));
    txMarker.vout.push_back(CTxOut(COIN, scriptPubKey));
    CTransaction txTooHigh = txMarker;
    txTooHigh.vin[0].prevout.n = 1;
    CTransaction txSumTooHigh = txMarker;
    txSumTooHigh.vin[0].prevout.n = 2;
    txSumTooHigh.vin.push_back(CTxIn(coinbase.GetHash(), 3));
    CTransaction txOverspend = Spend(txFund, 0, -1);

    const struct {
        const char* name;
        const CTransaction& tx;
        int nScore;
        std::string strLog;
    } cases[] = {
        {"earlier than its input", txEarly, 100,
         "ERROR: ConnectInputs() : transaction timestamp earlier than input transaction\n"},
        {"spends the empty marker", txMarker, 1, "ERROR: ConnectInputs() : special marker is not spendable\n"},
        {"spends a value above the limit", txTooHigh, 100, "ERROR: ConnectInputs() : txin values out of range\n"},
        {"spends a sum above the limit", txSumTooHigh, 100, "ERROR: ConnectInputs() : txin values out of range\n"},
        {"pays out more than it spends", txOverspend, 100,
         "ERROR: ConnectInputs() : " + txOverspend.GetHash().ToString() + " value in < value out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // No block: the maturity of the coinbase outputs is not in question here.
        EXPECT_FALSE(Connect(c.tx, false, false, EVAL_STANDARD_FLAGS, nullptr, false));
        EXPECT_EQ(c.tx.nDoSScore, c.nScore);
        EXPECT_EQ(log.Text(), c.strLog);
    }
}

TEST_F(ConnectInputsTest, FeeBeforeTheTimeSwitch)
{
    // Before the switch every transaction paid at least MIN_TX_FEE.
    SetMockTime(1546000000);
    const CTransaction txFund = Fund();
    const CTransaction txLow = Spend(txFund, 0, MIN_TX_FEE - 1);
    const CTransaction txEnough = Spend(txFund, 0, MIN_TX_FEE);
    // Guards the setup: if the transaction's time were past the switch, the low fee would be
    // accepted and the checks below would fail for the wrong reason.
    ASSERT_FALSE(IsTimeSwitchOn(txLow.nTime));
    {
        LogCapture log;
        EXPECT_FALSE(Connect(txLow));
        // With neither flag the low fee is refused in silence and without a score; the same
        // transaction in a block is an error worth 100.
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(txLow.nDoSScore, 0);
    }
    {
        LogCapture log;
        EXPECT_FALSE(Connect(txLow, true));
        EXPECT_EQ(log.Text(), "ERROR: ConnectInputs() : " + txLow.GetHash().ToString() + " not paying required fee=" +
                                  FormatMoney(MIN_TX_FEE) + ", paid=" + FormatMoney(MIN_TX_FEE - 1) + "\n");
        EXPECT_EQ(txLow.nDoSScore, 100);
    }
    EXPECT_TRUE(Connect(txEnough));
    EXPECT_TRUE(Connect(txEnough, true));

    // After it any fee will do.
    SetMockTime(TEST_TIME);
    const CTransaction txFree = Spend(Fund(), 0, 0);
    EXPECT_TRUE(Connect(txFree));
}

TEST_F(ConnectInputsTest, MandatoryAndPolicyScriptFailures)
{
    // A redeem script with a reserved no-op: valid, but not under the relay policy.
    const CScript redeem = CScript() << OP_NOP1 << OP_TRUE;
    const CTransaction txFund = Fund(1, COIN, CScript() << OP_HASH160 << Hash160(ScriptBytes(redeem)) << OP_EQUAL);
    CTransaction tx;
    tx.vin.push_back(CTxIn(txFund.GetHash(), 0, CScript() << ScriptBytes(redeem)));
    tx.vout.push_back(CTxOut(COIN - MIN_TX_FEE, scriptPubKey));
    {
        LogCapture log;
        // The spend fails under the policy flags but passes under the mandatory ones, so the text
        // says non-mandatory and the score stays at 0.
        EXPECT_FALSE(Connect(tx, false, false, EVAL_STANDARD_FLAGS));
        EXPECT_EQ(log.Text(), "ERROR: ConnectInputs() : " + tx.GetHash().ToString() + " non-mandatory VerifySignature failed\n");
        EXPECT_EQ(tx.nDoSScore, 0);
    }
    EXPECT_TRUE(Connect(tx, false, false, EVAL_MANDATORY_FLAGS));

    // A signature that does not match the transaction fails under any flags.
    CTransaction txBad = Spend(Fund(), 0);
    // One unit less paid out still keeps value in above value out, so the signature, made over the
    // old amount, is the one thing that fails.
    txBad.vout[0].nValue--;
    {
        LogCapture log;
        EXPECT_FALSE(Connect(txBad, false, false, EVAL_STANDARD_FLAGS));
        EXPECT_TRUE(log.Contains("ERROR: ConnectInputs() : " + txBad.GetHash().ToString() + " VerifySignature failed\n"));
        EXPECT_EQ(txBad.nDoSScore, 100);
    }
    // This network has no checkpoints: a block's signatures are verified at every height.
    ASSERT_EQ(Checkpoints::GetTotalBlocksEstimate(), 0);
    txBad.nDoSScore = 0;
    {
        LogCapture log;
        EXPECT_FALSE(Connect(txBad, true, false, EVAL_BLOCK_FLAGS));
        EXPECT_TRUE(log.Contains("ERROR: ConnectInputs() : " + txBad.GetHash().ToString() + " VerifySignature failed\n"));
    }
}

// Several transactions spending outputs of one previous transaction, fetched and connected
// through one reader (as a block's are) or each on its own: the same inputs and the same
// outcome, also when the index names a stored transaction other than the one spent.
TEST_F(ConnectInputsTest, OneReaderForManySpendsOfAPreviousTransaction)
{
    const CTransaction txFund = Fund(3);
    // The same outputs to the same key: only its id tells it from txFund.
    const CTransaction txOther = Fund(3);
    ASSERT_NE(txOther.GetHash(), txFund.GetHash());
    const std::vector<CTransaction> vSpends = {Spend(txFund, 0), Spend(txFund, 1), Spend(txFund, 2)};

    for (bool fIndexNamesOther : {false, true}) {
        if (fIndexNamesOther) {
            CTxDB txdbWrite("r+");
            CTxIndex txindexOther;
            ASSERT_TRUE(txdbWrite.ReadTxIndex(txOther.GetHash(), txindexOther));
            // From here on the id of txFund leads to txOther's place in the block files. Scripts
            // and values agree, so the signatures themselves would still fit; what has to catch
            // this is a comparison of the id read with the id spent.
            ASSERT_TRUE(txdbWrite.UpdateTxIndex(txFund.GetHash(), txindexOther));
        }
        CTxDB txdb("r");
        CPrevTxReader reader;
        for (const CTransaction& txSpend : vSpends) {
            MapPrevTx inputsRead, inputsAlone;
            bool fInvalid = false;
            ASSERT_TRUE(FetchInputs(txSpend, txdb, {}, true, false, inputsRead, fInvalid, reader));
            ASSERT_TRUE(FetchInputs(txSpend, txdb, {}, true, false, inputsAlone, fInvalid));
            EXPECT_EQ(inputsRead, inputsAlone);
            // The map stays keyed by the id that was asked for, even when the transaction read has
            // another id, so the key is no proof of the content.
            EXPECT_EQ(inputsRead[txFund.GetHash()].second, fIndexNamesOther ? txOther : txFund);

            // A copy of the transaction per connection, so that each score starts at 0.
            for (bool fThroughReader : {true, false}) {
                const CTransaction tx = txSpend;
                std::map<uint256, CTxIndex> mapPool;
                LogCapture log;
                const bool fConnected = ConnectInputs(tx, txdb, fThroughReader ? inputsRead : inputsAlone, mapPool,
                                                      CDiskTxPos(1, 2, 3), pindexBest, true, false, EVAL_BLOCK_FLAGS,
                                                      nullptr, fThroughReader ? &reader : nullptr);
                const std::string strCase = strprintf("index names other %d, through reader %d, input %u",
                                                      fIndexNamesOther, fThroughReader, txSpend.vin[0].prevout.n);
                EXPECT_EQ(fConnected, !fIndexNamesOther) << strCase;
                EXPECT_EQ(tx.nDoSScore, fIndexNamesOther ? 100 : 0) << strCase;
                EXPECT_EQ(log.Contains("ERROR: ConnectInputs() : " + tx.GetHash().ToString() + " VerifySignature failed\n"),
                          fIndexNamesOther)
                    << strCase;
            }
        }
    }
}

class ConnectInputsMainTest : public ConnectInputsTest
{
protected:
    ConnectInputsMainTest() : ConnectInputsTest(CChainParams::MAIN_NETWORK) {}
};

TEST_F(ConnectInputsMainTest, BlockSignaturesBelowTheLastCheckpointAreNotVerified)
{
    CTransaction txBad = Spend(Fund(), 0);
    txBad.vout[0].nValue--;
    // The exemption covers blocks below the last checkpoint, so the test means something only
    // while the short test chain is lower than that.
    ASSERT_LT(nBestHeight, Checkpoints::GetTotalBlocksEstimate());
    EXPECT_TRUE(Connect(txBad, true, false, EVAL_BLOCK_FLAGS));
    // Outside a block they are.
    EXPECT_FALSE(Connect(txBad, false, true, EVAL_STANDARD_FLAGS));
}

// ---------------------------------------------------------------------------------------
// Releasing inputs, reading by outpoint, confirmation depth

TEST_F(TxValidationTest, DisconnectReleasesTheInputs)
{
    const CTransaction txFund = Fund(2);
    const CTransaction tx = Spend(txFund, 1);
    // Stores tx in a block and marks output 1 of txFund as spent by it, the state that
    // DisconnectInputs has to undo.
    MineBlock({tx});
    CTxDB txdb("r+");
    CTxIndex txindex;
    ASSERT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), txindex));
    ASSERT_FALSE(txindex.vSpent[1].IsNull());

    EXPECT_TRUE(DisconnectInputs(tx, txdb));
    ASSERT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), txindex));
    EXPECT_TRUE(txindex.vSpent[1].IsNull());
    EXPECT_FALSE(txdb.ContainsTx(tx.GetHash()));
    // A second time the own entry is already gone; that is not a failure.
    EXPECT_TRUE(DisconnectInputs(tx, txdb));
}

TEST_F(TxValidationTest, DisconnectStopsAtTheFirstFailingInput)
{
    const CTransaction txFund = Fund(2);
    CTransaction tx = Spend(txFund, 0);
    // Added after signing and naming no known transaction. MineBlock does not object: AddBlock
    // checks no signature and passes over inputs without an index record.
    tx.vin.push_back(CTxIn(uint256(0xDEAD), 0));
    MineBlock({tx});

    CTxDB txdb("r+");
    {
        LogCapture log;
        EXPECT_FALSE(DisconnectInputs(tx, txdb));
        EXPECT_EQ(log.Text(), "ERROR: DisconnectInputs() : ReadTxIndex failed\n");
    }
    CTxIndex txindex;
    ASSERT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), txindex));
    EXPECT_TRUE(txindex.vSpent[0].IsNull()); // released before the failure
    // Inputs are released one after another, before the transaction's own record is erased. A
    // failure in between leaves the earlier releases in place and the record too, so a caller must
    // not take false to mean that nothing changed.
    EXPECT_TRUE(txdb.ContainsTx(tx.GetHash()));

    CTransaction txRange = Spend(txFund, 1);
    txRange.vin[0].prevout.n = 7;
    LogCapture log;
    EXPECT_FALSE(DisconnectInputs(txRange, txdb));
    EXPECT_EQ(log.Text(), "ERROR: DisconnectInputs() : prevout.n out of range\n");
    EXPECT_EQ(txRange.nDoSScore, 0);
}

TEST_F(TxValidationTest, ReadByOutpoint)
{
    const CTransaction txFund = Fund(2);
    CTxDB txdb("r");
    CTxIndex txindexExpected;
    ASSERT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), txindexExpected));

    CTransaction tx;
    CTxIndex txindex;
    EXPECT_TRUE(ReadTransactionFromDisk(tx, txdb, COutPoint(txFund.GetHash(), 1), txindex));
    EXPECT_EQ(tx, txFund);
    EXPECT_EQ(txindex, txindexExpected);
    // Emptied before the next form is tried, so that the result of the previous one cannot pass
    // for its own.
    tx.SetNull();
    EXPECT_TRUE(ReadTransactionFromDisk(tx, txdb, COutPoint(txFund.GetHash(), 0)));
    EXPECT_EQ(tx, txFund);
    tx.SetNull();
    EXPECT_TRUE(ReadTransactionFromDisk(tx, COutPoint(txFund.GetHash(), 0)));
    EXPECT_EQ(tx, txFund);

    // An output the transaction does not have, or an unknown transaction: empty.
    tx.nDoSScore = 3;
    // Index 2 is the first past txFund's two outputs. A failed read must clear tx and its old
    // score, not leave the earlier transaction behind.
    EXPECT_FALSE(ReadTransactionFromDisk(tx, txdb, COutPoint(txFund.GetHash(), 2), txindex));
    EXPECT_TRUE(tx.IsNull());
    EXPECT_EQ(tx.nDoSScore, 0);
    tx = txFund;
    EXPECT_FALSE(ReadTransactionFromDisk(tx, COutPoint(uint256(0xBEEF), 0)));
    EXPECT_TRUE(tx.IsNull());
}

TEST_F(TxValidationTest, ConfirmedInRecentBlocks)
{
    const CTransaction txFund = Fund();
    CBlockIndex* pindexFund = pindexBest;
    MineBlock();
    MineBlock();
    CTxDB txdb("r");
    CTxIndex txindex;
    ASSERT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), txindex));

    int nDepth = -1;
    // The number counts blocks including the starting one. From the tip, 3 covers depths 0, 1 and
    // 2, and txFund lies at 2; with 2 it is out of reach, and with 0 no block is searched.
    EXPECT_TRUE(IsConfirmedInNPrevBlocks(txindex, pindexBest, 3, nDepth));
    EXPECT_EQ(nDepth, 2);
    EXPECT_TRUE(IsConfirmedInNPrevBlocks(txindex, pindexFund, 1, nDepth));
    EXPECT_EQ(nDepth, 0);
    nDepth = -1;
    EXPECT_FALSE(IsConfirmedInNPrevBlocks(txindex, pindexBest, 2, nDepth));
    EXPECT_FALSE(IsConfirmedInNPrevBlocks(txindex, pindexBest, 0, nDepth));
    EXPECT_FALSE(IsConfirmedInNPrevBlocks(txindex, nullptr, 10, nDepth));
    EXPECT_FALSE(IsConfirmedInNPrevBlocks(txindex, pindexFund->pprev, 10, nDepth));
    // None of the four failing calls wrote to nDepth, which was set to -1 before them.
    EXPECT_EQ(nDepth, -1);
}

} // namespace
