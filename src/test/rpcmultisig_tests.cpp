// Multisignature and redeem-script addresses and signed messages: the script bytes,
// the key store's size limit and the key-count limit, the key look-ups, and signatures
// that recover the signing key.
#include "hash.h"
#include "key.h"
#include "test/rpcwalletfunds_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

using namespace rpcwallet_test;
using json::Array;
using json::Value;

namespace {

// Adds fresh keys, their hex form as a command parameter, and a count of the script records on
// disk, so a test can compare a reply with what reached the wallet file.
class RPCMultisigTest : public RPCWalletTest
{
protected:
    // The key is only returned, not handed to the wallet, which is why its address can serve below
    // as one the wallet does not know.
    static CKey NewKey(bool fCompressed)
    {
        CKey k;
        k.MakeNewKey(fCompressed);
        return k;
    }

    // Order and repeats are kept, since both change the script bytes and so the address.
    static Array HexKeys(const std::vector<CKey>& vKeys)
    {
        Array a;
        for (const CKey& k : vKeys) {
            const CPubKey pub = k.GetPubKey();
            a.push_back(HexStr(pub.begin(), pub.end()));
        }
        return a;
    }

    // Walks the records of the wallet file instead of asking the wallet object, so a script held
    // only in memory would not be counted. Each match adds 1 through the bool.
    size_t StoredScripts()
    {
        size_t n = 0;
        wallet_test::ForEachRecord("wallet.dat", [&](const std::string& strType, CDataStream&, CDataStream&) {
            n += strType == "cscript";
        });
        return n;
    }
};

TEST_F(RPCMultisigTest, OneOfOneScriptBytesItsAddressAndNoSecondCopy)
{
    const CKey k = NewKey(true);
    const CPubKey pub = k.GetPubKey();
    const std::string strAddr = Ok("addmultisigaddress", Params(1, HexKeys({k}))).get_str();

    // Built by hand so that the expectation does not lean on the code that assembles scripts: the
    // required count, a push of 0x21 = 33 bytes, the compressed key, the key count and the closing
    // opcode, 37 bytes in all.
    std::vector<unsigned char> vchExpected = {0x51, 0x21};
    vchExpected.insert(vchExpected.end(), pub.begin(), pub.end());
    vchExpected.push_back(0x51);
    vchExpected.push_back(0xae);
    // The address commits to the hash of the whole script; one differing byte would give another
    // address and make the look-up below fail.
    const CScriptID id(Hash160(vchExpected.begin(), vchExpected.end()));
    EXPECT_EQ(strAddr, CTovisanAddress(id).ToString());
    CScript stored;
    ASSERT_TRUE(wallet->GetCScript(id, stored));
    EXPECT_EQ(std::vector<unsigned char>(stored.begin(), stored.end()), vchExpected);
    EXPECT_EQ(Ok("getaccount", Params(strAddr)).get_str(), "");

    // The same key gives the same script and address, so the second call only changes the account
    // name and the file still holds one script record.
    EXPECT_EQ(Ok("addmultisigaddress", Params(1, HexKeys({k}), "joint")).get_str(), strAddr);
    EXPECT_EQ(StoredScripts(), 1u);
    EXPECT_EQ(Ok("getaccount", Params(strAddr)).get_str(), "joint");

    // 2 of 3 with a repeated key: encoded as given.
    const CKey k2 = NewKey(false);
    Array keys = HexKeys({k, k2, k});
    const CTxDestination dest2 = CTovisanAddress(Ok("addmultisigaddress", Params(2, keys)).get_str()).Get();
    ASSERT_TRUE(std::holds_alternative<CScriptID>(dest2));
    const CScriptID id2 = std::get<CScriptID>(dest2);
    CScript script2;
    ASSERT_TRUE(wallet->GetCScript(id2, script2));
    // One byte for the required count, 1 + 33 for each compressed key, 1 + 65 for the uncompressed
    // one, one for the key count and one for the closing opcode: 137 bytes. Dropping the repeat
    // would leave 103.
    EXPECT_EQ(script2.size(), 1u + 34 + 66 + 34 + 1 + 1);
    EXPECT_EQ(script2[0], 0x52);
    // The key count sits just before the closing opcode and says 3, although only two of the keys
    // differ.
    EXPECT_EQ(script2[script2.size() - 2], 0x53);
}

TEST_F(RPCMultisigTest, KeysByAddressAndTheirRefusals)
{
    // The wallet's own address stands for its public key.
    const CPubKey own = key.GetPubKey();
    const std::string strOwn = CTovisanAddress(own.GetID()).ToString();
    const CKey other = NewKey(true);
    // An address and a hex key are mixed in one call, so each entry has to be recognised by
    // itself.
    Array keys;
    keys.push_back(strOwn);
    keys.push_back(HexKeys({other})[0]);
    const std::string strAddr = Ok("addmultisigaddress", Params(2, keys)).get_str();
    CScript expected;
    // Uses the full public keys in the same order; equal addresses mean the wallet's address was
    // replaced by exactly its key bytes.
    ASSERT_TRUE(expected.SetMultisig(2, {own, other.GetPubKey()}));
    EXPECT_EQ(strAddr, CTovisanAddress(CScriptID(Hash160(expected.begin(), expected.end()))).ToString());

    // The hex form of this key was used in the script above, yet the wallet still cannot turn its
    // address into a public key.
    const std::string strUnknown = CTovisanAddress(other.GetPubKey().GetID()).ToString();
    const std::string strScript = strAddr;
    // A compressed encoding whose x has no point on the curve (about every second x).
    std::vector<unsigned char> vchBad(33, 0x11);
    // Prefix and length are those of a proper compressed key, which leaves the curve check as the
    // reason for the refusal.
    vchBad[0] = 0x02;
    while (CPubKey(vchBad).IsFullyValid())
        vchBad[32]++;
    const std::string strOffCurve = HexStr(vchBad);

    struct Case {
        Array params;
        int nCode;
        std::string strMessage;
    };
    // The first two rows share one message for zero and negative counts. In the third, the same
    // key given twice counts as two keys, still short of three. The last row pairs a bad key with
    // a bad account: code -11 instead of -1 tells which was met first.
    const Case cases[] = {
        {Params(0, HexKeys({other})), -1, "a multisignature address must require at least one key to redeem"},
        {Params(-3, HexKeys({other})), -1, "a multisignature address must require at least one key to redeem"},
        {Params(3, HexKeys({other, other})), -1, "not enough keys supplied (got 2 keys, but need at least 3 to redeem)"},
        {Params(1, Array{Value(strUnknown)}), -1, "no full public key for address " + strUnknown},
        {Params(1, Array{Value(strScript)}), -1, strScript + " does not refer to a key"},
        {Params(1, Array{Value("zz")}), -1, " Invalid public key: zz"},
        {Params(1, Array{Value("")}), -1, " Invalid public key: "},
        {Params(1, Array{Value("0511")}), -1, " Invalid public key: 0511"},
        {Params(1, Array{Value(strOffCurve)}), -1, " Invalid public key: " + strOffCurve},
        {Params(1, Array{Value(5)}), -1, "value is type int, expected str"},
        {Params(1, "notarray"), -1, "value is type str, expected array"},
        // The account is read before the keys are looked at.
        {Params(1, Array{Value("zz")}, "*"), -11, "Invalid account name"},
    };
    for (const Case& c : cases) {
        const Reply reply = Call("addmultisigaddress", c.params);
        EXPECT_EQ(reply.nCode, c.nCode) << c.strMessage;
        EXPECT_EQ(reply.strMessage, c.strMessage);
    }
}

TEST_F(RPCMultisigTest, TheKeyStoreLimitAndTheKeyCountLimit)
{
    std::vector<CKey> vUncompressed, vCompressed;
    for (int i = 0; i < 8; i++)
        vUncompressed.push_back(NewKey(false));
    for (int i = 0; i < 17; i++)
        vCompressed.push_back(NewKey(true));

    // 7 uncompressed keys: 465 bytes, stored; 8: 531 bytes, refused.
    const std::vector<CKey> v7(vUncompressed.begin(), vUncompressed.begin() + 7);
    EXPECT_EQ(Call("addmultisigaddress", Params(1, HexKeys(v7))).nCode, 0);
    // Each uncompressed key takes 66 bytes and the rest of the script 3: 7 * 66 + 3 = 465 and 8 *
    // 66 + 3 = 531, on either side of the 520 bytes the store accepts.
    const Reply eight = Call("addmultisigaddress", Params(1, HexKeys(vUncompressed)));
    EXPECT_EQ(eight.nCode, -1);
    EXPECT_EQ(eight.strMessage, "AddCScript() failed");
    // 15 compressed keys: 513 bytes, stored; 16 fit the opcodes but not the store.
    const std::vector<CKey> v15(vCompressed.begin(), vCompressed.begin() + 15);
    const std::vector<CKey> v16(vCompressed.begin(), vCompressed.begin() + 16);
    EXPECT_EQ(Call("addmultisigaddress", Params(15, HexKeys(v15))).nCode, 0);
    // 16 * 34 + 3 = 547 bytes, so size is what stops it; the key count passes, or the message
    // would be the one for too many keys.
    EXPECT_EQ(Call("addmultisigaddress", Params(1, HexKeys(v16))).strMessage, "AddCScript() failed");
    // Only the 7-key and 15-key scripts were written; the refused ones left no record.
    EXPECT_EQ(StoredScripts(), 2u);

    // Seventeen keys cannot be written at all: refused before any key is looked at.
    Array keys17 = HexKeys(vCompressed);
    // Were the keys read first, this entry would bring the invalid-key error instead of the count
    // message.
    keys17[16] = "not a key";
    // Neither value exceeds the 17 keys supplied, so the check for too few keys cannot be what
    // refuses the call.
    for (int nRequired : {1, 17}) {
        const Reply many = Call("addmultisigaddress", Params(nRequired, keys17));
        EXPECT_EQ(many.nCode, -1);
        EXPECT_EQ(many.strMessage, "too many keys supplied (got 17 keys, at most 16 allowed)");
    }
    EXPECT_EQ(StoredScripts(), 2u);
}

TEST_F(RPCMultisigTest, RedeemScriptsAreStoredAsGiven)
{
    // A lone opcode byte is accepted: the command hashes and stores the bytes without asking
    // whether they form a usable script.
    const std::string strAddr = Ok("addredeemscript", Params("ae", "scripts")).get_str();
    const std::vector<unsigned char> vch = {0xae};
    EXPECT_EQ(strAddr, CTovisanAddress(CScriptID(Hash160(vch.begin(), vch.end()))).ToString());
    EXPECT_EQ(Ok("getaccount", Params(strAddr)).get_str(), "scripts");

    struct Case {
        Array params;
        int nCode;
        std::string strMessage;
    };
    // Text that is not whole hex bytes, by odd length or by wrong digits, gives -8. The 521-byte
    // script passes that check and fails later, at the store, with -1.
    const Case cases[] = {
        {Params(""), -8, "redeemScript must be hexadecimal string (not '')"},
        {Params("abc"), -8, "redeemScript must be hexadecimal string (not 'abc')"},
        {Params("xy"), -8, "redeemScript must be hexadecimal string (not 'xy')"},
        {Params(HexStr(std::vector<unsigned char>(521, 0x51))), -1, "AddCScript() failed"},
        {Params("ae", "*"), -11, "Invalid account name"},
    };
    for (const Case& c : cases) {
        const Reply reply = Call("addredeemscript", c.params);
        EXPECT_EQ(reply.nCode, c.nCode);
        EXPECT_EQ(reply.strMessage, c.strMessage);
    }
    // Exactly 520 bytes is still accepted; together with the 521 above this fixes the limit.
    EXPECT_EQ(Call("addredeemscript", Params(HexStr(std::vector<unsigned char>(520, 0x51)))).nCode, 0);
}

TEST_F(RPCMultisigTest, SignedMessagesRecoverTheSigningKey)
{
    const std::string strAddr = Ok("getnewaddress").get_str();
    CKeyID keyID;
    ASSERT_TRUE(CTovisanAddress(strAddr).GetKeyID(keyID));

    for (const std::string& strMessage : {std::string("hello"), std::string(), std::string(300, 'x')}) {
        // Signing one message twice may give equal or different signatures; the set then holds one
        // or two, and either is accepted.
        std::set<std::string> setSigs;
        for (int i = 0; i < 2; i++) {
            const std::string strSig = Ok("signmessage", Params(strAddr, strMessage)).get_str();
            // 65 bytes are 21 groups of three and two left over: 22 groups of four characters, 88
            // in all, the last padded with a single '='.
            EXPECT_EQ(strSig.size(), 88u);
            EXPECT_EQ(strSig.back(), '=');
            bool fInvalid = false;
            const std::vector<unsigned char> vchSig = DecodeBase64(strSig.c_str(), &fInvalid);
            ASSERT_FALSE(fInvalid);
            ASSERT_EQ(vchSig.size(), 65u);
            CPubKey recovered;
            // No public key is supplied: it is computed from the message hash and the signature. A
            // signature over another hash would yield a different key or none, so the ID
            // comparison checks message and signer together.
            ASSERT_TRUE(recovered.RecoverCompact(GetSignedMessageHash(strMessage), vchSig));
            EXPECT_EQ(recovered.GetID(), keyID);
            setSigs.insert(strSig);
        }
        EXPECT_GE(setSigs.size(), 1u);
    }

    const std::string strScript = Ok("addredeemscript", Params("51")).get_str();
    const std::string strStranger = CTovisanAddress(RPCMultisigTest::NewKey(true).GetPubKey().GetID()).ToString();
    struct Case {
        std::string strAddress;
        int nCode;
        std::string strMessage;
    };
    // Each row gets one step further: text that is no address, an address of a script, and a key
    // address whose private key the wallet lacks. The last has its own code, -4.
    const Case cases[] = {
        {"nonsense", -3, "Invalid address"},
        {strScript, -3, "Address does not refer to key"},
        {strStranger, -4, "Private key not available"},
    };
    for (const Case& c : cases) {
        const Reply reply = Call("signmessage", Params(c.strAddress, "text"));
        EXPECT_EQ(reply.nCode, c.nCode);
        EXPECT_EQ(reply.strMessage, c.strMessage);
    }
    EXPECT_EQ(Call("signmessage", Params(strAddr, 5)).nCode, -1);

    // Locked: refused before the address is read.
    ASSERT_TRUE(wallet->EncryptStore());
    // The same text gave -3 while the wallet was unlocked; -13 here shows that the lock is checked
    // first.
    const Reply locked = Call("signmessage", Params("nonsense", "text"));
    EXPECT_EQ(locked.nCode, -13);
    EXPECT_EQ(locked.strMessage, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    ASSERT_TRUE(wallet->UnlockStore());
    // The address from the start signs again once the store is unlocked, so locking did not lose
    // its key.
    EXPECT_EQ(Call("signmessage", Params(strAddr, "again")).nCode, 0);
}

} // namespace
