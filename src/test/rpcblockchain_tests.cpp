// The chain query commands and their estimators, and the block form: known answers for
// the difficulty, hash rate and stake weight; the block form's keys and their conditions
// on entries built in memory; and the commands through the command table on chains
// stored through ProcessBlock (proof of work on the regression-test network, proof of
// stake on the test network).
#include "json.h"
#include "rpcprotocol.h"
#include "rpcserver.h"
#include "test/blockchain_harness.h"
#include "test/chain_test_util.h"
#include "test/rpc_command_util.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace json;
using rpc_test::Call;
using rpc_test::HasKey;
using rpc_test::Keys;
using rpc_test::Reply;

namespace {

//
// Estimators
//

class RPCEstimatorTest : public chain_test::ChainTestingSetup
{
};

// Feeds single entries through GetDifficulty. Nothing but nBits is set on them, so a given entry's
// difficulty depends on its compact target and not on a chain.
TEST_F(RPCEstimatorTest, DifficultyKnownAnswers)
{
    struct Case {
        unsigned int nBits;
        double dExpected;
    };
    // The top byte of a compact target is its length in bytes, the rest its leading digits. One
    // byte less makes the target 256 times smaller and the difficulty 256 times larger: 0x1c gives
    // 256, 0x1e gives 1/256 = 0.00390625 and 0x1f gives 1/65536. With equal lengths the digits
    // decide: 0xffff over 0xfffe is 65535/65534.
    const Case cases[] = {
        {0x1d00ffff, 1.0},
        {0x1e00ffff, 0.00390625},
        {0x1c00ffff, 256.0},
        {0x1b0404cb, 16307.420938523983},
        {0x1d00fffe, 65535.0 / 65534.0},
        {0x1f00ffff, 1.0 / 65536.0},
    };
    LOCK(cs_main);
    for (const Case& c : cases) {
        CBlockIndex entry;
        entry.nBits = c.nBits;
        EXPECT_DOUBLE_EQ(GetDifficulty(&entry), c.dExpected) << std::hex << c.nBits;
    }

    // No target at all: an infinity, which reaches a reply as the writer's null.
    CBlockIndex entry;
    // The length is kept and the digits are zero, so the division has a zero divisor and yields an
    // infinity rather than an error.
    entry.nBits = 0x1d000000;
    const double d = GetDifficulty(&entry);
    EXPECT_TRUE(std::isinf(d));
    Object obj;
    obj.emplace_back("difficulty", d);
    // JSON has no way to write an infinity, so the value becomes null and the reply stays
    // readable.
    EXPECT_EQ(write_string(obj), "{\"difficulty\":null}");
}

// With no entry given, the function starts from the best block and goes back to proof of work;
// with an entry given, it uses that entry even if it is a stake block.
TEST_F(RPCEstimatorTest, DifficultyOfNullIsTheLatestProofOfWorkBlock)
{
    LOCK(cs_main);
    EXPECT_EQ(GetDifficulty(nullptr), 1.0); // no chain

    // Three proof-of-work entries, heights 0 to 2, at difficulty 256. The stake entry placed on
    // top has 1/256, so the two answers cannot be confused.
    std::vector<CBlockIndex*> vChain = chain_test::BuildTestChain(3, 1546400000, 64, 0x1c00ffff);
    CBlockIndex* pindexStake =
        chain_test::AddIndexEntry(chain_test::TestBlockHash(3), vChain.back(), vChain.back()->nTime + 64, 0x1e00ffff, true);
    chain_test::SetTestBestChain(pindexStake);
    EXPECT_EQ(GetDifficulty(nullptr), 256.0);
    // The same tip asked for directly gives its own difficulty, 1/256, where the null call passed
    // it over.
    EXPECT_EQ(GetDifficulty(pindexStake), 0.00390625);
}

// The estimate is the difficulty's expected number of hashes over a smoothed block spacing. Each
// proof-of-work step moves the average by (71 * average + 2 * step) / 73 in whole seconds, and the
// result is never taken below 30.
TEST_F(RPCEstimatorTest, ProofOfWorkHashRate)
{
    LOCK(cs_main);
    // Genesis only: the spacing is the floor of 30 seconds.
    std::vector<CBlockIndex*> vChain = chain_test::BuildTestChain(1, 1546400000, 1000, 0x1d00ffff);
    // At difficulty 1 a block takes 2^32 hashes on average, which is 4294.967296 million; over 30
    // seconds that is about 143 million a second.
    EXPECT_DOUBLE_EQ(GetPoWMHashPS(), 4294.967296 / 30);

    // Two proof-of-work steps of 1000 s: (71*30 + 2000) / 73 = 56, then
    // (71*56 + 2000) / 73 = 81. A proof-of-stake block between them is passed over.
    CBlockIndex* pindex = vChain[0];
    pindex = chain_test::AddIndexEntry(chain_test::TestBlockHash(1), pindex, pindex->nTime + 1000, 0x1d00ffff);
    // The stake entry has a difficulty of 256 and sits halfway through the second step. Counted as
    // a step it would change the average, and used as the latest block it would change the
    // difficulty.
    pindex = chain_test::AddIndexEntry(chain_test::TestBlockHash(2), pindex, pindex->nTime + 500, 0x1c00ffff, true);
    pindex = chain_test::AddIndexEntry(chain_test::TestBlockHash(3), pindex, pindex->nTime + 500, 0x1d00ffff);
    chain_test::SetTestBestChain(pindex);
    // The divisions drop their remainders: 4130 / 73 is 56 and 5976 / 73 is 81. Rounding to the
    // nearest would give 57 and 82 and fail here.
    EXPECT_DOUBLE_EQ(GetPoWMHashPS(), 4294.967296 / 81);

    // A step backwards in time pulls the average below the floor, which holds.
    pindex = chain_test::AddIndexEntry(chain_test::TestBlockHash(4), pindex, pindex->nTime - 5000, 0x1d00ffff);
    // From an average of 81 the step gives 71 * 81 - 10000 = -4249, far below zero. Without the
    // lower limit of 30 the rate would turn negative.
    chain_test::SetTestBestChain(pindex);
    EXPECT_DOUBLE_EQ(GetPoWMHashPS(), 4294.967296 / 30);
}

// Pins the boundary on the main network: a tip at height 302 still has a rate, and one block more
// makes it exactly 0.
TEST_F(RPCEstimatorTest, ProofOfWorkHashRateEndsAtTheLastProofOfWorkHeight)
{
    LOCK(cs_main);
    SelectParams(CChainParams::MAIN_NETWORK);
    chain_test::BuildTestChain(303, 1546400000, 64, 0x1d00ffff); // tip at 302
    EXPECT_GT(GetPoWMHashPS(), 0.0);
    // The first chain has to leave the index before the second is built, so that the new entries
    // start again from height 0.
    UnloadBlockIndexForTests();
    chain_test::BuildTestChain(304, 1546400000, 64, 0x1d00ffff); // tip at 303
    EXPECT_EQ(GetPoWMHashPS(), 0.0);
}

// The estimate adds up the difficulties at the stake blocks and divides by the time between them.
// The test grows one chain step by step, so each expected value builds on the one before.
TEST_F(RPCEstimatorTest, StakeWeight)
{
    LOCK(cs_main);
    std::vector<CBlockIndex*> vChain = chain_test::BuildTestChain(2, 1546400000, 64, 0x1d00ffff);
    EXPECT_EQ(GetPoSKernelPS(), 0.0); // no proof-of-stake block

    // Both helpers below capture this pointer by reference and move it to the block they add, so
    // the order of their calls is the order of the chain.
    CBlockIndex* pindex = vChain.back();
    // Appends a stake block nAfter seconds after the present tip and makes it the best block,
    // since the estimate starts from there. The height goes into the hash, which keeps the entries
    // distinct.
    auto Stake = [&](unsigned int nAfter, unsigned int nBits) {
        pindex = chain_test::AddIndexEntry(chain_test::TestBlockHash(pindex->nHeight + 1), pindex, pindex->nTime + nAfter, nBits, true);
        chain_test::SetTestBestChain(pindex);
    };
    // Adds a proof-of-work block at difficulty 256. It lengthens the interval around it, and its
    // high difficulty would show at once if it were added to the sum.
    auto Work = [&](unsigned int nAfter) {
        pindex = chain_test::AddIndexEntry(chain_test::TestBlockHash(pindex->nHeight + 1), pindex, pindex->nTime + nAfter, 0x1c00ffff);
        chain_test::SetTestBestChain(pindex);
    };
    Stake(64, 0x1d00ffff);
    EXPECT_EQ(GetPoSKernelPS(), 0.0); // one: no interval yet

    // Intervals of 100 s and 200 s (a proof-of-work block inside the second) at
    // difficulty 1: 2 * 2^32 / 300, times 16 above height 0.
    Stake(100, 0x1d00ffff);
    // Splits the second interval: 50 seconds to this block and 150 to the next stake block make
    // the 200 seconds.
    Work(50);
    Stake(150, 0x1d00ffff);
    EXPECT_DOUBLE_EQ(GetPoSKernelPS(), 2 * 4294967296.0 / 300 * 16);

    // The newer block of each interval gives the difficulty.
    Stake(100, 0x1c00ffff);
    // Three intervals now, 100 + 200 + 100 = 400 seconds, with difficulties 1 + 1 + 256 = 258. The
    // first stake block opens the first interval, and its own difficulty is not in the sum.
    EXPECT_DOUBLE_EQ(GetPoSKernelPS(), (2 + 256) * 4294967296.0 / 400 * 16);
}

// Checks the length of the window by placing one very long interval just outside it.
TEST_F(RPCEstimatorTest, StakeWeightUsesTheLast72Intervals)
{
    LOCK(cs_main);
    std::vector<CBlockIndex*> vChain = chain_test::BuildTestChain(1, 1546400000, 64, 0x1d00ffff);
    CBlockIndex* pindex = vChain.back();
    // A first interval of 100000 s, then 72 of 16 s: only the last 72 count.
    for (int i = 0; i < 74; i++)
        pindex = chain_test::AddIndexEntry(chain_test::TestBlockHash(i + 1), pindex, pindex->nTime + (i == 1 ? 100000 : 16),
                                           0x1d00ffff, true);
    // The 74 stake blocks have 73 intervals between them, and i == 1 makes the oldest one long.
    // With it in the window the time would be 101152 seconds instead of 1152, and the weight would
    // fall to about a hundredth.
    chain_test::SetTestBestChain(pindex);
    EXPECT_DOUBLE_EQ(GetPoSKernelPS(), 72 * 4294967296.0 / (72 * 16) * 16);
}

//
// The block form on entries built in memory
//

class RPCBlockFormTest : public chain_test::ChainTestingSetup
{
protected:
    // Prepares the two halves of the form separately: a small tree of index entries and a block
    // that belongs to none of them. The tests can then tell which half a value came from.
    void SetUp() override
    {
        ChainTestingSetup::SetUp();
        LOCK(cs_main);
        vChain = chain_test::BuildTestChain(4);
        // Branches off at height 1, so it has height 2 like vChain[2]. The second argument of
        // TestBlockHash keeps the two hashes apart.
        pindexSide = chain_test::AddIndexEntry(chain_test::TestBlockHash(2, 1), vChain[1], vChain[1]->nTime + 10, vChain[1]->nBits);

        // A coinbase with a 2-byte script and one 25-byte output: 80 + 1 + (12 + 1 +
        // (40 + 1 + 2) + 1 + (8 + 1 + 25)) + 1 = 173 bytes with an empty signature.
        CTransaction coinbase;
        coinbase.nTime = 1546400000;
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript() << OP_1 << OP_0;
        coinbase.vout.push_back(CTxOut(5, GetScriptForDestination(CKeyID(uint160(7)))));
        block.nVersion = 7;
        block.nTime = 1546400128;
        block.nBits = 0x1d00ffff;
        // Larger than a signed 32-bit number can hold, so a nonce cut to that size on its way into
        // the form would come out negative.
        block.nNonce = 4000000000u;
        block.vtx.push_back(coinbase);
        // The root covers the transactions, so it is computed after the coinbase has been added.
        block.hashMerkleRoot = block.BuildMerkleTree();
    }

    // A second transaction that is a coinstake: the block becomes proof of stake.
    static void AddCoinstake(CBlock& blockIn)
    {
        // What marks a coinstake is an input that names a real earlier output, and an empty first
        // output followed by at least one more. SetEmpty provides the empty one.
        CTransaction coinstake;
        coinstake.vin.push_back(CTxIn(COutPoint(uint256(1), 0)));
        coinstake.vout.push_back(CTxOut());
        coinstake.vout[0].SetEmpty();
        coinstake.vout.push_back(CTxOut(10, CScript() << OP_TRUE));
        blockIn.vtx.push_back(coinstake);
    }

    // One entry for each height: vChain[i] is at height i and vChain[3] is the tip.
    std::vector<CBlockIndex*> vChain;
    CBlockIndex* pindexSide = nullptr;
    CBlock block;
};

// Compares the whole list of keys, so their order is pinned along with their names. A
// proof-of-work block inside the chain has both neighbour keys and no signature.
TEST_F(RPCBlockFormTest, KeysAndValues)
{
    LOCK(cs_main);
    // Height 2 of a chain with its tip at 3, so the entry has a block on either side and both hash
    // keys appear.
    CBlockIndex* pindex = vChain[2];
    pindex->nMint = 150000000;
    pindex->nFlags = 0;
    pindex->nStakeModifier = 0x1234;
    pindex->nStakeModifierV2 = uint256(0xabcdef);
    pindex->hashProof = uint256(0x42);
    pindex->nCumulativeTrust = uint256(0x1a3);

    const Object obj = blockToJSON(block, pindex, false);
    EXPECT_EQ(Keys(obj), (std::vector<std::string>{"hash", "confirmations", "size", "height", "version", "merkleroot", "mint",
                                                   "time", "nonce", "bits", "difficulty", "blocktrust", "chaintrust",
                                                   "previousblockhash", "nextblockhash", "flags", "proofhash", "entropybit",
                                                   "modifier", "modifierv2", "tx"}));
    // The hash comes from the block itself, the chain's values from the entry.
    EXPECT_EQ(find_value(obj, "hash").get_str(), block.GetHash().GetHex());
    // Depth counts the block itself: tip 3 - height 2 + 1 = 2.
    EXPECT_EQ(find_value(obj, "confirmations").get_int(), 2);
    EXPECT_EQ(find_value(obj, "size").get_int(), 173);
    EXPECT_EQ(find_value(obj, "height").get_int(), 2);
    EXPECT_EQ(find_value(obj, "version").get_int(), 7);
    EXPECT_EQ(find_value(obj, "merkleroot").get_str(), block.hashMerkleRoot.GetHex());
    // 150000000 base units are 1.5 coins, written with eight decimals.
    EXPECT_EQ(write_string(find_value(obj, "mint")), "1.50000000");
    EXPECT_EQ(find_value(obj, "time").get_int64(), 1546400128);
    EXPECT_EQ(find_value(obj, "nonce").get_int64(), 4000000000LL);
    EXPECT_EQ(find_value(obj, "bits").get_str(), "1d00ffff");
    EXPECT_EQ(find_value(obj, "difficulty").get_real(), GetDifficulty(pindex));
    EXPECT_EQ(find_value(obj, "blocktrust").get_str(), leftTrim(pindex->GetBlockTrust().GetHex(), '0'));
    EXPECT_EQ(find_value(obj, "blocktrust").get_str().substr(0, 1).find('0'), std::string::npos);
    // The number is written as 64 hex digits and then loses its leading zeros, which leaves 1a3.
    EXPECT_EQ(find_value(obj, "chaintrust").get_str(), "1a3");
    EXPECT_EQ(find_value(obj, "previousblockhash").get_str(), vChain[1]->GetBlockHash().GetHex());
    EXPECT_EQ(find_value(obj, "nextblockhash").get_str(), vChain[3]->GetBlockHash().GetHex());
    EXPECT_EQ(find_value(obj, "flags").get_str(), "proof-of-work");
    EXPECT_EQ(find_value(obj, "proofhash").get_str(), uint256(0x42).GetHex());
    EXPECT_EQ(find_value(obj, "entropybit").get_int(), 0);
    // The 64-bit modifier keeps its leading zeros up to 16 digits, unlike the trust values.
    EXPECT_EQ(find_value(obj, "modifier").get_str(), "0000000000001234");
    EXPECT_EQ(find_value(obj, "modifierv2").get_str(), uint256(0xabcdef).GetHex());
    EXPECT_EQ(write_string(find_value(obj, "tx")), "[\"" + block.vtx[0].GetHash().GetHex() + "\"]");

    // With details: transaction forms without block keys.
    const Object objDetails = blockToJSON(block, pindex, true);
    const Array& vtx = find_value(objDetails, "tx").get_array();
    ASSERT_EQ(vtx.size(), 1u);
    Object expected;
    // The expected entry is built by TxToJSON itself, so the test pins that the block form adds
    // nothing to a transaction's own form.
    TxToJSON(block.vtx[0], uint256(), expected);
    EXPECT_EQ(vtx[0].get_obj(), expected);
    EXPECT_EQ(Keys(vtx[0].get_obj()).front(), "txid");
    EXPECT_FALSE(HasKey(vtx[0].get_obj(), "blockhash"));
}

// The depth and the two neighbour keys follow from where the entry stands, whatever the block
// holds.
TEST_F(RPCBlockFormTest, PlaceInTheTree)
{
    LOCK(cs_main);
    struct Case {
        const char* name;
        const CBlockIndex* pindex;
        int nConfirmations;
        bool fPrevious, fNext;
    };
    // With the tip at 3, genesis has 3 - 0 + 1 = 4 confirmations and height 1 has 3. The side
    // entry has the same height as a main chain block, but off the best chain its depth is -1; it
    // still names its parent.
    const Case cases[] = {
        {"genesis", vChain[0], 4, false, true},
        {"inside", vChain[1], 3, true, true},
        {"tip", vChain[3], 1, true, false},
        {"side branch", pindexSide, -1, true, false},
    };
    for (const Case& c : cases) {
        const Object obj = blockToJSON(block, c.pindex, false);
        EXPECT_EQ(find_value(obj, "confirmations").get_int(), c.nConfirmations) << c.name;
        EXPECT_EQ(find_value(obj, "height").get_int(), c.pindex->nHeight) << c.name;
        EXPECT_EQ(HasKey(obj, "previousblockhash"), c.fPrevious) << c.name;
        EXPECT_EQ(HasKey(obj, "nextblockhash"), c.fNext) << c.name;
    }
}

// Turns flag bits into text. The kind of proof comes first and is proof-of-work when the stake bit
// is missing; the modifier bit adds a word, and the entropy bit has a key of its own and does not
// appear in the text.
TEST_F(RPCBlockFormTest, FlagsEntropyAndModifierTexts)
{
    LOCK(cs_main);
    struct Case {
        unsigned int nFlags;
        const char* pszFlags;
        int nEntropyBit;
    };
    // The last row, 7, sets all three bits at once, so the text has both words and the entropy key
    // is 1.
    const Case cases[] = {
        {0, "proof-of-work", 0},
        {CBlockIndex::BLOCK_PROOF_OF_STAKE, "proof-of-stake", 0},
        {CBlockIndex::BLOCK_PROOF_OF_STAKE | CBlockIndex::BLOCK_STAKE_MODIFIER, "proof-of-stake stake-modifier", 0},
        {CBlockIndex::BLOCK_STAKE_MODIFIER, "proof-of-work stake-modifier", 0},
        {CBlockIndex::BLOCK_STAKE_ENTROPY, "proof-of-work", 1},
        {7, "proof-of-stake stake-modifier", 1},
    };
    CBlockIndex* pindex = vChain[3];
    for (const Case& c : cases) {
        pindex->nFlags = c.nFlags;
        const Object obj = blockToJSON(block, pindex, false);
        EXPECT_EQ(find_value(obj, "flags").get_str(), c.pszFlags) << c.nFlags;
        EXPECT_EQ(find_value(obj, "entropybit").get_int(), c.nEntropyBit) << c.nFlags;
        // The signature follows the block's transactions, not the entry's flags.
        EXPECT_FALSE(HasKey(obj, "signature")) << c.nFlags;
    }

    pindex->nStakeModifier = 0;
    pindex->nCumulativeTrust = uint256();
    pindex->nBits = 0; // no target: no trust
    const Object obj = blockToJSON(block, pindex, false);
    EXPECT_EQ(find_value(obj, "modifier").get_str(), "0000000000000000");
    // Trimming the zeros of a zero value leaves nothing, so both trust keys stay in the form with
    // an empty text. The modifier above is padded instead and shows 16 zeros.
    EXPECT_EQ(find_value(obj, "blocktrust").get_str(), "");
    EXPECT_EQ(find_value(obj, "chaintrust").get_str(), "");
    // The top bit is set, so the modifier has to be written as an unsigned number.
    pindex->nStakeModifier = 0xfedcba9876543210ULL;
    EXPECT_EQ(find_value(blockToJSON(block, pindex, false), "modifier").get_str(), "fedcba9876543210");
}

// The signature key depends on whether the block's second transaction is a coinstake. Having
// signature bytes is neither needed nor enough, as the first and the last check show.
TEST_F(RPCBlockFormTest, SignatureOnlyForProofOfStakeBlocks)
{
    LOCK(cs_main);
    block.vchBlockSig = ParseHex("3044abcd");
    // A proof-of-work block keeps its signature bytes out of the form.
    Object obj = blockToJSON(block, vChain[3], false);
    EXPECT_FALSE(HasKey(obj, "signature"));
    EXPECT_EQ(Keys(obj).back(), "tx");

    // A second transaction that is no coinstake (its first output is not empty).
    CBlock blockTwo = block;
    AddCoinstake(blockTwo);
    // Two transactions are not enough either: with a value of 1 the first output is no longer
    // empty, so the transaction is an ordinary one and the block counts as proof of work.
    blockTwo.vtx[1].vout[0] = CTxOut(1, CScript());
    EXPECT_FALSE(HasKey(blockToJSON(blockTwo, vChain[3], false), "signature"));

    CBlock blockStake = block;
    AddCoinstake(blockStake);
    obj = blockToJSON(blockStake, vChain[3], false);
    EXPECT_EQ(Keys(obj).back(), "signature");
    EXPECT_EQ(find_value(obj, "signature").get_str(), "3044abcd");
    blockStake.vchBlockSig.clear();
    // A proof-of-stake block whose signature is empty still has the key, with an empty text.
    EXPECT_EQ(find_value(blockToJSON(blockStake, vChain[3], false), "signature").get_str(), "");
}

// Removes the given character from the front only: zeros after the first other digit and spaces at
// the end stay. A text made of nothing else becomes empty.
TEST(RPCLeftTrimTest, Cases)
{
    EXPECT_EQ(leftTrim("0001a3", '0'), "1a3");
    EXPECT_EQ(leftTrim("0000", '0'), "");
    EXPECT_EQ(leftTrim("", '0'), "");
    EXPECT_EQ(leftTrim("1000", '0'), "1000");
    EXPECT_EQ(leftTrim("  x ", ' '), "x ");
}

//
// The commands through the command table
//

TEST(RPCBlockchainTableTest, RowsAndHelpTexts)
{
    // fSafe is whether the command still answers in safe mode; in this table it is false for the
    // three commands that look up a block chosen by the caller.
    struct Row {
        const char* name;
        bool fSafe;
        const char* pszHelp;
    };
    const Row rows[] = {
        {"getblockcount", true, "getblockcount\nReturns the number of blocks in the longest block chain."},
        {"getbestblockhash", true, "getbestblockhash\nReturns the hash of the best block in the longest block chain."},
        {"getblockhash", false, "getblockhash <index>\nReturns hash of block in best-block-chain at <index>."},
        {"getrawmempool", true, "getrawmempool\nReturns all transaction ids in memory pool."},
        {"getblock", false,
         "getblock <hash> [txinfo]\ntxinfo optional to print more detailed tx info\nReturns details of a block with given block-hash."},
        {"getblockbynumber", false,
         "getblockbynumber <number> [txinfo]\ntxinfo optional to print more detailed tx info\nReturns details of a block with "
         "given block-number."},
        {"getdifficulty", true, "getdifficulty\nReturns the difficulty as a multiple of the minimum difficulty."},
        {"getcheckpoint", true, "getcheckpoint\nShow info of synchronized checkpoint.\n"},
    };
    // The commands run under the dispatcher's locks and need no wallet, so they stay available on
    // a node that runs without one.
    for (const Row& row : rows) {
        const CRPCCommand* pcmd = tableRPC[row.name];
        ASSERT_NE(pcmd, nullptr) << row.name;
        EXPECT_EQ(pcmd->fSafeModeOk, row.fSafe) << row.name;
        EXPECT_FALSE(pcmd->fRunsUnlocked) << row.name;
        EXPECT_FALSE(pcmd->fNeedsWallet) << row.name;
        EXPECT_EQ(tableRPC.help(row.name), row.pszHelp);
    }

    // Parameter counts outside the range give the whole help text as -1, before any
    // chain state is read.
    const std::vector<std::pair<const char*, Array>> wrong = {
        {"getblockcount", {1}},
        {"getbestblockhash", {1}},
        {"getblockhash", {}},
        {"getblockhash", {1, 2}},
        {"getrawmempool", {false}},
        {"getblock", {}},
        {"getblock", {"00", false, 3}},
        {"getblockbynumber", {}},
        {"getblockbynumber", {0, false, 3}},
        {"getdifficulty", {1}},
        {"getcheckpoint", {1}},
    };
    for (const auto& w : wrong) {
        const Reply reply = Call(w.first, w.second);
        EXPECT_EQ(reply.nCode, -1) << w.first;
        const char* pszHelp = nullptr;
        // Finds the help text by name, because a command can appear several times in the list of
        // wrong calls: with too few and with too many parameters.
        for (const Row& row : rows)
            if (std::string(row.name) == w.first)
                pszHelp = row.pszHelp;
        EXPECT_EQ(reply.strMessage, pszHelp) << w.first << " with " << w.second.size();
    }

    // Safe mode refuses the commands that are not safe before they run.
    mapArgs["-testsafemode"] = "1";
    const Reply refused = Call("getblock", {"00"});
    const Reply answered = Call("getblockcount");
    // The argument is global, so it is removed as soon as both replies are in and before they are
    // examined.
    mapArgs.erase("-testsafemode");
    EXPECT_EQ(refused.nCode, RPC_FORBIDDEN_BY_SAFE_MODE);
    EXPECT_EQ(refused.strMessage, "Safe mode: test");
    EXPECT_EQ(answered.nCode, 0);
}

class RPCBlockchainCommandsTest : public chain_test::ChainTestingSetup
{
};

// The rolling checkpoint lies 500 blocks below the tip and stays at genesis on shorter chains.
TEST_F(RPCBlockchainCommandsTest, CheckpointIs500BelowTheTip)
{
    struct Case {
        int nBlocks;
        int nCheckpointHeight;
    };
    // The tip is at nBlocks - 1. So 501 blocks put it at 500 and the checkpoint at 0, 502 blocks
    // move the checkpoint to 1, and 1001 blocks move it to 500.
    const Case cases[] = {{1, 0}, {400, 0}, {500, 0}, {501, 0}, {502, 1}, {1001, 500}};
    for (const Case& c : cases) {
        std::vector<CBlockIndex*> vChain;
        {
            LOCK(cs_main);
            // Each case builds its chain from genesis, so the entries of the one before have to go
            // first.
            UnloadBlockIndexForTests();
            vChain = chain_test::BuildTestChain(c.nBlocks, 1546400000, 64);
        }
        const Reply reply = Call("getcheckpoint");
        ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
        const CBlockIndex* pindex = vChain[c.nCheckpointHeight];
        // Blocks are 64 seconds apart, so the expected time is the start plus 64 times the height.
        // Comparing the written text also pins the order of the keys.
        EXPECT_EQ(write_string(reply.result),
                  "{\"synccheckpoint\":\"" + pindex->GetBlockHash().GetHex() + "\",\"height\":" +
                      std::to_string(c.nCheckpointHeight) + ",\"timestamp\":\"" +
                      DateTimeStrFormat("%Y-%m-%d %H:%M:%S UTC", 1546400000 + 64 * c.nCheckpointHeight) +
                      "\",\"policy\":\"rolling\"}")
            << c.nBlocks;
    }
    // The expected texts above are made with the node's own formatter; this fixed date checks the
    // formatter and its format string independently.
    EXPECT_EQ(DateTimeStrFormat(strTimestampFormat.c_str(), 1546400000), "2019-01-02 03:33:20 UTC");
}

TEST_F(RPCBlockchainCommandsTest, DifficultyWithoutProofOfStakeShowsTheGenesisBlock)
{
    {
        LOCK(cs_main);
        std::vector<CBlockIndex*> vChain = chain_test::BuildTestChain(3, 1546400000, 64, 0x1c00ffff);
        // Genesis gets a different difficulty from the blocks above it. The two numbers in the
        // reply can then be traced to the tip (256) and to genesis (1/256).
        vChain[0]->nBits = 0x1e00ffff;
    }
    const Reply reply = Call("getdifficulty");
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    EXPECT_EQ(write_string(reply.result), "{\"proof-of-work\":256.00000000,\"proof-of-stake\":0.00390625}");
}

// The ids come out sorted, whatever the order in which the transactions entered the pool.
TEST_F(RPCBlockchainCommandsTest, RawMempoolInIdOrder)
{
    EXPECT_EQ(write_string(Call("getrawmempool").result), "[]");
    std::vector<uint256> vHashes;
    for (int i = 0; i < 20; i++) {
        CTransaction tx;
        // A different time and a different input give each of the 20 transactions its own id.
        tx.nTime = 1546400000 + i;
        tx.vin.push_back(CTxIn(COutPoint(uint256(i + 1), 0)));
        tx.vout.push_back(CTxOut(i, CScript() << OP_TRUE));
        // Puts the transaction straight into the pool. Its input spends an output that does not
        // exist, so the normal way in would refuse it.
        mempool.addUnchecked(tx.GetHash(), tx);
        vHashes.push_back(tx.GetHash());
    }
    const Reply reply = Call("getrawmempool");
    // The pool is global. It is emptied before the first ASSERT, so a failure here does not leave
    // transactions to later tests.
    mempool.clear();
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    std::vector<std::string> vTexts;
    for (const Value& v : reply.result.get_array())
        vTexts.push_back(v.get_str());
    std::vector<std::string> vExpected;
    for (const uint256& hash : vHashes)
        vExpected.push_back(hash.GetHex());
    std::sort(vExpected.begin(), vExpected.end()); // hex text order is id order
    EXPECT_EQ(vTexts, vExpected);
}

// A stored chain: ten proof-of-work blocks on the regression-test network and a side
// branch of one block from height 8.
class RPCBlockchainStoredTest : public harness::BlockChainHarness
{
protected:
    // Builds the chain through real block processing, so the blocks can be read back from disk.
    // The tip is at 10 and the side block at 9.
    void SetUp() override
    {
        BlockChainHarness::SetUp();
        pindexTip = MinePoW(10);
        ASSERT_NE(pindexTip, nullptr);
        // The parent is two below the tip, at height 8, so this block competes with the one at
        // height 9.
        CBlock blockSide = NewPoWBlock(pindexTip->pprev->pprev, {}, {POW_BLOCK_REWARD}, pindexTip->nTime + 1);
        Submit(blockSide);
        pindexSide = Index(blockSide);
        ASSERT_NE(pindexSide, nullptr);
        // The side branch has less work than the main one and must not take over; the tests below
        // count from a tip at 10.
        ASSERT_EQ(Tip(), pindexTip);
    }

    CBlockIndex* pindexTip = nullptr;
    CBlockIndex* pindexSide = nullptr;
};

// Heights fall into three groups with different replies: 0 to 10 exist, other 32-bit numbers are
// out of the chain's range (-1), and numbers beyond 32 bits are refused while the parameter is
// read (-8).
TEST_F(RPCBlockchainStoredTest, CountHashesAndHeights)
{
    EXPECT_EQ(write_string(Call("getblockcount").result), "10");
    EXPECT_EQ(Call("getbestblockhash").result.get_str(), pindexTip->GetBlockHash().GetHex());
    EXPECT_EQ(Call("getblockhash", {0}).result.get_str(), Params().GenesisHash().GetHex());
    EXPECT_EQ(Call("getblockhash", {10}).result.get_str(), pindexTip->GetBlockHash().GetHex());
    EXPECT_EQ(Call("getblockhash", {9}).result.get_str(), pindexTip->pprev->GetBlockHash().GetHex());

    // A height beyond 32 bits is refused, never cut to a height that exists.
    for (const Value& v : {Value(4294967296LL), Value(4294967297LL), Value(4294967306LL), Value(-9223372036854775807LL - 1),
                           Value(uint64_t{18446744073709551615ULL})}) {
        // Cut to 32 bits, 4294967296 would become 0, 4294967297 would become 1 and 4294967306
        // would become 10. All three are heights of this chain, so a cut would return a wrong
        // block instead of an error.
        for (const char* pszMethod : {"getblockhash", "getblockbynumber"}) {
            const Reply reply = Call(pszMethod, {v});
            EXPECT_EQ(reply.nCode, -8) << pszMethod << " " << write_string(v);
            EXPECT_EQ(reply.strMessage, "Invalid parameter, value " + write_string(v) + " is out of range for a 32-bit integer")
                << pszMethod;
        }
    }
    // -1 and 11 lie just outside the chain, and the other two are the limits of a 32-bit integer,
    // which still pass as parameters.
    for (const Value& v : {Value(-1), Value(11), Value(2147483647), Value(-2147483647LL - 1)}) {
        for (const char* pszMethod : {"getblockhash", "getblockbynumber"}) {
            const Reply reply = Call(pszMethod, {v});
            EXPECT_EQ(reply.nCode, -1) << pszMethod << " " << write_string(v);
            EXPECT_EQ(reply.strMessage, "Block number out of range.") << pszMethod << " " << write_string(v);
        }
    }

    // A number given as text is not converted; the type is refused before its value matters.
    const Reply reply = Call("getblockhash", {"1"});
    EXPECT_EQ(reply.nCode, -1);
    EXPECT_EQ(reply.strMessage, "value is type str, expected int");
}

// The hash is read as a number: leading white space and an 0x are skipped, either case is taken,
// reading stops at the first character that is no hex digit, and with too many digits the last 64
// count.
TEST_F(RPCBlockchainStoredTest, GetBlockReadsTheHashLeniently)
{
    const std::string strHash = pindexTip->GetBlockHash().GetHex();
    const Reply exact = Call("getblock", {strHash});
    ASSERT_EQ(exact.nCode, 0) << exact.strMessage;
    std::string strUpper = strHash;
    for (char& ch : strUpper)
        ch = (char)toupper(ch);
    // Each form has to give the same reply as the exact hash, including extra zeros in front and a
    // tail after the digits.
    for (const std::string& strText : {strUpper, "0x" + strHash, "0X" + strUpper, "  \t\n" + strHash, strHash + "zz",
                                       "00000" + strHash, " 0x" + strHash + " tail"}) {
        const Reply reply = Call("getblock", {strText});
        ASSERT_EQ(reply.nCode, 0) << strText << ": " << reply.strMessage;
        EXPECT_EQ(reply.result, exact.result) << strText;
    }

    // Text without a full hash is not a format error. It reads as some other number, zero if there
    // are no digits at the start, and no block has that hash.
    for (const std::string& strText : {std::string(""), std::string("0"), strHash.substr(1), std::string("x") + strHash}) {
        const Reply reply = Call("getblock", {strText});
        EXPECT_EQ(reply.nCode, RPC_INVALID_ADDRESS_OR_KEY) << strText;
        EXPECT_EQ(reply.strMessage, "Block not found") << strText;
    }
    const Reply reply = Call("getblock", {7});
    EXPECT_EQ(reply.nCode, -1);
    EXPECT_EQ(reply.strMessage, "value is type int, expected str");
}

// The reply is compared with the form built directly from the harness's copy of the block, then a
// few values are checked on their own so that an error common to both would be noticed.
TEST_F(RPCBlockchainStoredTest, GetBlockForms)
{
    const CBlock& blockTip = mapBlocks[pindexTip->GetBlockHash()];
    const Reply ids = Call("getblock", {pindexTip->GetBlockHash().GetHex()});
    ASSERT_EQ(ids.nCode, 0) << ids.strMessage;
    {
        LOCK(cs_main);
        EXPECT_EQ(ids.result.get_obj(), blockToJSON(blockTip, pindexTip, false));
    }
    const Object& obj = ids.result.get_obj();
    EXPECT_EQ(find_value(obj, "hash").get_str(), pindexTip->GetBlockHash().GetHex());
    EXPECT_EQ(find_value(obj, "confirmations").get_int(), 1);
    EXPECT_FALSE(HasKey(obj, "nextblockhash"));
    EXPECT_EQ(find_value(obj, "size").get_int64(), (int64_t)blockTip.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION));
    // The coinbase is the only new money in the block, so the mint is the reward, shown in coins.
    EXPECT_EQ(find_value(obj, "mint").get_real(), POW_BLOCK_REWARD / 1e8);
    EXPECT_EQ(find_value(obj, "tx").get_array().at(0).get_str(), blockTip.vtx[0].GetHash().GetHex());

    const Reply details = Call("getblock", {pindexTip->GetBlockHash().GetHex(), true});
    const Value& tx0 = find_value(details.result.get_obj(), "tx").get_array().at(0);
    EXPECT_EQ(find_value(tx0.get_obj(), "txid").get_str(), blockTip.vtx[0].GetHash().GetHex());
    EXPECT_FALSE(HasKey(tx0.get_obj(), "blockhash"));
    // An explicit false is the same as leaving the parameter out, while a 1 is refused: it is not
    // taken for true.
    EXPECT_EQ(Call("getblock", {pindexTip->GetBlockHash().GetHex(), false}).result, ids.result);
    EXPECT_EQ(Call("getblock", {pindexTip->GetBlockHash().GetHex(), 1}).strMessage, "value is type int, expected bool");

    // By number: the same forms; the tip has one confirmation and no successor.
    EXPECT_EQ(Call("getblockbynumber", {10}).result, ids.result);
    EXPECT_EQ(Call("getblockbynumber", {10, true}).result, details.result);
    const Reply genesis = Call("getblockbynumber", {0});
    EXPECT_EQ(find_value(genesis.result.get_obj(), "hash").get_str(), Params().GenesisHash().GetHex());
    // Tip 10 - height 0 + 1 = 11.
    EXPECT_EQ(find_value(genesis.result.get_obj(), "confirmations").get_int(), 11);
    EXPECT_FALSE(HasKey(genesis.result.get_obj(), "previousblockhash"));
    EXPECT_EQ(find_value(Call("getblockbynumber", {4}).result.get_obj(), "height").get_int(), 4);

    // The side branch, by hash only.
    const Reply side = Call("getblock", {pindexSide->GetBlockHash().GetHex()});
    EXPECT_EQ(find_value(side.result.get_obj(), "confirmations").get_int(), -1);
    EXPECT_FALSE(HasKey(side.result.get_obj(), "nextblockhash"));
    // The parent is the block at height 8, which the side block shares with the main chain.
    EXPECT_EQ(find_value(side.result.get_obj(), "previousblockhash").get_str(), pindexSide->pprev->GetBlockHash().GetHex());
}

// When the block cannot be read from disk the command does not fail. The values taken from the
// block are those of an empty one, and those taken from the index entry are still right.
TEST_F(RPCBlockchainStoredTest, UnreadableBlockStillGivesTheEntrysForm)
{
    CBlockIndex* pindex = pindexTip->pprev;
    // The real file number is kept and put back before the first ASSERT, so that the entry is
    // whole again whichever way the test ends.
    const unsigned int nFileSaved = pindex->nFile;
    pindex->nFile = 999; // no such file
    Reply reply;
    {
        LogCapture capture;
        reply = Call("getblock", {pindex->GetBlockHash().GetHex()});
        EXPECT_NE(capture.Text().find("CBlock::ReadFromDisk() : OpenBlockFile failed"), std::string::npos);
    }
    pindex->nFile = nFileSaved;
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    const Object& obj = reply.result.get_obj();
    // The hash in the reply is computed from the empty block and is not the one that was asked
    // for, whereas height, depth and the next hash come from the entry.
    EXPECT_EQ(find_value(obj, "hash").get_str(), CBlock().GetHash().GetHex());
    EXPECT_EQ(find_value(obj, "height").get_int(), 9);
    EXPECT_EQ(find_value(obj, "confirmations").get_int(), 2);
    EXPECT_EQ(find_value(obj, "nextblockhash").get_str(), pindexTip->GetBlockHash().GetHex());
    EXPECT_EQ(write_string(find_value(obj, "tx")), "[]");
}

class RPCBlockchainTestNet : public harness::BlockChainHarness
{
protected:
    // Stake blocks need the test network, so this fixture selects it in place of the harness's
    // default.
    RPCBlockchainTestNet() : BlockChainHarness(CChainParams::TEST_NETWORK) {}
};

// Checks the form on a stake block that went through block processing. Its proof hash, modifier
// and mint were computed by the node, so they are compared with the entry and not with fixed
// numbers.
TEST_F(RPCBlockchainTestNet, ProofOfStakeBlockForm)
{
    MinePreminedTestNetChain();
    CBlockIndex* pindexTip = MinePoS(2);
    ASSERT_NE(pindexTip, nullptr);
    const CBlock& blockTip = mapBlocks[pindexTip->GetBlockHash()];

    const Reply reply = Call("getblock", {pindexTip->GetBlockHash().GetHex(), true});
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    const Object& obj = reply.result.get_obj();
    EXPECT_EQ(Keys(obj).back(), "signature");
    EXPECT_EQ(find_value(obj, "signature").get_str(), HexStr(blockTip.vchBlockSig));
    // Only the first 14 characters are compared, the length of "proof-of-stake", because the word
    // for a new stake modifier may follow.
    EXPECT_EQ(find_value(obj, "flags").get_str().substr(0, 14), "proof-of-stake");
    EXPECT_EQ(find_value(obj, "proofhash").get_str(), pindexTip->hashProof.GetHex());
    EXPECT_EQ(find_value(obj, "modifierv2").get_str(), pindexTip->nStakeModifierV2.GetHex());
    EXPECT_EQ(find_value(obj, "mint").get_real(), pindexTip->nMint / 1e8);
    // The coinstake: a spending input and an empty first output.
    const Object& coinstake = find_value(obj, "tx").get_array().at(1).get_obj();
    // The coinstake is the second transaction, after the coinbase. Its input names the output
    // being staked.
    const Object& in = find_value(coinstake, "vin").get_array().at(0).get_obj();
    EXPECT_EQ(find_value(in, "txid").get_str(), blockTip.vtx[1].vin[0].prevout.hash.GetHex());
    const Object& out0 = find_value(coinstake, "vout").get_array().at(0).get_obj();
    EXPECT_EQ(write_string(out0), "{\"value\":0.00000000,\"n\":0,\"scriptPubKey\":{\"asm\":\"\",\"hex\":\"\",\"type\":\"nonstandard\"}}");

    const Reply difficulty = Call("getdifficulty");
    LOCK(cs_main);
    // The tip is a stake block and gives the one number; the other comes from height 10, the last
    // proof-of-work block below it.
    EXPECT_EQ(find_value(difficulty.result.get_obj(), "proof-of-stake").get_real(), GetDifficulty(pindexTip));
    EXPECT_EQ(find_value(difficulty.result.get_obj(), "proof-of-work").get_real(), GetDifficulty(FindBlockByHeight(10)));
    // Two stake blocks span an interval, which is the least the estimate needs to be above zero.
    EXPECT_GT(GetPoSKernelPS(), 0.0);
}

} // namespace
