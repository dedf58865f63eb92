/*
 * Tests the in-memory key store, which files private keys under public-key identifiers and redeem
 * scripts under their Hash160. The fixture gives each test a fresh store, filled through the Add
 * calls and read back through the Have and Get calls. Before the test body runs it also records
 * the debug log's length, so that a test can look at just the text logged after that point.
 */
#include "keystore.h"

#include "test/script_test_util.h"
#include "util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <set>
#include <string>

namespace {

using script_test::NewKey;

CScript ScriptOfSize(size_t nSize)
{
    CScript script;
    script.resize(nSize, OP_NOP);
    return script;
}

// Shows how many scripts the store holds.
class CInspectableKeyStore : public CBasicKeyStore
{
public:
    size_t ScriptCount() const { return mapScripts.size(); }
};

// Reads what a test appends to the debug log.
class KeyStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pathLog = GetDataDir(true) / "debug.log";
        // Logged before measuring, because file_size throws when the file does not exist.
        LogPrintf("\n");
        nLogStart = boost::filesystem::file_size(pathLog);
    }

    // Opens the file anew and reads from the recorded offset to its end; binary mode keeps that
    // offset a plain byte count. The result may hold other messages logged since SetUp, so search
    // it rather than compare it whole.
    std::string LogAppended() const
    {
        std::ifstream file(pathLog.string(), std::ios::binary);
        file.seekg((std::streamoff)nLogStart);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    boost::filesystem::path pathLog;
    uintmax_t nLogStart = 0;
    CInspectableKeyStore store;
};

} // namespace

TEST_F(KeyStoreTest, KeysAreFoundByTheirIdentifier)
{
    const CKey key = NewKey(true);
    const CKeyID id = key.GetPubKey().GetID();

    EXPECT_FALSE(store.HaveKey(id));
    EXPECT_TRUE(store.AddKey(key));
    EXPECT_TRUE(store.HaveKey(id));

    CKey keyOut;
    ASSERT_TRUE(store.GetKey(id, keyOut));
    EXPECT_TRUE(keyOut == key);

    CPubKey pubkey;
    ASSERT_TRUE(store.GetPubKey(id, pubkey));
    // Compressed form: one prefix byte and the 32-byte x coordinate.
    EXPECT_EQ(pubkey.size(), 33u);
    EXPECT_TRUE(pubkey == key.GetPubKey());
}

TEST_F(KeyStoreTest, AbsentIdentifierLeavesOutputsUntouched)
{
    const CKey keyKept = NewKey(false);
    // The outputs start with known values, so a failed lookup that wrote to them would show up in
    // the comparisons below.
    CKey keyOut = keyKept;
    CPubKey pubkeyOut = keyKept.GetPubKey();
    CScript scriptOut = ScriptOfSize(3);

    const CKeyID idMissing = NewKey(true).GetPubKey().GetID();
    EXPECT_FALSE(store.GetKey(idMissing, keyOut));
    EXPECT_FALSE(store.GetPubKey(idMissing, pubkeyOut));
    EXPECT_FALSE(store.GetCScript(CScriptID(Hash160(ScriptOfSize(4))), scriptOut));
    EXPECT_TRUE(keyOut == keyKept);
    EXPECT_TRUE(pubkeyOut == keyKept.GetPubKey());
    EXPECT_EQ(scriptOut, ScriptOfSize(3));
}

TEST_F(KeyStoreTest, IdentifierComesFromTheGivenPublicKey)
{
    // A compressed key filed under its uncompressed public key is known only by the
    // uncompressed identifier.
    const CKey key = NewKey(true);
    CPubKey pubkeyFull = key.GetPubKey();
    // Same curve point, but 65 bytes instead of 33, so it hashes to a different identifier.
    ASSERT_TRUE(pubkeyFull.Decompress());
    ASSERT_EQ(pubkeyFull.size(), 65u);

    EXPECT_TRUE(store.AddKeyPubKey(key, pubkeyFull));
    EXPECT_TRUE(store.HaveKey(pubkeyFull.GetID()));
    EXPECT_FALSE(store.HaveKey(key.GetPubKey().GetID()));
    // The public key comes back as filed, so its identifier is the one asked for (coin
    // control sizes a signature by it).
    CPubKey pubkeyOut;
    ASSERT_TRUE(store.GetPubKey(pubkeyFull.GetID(), pubkeyOut));
    EXPECT_TRUE(pubkeyOut == pubkeyFull);
}

TEST_F(KeyStoreTest, SecondKeyUnderOneIdentifierReplacesTheFirst)
{
    const CKey key1 = NewKey(true);
    const CKey key2 = NewKey(true);
    const CPubKey pubkey1 = key1.GetPubKey();

    EXPECT_TRUE(store.AddKeyPubKey(key1, pubkey1));
    // key2 does not belong to pubkey1: the entry follows the public key passed in, and the later
    // private key wins.
    EXPECT_TRUE(store.AddKeyPubKey(key2, pubkey1));

    CKey keyOut;
    ASSERT_TRUE(store.GetKey(pubkey1.GetID(), keyOut));
    EXPECT_TRUE(keyOut == key2);
    std::set<CKeyID> setKeys;
    store.GetKeys(setKeys);
    EXPECT_EQ(setKeys.size(), 1u);
}

TEST_F(KeyStoreTest, GetKeysClearsTheSetFirst)
{
    std::set<CKeyID> setKeys;
    // The store is still empty, so this stray identifier must be gone after the call.
    setKeys.insert(NewKey(true).GetPubKey().GetID());
    store.GetKeys(setKeys);
    EXPECT_TRUE(setKeys.empty());

    const CKey key1 = NewKey(true), key2 = NewKey(false);
    store.AddKey(key1);
    store.AddKey(key2);
    store.GetKeys(setKeys);
    EXPECT_EQ(setKeys, (std::set<CKeyID>{key1.GetPubKey().GetID(), key2.GetPubKey().GetID()}));
}

TEST_F(KeyStoreTest, RedeemScriptsUpToTheElementLimit)
{
    // The limit is inclusive: 520 bytes are stored, 521 are refused with a log line and leave no
    // entry.
    const CScript script520 = ScriptOfSize(520);
    EXPECT_TRUE(store.AddCScript(script520));
    const CScriptID id(Hash160(script520));
    EXPECT_TRUE(store.HaveCScript(id));
    CScript scriptOut;
    ASSERT_TRUE(store.GetCScript(id, scriptOut));
    EXPECT_EQ(scriptOut, script520);

    const CScript script521 = ScriptOfSize(521);
    EXPECT_FALSE(store.AddCScript(script521));
    EXPECT_FALSE(store.HaveCScript(CScriptID(Hash160(script521))));
    EXPECT_NE(LogAppended().find("ERROR: CBasicKeyStore::AddCScript() : redeemScripts > 520 bytes are invalid\n"),
              std::string::npos);
}

TEST_F(KeyStoreTest, SameScriptTwiceKeepsOneEntry)
{
    const CScript script = CScript() << OP_1 << OP_2 << OP_ADD;
    EXPECT_TRUE(store.AddCScript(script));
    // Scripts are filed by hash, so the repeat lands on the existing entry and still reports
    // success.
    EXPECT_TRUE(store.AddCScript(script));
    EXPECT_EQ(store.ScriptCount(), 1u);
    CScript scriptOut;
    ASSERT_TRUE(store.GetCScript(CScriptID(Hash160(script)), scriptOut));
    EXPECT_EQ(scriptOut, script);
}
