// Block checks and acceptance: every context-free and contextual rule with its message
// and score, the block signature and its encoding, the way in through ProcessBlock with
// and without a peer (duplicates, reused stakes, the checkpoint time, scores), the orphan
// pool and its limit, and the announcement of a new tip to peers.
#include "test/blockchain_harness.h"

#include "chainparams.h"
#include "standard.h"
#include "strprintf.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

using chain_test::GrindProofOfWork;
using harness::BlockChainHarness;

// How a case's block is made whole again after its change.
enum class Redo {
    NOTHING, // the change is what is tested
    GRIND,   // proof of work (or signature) again, merkle root kept
    ALL,     // merkle root, then proof of work or signature
};

// One rule under test. change edits a copy of a good block, redo says how much is rebuilt
// afterwards, strError is the logged text between "ERROR: " and the line end, and nScore is
// compared with the block's nDoSScore whether the case passes or fails.
struct RuleCase {
    const char* name;
    std::function<void(CBlock&)> change;
    Redo redo;
    // Empty: the block passes.
    std::string strError;
    int nScore;
};

// A transaction spending an output nobody has: fine for the context-free checks.
CTransaction LooseTx(uint32_t nTime, int64_t nValue = COIN)
{
    // The time is a parameter because a transaction newer than its block is a rule of its own. Two
    // calls with equal arguments give equal transactions with the same hash, which the duplicate
    // case relies on.
    CTransaction tx;
    tx.nTime = nTime;
    tx.vin.push_back(CTxIn(COutPoint(uint256(0xC0FFEE), 0)));
    tx.vout.push_back(CTxOut(nValue, CScript() << OP_TRUE));
    return tx;
}

// A script of n OP_CHECKSIG: n legacy signature operations.
CScript SigOps(unsigned int n)
{
    // The bytes go in as raw opcodes, not as pushed data, so SigOps(2) is a two-byte script that
    // counts as two operations.
    const std::vector<unsigned char> vch(n, OP_CHECKSIG);
    return CScript(vch.begin(), vch.end());
}

// Fixture for the table-driven rule tests: a case changes a block, Remake puts the parts back in
// order that are not under test, and RunCases compares verdict, log and score.
class BlockRuleTest : public BlockChainHarness
{
protected:
    // The network is a parameter so that a derived fixture can run the same helpers elsewhere; the
    // proof-of-stake tests pass the test network.
    explicit BlockRuleTest(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : BlockChainHarness(network) {}

    void Remake(CBlock& block, Redo redo) const
    {
        // Without this return a deliberately bad proof of work, signature or hash would be
        // repaired before the check sees it.
        if (redo == Redo::NOTHING)
            return;
        // The merkle root has to be set before the block is sealed: it is part of the header, so
        // changing it later would change the hash that the proof of work or signature covers.
        if (redo == Redo::ALL)
            block.hashMerkleRoot = block.BuildMerkleTree();
        Reseal(block);
    }

    // Runs each case on a copy of base through check; the failure must log its error
    // and carry its score.
    void RunCases(const CBlock& base, const std::vector<RuleCase>& cases, const std::function<bool(CBlock&)>& check)
    {
        // Every case starts from base again, so one case's change cannot reach the next.
        for (const RuleCase& c : cases) {
            SCOPED_TRACE(c.name);
            CBlock block = base;
            c.change(block);
            Remake(block, c.redo);
            // The score is cleared so that the value compared below comes from this check alone
            // and not from the making of the block.
            block.nDoSScore = 0;
            LogCapture log;
            bool fOk;
            {
                // The lock covers only the call to check; the verdict and the log are examined
                // after it is released.
                LOCK(cs_main);
                fOk = check(block);
            }
            const std::string strLog = log.Text();
            if (c.strError.empty()) {
                EXPECT_TRUE(fOk) << strLog;
            } else {
                EXPECT_FALSE(fOk);
                // The prefix and the line end are part of the search, so a longer message that
                // merely contains the expected words does not count as a match.
                EXPECT_NE(strLog.find("ERROR: " + c.strError + "\n"), std::string::npos) << strLog;
            }
            EXPECT_EQ(block.nDoSScore, c.nScore);
        }
    }
};

TEST_F(BlockRuleTest, CheckBlockRules)
{
    // Two blocks below give the base block an ordinary parent. CheckBlock is then called on
    // changed copies that are never submitted, so the chain stays as it is for all cases.
    MinePoW(2);
    const CBlock base = NewPoWBlock(Tip());
    // The clock is set to the block's own time, which makes the limit on future timestamps exact:
    // 15 seconds ahead passes and 16 fails.
    SetMockTime(base.nTime);
    const uint32_t nTime = base.nTime;
    const std::string P = "CheckBlock() : ";

    std::vector<RuleCase> cases = {
        {"valid", [](CBlock&) {}, Redo::NOTHING, "", 0},
        {"no transactions", [](CBlock& b) { b.vtx.clear(); }, Redo::GRIND, P + "size limits failed", 100},
        {"hash above the target",
         [](CBlock& b) { GrindProofOfWork(b, false); },
         Redo::NOTHING, P + "proof of work failed", 50},
        {"target easier than the network's", [](CBlock& b) { b.nBits = 0x2100ffff; }, Redo::GRIND, P + "proof of work failed", 50},
        {"time 15 seconds ahead", [&](CBlock& b) { b.nTime = nTime + 15; }, Redo::GRIND, "", 0},
        {"time 16 seconds ahead", [&](CBlock& b) { b.nTime = nTime + 16; }, Redo::GRIND,
         P + "block timestamp too far in the future", 0},
        {"first transaction not a coinbase", [&](CBlock& b) { b.vtx.insert(b.vtx.begin(), LooseTx(nTime)); }, Redo::ALL,
         P + "first tx is not coinbase", 100},
        {"second coinbase",
         [&](CBlock& b) {
             // The extra push gives the copied coinbase a hash of its own; an exact copy would
             // also be a duplicate transaction and the case would no longer test one rule.
             CTransaction tx = b.vtx[0];
             tx.vin[0].scriptSig << OP_1;
             b.vtx.push_back(tx);
         },
         Redo::ALL, P + "more than one coinbase", 100},
        {"signature on proof of work", [](CBlock& b) { b.vchBlockSig = {0x30, 0x00}; }, Redo::NOTHING,
         P + "bad proof-of-stake block signature", 100},
        {"transaction fails its own check (score 10)",
         [&](CBlock& b) {
             // A transaction without outputs scores 10 and one with a negative value, in the next
             // case, scores 100. Together they show that the block takes over the score of the
             // transaction's failure and has no fixed one.
             CTransaction tx = LooseTx(nTime);
             tx.vout.clear();
             b.vtx.push_back(tx);
         },
         Redo::ALL, P + "CheckTransaction failed", 10},
        {"transaction fails its own check (score 100)", [&](CBlock& b) { b.vtx.push_back(LooseTx(nTime, -1)); }, Redo::ALL,
         P + "CheckTransaction failed", 100},
        {"transaction newer than the block", [&](CBlock& b) { b.vtx.push_back(LooseTx(nTime + 1)); }, Redo::ALL,
         P + "block timestamp earlier than transaction timestamp", 50},
        {"transaction as old as the block", [&](CBlock& b) { b.vtx.push_back(LooseTx(nTime)); }, Redo::ALL, "", 0},
        {"duplicate transaction",
         [&](CBlock& b) {
             // Both calls produce the same transaction and so the same hash. Their time equals the
             // block's, which is allowed, so only the repetition is wrong.
             b.vtx.push_back(LooseTx(nTime));
             b.vtx.push_back(LooseTx(nTime));
         },
         Redo::ALL, P + "duplicate transaction", 100},
        // The base block's coinbase pays to a key: one signature operation already.
        {"20000 signature operations", [&](CBlock& b) { b.vtx[0].vout.push_back(CTxOut(0, SigOps(MAX_BLOCK_SIGOPS - 1))); },
         Redo::ALL, "", 0},
        {"20001 signature operations",
         [&](CBlock& b) {
             // The count is taken over the whole block: 1 in the base coinbase, 19998 here and 2
             // in the second transaction make 20001. Neither transaction is over the limit of
             // 20000 by itself.
             b.vtx[0].vout.push_back(CTxOut(0, SigOps(MAX_BLOCK_SIGOPS - 2)));
             b.vtx.push_back(LooseTx(nTime));
             b.vtx.back().vout[0].scriptPubKey = SigOps(2);
         },
         Redo::ALL, P + "out-of-bounds SigOpCount", 100},
        {"merkle root of other transactions", [&](CBlock& b) { b.vtx.push_back(LooseTx(nTime)); }, Redo::GRIND,
         P + "hashMerkleRoot mismatch", 100},
    };

    // Exactly the largest block, and one byte more: the coinbase carries the padding.
    const auto padTo = [](CBlock& b, unsigned int nSize) {
        // The empty output is added before measuring, so its value field and a one-byte script
        // length are already in the size and only the script's own bytes remain to be found.
        b.vtx[0].vout.push_back(CTxOut(0, CScript()));
        unsigned int nScript = nSize - ::GetSerializeSize(b, STREAM_NETWORK, PROTOCOL_VERSION);
        // The length prefix grows with the script, so the first guess overshoots. For a script of
        // more than 65535 bytes the prefix takes 5 bytes instead of 1: the first pass ends 4 bytes
        // too large, the second takes those 4 off, and the third confirms the result.
        for (int i = 0; i < 3; i++) {
            // OP_0 is a zero byte and no signature operation, so the padding moves the block
            // towards the size limit without touching the signature operation limit.
            const std::vector<unsigned char> vch(nScript, OP_0);
            b.vtx[0].vout.back().scriptPubKey = CScript(vch.begin(), vch.end());
            const unsigned int nNow = ::GetSerializeSize(b, STREAM_NETWORK, PROTOCOL_VERSION);
            nScript = nScript + nSize - nNow;
        }
        // If the size were off by even one byte, the two cases at the limit would prove nothing,
        // so the helper checks its own result.
        ASSERT_EQ(::GetSerializeSize(b, STREAM_NETWORK, PROTOCOL_VERSION), nSize);
    };
    // These cases are added after the table because they need padTo. Making the block whole again
    // changes only header fields of fixed width, so the size reached by the padding stays.
    cases.push_back({"exactly the largest size", [&](CBlock& b) { padTo(b, MAX_BLOCK_SIZE); }, Redo::ALL, "", 0});
    cases.push_back({"one byte too large", [&](CBlock& b) { padTo(b, MAX_BLOCK_SIZE + 1); }, Redo::ALL,
                     P + "size limits failed", 100});

    RunCases(base, cases, [](CBlock& b) { return CheckBlock(b); });

    // Without the proof-of-work and merkle checks those two rules are skipped.
    CBlock block = base;
    // The added transaction leaves the merkle root stale, and the next line gives the block a hash
    // that misses its target. It now breaks two rules at once, so switching off either check alone
    // still leaves the other to refuse it.
    block.vtx.push_back(LooseTx(nTime));
    GrindProofOfWork(block, false);
    EXPECT_FALSE(CheckBlock(block, true, false, true));
    EXPECT_FALSE(CheckBlock(block, false, true, true));
    EXPECT_TRUE(CheckBlock(block, false, false, true));
    // Nor is the signature checked without the signature check.
    block.vchBlockSig = {0x01};
    EXPECT_TRUE(CheckBlock(block, false, false, false));
}

TEST_F(BlockRuleTest, CheckBlockDriftBeforeTheSwitch)
{
    // Before the drift switch (by the clock) a block may be ten minutes ahead.
    MinePoW(1);
    CBlock base = NewPoWBlock(Tip());
    // The clock itself is put before the switch; the block times are then counted from it, so 600
    // seconds ahead passes and 601 fails.
    const uint32_t nNow = 1546887599;
    SetMockTime(nNow);
    for (const auto& row : {std::make_pair(600u, true), std::make_pair(601u, false)}) {
        CBlock block = base;
        block.nTime = nNow + row.first;
        // The transactions are set to the clock's time and so are older than the block in both
        // rows. Left at the base block's time they could be newer than it and fail another rule.
        for (CTransaction& tx : block.vtx)
            tx.nTime = nNow;
        Remake(block, Redo::ALL);
        EXPECT_EQ(CheckBlock(block), row.second) << row.first;
    }
}

// The same helpers on the test network, where the harness supplies a premined chain with coins to
// stake.
class BlockRuleTestNet : public BlockRuleTest
{
protected:
    BlockRuleTestNet() : BlockRuleTest(CChainParams::TEST_NETWORK) {}
};

TEST_F(BlockRuleTestNet, CheckBlockRulesOfProofOfStake)
{
    MinePreminedTestNetChain();
    const CBlock base = NewPoSBlock();
    ASSERT_TRUE(base.IsProofOfStake());
    SetMockTime(base.nTime);
    const std::string P = "CheckBlock() : ";
    // A valid key that has nothing to do with the stake: its signature is well formed but does not
    // belong to the coinstake's output.
    CKey keyOther;
    keyOther.MakeNewKey(true);

    const std::vector<RuleCase> cases = {
        {"valid", [](CBlock&) {}, Redo::NOTHING, "", 0},
        {"coinbase pays", [&](CBlock& b) { b.vtx[0].vout[0] = CTxOut(1, scriptPubKey); }, Redo::ALL,
         P + "coinbase output not empty for proof-of-stake block", 100},
        {"coinbase with two empty outputs", [&](CBlock& b) { b.vtx[0].vout.push_back(b.vtx[0].vout[0]); }, Redo::ALL,
         P + "coinbase output not empty for proof-of-stake block", 100},
        {"second coinstake",
         [&](CBlock& b) {
             // Another output index makes the copy a different transaction that still has the form
             // of a coinstake, so it is refused as a second coinstake and not as a duplicate.
             CTransaction tx = b.vtx[1];
             tx.vin[0].prevout.n = 7;
             b.vtx.push_back(tx);
         },
         Redo::ALL, P + "more than one coinstake", 100},
        {"no signature", [](CBlock& b) { b.vchBlockSig.clear(); }, Redo::NOTHING, P + "bad proof-of-stake block signature", 100},
        {"signed by another key",
         [&](CBlock& b) {
             b.vchBlockSig.clear();
             ASSERT_TRUE(keyOther.Sign(b.GetHash(), b.vchBlockSig));
         },
         Redo::NOTHING, P + "bad proof-of-stake block signature", 100},
        {"signature over another block",
         [&](CBlock& b) {
             // The new transaction changes the merkle root and with it the block hash. The old
             // signature is kept because the case uses Redo::NOTHING, so it now covers a hash that
             // is no longer the block's.
             b.vtx.push_back(LooseTx(b.nTime));
             b.hashMerkleRoot = b.BuildMerkleTree();
         },
         Redo::NOTHING, P + "bad proof-of-stake block signature", 100},
        {"proof of work is not checked", [](CBlock& b) { b.nNonce ^= 0x5A5A; }, Redo::GRIND, "", 0},
    };
    RunCases(base, cases, [](CBlock& b) { return CheckBlock(b); });
}

// A proof-of-stake block of no chain: an empty coinbase, and a coinstake whose second
// output has scriptStake.
CBlock ShapedProofOfStake(const CScript& scriptStake, uint32_t nTime)
{
    // The signature, version, previous hash and target are left for the caller. The stake spends
    // an output nobody has, so the block serves only for checks that come before the stake is
    // looked up or do not need it.
    CBlock block;
    block.nTime = nTime;
    CTransaction coinbase;
    coinbase.nTime = nTime;
    coinbase.vin.push_back(CTxIn());
    coinbase.vin[0].scriptSig = CScript() << 1 << OP_0;
    coinbase.vout.push_back(CTxOut());
    // An empty coinbase output is part of the proof-of-stake form; a coinbase that pays is refused
    // in such a block.
    coinbase.vout[0].SetEmpty();
    CTransaction coinstake;
    coinstake.nTime = nTime;
    coinstake.vin.push_back(CTxIn(COutPoint(uint256(0xC0FFEE), 1)));
    coinstake.vout.push_back(CTxOut());
    // The empty first output marks the transaction as a coinstake. Without it IsProofOfStake would
    // be false and the signature rule for proof of work would apply.
    coinstake.vout[0].SetEmpty();
    coinstake.vout.push_back(CTxOut(10 * COIN, scriptStake));
    block.vtx = {coinbase, coinstake};
    // The root is computed once at the end, so a caller that edits a transaction afterwards has to
    // rebuild it if the check in question looks at it.
    block.hashMerkleRoot = block.BuildMerkleTree();
    return block;
}

TEST(BlockSignatureTest, WhoMaySignAProofOfStakeBlock)
{
    // Three keys cover the cases: the owner of the output, a stranger, and an owner whose public
    // key is in the longer uncompressed form.
    CKey key, keyOther, keyUncompressed;
    key.MakeNewKey(true);
    keyOther.MakeNewKey(true);
    keyUncompressed.MakeNewKey(false);
    const CPubKey pubkey = key.GetPubKey();
    const std::vector<unsigned char> vchKey(pubkey.begin(), pubkey.end());
    std::vector<unsigned char> vchBadKey = vchKey;
    // The first byte of a serialized public key tells its type, and 5 is not one of the types in
    // use. The length is still right, so this case differs from the shortened key below.
    vchBadKey[0] = 0x05;
    std::vector<unsigned char> vchShortKey(vchKey.begin(), vchKey.end() - 1);
    // The two times are one second apart, on either side of the switch. Only the OP_RETURN form
    // depends on it: the same script and signer pass at ON and fail at OFF, while pay to a key
    // passes at both.
    const uint32_t ON = 1546336095, OFF = 1546336094;

    struct Case {
        const char* name;
        CScript script;
        uint32_t nTime;
        const CKey* psigner; // null: no signature
        bool fOk;
    };
    const Case cases[] = {
        {"pay to the compressed key", CScript() << pubkey << OP_CHECKSIG, ON, &key, true},
        {"pay to the uncompressed key", CScript() << keyUncompressed.GetPubKey() << OP_CHECKSIG, ON, &keyUncompressed, true},
        {"pay to the key, signed by another", CScript() << pubkey << OP_CHECKSIG, ON, &keyOther, false},
        {"pay to the key, no signature", CScript() << pubkey << OP_CHECKSIG, ON, nullptr, false},
        {"pay to the key before the switch", CScript() << pubkey << OP_CHECKSIG, OFF, &key, true},
        {"pay to the key hash", GetScriptForDestination(pubkey.GetID()), ON, &key, false},
        {"key behind OP_RETURN", CScript() << OP_RETURN << vchKey, ON, &key, true},
        {"key behind OP_RETURN, another signer", CScript() << OP_RETURN << vchKey, ON, &keyOther, false},
        {"key behind OP_RETURN before the switch", CScript() << OP_RETURN << vchKey, OFF, &key, false},
        {"OP_RETURN with a key of a bad type", CScript() << OP_RETURN << vchBadKey, ON, &key, false},
        {"OP_RETURN with a key one byte short", CScript() << OP_RETURN << vchShortKey, ON, &key, false},
        {"OP_RETURN alone", CScript() << OP_RETURN, ON, &key, false},
        {"OP_RETURN, key and more", CScript() << OP_RETURN << vchKey << OP_1, ON, &key, false},
        {"nonstandard output", CScript() << OP_TRUE, ON, &key, false},
    };
    // These are plain tests without a fixture, so the network has to be chosen here before the
    // first check.
    SelectParams(CChainParams::MAIN_NETWORK);
    // The node's own -datacarriersize (here below a key's size, and 0) is relay policy:
    // the verdicts are the same whatever it is.
    for (unsigned int nDatacarrier : {MAX_OP_RETURN_RELAY, 20u, 0u}) {
        // The limit is a global that the standard-script code reads. Each round runs the full
        // table again, and a verdict that changed with the value would make nodes disagree about
        // the same block.
        nMaxDatacarrierBytes = nDatacarrier;
        for (const Case& c : cases) {
            CBlock block = ShapedProofOfStake(c.script, c.nTime);
            ASSERT_TRUE(block.IsProofOfStake()) << c.name;
            if (c.psigner) {
                // The block must be final before this point, as the signature is made over its
                // hash. The signature itself is not part of the hash, so storing it in the block
                // does not invalidate it.
                ASSERT_TRUE(c.psigner->Sign(block.GetHash(), block.vchBlockSig));
            }
            EXPECT_EQ(CheckBlockSignature(block), c.fOk) << c.name << " with -datacarriersize=" << nDatacarrier;
        }
    }
    // The policy limit is a global and would otherwise stay at 0, the last value of the loop, for
    // the tests that run after this one.
    nMaxDatacarrierBytes = MAX_OP_RETURN_RELAY;

    // Proof of work: exactly an empty signature.
    CBlock blockWork = ShapedProofOfStake(CScript() << pubkey << OP_CHECKSIG, ON);
    // Dropping the coinstake leaves a lone coinbase, so the block counts as proof of work. Its
    // signature is then required to be empty, and a single zero byte is already too much.
    blockWork.vtx.pop_back();
    EXPECT_TRUE(CheckBlockSignature(blockWork));
    blockWork.vchBlockSig = {0x00};
    EXPECT_FALSE(CheckBlockSignature(blockWork));
}

TEST(BlockSignatureTest, CanonicalEncoding)
{
    CKey key;
    key.MakeNewKey(true);
    CBlock block = ShapedProofOfStake(CScript() << key.GetPubKey() << OP_CHECKSIG, 1700000000);
    ASSERT_TRUE(key.Sign(block.GetHash(), block.vchBlockSig));
    const std::vector<unsigned char> vchLow = block.vchBlockSig;
    const std::vector<unsigned char> vchHigh = harness::HighS(vchLow);
    // For a signature (r, S) the pair with the order minus S verifies as well. This proves that
    // the high form is a good signature, so refusing it below is a matter of encoding only.
    ASSERT_TRUE(key.GetPubKey().Verify(block.GetHash(), vchHigh));

    struct Case {
        const char* name;
        bool fProofOfStake;
        std::vector<unsigned char> vchSig;
        bool fDER;
        bool fLowDER;
    };
    // Being low-S includes being DER, so no row has the last flag without the one before it. The
    // row with a hash-type byte is refused because a block signature, unlike one in a transaction,
    // ends with the DER data.
    const Case cases[] = {
        {"low S", true, vchLow, true, true},
        {"high S", true, vchHigh, true, false},
        {"not DER", true, {0x30, 0x01, 0x00}, false, false},
        {"with a hash-type byte", true, [&] { auto v = vchLow; v.push_back(0x01); return v; }(), false, false},
        {"empty on proof of stake", true, {}, false, false},
        {"empty on proof of work", false, {}, true, true},
        {"any on proof of work", false, vchLow, false, false},
    };
    for (const Case& c : cases) {
        CBlock b = block;
        // Without its coinstake the block falls under the proof-of-work rule, where only an empty
        // signature is canonical.
        if (!c.fProofOfStake)
            b.vtx.pop_back();
        b.vchBlockSig = c.vchSig;
        // The second argument asks for low S in addition to DER, which is why the high-S row
        // passes here and fails in the next check.
        EXPECT_EQ(IsCanonicalBlockSignature(&b, false), c.fDER) << c.name;
        EXPECT_EQ(IsCanonicalBlockSignature(&b, true), c.fLowDER) << c.name;
    }
}

TEST_F(BlockRuleTest, AcceptBlockRules)
{
    MinePoW(3);
    const CBlockIndex* pindexTip = Tip();
    const CBlock base = NewPoWBlock(pindexTip);
    const int nHeight = pindexTip->nHeight + 1;
    SetMockTime(base.nTime);
    const std::string P = "AcceptBlock() : ";

    // A block shaped as proof of stake on the tip, its stake nowhere to be found.
    CBlock stakeShaped = ShapedProofOfStake(scriptPubKey, (pindexTip->nTime + 16) & ~15u);
    // The shape gets what a real block on the tip would have, so that a case can break one rule at
    // a time. Its time is the first multiple of 16 after the tip's: a tip at 1000 gives 1008, and
    // a tip at 1008 gives 1024.
    stakeShaped.nVersion = CBlock::CURRENT_VERSION;
    stakeShaped.hashPrevBlock = pindexTip->GetBlockHash();
    // This edit comes after the merkle root was built, so the root is stale unless a case uses
    // Redo::ALL. The case whose stake is not found keeps it that way and still reaches the stake
    // check.
    stakeShaped.vtx[0].vin[0].scriptSig = CScript() << nHeight << OP_0;
    {
        LOCK(cs_main);
        // The targets of proof of work and proof of stake are worked out separately; true asks for
        // the latter. The call walks the block index and so needs cs_main.
        stakeShaped.nBits = GetNextTargetRequired(pindexTip, true);
    }
    // The whole block is replaced, so this has to come first in a change. With Redo::NOTHING the
    // hash stays that of stakeShaped, which the expected message for the missing stake contains.
    const auto asStake = [&](CBlock& b) { b = stakeShaped; };

    const std::vector<RuleCase> cases = {
        {"already in the index", [&](CBlock& b) { b = mapBlocks[pindexTip->GetBlockHash()]; }, Redo::NOTHING,
         P + "block already in mapBlockIndex", 0},
        {"unknown parent", [](CBlock& b) { b.hashPrevBlock = uint256(12345); }, Redo::GRIND, P + "prev block not found", 10},
        {"version 6", [](CBlock& b) { b.nVersion = 6; }, Redo::GRIND, P + "reject too old nVersion = 6", 100},
        {"coinbase 16 seconds older", [](CBlock& b) { b.vtx[0].nTime = b.nTime - 16; }, Redo::ALL,
         P + "coinbase timestamp is too early", 50},
        {"coinstake time not the block's",
         [&](CBlock& b) {
             asStake(b);
             // Sixteen seconds more is still on the grid, so the only thing wrong is that the
             // coinstake's time is not the block's.
             b.vtx[1].nTime = b.nTime + 16;
         },
         Redo::ALL,
         strprintf("%scoinstake timestamp violation nTimeBlock=%d nTimeTx=%u", P, stakeShaped.nTime, stakeShaped.nTime + 16),
         50},
        {"coinstake time off the 16-second grid",
         [&](CBlock& b) {
             asStake(b);
             b.nTime += 1;
             // All three times move together by one second. They still agree with each other, so
             // only the grid is violated.
             b.vtx[0].nTime = b.vtx[1].nTime = b.nTime;
         },
         Redo::ALL,
         strprintf("%scoinstake timestamp violation nTimeBlock=%d nTimeTx=%u", P, stakeShaped.nTime + 1, stakeShaped.nTime + 1),
         50},
        {"wrong proof-of-work target", [](CBlock& b) { b.nBits = 0x207ffffe; }, Redo::GRIND, P + "incorrect proof-of-work", 100},
        {"wrong proof-of-stake target",
         [&](CBlock& b) {
             asStake(b);
             // The target must match the required value exactly; a difference of one is enough to
             // fail.
             b.nBits -= 1;
         },
         Redo::NOTHING, P + "incorrect proof-of-stake", 100},
        {"as old as its parent",
         [&](CBlock& b) {
             b.nTime = pindexTip->nTime;
             // The coinbase follows the block's time, as it would otherwise be newer than the
             // block that holds it.
             b.vtx[0].nTime = b.nTime;
         },
         Redo::ALL, P + "block's timestamp is too early", 0},
        {"non-final coinbase",
         [](CBlock& b) {
             b.vtx[0].nLockTime = 1000;
             // Both lines are needed. A lock time of 1000 is a height far above this block's 4,
             // but a transaction whose inputs all carry the maximum sequence number counts as
             // final whatever its lock time is.
             b.vtx[0].vin[0].nSequence = 0;
         },
         Redo::ALL, P + "contains a non-final transaction", 10},
        {"stake not found", asStake, Redo::NOTHING,
         strprintf("%scheck proof-of-stake failed for block %s", P, stakeShaped.GetHash().ToString()), 0},
        {"height of another block in the coinbase",
         [&](CBlock& b) { b.vtx[0].vin[0].scriptSig = CScript() << (nHeight + 1) << OP_0; }, Redo::ALL,
         P + "block height mismatch in coinbase", 100},
        {"no height in the coinbase", [&](CBlock& b) { b.vtx[0].vin[0].scriptSig = CScript() << OP_0 << OP_0; }, Redo::ALL,
         P + "block height mismatch in coinbase", 100},
    };
    // The cases run against AcceptBlock directly, without CheckBlock before it, so the messages
    // and scores are those of the contextual rules.
    RunCases(base, cases, [](CBlock& b) { return AcceptBlock(b); });

    // None of them was stored.
    EXPECT_EQ(Tip(), pindexTip);
    {
        LOCK(cs_main);
        // The genesis block and the three mined ones; a refused block must not leave an entry
        // behind.
        EXPECT_EQ(mapBlockIndex.size(), 4u);
    }

    // The unchanged block goes in and becomes the tip.
    CBlock block = base;
    {
        LOCK(cs_main);
        EXPECT_TRUE(AcceptBlock(block));
    }
    EXPECT_EQ(Tip(), Index(block));
    EXPECT_EQ(block.nDoSScore, 0);
}

// Failures of the node's own storage: the block is valid, so it is refused without a score, gets
// no index entry and leaves the tip alone.
TEST_F(BlockRuleTest, AcceptBlockStorageFailures)
{
    MinePoW(2);
    const CBlockIndex* pindexTip = Tip();
    CBlock block = NewPoWBlock(pindexTip);
    SetMockTime(block.nTime);

    // A block file that cannot be opened for appending (a directory in its place).
    const boost::filesystem::path pathFile = NetDataDir() / "blk0001.dat";
    const boost::filesystem::path pathAside = NetDataDir() / "blk0001.dat.aside";
    // The real file is moved aside and not deleted, because the blocks already on the chain are in
    // it and the second half of the test appends to it.
    boost::filesystem::rename(pathFile, pathAside);
    boost::filesystem::create_directory(pathFile);
    {
        LogCapture log;
        LOCK(cs_main);
        EXPECT_FALSE(AcceptBlock(block));
        EXPECT_TRUE(log.Contains("ERROR: AcceptBlock() : WriteToDisk failed\n"));
    }
    EXPECT_EQ(block.nDoSScore, 0);
    EXPECT_EQ(Index(block), nullptr);
    // The directory has to go first, since a file cannot be renamed over it.
    boost::filesystem::remove(pathFile);
    boost::filesystem::rename(pathAside, pathFile);

    // No stake modifier to carry forward: the block is written but cannot be filed.
    {
        LOCK(cs_main);
        for (auto& item : mapBlockIndex)
            item.second->nFlags &= ~CBlockIndex::BLOCK_STAKE_MODIFIER;
        // The size is taken just before the call. The file has to grow although the call fails,
        // which shows that the block is written first and indexed after that.
        const uintmax_t nSizeBefore = boost::filesystem::file_size(pathFile);
        LogCapture log;
        EXPECT_FALSE(AcceptBlock(block));
        EXPECT_TRUE(log.Contains("ERROR: AcceptBlock() : AddToBlockIndex failed\n"));
        EXPECT_GT(boost::filesystem::file_size(pathFile), nSizeBefore);
    }
    EXPECT_EQ(block.nDoSScore, 0);
    EXPECT_EQ(Index(block), nullptr);
    EXPECT_EQ(Tip(), pindexTip);
}

// Contextual rules that need long or early chains: built as index entries only, since
// each case fails before anything is read or written.
struct ContextCase {
    // One row: a chain of nChainLength index entries starting at nTimeStart, a block of nVersion
    // placed on the entry at nParentHeight, and the message and score it must fail with.
    const char* name;
    CChainParams::Network network;
    // The entries have the heights 0 to nChainLength - 1, so a parent at 303 in a chain of 304 is
    // the last one, and the new block has height 304.
    int nChainLength;
    unsigned int nTimeStart;
    int nParentHeight;
    int nVersion;
    std::string strError;
    int nScore;
    // A block of the proof-of-stake form (its stake itself is never checked: every case
    // fails before that), for rules that a proof-of-work block cannot reach.
    bool fProofOfStake = false;
};

class AcceptBlockContextTest : public chain_test::ChainTestingSetup, public ::testing::WithParamInterface<ContextCase>
{
protected:
    // The network comes from the row because the rules at fixed heights belong to the main
    // network, while the others can run on regtest.
    AcceptBlockContextTest() : ChainTestingSetup(GetParam().network) {}
};

TEST_P(AcceptBlockContextTest, Rule)
{
    const ContextCase& c = GetParam();
    // Held to the end of the test, as the chain building, the target calculation and AcceptBlock
    // all work on the shared block index.
    LOCK(cs_main);
    const std::vector<CBlockIndex*> vChain = chain_test::BuildTestChain(c.nChainLength, c.nTimeStart);
    const CBlockIndex* pindexPrev = vChain[c.nParentHeight];
    // The clock stands after the last entry, so the block, which comes at most one grid step after
    // its parent, does not lie in the future.
    SetMockTime(vChain.back()->nTime + 64);

    CBlock block;
    block.nVersion = c.nVersion;
    block.hashPrevBlock = pindexPrev->GetBlockHash();
    block.nTime = pindexPrev->nTime + 1;
    if (c.fProofOfStake)
        block.nTime = (pindexPrev->nTime + STAKE_TIMESTAMP_MASK + 1) & ~STAKE_TIMESTAMP_MASK;
    // The real target for this parent is used; a wrong one would fail with its own message and
    // hide the rule of the row.
    block.nBits = GetNextTargetRequired(pindexPrev, c.fProofOfStake);
    CTransaction coinbase;
    coinbase.nTime = block.nTime;
    coinbase.vin.push_back(CTxIn());
    coinbase.vin[0].scriptSig = CScript() << (pindexPrev->nHeight + 1) << OP_0;
    coinbase.vout.push_back(CTxOut(COIN, CScript() << OP_TRUE));
    if (c.fProofOfStake)
        coinbase.vout[0].SetEmpty();
    block.vtx.push_back(coinbase);
    if (c.fProofOfStake) {
        CTransaction coinstake;
        coinstake.nTime = block.nTime;
        // Any outpoint that is not null will do to give the transaction the coinstake form,
        // because the stake behind it is never looked up.
        coinstake.vin.push_back(CTxIn(chain_test::TestBlockHash(1), 0));
        coinstake.vout.push_back(CTxOut());
        coinstake.vout[0].SetEmpty();
        coinstake.vout.push_back(CTxOut(COIN, CScript() << OP_TRUE));
        block.vtx.push_back(coinstake);
        ASSERT_TRUE(block.IsProofOfStake());
    }
    // No proof of work is ground and no signature made: the rows expect failures of AcceptBlock's
    // contextual rules, and the block does not pass through CheckBlock.
    block.hashMerkleRoot = block.BuildMerkleTree();

    LogCapture log;
    const bool fOk = AcceptBlock(block);
    const std::string strLog = log.Text();
    EXPECT_FALSE(fOk);
    EXPECT_NE(strLog.find("ERROR: AcceptBlock() : " + c.strError + "\n"), std::string::npos) << strLog;
    EXPECT_EQ(block.nDoSScore, c.nScore);
    // The mock time is global, and 0 gives the real clock back to the tests that follow.
    SetMockTime(0);
}

const CChainParams::Network REG = CChainParams::REGTEST_NETWORK;
const CChainParams::Network MAIN = CChainParams::MAIN_NETWORK;

// Rows that extend the chain have a parent one below the chain length. The fork row hangs a block
// at height 51 onto a chain of 600 entries, well below the sync checkpoint, and is refused without
// a score.
INSTANTIATE_TEST_SUITE_P(
    BlockAccept, AcceptBlockContextTest,
    ::testing::Values(
        ContextCase{"version 8 before the time switch", REG, 10, 1546000000, 9, 8, "reject unknown block version 8", 100},
        ContextCase{"proof of work at height 304 on the main network", MAIN, 304, 1546400000, 303, 7,
                    "reject proof-of-work at height 304", 100},
        // Proof of work ended at height 303 there, so the block that meets the main
        // network's checkpoint is a staked one.
        ContextCase{"hardened checkpoint at 13500 on the main network", MAIN, 13500, 1546400000, 13499, 7,
                    "rejected by hardened checkpoint lock-in at 13500", 100, true},
        ContextCase{"fork below the sync checkpoint", REG, 600, 1546400000, 50, 7, "rejected by synchronized checkpoint", 0}),
    [](const ::testing::TestParamInfo<ContextCase>& info) {
        // GoogleTest does not take spaces in the name of a parameter, so "fork below the sync
        // checkpoint" becomes "fork_below_the_sync_checkpoint". Names must remain different from
        // each other after this replacement.
        std::string str = info.param.name;
        for (char& ch : str)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return str;
    });

TEST_F(BlockRuleTest, NewTipIsAnnouncedToPeersNotFarAhead)
{
    MinePoW(3);
    // Starting height -1 takes the checkpoint estimate as the peer's height: 0 on this
    // network, which has no checkpoints, so such a peer hears of every new tip.
    CNode* pnodeUnknown = AddPeer("10.0.0.1", PROTOCOL_VERSION, -1);
    // With the new tip at height 4 the limit falls between these two peers: 2003 less 2000 is 3,
    // which the tip exceeds, while 2004 less 2000 is 4, which it does not.
    CNode* pnodeNear = AddPeer("10.0.0.2", PROTOCOL_VERSION, 2003);
    CNode* pnodeFar = AddPeer("10.0.0.3", PROTOCOL_VERSION, 2004);
    // Taking 2000 off INT_MIN does not fit in an int. The peer must still be treated as far behind
    // and hear of the block, not be taken for one far ahead.
    CNode* pnodeNegative = AddPeer("10.0.0.4", PROTOCOL_VERSION, INT_MIN);

    CBlock block = NewPoWBlock(Tip());
    ASSERT_TRUE(Submit(block));
    ASSERT_EQ(Tip()->nHeight, 4);
    const CInv inv(MSG_BLOCK, block.GetHash());
    EXPECT_EQ(pnodeUnknown->vInventoryToSend, std::vector<CInv>{inv});
    EXPECT_EQ(pnodeNear->vInventoryToSend, std::vector<CInv>{inv});
    EXPECT_TRUE(pnodeFar->vInventoryToSend.empty());
    EXPECT_EQ(pnodeNegative->vInventoryToSend, std::vector<CInv>{inv});

    // A block that does not become the tip is not announced.
    CBlock side = NewPoWBlock(Tip()->pprev, {}, {POW_BLOCK_REWARD - 1});
    // The block is valid and is stored, so Submit succeeds. The reward lower by one makes it
    // differ from the block already at this height, and with equal trust the earlier one stays the
    // tip.
    ASSERT_TRUE(Submit(side));
    EXPECT_NE(Tip(), Index(side));
    EXPECT_EQ(pnodeNear->vInventoryToSend.size(), 1u);

    // Under a network's estimate (the main network's 29780) a peer of unknown height is
    // taken to be ahead.
    for (CNode* pnode : {pnodeUnknown, pnodeNear})
        pnode->vInventoryToSend.clear();
    // Only the peer of unknown height is measured against the estimate, and 4 is below 29780. The
    // near peer gave a height of its own, so the estimate does not matter for it.
    RelayBlockInventory(block.GetHash(), 4, 29780);
    EXPECT_TRUE(pnodeUnknown->vInventoryToSend.empty());
    EXPECT_EQ(pnodeNear->vInventoryToSend, std::vector<CInv>{inv});
    // One above the estimate is enough: the margin of 2000 applies to heights given by peers and
    // not to the estimate.
    RelayBlockInventory(block.GetHash(), 29781, 29780);
    EXPECT_EQ(pnodeUnknown->vInventoryToSend, std::vector<CInv>{inv});
}

// The proof-of-stake counterpart: a staked block that becomes the tip is announced the same way,
// also to a peer that gave no height.
TEST_F(BlockRuleTestNet, NewTipIsAnnouncedWithoutCheckpoints)
{
    MinePreminedTestNetChain();
    CNode* pnode = AddPeer("10.0.0.1", PROTOCOL_VERSION, -1);
    CBlock block = NewPoSBlock();
    ASSERT_TRUE(Submit(block));
    EXPECT_EQ(pnode->vInventoryToSend, std::vector<CInv>{CInv(MSG_BLOCK, block.GetHash())});
}

// Adds nothing to its base; it gives the tests that go through ProcessBlock a suite name of their
// own.
class ProcessBlockRuleTest : public BlockRuleTest
{
};

TEST_F(ProcessBlockRuleTest, SameBlockTwice)
{
    // The block is fetched again from the harness's copies, so what is submitted is exactly the
    // block already on the chain at height 2.
    CBlockIndex* pindex = MinePoW(2);
    CBlock block = mapBlocks[pindex->GetBlockHash()];
    LogCapture log;
    EXPECT_FALSE(Submit(block));
    EXPECT_TRUE(log.Contains(strprintf("ERROR: ProcessBlock() : already have block 2 %s\n", block.GetHash().ToString())));
    EXPECT_EQ(block.nDoSScore, 0);

    // While the first copy is an orphan.
    CNode* pnode = AddPeer();
    std::vector<CBlock> vAhead = BuildAhead(2, false);
    // BuildAhead makes blocks on the tip without submitting them. Giving only the second one
    // leaves its parent unknown, which makes it an orphan.
    ASSERT_TRUE(Submit(vAhead[1], pnode));
    LogCapture log2;
    EXPECT_FALSE(Submit(vAhead[1], pnode));
    EXPECT_TRUE(log2.Contains(strprintf("ERROR: ProcessBlock() : already have block (orphan) %s\n", vAhead[1].GetHash().ToString())));
    EXPECT_EQ(pnode->nMisbehavior, 0);
}

TEST_F(ProcessBlockRuleTest, OrphanFromNoPeerIsDropped)
{
    MinePoW(1);
    std::vector<CBlock> vAhead = BuildAhead(2, false);
    LogCapture log;
    // Submit reports success although nothing is kept: without a peer there is nobody to ask for
    // the missing parent, and this is not treated as a failure of the block.
    EXPECT_TRUE(Submit(vAhead[1]));
    EXPECT_TRUE(log.Contains(strprintf("ProcessBlock: ORPHAN BLOCK 0, prev=%s\n", vAhead[0].GetHash().ToString())));
    LOCK(cs_main);
    EXPECT_TRUE(mapOrphanBlocks.empty());
    EXPECT_EQ(nOrphanBlocksSize, 0u);
    EXPECT_FALSE(mapBlockIndex.count(vAhead[1].GetHash()));
}

TEST_F(ProcessBlockRuleTest, TimestampBeforeTheSyncCheckpoint)
{
    // With a short chain the sync checkpoint is the genesis block.
    MinePoW(3);
    CNode* pnode = AddPeer();
    const uint32_t nGenesisTime = Params().GenesisBlock().nTime;
    // Both rows fail, but only the time one second before genesis fails by this rule and costs the
    // peer a point. A time equal to the checkpoint's is refused by another rule and costs nothing.
    for (const auto& row : {std::make_pair(nGenesisTime - 1, true), std::make_pair(nGenesisTime, false)}) {
        CBlock block = NewPoWBlock(Tip()->pprev, {}, {POW_BLOCK_REWARD}, row.first);
        // The peer is the same in both rows and its score adds up, so the difference is compared
        // and not the total.
        const int nBefore = pnode->nMisbehavior;
        LogCapture log;
        EXPECT_FALSE(Submit(block, pnode));
        EXPECT_EQ(log.Contains("ERROR: ProcessBlock() : block with timestamp before last checkpoint\n"), row.second)
            << row.first;
        EXPECT_EQ(pnode->nMisbehavior - nBefore, row.second ? 1 : 0);
    }
    // On the tip the rule is not asked.
    CBlock block = NewPoWBlock(Tip(), {}, {POW_BLOCK_REWARD}, nGenesisTime - 1);
    LogCapture log;
    EXPECT_FALSE(Submit(block, pnode));
    EXPECT_FALSE(log.Contains("before last checkpoint"));
}

TEST_F(ProcessBlockRuleTest, ScoresAreLeftToTheCaller)
{
    MinePoW(1);
    CNode* pnode = AddPeer();
    CBlock block = NewPoWBlock(Tip());
    // The block is at height 2 but its coinbase says 5. That is a contextual error, so it passes
    // CheckBlock and fails in AcceptBlock with 100 points on the block and none on the peer.
    block.vtx[0].vin[0].scriptSig = CScript() << 5 << OP_0;
    Finish(block);
    LogCapture log;
    EXPECT_FALSE(Submit(block, pnode));
    EXPECT_TRUE(log.Contains("ERROR: ProcessBlock() : AcceptBlock FAILED\n"));
    EXPECT_EQ(block.nDoSScore, 100);
    EXPECT_EQ(pnode->nMisbehavior, 0);

    CBlock bad = NewPoWBlock(Tip());
    bad.hashMerkleRoot = uint256(1);
    bad.nNonce = 0;
    // The proof of work is found again over the wrong merkle root, so the root is the only fault
    // left and CheckBlock is where the block fails.
    GrindProofOfWork(bad);
    LogCapture log2;
    EXPECT_FALSE(Submit(bad, pnode));
    EXPECT_TRUE(log2.Contains("ERROR: ProcessBlock() : CheckBlock FAILED\n"));
    EXPECT_EQ(bad.nDoSScore, 100);
    EXPECT_EQ(pnode->nMisbehavior, 0);
}

// Unlike the scores above, which stay on the block, a bad signature encoding is charged to the
// peer by ProcessBlock itself: 100 points at once, then disconnection and a ban.
TEST_F(ProcessBlockRuleTest, SignatureOnProofOfWorkFailsTheEncodingRule)
{
    MinePoW(1);
    CNode* pnode = AddPeer("10.0.0.1", 20000);
    CBlock block = NewPoWBlock(Tip());
    block.vchBlockSig = {0x01};
    LogCapture log;
    EXPECT_FALSE(Submit(block, pnode));
    EXPECT_TRUE(log.Contains("ERROR: ProcessBlock(): bad block signature encoding\n"));
    EXPECT_EQ(pnode->nMisbehavior, 100);
    EXPECT_TRUE(pnode->fDisconnect);
    EXPECT_TRUE(CNode::IsBanned(pnode->addr));
}

// Gives the ProcessBlock tests on the test network their own suite name and adds nothing else.
class ProcessBlockRuleTestNet : public BlockRuleTestNet
{
};

TEST_F(ProcessBlockRuleTestNet, SignatureEncodingByPeerVersion)
{
    MinePreminedTestNetChain();
    const CBlock base = NewPoSBlock();
    const std::vector<unsigned char> vchLow = base.vchBlockSig;
    const std::vector<unsigned char> vchHigh = harness::HighS(vchLow);

    struct Case {
        const char* name;
        int nPeerVersion; // 0: no peer
        std::vector<unsigned char> vchSig;
        std::string strError; // empty: accepted
        int nMisbehavior;
    };
    // The rows share one block hash, as the signature is not part of it. The accepted row has to
    // be last: once the block is on the chain, a further row would fail as a block already known.
    const std::vector<Case> cases = {
        {"not DER from an old peer", 19999, {0x30, 0x01, 0x00}, "ProcessBlock(): bad block signature encoding", 0},
        {"not DER from no peer", 0, {0x30, 0x01, 0x00}, "ProcessBlock(): bad block signature encoding", 0},
        {"not DER from a current peer", 20000, {0x30, 0x01, 0x00}, "ProcessBlock(): bad block signature encoding", 100},
        {"high S from a current peer", 20000, vchHigh, "ProcessBlock(): bad block signature encoding (low-s)", 100},
        {"high S from an old peer", 19999, vchHigh, "", 0},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each peer gets an address of its own, since two of the rows score 100 and bans go by
        // address.
        CNode* pnode = c.nPeerVersion ? AddPeer(strprintf("10.0.1.%d", i + 1).c_str(), c.nPeerVersion) : nullptr;
        CBlock block = base;
        block.vchBlockSig = c.vchSig;
        LogCapture log;
        const bool fOk = Submit(block, pnode);
        const std::string strLog = log.Text();
        if (c.strError.empty()) {
            EXPECT_TRUE(fOk) << strLog;
            // Rewritten to the low-S form, which is what was stored.
            EXPECT_EQ(block.vchBlockSig, vchLow);
            EXPECT_EQ(Tip(), Index(block));
            // The block is read back from disk because the rewritten signature must be in the file
            // too, not only in the caller's copy.
            CBlock blockRead;
            ASSERT_TRUE(ReadBlockFromDisk(blockRead, Tip()));
            EXPECT_EQ(blockRead.vchBlockSig, vchLow);
        } else {
            EXPECT_FALSE(fOk);
            // The line end keeps the plain encoding error apart from the one that continues with
            // "(low-s)".
            EXPECT_NE(strLog.find("ERROR: " + c.strError + "\n"), std::string::npos) << strLog;
            EXPECT_EQ(Index(block), nullptr);
        }
        if (pnode) {
            EXPECT_EQ(pnode->nMisbehavior, c.nMisbehavior);
        }
    }

    // From no peer a high S is rewritten too.
    CBlock next = NewPoSBlock();
    const std::vector<unsigned char> vchNextLow = next.vchBlockSig;
    // The tip has moved on, so this is a fresh block on it. The caller's copy is rewritten in
    // place, which is why it can be compared after the call.
    next.vchBlockSig = harness::HighS(vchNextLow);
    EXPECT_TRUE(Submit(next));
    EXPECT_EQ(next.vchBlockSig, vchNextLow);
}

TEST_F(ProcessBlockRuleTestNet, StakeUsedTwice)
{
    MinePreminedTestNetChain();
    CBlock first = NewPoSBlock();
    ASSERT_TRUE(Submit(first));
    const CBlockIndex* pindexFirst = Index(first);
    ASSERT_NE(pindexFirst, nullptr);

    // The same stake in a block with another coinbase.
    CBlock second = first;
    // The coinstake stays untouched, so the stake is the same, while the coinbase changes the
    // merkle root and the block hash. Finish then makes root and signature fit again.
    second.vtx[0].vin[0].scriptSig << OP_1;
    Finish(second);
    ASSERT_NE(second.GetHash(), first.GetHash());
    const auto stake = first.GetProofOfStake();
    {
        LogCapture log;
        EXPECT_FALSE(Submit(second));
        EXPECT_TRUE(log.Contains(strprintf("ERROR: ProcessBlock() : duplicate proof-of-stake (%s, %d) for block %s\n",
                                           stake.first.ToString(), stake.second, second.GetHash().ToString())));
        EXPECT_EQ(second.nDoSScore, 0);
    }

    // An orphan waiting for it lets it in: the orphan follows, and that branch, one block
    // longer, becomes the main chain.
    CNode* pnode = AddPeer();
    // The refused block is not in the index, so the harness is given its content here, and StandIn
    // below provides an entry for it on the first block's parent so that a child can be staked on
    // top.
    mapBlocks[second.GetHash()] = second;
    CBlock child;
    {
        LOCK(cs_main);
        child = NewPoSBlock(StandIn(second, pindexFirst->pprev));
    }
    // A peer is passed because an orphan that comes from no peer is dropped, and the child has to
    // be in the pool before second is offered again.
    ASSERT_TRUE(Submit(child, pnode));
    {
        LOCK(cs_main);
        EXPECT_EQ(mapOrphanBlocks.count(child.GetHash()), 1u);
    }
    // The same block that was refused above is accepted now, because the orphan pool holds a block
    // that names it as parent.
    EXPECT_TRUE(Submit(second, pnode));
    EXPECT_EQ(Tip(), Index(child));
    EXPECT_EQ(Tip()->pprev, Index(second));
}

// During an import the rule about reused stakes is not applied, so blocks from a file can include
// competing branches that use the same stake.
TEST_F(ProcessBlockRuleTestNet, StakeUsedTwiceWhileImporting)
{
    MinePreminedTestNetChain();
    CBlock first = NewPoSBlock();
    ASSERT_TRUE(Submit(first));
    CBlock second = first;
    second.vtx[0].vin[0].scriptSig << OP_1;
    Finish(second);
    fImporting = true;
    LogCapture log;
    EXPECT_TRUE(Submit(second));
    EXPECT_FALSE(log.Contains("duplicate proof-of-stake"));
    // Filed beside the first, which keeps the tip on equal trust.
    EXPECT_NE(Index(second), nullptr);
    EXPECT_EQ(Tip(), Index(first));
}

TEST_F(ProcessBlockRuleTestNet, OrphanStakeUsedTwice)
{
    MinePreminedTestNetChain();
    // One staked block on top of the premined chain, so that the blocks built ahead follow a
    // proof-of-stake tip.
    MinePoS(1);
    std::vector<CBlock> vAhead = BuildAhead(2, true);
    CNode* pnode = AddPeer();
    ASSERT_TRUE(Submit(vAhead[1], pnode));
    CBlock copy = vAhead[1];
    // Only the coinbase differs: another hash, but the same stake as the orphan already in the
    // pool. Reuse is therefore also noticed among blocks whose parent is unknown.
    copy.vtx[0].vin[0].scriptSig << OP_1;
    Finish(copy);
    const auto stake = copy.GetProofOfStake();
    LogCapture log;
    EXPECT_FALSE(Submit(copy, pnode));
    EXPECT_TRUE(log.Contains(strprintf("ERROR: ProcessBlock() : duplicate proof-of-stake (%s, %d) for orphan block %s\n",
                                       stake.first.ToString(), stake.second, copy.GetHash().ToString())));
    LOCK(cs_main);
    EXPECT_EQ(mapOrphanBlocks.size(), 1u);
}

TEST_F(ProcessBlockRuleTest, OrphanThatFailsIsDroppedWhenItsParentComes)
{
    MinePoW(1);
    std::vector<CBlock> vAhead = BuildAhead(2, false);
    CBlock& child = vAhead[1];
    // The real height is 3. The parent is needed to know that, so the block is taken as an orphan
    // first and the wrong height shows only when the parent arrives.
    child.vtx[0].vin[0].scriptSig = CScript() << 99 << OP_0;
    Finish(child);
    CNode* pnode = AddPeer();
    ASSERT_TRUE(Submit(child, pnode));
    LogCapture log;
    // The parent's own result is success even though the orphan behind it fails, and the peer gets
    // no score for that orphan.
    ASSERT_TRUE(Submit(vAhead[0], pnode));
    EXPECT_TRUE(log.Contains("ERROR: AcceptBlock() : block height mismatch in coinbase\n"));
    EXPECT_EQ(Tip(), Index(vAhead[0]));
    EXPECT_EQ(Index(child), nullptr);
    EXPECT_EQ(pnode->nMisbehavior, 0);
    LOCK(cs_main);
    // The failed orphan must leave both maps and the byte count; a record left in one of them
    // would spoil the limit or the later lookups by parent.
    EXPECT_TRUE(mapOrphanBlocks.empty());
    EXPECT_TRUE(mapOrphanBlocksByPrev.empty());
    EXPECT_EQ(nOrphanBlocksSize, 0u);
}

// The pool's bookkeeping agrees with its records.
void ExpectOrphanPoolConsistent()
{
    LOCK(cs_main);
    uint64_t nSize = 0;
    for (const auto& item : mapOrphanBlocks) {
        nSize += item.second->vchBlockBytes.size();
        EXPECT_EQ(item.first, item.second->hashBlock);
    }
    EXPECT_EQ(nOrphanBlocksSize, nSize);
    // Equal sizes together with the lookup below tie the two maps to each other: an orphan taken
    // out of one but left in the other would show up here.
    EXPECT_EQ(mapOrphanBlocksByPrev.size(), mapOrphanBlocks.size());
    for (const auto& item : mapOrphanBlocksByPrev) {
        EXPECT_EQ(item.first, item.second->hashPrevBlock);
        EXPECT_EQ(mapOrphanBlocks.count(item.second->hashBlock), 1u);
    }
}

TEST_F(ProcessBlockRuleTest, OrphanPoolStaysWithinItsLimit)
{
    MinePoW(1);
    CNode* pnode = AddPeer();
    // Orphans of about 300000 bytes each against a limit of 1 MiB: never more than the
    // limit and one block.
    mapArgs["-maxorphanblocksmib"] = "1";
    for (int i = 0; i < 8; i++) {
        std::vector<CBlock> vAhead = BuildAhead(2, false, Tip());
        CBlock orphan = vAhead[1];
        // The length differs by one byte from round to round, so the orphans have different hashes
        // and none is refused as already known.
        const std::vector<unsigned char> vchPad(300000 + i, OP_0);
        orphan.vtx[0].vout.push_back(CTxOut(0, CScript(vchPad.begin(), vchPad.end())));
        Finish(orphan);
        ASSERT_TRUE(Submit(orphan, pnode));
        ExpectOrphanPoolConsistent();
        LOCK(cs_main);
        EXPECT_EQ(mapOrphanBlocks.count(orphan.GetHash()), 1u) << "the newest orphan is always kept";
        EXPECT_LE(nOrphanBlocksSize, (1u << 20) + 310000u);
        EXPECT_GT(nOrphanBlocksSize, 0u);
    }
    {
        LOCK(cs_main);
        // Room is made before the new orphan is added. Three of them are about 900000 bytes and
        // fit into 1048576, so a fourth is still added, for about 1200000; before the next one the
        // pool is cut back to three.
        EXPECT_GE(mapOrphanBlocks.size(), 3u);
        EXPECT_LE(mapOrphanBlocks.size(), 4u);
    }

    // At 0 every earlier orphan goes before a new one is kept.
    mapArgs["-maxorphanblocksmib"] = "0";
    std::vector<CBlock> vAhead = BuildAhead(2, false, Tip());
    ASSERT_TRUE(Submit(vAhead[1], pnode));
    ExpectOrphanPoolConsistent();
    LOCK(cs_main);
    ASSERT_EQ(mapOrphanBlocks.size(), 1u);
    EXPECT_EQ(mapOrphanBlocks.begin()->first, vAhead[1].GetHash());
}

TEST_F(ProcessBlockRuleTest, NegativeOrphanLimitKeepsNoEarlierOrphan)
{
    MinePoW(1);
    CNode* pnode = AddPeer();
    // A negative value must act like 0. Converted to an unsigned size it would become a huge limit
    // and nothing would be evicted.
    mapArgs["-maxorphanblocksmib"] = "-1";
    for (int i = 0; i < 3; i++) {
        std::vector<CBlock> vAhead = BuildAhead(2, false, Tip());
        CBlock orphan = vAhead[1];
        // The pushed number makes each round's orphan a different block.
        orphan.vtx[0].vin[0].scriptSig << i;
        Finish(orphan);
        ASSERT_TRUE(Submit(orphan, pnode));
    }
    ExpectOrphanPoolConsistent();
    LOCK(cs_main);
    EXPECT_EQ(mapOrphanBlocks.size(), 1u);
}

TEST_F(ProcessBlockRuleTest, EvictionTakesOnlyOrphansNothingWaitsFor)
{
    MinePoW(1);
    CNode* pnode = AddPeer();
    // A chain of six blocks of about 300000 bytes; the first is withheld, the other five
    // wait as orphans.
    const std::vector<unsigned char> vchPad(300000, OP_0);
    const std::vector<CBlock> vAhead = BuildAhead(6, false, Tip(), [&](CBlock& b) {
        b.vtx[0].vout.push_back(CTxOut(0, CScript(vchPad.begin(), vchPad.end())));
    });
    // Starting at 1 withholds the first block. Each of the others then has a parent that is not in
    // the index and joins the pool, where the blocks form one run.
    for (int i = 1; i < 6; i++) {
        CBlock block = vAhead[i];
        ASSERT_TRUE(Submit(block, pnode));
    }
    {
        LOCK(cs_main);
        ASSERT_EQ(mapOrphanBlocks.size(), 5u);
    }

    // Down to 1 MiB before the next orphan is kept: the two youngest of the chain go,
    // since an orphan another one waits for is never picked, and the rest still forms a
    // run from the oldest.
    mapArgs["-maxorphanblocksmib"] = "1";
    // Five orphans are about 1500000 bytes. Only the last of the run has nothing waiting for it,
    // so block 5 goes first and then block 4, which leaves about 900000, under the limit. The
    // extra push sets this orphan apart from the run.
    CBlock other = BuildAhead(2, false, Tip(), [](CBlock& b) { b.vtx[0].vin[0].scriptSig << OP_1; })[1];
    ASSERT_TRUE(Submit(other, pnode));
    ExpectOrphanPoolConsistent();
    {
        LOCK(cs_main);
        ASSERT_EQ(mapOrphanBlocks.size(), 4u);
        for (int i = 1; i <= 3; i++)
            EXPECT_EQ(mapOrphanBlocks.count(vAhead[i].GetHash()), 1u) << i;
        EXPECT_EQ(mapOrphanBlocks.count(other.GetHash()), 1u);
    }

    // The withheld block brings in the run behind it.
    CBlock parent = vAhead[0];
    // The arrival works through the run step by step: block 1 waits for block 0, block 2 for block
    // 1 and block 3 for block 2. Had an orphan in the middle been evicted, the tip would stop
    // before it.
    ASSERT_TRUE(Submit(parent, pnode));
    EXPECT_EQ(Tip(), Index(vAhead[3]));
    ExpectOrphanPoolConsistent();
    LOCK(cs_main);
    // What is left is the unrelated orphan, whose own parent was never submitted.
    EXPECT_EQ(mapOrphanBlocks.size(), 1u);
}

} // namespace
