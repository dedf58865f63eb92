// The transaction and script forms: the script form of every output type, the input
// forms, the keys a block adds (none, the hash alone, a side branch, the main chain with
// "time" twice), and one whole transaction written as text.
#include "base58.h"
#include "json.h"
#include "key.h"
#include "rpcserver.h"
#include "standard.h"
#include "test/chain_test_util.h"
#include "test/rpc_command_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json;
using rpc_test::Keys;

namespace {

CKey FixedKey(unsigned char chSeed, bool fCompressed = true)
{
    unsigned char vch[32];
    for (int i = 0; i < 32; i++)
        vch[i] = (unsigned char)(chSeed + i);
    CKey key;
    key.SetFromSecret(vch, vch + 32, fCompressed);
    return key;
}

std::string Hex(const CScript& script)
{
    return HexStr(script.begin(), script.end());
}

std::string Hex(const CPubKey& pubkey)
{
    return HexStr(pubkey.begin(), pubkey.end());
}

std::string Addr(const CTxDestination& dest)
{
    return CTovisanAddress(dest).ToString();
}

struct ScriptCase {
    const char* name;
    CScript script;
    bool fIncludeHex;
    Object expected;
};

TEST(RPCRawTransactionTest, ScriptFormOfEveryOutputType)
{
    const CPubKey pk1 = FixedKey(1).GetPubKey(), pk2 = FixedKey(2, false).GetPubKey(), pk3 = FixedKey(3).GetPubKey();
    const CKeyID id1 = pk1.GetID();
    const CScript scriptInner = CScript() << OP_2 << pk1 << pk2 << pk3 << OP_3 << OP_CHECKMULTISIG;
    const CScriptID idScript(Hash160(scriptInner.begin(), scriptInner.end()));
    const std::string strH1 = HexStr(id1.begin(), id1.end());
    const std::string strHS = HexStr(idScript.begin(), idScript.end());

    const CScript scriptPubKey = CScript() << pk1 << OP_CHECKSIG;
    const CScript scriptKeyHash = CScript() << OP_DUP << OP_HASH160 << id1 << OP_EQUALVERIFY << OP_CHECKSIG;
    const CScript scriptHash = CScript() << OP_HASH160 << idScript << OP_EQUAL;
    const CScript scriptData = CScript() << OP_RETURN << ParseHex("0102030405060708");
    const CScript scriptSmallPushes = CScript() << OP_RETURN << ParseHex("0102");
    const CScript scriptOther = CScript() << OP_1 << OP_ADD << OP_0;
    const unsigned char vchTruncated[] = {OP_DUP, 0x05, 0x01, 0x02};
    const CScript scriptTruncated(vchTruncated, vchTruncated + sizeof(vchTruncated));
    // A multisig form whose key count disagrees with its n: recognised, but no
    // destinations come out of it.
    const CScript scriptBadCount = CScript() << OP_1 << pk1 << pk2 << OP_3 << OP_CHECKMULTISIG;

    const std::string strPk1 = Hex(pk1), strPk2 = Hex(pk2), strPk3 = Hex(pk3);
    const std::vector<ScriptCase> cases = {
        {"pubkey", scriptPubKey, true,
         {{"asm", strPk1 + " OP_CHECKSIG"}, {"hex", "21" + strPk1 + "ac"}, {"reqSigs", 1}, {"type", "pubkey"},
          {"addresses", Array{Addr(id1)}}}},
        {"pubkeyhash", scriptKeyHash, true,
         {{"asm", "OP_DUP OP_HASH160 " + strH1 + " OP_EQUALVERIFY OP_CHECKSIG"}, {"hex", "76a914" + strH1 + "88ac"},
          {"reqSigs", 1}, {"type", "pubkeyhash"}, {"addresses", Array{Addr(id1)}}}},
        {"pubkeyhash without hex", scriptKeyHash, false,
         {{"asm", "OP_DUP OP_HASH160 " + strH1 + " OP_EQUALVERIFY OP_CHECKSIG"}, {"reqSigs", 1}, {"type", "pubkeyhash"},
          {"addresses", Array{Addr(id1)}}}},
        {"scripthash", scriptHash, true,
         {{"asm", "OP_HASH160 " + strHS + " OP_EQUAL"}, {"hex", "a914" + strHS + "87"}, {"reqSigs", 1}, {"type", "scripthash"},
          {"addresses", Array{Addr(idScript)}}}},
        {"multisig 2 of 3", scriptInner, true,
         {{"asm", "2 " + strPk1 + " " + strPk2 + " " + strPk3 + " 3 OP_CHECKMULTISIG"}, {"hex", Hex(scriptInner)},
          {"reqSigs", 2}, {"type", "multisig"},
          {"addresses", Array{Addr(pk1.GetID()), Addr(pk2.GetID()), Addr(pk3.GetID())}}}},
        {"nulldata", scriptData, true, {{"asm", "OP_RETURN 0102030405060708"}, {"hex", "6a080102030405060708"}, {"type", "nulldata"}}},
        {"nulldata, short push as a number", scriptSmallPushes, false, {{"asm", "OP_RETURN 513"}, {"type", "nulldata"}}},
        {"nonstandard", scriptOther, true, {{"asm", "1 OP_ADD 0"}, {"hex", "519300"}, {"type", "nonstandard"}}},
        {"truncated push", scriptTruncated, true, {{"asm", "OP_DUP [error]"}, {"hex", "76050102"}, {"type", "nonstandard"}}},
        {"empty", CScript(), true, {{"asm", ""}, {"hex", ""}, {"type", "nonstandard"}}},
        {"multisig with a wrong key count", scriptBadCount, false,
         {{"asm", "1 " + strPk1 + " " + strPk2 + " 3 OP_CHECKMULTISIG"}, {"type", "multisig"}}},
    };
    for (const ScriptCase& c : cases) {
        Object out;
        ScriptPubKeyToJSON(c.script, out, c.fIncludeHex);
        EXPECT_EQ(write_string(out), write_string(c.expected)) << c.name;
    }

    // Appended to what the caller's object already holds.
    Object out{{"before", true}};
    ScriptPubKeyToJSON(scriptKeyHash, out, false);
    EXPECT_EQ(Keys(out), (std::vector<std::string>{"before", "asm", "reqSigs", "type", "addresses"}));
}

TEST(RPCRawTransactionTest, AddressesFollowTheSelectedNetwork)
{
    const CKeyID id = FixedKey(7).GetPubKey().GetID();
    const CScript script = GetScriptForDestination(id);
    std::vector<std::string> vAddresses;
    for (CChainParams::Network network : {CChainParams::MAIN_NETWORK, CChainParams::TEST_NETWORK}) {
        SelectParams(network);
        Object out;
        ScriptPubKeyToJSON(script, out, false);
        const std::string strAddress = find_value(out, "addresses").get_array().at(0).get_str();
        CTovisanAddress address(strAddress);
        EXPECT_TRUE(address.IsValid());
        CKeyID idBack;
        EXPECT_TRUE(address.GetKeyID(idBack));
        EXPECT_EQ(idBack, id);
        vAddresses.push_back(strAddress);
    }
    SelectParams(CChainParams::MAIN_NETWORK);
    EXPECT_NE(vAddresses[0], vAddresses[1]);
}

// A coinbase and a spending transaction on an in-memory chain of five entries and a
// side branch.
class RPCTxFormTest : public chain_test::ChainTestingSetup
{
protected:
    void SetUp() override
    {
        ChainTestingSetup::SetUp();
        LOCK(cs_main);
        vChain = chain_test::BuildTestChain(5);
        pindexSide = chain_test::AddIndexEntry(chain_test::TestBlockHash(3, 1), vChain[2], vChain[2]->nTime + 10, vChain[2]->nBits);

        const CKeyID id = FixedKey(1).GetPubKey().GetID();
        const unsigned char vchCoinbase[] = {0x04, 0xff, 0xff, 0x00, 0x1d, 0x01, 0x04};
        coinbase.nVersion = 1;
        coinbase.nTime = 1700000000;
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript(vchCoinbase, vchCoinbase + sizeof(vchCoinbase));
        coinbase.vout.push_back(CTxOut(150000000, GetScriptForDestination(id)));

        spend.nVersion = -1;
        spend.nTime = 0xFFFFFFFF;
        spend.nLockTime = 0xFFFFFFFE;
        spend.vin.push_back(CTxIn(COutPoint(coinbase.GetHash(), 0)));
        spend.vin[0].scriptSig = CScript() << ParseHex("3006020101020101");
        spend.vin.push_back(CTxIn(COutPoint(coinbase.GetHash(), 0xFFFFFFFF), CScript(), 7));
        spend.vout.push_back(CTxOut(0, CScript()));
        spend.vout.push_back(CTxOut(-1, GetScriptForDestination(id)));
    }

    std::vector<CBlockIndex*> vChain;
    CBlockIndex* pindexSide = nullptr;
    CTransaction coinbase, spend;
};

TEST_F(RPCTxFormTest, WholeCoinbaseAsText)
{
    LOCK(cs_main);
    Object entry;
    TxToJSON(coinbase, uint256(), entry);
    const CKeyID id = FixedKey(1).GetPubKey().GetID();
    const std::string strH = HexStr(id.begin(), id.end());
    EXPECT_EQ(write_string(entry),
              "{\"txid\":\"" + coinbase.GetHash().GetHex() +
                  "\",\"version\":1,\"time\":1700000000,\"locktime\":0,"
                  "\"vin\":[{\"coinbase\":\"04ffff001d0104\",\"sequence\":4294967295}],"
                  "\"vout\":[{\"value\":1.50000000,\"n\":0,\"scriptPubKey\":{\"asm\":\"OP_DUP OP_HASH160 " +
                  strH + " OP_EQUALVERIFY OP_CHECKSIG\",\"hex\":\"76a914" + strH +
                  "88ac\",\"reqSigs\":1,\"type\":\"pubkeyhash\",\"addresses\":[\"" + Addr(id) + "\"]}}]}");
}

TEST_F(RPCTxFormTest, InputsOutputsAndUnsignedFields)
{
    LOCK(cs_main);
    Object entry;
    TxToJSON(spend, uint256(), entry);
    EXPECT_EQ(Keys(entry), (std::vector<std::string>{"txid", "version", "time", "locktime", "vin", "vout"}));
    EXPECT_EQ(find_value(entry, "txid").get_str(), spend.GetHash().GetHex());
    EXPECT_EQ(find_value(entry, "version").get_int64(), -1);
    EXPECT_EQ(find_value(entry, "time").get_int64(), 4294967295LL);
    EXPECT_EQ(find_value(entry, "locktime").get_int64(), 4294967294LL);

    const Array& vin = find_value(entry, "vin").get_array();
    ASSERT_EQ(vin.size(), 2u);
    EXPECT_EQ(write_string(vin[0]), "{\"txid\":\"" + coinbase.GetHash().GetHex() +
                                        "\",\"vout\":0,\"scriptSig\":{\"asm\":\"3006020101020101\",\"hex\":"
                                        "\"083006020101020101\"},\"sequence\":4294967295}");
    EXPECT_EQ(find_value(vin[1].get_obj(), "vout").get_int64(), 4294967295LL);
    EXPECT_EQ(write_string(find_value(vin[1].get_obj(), "scriptSig")), "{\"asm\":\"\",\"hex\":\"\"}");
    EXPECT_EQ(find_value(vin[1].get_obj(), "sequence").get_int64(), 7);

    const Array& vout = find_value(entry, "vout").get_array();
    ASSERT_EQ(vout.size(), 2u);
    EXPECT_EQ(write_string(vout[0]), "{\"value\":0.00000000,\"n\":0,\"scriptPubKey\":{\"asm\":\"\",\"hex\":\"\",\"type\":\"nonstandard\"}}");
    EXPECT_EQ(find_value(vout[1].get_obj(), "value").get_real(), -0.00000001);
    EXPECT_EQ(find_value(vout[1].get_obj(), "n").get_int(), 1);
}

TEST_F(RPCTxFormTest, CoinbaseTestLooksAtTheWholeTransaction)
{
    LOCK(cs_main);
    // A null prevout among two inputs is no coinbase: both inputs take the spending form.
    CTransaction tx = spend;
    tx.vin[0].prevout.SetNull();
    Object entry;
    TxToJSON(tx, uint256(), entry);
    for (const Value& in : find_value(entry, "vin").get_array())
        EXPECT_EQ(Keys(in.get_obj()), (std::vector<std::string>{"txid", "vout", "scriptSig", "sequence"}));

    // A lone null-prevout input without outputs is no coinbase either.
    tx = coinbase;
    tx.vout.clear();
    entry.clear();
    TxToJSON(tx, uint256(), entry);
    EXPECT_EQ(Keys(find_value(entry, "vin").get_array().at(0).get_obj()),
              (std::vector<std::string>{"txid", "vout", "scriptSig", "sequence"}));
}

TEST_F(RPCTxFormTest, BlockKeys)
{
    LOCK(cs_main);
    const std::vector<std::string> vBase = {"txid", "version", "time", "locktime", "vin", "vout"};
    struct Case {
        const char* name;
        uint256 hashBlock;
        std::vector<std::string> vExtra;
        int nConfirmations;
    };
    const std::vector<Case> cases = {
        {"no block", uint256(), {}, 0},
        {"unknown block", chain_test::TestBlockHash(99), {"blockhash"}, 0},
        {"side branch", pindexSide->GetBlockHash(), {"blockhash", "confirmations"}, 0},
        {"main chain", vChain[2]->GetBlockHash(), {"blockhash", "confirmations", "time", "blocktime"}, 3},
        {"tip", vChain[4]->GetBlockHash(), {"blockhash", "confirmations", "time", "blocktime"}, 1},
    };
    for (const Case& c : cases) {
        Object entry;
        TxToJSON(coinbase, c.hashBlock, entry);
        std::vector<std::string> vKeys = vBase;
        vKeys.insert(vKeys.end(), c.vExtra.begin(), c.vExtra.end());
        EXPECT_EQ(Keys(entry), vKeys) << c.name;
        if (!c.vExtra.empty()) {
            EXPECT_EQ(find_value(entry, "blockhash").get_str(), c.hashBlock.GetHex()) << c.name;
        }
        if (c.vExtra.size() > 1) {
            EXPECT_EQ(find_value(entry, "confirmations").get_int(), c.nConfirmations) << c.name;
        }
        if (c.vExtra.size() > 2) {
            // "time" twice: the transaction's own first, then its block's.
            EXPECT_EQ(entry[2].value_.get_int64(), 1700000000);
            EXPECT_EQ(entry[8].value_.get_int64(), mapBlockIndex[c.hashBlock]->nTime) << c.name;
            EXPECT_EQ(entry[9].value_.get_int64(), mapBlockIndex[c.hashBlock]->nTime) << c.name;
        }
    }
}

} // namespace
