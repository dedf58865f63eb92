// The node's summary and the checks of addresses, public keys and signed messages:
// getinfo's keys in order without a wallet, with one and encrypted; what validateaddress
// and validatepubkey say of owned keys, contacts, scripts and malformed input; the
// refusals and answers of verifymessage.
#include "rpcserver.h"

#include "base58.h"
#include "chainparams.h"
#include "hash.h"
#include "key.h"
#include "script.h"
#include "test/rpcwallet_test_util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json;
using rpc_test::Call;
using rpc_test::Keys;
using rpc_test::Args;
using rpc_test::Reply;

namespace {

// Fixture for the tests below. OwnKey and OtherKey give the two sides of every "ismine" check,
// while Hex, Addr and Json turn keys, destinations and replies into the text the expected replies
// are built from.
class RPCMiscTest : public rpc_test::RPCWalletTest
{
protected:
    // A fresh compressed key held by the node's wallet.
    CPubKey OwnKey(bool fCompressed = true)
    {
        CKey k;
        k.MakeNewKey(fCompressed);
        // AddKeyPubKey runs under the wallet's lock. Its check is EXPECT rather than ASSERT
        // because gtest's ASSERT macros return without a value and so can't be used in a function
        // that returns a key.
        LOCK(pwalletMain->cs_wallet);
        EXPECT_TRUE(pwalletMain->AddKeyPubKey(k, k.GetPubKey()));
        return k.GetPubKey();
    }
    static CPubKey OtherKey()
    {
        // The secret key goes out of scope on return and is never given to the wallet, so the
        // caller holds a public key the wallet can't own.
        CKey k;
        k.MakeNewKey(true);
        return k.GetPubKey();
    }
    static std::string Hex(const CPubKey& pubkey) { return HexStr(pubkey.begin(), pubkey.end()); }
    static std::string Addr(const CTxDestination& dest) { return CTovisanAddress(dest).ToString(); }
    // Writes without pretty printing, so a reply can be compared as one exact string: member
    // order, repeated members and number formatting all count.
    static std::string Json(const Value& v) { return write_string(v, false); }
};

// The steps share one wallet and their order matters: the plain reply is checked first, because
// after Encrypt the reply carries one more key.
TEST_F(RPCMiscTest, GetInfoKeysWithoutWalletWithOneAndEncrypted)
{
    const std::vector<std::string> vNoWallet = {"version", "protocolversion", "blocks", "timeoffset", "moneysupply",
                                                "connections", "proxy", "ip", "difficulty", "testnet", "paytxfee",
                                                "mininput", "errors"};
    // Compared as a vector, so order and count matter as well as the names. It has six names that
    // vNoWallet lacks: walletversion, balance, newmint, stake, keypoololdest and keypoolsize.
    const std::vector<std::string> vWallet = {"version", "protocolversion", "walletversion", "balance", "newmint",
                                              "stake", "blocks", "timeoffset", "moneysupply", "connections", "proxy",
                                              "ip", "difficulty", "testnet", "keypoololdest", "keypoolsize",
                                              "paytxfee", "mininput", "errors"};
    std::vector<std::string> vEncrypted = vWallet;
    // end() - 1 points at "errors", so the new name lands between "mininput" and "errors" and the
    // list grows from 19 names to 20.
    vEncrypted.insert(vEncrypted.end() - 1, "unlocked_until");

    Reply r = Call("getinfo");
    ASSERT_EQ(r.nCode, 0) << r.strMessage;
    EXPECT_EQ(Keys(r.result.get_obj()), vWallet);
    // This reference points into r.result, so it is good only until r is assigned again below;
    // later checks fetch the object afresh.
    const Object& obj = r.result.get_obj();
    EXPECT_EQ(find_value(obj, "version").get_str(), "v0.16.1.0-gQuarnel-org");
    EXPECT_EQ(find_value(obj, "protocolversion").get_int(), 20001);
    EXPECT_EQ(find_value(obj, "proxy").get_str(), "");
    EXPECT_FALSE(find_value(obj, "testnet").get_bool()); // the regression-test network
    EXPECT_EQ(Keys(find_value(obj, "difficulty").get_obj()), std::vector<std::string>({"proof-of-work", "proof-of-stake"}));
    EXPECT_EQ(find_value(obj, "blocks").get_int(), 0);

    r = Call("getinfo", Args(1));
    EXPECT_EQ(r.nCode, -1);
    EXPECT_EQ(r.strMessage, "getinfo\nReturns an object containing various state info.");

    Encrypt("pw");
    r = Call("getinfo");
    EXPECT_EQ(Keys(r.result.get_obj()), vEncrypted);
    // Zero stands for a wallet that is encrypted and has not been unlocked yet.
    EXPECT_EQ(find_value(r.result.get_obj(), "unlocked_until").get_int64(), 0);
    fServer = true;
    ASSERT_EQ(Call("walletpassphrase", Args("pw", 300)).nCode, 0);
    // The value is a point in time, not the seconds left: with the clock at 1000, a timeout of 300
    // is reported as 1300.
    EXPECT_EQ(find_value(Call("getinfo").result.get_obj(), "unlocked_until").get_int64(), GetTime() + 300);

    SetRPCWalletLock(nullptr);
    CWallet* pwallet = pwalletMain;
    pwalletMain = nullptr;
    r = Call("getinfo");
    // The pointer is put back before the reply is examined, so a failing check can't leave the
    // global null.
    pwalletMain = pwallet;
    EXPECT_EQ(Keys(r.result.get_obj()), vNoWallet);
}

TEST_F(RPCMiscTest, ValidateAddress)
{
    const CPubKey pubOwn = OwnKey();
    // The uncompressed key covers "iscompressed":false. It also gets a label below, while pubOwn
    // gets none and so must be reported without an "account" member.
    const CPubKey pubOwnLabelled = OwnKey(false);
    const CPubKey pubContact = OtherKey();
    // The wallet holds one of the three keys and the script needs two signatures, yet the script's
    // address is expected to be "ismine":true. The order of the keys here is also the order of
    // "addresses" in the reply.
    std::vector<CPubKey> vMultisig = {OwnKey(), OtherKey(), OtherKey()};
    CScript scriptMultisig;
    ASSERT_TRUE(scriptMultisig.SetMultisig(2, vMultisig));
    {
        LOCK(pwalletMain->cs_wallet);
        // An address carries only the script's hash, which can't be turned back into the script.
        // The wallet must know the script itself for the reply to give its type, hex, addresses
        // and "sigsrequired".
        ASSERT_TRUE(pwalletMain->AddCScript(scriptMultisig));
        pwalletMain->SetAddressBookName(pubOwnLabelled.GetID(), "mine");
        pwalletMain->SetAddressBookName(pubContact.GetID(), "friend");
    }
    const CScriptID scriptID(Hash160(scriptMultisig.begin(), scriptMultisig.end()));
    const std::string strOwn = Addr(pubOwn.GetID());

    // Another network's prefix, a 21-byte payload, a damaged checksum.
    std::vector<unsigned char> vchOther(1, 55);
    // One prefix byte and 20 more make 21 bytes, the right length for a key address, so only the
    // prefix can cause the refusal.
    vchOther.insert(vchOther.end(), 20, 0x11);
    // Here the prefix is this network's own and EncodeBase58Check adds a matching checksum. What
    // is wrong is the length: 1 + 21 = 22 bytes, one more than a prefix and a 20-byte hash.
    std::vector<unsigned char> vchLong(1, Params().AddressPrefix(CChainParams::PREFIX_KEY_ADDRESS)[0]);
    vchLong.insert(vchLong.end(), 21, 0x11);
    std::string strDamaged = strOwn;
    // The swap changes the character whatever it was: 'x' becomes 'y' and anything else becomes
    // 'x'. Both belong to the base58 alphabet, so the text still decodes and it is the checksum
    // that no longer fits.
    strDamaged[5] = strDamaged[5] == 'x' ? 'y' : 'x';

    // Each row pairs an address with the whole expected reply. A malformed address is an ordinary
    // answer holding "isvalid" alone, not an RPC error, which is why the loop asks for code 0 on
    // every row.
    struct Case {
        std::string strAddress;
        std::string strJson;
    } cases[] = {
        {strOwn, "{\"isvalid\":true,\"address\":\"" + strOwn + "\",\"ismine\":true,\"isscript\":false,\"pubkey\":\"" +
                     Hex(pubOwn) + "\",\"iscompressed\":true}"},
        {Addr(pubOwnLabelled.GetID()), "{\"isvalid\":true,\"address\":\"" + Addr(pubOwnLabelled.GetID()) +
                                           "\",\"ismine\":true,\"isscript\":false,\"pubkey\":\"" + Hex(pubOwnLabelled) +
                                           "\",\"iscompressed\":false,\"account\":\"mine\"}"},
        {Addr(pubContact.GetID()),
         "{\"isvalid\":true,\"address\":\"" + Addr(pubContact.GetID()) + "\",\"ismine\":false,\"account\":\"friend\"}"},
        {Addr(scriptID), "{\"isvalid\":true,\"address\":\"" + Addr(scriptID) +
                             "\",\"ismine\":true,\"isscript\":true,\"script\":\"multisig\",\"hex\":\"" +
                             HexStr(scriptMultisig.begin(), scriptMultisig.end()) + "\",\"addresses\":[\"" +
                             Addr(vMultisig[0].GetID()) + "\",\"" + Addr(vMultisig[1].GetID()) + "\",\"" +
                             Addr(vMultisig[2].GetID()) + "\"],\"sigsrequired\":2}"},
        {EncodeBase58Check(vchOther), "{\"isvalid\":false}"},
        {EncodeBase58Check(vchLong), "{\"isvalid\":false}"},
        {strDamaged, "{\"isvalid\":false}"},
        {"", "{\"isvalid\":false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strAddress);
        const Reply r = Call("validateaddress", Args(c.strAddress));
        ASSERT_EQ(r.nCode, 0) << r.strMessage;
        EXPECT_EQ(Json(r.result), c.strJson);
    }
    // A number is refused by its type before it could be read as an address, so this is an error
    // and not "isvalid":false.
    Reply r = Call("validateaddress", Args(123));
    EXPECT_EQ(r.nCode, -1);
    EXPECT_EQ(r.strMessage, "value is type int, expected str");
    r = Call("validateaddress", Args(strOwn, strOwn));
    EXPECT_EQ(r.strMessage, "validateaddress <quarneladdress>\nReturn information about <quarneladdress>.");

    // Without a wallet: nothing is mine and no label is shown.
    SetRPCWalletLock(nullptr);
    CWallet* pwallet = pwalletMain;
    pwalletMain = nullptr;
    // The same contact was answered with "account":"friend" in the table above, so the missing
    // member here comes from the absent wallet.
    r = Call("validateaddress", Args(Addr(pubContact.GetID())));
    pwalletMain = pwallet;
    EXPECT_EQ(Json(r.result), "{\"isvalid\":true,\"address\":\"" + Addr(pubContact.GetID()) + "\",\"ismine\":false}");
}

TEST_F(RPCMiscTest, ValidatePubKey)
{
    const CPubKey pubOwn = OwnKey();
    const CPubKey pubContact = OtherKey();
    {
        LOCK(pwalletMain->cs_wallet);
        pwalletMain->SetAddressBookName(pubContact.GetID(), "friend");
    }
    const std::string strOwn = Hex(pubOwn);
    // Lengths behind the rows: "04" and 128 digits make 65 bytes and pass; "04" and 64 digits make
    // 33, too short for that first byte; "02" and 128 digits make 65 where 33 are due. The "zz"
    // row keeps 64 of the key's 66 digits, which is 32 bytes, one short. A second parameter leaves
    // the reply unchanged.
    struct Case {
        Array params;
        std::string strJson;
    } cases[] = {
        // An owned key says "iscompressed" twice: once from the text, once from the wallet.
        {Args(strOwn), "{\"isvalid\":true,\"address\":\"" + Addr(pubOwn.GetID()) +
                             "\",\"iscompressed\":true,\"ismine\":true,\"isscript\":false,\"pubkey\":\"" + strOwn +
                             "\",\"iscompressed\":true}"},
        {Args(strOwn, Object()), "{\"isvalid\":true,\"address\":\"" + Addr(pubOwn.GetID()) +
                                       "\",\"iscompressed\":true,\"ismine\":true,\"isscript\":false,\"pubkey\":\"" +
                                       strOwn + "\",\"iscompressed\":true}"},
        {Args(Hex(pubContact)), "{\"isvalid\":true,\"address\":\"" + Addr(pubContact.GetID()) +
                                      "\",\"iscompressed\":true,\"ismine\":false,\"account\":\"friend\"}"},
        // Only the length against the first byte counts, not the curve.
        {Args("04" + std::string(128, '1')),
         "{\"isvalid\":true,\"address\":\"" + Addr(CPubKey(ParseHex("04" + std::string(128, '1'))).GetID()) +
             "\",\"iscompressed\":false,\"ismine\":false}"},
        {Args("04" + std::string(64, '1')), "{\"isvalid\":false}"},
        {Args("02" + std::string(128, '1')), "{\"isvalid\":false}"},
        {Args("05" + std::string(128, '1')), "{\"isvalid\":false}"},
        {Args(strOwn.substr(0, 64) + "zz"), "{\"isvalid\":false}"}, // stops at the first non-hex pair
        {Args(""), "{\"isvalid\":false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Json(c.params));
        const Reply r = Call("validatepubkey", c.params);
        ASSERT_EQ(r.nCode, 0) << r.strMessage;
        EXPECT_EQ(Json(r.result), c.strJson);
    }
    // No parameter and three parameters lie just outside the accepted one or two; both are
    // answered with the help text.
    for (const Array& params : {Array(), Args(strOwn, 1, 2)}) {
        const Reply r = Call("validatepubkey", params);
        EXPECT_EQ(r.nCode, -1);
        EXPECT_EQ(r.strMessage, "validatepubkey <quarnelpubkey>\nReturn information about <quarnelpubkey>.");
    }
}

TEST_F(RPCMiscTest, VerifyMessage)
{
    // The signer's key is not added to the wallet, since verifying needs only the address, the
    // signature and the message.
    CKey keySigner;
    keySigner.MakeNewKey(true);
    const std::string strAddress = Addr(keySigner.GetPubKey().GetID());
    const std::string strMessage = "pay the bearer";
    std::vector<unsigned char> vchSig;
    // The signature covers the hash from GetSignedMessageHash, not the bare text. A compact
    // signature lets the public key be recovered from it and the hash, so another message or
    // another address ends in a key that doesn't match, and the answer is false.
    ASSERT_TRUE(keySigner.SignCompact(GetSignedMessageHash(strMessage), vchSig));
    const std::string strSig = EncodeBase64(vchSig.data(), vchSig.size());
    // 65 bytes fill 22 groups of three, the last one short by a byte, so the text has 22 * 4 = 88
    // characters and ends in one '='. The row that keeps 86 characters and adds '=' has 87, which
    // is no whole number of groups and therefore malformed.
    ASSERT_EQ(strSig.size(), 88u);
    // Which bytes are hashed doesn't matter: the address only has to be well formed and name a
    // script instead of a key.
    const CScriptID scriptSome(Hash160(vchSig.begin(), vchSig.end()));

    // Text that isn't base64 is an error, -5, but a decodable signature of the wrong size is
    // merely false: 64 bytes, one short of 65, or none at all. An address that can't be used gives
    // -3, and a wrong count or type of parameters gives -1.
    struct Case {
        Array params;
        int nCode;
        std::string strReply; // the result as JSON, or the error message
    } cases[] = {
        {Args(strAddress, strSig, strMessage), 0, "true"},
        {Args(strAddress, strSig, "pay the bearEr"), 0, "false"},
        {Args(Addr(OtherKey().GetID()), strSig, strMessage), 0, "false"},
        {Args(strAddress, EncodeBase64(std::string(64, 'x')), strMessage), 0, "false"},
        {Args(strAddress, "", strMessage), 0, "false"},
        {Args(strAddress, "abcde", strMessage), -5, "Malformed base64 encoding"},
        {Args(strAddress, strSig.substr(0, 86) + "=", strMessage), -5, "Malformed base64 encoding"},
        {Args("nonsense", strSig, strMessage), -3, "Invalid address"},
        {Args(Addr(scriptSome), strSig, strMessage), -3, "Address does not refer to key"},
        {Args(strAddress, strSig), -1, "verifymessage <quarneladdress> <signature> <message>\nVerify a signed message"},
        {Args(strAddress, 5, strMessage), -1, "value is type int, expected str"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Json(c.params));
        const Reply r = Call("verifymessage", c.params);
        EXPECT_EQ(r.nCode, c.nCode);
        // The expected code picks what is compared: the error message when it isn't 0, otherwise
        // the result as JSON.
        EXPECT_EQ(c.nCode ? r.strMessage : Json(r.result), c.strReply);
    }
}

} // namespace
