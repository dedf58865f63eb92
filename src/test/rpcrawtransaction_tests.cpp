// The transaction and script forms: the script form of every output type, the input
// forms, the keys a block adds (none, the hash alone, a side branch, the main chain with
// "time" twice), and one whole transaction written as text. The raw transaction
// commands on a test-network chain with a wallet: built, decoded, fetched, sent, signed
// (copies merged) and the wallet's unspent outputs listed.
#include "base58.h"
#include "checkqueue.h"
#include "interpreter.h"
#include "json.h"
#include "key.h"
#include "rpcserver.h"
#include "standard.h"
#include "test/chain_test_util.h"
#include "test/rpc_command_util.h"
#include "test/rpc_wallet_test_util.h"
#include "txvalidation.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json;
using rpc_test::Keys;

namespace {

// The secret is 32 consecutive byte values starting at the seed, so FixedKey(1) holds 1, 2, ... 32
// and FixedKey(200) holds 200 to 231. Sums past 255 wrap through the cast. The same seed gives the
// same key on each call, so a test can rebuild a key instead of passing it around. With
// fCompressed false the public key takes its longer uncompressed form.
CKey FixedKey(unsigned char chSeed, bool fCompressed = true)
{
    unsigned char vch[32];
    for (int i = 0; i < 32; i++)
        vch[i] = (unsigned char)(chSeed + i);
    CKey key;
    key.SetFromSecret(vch, vch + 32, fCompressed);
    return key;
}

// Gives the script's own bytes, without a length in front, which is the form the "hex" keys carry.
std::string Hex(const CScript& script)
{
    return HexStr(script.begin(), script.end());
}

std::string Hex(const CPubKey& pubkey)
{
    return HexStr(pubkey.begin(), pubkey.end());
}

// The text depends on the network selected at the time of the call, so an expected address has to
// be built under the same network as the output it is compared with.
std::string Addr(const CTxDestination& dest)
{
    return CTovisanAddress(dest).ToString();
}

// One script and the object it must become. The comparison is made on written text, so "expected"
// has to list its keys in the order they are produced, and a key missing on either side is a
// mismatch.
struct ScriptCase {
    const char* name;
    CScript script;
    bool fIncludeHex;
    Object expected;
};

// Each script goes through ScriptPubKeyToJSON into a fresh object and is compared as text with the
// expected one. The scripts without destinations show what drops out: nulldata, nonstandard and
// the miscounted multisig carry neither "reqSigs" nor "addresses".
TEST(RPCRawTransactionTest, ScriptFormOfEveryOutputType)
{
    // The second key is uncompressed on purpose: the multisig case then mixes 33-byte and 65-byte
    // keys and must still recognise both and give an address for each.
    const CPubKey pk1 = FixedKey(1).GetPubKey(), pk2 = FixedKey(2, false).GetPubKey(), pk3 = FixedKey(3).GetPubKey();
    const CKeyID id1 = pk1.GetID();
    const CScript scriptInner = CScript() << OP_2 << pk1 << pk2 << pk3 << OP_3 << OP_CHECKMULTISIG;
    // A script hash is the Hash160 of the inner script's bytes, so the multisig script serves
    // twice: as an output of its own and as the script behind the pay-to-script-hash output.
    const CScriptID idScript(Hash160(scriptInner.begin(), scriptInner.end()));
    const std::string strH1 = HexStr(id1.begin(), id1.end());
    const std::string strHS = HexStr(idScript.begin(), idScript.end());

    const CScript scriptPubKey = CScript() << pk1 << OP_CHECKSIG;
    const CScript scriptKeyHash = CScript() << OP_DUP << OP_HASH160 << id1 << OP_EQUALVERIFY << OP_CHECKSIG;
    const CScript scriptHash = CScript() << OP_HASH160 << idScript << OP_EQUAL;
    // Eight bytes are too long to be read as a script number, so the text form prints them as
    // plain hex.
    const CScript scriptData = CScript() << OP_RETURN << ParseHex("0102030405060708");
    // A push of up to four bytes is printed as a number, low byte first: 01 02 is 0x0201, that is
    // 513. Compare the eight-byte push above, which stays hex.
    const CScript scriptSmallPushes = CScript() << OP_RETURN << ParseHex("0102");
    const CScript scriptOther = CScript() << OP_1 << OP_ADD << OP_0;
    // The length byte 0x05 announces five bytes but two follow. The text form stops there with
    // "[error]", while "hex" still shows the four bytes as they are: 76050102.
    const unsigned char vchTruncated[] = {OP_DUP, 0x05, 0x01, 0x02};
    const CScript scriptTruncated(vchTruncated, vchTruncated + sizeof(vchTruncated));
    // A multisig form whose key count disagrees with its n: recognised, but no
    // destinations come out of it.
    const CScript scriptBadCount = CScript() << OP_1 << pk1 << pk2 << OP_3 << OP_CHECKMULTISIG;

    const std::string strPk1 = Hex(pk1), strPk2 = Hex(pk2), strPk3 = Hex(pk3);
    // The expected hex can be checked by hand: 21 is the length 33 of a compressed key, 14 is the
    // length 20 of a hash, and 51 93 00 are OP_1, OP_ADD and OP_0. Small number opcodes appear in
    // the text form as their value, so OP_1 reads "1".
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
    // The function adds to the object without clearing it, so a caller that wants one script's
    // keys alone has to hand in an empty object. The order checked here is the caller's key first,
    // then the script's.
    ScriptPubKeyToJSON(scriptKeyHash, out, false);
    EXPECT_EQ(Keys(out), (std::vector<std::string>{"before", "asm", "reqSigs", "type", "addresses"}));
}

// One key hash is written under two networks. Each address is parsed back while its network is
// still selected and must return the same hash, and the two texts must differ.
TEST(RPCRawTransactionTest, AddressesFollowTheSelectedNetwork)
{
    const CKeyID id = FixedKey(7).GetPubKey().GetID();
    const CScript script = GetScriptForDestination(id);
    std::vector<std::string> vAddresses;
    for (CChainParams::Network network : {CChainParams::MAIN_NETWORK, CChainParams::TEST_NETWORK}) {
        // The selected network is global state and changes what ScriptPubKeyToJSON writes from
        // here on, in this test and in those after it.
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
    // Puts the main network back, since later tests in the same process would otherwise build and
    // read their addresses under the test network.
    SelectParams(CChainParams::MAIN_NETWORK);
    EXPECT_NE(vAddresses[0], vAddresses[1]);
}

// A coinbase and a spending transaction on an in-memory chain of five entries and a
// side branch.
class RPCTxFormTest : public chain_test::ChainTestingSetup
{
protected:
    // The order matters: the base fixture first, then the index entries under cs_main, then the
    // coinbase, and last the spending transaction, whose inputs take the finished coinbase's hash.
    void SetUp() override
    {
        ChainTestingSetup::SetUp();
        LOCK(cs_main);
        vChain = chain_test::BuildTestChain(5);
        // A sibling of vChain[3]: both have vChain[2] as parent, but the main chain runs on to
        // vChain[4]. The node therefore knows this block without having it on the main chain,
        // which is the case BlockKeys needs.
        pindexSide = chain_test::AddIndexEntry(chain_test::TestBlockHash(3, 1), vChain[2], vChain[2]->nTime + 10, vChain[2]->nBits);

        const CKeyID id = FixedKey(1).GetPubKey().GetID();
        const unsigned char vchCoinbase[] = {0x04, 0xff, 0xff, 0x00, 0x1d, 0x01, 0x04};
        coinbase.nVersion = 1;
        coinbase.nTime = 1700000000;
        // A default input has a null prevout. Together with being the lone input and with the
        // output added below, that is what makes the transaction a coinbase.
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript(vchCoinbase, vchCoinbase + sizeof(vchCoinbase));
        coinbase.vout.push_back(CTxOut(150000000, GetScriptForDestination(id)));

        // The extreme values tell signed from unsigned fields. The version must come out as -1,
        // while the time must come out as 4294967295; written through a signed 32-bit integer it
        // would be -1 as well.
        spend.nVersion = -1;
        spend.nTime = 0xFFFFFFFF;
        spend.nLockTime = 0xFFFFFFFE;
        spend.vin.push_back(CTxIn(COutPoint(coinbase.GetHash(), 0)));
        spend.vin[0].scriptSig = CScript() << ParseHex("3006020101020101");
        // The index is the one a null prevout carries, but the hash is a real one, so this input
        // is not null and takes the spending form. The sequence 7 shows that the field is copied
        // and not assumed to be the maximum.
        spend.vin.push_back(CTxIn(COutPoint(coinbase.GetHash(), 0xFFFFFFFF), CScript(), 7));
        spend.vout.push_back(CTxOut(0, CScript()));
        // One unit below zero, which must be written as -0.00000001. The amount is not checked for
        // range on its way into the text.
        spend.vout.push_back(CTxOut(-1, GetScriptForDestination(id)));
    }

    std::vector<CBlockIndex*> vChain;
    CBlockIndex* pindexSide = nullptr;
    CTransaction coinbase, spend;
};

// Compares the full text, so it pins the key order, the eight decimals of an amount (150000000
// units are 1.50000000) and the coinbase input's own form, with "coinbase" and "sequence" but no
// "txid", "vout" or "scriptSig".
TEST_F(RPCTxFormTest, WholeCoinbaseAsText)
{
    LOCK(cs_main);
    Object entry;
    // A null block hash means that no block is known, so none of the block keys are added.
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

// Reads back the extreme values set in SetUp through get_int64, because 4294967295 and 4294967294
// do not fit a signed 32-bit integer.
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
    // The text form shows the pushed bytes alone, while the hex form shows the script with its
    // length byte 08 in front of the same eight bytes.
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

// Being a coinbase takes three things at once: a single input, a null prevout and at least one
// output. The test breaks the first and then the last, and expects the four keys of a spending
// input each time.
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
    // Emptied so that the keys read below come from the second call alone.
    entry.clear();
    TxToJSON(tx, uint256(), entry);
    EXPECT_EQ(Keys(find_value(entry, "vin").get_array().at(0).get_obj()),
              (std::vector<std::string>{"txid", "vout", "scriptSig", "sequence"}));
}

// The number of block keys grows with what the node knows of the block: none for a null hash, the
// hash for an unknown block, the confirmations too for a known one, and both times when it is on
// the main chain.
TEST_F(RPCTxFormTest, BlockKeys)
{
    LOCK(cs_main);
    const std::vector<std::string> vBase = {"txid", "version", "time", "locktime", "vin", "vout"};
    struct Case {
        const char* name;
        uint256 hashBlock;
        std::vector<std::string> vExtra;
        // Compared when there are at least two extra keys, so the 0 in the first two cases is a
        // filler and the 0 of the side branch is a checked result.
        int nConfirmations;
    };
    // Confirmations count the block itself: with the tip at height 4, the block at height 2 has 4
    // - 2 + 1 = 3 and the tip has 1. A side branch has 0, however deep its parent lies.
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
        // Read by position, since a search by name cannot tell the two "time" keys apart. The six
        // base keys take places 0 to 5, so "time" of the transaction is at 2, "blockhash" at 6,
        // "confirmations" at 7, the block's "time" at 8 and "blocktime" at 9.
        if (c.vExtra.size() > 2) {
            // "time" twice: the transaction's own first, then its block's.
            EXPECT_EQ(entry[2].value_.get_int64(), 1700000000);
            EXPECT_EQ(entry[8].value_.get_int64(), mapBlockIndex[c.hashBlock]->nTime) << c.name;
            EXPECT_EQ(entry[9].value_.get_int64(), mapBlockIndex[c.hashBlock]->nTime) << c.name;
        }
    }
}

} // namespace

namespace {

using rpc_test::Call;

// Builds the parameter array of one call. An array argument is a nested Params, so Params({strRaw,
// Value(), Params({...})}) passes three parameters: a string, a null and an array.
Array Params(std::initializer_list<Value> values)
{
    return Array(values);
}

// Keeps the pairs in the given order and keeps repeated names. The tests rely on both: output
// order is checked, and a repeated address must reach the command to be refused there.
Object Obj(std::initializer_list<Pair> pairs)
{
    return Object(pairs);
}

// The text form of a private key, as signrawtransaction takes it in its key list.
std::string Wif(const CKey& k)
{
    return CTovisanSecret(k).ToString();
}

std::string AddressOf(const CKey& k)
{
    return CTovisanAddress(k.GetPubKey().GetID()).ToString();
}

// The expected code and message of one refused call. Both are compared, as different faults share
// a code: -8 covers a missing txid as well as a duplicated address.
struct ErrorCase {
    Array params;
    int nCode;
    std::string strMessage;
};

// The checks do not stop at a mismatch, so one run reports each case that differs, with the
// parameters that caused it.
void ExpectErrors(const std::string& strMethod, const std::vector<ErrorCase>& cases)
{
    for (const ErrorCase& c : cases) {
        const rpc_test::Reply r = Call(strMethod, c.params);
        EXPECT_EQ(r.nCode, c.nCode) << strMethod << " " << write_string(Value(c.params), false);
        EXPECT_EQ(r.strMessage, c.strMessage) << strMethod << " " << write_string(Value(c.params), false);
    }
}

// The pushes of a script, in order.
std::vector<std::vector<unsigned char>> Pushes(const CScript& script)
{
    std::vector<std::vector<unsigned char>> v;
    CScript::const_iterator pc = script.begin();
    opcodetype opcode;
    std::vector<unsigned char> vch;
    // One entry is stored per opcode, and an opcode without data gives an empty one. OP_0 thus
    // shows up as an empty entry, which is how the tests see the dummy and the missing signature
    // of a multisig input. The loop ends at the script's end or at a push cut short.
    while (script.GetOp(pc, opcode, vch))
        v.push_back(vch);
    return v;
}

// Adds a mined chain and one connected peer to the wallet fixture. The peer's inventory queue is
// where the tests see whether a transaction was announced.
class RPCRawCommandTest : public rpc_test::RPCWalletChainTest
{
protected:
    void SetUp() override
    {
        RPCWalletChainTest::SetUp();
        MineStakeableChain(1);
        pnodePeer = AddPeer();
    }

    // Expects the call to succeed, which is not the same as a complete transaction: missing
    // signatures are reported in "complete" with code 0. On an error reply the check fails and an
    // empty object is returned, since there is no result object to read.
    Object Sign(const Array& params)
    {
        const rpc_test::Reply r = Call("signrawtransaction", params);
        EXPECT_EQ(r.nCode, 0) << r.strMessage;
        return r.nCode == 0 ? r.result.get_obj() : Object();
    }

    static std::string HexOf(const Object& o) { return find_value(o, "hex").get_str(); }
    static bool Complete(const Object& o) { return find_value(o, "complete").get_bool(); }

    // Looks for the transaction in the peer's queue of things still to be sent, under the lock
    // that guards the queue. The queue keeps earlier entries, so to see a second announcement a
    // test has to clear it first.
    bool Announced(const uint256& hash)
    {
        LOCK(pnodePeer->cs_inventory);
        const CInv inv(MSG_TX, hash);
        return std::count(pnodePeer->vInventoryToSend.begin(), pnodePeer->vInventoryToSend.end(), inv) > 0;
    }

    CNode* pnodePeer = nullptr;
};

// The built transaction is checked twice: decoded directly into its fields, then through
// decoderawtransaction, which must give the same id and the same output order.
TEST_F(RPCRawCommandTest, CreateAndDecodeRoundTrip)
{
    const CKey key1 = FixedKey(1);
    const std::string strKeyAddr = AddressOf(key1);
    const CScript redeem = CScript() << OP_1;
    const std::string strScriptAddr = CTovisanAddress(CScriptID(Hash160(redeem))).ToString();
    const std::string strTxid = MatureOutputs().at(0).hash.GetHex();

    // The same output twice is accepted; outputs keep the object's order.
    const Array inputs = Params({Obj({{"txid", strTxid}, {"vout", 0}}), Obj({{"txid", strTxid}, {"vout", 0}}),
                                 Obj({{"txid", "ab"}, {"vout", 7}})});
    // The script address stands before the key address, and the outputs must come out in that
    // order, with 1.5 as 150000000 units and 0.25 as 25000000.
    const rpc_test::Reply r = Call("createrawtransaction", Params({inputs, Obj({{strScriptAddr, 1.5}, {strKeyAddr, 0.25}})}));
    ASSERT_EQ(r.nCode, 0) << r.strMessage;
    const CTransaction tx = Decode<CTransaction>(r.result.get_str());
    EXPECT_EQ(tx.nVersion, 1);
    EXPECT_EQ((int64_t)tx.nTime, GetAdjustedTime());
    EXPECT_EQ(tx.nLockTime, 0u);
    ASSERT_EQ(tx.vin.size(), 3u);
    EXPECT_EQ(tx.vin[1].prevout, COutPoint(uint256(strTxid), 0));
    // A txid shorter than 64 digits is accepted and taken as a number with leading zeros, so "ab"
    // becomes the hash 0xab. An unknown previous output is no error at this stage either.
    EXPECT_EQ(tx.vin[2].prevout.hash, uint256(0xab));
    EXPECT_EQ(tx.vin[2].prevout.n, 7u);
    EXPECT_TRUE(tx.vin[0].scriptSig.empty());
    EXPECT_EQ(tx.vin[0].nSequence, 0xffffffffu);
    ASSERT_EQ(tx.vout.size(), 2u);
    EXPECT_EQ(tx.vout[0].nValue, 150000000);
    EXPECT_TRUE(tx.vout[0].scriptPubKey.IsPayToScriptHash());
    EXPECT_EQ(tx.vout[1].nValue, 25000000);
    CScript scriptKey;
    scriptKey.SetDestination(key1.GetPubKey().GetID());
    EXPECT_EQ(tx.vout[1].scriptPubKey, scriptKey);

    // Decoded: the transaction form without block keys, outputs in the same order.
    const Object decoded = Call("decoderawtransaction", Params({r.result})).result.get_obj();
    EXPECT_EQ(Keys(decoded), (std::vector<std::string>{"txid", "version", "time", "locktime", "vin", "vout"}));
    EXPECT_EQ(find_value(decoded, "txid").get_str(), tx.GetHash().GetHex());
    const Array& vout = find_value(decoded, "vout").get_array();
    ASSERT_EQ(vout.size(), 2u);
    EXPECT_EQ(find_value(find_value(vout[0].get_obj(), "scriptPubKey").get_obj(), "addresses").get_array()[0].get_str(),
              strScriptAddr);
    EXPECT_EQ(find_value(find_value(vout[1].get_obj(), "scriptPubKey").get_obj(), "addresses").get_array()[0].get_str(),
              strKeyAddr);
    // Bytes after the transaction are ignored.
    EXPECT_EQ(write_string(Call("decoderawtransaction", Params({r.result.get_str() + "00ff"})).result, false),
              write_string(decoded, false));

    // Empty lists: a transaction without inputs or outputs.
    const CTransaction txEmpty = Decode<CTransaction>(Call("createrawtransaction", Params({Array(), Obj({})})).result.get_str());
    EXPECT_TRUE(txEmpty.vin.empty() && txEmpty.vout.empty());

    const Object oneOut = Obj({{strKeyAddr, 1}});
    // The two parameter types are checked first (-3), then the inputs, then the outputs. An odd
    // number of digits such as "abc" is not hex. A vout of 1.0 is a real and not an integer, so it
    // counts as missing. The repeated address is caught although another one stands between its
    // two uses.
    ExpectErrors("createrawtransaction",
                 {
                     {Params({Obj({}), Obj({})}), -3, "Expected type array, got obj"},
                     {Params({Array(), Array()}), -3, "Expected type obj, got array"},
                     {Params({Params({"x"}), oneOut}), -1, "value is type str, expected obj"},
                     {Params({Params({Obj({{"vout", 0}})}), oneOut}), -8, "Invalid parameter, missing txid key"},
                     {Params({Params({Obj({{"txid", "abc"}, {"vout", 0}})}), oneOut}), -8, "Invalid parameter, expected hex txid"},
                     {Params({Params({Obj({{"txid", strTxid}, {"vout", 1.0}})}), oneOut}), -8, "Invalid parameter, missing vout key"},
                     {Params({Params({Obj({{"txid", strTxid}, {"vout", -1}})}), oneOut}), -8, "Invalid parameter, vout must be positive"},
                     {Params({Array(), Obj({{"notanaddress", 1}})}), -5, "Invalid Quarnel address: notanaddress"},
                     {Params({Array(), Obj({{strKeyAddr, 1}, {strScriptAddr, 1}, {strKeyAddr, 2}})}), -8,
                      "Invalid parameter, duplicated address: " + strKeyAddr},
                     {Params({Array(), Obj({{strKeyAddr, 0}})}), -3, "Invalid amount"},
                     {Params({Array(), Obj({{strKeyAddr, -1}})}), -3, "Invalid amount"},
                 });
}

// Cuts valid hex at byte boundaries, so the failure comes from the decoder running out of bytes
// and not from an odd number of digits. The cut at 0 passes an empty string, which has to be a
// decode error too.
TEST_F(RPCRawCommandTest, DecodingNeverCrashes)
{
    const std::string strTx = Hex(CoinbaseAt(2));
    const std::string strBlock = Hex(mapBlocks.at(Tip()->GetBlockHash()));
    // Every cut of a transaction or a block is a decode error.
    for (size_t n = 0; n < strTx.size(); n += 2) {
        const rpc_test::Reply r = Call("decoderawtransaction", Params({strTx.substr(0, n)}));
        ASSERT_EQ(r.nCode, -22) << n;
        EXPECT_EQ(r.strMessage, "TX decode failed");
        EXPECT_EQ(Call("sendrawtransaction", Params({strTx.substr(0, n)})).strMessage, "TX decode failed");
    }
    // Fourteen digits are seven whole bytes: a coarser step than for the transaction, as a block
    // is longer, but still one that keeps the hex valid.
    for (size_t n = 0; n < strBlock.size(); n += 14) {
        const rpc_test::Reply r = Call("submitblock", Params({strBlock.substr(0, n)}));
        ASSERT_EQ(r.nCode, -22) << n;
        EXPECT_EQ(r.strMessage, "Block decode failed");
    }
    // Counts far beyond the bytes given.
    for (const char* psz : {"01000000ffffffff", "0100000000000000fdffff", "01000000000000000100ffffffffffffffff"}) {
        EXPECT_EQ(Call("decoderawtransaction", Params({psz})).nCode, -22) << psz;
        EXPECT_EQ(Call("signrawtransaction", Params({psz})).strMessage, "TX decode failed") << psz;
    }
}

TEST_F(RPCRawCommandTest, DecodeScript)
{
    // An empty string is a valid, empty script and not an error. It has a script hash like any
    // other script, so "p2sh" is there even though the type is nonstandard.
    Object empty = Call("decodescript", Params({""})).result.get_obj();
    EXPECT_EQ(write_string(empty, false), "{\"asm\":\"\",\"type\":\"nonstandard\",\"p2sh\":\"" +
                                              CTovisanAddress(CScriptID(Hash160(CScript()))).ToString() + "\"}");

    CScript script;
    script.SetDestination(FixedKey(1).GetPubKey().GetID());
    const Object o = Call("decodescript", Params({HexStr(script.begin(), script.end())})).result.get_obj();
    EXPECT_EQ(Keys(o), (std::vector<std::string>{"asm", "reqSigs", "type", "addresses", "p2sh"}));
    EXPECT_EQ(find_value(o, "type").get_str(), "pubkeyhash");
    // The address is that of the given script's own hash, so the script decoded here would be the
    // redeem script of an output paying to it.
    EXPECT_EQ(find_value(o, "p2sh").get_str(), CTovisanAddress(CScriptID(Hash160(script))).ToString());

    // A string that is not hex is a parameter error (-8), while a value that is not a string is a
    // type error (-3).
    ExpectErrors("decodescript", {
                                     {Params({"zz"}), -8, "argument must be hexadecimal string (not 'zz')"},
                                     {Params({"abc"}), -8, "argument must be hexadecimal string (not 'abc')"},
                                     {Params({5}), -3, "Expected type str, got int"},
                                 });
}

// Follows two transactions: one already in a block, which can be fetched but not sent again, and a
// new one, which is sent, announced, sent again and then defended against a double spend.
TEST_F(RPCRawCommandTest, FetchAndSend)
{
    // A transaction in a block: verbose carries the block keys, with "time" twice.
    const CTransaction txBlock = CoinbaseAt(2);
    const std::string strId = txBlock.GetHash().GetHex();
    EXPECT_EQ(Call("getrawtransaction", Params({strId})).result.get_str(), Hex(txBlock));
    EXPECT_EQ(Call("getrawtransaction", Params({strId, 0})).result.get_str(), Hex(txBlock));
    // The last parameter is an integer used as a switch: 0 gives the hex, as leaving it out does,
    // and other values such as 1, or 7 further down, give the object.
    const Object verbose = Call("getrawtransaction", Params({strId, 1})).result.get_obj();
    EXPECT_EQ(Keys(verbose), (std::vector<std::string>{"hex", "txid", "version", "time", "locktime", "vin", "vout",
                                                       "blockhash", "confirmations", "time", "blocktime"}));
    // The transaction is in the block at height 2, so its confirmations are tip - 2 + 1, that is
    // tip - 1. With the tip at height 10 this would be 9.
    EXPECT_EQ(find_value(verbose, "confirmations").get_int(), Tip()->nHeight - 1);

    const rpc_test::Reply rInBlock = Call("sendrawtransaction", Params({Hex(txBlock)}));
    EXPECT_EQ(rInBlock.nCode, -5);
    {
        // The block lookup reads the chain, which cs_main guards. The lock is taken after the call
        // has returned and held for this comparison alone.
        LOCK(cs_main);
        EXPECT_EQ(rInBlock.strMessage, "transaction already in block " + FindBlockByHeight(2)->GetBlockHash().GetHex());
    }

    // A new one: admitted, announced to the peer, fetched without block keys; sent
    // again it is announced again.
    const COutPoint out = MatureOutputs().at(0);
    const CTransaction tx = SpendOutput(out, 1000000);
    const rpc_test::Reply rSent = Call("sendrawtransaction", Params({Hex(tx)}));
    ASSERT_EQ(rSent.nCode, 0) << rSent.strMessage;
    EXPECT_EQ(rSent.result.get_str(), tx.GetHash().GetHex());
    EXPECT_TRUE(mempool.exists(tx.GetHash()));
    EXPECT_TRUE(Announced(tx.GetHash()));
    {
        // Without emptying the queue, the check after the second send would find the entry left by
        // the first one and prove nothing.
        LOCK(pnodePeer->cs_inventory);
        pnodePeer->vInventoryToSend.clear();
    }
    EXPECT_EQ(Call("sendrawtransaction", Params({Hex(tx)})).result.get_str(), tx.GetHash().GetHex());
    EXPECT_TRUE(Announced(tx.GetHash()));
    EXPECT_EQ(Keys(Call("getrawtransaction", Params({tx.GetHash().GetHex(), 7})).result.get_obj()),
              (std::vector<std::string>{"hex", "txid", "version", "time", "locktime", "vin", "vout"}));

    // A spend of the same output is refused by the pool.
    const CTransaction txDouble = SpendOutput(out, 2000000);
    ExpectErrors("sendrawtransaction", {{Params({Hex(txDouble)}), -22, "TX rejected"}, {Params({5}), -3, "Expected type str, got int"}});
    EXPECT_FALSE(Announced(txDouble.GetHash()));

    // A txid that is not hex is answered like an unknown one, with -5, and not as a malformed
    // parameter. The type errors here carry -1.
    ExpectErrors("getrawtransaction", {
                                          {Params({txDouble.GetHash().GetHex()}), -5, "No information available about transaction"},
                                          {Params({"zz"}), -5, "No information available about transaction"},
                                          {Params({strId, "1"}), -1, "value is type str, expected int"},
                                          {Params({5}), -1, "value is type int, expected str"},
                                      });
}

// Supplies the outputs for the signing tests: a 2-of-3 multisig output whose keys are fixed ones,
// and two outputs that the wallet's own key can sign.
class RPCSigningTest : public RPCRawCommandTest
{
protected:
    void SetUp() override
    {
        RPCRawCommandTest::SetUp();
        // The seeds are 40, 80 and 120, so the three secrets use the byte ranges 40 to 71, 80 to
        // 111 and 120 to 151 and share no byte.
        for (unsigned char c : {1, 2, 3})
            keys.push_back(FixedKey(c * 40));
        std::vector<CPubKey> pubkeys;
        for (const CKey& k : keys)
            pubkeys.push_back(k.GetPubKey());
        ASSERT_TRUE(multisig.SetMultisig(2, pubkeys));

        // A 2-of-3 output in the pool, known to the node; two pay-to-key outputs left.
        const std::vector<COutPoint> outs = MatureOutputs();
        // One output funds the multisig and the other two become out1 and out2, so a chain giving
        // fewer would make the indexes below read past the end.
        ASSERT_EQ(outs.size(), 3u);
        CTransaction txFund;
        txFund.nTime = (uint32_t)GetTime();
        txFund.vin.push_back(CTxIn(outs[0]));
        // The 1000000 units held back are the fee.
        txFund.vout.push_back(CTxOut(ValueOf(outs[0]) - 1000000, multisig));
        // Signed after the input and the output are in place, because the signature covers them;
        // changing either afterwards would make it invalid.
        ASSERT_TRUE(SignSignature(keystore, PrevTx(outs[0]), txFund, 0));
        ToPoolUnchecked(txFund);
        // The hash is taken once the transaction is finished and in the pool, so that it names the
        // one the node holds.
        outMultisig = COutPoint(txFund.GetHash(), 0);
        out1 = outs[1];
        out2 = outs[2];
    }

    // Returns the hex of an unsigned transaction that spends the given outputs in order. Each new
    // output pays 1 coin to a key of its own, from seed 200 upwards, because createrawtransaction
    // refuses a repeated address. The input values play no part here.
    std::string RawSpend(const std::vector<COutPoint>& vPrevouts, int nOutputs = 1)
    {
        Array inputs;
        for (const COutPoint& out : vPrevouts)
            inputs.emplace_back(Obj({{"txid", out.hash.GetHex()}, {"vout", (int)out.n}}));
        Object outputs;
        for (int i = 0; i < nOutputs; i++)
            outputs.emplace_back(AddressOf(FixedKey(200 + i)), 1);
        return Call("createrawtransaction", Params({inputs, outputs})).result.get_str();
    }

    std::vector<CKey> keys;
    CScript multisig;
    COutPoint outMultisig, out1, out2;
};

// Two copies of one transaction are signed apart, each with one of the two keys needed. Their hex
// strings are then joined into one parameter, and the command merges the signatures input by
// input.
TEST_F(RPCSigningTest, MultisignatureCopiesMerge)
{
    const std::string strRaw = RawSpend({outMultisig});

    // The null in second place leaves out the previous outputs: the node finds the multisig output
    // in its pool. The third parameter limits signing to this one key.
    const Object s1 = Sign(Params({strRaw, Value(), Params({Wif(keys[0])})}));
    const Object s2 = Sign(Params({strRaw, Value(), Params({Wif(keys[1])})}));
    EXPECT_FALSE(Complete(s1));
    EXPECT_FALSE(Complete(s2));
    // A half-signed input has three entries: the empty dummy that OP_CHECKMULTISIG takes off the
    // stack, the signature, and an empty placeholder where the second signature belongs.
    const std::vector<std::vector<unsigned char>> p1 = Pushes(Decode<CTransaction>(HexOf(s1)).vin[0].scriptSig);
    const std::vector<std::vector<unsigned char>> p2 = Pushes(Decode<CTransaction>(HexOf(s2)).vin[0].scriptSig);
    // One signature and a placeholder for the other.
    ASSERT_EQ(p1.size(), 3u);
    ASSERT_EQ(p2.size(), 3u);
    EXPECT_TRUE(p1[2].empty() && p2[2].empty());

    // Both copies, with no keys at all: complete, the signatures in key order whichever
    // copy comes first.
    for (const std::string& strBoth : {HexOf(s1) + HexOf(s2), HexOf(s2) + HexOf(s1)}) {
        // With an empty key list nothing new can be signed, so a complete result can come from
        // merging alone.
        const Object merged = Sign(Params({strBoth, Value(), Array()}));
        EXPECT_TRUE(Complete(merged));
        const CTransaction tx = Decode<CTransaction>(HexOf(merged));
        const std::vector<std::vector<unsigned char>> p = Pushes(tx.vin[0].scriptSig);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_TRUE(p[0].empty());
        // OP_CHECKMULTISIG matches signatures to keys in order, so the one by keys[0] has to stand
        // before the one by keys[1]. Both must be the very bytes from the two copies.
        EXPECT_EQ(p[1], p1[1]);
        EXPECT_EQ(p[2], p2[1]);
    }

    // The given keys are the only ones: none given, nothing signed (the wallet's key
    // would sign a pay-to-key input).
    const COutPoint outKey = out1;
    // An empty key list and a missing one differ: the empty array means no keys at all and leaves
    // the input unsigned, while a missing or null third parameter lets the wallet's keys sign.
    const std::string strRawKey = RawSpend({outKey});
    EXPECT_FALSE(Complete(Sign(Params({strRawKey, Value(), Array()}))));
    EXPECT_TRUE(Complete(Sign(Params({strRawKey}))));
    EXPECT_TRUE(Complete(Sign(Params({strRawKey, Array(), Value(), "ALL|ANYONECANPAY"}))));

    // A copy with fewer inputs adds nothing for the inputs it lacks.
    const std::string strTwo = RawSpend({outMultisig, outKey});
    // The first transaction in the string has two inputs and the second has one. The result keeps
    // the two inputs; the multisig input gets its signatures from keys[0] and keys[2], and the
    // other from the wallet's key, given here explicitly.
    const Object mergedShort = Sign(Params({strTwo + strRaw, Value(), Params({Wif(keys[0]), Wif(keys[2]), Wif(key)})}));
    EXPECT_TRUE(Complete(mergedShort));
    EXPECT_EQ(Decode<CTransaction>(HexOf(mergedShort)).vin.size(), 2u);
}

TEST_F(RPCSigningTest, SighashTypesAndUnknownOutputs)
{
    // SINGLE: an input past the last output is left unsigned.
    const Object single = Sign(Params({RawSpend({out1, out2}), Value(), Params({Wif(key)}), "SINGLE"}));
    EXPECT_FALSE(Complete(single));
    const CTransaction txSingle = Decode<CTransaction>(HexOf(single));
    const std::vector<std::vector<unsigned char>> p = Pushes(txSingle.vin[0].scriptSig);
    // An input spending a pay-to-key output holds nothing but the signature, whose last byte is
    // the hash type; 0x03 stands for SINGLE.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].back(), 0x03);
    EXPECT_TRUE(txSingle.vin[1].scriptSig.empty());
    EXPECT_TRUE(Complete(Sign(Params({RawSpend({out1, out2}, 2), Value(), Params({Wif(key)}), "SINGLE"}))));

    // An output the node does not know stays as it came, and the transaction incomplete.
    CTransaction txUnknown = Decode<CTransaction>(RawSpend({COutPoint(uint256(0x1234), 0), out1}));
    // A marker that no signing would produce, so that finding it again shows the input was left
    // untouched. The second input is one the wallet can sign and must be signed all the same.
    txUnknown.vin[0].scriptSig = CScript() << OP_1;
    const Object unknown = Sign(Params({Hex(txUnknown)}));
    EXPECT_FALSE(Complete(unknown));
    const CTransaction txResult = Decode<CTransaction>(HexOf(unknown));
    EXPECT_EQ(txResult.vin[0].scriptSig, CScript() << OP_1);
    EXPECT_FALSE(txResult.vin[1].scriptSig.empty());
    // Described by the caller, it is signed.
    CScript scriptKey = CScript() << key.GetPubKey() << OP_CHECKSIG;
    // The second parameter tells the command which script the unknown output carries. It pays to
    // the wallet's key, so the input that had to be left alone above can now be signed.
    const Array prev = Params({Obj({{"txid", uint256(0x1234).GetHex()}, {"vout", 0},
                                    {"scriptPubKey", HexStr(scriptKey.begin(), scriptKey.end())}})});
    EXPECT_TRUE(Complete(Sign(Params({Hex(txUnknown), prev}))));

    // The names of the hash types are matched exactly: lower case is refused, and so is a bar with
    // nothing after it.
    ExpectErrors("signrawtransaction", {
                                           {Params({RawSpend({out1}), Value(), Value(), "all"}), -8, "Invalid sighash param"},
                                           {Params({RawSpend({out1}), Value(), Value(), "ALL|"}), -8, "Invalid sighash param"},
                                       });
}

// The inputs are signed on the script threads. Whatever the thread count, every input
// the keys can sign verifies, and one that cannot be signed, or whose merged signature
// does not verify, leaves the transaction incomplete wherever it stands, kept as it came.
TEST_F(RPCSigningTest, ManyInputsOnEveryThreadCount)
{
    const int nInputs = 24;
    // keyGiven may be handed to the command, keyOther never is, so an input paying keyOther cannot
    // be signed in any of the cases.
    const CKey keyGiven = FixedKey(7);
    const CKey keyOther = FixedKey(9);
    const CScript scriptOther = CScript() << keyOther.GetPubKey() << OP_CHECKSIG;
    // A signature by the other key, but over another hash.
    std::vector<unsigned char> vchBadSig;
    // The signed hash has nothing to do with the transaction. The signature is well formed and,
    // with the type byte added below, looks like a normal one, so it fails when it is checked and
    // not when it is parsed.
    ASSERT_TRUE(keyOther.Sign(uint256(5), vchBadSig));
    vchBadSig.push_back(HASHTYPE_ALL);

    // One arrangement of the inputs. A bad signature needs an input to sit in, so fBadSig may be
    // true only where nOdd is not -1; the code below uses nOdd as an index without a further test.
    struct Case {
        const char* pszWhere;
        int nOdd; // the input paying keyOther; -1 none
        bool fBadSig;
        bool fWalletKeys; // the wallet's key signs, no keys given
    };
    // The odd input stands first, in the middle and last, so that it falls to different parts of
    // the work shared among the threads. Each place is tried with an empty input and with a bad
    // signature.
    const Case cases[] = {
        {"none", -1, false, false},         {"none, wallet", -1, false, true},  {"first", 0, false, false},
        {"middle", nInputs / 2, false, false}, {"last", nInputs - 1, false, false}, {"first", 0, true, false},
        {"middle", nInputs / 2, true, true}, {"last", nInputs - 1, true, false},
    };
    // The thread count includes the calling thread, which is not among the queue's workers, hence
    // the 1. It is kept so that the old count can be set again at the end.
    const int nThreadsBefore = ScriptCheckQueue().Workers() + 1;
    for (int nThreads : {1, 2, ScriptCheckThreadsFromOption(0)}) {
        StartScriptCheckThreads(nThreads);
        for (const Case& c : cases) {
            const CKey& keySigner = c.fWalletKeys ? key : keyGiven;
            const CScript scriptSigner = CScript() << keySigner.GetPubKey() << OP_CHECKSIG;
            CTransaction tx;
            Array prevouts;
            for (int i = 0; i < nInputs; i++) {
                // The ids run from 0x5000 to 0x5017 and belong to no transaction of the node, so
                // each input depends on the script given for it in prevouts.
                const uint256 txid(0x5000 + i);
                tx.vin.push_back(CTxIn(COutPoint(txid, 1)));
                const CScript& script = i == c.nOdd ? scriptOther : scriptSigner;
                prevouts.emplace_back(
                    Obj({{"txid", txid.GetHex()}, {"vout", 1}, {"scriptPubKey", HexStr(script.begin(), script.end())}}));
            }
            tx.vout.push_back(CTxOut(100000, scriptSigner));
            // Placed in the transaction before it is sent to the command, as if another signer had
            // delivered it.
            if (c.fBadSig)
                tx.vin[c.nOdd].scriptSig = CScript() << vchBadSig;
            const std::string strWhere = std::string(c.pszWhere) + (c.fBadSig ? ", bad signature, " : ", ") +
                                         std::to_string(nThreads) + " threads";

            const Object result = c.fWalletKeys ? Sign(Params({Hex(tx), prevouts}))
                                                : Sign(Params({Hex(tx), prevouts, Params({Wif(keyGiven)})}));
            // One input that is unsigned or does not verify is enough to make the whole
            // transaction incomplete, whichever thread handled it.
            EXPECT_EQ(Complete(result), c.nOdd < 0) << strWhere;
            const CTransaction txSigned = Decode<CTransaction>(HexOf(result));
            ASSERT_EQ(txSigned.vin.size(), (size_t)nInputs) << strWhere;
            for (int i = 0; i < nInputs; i++) {
                const CScript& script = i == c.nOdd ? scriptOther : scriptSigner;
                // Each input is verified again here, apart from the command's own answer: the 23
                // or 24 signable ones must pass and the odd one must fail.
                EXPECT_EQ(VerifyScript(txSigned.vin[i].scriptSig, script, txSigned, i, EVAL_STANDARD_FLAGS, 0), i != c.nOdd)
                    << strWhere << ", input " << i;
            }
            if (c.nOdd >= 0) {
                // Compared with what was sent: an empty script stays empty, and the bad signature
                // is handed back instead of being dropped.
                EXPECT_EQ(txSigned.vin[c.nOdd].scriptSig, tx.vin[c.nOdd].scriptSig) << strWhere;
            }
        }
    }
    // The worker threads are shared by the whole process, so the count found at the start is set
    // again for the tests that follow.
    StartScriptCheckThreads(nThreadsBefore);
}

// Runs from malformed parameters through wallet states. The order of the later steps matters: the
// wallet is locked, unlocked, limited to staking and at last unloaded, and each step builds on the
// one before.
TEST_F(RPCSigningTest, Refusals)
{
    const std::string strRaw = RawSpend({out1});
    const std::string strTxid = out1.hash.GetHex();
    const int nOut = (int)out1.n;
    // The same script as the node has for out1. Given as a previous output it agrees with the
    // node's copy, whereas "51" in the table below gives the mismatch error.
    const CScript scriptKnown = CScript() << key.GetPubKey() << OP_CHECKSIG;
    const std::string strKnown = HexStr(scriptKnown.begin(), scriptKnown.end());
    CScript scriptP2SH;
    scriptP2SH.SetDestination(CScriptID(Hash160(multisig)));
    const std::string strP2SH = HexStr(scriptP2SH.begin(), scriptP2SH.end());

    // A trailing "00" is an error here, unlike in decoderawtransaction, because the string may
    // hold several transactions and the extra byte is read as the start of another. The redeem
    // script cases use the unknown hash 7, for which the node has no script to compare.
    ExpectErrors(
        "signrawtransaction",
        {
            {Params({""}), -22, "Missing transaction"},
            {Params({"zz"}), -22, "Missing transaction"},
            {Params({strRaw + "00"}), -22, "TX decode failed"},
            {Params({5}), -3, "Expected type str, got int"},
            {Params({strRaw, Obj({})}), -3, "Expected type array, got obj"},
            {Params({strRaw, Value(), Params({"notakey"})}), -5, "Invalid private key"},
            {Params({strRaw, Value(), Params({AddressOf(key)})}), -5, "Invalid private key"},
            {Params({strRaw, Value(), Params({5})}), -1, "value is type int, expected str"},
            {Params({strRaw, Params({5})}), -22, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}"},
            {Params({strRaw, Params({Obj({{"txid", strTxid}, {"scriptPubKey", strKnown}})})}), -3, "Missing vout"},
            {Params({strRaw, Params({Obj({{"txid", 5}, {"vout", nOut}, {"scriptPubKey", strKnown}})})}), -3,
             "Expected type str for txid, got int"},
            {Params({strRaw, Params({Obj({{"txid", "xy"}, {"vout", nOut}, {"scriptPubKey", strKnown}})})}), -22,
             "txid must be hexadecimal"},
            {Params({strRaw, Params({Obj({{"txid", strTxid}, {"vout", -1}, {"scriptPubKey", strKnown}})})}), -22,
             "vout must be positive"},
            {Params({strRaw, Params({Obj({{"txid", strTxid}, {"vout", nOut}, {"scriptPubKey", "0"}})})}), -22,
             "scriptPubKey must be hexadecimal"},
            {Params({strRaw, Params({Obj({{"txid", strTxid}, {"vout", nOut}, {"scriptPubKey", "51"}})})}), -22,
             "Previous output scriptPubKey mismatch:\n" + scriptKnown.ToString() + "\nvs:\n" + (CScript() << OP_1).ToString()},
            // With given keys a pay-to-script-hash output needs its redeem script.
            {Params({strRaw, Params({Obj({{"txid", uint256(7).GetHex()}, {"vout", 0}, {"scriptPubKey", strP2SH}})}), Array()}),
             -3, "Missing redeemScript"},
            {Params({strRaw,
                     Params({Obj({{"txid", uint256(7).GetHex()}, {"vout", 0}, {"scriptPubKey", strP2SH}, {"redeemScript", ""}})}),
                     Array()}),
             -8, "redeemScript must be hexadecimal string (not '')"},
        });

    // The same script as the node's is accepted; without keys a missing redeem script is.
    EXPECT_TRUE(Complete(Sign(Params({strRaw, Params({Obj({{"txid", strTxid}, {"vout", nOut}, {"scriptPubKey", strKnown}})})}))));
    // The described output belongs to none of the transaction's inputs, so it does not affect
    // signing, and the wallet's key still completes the one input.
    EXPECT_TRUE(Complete(Sign(Params({strRaw, Params({Obj({{"txid", uint256(7).GetHex()}, {"vout", 0}, {"scriptPubKey", strP2SH}})})}))));

    // A locked wallet refuses signing with its keys, but not with given ones.
    ASSERT_TRUE(wallet->EncryptStore());
    // The wallet's keys are encrypted at this point. The call names no keys and would need them,
    // so it ends in an error and not in an incomplete result.
    const rpc_test::Reply rLocked = Call("signrawtransaction", Params({strRaw}));
    EXPECT_EQ(rLocked.nCode, -13);
    EXPECT_EQ(rLocked.strMessage, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    EXPECT_TRUE(Complete(Sign(Params({strRaw, Value(), Params({Wif(key)})}))));
    // The help text depends on the wallet's state too: the passphrase line is expected while the
    // wallet is encrypted.
    EXPECT_NE(tableRPC.help("signrawtransaction").find("\nrequires wallet passphrase to be set with walletpassphrase first"),
              std::string::npos);
    ASSERT_TRUE(wallet->UnlockStore());
    // The wallet is unlocked now, so the refusal that follows comes from this flag alone. It is a
    // global and is put back right after the call.
    fWalletUnlockStakingOnly = true;
    EXPECT_EQ(Call("signrawtransaction", Params({strRaw})).strMessage, "Error: Wallet is unlocked for staking only.");
    fWalletUnlockStakingOnly = false;

    // Without a wallet only given keys sign.
    UnloadWallet();
    // Having no wallet is not an error for this command. Without keys the transaction comes back
    // incomplete, and with a given key it is still signed.
    EXPECT_FALSE(Complete(Sign(Params({strRaw}))));
    EXPECT_TRUE(Complete(Sign(Params({strRaw, Value(), Params({Wif(key)})}))));
}

// Checks the entries first on the mined outputs alone, then adds a pool transaction with two
// outputs of the wallet's key, and unloads the wallet last, since nothing can be listed after
// that.
TEST_F(RPCRawCommandTest, ListUnspentFiltersAndOrder)
{
    {
        // The address is named so that "account" has a known text to compare. The address book
        // belongs to the wallet and is changed under its lock.
        LOCK(wallet->cs_wallet);
        wallet->SetAddressBookName(key.GetPubKey().GetID(), "stake");
    }
    const Array all = Call("listunspent").result.get_array();
    ASSERT_FALSE(all.empty());
    std::vector<std::pair<uint256, int>> vOrder;
    for (const Value& v : all) {
        const Object& e = v.get_obj();
        EXPECT_EQ(Keys(e), (std::vector<std::string>{"txid", "vout", "address", "account", "scriptPubKey", "amount",
                                                     "confirmations"}));
        EXPECT_EQ(find_value(e, "address").get_str(), AddressOf(key));
        EXPECT_EQ(find_value(e, "account").get_str(), "stake");
        EXPECT_GE(find_value(e, "confirmations").get_int(), 1);
        vOrder.emplace_back(uint256(find_value(e, "txid").get_str()), find_value(e, "vout").get_int());
    }
    // Pairs compare by txid first and by output index second, and the txids compare as numbers
    // read from their text.
    EXPECT_TRUE(std::is_sorted(vOrder.begin(), vOrder.end()));

    // Depth bounds are inclusive; maxconf below minconf lists nothing.
    EXPECT_TRUE(Call("listunspent", Params({5, 4})).result.get_array().empty());
    int nDeepest = 0;
    for (const Value& v : all)
        nDeepest = std::max(nDeepest, find_value(v.get_obj(), "confirmations").get_int());
    // Using the same number for both bounds tests the two at once: if either were exclusive, the
    // list would be empty. One step deeper, below, must list nothing.
    const Array deepest = Call("listunspent", Params({nDeepest, nDeepest})).result.get_array();
    EXPECT_FALSE(deepest.empty());
    for (const Value& v : deepest)
        EXPECT_EQ(find_value(v.get_obj(), "confirmations").get_int(), nDeepest);
    EXPECT_TRUE(Call("listunspent", Params({nDeepest + 1})).result.get_array().empty());

    // A pool transaction of the wallet's: only with minconf 0. A 1-of-1 multisig output
    // of the wallet's key has no single address, so a filter never lists it.
    CScript scriptMulti;
    ASSERT_TRUE(scriptMulti.SetMultisig(1, {key.GetPubKey()}));
    const COutPoint out = MatureOutputs().at(0);
    CTransaction tx;
    tx.nTime = (uint32_t)GetTime();
    tx.vin.push_back(CTxIn(out));
    tx.vout.push_back(CTxOut(ValueOf(out) - 2000000, scriptMulti));
    // Pays the wallet's key directly, next to the multisig output that needs the same key. Of the
    // input's value, 2000000 units are held back from the first output and 1000000 of them go
    // here, which leaves 1000000 as the fee.
    tx.vout.push_back(CTxOut(1000000, scriptPubKey));
    ASSERT_TRUE(SignSignature(keystore, PrevTx(out), tx, 0));
    ASSERT_EQ(Call("sendrawtransaction", Params({Hex(tx)})).nCode, 0);
    // Counts the list entries that come from the new transaction. The comparison yields 0 or 1 and
    // is added up, so 2 means that both outputs are listed.
    const auto CountOf = [&](const Array& a) {
        int n = 0;
        for (const Value& v : a)
            n += find_value(v.get_obj(), "txid").get_str() == tx.GetHash().GetHex();
        return n;
    };
    // Without parameters at least one confirmation is needed, and a pool transaction has none.
    EXPECT_EQ(CountOf(Call("listunspent").result.get_array()), 0);
    const Array withPool = Call("listunspent", Params({0})).result.get_array();
    EXPECT_EQ(CountOf(withPool), 2);
    // Both bounds at 0 select the pool alone. The address filter then keeps the output paying the
    // key directly and drops the multisig one, so 1 of the 2 remains.
    EXPECT_EQ(CountOf(Call("listunspent", Params({0, 0, Params({AddressOf(key)})})).result.get_array()), 1);
    EXPECT_EQ(Call("listunspent", Params({0, 9999999, Params({AddressOf(FixedKey(9))})})).result.get_array().size(), 0u);
    // An empty address list means no filter, not a filter that matches nothing, so the count
    // equals that of the unfiltered call.
    EXPECT_EQ(Call("listunspent", Params({0, 9999999, Array()})).result.get_array().size(), withPool.size());

    ExpectErrors("listunspent", {
                                    {Params({0, 1, Params({"bad"})}), -5, "Invalid Quarnel address: bad"},
                                    {Params({0, 1, Params({AddressOf(key), AddressOf(key)})}), -8,
                                     "Invalid parameter, duplicated address: " + AddressOf(key)},
                                    {Params({0, 1, Params({5})}), -1, "value is type int, expected str"},
                                    {Params({"1"}), -3, "Expected type int, got str"},
                                    {Params({1, Value()}), -3, "Expected type int, got null"},
                                });
    // With the wallet gone the command itself is refused, unlike signrawtransaction, which goes on
    // working without one.
    UnloadWallet();
    EXPECT_EQ(Call("listunspent").strMessage, "Method not found (disabled)");
}

} // namespace
