/*
 * Runs the mining and staking RPC calls against a small stakeable chain with a wallet and a peer,
 * and checks replies, error codes and, where a reply alone is ambiguous, the log. The tests share
 * the node's global state: the tip, the pool, the mock clock, the wallet and one reserved mining
 * key. Targets, the midstate and the merkle root are recomputed here instead of being taken from
 * the reply. For staking outside the node the order is fixed: set the clock to a kernel's time,
 * ask checkkernel for a template, build and sign the coinstake, then hand both to submitblock.
 */
#include "bignum.h"
#include "chainparams.h"
#include "hash.h"
#include "kernel.h"
#include "main.h"
#include "miner.h"
#include "rpcserver.h"
#include "staker.h"
#include "test/log_capture.h"
#include "test/rpc_wallet_test_util.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletkeys.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace json;
using rpc_test::Call;
using rpc_test::Keys;

namespace {

// Each element of the braces is one argument, so nested lists stay nested: Params({Params({5})})
// is a single argument, the array [5], while Params({5}) is the number itself.
Array Params(std::initializer_list<Value> values)
{
    return Array(values);
}

Object Obj(std::initializer_list<Pair> pairs)
{
    return Object(pairs);
}

// The 80-byte header at the front of a unit's data: its words turned back.
std::vector<unsigned char> HeaderOfData(const std::string& strData)
{
    std::vector<unsigned char> vch = ParseHex(strData);
    // Each group of four bytes is reversed, 01 02 03 04 becoming 04 03 02 01, so applying the
    // function twice gives the input again. A remainder of fewer than four bytes is left as it is.
    // The result has the full length of the data, including what follows the header.
    for (size_t i = 0; i + 4 <= vch.size(); i += 4) {
        std::swap(vch[i], vch[i + 3]);
        std::swap(vch[i + 1], vch[i + 2]);
    }
    return vch;
}

// The 256-bit target of a compact nBits, least significant byte first, computed from
// the compact form's definition (mantissa times 256^(exponent - 3)).
std::string TargetBytesOf(unsigned int nBits)
{
    std::vector<unsigned char> v(32, 0);
    const int nSize = nBits >> 24;
    // Just the low 23 bits are the mantissa; the bit above them is the sign in the compact form
    // and must not leak into the target.
    const unsigned int nMantissa = nBits & 0x007fffff;
    for (int i = 0; i < 3; i++) {
        // For 0x1d00ffff the size is 29 and the mantissa 0x00ffff, so bytes 26 and 27 become ff
        // and byte 28 becomes 00. With a size below 3 the lowest positions are negative, and those
        // bytes are dropped, as a shift to the right would do.
        const int nPos = nSize - 3 + i;
        if (nPos >= 0 && nPos < 32)
            v[nPos] = (nMantissa >> (8 * i)) & 0xff;
    }
    return HexStr(v.begin(), v.end());
}

class RPCMiningTest : public rpc_test::RPCWalletChainTest
{
protected:
    // The chain and the peer are needed by nearly every test: without a peer the work calls and
    // checkkernel answer -9 before doing anything else.
    void SetUp() override
    {
        RPCWalletChainTest::SetUp();
        MineStakeableChain(1);
        AddPeer();
    }

    // The search interval and the -staking argument are globals that a test here changes. They are
    // restored so that the next test starts without a running search and with the default setting.
    void TearDown() override
    {
        nLastCoinStakeSearchInterval = 0;
        mapArgs.erase("-staking");
        RPCWalletChainTest::TearDown();
    }

    // The result holds for the block that would follow the current best one, so it has to be asked
    // for again after the tip changes. The lock covers the read of pindexBest.
    unsigned int NextBits(bool fProofOfStake)
    {
        LOCK(cs_main);
        return GetNextTargetRequired(pindexBest, fProofOfStake);
    }

    // Builds the list checkkernel takes, in the given order. The order matters because checkkernel
    // stops at the first kernel it finds.
    static Array InputsOf(const std::vector<COutPoint>& v)
    {
        Array a;
        for (const COutPoint& out : v)
            a.emplace_back(Obj({{"txid", out.hash.GetHex()}, {"vout", (int)out.n}}));
        return a;
    }

    // Moves the clock to the first 16-second step, at least 32 s after the tip, at which
    // one of the wallet's stakeable outputs meets the stake target, with the
    // initial-download window of the tip already over; that output's index in outs.
    size_t MoveClockToKernel(const std::vector<COutPoint>& outs, uint32_t& nTimeRet)
    {
        const CBlockIndex* pindexTip = Tip();
        IsInitialBlockDownload(); // starts the tip's window at the tip's time
        const unsigned int nBits = NextBits(true);
        uint32_t nTime = ((uint32_t)pindexTip->nTime + 32) & ~STAKE_TIMESTAMP_MASK;
        // The search covers 200000 steps of 16 seconds, about 37 days after the tip. Times are
        // tried in rising order, so the result is the earliest time at which any of the outputs
        // qualifies.
        for (int nTry = 0; nTry < 200000; nTry++, nTime += 16) {
            // At one time the outputs are tried from the front, so no output before the returned
            // index is a kernel at that time. The callers may therefore pass all outputs up to
            // this index and expect exactly this one back.
            for (size_t i = 0; i < outs.size(); i++) {
                if (CheckKernel(pindexTip, nBits, nTime, outs[i])) {
                    SetMockTime(nTime);
                    nTimeRet = nTime;
                    return i;
                }
            }
        }
        // The failure is recorded but does not stop the caller: it goes on with index 0, an
        // unmoved clock and nTimeRet as it was passed in.
        ADD_FAILURE() << "no kernel";
        return 0;
    }
};

TEST_F(RPCMiningTest, TableRowsAndUsageLines)
{
    // The flags state whether a command runs in safe mode, whether it runs without the locks, and
    // whether it needs a wallet. The last one decides later in this file between "Method not found
    // (disabled)" and an error from the command itself.
    struct Row {
        const char* name;
        bool fSafeModeOk, fRunsUnlocked, fNeedsWallet;
        const char* firstLine;
    };
    const Row rows[] = {
        {"getsubsidy", true, true, false, "getsubsidy [nTarget]"},
        {"getstakesubsidy", true, true, false, "getstakesubsidy <hex string>"},
        {"getmininginfo", true, false, false, "getmininginfo"},
        {"getstakinginfo", true, false, false, "getstakinginfo"},
        {"checkkernel", true, false, true, "checkkernel [{\"txid\":txid,\"vout\":n},...] [createblocktemplate=false]"},
        {"getwork", true, false, true, "getwork [data]"},
        {"getworkex", true, false, true, "getworkex [data, coinbase]"},
        {"getblocktemplate", true, false, false, "getblocktemplate [params]"},
        {"submitblock", false, false, false, "submitblock <hex data> [optional-params-obj]"},
    };
    for (const Row& r : rows) {
        const CRPCCommand* pcmd = tableRPC[r.name];
        // Stops before the dereference below if a name is not in the table.
        ASSERT_NE(pcmd, nullptr) << r.name;
        EXPECT_EQ(pcmd->fSafeModeOk, r.fSafeModeOk) << r.name;
        EXPECT_EQ(pcmd->fRunsUnlocked, r.fRunsUnlocked) << r.name;
        EXPECT_EQ(pcmd->fNeedsWallet, r.fNeedsWallet) << r.name;
        const std::string strHelp = tableRPC.help(r.name);
        // A help text without a line break is compared whole, because substr with the "not found"
        // position runs to the end.
        EXPECT_EQ(strHelp.substr(0, strHelp.find('\n')), r.firstLine);
    }

    EXPECT_EQ(tableRPC.help("getwork"),
              "getwork [data]\n"
              "If [data] is not specified, returns formatted hash data to work on:\n"
              "  \"midstate\" : precomputed hash state after hashing the first half of the data (DEPRECATED)\n"
              "  \"data\" : block data\n"
              "  \"hash1\" : formatted hash buffer for second hash (DEPRECATED)\n"
              "  \"target\" : little endian hash target\n"
              "If [data] is specified, tries to solve the block and returns true if it was successful.");
    // The line break at the end belongs to the expected text here and in the checkkernel text,
    // while the getwork text above ends without one.
    EXPECT_EQ(tableRPC.help("getworkex"), "getworkex [data, coinbase]\nIf [data, coinbase] is not specified, returns extended work data.\n");
    EXPECT_EQ(tableRPC.help("checkkernel"),
              "checkkernel [{\"txid\":txid,\"vout\":n},...] [createblocktemplate=false]\n"
              "Check if one of given inputs is a kernel input at the moment.\n");
    // Just two lines of this longer text are pinned; the line breaks in the search strings make
    // sure that whole lines match.
    const std::string strTemplateHelp = tableRPC.help("getblocktemplate");
    EXPECT_NE(strTemplateHelp.find("\n  \"coinbasevalue\" : maximum allowable input to coinbase transaction, including the "
                                   "generation award and transaction fees\n"),
              std::string::npos);
    EXPECT_NE(strTemplateHelp.find("\n  \"height\" : height of the next block\n"), std::string::npos);

    // Parameter counts outside the range answer the usage text.
    EXPECT_EQ(Call("getsubsidy", Params({1, 2})).strMessage, tableRPC.help("getsubsidy"));
    EXPECT_EQ(Call("getmininginfo", Params({1})).nCode, -1);
    // The same usage text answers too few arguments, as here, and too many, as in the submitblock
    // call below.
    EXPECT_EQ(Call("checkkernel").strMessage, tableRPC.help("checkkernel"));
    EXPECT_EQ(Call("submitblock", Params({"", Obj({}), 3})).strMessage, tableRPC.help("submitblock"));
}

TEST_F(RPCMiningTest, Subsidies)
{
    EXPECT_EQ(Call("getsubsidy").result.get_int64(), 22733300000000LL);
    // The optional argument has no influence and is not even checked for its type: a text is
    // accepted and the amount stays the same.
    EXPECT_EQ(Call("getsubsidy", Params({"anything"})).result.get_int64(), 22733300000000LL);

    // The coinstake is only decoded; the tip's time (after the switch) sets the reward.
    EXPECT_EQ(Call("getstakesubsidy", Params({Hex(CoinbaseAt(3))})).result.get_int64(), 500000000);
    // A surplus byte behind a complete transaction is tolerated, whereas the cut-off transaction
    // "0100" below is refused.
    EXPECT_EQ(Call("getstakesubsidy", Params({Hex(CoinbaseAt(3)) + "ff"})).result.get_int64(), 500000000);
    for (const char* psz : {"", "zz", "0100"}) {
        const rpc_test::Reply r = Call("getstakesubsidy", Params({psz}));
        EXPECT_EQ(r.nCode, -22) << psz;
        EXPECT_EQ(r.strMessage, "TX decode failed");
    }
    // The type is checked before any decoding, so a number gives -3 instead of the decode error
    // -22.
    const rpc_test::Reply r = Call("getstakesubsidy", Params({5}));
    EXPECT_EQ(r.nCode, -3);
    EXPECT_EQ(r.strMessage, "Expected type str, got int");
}

TEST_F(RPCMiningTest, MiningAndStakingInformation)
{
    // The lambda is called on the spot, so the two locks are released before the RPC calls below,
    // and the weight can still be a constant.
    const int64_t nWeight = [&] {
        LOCK2(cs_main, wallet->cs_wallet);
        return (int64_t)wallet->GetStakeWeight();
    }();
    // A positive weight is needed twice: it makes "staking" false below for lack of a search
    // alone, and it is the divisor of the expected time.
    ASSERT_GT(nWeight, 0);

    const Object mining = Call("getmininginfo").result.get_obj();
    EXPECT_EQ(Keys(mining), (std::vector<std::string>{"blocks", "currentblocksize", "currentblocktx", "difficulty",
                                                      "blockvalue", "netmhashps", "netstakeweight", "errors", "pooledtx",
                                                      "stakeweight", "stakeinterest", "testnet"}));
    // The tip is at height 11 after the fixture's set-up; the template test later expects the next
    // height, 12.
    EXPECT_EQ(find_value(mining, "blocks").get_int(), 11);
    EXPECT_EQ(Keys(find_value(mining, "difficulty").get_obj()),
              (std::vector<std::string>{"proof-of-work", "proof-of-stake", "search-interval"}));
    EXPECT_EQ(find_value(mining, "blockvalue").get_int64(), POW_BLOCK_REWARD);
    const Object& weight = find_value(mining, "stakeweight").get_obj();
    EXPECT_EQ(Keys(weight), (std::vector<std::string>{"minimum", "maximum", "combined"}));
    EXPECT_EQ(find_value(weight, "minimum").get_int64(), nWeight);
    // The wallet's one weight is reported as minimum and as combined, while the maximum is a
    // constant 0.
    EXPECT_EQ(find_value(weight, "maximum").get_int64(), 0);
    EXPECT_EQ(find_value(weight, "combined").get_int64(), nWeight);
    EXPECT_EQ(find_value(mining, "stakeinterest").get_int64(), 1000000);
    EXPECT_EQ(find_value(mining, "testnet").get_bool(), true);

    // A weight but no search yet: not staking.
    Object staking = Call("getstakinginfo").result.get_obj();
    EXPECT_EQ(Keys(staking),
              (std::vector<std::string>{"enabled", "staking", "errors", "currentblocksize", "currentblocktx", "pooledtx",
                                        "difficulty", "search-interval", "weight", "netstakeweight", "expectedtime"}));
    EXPECT_TRUE(find_value(staking, "enabled").get_bool());
    EXPECT_FALSE(find_value(staking, "staking").get_bool());
    EXPECT_EQ(find_value(staking, "weight").get_int64(), nWeight);
    EXPECT_EQ(find_value(staking, "expectedtime").get_int64(), 0);

    // Searching: the expected time is spacing * network weight / weight, rounded down.
    nLastCoinStakeSearchInterval = 16;
    staking = Call("getstakinginfo").result.get_obj();
    const uint64_t nNetWeight = find_value(staking, "netstakeweight").get_uint64();
    EXPECT_TRUE(find_value(staking, "staking").get_bool());
    EXPECT_EQ(find_value(staking, "search-interval").get_int(), 16);
    // The product is formed before the division. With a network weight of 10 and a weight of 3
    // this gives 640 / 3 = 213, where dividing first would give 64 * 3 = 192.
    EXPECT_EQ(find_value(staking, "expectedtime").get_uint64(), 64 * nNetWeight / (uint64_t)nWeight);

    // Without a wallet: no weight, not staking, while "enabled" still follows -staking.
    UnloadWallet();
    mapArgs["-staking"] = "0";
    staking = Call("getstakinginfo").result.get_obj();
    EXPECT_FALSE(find_value(staking, "enabled").get_bool());
    EXPECT_FALSE(find_value(staking, "staking").get_bool());
    EXPECT_EQ(find_value(staking, "weight").get_int64(), 0);
    EXPECT_EQ(find_value(staking, "expectedtime").get_int64(), 0);
    EXPECT_EQ(find_value(find_value(Call("getmininginfo").result.get_obj(), "stakeweight").get_obj(), "combined").get_int64(), 0);
}

TEST_F(RPCMiningTest, WorkNeedsAPeerAndNoInitialDownload)
{
    // The tip's download window: a tip 9 hours old counts as downloading for 15 s after
    // it became the tip.
    const int64_t nTipTime = Tip()->GetBlockTime();
    SetMockTime(nTipTime + 9 * 60 * 60);
    // The download check remembers the tip it last saw. It is reset after the clock is set, so
    // that the 15 seconds start at the time chosen here.
    ResetInitialBlockDownloadForTests();
    for (const char* psz : {"getwork", "getworkex", "getblocktemplate"}) {
        const rpc_test::Reply r = Call(psz);
        EXPECT_EQ(r.nCode, -10) << psz;
        EXPECT_EQ(r.strMessage, "Quarnel is downloading blocks...");
    }
    // checkkernel is called with an empty list, a valid argument, so the refusal comes from the
    // node's condition and not from the parameters.
    EXPECT_EQ(Call("checkkernel", Params({Array()})).nCode, -10);
    SetMockTime(nTipTime + 9 * 60 * 60 + 15);
    // Success here proves that the download window is over and a peer is present. The errors after
    // the next step are then due to the missing peer alone.
    EXPECT_EQ(Call("getwork").nCode, 0);

    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    vPeers.clear();
    for (const char* psz : {"getwork", "getworkex", "getblocktemplate"}) {
        const rpc_test::Reply r = Call(psz);
        EXPECT_EQ(r.nCode, -9) << psz;
        EXPECT_EQ(r.strMessage, "Quarnel is not connected!");
    }
    EXPECT_EQ(Call("checkkernel", Params({Array()})).nCode, -9);
}

TEST_F(RPCMiningTest, GetworkUnitsByteForByte)
{
    const CBlockIndex* pindexTip = Tip();
    const Object unit = Call("getwork").result.get_obj();
    EXPECT_EQ(Keys(unit), (std::vector<std::string>{"midstate", "data", "hash1", "target"}));

    const std::string strData = find_value(unit, "data").get_str();
    // 256 hex digits are 128 bytes, two SHA-256 blocks of 64: the 80-byte header and 48 bytes of
    // padding.
    ASSERT_EQ(strData.size(), 256u);
    const std::vector<unsigned char> vchData = HeaderOfData(strData);

    // The header: version, the tip, a merkle root, the time, the next work target, nonce 0.
    CBlock header;
    {
        // Just the 80 header bytes go into the stream and the fields are read one by one, as a
        // whole block would also expect its transactions.
        CDataStream ss(std::vector<unsigned char>(vchData.begin(), vchData.begin() + 80), STREAM_NETWORK, PROTOCOL_VERSION);
        ss >> header.nVersion >> header.hashPrevBlock >> header.hashMerkleRoot >> header.nTime >> header.nBits >> header.nNonce;
    }
    EXPECT_EQ(header.hashPrevBlock, pindexTip->GetBlockHash());
    EXPECT_EQ(header.nBits, NextBits(false));
    EXPECT_EQ(header.nNonce, 0u);
    EXPECT_GE((int64_t)header.nTime, GetAdjustedTime());
    // SHA-256 padding of an 80-byte message.
    EXPECT_EQ(vchData[80], 0x80);
    EXPECT_TRUE(std::all_of(vchData.begin() + 81, vchData.begin() + 126, [](unsigned char c) { return c == 0; }));
    // The padding ends with the message length in bits, most significant byte first: 80 * 8 = 640
    // = 0x0280, so the last two bytes are 02 and 80.
    EXPECT_EQ(vchData[126], 0x02);
    EXPECT_EQ(vchData[127], 0x80);

    // The midstate: SHA-256's state after the header's first 64 bytes, words least
    // significant byte first.
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    // Exactly one full block of 64 bytes is fed in, so SHA-256 processes it at once and ctx.h
    // holds the finished intermediate state with nothing left in the buffer.
    SHA256_Update(&ctx, vchData.data(), 64);
    std::vector<unsigned char> vchMidstate(32);
    // The copy takes the words as they lie in memory, which on a little-endian machine is least
    // significant byte first.
    std::memcpy(vchMidstate.data(), ctx.h, 32);
    EXPECT_EQ(find_value(unit, "midstate").get_str(), HexStr(vchMidstate.begin(), vchMidstate.end()));

    EXPECT_EQ(find_value(unit, "hash1").get_str(),
              "00000000000000000000000000000000000000000000000000000000000000000000008000000000000000000000000000000000000000000000000000010000");
    EXPECT_EQ(find_value(unit, "target").get_str(), TargetBytesOf(header.nBits));

    // A second unit of the same block: a new extra nonce, so another merkle root.
    const std::string strData2 = find_value(Call("getwork").result.get_obj(), "data").get_str();
    EXPECT_NE(strData2, strData);
    // 72 hex digits are 36 bytes, the version and the previous block's hash. These must agree, and
    // the merkle root that follows them may differ.
    EXPECT_EQ(strData2.substr(0, 72), strData.substr(0, 72));

    // Both units are still known: their (unsolved) blocks reach the target test.
    for (const std::string& str : {strData, strData2}) {
        // A false reply can mean an unknown unit or a block that misses its target. The log line
        // appears only in the second case, so it proves the unit was found. A new capture for each
        // unit keeps the first one's line from counting for the second.
        LogCapture log;
        EXPECT_FALSE(Call("getwork", Params({str})).result.get_bool());
        EXPECT_TRUE(log.Contains("CheckWork() : proof-of-work not meeting target"));
    }

    // Wrong lengths.
    for (const std::string& str : {strData.substr(0, 254), strData + "00", std::string()}) {
        const rpc_test::Reply r = Call("getwork", Params({str}));
        EXPECT_EQ(r.nCode, -8);
        EXPECT_EQ(r.strMessage, "Invalid parameter");
    }

    // After a tip change an old unit answers false; the next unit handed out forgets it.
    MinePoS(1);
    EXPECT_FALSE(Call("getwork", Params({strData})).result.get_bool());
    EXPECT_EQ(Call("getwork").nCode, 0);
    // The capture starts after the earlier calls, so the missing "CheckWork()" line concerns this
    // submission alone: the unit is no longer found and no block is tested.
    LogCapture log;
    EXPECT_FALSE(Call("getwork", Params({strData})).result.get_bool());
    EXPECT_FALSE(log.Contains("CheckWork()"));
}

TEST_F(RPCMiningTest, GetworkexCoinbaseAndMerkleBranch)
{
    // Two pool transactions: the coinbase's branch has two levels.
    const std::vector<COutPoint> outs = MatureOutputs();
    // Two separate outputs are needed because both spends have to be in the pool at the same time
    // without conflicting.
    ASSERT_GE(outs.size(), 2u);
    ToPoolUnchecked(SpendOutput(outs[0], 1000000));
    ToPoolUnchecked(SpendOutput(outs[1], 1000000));

    const Object unit = Call("getworkex").result.get_obj();
    EXPECT_EQ(Keys(unit), (std::vector<std::string>{"data", "target", "coinbase", "merkle"}));
    const std::vector<unsigned char> vchHeader = HeaderOfData(find_value(unit, "data").get_str());
    uint256 hashMerkleRoot;
    // In the header the merkle root follows the 4-byte version and the 32-byte previous hash, so
    // it takes bytes 36 to 67.
    std::copy(vchHeader.begin() + 36, vchHeader.begin() + 68, hashMerkleRoot.begin());

    const CTransaction coinbase = Decode<CTransaction>(find_value(unit, "coinbase").get_str());
    EXPECT_TRUE(coinbase.IsCoinBase());
    const Array& merkle = find_value(unit, "merkle").get_array();
    // There are three leaves. The coinbase is first joined with the transaction next to it, then
    // with the hash of the third leaf paired with itself, which makes two siblings.
    ASSERT_EQ(merkle.size(), 2u);
    // The coinbase is always the left leaf: hash it up the branch.
    uint256 hash = coinbase.GetHash();
    // The running hash goes in front and the sibling behind it at every level, since the
    // coinbase's side stays on the left all the way up. Hash is the double SHA-256 used for merkle
    // trees.
    for (const Value& v : merkle) {
        const std::vector<unsigned char> vchSibling = ParseHex(v.get_str());
        ASSERT_EQ(vchSibling.size(), 32u);
        std::vector<unsigned char> vchPair(hash.begin(), hash.end());
        vchPair.insert(vchPair.end(), vchSibling.begin(), vchSibling.end());
        hash = Hash(vchPair.begin(), vchPair.end());
    }
    EXPECT_EQ(hash, hashMerkleRoot);
    EXPECT_EQ(find_value(unit, "target").get_str(), TargetBytesOf(NextBits(false)));

    // The miner's own coinbase replaces the block's; one that does not read is a -1 error.
    {
        LogCapture log;
        // The unit's own coinbase is sent back unchanged, so the block is complete, and the log
        // line shows that it got as far as the target test.
        EXPECT_FALSE(Call("getworkex", Params({find_value(unit, "data"), find_value(unit, "coinbase")})).result.get_bool());
        EXPECT_TRUE(log.Contains("CheckWork() : proof-of-work not meeting target"));
    }
    const std::string strCoinbase = find_value(unit, "coinbase").get_str();
    // Both texts are valid hex but end in the middle of a transaction, so the failure comes from
    // reading it, not from parsing the hex.
    for (const std::string& strCut : {std::string("0100"), strCoinbase.substr(0, strCoinbase.size() / 2)}) {
        const rpc_test::Reply r = Call("getworkex", Params({find_value(unit, "data"), strCut}));
        EXPECT_EQ(r.nCode, -1);
        EXPECT_FALSE(r.strMessage.empty());
    }
    // The block's own coinbase stayed whole: the next unit carries it with a new nonce.
    const CTransaction coinbaseNext = Decode<CTransaction>(find_value(Call("getworkex").result.get_obj(), "coinbase").get_str());
    // Equal outputs show that the failed submissions above did not damage the block kept by the
    // node. The input script differs because it carries the extra nonce.
    EXPECT_EQ(coinbaseNext.vout, coinbase.vout);
    EXPECT_NE(coinbaseNext.vin[0].scriptSig, coinbase.vin[0].scriptSig);
    EXPECT_EQ(Call("getworkex", Params({"00"})).strMessage, "Invalid parameter");
}

TEST_F(RPCMiningTest, BlockTemplateWithDependentTransactions)
{
    const std::vector<COutPoint> outs = MatureOutputs();
    ASSERT_GE(outs.size(), 2u);
    const CTransaction txParent = SpendOutput(outs[0], 3000000);
    // The child spends output 0 of the parent, which is still unconfirmed. This link is what
    // "depends" must show, and it forces the parent to come first in the block.
    const CTransaction txChild = Spend(txParent, 0, txParent.vout[0].nValue - 2000000);
    const CTransaction txOther = SpendOutput(outs[1], 1000000);
    for (const CTransaction& tx : {txParent, txChild, txOther})
        ToPoolUnchecked(tx);

    const Object tmpl = Call("getblocktemplate").result.get_obj();
    EXPECT_EQ(Keys(tmpl), (std::vector<std::string>{"version", "previousblockhash", "transactions", "coinbaseaux",
                                                    "coinbasevalue", "target", "mintime", "mutable", "noncerange",
                                                    "sigoplimit", "sizelimit", "curtime", "bits", "height"}));
    const CBlockIndex* pindexTip = Tip();
    EXPECT_EQ(find_value(tmpl, "previousblockhash").get_str(), pindexTip->GetBlockHash().GetHex());
    // The value is the bare reward: the 6000000 that the three pool transactions pay in fees are
    // not added to it.
    EXPECT_EQ(find_value(tmpl, "coinbasevalue").get_int64(), POW_BLOCK_REWARD);
    // The target is written here as a number with the most significant digit first, the reverse of
    // the byte order that getwork uses.
    EXPECT_EQ(find_value(tmpl, "target").get_str(), CBigNum().SetCompact(NextBits(false)).getuint256().GetHex());
    EXPECT_EQ(find_value(tmpl, "bits").get_str(), strprintf("%08x", NextBits(false)));
    // The time limit from the past blocks is itself not allowed, so the first usable time is one
    // second later.
    EXPECT_EQ(find_value(tmpl, "mintime").get_int64(), pindexTip->GetPastTimeLimit() + 1);
    EXPECT_EQ(find_value(tmpl, "height").get_int(), 12);
    EXPECT_EQ(write_string(find_value(tmpl, "mutable"), false), "[\"time\",\"transactions\",\"prevblock\"]");
    EXPECT_EQ(find_value(tmpl, "noncerange").get_str(), "00000000ffffffff");
    EXPECT_EQ(find_value(tmpl, "sigoplimit").get_int(), 20000);
    EXPECT_EQ(find_value(tmpl, "sizelimit").get_int(), 1000000);
    EXPECT_EQ(write_string(find_value(tmpl, "coinbaseaux"), false), "{\"flags\":\"\"}");

    // Positions count the coinbase as 0; the child depends on its parent's position.
    const Array& txs = find_value(tmpl, "transactions").get_array();
    ASSERT_EQ(txs.size(), 3u);
    // All positions are collected before any dependency is checked, so the check does not rely on
    // the order in which the entries are visited.
    std::map<std::string, int> mapPos;
    for (size_t i = 0; i < txs.size(); i++) {
        const Object& e = txs[i].get_obj();
        EXPECT_EQ(Keys(e), (std::vector<std::string>{"data", "hash", "fee", "depends", "sigops"}));
        EXPECT_EQ(Decode<CTransaction>(find_value(e, "data").get_str()).GetHash().GetHex(), find_value(e, "hash").get_str());
        // The list leaves out the coinbase, so the entry with index 0 is transaction 1 of the
        // block.
        mapPos[find_value(e, "hash").get_str()] = (int)i + 1;
    }
    for (const Value& v : txs) {
        const Object& e = v.get_obj();
        const std::string strHash = find_value(e, "hash").get_str();
        EXPECT_EQ(find_value(e, "sigops").get_int(), 1); // one pay-to-key output
        const Array& deps = find_value(e, "depends").get_array();
        if (strHash == txChild.GetHash().GetHex()) {
            EXPECT_EQ(find_value(e, "fee").get_int64(), 2000000);
            ASSERT_EQ(deps.size(), 1u);
            EXPECT_EQ(deps[0].get_int(), mapPos.at(txParent.GetHash().GetHex()));
        } else {
            EXPECT_TRUE(deps.empty());
            // Just the child has an entry in "depends". The parent and the unrelated transaction
            // spend confirmed outputs, and each fee is the one it was built with.
            EXPECT_EQ(find_value(e, "fee").get_int64(), strHash == txParent.GetHash().GetHex() ? 3000000 : 1000000);
        }
    }

    // Modes.
    EXPECT_EQ(Call("getblocktemplate", Params({Obj({})})).nCode, 0);
    // A null mode counts as no mode given. In the next call the odd type of "capabilities" does no
    // harm, as that member is not evaluated.
    EXPECT_EQ(Call("getblocktemplate", Params({Obj({{"mode", Value()}})})).nCode, 0);
    EXPECT_EQ(Call("getblocktemplate", Params({Obj({{"mode", "template"}, {"capabilities", 5}})})).nCode, 0);
    // The mode is compared with regard to case, and a value that is not a text gives the same
    // error as an unknown word.
    for (const Value& mode : {Value("proposal"), Value("Template"), Value(5), Value(Array())}) {
        const rpc_test::Reply r = Call("getblocktemplate", Params({Obj({{"mode", mode}})}));
        EXPECT_EQ(r.nCode, -8);
        EXPECT_EQ(r.strMessage, "Invalid mode");
    }
    // Here the argument itself has the wrong type, which is caught before a mode is looked for and
    // so gives -1 instead of -8.
    const rpc_test::Reply rType = Call("getblocktemplate", Params({"template"}));
    EXPECT_EQ(rType.nCode, -1);
    EXPECT_EQ(rType.strMessage, "value is type str, expected obj");

    // Without a wallet there is no key to pay: refused, never a crash.
    ResetRPCMiningForTests();
    UnloadWallet();
    const rpc_test::Reply rNoWallet = Call("getblocktemplate");
    EXPECT_EQ(rNoWallet.nCode, -7);
    EXPECT_EQ(rNoWallet.strMessage, "Out of memory");
    // getwork is marked as needing a wallet and is turned away by the table, while
    // getblocktemplate is not marked so and has to refuse by itself, as above.
    EXPECT_EQ(Call("getwork").strMessage, "Method not found (disabled)");
}

TEST_F(RPCMiningTest, SubmitBlockRefusals)
{
    const CBlock tipBlock = mapBlocks.at(Tip()->GetBlockHash());
    const std::string strTip = Hex(tipBlock);

    struct Case {
        Array params;
        int nCode;
        std::string strMessage;
    };
    CBlock headerOnly = tipBlock;
    // The header stays valid and only the transactions go, so the block still decodes; the case
    // below is refused for lack of a coinbase, not for bad data.
    headerOnly.vtx.clear();
    // 200 hex digits are 100 bytes, which cut the block off behind its 80-byte header. In the last
    // case the coinstake itself decodes, so the message is about the empty block.
    const std::vector<Case> cases = {
        {Params({"zz"}), -22, "Block decode failed"},
        {Params({strTip.substr(0, 200)}), -22, "Block decode failed"},
        {Params({strTip, "x"}), -1, "value is type str, expected obj"},
        {Params({strTip, Obj({{"coinstake", "zz"}})}), -22, "Coinstake decode failed"},
        // A block without transactions has no place behind a coinbase.
        {Params({Hex(headerOnly), Obj({{"coinstake", Hex(CoinbaseAt(2))}})}), -22, "Block decode failed"},
    };
    for (const Case& c : cases) {
        const rpc_test::Reply r = Call("submitblock", c.params);
        EXPECT_EQ(r.nCode, c.nCode) << write_string(Value(c.params), false);
        EXPECT_EQ(r.strMessage, c.strMessage);
    }

    // A block already in the chain, also with a coinstake member of another type.
    EXPECT_EQ(Call("submitblock", Params({strTip})).result.get_str(), "rejected");
    // A "coinstake" that is not a text is ignored: the block takes the normal way and ends as
    // "rejected", with no decode error. A refused block is a result, not an RPC error.
    EXPECT_EQ(Call("submitblock", Params({strTip, Obj({{"coinstake", 5}})})).result.get_str(), "rejected");

    // The encrypted wallet, locked: the key is reserved but cannot sign.
    CPubKey pubkeyMining;
    // The key is reserved while the wallet is still open, so the failure below comes from fetching
    // the private key and not from reserving one.
    ASSERT_TRUE(pMiningKey->GetReservedKey(pubkeyMining));
    ASSERT_TRUE(wallet->EncryptStore());
    const rpc_test::Reply rLocked = Call("submitblock", Params({strTip, Obj({{"coinstake", Hex(CoinbaseAt(2))}})}));
    EXPECT_EQ(rLocked.nCode, -1);
    EXPECT_EQ(rLocked.strMessage, "GetKey failed");

    // Without a wallet there is no mining key: refused, never a crash.
    UnloadWallet();
    const rpc_test::Reply rNoWallet = Call("submitblock", Params({strTip, Obj({{"coinstake", Hex(CoinbaseAt(2))}})}));
    EXPECT_EQ(rNoWallet.nCode, -1);
    EXPECT_EQ(rNoWallet.strMessage, "GetReservedKey failed");
    // Without a coinstake nothing has to be signed, so the call works without a wallet and gets as
    // far as judging the block.
    EXPECT_EQ(Call("submitblock", Params({strTip})).result.get_str(), "rejected");
}

TEST_F(RPCMiningTest, CheckKernelParameters)
{
    EXPECT_EQ(write_string(Call("checkkernel", Params({Array()})).result, false), "{\"found\":false}");
    // Asking for a template does not matter when no kernel is found: the reply holds "found" and
    // nothing else.
    EXPECT_EQ(write_string(Call("checkkernel", Params({Array(), true})).result, false), "{\"found\":false}");

    const std::string strTxid = CoinbaseAt(1).GetHash().GetHex();
    struct Case {
        Array params;
        int nCode;
        std::string strMessage;
    };
    // The codes follow the order of the checks: -3 for the type of an argument, -1 for an element
    // that is not an object, -8 for its members. A "vout" of 1.0 counts as missing because it is
    // not an integer, and "abc" has hex digits but not the length of a txid.
    const std::vector<Case> cases = {
        {Params({Obj({})}), -3, "Expected type array, got obj"},
        {Params({Array(), "x"}), -3, "Expected type bool, got str"},
        {Params({Params({5})}), -1, "value is type int, expected obj"},
        {Params({Params({Obj({{"vout", 0}})})}), -8, "Invalid parameter, missing txid key"},
        {Params({Params({Obj({{"txid", 5}, {"vout", 0}})})}), -8, "Invalid parameter, missing txid key"},
        {Params({Params({Obj({{"txid", "abc"}, {"vout", 0}})})}), -8, "Invalid parameter, expected hex txid"},
        {Params({Params({Obj({{"txid", strTxid}, {"vout", 1.0}})})}), -8, "Invalid parameter, missing vout key"},
        {Params({Params({Obj({{"txid", strTxid}})})}), -8, "Invalid parameter, missing vout key"},
        {Params({Params({Obj({{"txid", strTxid}, {"vout", -1}})})}), -8, "Invalid parameter, vout must be positive"},
    };
    for (const Case& c : cases) {
        const rpc_test::Reply r = Call("checkkernel", c.params);
        EXPECT_EQ(r.nCode, c.nCode) << write_string(Value(c.params), false);
        EXPECT_EQ(r.strMessage, c.strMessage);
    }

    UnloadWallet();
    EXPECT_EQ(Call("checkkernel", Params({Array()})).strMessage, "Method not found (disabled)");
}

TEST_F(RPCMiningTest, MiningKeyIsOneReservationReturnedAtShutdown)
{
    ASSERT_NE(pMiningKey, nullptr);
    CPubKey pubkey, pubkeyAgain;
    // The second call must return the key already held. If it took a new one, the key reported to
    // an outside staker would change from call to call.
    ASSERT_TRUE(pMiningKey->GetReservedKey(pubkey));
    ASSERT_TRUE(pMiningKey->GetReservedKey(pubkeyAgain));
    EXPECT_EQ(pubkey, pubkeyAgain);
    // While reserved, the pool hands out another key.
    {
        // The scope ends this second reservation before the shutdown, and its destructor gives the
        // key back to the pool.
        CReserveKey other(wallet.get());
        CPubKey pubkeyOther;
        ASSERT_TRUE(other.GetReservedKey(pubkeyOther));
        EXPECT_NE(pubkeyOther, pubkey);
    }
    // Shutdown puts it back: it is the pool's first entry again.
    ShutdownRPCMining();
    EXPECT_EQ(pMiningKey, nullptr);
    CReserveKey next(wallet.get());
    CPubKey pubkeyNext;
    ASSERT_TRUE(next.GetReservedKey(pubkeyNext));
    EXPECT_EQ(pubkeyNext, pubkey);
    // The key goes back while the wallet still exists. Left to the destructor, it would happen
    // after UnloadWallet, on a wallet that is gone.
    next.ReturnKey();

    // Without a wallet start-up creates no key.
    UnloadWallet();
    InitRPCMining();
    EXPECT_EQ(pMiningKey, nullptr);
}

// A block staked outside the node: the kernel and template from checkkernel, a coinstake
// built here paying the reported key, signed by signrawtransaction, and submitblock
// inserting it and signing the block.
TEST_F(RPCMiningTest, ExternalStakingEndToEnd)
{
    const std::vector<COutPoint> outs = MatureOutputs();
    // The search returns an index into this list, so an empty list must stop the test here.
    ASSERT_FALSE(outs.empty());
    uint32_t nKernelTime = 0;
    const size_t nKernel = MoveClockToKernel(outs, nKernelTime);

    // The walk stops at the kernel: a later element is never examined.
    Array inputs = InputsOf(std::vector<COutPoint>(outs.begin(), outs.begin() + nKernel + 1));
    // This element lacks its txid and would raise "Invalid parameter, missing txid key" if it were
    // read. Getting a kernel back proves that the walk ended before it.
    inputs.emplace_back(Obj({{"vout", 0}}));
    const Object found = Call("checkkernel", Params({inputs, true})).result.get_obj();
    EXPECT_EQ(Keys(found), (std::vector<std::string>{"found", "kernel", "blocktemplate", "blocktemplatefees",
                                                     "blocktemplatesignkey"}));
    ASSERT_TRUE(find_value(found, "found").get_bool());
    const Object& kernel = find_value(found, "kernel").get_obj();
    EXPECT_EQ(Keys(kernel), (std::vector<std::string>{"txid", "vout", "time"}));
    EXPECT_EQ(find_value(kernel, "txid").get_str(), outs[nKernel].hash.GetHex());
    EXPECT_EQ(find_value(kernel, "vout").get_int(), (int)outs[nKernel].n);
    // The reported time equals the time found by the fixture's own search, so both sides agree on
    // the kernel and on the step it belongs to.
    EXPECT_EQ(find_value(kernel, "time").get_int64(), nKernelTime);
    EXPECT_EQ(find_value(found, "blocktemplatefees").get_int64(), 0);

    // Without the template flag only the kernel.
    EXPECT_EQ(Keys(Call("checkkernel", Params({inputs})).result.get_obj()), (std::vector<std::string>{"found", "kernel"}));

    CDataStream ssTemplate(ParseHex(find_value(found, "blocktemplate").get_str()), STREAM_DISK, PROTOCOL_VERSION);
    CBlock block;
    ssTemplate >> block;
    // Nothing may be left over: the template is exactly one serialized block.
    EXPECT_TRUE(ssTemplate.empty());
    EXPECT_EQ(block.hashPrevBlock, Tip()->GetBlockHash());
    EXPECT_EQ(block.nTime, nKernelTime);
    ASSERT_EQ(block.vtx.size(), 1u);
    EXPECT_EQ(block.vtx[0].nTime, nKernelTime);
    // The signature is still missing because the block changes once the coinstake is inserted;
    // submitblock signs it after that.
    EXPECT_TRUE(block.vchBlockSig.empty());

    // The sign key is the mining key's reservation, the same on every call.
    const std::string strSignKey = find_value(found, "blocktemplatesignkey").get_str();
    CPubKey pubkeyMining;
    ASSERT_TRUE(pMiningKey->GetReservedKey(pubkeyMining));
    EXPECT_EQ(strSignKey, HexStr(pubkeyMining.begin(), pubkeyMining.end()));

    // The coinstake: the kernel, an empty first output, the output and the reward to the
    // sign key.
    int64_t nKernelValue;
    {
        LOCK(wallet->cs_wallet);
        // The value of the staked output is not part of the reply, so it is read from the wallet
        // to build the coinstake's payout.
        nKernelValue = wallet->mapWallet.at(outs[nKernel].hash).vout[outs[nKernel].n].nValue;
    }
    CTransaction txCoinStake;
    // The kernel was found for this very time, and the block carries it too. Another time would
    // give another kernel hash, which need not meet the target.
    txCoinStake.nTime = nKernelTime;
    txCoinStake.vin.push_back(CTxIn(outs[nKernel]));
    txCoinStake.vout.push_back(CTxOut(0, CScript()));
    const std::vector<unsigned char> vchSignKey = ParseHex(strSignKey);
    // The output returns the full stake plus the reward and pays to the bare public key that
    // checkkernel reported. That key is the one submitblock signs the block with.
    txCoinStake.vout.push_back(CTxOut(nKernelValue + POS_BLOCK_REWARD, CScript() << vchSignKey << OP_CHECKSIG));

    const Object signedTx = Call("signrawtransaction", Params({Hex(txCoinStake)})).result.get_obj();
    ASSERT_TRUE(find_value(signedTx, "complete").get_bool());

    // The height is noted before the submission, so that the check below sees exactly one new
    // block.
    const int nHeight = Tip()->nHeight;
    const rpc_test::Reply r =
        Call("submitblock", Params({find_value(found, "blocktemplate"), Obj({{"coinstake", find_value(signedTx, "hex")}})}));
    EXPECT_EQ(r.nCode, 0) << r.strMessage;
    // Null is the sign of acceptance; a refused block would give the text "rejected" with the same
    // code 0.
    EXPECT_EQ(r.result.type(), null_type);
    ASSERT_EQ(Tip()->nHeight, nHeight + 1);
    EXPECT_TRUE(Tip()->IsProofOfStake());
    EXPECT_EQ(Tip()->nTime, nKernelTime);
}

// A pool transaction that came in after the kernel's 16-second step began is dated after
// the block: the template leaves it out with its fee, and the block completed from it is
// accepted.
TEST_F(RPCMiningTest, KernelTemplateLeavesOutTransactionsDatedAfterTheKernel)
{
    const std::vector<COutPoint> outs = MatureOutputs();
    uint32_t nKernelTime = 0;
    const size_t nKernel = MoveClockToKernel(outs, nKernelTime);
    // The kernel's own output is kept out of the pool transactions, as the coinstake has to spend
    // it itself.
    std::vector<COutPoint> others;
    for (size_t i = 0; i < outs.size(); i++)
        if (i != nKernel)
            others.push_back(outs[i]);
    ASSERT_GE(others.size(), 2u);
    // The two transactions differ in time and fee: the early one is dated exactly at the kernel's
    // time and pays 1000000, the late one is 10 seconds later and pays 3000000. The fee total
    // below therefore tells which of them was included.
    const CTransaction txEarly = Spend(PrevTx(others[0]), others[0].n, ValueOf(others[0]) - 1000000, nKernelTime);
    const CTransaction txLate = Spend(PrevTx(others[1]), others[1].n, ValueOf(others[1]) - 3000000, nKernelTime + 10);
    for (const CTransaction& tx : {txEarly, txLate})
        ToPoolUnchecked(tx);
    // 12 seconds on, the late transaction's date has passed, but the same 16-second step still
    // runs, so checkkernel reports the same kernel time.
    SetMockTime(nKernelTime + 12);

    const Object found = Call("checkkernel", Params({InputsOf({outs[nKernel]}), true})).result.get_obj();
    ASSERT_TRUE(find_value(found, "found").get_bool());
    EXPECT_EQ(find_value(find_value(found, "kernel").get_obj(), "time").get_int64(), nKernelTime);
    EXPECT_EQ(find_value(found, "blocktemplatefees").get_int64(), 1000000);
    CDataStream ssTemplate(ParseHex(find_value(found, "blocktemplate").get_str()), STREAM_DISK, PROTOCOL_VERSION);
    CBlock block;
    ssTemplate >> block;
    // The coinbase and the early transaction make two; the late one must be missing from the block
    // as well as from the fee sum.
    ASSERT_EQ(block.vtx.size(), 2u);
    EXPECT_EQ(block.vtx[1].GetHash(), txEarly.GetHash());

    int64_t nKernelValue;
    {
        LOCK(wallet->cs_wallet);
        nKernelValue = wallet->mapWallet.at(outs[nKernel].hash).vout[outs[nKernel].n].nValue;
    }
    CTransaction txCoinStake;
    txCoinStake.nTime = nKernelTime;
    txCoinStake.vin.push_back(CTxIn(outs[nKernel]));
    txCoinStake.vout.push_back(CTxOut(0, CScript()));
    const std::vector<unsigned char> vchSignKey = ParseHex(find_value(found, "blocktemplatesignkey").get_str());
    // The payout claims the reward plus the reported fee of 1000000. Claiming the late
    // transaction's fee too would take more than the block earns, since that transaction is not in
    // it.
    txCoinStake.vout.push_back(
        CTxOut(nKernelValue + POS_BLOCK_REWARD + 1000000, CScript() << vchSignKey << OP_CHECKSIG));
    const Object signedTx = Call("signrawtransaction", Params({Hex(txCoinStake)})).result.get_obj();
    ASSERT_TRUE(find_value(signedTx, "complete").get_bool());

    const int nHeight = Tip()->nHeight;
    const rpc_test::Reply r =
        Call("submitblock", Params({find_value(found, "blocktemplate"), Obj({{"coinstake", find_value(signedTx, "hex")}})}));
    EXPECT_EQ(r.nCode, 0) << r.strMessage;
    // The new height shows that the block completed from the template was accepted with its pool
    // transaction and the claimed fee.
    ASSERT_EQ(Tip()->nHeight, nHeight + 1);
}

} // namespace
