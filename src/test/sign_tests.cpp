/*
 * Checks which scripts a key store owns, how inputs are signed, and how partly signed inputs are
 * merged. The tests put some of three fresh keys, and the redeem scripts they need, into a store;
 * what is left out decides which cases fail. SpendPair links a funding transaction to its spender,
 * SignSignature fills in the spender's scriptSig, and Verify then runs the interpreter over the
 * result while Items lists the pushes for comparison. The fixture notes the size of debug.log
 * before each test, so log checks look only at what was written after that.
 */
#include "sign.h"

#include "core.h"
#include "interpreter.h"
#include "test/script_test_util.h"
#include "util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

namespace {

using script_test::NewKey;

typedef std::vector<unsigned char> Bytes;

CScript MultisigScript(int nRequired, const std::vector<CKey>& keys)
{
    std::vector<CPubKey> pubkeys;
    for (const CKey& key : keys)
        pubkeys.push_back(key.GetPubKey());
    CScript script;
    EXPECT_TRUE(script.SetMultisig(nRequired, pubkeys));
    return script;
}

// A transaction with the given outputs and a spender of its output nOut.
struct SpendPair {
    CTransaction txFrom;
    CTransaction txTo;

    SpendPair(const CScript& scriptPubKey, unsigned int nOut = 0)
    {
        txFrom.vin.resize(1);
        txFrom.vout.resize(nOut + 1);
        for (CTxOut& out : txFrom.vout)
            out = CTxOut(1000, CScript() << OP_1);
        txFrom.vout[nOut] = CTxOut(5000, scriptPubKey);
        txTo.vin.resize(1);
        // txFrom must be complete by now: its hash goes into the prevout, and a later change to it
        // would break the link.
        txTo.vin[0].prevout = COutPoint(txFrom.GetHash(), nOut);
        txTo.vout.resize(1);
        txTo.vout[0] = CTxOut(4000, CScript() << OP_1);
    }

    bool Verify(unsigned int nIn = 0) const
    {
        // The output script is found through the input's own prevout.n, so any input that spends
        // txFrom can be checked. The last argument, hash type 0, accepts whichever type the
        // signature carries.
        return VerifyScript(txTo.vin[nIn].scriptSig, txFrom.vout[txTo.vin[nIn].prevout.n].scriptPubKey, txTo, nIn,
                            EVAL_STANDARD_FLAGS, 0);
    }
};

// The items a scriptSig pushes, bottom first.
std::vector<valtype> Items(const CScript& script)
{
    std::vector<valtype> stack;
    // A dummy transaction and no flags are enough, because the scripts given here hold pushes only
    // and reach no signature check.
    EXPECT_TRUE(EvalScript(stack, script, CTransaction(), 0, 0, 0));
    return stack;
}

class SignTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pathLog = GetDataDir(true) / "debug.log";
        // Writing a line first makes sure the file is there, as file_size throws when it is
        // missing.
        LogPrintf("\n");
        nLogStart = boost::filesystem::file_size(pathLog);
    }

    bool Logged(const std::string& str) const
    {
        std::ifstream file(pathLog.string(), std::ios::binary);
        file.seekg((std::streamoff)nLogStart);
        const std::string strLog((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return strLog.find(str) != std::string::npos;
    }

    boost::filesystem::path pathLog;
    uintmax_t nLogStart = 0;

    // gtest builds a new fixture for each test, so these keys are not shared between tests. key2
    // is the uncompressed one.
    const CKey key1 = NewKey(true);
    const CKey key2 = NewKey(false);
    const CKey key3 = NewKey(true);
};

} // namespace

TEST_F(SignTest, OwnershipOfEachForm)
{
    CBasicKeyStore store;
    store.AddKey(key1);
    store.AddKey(key2);

    const CScript multi12 = MultisigScript(2, {key1, key2});
    const CScript multi13 = MultisigScript(2, {key1, key3});
    const CScript p2pkh3 = GetScriptForDestination(key3.GetPubKey().GetID());
    // The store lacks key3 and the redeem script multi13. p2pkh3 is added although its key is
    // missing, to tell a known script from one that can be signed.
    store.AddCScript(multi12);
    store.AddCScript(p2pkh3);

    struct Case {
        const char* pszName;
        CScript script;
        bool fMine;
    };
    const Case cases[] = {
        {"p2pk held", CScript() << key1.GetPubKey() << OP_CHECKSIG, true},
        {"p2pk not held", CScript() << key3.GetPubKey() << OP_CHECKSIG, false},
        {"p2pkh held", GetScriptForDestination(key2.GetPubKey().GetID()), true},
        {"p2pkh not held", p2pkh3, false},
        {"2-of-2 both held", multi12, true},
        {"2-of-2 one held", multi13, false},
        {"p2sh of held multisig", GetScriptForDestination(CScriptID(Hash160(multi12))), true},
        {"p2sh, script known, key not", GetScriptForDestination(CScriptID(Hash160(p2pkh3))), false},
        {"p2sh, script unknown", GetScriptForDestination(CScriptID(Hash160(multi13))), false},
        {"nulldata", CScript() << OP_RETURN, false},
        {"nonstandard", CScript() << OP_NOP, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMine(store, c.script), c.fMine) << c.pszName;

    EXPECT_TRUE(IsMine(store, CTxDestination(key1.GetPubKey().GetID())));
    EXPECT_FALSE(IsMine(store, CTxDestination(key3.GetPubKey().GetID())));
    // A script hash destination counts as own once the redeem script is known, even though key3 is
    // missing; the same output given as a script is refused in the table above.
    EXPECT_TRUE(IsMine(store, CTxDestination(CScriptID(Hash160(p2pkh3)))));
    EXPECT_FALSE(IsMine(store, CTxDestination(CNoDestination())));

    const CPubKey pub1 = key1.GetPubKey(), pub2 = key2.GetPubKey(), pub3 = key3.GetPubKey();
    // The missing key sits between the held ones, so the count of 2 shows that the search goes on
    // past it.
    const std::vector<valtype> vKeys = {Bytes(pub1.begin(), pub1.end()), Bytes(pub3.begin(), pub3.end()),
                                        Bytes(pub2.begin(), pub2.end())};
    EXPECT_EQ(HaveKeys(vKeys, store), 2u);
}

TEST_F(SignTest, AffectedKeysLookThroughRedeemScripts)
{
    CBasicKeyStore store;
    store.AddKey(key1);
    store.AddKey(key3);
    // key2 is not in the store, so of the three keys behind the script hash only the two held ones
    // come back, in script order.
    const CScript multi = MultisigScript(1, {key1, key2, key3});
    store.AddCScript(multi);

    std::vector<CKeyID> vKeys;
    ExtractAffectedKeys(store, GetScriptForDestination(CScriptID(Hash160(multi))), vKeys);
    EXPECT_EQ(vKeys, (std::vector<CKeyID>{key1.GetPubKey().GetID(), key3.GetPubKey().GetID()}));

    vKeys.clear();
    ExtractAffectedKeys(store, CScript() << OP_RETURN, vKeys);
    EXPECT_TRUE(vKeys.empty());
}

TEST_F(SignTest, SignsAndVerifiesEveryStandardForm)
{
    CBasicKeyStore store;
    store.AddKey(key1);
    store.AddKey(key2);
    store.AddKey(key3);
    const CScript multi23 = MultisigScript(2, {key1, key2, key3});
    const CScript p2pkh2 = GetScriptForDestination(key2.GetPubKey().GetID());
    store.AddCScript(multi23);
    store.AddCScript(p2pkh2);

    struct Case {
        const char* pszName;
        CScript scriptPubKey;
        size_t nItems;
        size_t nSigItem;
    };
    // The counts cover each item pushed: 2-of-3 gives the empty item that OP_CHECKMULTISIG takes
    // off, then two signatures, so 3 items with the first signature at 1. Through a script hash
    // the redeem script comes on top, making 4. Without multisig there is no empty item and the
    // signature is at 0.
    const Case cases[] = {
        {"p2pk", CScript() << key1.GetPubKey() << OP_CHECKSIG, 1, 0},
        {"p2pkh compressed", GetScriptForDestination(key1.GetPubKey().GetID()), 2, 0},
        {"p2pkh uncompressed", p2pkh2, 2, 0},
        {"1-of-2", MultisigScript(1, {key3, key1}), 2, 1},
        {"2-of-3", multi23, 3, 1},
        {"p2sh of 2-of-3", GetScriptForDestination(CScriptID(Hash160(multi23))), 4, 1},
        {"p2sh of p2pkh", GetScriptForDestination(CScriptID(Hash160(p2pkh2))), 3, 0},
    };
    for (const Case& c : cases) {
        SpendPair spend(c.scriptPubKey, 1);
        EXPECT_TRUE(SignSignature(store, spend.txFrom, spend.txTo, 0, HASHTYPE_ALL)) << c.pszName;
        EXPECT_TRUE(spend.Verify()) << c.pszName;
        EXPECT_EQ(Items(spend.txTo.vin[0].scriptSig).size(), c.nItems) << c.pszName;
        // Every signature ends with the hash type.
        EXPECT_EQ(Items(spend.txTo.vin[0].scriptSig)[c.nSigItem].back(), HASHTYPE_ALL) << c.pszName;
    }
    EXPECT_TRUE(Logged("SignSignature 100 nHashType = 1\n"));
    EXPECT_TRUE(Logged("SignSignature verifyRet = 1\n"));
}

TEST_F(SignTest, FailuresAreReportedAndLogged)
{
    CBasicKeyStore store;
    store.AddKey(key1);

    // A key the store lacks.
    SpendPair spendMissing(GetScriptForDestination(key3.GetPubKey().GetID()));
    EXPECT_FALSE(SignSignature(store, spendMissing.txFrom, spendMissing.txTo, 0, HASHTYPE_ALL));
    EXPECT_TRUE(Logged("SignSignature Solver error:1 nIn = 0 ,nHashType = 1\n"));

    // A redeem script the store knows, with a key it lacks: the script is still pushed.
    const CScript multi = MultisigScript(2, {key1, key3});
    store.AddCScript(multi);
    SpendPair spendP2SH(GetScriptForDestination(CScriptID(Hash160(multi))));
    EXPECT_FALSE(SignSignature(store, spendP2SH.txFrom, spendP2SH.txTo, 0, HASHTYPE_ALL));
    EXPECT_TRUE(Logged("SignSignature Solver error:2 nIn = 0 ,nHashType = 1\n"));
    // A false result does not mean an unchanged scriptSig: the redeem script has been pushed all
    // the same, and the merging tests below build on such partial results.
    const std::vector<valtype> items = Items(spendP2SH.txTo.vin[0].scriptSig);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), valtype(multi.begin(), multi.end()));

    // Nulldata and nonstandard outputs cannot be signed.
    SpendPair spendNull(CScript() << OP_RETURN);
    EXPECT_FALSE(SignSignature(store, spendNull.txFrom, spendNull.txTo, 0, HASHTYPE_ALL));
}

TEST_F(SignTest, SingleWithoutMatchingOutputStillVerifies)
{
    CBasicKeyStore store;
    store.AddKey(key1);
    const CScript scriptPubKey = GetScriptForDestination(key1.GetPubKey().GetID());

    // Two inputs, one output: input 1 signed SINGLE has no output of its own.
    SpendPair spend(scriptPubKey);
    // The copy spends the same output, so Verify(1) finds the same script. Only one input is
    // checked at a time, so spending it twice does not matter.
    spend.txTo.vin.push_back(spend.txTo.vin[0]);
    ASSERT_EQ(spend.txTo.vout.size(), 1u);
    // With no output 1 the hash to sign is the number one, and signer and interpreter must agree
    // on it.
    EXPECT_TRUE(SignSignature(store, scriptPubKey, spend.txTo, 1, HASHTYPE_SINGLE));
    EXPECT_TRUE(spend.Verify(1));
}

TEST_F(SignTest, CombineMultisigInKeyOrder)
{
    const CScript multi = MultisigScript(2, {key1, key2, key3});
    CBasicKeyStore storeA, storeC;
    storeA.AddKey(key1);
    storeC.AddKey(key3);

    for (bool fP2SH : {false, true}) {
        const CScript scriptPubKey = fP2SH ? GetScriptForDestination(CScriptID(Hash160(multi))) : multi;
        if (fP2SH) {
            storeA.AddCScript(multi);
            storeC.AddCScript(multi);
        }
        SpendPair spend(scriptPubKey);
        CTransaction txA = spend.txTo, txC = spend.txTo;
        // False because only one of the two required signatures can be made, yet the scriptSig
        // holds that one.
        EXPECT_FALSE(SignSignature(storeA, spend.txFrom, txA, 0, HASHTYPE_ALL));
        EXPECT_FALSE(SignSignature(storeC, spend.txFrom, txC, 0, HASHTYPE_ALL));
        // Item 0 is the empty one for OP_CHECKMULTISIG, so the signature is item 1.
        const valtype sigA = Items(txA.vin[0].scriptSig)[1];
        const valtype sigC = Items(txC.vin[0].scriptSig)[1];

        // Either order of the inputs gives the signatures in key order.
        for (bool fSwap : {false, true}) {
            const CScript& s1 = fSwap ? txC.vin[0].scriptSig : txA.vin[0].scriptSig;
            const CScript& s2 = fSwap ? txA.vin[0].scriptSig : txC.vin[0].scriptSig;
            spend.txTo.vin[0].scriptSig = CombineSignatures(scriptPubKey, spend.txTo, 0, s1, s2);
            // key1 comes before key3 in the script, and OP_CHECKMULTISIG walks keys and signatures
            // in the same order, so the reverse would not verify. key2 did not sign and leaves no
            // gap.
            std::vector<valtype> expected = {valtype(), sigA, sigC};
            if (fP2SH)
                expected.push_back(valtype(multi.begin(), multi.end()));
            EXPECT_EQ(Items(spend.txTo.vin[0].scriptSig), expected) << fP2SH << fSwap;
            EXPECT_TRUE(spend.Verify()) << fP2SH << fSwap;
        }

        // One signature in all: for bare multisig it takes its key's place and a
        // placeholder fills the rest; a pay-to-script-hash input that is merged with an
        // empty one is kept as it is.
        const CScript merged = CombineSignatures(scriptPubKey, spend.txTo, 0, txC.vin[0].scriptSig, CScript());
        if (fP2SH)
            EXPECT_EQ(merged, txC.vin[0].scriptSig);
        else
            EXPECT_EQ(Items(merged), (std::vector<valtype>{valtype(), sigC, valtype()}));
        // A scriptSig with only the placeholder and the redeem script merges the same way.
        const CScript mergedPartial =
            CombineSignatures(scriptPubKey, spend.txTo, 0, txC.vin[0].scriptSig,
                              fP2SH ? (CScript() << OP_0 << OP_0 << valtype(multi.begin(), multi.end()))
                                    : (CScript() << OP_0 << OP_0));
        // Two signatures are required, so there are two slots, filled from the front: sigC takes
        // the first although key3 is the third key, and an empty item fills the second.
        std::vector<valtype> expected = {valtype(), sigC, valtype()};
        if (fP2SH)
            expected.push_back(valtype(multi.begin(), multi.end()));
        EXPECT_EQ(Items(mergedPartial), expected) << fP2SH;
    }
}

TEST_F(SignTest, CombineSingleKeyFormsKeepsTheSignedOne)
{
    CBasicKeyStore store;
    store.AddKey(key1);
    const CScript scriptPubKey = GetScriptForDestination(key1.GetPubKey().GetID());
    SpendPair spend(scriptPubKey);
    ASSERT_TRUE(SignSignature(store, spend.txFrom, spend.txTo, 0, HASHTYPE_ALL));
    const CScript signedSig = spend.txTo.vin[0].scriptSig;

    EXPECT_EQ(CombineSignatures(scriptPubKey, spend.txTo, 0, CScript(), signedSig), signedSig);
    EXPECT_EQ(CombineSignatures(scriptPubKey, spend.txTo, 0, signedSig, CScript()), signedSig);
    // A script with just an empty item counts as unsigned, the same as an empty script.
    EXPECT_EQ(CombineSignatures(scriptPubKey, spend.txTo, 0, CScript() << OP_0, signedSig), signedSig);

    // Nonstandard: the one with more items, the first on a tie.
    const CScript a = CScript() << Bytes(1, 7);
    const CScript b = CScript() << Bytes(1, 8) << Bytes(1, 9);
    EXPECT_EQ(CombineSignatures(CScript() << OP_NOP, spend.txTo, 0, a, b), b);
    EXPECT_EQ(CombineSignatures(CScript() << OP_NOP, spend.txTo, 0, a, CScript() << Bytes(1, 6)), a);
}

TEST_F(SignTest, PushAllUsesShortestPushes)
{
    // An empty item becomes OP_0, and a list without items gives an empty script.
    EXPECT_EQ(PushAll({valtype(), valtype(2, 0xAB)}), CScript() << OP_0 << Bytes(2, 0xAB));
    EXPECT_TRUE(PushAll({}).empty());
}
