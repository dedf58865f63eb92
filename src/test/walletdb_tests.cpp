// The wallet file's records: every record type byte for byte as Berkeley DB's own dump
// tool shows it, the writers' overwrite rules and write counter, accounting entries and
// their listing order, records that survive a killed writer, and salvage of damaged
// copies.
#include "walletdb.h"

#include "base58.h"
#include "core.h"
#include "crypter.h"
#include "hash.h"
#include "key.h"
#include "script.h"
#include "test/db_test_util.h"
#include "test/failing_writes.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "test/wallettx_test_util.h"
#include "uint256.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"
#include "wallet.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace db_test;
namespace fs = boost::filesystem;

namespace {

class WalletDBTest : public DBTestingSetup
{
};

class WalletDBCrashTest : public DBTestingSetup
{
protected:
    WalletDBCrashTest() : DBTestingSetup(/*fPreferTmpfs=*/true) {}

    // An empty wallet file "template.dat", detached, with the environment closed again:
    // the trials start from copies of it and spend their time writing records.
    bool MakeTemplate()
    {
        { CWalletDB walletdb("template.dat", "cr+"); }
        bitdb.Flush(true);
        const bool fClosed = !bitdb.fEnvOpen;
        ResetBitdbForTests();
        return fClosed;
    }

    // The data directories "trial<n>" of the trials nFirst to nFirst + nCount - 1, each
    // with a copy of the template as its wallet file.
    std::vector<fs::path> TrialDirs(int nFirst, int nCount) const
    {
        std::vector<fs::path> vDirs;
        for (int nTrial = nFirst; nTrial < nFirst + nCount; nTrial++) {
            vDirs.push_back(PathOf(strprintf("trial%d", nTrial)));
            fs::create_directories(vDirs.back());
            fs::copy_file(PathOf("template.dat"), vDirs.back() / "wallet.dat");
        }
        return vDirs;
    }
};

template <typename T>
std::string SerHex(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << obj;
    return HexStr(ss.begin(), ss.end());
}

std::string LE64(uint64_t n)
{
    std::string str;
    for (int i = 0; i < 8; i++)
        str += strprintf("%02x", (unsigned int)((n >> (8 * i)) & 0xff));
    return str;
}


CAccountingEntry MakeEntry(const std::string& strAccount, int64_t nAmount, int64_t nOrderIndex = -1)
{
    CAccountingEntry entry;
    entry.strAccountName = strAccount;
    entry.nAmountMoved = nAmount;
    entry.nEntryTime = 1546400000;
    entry.strOtherAccountName = "other";
    entry.strEntryComment = "abcd";
    entry.nOrderIndex = nOrderIndex;
    return entry;
}

std::string DoubleSHA256Hex(const std::vector<unsigned char>& vch)
{
    unsigned char h1[SHA256_DIGEST_LENGTH], h2[SHA256_DIGEST_LENGTH];
    SHA256(vch.data(), vch.size(), h1);
    SHA256(h1, sizeof(h1), h2);
    return HexStr(h2, h2 + sizeof(h2));
}

} // namespace

TEST_F(WalletDBTest, EveryRecordTypeInItsExactBytes)
{
    // An uncompressed key: 65 bytes public, 279 private (a three-byte length). A secret
    // that starts with a zero byte is written shorter; draw again then.
    CKey key;
    do {
        key.MakeNewKey(false);
    } while (key.GetPrivKey().size() != 279);
    const CPubKey pubkey = key.GetPubKey();
    const CPrivKey privkey = key.GetPrivKey();
    const std::string strPub = "41" + HexStr(pubkey.begin(), pubkey.end());
    CKey key2;
    key2.MakeNewKey(true);
    const CPubKey pubkey2 = key2.GetPubKey();
    const std::string strPub2 = "21" + HexStr(pubkey2.begin(), pubkey2.end());

    const CWalletTx wtx = NumberedTx(1);
    const uint256 hashTx = wtx.GetHash();
    CMasterKey kMasterKey;
    kMasterKey.vchEncryptedKey.assign(48, 0x11);
    kMasterKey.vchKeySalt.assign(8, 0x22);
    kMasterKey.nDeriveMethod = 0;
    kMasterKey.nDeriveIterations = 25000;
    const CScript script = CScript() << OP_TRUE;
    const uint160 hashScript = Hash160(script.begin(), script.end());
    CKeyPool keypool(pubkey);
    keypool.nTime = 1546400001;
    CAccount account;
    account.vchPubKey = pubkey;
    const CBlockLocator locator(std::vector<uint256>{uint256(0xaa), uint256(0xbb)});

    {
        CWalletDB walletdb("wallet.dat", "cr+");
        ASSERT_TRUE(walletdb.WriteName("QAddr", "label"));
        ASSERT_TRUE(walletdb.WriteTx(hashTx, wtx));
        ASSERT_TRUE(walletdb.WriteAccountingEntry(258, MakeEntry("acct", -5000, 5)));
        ASSERT_TRUE(walletdb.WriteAccount("acct", account));
        ASSERT_TRUE(walletdb.WriteKey(pubkey, privkey, CKeyMetadata(1546300000)));
        ASSERT_TRUE(walletdb.WriteCryptedKey(pubkey2, std::vector<unsigned char>(48, 0x33), CKeyMetadata(0)));
        ASSERT_TRUE(walletdb.WriteMasterKey(1, kMasterKey));
        ASSERT_TRUE(walletdb.WriteCScript(hashScript, script));
        ASSERT_TRUE(walletdb.WritePool(7, keypool));
        ASSERT_TRUE(walletdb.WriteDefaultKey(pubkey));
        ASSERT_TRUE(walletdb.WriteBestBlock(locator));
        ASSERT_TRUE(walletdb.WriteOrderPosNext(300));
        ASSERT_TRUE(walletdb.WriteMinVersion(60000));
    }
    bitdb.Flush(false);
    ASSERT_EQ(VerifyWithTool(PathOf("wallet.dat")), 0);

    std::vector<unsigned char> vchKeyPair(pubkey.begin(), pubkey.end());
    vchKeyPair.insert(vchKeyPair.end(), privkey.begin(), privkey.end());
    ASSERT_EQ(privkey.size(), 279u);

    std::map<std::string, std::string> mapExpected = {
        {"046e616d65" "055141646472", "056c6162656c"},
        {"027478" + HexStr(hashTx.begin(), hashTx.end()), SerHex(wtx)},
        {"07616365" "6e747279" "0461636374" "0201000000000000",
         "64710200" + LE64((uint64_t)-5000) + LE64(1546400000) + "056f74686572" + "0a" "61626364" "00" "01016e0135"},
        {"03616363" "0461636374", "64710200" + strPub},
        {"076b65796d657461" + strPub, "01000000" + LE64(1546300000)},
        {"036b6579" + strPub, "fd1701" + HexStr(privkey.begin(), privkey.end()) + DoubleSHA256Hex(vchKeyPair)},
        {"076b65796d657461" + strPub2, "01000000" + LE64(0)},
        {"04636b6579" + strPub2, "30" + std::string(96, '3')},
        {"046d6b6579" "01000000", "30" + std::string(96, '1') + "08" + std::string(16, '2') + "00000000" "a8610000" "00"},
        {"0763736372697074" + HexStr(hashScript.begin(), hashScript.end()), "0151"},
        {"04706f6f6c" "0700000000000000", "64710200" + LE64(1546400001) + strPub},
        {"0a64656661756c746b6579", strPub},
        {"09626573746" "26c6f636b", "64710200" "02" "aa" + std::string(62, '0') + "bb" + std::string(62, '0')},
        {"0c6f72646572706f736e657874", "2c01000000000000"},
        {"0776657273696f6e", "64710200"},
        {"0a6d696e76657273696f6e", "60ea0000"},
    };
    std::map<std::string, std::string> mapDumped;
    for (const auto& record : DumpWithTool(PathOf("wallet.dat")))
        mapDumped.insert(record);
    EXPECT_EQ(mapDumped, mapExpected);

    // The two key sizes the format fixes.
    EXPECT_EQ(("027478" + HexStr(hashTx.begin(), hashTx.end())).size(), 2u * 35);
    EXPECT_EQ(std::string("04706f6f6c" "0700000000000000").size(), 2u * 13);
    // The stored transaction reads back as written.
    CWalletDB walletdb("wallet.dat");
    CWalletTx wtxRead;
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("tx"), hashTx), wtxRead));
    EXPECT_EQ(SerHex(wtxRead), SerHex(wtx));
}

TEST_F(WalletDBTest, OverwriteRulesOfTheWriters)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pubkey = key.GetPubKey();
    CWalletDB walletdb("wallet.dat", "cr+");

    // A key whose metadata exists is refused, and no "key" record is written.
    ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("keymeta"), pubkey), CKeyMetadata(5)));
    EXPECT_FALSE(walletdb.WriteKey(pubkey, key.GetPrivKey(), CKeyMetadata(6)));
    EXPECT_FALSE(walletdb.Exists(std::make_pair(std::string("key"), pubkey)));
    CKeyMetadata meta;
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("keymeta"), pubkey), meta));
    EXPECT_EQ(meta.nCreationTime, 5);

    // Encrypting a plain key replaces its metadata and leaves no plain record behind.
    CKey key2;
    key2.MakeNewKey(false);
    const CPubKey pubkey2 = key2.GetPubKey();
    ASSERT_TRUE(walletdb.WriteKey(pubkey2, key2.GetPrivKey(), CKeyMetadata(10)));
    ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("wkey"), pubkey2), std::string("legacy")));
    EXPECT_TRUE(walletdb.WriteCryptedKey(pubkey2, std::vector<unsigned char>(48, 1), CKeyMetadata(20)));
    EXPECT_FALSE(walletdb.Exists(std::make_pair(std::string("key"), pubkey2)));
    EXPECT_FALSE(walletdb.Exists(std::make_pair(std::string("wkey"), pubkey2)));
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("keymeta"), pubkey2), meta));
    EXPECT_EQ(meta.nCreationTime, 20);
    // ... and refuses to replace the encrypted key; with nothing to erase it succeeds.
    EXPECT_FALSE(walletdb.WriteCryptedKey(pubkey2, std::vector<unsigned char>(48, 2), CKeyMetadata(30)));
    std::vector<unsigned char> vchCrypted;
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("ckey"), pubkey2), vchCrypted));
    EXPECT_EQ(vchCrypted, std::vector<unsigned char>(48, 1));
    EXPECT_TRUE(walletdb.WriteCryptedKey(key.GetPubKey(), std::vector<unsigned char>(48, 3), CKeyMetadata(40)));

    // A stored script stays.
    const CScript script1 = CScript() << OP_TRUE;
    const CScript script2 = CScript() << OP_DUP;
    EXPECT_TRUE(walletdb.WriteCScript(uint160(9), script1));
    EXPECT_FALSE(walletdb.WriteCScript(uint160(9), script2));
    CScript scriptRead;
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("cscript"), uint160(9)), scriptRead));
    EXPECT_EQ(scriptRead, script1);

    // Erasing what is not there succeeds.
    EXPECT_TRUE(walletdb.EraseName("nobody"));
    EXPECT_TRUE(walletdb.EraseTx(uint256(12345)));
    EXPECT_TRUE(walletdb.ErasePool(99));

    // Reads of what is not there.
    CAccount account;
    account.vchPubKey = pubkey;
    EXPECT_FALSE(walletdb.ReadAccount("none", account));
    EXPECT_FALSE(account.vchPubKey.IsValid());
    CKeyPool keypool;
    EXPECT_FALSE(walletdb.ReadPool(1, keypool));
    CBlockLocator locator;
    EXPECT_FALSE(walletdb.ReadBestBlock(locator));

    // And of what is.
    account.vchPubKey = pubkey;
    ASSERT_TRUE(walletdb.WriteAccount("acct", account));
    CAccount accountRead;
    EXPECT_TRUE(walletdb.ReadAccount("acct", accountRead));
    EXPECT_EQ(accountRead.vchPubKey, pubkey);
    CKeyPool keypoolIn(pubkey);
    ASSERT_TRUE(walletdb.WritePool(1, keypoolIn));
    EXPECT_TRUE(walletdb.ReadPool(1, keypool));
    EXPECT_EQ(keypool.vchPubKey, pubkey);
    EXPECT_EQ(keypool.nTime, keypoolIn.nTime);
    EXPECT_TRUE(walletdb.ErasePool(1));
    EXPECT_FALSE(walletdb.ReadPool(1, keypool));
    const CBlockLocator locatorIn(std::vector<uint256>{uint256(1), uint256(2), uint256(3)});
    ASSERT_TRUE(walletdb.WriteBestBlock(locatorIn));
    EXPECT_TRUE(walletdb.ReadBestBlock(locator));
    EXPECT_EQ(locator.vBlockHashes, locatorIn.vBlockHashes);
}

TEST_F(WalletDBTest, UndecodableRecordsReadAsFalse)
{
    CWalletDB walletdb("wallet.dat", "cr+");
    // Each value one byte short of what its record needs.
    const std::string strTx = SerHex(NumberedTx(1));
    ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("pool"), (int64_t)1), RawBytes("64710200" + LE64(1).substr(2))));
    ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("acc"), std::string("a")), RawBytes("64710200" "21" + std::string(64, '2'))));
    ASSERT_TRUE(walletdb.Write(std::string("bestblock"), RawBytes("64710200" "01" + std::string(62, '0'))));
    ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("tx"), uint256(1)), RawBytes(strTx.substr(0, strTx.size() - 2))));
    CKeyPool keypool;
    EXPECT_FALSE(walletdb.ReadPool(1, keypool));
    CAccount account;
    EXPECT_FALSE(walletdb.ReadAccount("a", account));
    CBlockLocator locator;
    EXPECT_FALSE(walletdb.ReadBestBlock(locator));
    CWalletTx wtx;
    EXPECT_FALSE(walletdb.Read(std::make_pair(std::string("tx"), uint256(1)), wtx));
    // The whole value reads.
    ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("tx"), uint256(1)), RawBytes(strTx)));
    EXPECT_TRUE(walletdb.Read(std::make_pair(std::string("tx"), uint256(1)), wtx));
}

TEST_F(WalletDBTest, WriteCounter)
{
    CKey key;
    key.MakeNewKey(true);
    CWalletDB walletdb("wallet.dat", "cr+");
    const CWalletTx wtx = NumberedTx(1);

    struct Writer {
        const char* pszName;
        std::function<bool()> write;
        bool fCounts;
    };
    const Writer writers[] = {
        {"WriteName", [&] { return walletdb.WriteName("a", "b"); }, true},
        {"EraseName", [&] { return walletdb.EraseName("missing"); }, true},
        {"WriteTx", [&] { return walletdb.WriteTx(wtx.GetHash(), wtx); }, true},
        {"EraseTx", [&] { return walletdb.EraseTx(uint256(77)); }, true},
        {"WriteKey", [&] { return walletdb.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)); }, true},
        // A refused write counts too.
        {"WriteKey again", [&] { return !walletdb.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)); }, true},
        {"WriteCryptedKey", [&] { return walletdb.WriteCryptedKey(key.GetPubKey(), {1, 2}, CKeyMetadata(1)); }, true},
        {"WriteMasterKey", [&] { return walletdb.WriteMasterKey(1, CMasterKey()); }, true},
        {"WriteCScript", [&] { return walletdb.WriteCScript(uint160(1), CScript() << OP_TRUE); }, true},
        {"WriteBestBlock", [&] { return walletdb.WriteBestBlock(CBlockLocator()); }, true},
        {"WriteOrderPosNext", [&] { return walletdb.WriteOrderPosNext(1); }, true},
        {"WriteDefaultKey", [&] { return walletdb.WriteDefaultKey(key.GetPubKey()); }, true},
        {"WritePool", [&] { return walletdb.WritePool(1, CKeyPool(key.GetPubKey())); }, true},
        {"ErasePool", [&] { return walletdb.ErasePool(1); }, true},
        {"WriteMinVersion", [&] { return walletdb.WriteMinVersion(60000); }, false},
        {"WriteAccount", [&] { return walletdb.WriteAccount("a", CAccount()); }, false},
        {"WriteAccountingEntry", [&] { return walletdb.WriteAccountingEntry(MakeEntry("a", 1)); }, false},
        {"WriteAccountingEntry numbered", [&] { return walletdb.WriteAccountingEntry(5, MakeEntry("a", 1)); }, false},
        {"WriteVersion", [&] { return walletdb.WriteVersion(CLIENT_VERSION); }, false},
        {"ReadBestBlock", [&] { CBlockLocator l; return walletdb.ReadBestBlock(l); }, false},
        {"ReadPool", [&] { CKeyPool k; return !walletdb.ReadPool(1, k); }, false},
    };
    for (const Writer& writer : writers) {
        const unsigned int nBefore = nWalletDBUpdated;
        EXPECT_TRUE(writer.write()) << writer.pszName;
        EXPECT_EQ(nWalletDBUpdated - nBefore, writer.fCounts ? 1u : 0u) << writer.pszName;
    }
}

TEST_F(WalletDBTest, ConcurrentWritersLoseNoWriteAndNoCount)
{
    { CWalletDB walletdb("wallet.dat", "cr+"); }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            CWalletDB walletdb("wallet.dat");
            for (int i = 0; i < 250; i++)
                EXPECT_TRUE(walletdb.WriteName(strprintf("t%d-%d", t, i), "x"));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nWalletDBUpdated, 1000u);
    // Writers whose page locks crossed were undone and run again: no write is lost.
    CWalletDB walletdb("wallet.dat", "r");
    std::string strLabel;
    for (int t = 0; t < 4; t++)
        for (int i = 0; i < 250; i++)
            EXPECT_TRUE(walletdb.Read(std::make_pair(std::string("name"), strprintf("t%d-%d", t, i)), strLabel)) << t << " " << i;
}

namespace {

// A wallet of the file, loaded; fails the test when the load does not succeed whole.
std::unique_ptr<CWallet> LoadedWalletOf(const std::string& strFile)
{
    auto pwallet = std::make_unique<CWallet>(strFile);
    bool fFirstRun = false;
    EXPECT_EQ(pwallet->LoadWallet(fFirstRun), WALLET_LOAD_OK) << strFile;
    return pwallet;
}

} // namespace

// Each write of a key's records refused in turn, the transaction's commit last: the file
// keeps what it had (no metadata without its key, an encrypted key's plain record still
// there). Then the same key goes in whole, and a wallet loads it with its metadata.
TEST_F(WalletDBTest, AKeysRecordsGoInTogetherOrNotAtAll)
{
    struct Writer {
        const char* pszFile;
        // The records written or erased, then the commit.
        int nWrites;
        std::function<bool(CWalletDB&, const CKey&)> write;
    };
    const std::vector<unsigned char> vchCrypted(48, 7);
    const Writer writers[] = {
        {"key.dat", 3,
         [](CWalletDB& db, const CKey& key) { return db.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(100)); }},
        {"newkey.dat", 3,
         [](CWalletDB& db, const CKey& key) { return db.WriteNewKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(100)); }},
        {"ckey.dat", 5,
         [&](CWalletDB& db, const CKey& key) { return db.WriteCryptedKey(key.GetPubKey(), vchCrypted, CKeyMetadata(100)); }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.pszFile);
        CKey key;
        key.MakeNewKey(true);
        {
            CWalletDB walletdb(writer.pszFile, "cr+");
            // The key an encryption replaces is there in the clear.
            if (std::string(writer.pszFile) == "ckey.dat") {
                ASSERT_TRUE(walletdb.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(50)));
            }
        }
        for (int nAfter = 0; nAfter < writer.nWrites; nAfter++) {
            SCOPED_TRACE(nAfter);
            const auto vRecordsBefore = RecordsDetached(writer.pszFile);
            {
                CWalletDB walletdb(writer.pszFile);
                EXPECT_FALSE(WithWritesFailingAfter(nAfter, [&] { return writer.write(walletdb, key); }));
                EXPECT_FALSE(walletdb.HasActiveTxn());
            }
            EXPECT_TRUE(RecordsDetached(writer.pszFile) == vRecordsBefore);
        }
        {
            CWalletDB walletdb(writer.pszFile);
            EXPECT_TRUE(writer.write(walletdb, key));
        }
        bitdb.Flush(false);
        const std::unique_ptr<CWallet> pwallet = LoadedWalletOf(writer.pszFile);
        LOCK(pwallet->cs_wallet);
        EXPECT_TRUE(pwallet->HaveKey(key.GetPubKey().GetID()));
        EXPECT_EQ(pwallet->mapMetadata[key.GetPubKey().GetID()].nCreationTime, 100);
        // As many keys as metadata records: the loader finds none without its key.
        EXPECT_EQ(pwallet->nFirstKeyTime, 100);
    }
}

// Metadata without its key, as a writer killed between the two records once left: the
// writer of a key the wallet adds replaces it (WriteKey still refuses), but metadata
// beside the key in any form keeps refusing the key and stays as it was.
TEST_F(WalletDBTest, MetadataLeftWithoutItsKeyGivesWayToTheKey)
{
    struct Case {
        const char* pszBeside; // null: nothing
        bool fReplaced;
    };
    const Case cases[] = {{nullptr, true}, {"key", false}, {"ckey", false}, {"wkey", false}};
    CWalletDB walletdb("wallet.dat", "cr+");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszBeside ? c.pszBeside : "nothing");
        CKey key;
        key.MakeNewKey(true);
        const CPubKey pubkey = key.GetPubKey();
        const auto keyMeta = std::make_pair(std::string("keymeta"), pubkey);
        ASSERT_TRUE(walletdb.Write(keyMeta, CKeyMetadata(5)));
        if (c.pszBeside) {
            ASSERT_TRUE(walletdb.Write(std::make_pair(std::string(c.pszBeside), pubkey), std::string("beside")));
        }
        EXPECT_FALSE(walletdb.WriteKey(pubkey, key.GetPrivKey(), CKeyMetadata(6)));
        EXPECT_EQ(walletdb.WriteNewKey(pubkey, key.GetPrivKey(), CKeyMetadata(6)), c.fReplaced);
        CKeyMetadata meta;
        ASSERT_TRUE(walletdb.Read(keyMeta, meta));
        EXPECT_EQ(meta.nCreationTime, c.fReplaced ? 6 : 5);
        if (!c.pszBeside || std::string(c.pszBeside) != "key") {
            EXPECT_EQ(walletdb.Exists(std::make_pair(std::string("key"), pubkey)), c.fReplaced);
        }
        if (c.pszBeside) {
            std::string strBeside;
            ASSERT_TRUE(walletdb.Read(std::make_pair(std::string(c.pszBeside), pubkey), strBeside));
            EXPECT_EQ(strBeside, "beside");
        }
        EXPECT_FALSE(walletdb.HasActiveTxn());
    }
}

// A wallet file damaged that way loads (with every block to rescan, since a key's
// time is missing); adding the key again writes it, and the next load finds key and
// metadata matched.
TEST_F(WalletDBTest, AWalletWithMetadataLeftWithoutItsKeyTakesTheKeyAgain)
{
    CKey key, keyOther;
    key.MakeNewKey(true);
    keyOther.MakeNewKey(true);
    {
        CWalletDB walletdb("wallet.dat", "cr+");
        ASSERT_TRUE(walletdb.WriteKey(keyOther.GetPubKey(), keyOther.GetPrivKey(), CKeyMetadata(300)));
        ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("keymeta"), key.GetPubKey()), CKeyMetadata(200)));
    }
    bitdb.Flush(false);
    {
        const std::unique_ptr<CWallet> pwallet = LoadedWalletOf("wallet.dat");
        LOCK(pwallet->cs_wallet);
        EXPECT_EQ(pwallet->nFirstKeyTime, 1);
        EXPECT_FALSE(pwallet->HaveKey(key.GetPubKey().GetID()));
        EXPECT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
    }
    bitdb.Flush(false);
    const std::unique_ptr<CWallet> pwallet = LoadedWalletOf("wallet.dat");
    LOCK(pwallet->cs_wallet);
    CKey keyRead;
    ASSERT_TRUE(pwallet->GetKey(key.GetPubKey().GetID(), keyRead));
    EXPECT_TRUE(keyRead.GetPubKey() == key.GetPubKey());
    EXPECT_EQ(pwallet->nFirstKeyTime, 200);
}

// A key whose records the file refuses (the first, the second, the commit) is not held
// either, so adding it again writes it rather than finding it present; the next load
// has it.
TEST_F(WalletDBTest, AKeyTheFileRefusesIsNotHeldAndIsAddedAgain)
{
    { CWalletDB walletdb("wallet.dat", "cr+"); }
    CWallet wallet("wallet.dat");
    CKey key;
    key.MakeNewKey(true);
    const CKeyID keyid = key.GetPubKey().GetID();
    {
        LOCK(wallet.cs_wallet);
        wallet.mapMetadata[keyid] = CKeyMetadata(400);
        for (int nAfter = 0; nAfter < 3; nAfter++) {
            SCOPED_TRACE(nAfter);
            EXPECT_FALSE(WithWritesFailingAfter(nAfter, [&] { return wallet.AddKeyPubKey(key, key.GetPubKey()); }));
            EXPECT_FALSE(wallet.HaveKey(keyid));
            CWalletDB walletdb("wallet.dat", "r");
            EXPECT_FALSE(walletdb.Exists(std::make_pair(std::string("keymeta"), key.GetPubKey())));
            EXPECT_FALSE(walletdb.Exists(std::make_pair(std::string("key"), key.GetPubKey())));
        }
        EXPECT_TRUE(wallet.AddKeyPubKey(key, key.GetPubKey()));
        EXPECT_TRUE(wallet.HaveKey(keyid));
        // A key held already stays held when the file refuses it again.
        EXPECT_FALSE(WithWritesFailingAfter(0, [&] { return wallet.AddKeyPubKey(key, key.GetPubKey()); }));
        EXPECT_TRUE(wallet.HaveKey(keyid));
    }
    bitdb.Flush(false);
    const std::unique_ptr<CWallet> pwallet = LoadedWalletOf("wallet.dat");
    LOCK(pwallet->cs_wallet);
    EXPECT_TRUE(pwallet->HaveKey(keyid));
    EXPECT_EQ(pwallet->nFirstKeyTime, 400);
}

TEST_F(WalletDBTest, AccountingEntryStoredForms)
{
    struct Case {
        CAccountingEntry entry;
        std::string strCommentFieldHex;
    };
    CAccountingEntry entryValues = MakeEntry("a", 1, 5);
    entryValues.mapEntryValues["z"] = "9";
    CAccountingEntry entryExtra = MakeEntry("a", 1, -1);
    entryExtra.vExtraBytes = {'x', 'y'};
    const Case cases[] = {
        // Position 5: the comment, a zero byte, the map {"n": "5"}, nothing more.
        {MakeEntry("a", 1, 5), "0a" "61626364" "00" "01" "016e" "0135"},
        // No position, no values, no extra bytes: the comment alone.
        {MakeEntry("a", 1, -1), "04" "61626364"},
        {entryValues, "0e" "61626364" "00" "02" "016e" "0135" "017a" "0139"},
        {entryExtra, "08" "61626364" "00" "00" "7879"},
    };
    for (const Case& c : cases) {
        const std::string strHex = SerHex(c.entry);
        const std::string strHead = "64710200" + LE64(1) + LE64(1546400000) + "056f74686572";
        EXPECT_EQ(strHex, strHead + c.strCommentFieldHex);

        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << c.entry;
        CAccountingEntry entryRead;
        ss >> entryRead;
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(entryRead.strEntryComment, "abcd");
        EXPECT_EQ(entryRead.nOrderIndex, c.entry.nOrderIndex);
        EXPECT_EQ(entryRead.mapEntryValues, c.entry.mapEntryValues);
        EXPECT_EQ(entryRead.vExtraBytes, c.entry.vExtraBytes);
        EXPECT_EQ(entryRead.nAmountMoved, 1);
        EXPECT_EQ(entryRead.nEntryTime, 1546400000);
        EXPECT_EQ(entryRead.strOtherAccountName, "other");
        EXPECT_EQ(SerHex(entryRead), strHex);
    }

    // Hashing leaves the version out.
    CDataStream ssHash(STREAM_HASH, CLIENT_VERSION);
    ssHash << MakeEntry("a", 1, -1);
    EXPECT_EQ(HexStr(ssHash.begin(), ssHash.end()), LE64(1) + LE64(1546400000) + "056f74686572" "0461626364");

    // A comment of the user's own with a zero byte in it is cut there, and what follows
    // is taken for packed values.
    CAccountingEntry entry = MakeEntry("a", 1, -1);
    entry.strEntryComment = std::string("ab\0\x01\x01n\x01" "7", 8);
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << entry;
    CAccountingEntry entryRead;
    ss >> entryRead;
    EXPECT_EQ(entryRead.strEntryComment, "ab");
    EXPECT_EQ(entryRead.nOrderIndex, 7);

    // A packed part that does not decode makes the read fail.
    entry.strEntryComment = std::string("ab\0\x05", 4);
    CDataStream ssBad(STREAM_DISK, CLIENT_VERSION);
    ssBad << entry;
    EXPECT_THROW(ssBad >> entryRead, std::ios_base::failure);
}

TEST_F(WalletDBTest, AccountingEntriesListedInKeyOrder)
{
    CWalletDB walletdb("wallet.dat", "cr+");
    for (const char* psz : {"b", "ab", "a"})
        ASSERT_TRUE(walletdb.WriteAccountingEntry(MakeEntry(psz, 100)));
    ASSERT_TRUE(walletdb.WriteAccountingEntry(MakeEntry("a", -30)));
    EXPECT_EQ(nAccountingEntryNumber, 4u);
    // Records on either side of the entries.
    ASSERT_TRUE(walletdb.WriteName("x", "y"));
    ASSERT_TRUE(walletdb.WriteAccount("a", CAccount()));

    std::list<CAccountingEntry> entries;
    walletdb.ListAccountCreditDebit("a", entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().strAccountName, "a");
    EXPECT_EQ(entries.front().nEntryNumber, 3u);
    EXPECT_EQ(entries.front().nAmountMoved, 100);
    EXPECT_EQ(entries.back().nEntryNumber, 4u);
    EXPECT_EQ(walletdb.GetAccountCreditDebit("a"), 70);

    // Every account: shorter names first (the length byte leads), then by name.
    entries.clear();
    walletdb.ListAccountCreditDebit("*", entries);
    std::string strOrder;
    for (const CAccountingEntry& entry : entries)
        strOrder += entry.strAccountName + ":" + strprintf("%d", entry.nEntryNumber) + " ";
    EXPECT_EQ(strOrder, "a:3 a:4 b:1 ab:2 ");

    entries.clear();
    walletdb.ListAccountCreditDebit("c", entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(walletdb.GetAccountCreditDebit("c"), 0);
    EXPECT_EQ(walletdb.GetAccountCreditDebit("ab"), 100);

    // Listing appends.
    entries.assign(1, MakeEntry("q", 1));
    walletdb.ListAccountCreditDebit("b", entries);
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(WalletDBTest, EntryNumbersInByteOrder)
{
    CWalletDB walletdb("wallet.dat", "cr+");
    ASSERT_TRUE(walletdb.TxnBegin());
    for (int i = 1; i <= 300; i++)
        ASSERT_TRUE(walletdb.WriteAccountingEntry(MakeEntry("acct", i)));
    ASSERT_TRUE(walletdb.TxnCommit());
    std::list<CAccountingEntry> entries;
    walletdb.ListAccountCreditDebit("acct", entries);
    ASSERT_EQ(entries.size(), 300u);
    // Little-endian numbers: 256 (00 01 ..) comes before 1 (01 00 ..).
    std::vector<uint64_t> vNumbers;
    for (const CAccountingEntry& entry : entries)
        vNumbers.push_back(entry.nEntryNumber);
    EXPECT_EQ(vNumbers[0], 256u);
    EXPECT_EQ(vNumbers[1], 1u);
    const auto it256 = std::find(vNumbers.begin(), vNumbers.end(), 256u);
    const auto it1 = std::find(vNumbers.begin(), vNumbers.end(), 1u);
    EXPECT_LT(it256, it1);
    EXPECT_EQ(std::set<uint64_t>(vNumbers.begin(), vNumbers.end()).size(), 300u);
    EXPECT_EQ(walletdb.GetAccountCreditDebit("acct"), 300 * 301 / 2);

    // After a load that found 41 as the highest number, the next entry gets 42.
    nAccountingEntryNumber = 41;
    ASSERT_TRUE(walletdb.WriteAccountingEntry(MakeEntry("next", 1)));
    entries.clear();
    walletdb.ListAccountCreditDebit("next", entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().nEntryNumber, 42u);
}

TEST_F(WalletDBTest, UndecodableEntryMakesTheListingThrow)
{
    CWalletDB walletdb("wallet.dat", "cr+");
    ASSERT_TRUE(walletdb.WriteAccountingEntry(MakeEntry("a", 1)));
    ASSERT_TRUE(walletdb.Write(std::make_tuple(std::string("acentry"), std::string("a"), (uint64_t)2), std::string("short")));
    std::list<CAccountingEntry> entries;
    EXPECT_THROW(walletdb.ListAccountCreditDebit("a", entries), std::ios_base::failure);
    // No file: no cursor.
    CWalletDB walletdbNone("");
    try {
        walletdbNone.ListAccountCreditDebit("a", entries);
        FAIL() << "listed without a file";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");
    }
}

// A child process writes "tx" records and reports each write whose call returned; killed
// at a random moment, the environment reopened over its files recovers a wallet file
// that verifies and holds every reported record.
TEST_F(WalletDBCrashTest, ReportedWritesSurviveAKilledWriter)
{
    ASSERT_TRUE(MakeTemplate());

    std::mt19937 rng(2121);
    int nTrialsWithRecords = 0;
    const int nTrials = 100, nAtOnce = 4;
    for (int nFirst = 0; nFirst < nTrials; nFirst += nAtOnce) {
        const std::vector<fs::path> vDirs = TrialDirs(nFirst, nAtOnce);
        // One round in five is killed while the environment opens, the others while
        // records are being written.
        const bool fWhileWriting = (nFirst / nAtOnce) % 5 != 0;
        const auto vReports = RunAndKillChildren(
            vDirs,
            [](int fd) {
                CWalletDB walletdb("wallet.dat");
                if (write(fd, &KILLED_CHILD_READY, sizeof(KILLED_CHILD_READY)) != sizeof(KILLED_CHILD_READY))
                    return;
                for (uint32_t n = 0;; n++) {
                    const CWalletTx wtx = NumberedTx(n);
                    if (walletdb.WriteTx(wtx.GetHash(), wtx) && write(fd, &n, sizeof(n)) != sizeof(n))
                        return;
                }
            },
            fWhileWriting, fWhileWriting ? 30000 : 60000, rng);

        for (size_t i = 0; i < vDirs.size(); i++) {
            const std::string strTrial = vDirs[i].filename().string();
            mapArgs["-datadir"] = vDirs[i].string();
            ClearDatadirCache();
            ASSERT_TRUE(bitdb.Open(vDirs[i])) << strTrial;
            nTrialsWithRecords += !vReports[i].empty();
            EXPECT_EQ(bitdb.Verify("wallet.dat", nullptr), CDBEnv::VERIFY_RESULT_OK) << strTrial;
            {
                CWalletDB walletdb("wallet.dat", "r");
                for (const uint32_t nReported : vReports[i]) {
                    const CWalletTx wtx = NumberedTx(nReported);
                    CWalletTx wtxRead;
                    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("tx"), wtx.GetHash()), wtxRead))
                        << strTrial << ": record " << nReported << " of " << vReports[i].size();
                    EXPECT_EQ(wtxRead.nReceivedTime, wtx.nReceivedTime);
                }
            }
            // Detached, the recovered file is whole for Berkeley DB's own tool as well.
            if (i == 1) {
                bitdb.Flush(false);
                EXPECT_EQ(VerifyWithTool(vDirs[i] / "wallet.dat"), 0) << strTrial;
            }
            ResetBitdbForTests();
            fs::remove_all(vDirs[i]);
        }
    }
    mapArgs["-datadir"] = pathDataDir.string();
    ClearDatadirCache();
    EXPECT_GT(nTrialsWithRecords, nTrials / 2);
}

// Children add keys until each is killed at a random moment: in every recovered file
// each "keymeta" record has its "key" beside it, and every key whose write returned is
// there.
TEST_F(WalletDBCrashTest, AKilledKeyWriterLeavesNoMetadataWithoutItsKey)
{
    ASSERT_TRUE(MakeTemplate());
    // Made before the children start, so that they spend their time writing.
    std::vector<std::pair<CPubKey, CPrivKey>> vKeys;
    for (int i = 0; i < 2000; i++) {
        CKey key;
        key.MakeNewKey(true);
        vKeys.emplace_back(key.GetPubKey(), key.GetPrivKey());
    }

    std::mt19937 rng(3131);
    int nTrialsWithKeys = 0;
    const int nTrials = 20, nAtOnce = 4;
    for (int nFirst = 0; nFirst < nTrials; nFirst += nAtOnce) {
        const std::vector<fs::path> vDirs = TrialDirs(nFirst, nAtOnce);
        const auto vReports = RunAndKillChildren(
            vDirs,
            [&vKeys](int fd) {
                CWalletDB walletdb("wallet.dat");
                if (write(fd, &KILLED_CHILD_READY, sizeof(KILLED_CHILD_READY)) != sizeof(KILLED_CHILD_READY))
                    return;
                for (uint32_t n = 0; n < vKeys.size(); n++) {
                    if (walletdb.WriteKey(vKeys[n].first, vKeys[n].second, CKeyMetadata(1000 + n)) &&
                        write(fd, &n, sizeof(n)) != sizeof(n))
                        return;
                }
                while (true)
                    pause();
            },
            /*fWaitReady=*/true, 20000, rng);

        for (size_t i = 0; i < vDirs.size(); i++) {
            const std::string strTrial = vDirs[i].filename().string();
            mapArgs["-datadir"] = vDirs[i].string();
            ClearDatadirCache();
            ASSERT_TRUE(bitdb.Open(vDirs[i])) << strTrial;
            std::set<std::vector<unsigned char>> setMeta, setKeys;
            for (const CDBEnv::KeyValPair& record : AllRecords("wallet.dat")) {
                CDataStream ssKey(record.first, STREAM_DISK, CLIENT_VERSION);
                std::string strType;
                ssKey >> strType;
                if (strType != "keymeta" && strType != "key")
                    continue;
                CPubKey pubkey;
                ssKey >> pubkey;
                (strType == "key" ? setKeys : setMeta).insert(std::vector<unsigned char>(pubkey.begin(), pubkey.end()));
            }
            EXPECT_TRUE(setMeta == setKeys) << strTrial << ": " << setMeta.size() << " metadata records, "
                                            << setKeys.size() << " keys";
            for (const uint32_t nReported : vReports[i]) {
                const CPubKey& pubkey = vKeys[nReported].first;
                EXPECT_EQ(setKeys.count(std::vector<unsigned char>(pubkey.begin(), pubkey.end())), 1u)
                    << strTrial << ": key " << nReported;
            }
            nTrialsWithKeys += !vReports[i].empty();
            ResetBitdbForTests();
            fs::remove_all(vDirs[i]);
        }
    }
    mapArgs["-datadir"] = pathDataDir.string();
    ClearDatadirCache();
    EXPECT_GT(nTrialsWithKeys, nTrials / 2);
}

// Copies of a good wallet file damaged at random (bytes overwritten or the file cut):
// verification and salvage report what they find, the records salvage returns read back
// through the typed readers (true when whole, false when not), and nothing crashes.
TEST_F(WalletDBTest, SalvageOfDamagedCopies)
{
    std::set<CDBEnv::KeyValPair> setOriginal;
    {
        // A fixed key, so the file and where the seeded damage lands are the same every run.
        CKey key;
        const std::vector<unsigned char> vchSecret(32, 0x2a);
        key.SetFromSecret(vchSecret.begin(), vchSecret.end(), true);
        ASSERT_TRUE(key.IsValid());
        CWalletDB walletdb("good.dat", "cr+");
        for (uint32_t n = 0; n < 200; n++) {
            const CWalletTx wtx = NumberedTx(n);
            ASSERT_TRUE(walletdb.WriteTx(wtx.GetHash(), wtx));
        }
        for (int i = 0; i < 40; i++) {
            ASSERT_TRUE(walletdb.WriteName(strprintf("address%d", i), strprintf("label %d", i)));
            ASSERT_TRUE(walletdb.WritePool(i + 1, CKeyPool(key.GetPubKey())));
            ASSERT_TRUE(walletdb.WriteAccountingEntry(MakeEntry(strprintf("acct%d", i % 3), i, i)));
        }
        ASSERT_TRUE(walletdb.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1546400000)));
        ASSERT_TRUE(walletdb.WriteBestBlock(CBlockLocator(std::vector<uint256>{uint256(5)})));
    }
    bitdb.Flush(false);
    {
        std::vector<CDBEnv::KeyValPair> vRecords;
        ASSERT_TRUE(bitdb.Salvage("good.dat", false, vRecords));
        setOriginal.insert(vRecords.begin(), vRecords.end());
    }
    ASSERT_EQ(setOriginal.size(), 200u + 3 * 40 + 4);
    bitdb.Flush(true);
    ResetBitdbForTests();
    const uintmax_t nSize = fs::file_size(PathOf("good.dat"));

    std::mt19937 rng(21);
    size_t nWholeTotal = 0, nOtherTotal = 0;
    int nVerifyFailed = 0;
    for (int nTrial = 0; nTrial < 30; nTrial++) {
        fs::copy_file(PathOf("good.dat"), PathOf("damaged.dat"), fs::copy_options::overwrite_existing);
        std::string strDamage;
        if (nTrial % 3 == 2) {
            const uintmax_t nCut = std::uniform_int_distribution<uintmax_t>(0, nSize - 1)(rng);
            fs::resize_file(PathOf("damaged.dat"), nCut);
            strDamage = strprintf("cut at %d", nCut);
        } else {
            const long nOffset = std::uniform_int_distribution<long>(0, nSize - 1)(rng);
            const size_t nLen = std::uniform_int_distribution<size_t>(1, 512)(rng);
            std::string strJunk(nLen, '\0');
            for (char& c : strJunk)
                c = (char)rng();
            std::fstream file(PathOf("damaged.dat").string(), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(nOffset);
            file.write(strJunk.data(), strJunk.size());
            strDamage = strprintf("%d bytes at %d", nLen, nOffset);
        }

        ASSERT_TRUE(bitdb.Open(pathDataDir));
        const CDBEnv::VerifyResult result = bitdb.Verify("damaged.dat", nullptr);
        EXPECT_TRUE(result == CDBEnv::VERIFY_RESULT_OK || result == CDBEnv::VERIFY_RESULT_FAILED) << strDamage;
        nVerifyFailed += result == CDBEnv::VERIFY_RESULT_FAILED;

        std::vector<CDBEnv::KeyValPair> vCareful;
        std::string strLog;
        bool fCareful;
        {
            LogCapture log;
            fCareful = bitdb.Salvage("damaged.dat", false, vCareful);
            strLog = log.Text();
        }
        if (fCareful) {
            EXPECT_EQ(strLog, "") << strDamage;
        } else {
            EXPECT_TRUE(vCareful.empty()) << strDamage;
            EXPECT_TRUE(strLog == "Error: Salvage found errors, all data may not be recoverable.\n"
                                  "Error: Rerun with aggressive mode to ignore errors and continue.\n" ||
                        strLog.compare(0, 27, "ERROR: db salvage failed: ") == 0)
                << strDamage << ": " << strLog;
        }

        std::vector<CDBEnv::KeyValPair> vSalvaged;
        {
            LogCapture log;
            const bool fAggressive = bitdb.Salvage("damaged.dat", true, vSalvaged);
            strLog = log.Text();
            if (!fAggressive) {
                EXPECT_TRUE(strLog == "Error: Salvage found errors, all data may not be recoverable.\n" ||
                            strLog.compare(0, 27, "ERROR: db salvage failed: ") == 0)
                    << strDamage << ": " << strLog;
            }
        }

        // Store what came back in a new file and read it through the typed readers.
        {
            CWalletDB walletdb("salvaged.dat", "cr+");
            Db* pdb = bitdb.mapDbHandles["salvaged.dat"];
            for (CDBEnv::KeyValPair& record : vSalvaged) {
                Dbt datKey(record.first.data(), record.first.size());
                Dbt datValue(record.second.data(), record.second.size());
                pdb->put(nullptr, &datKey, &datValue, 0);
            }
            for (const CDBEnv::KeyValPair& record : std::set<CDBEnv::KeyValPair>(vSalvaged.begin(), vSalvaged.end())) {
                const bool fWhole = setOriginal.count(record) > 0;
                nWholeTotal += fWhole;
                nOtherTotal += !fWhole;
                CDataStream ssKey(record.first, STREAM_DISK, CLIENT_VERSION);
                std::string strType;
                bool fRead = false;
                try {
                    ssKey >> strType;
                    if (strType == "tx") {
                        uint256 hash;
                        ssKey >> hash;
                        CWalletTx wtx;
                        fRead = walletdb.Read(std::make_pair(strType, hash), wtx);
                    } else if (strType == "name") {
                        std::string strAddress, strLabel;
                        ssKey >> strAddress;
                        fRead = walletdb.Read(std::make_pair(strType, strAddress), strLabel);
                    } else if (strType == "pool") {
                        int64_t nIndex;
                        ssKey >> nIndex;
                        CKeyPool keypool;
                        fRead = walletdb.ReadPool(nIndex, keypool);
                    } else if (strType == "acentry") {
                        std::string strAccount;
                        uint64_t nNumber;
                        ssKey >> strAccount >> nNumber;
                        CAccountingEntry entry;
                        fRead = walletdb.Read(std::make_tuple(strType, strAccount, nNumber), entry);
                    } else if (strType == "bestblock") {
                        CBlockLocator locator;
                        fRead = walletdb.ReadBestBlock(locator);
                    } else {
                        continue;
                    }
                } catch (const std::ios_base::failure&) {
                    continue; // a key that is not a wallet key at all
                }
                if (fWhole) {
                    EXPECT_TRUE(fRead) << strDamage << ": " << HexStr(record.first);
                }
            }
        }
        ResetBitdbForTests();
        fs::remove(PathOf("salvaged.dat"));
        fs::remove_all(PathOf("database"));
    }
    // Most damage was found, and most records came back whole.
    EXPECT_GT(nVerifyFailed, 10);
    EXPECT_GT(nWholeTotal, 30 * setOriginal.size() / 2);
    RecordProperty("whole", (int)nWholeTotal);
    RecordProperty("other", (int)nOtherTotal);
}

//
// The flush thread and backups
//

namespace {

class WalletFlushTest : public DBTestingSetup
{
protected:
    void SetUp() override
    {
        DBTestingSetup::SetUp();
        ResetFlushWalletDBForTests();
        CWalletDB walletdb(strFile, "cr+");
    }
    void TearDown() override
    {
        StopFlushThread();
        ResetFlushWalletDBForTests();
        mapArgs.erase("-flushwallet");
        DBTestingSetup::TearDown();
    }

    // Starts the flush thread with the "db" debug category on (read once, at its first
    // log line); the test's LogCapture sees its lines. The thread's clock is the mock
    // clock, which only AdvanceClock moves: how long the wallet has been quiet is then
    // the test's to say, however slowly a busy machine runs the thread's rounds.
    void StartFlushThread()
    {
        fDebugSaved = fDebug;
        mapMultiArgsSaved = mapMultiArgs;
        fDebug = true;
        mapMultiArgs["-debug"] = {"db"};
        nMockNow = 1700000000;
        SetMockTime(nMockNow);
        threadFlush = std::make_unique<boost::thread>([this] { ThreadFlushWalletDB(strFile); });
    }
    void StopFlushThread()
    {
        if (!threadFlush)
            return;
        threadFlush->interrupt();
        threadFlush->join();
        threadFlush.reset();
        SetMockTime(0);
        fDebug = fDebugSaved;
        mapMultiArgs = mapMultiArgsSaved;
    }
    void AdvanceClock(int64_t nSeconds)
    {
        nMockNow += nSeconds;
        SetMockTime(nMockNow);
    }
    // Waits until the flush thread has begun nRounds more rounds than it had at nSince
    // (a generous real-time limit only stops a thread that hangs).
    static void WaitForRounds(unsigned int nSince, unsigned int nRounds)
    {
        const int64_t nDeadline = GetTimeMillis() + 60000;
        while (FlushWalletDBRoundsForTests() - nSince < nRounds && GetTimeMillis() < nDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(FlushWalletDBRoundsForTests() - nSince, nRounds) << "the flush thread stopped going round";
    }
    // Waits until a whole round of the flush thread has looked at the wallet after this
    // call: it has seen every write made before it, at the clock's present time.
    static void WaitForWholeRound() { WaitForRounds(FlushWalletDBRoundsForTests(), 2); }
    // After the writes made so far, the file stays attached while the wallet has been
    // quiet for one second and is detached once it has been quiet for two.
    void ExpectDetachedAfterTwoQuietSeconds()
    {
        WaitForWholeRound();
        AdvanceClock(1);
        WaitForWholeRound();
        EXPECT_TRUE(Attached());
        AdvanceClock(1);
        EXPECT_TRUE(DetachedSoon());
    }
    // Whether the file is detached within a generous real-time limit.
    bool DetachedSoon()
    {
        const int64_t nDeadline = GetTimeMillis() + 60000;
        while (Attached() && GetTimeMillis() < nDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !Attached();
    }

    bool Attached()
    {
        LOCK(bitdb.cs_db);
        return bitdb.mapFileUseCount.count(strFile) > 0;
    }

    // A distinct valid address for each n: an invalid text would load under the
    // no-destination entry shared by all of them.
    static std::string Address(int n) { return CTovisanAddress(CKeyID(uint160((uint64_t)n + 1))).ToString(); }
    void WriteName(int n)
    {
        CWalletDB walletdb(strFile);
        ASSERT_TRUE(walletdb.WriteName(Address(n), strprintf("label %d", n)));
    }

    const std::string strFile = "wallet.dat";
    std::unique_ptr<boost::thread> threadFlush;
    int64_t nMockNow = 0;
    bool fDebugSaved = false;
    std::map<std::string, std::vector<std::string>> mapMultiArgsSaved;
};

std::string ThreadName()
{
    char szName[17] = {};
    prctl(PR_GET_NAME, szName, 0, 0, 0);
    return szName;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The files in a directory whose names end in ".tmp".
std::vector<std::string> TempFiles(const fs::path& dir)
{
    std::vector<std::string> vNames;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".tmp")
            vNames.push_back(entry.path().filename().string());
    return vNames;
}

} // namespace

TEST_F(WalletFlushTest, ThreadEndsAtOnceWhenOffOrNotTheFirst)
{
    mapArgs["-flushwallet"] = "0";
    std::string strName;
    std::thread([&] {
        ThreadFlushWalletDB(strFile);
        strName = ThreadName();
    }).join();
    EXPECT_EQ(strName, "quarnel-wallet");

    // The first run in the process keeps going; a second returns at once.
    ResetFlushWalletDBForTests();
    mapArgs.erase("-flushwallet");
    const unsigned int nRounds = FlushWalletDBRoundsForTests();
    StartFlushThread();
    WaitForRounds(nRounds, 1);
    auto second = std::async(std::launch::async, [&] { ThreadFlushWalletDB(strFile); });
    EXPECT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(threadFlush->try_join_for(boost::chrono::milliseconds(600)));
}

// Writes a second apart keep the file attached for longer than the quiet time; a round
// that looks 2 seconds after the last write (by the node's clock, in whole seconds)
// detaches it, one second is not enough, it is never detached while a handle is open, and
// then a copy of it alone is a complete wallet file.
TEST_F(WalletFlushTest, FileIsDetachedSoonAfterTheLastWrite)
{
    LogCapture log;
    StartFlushThread();
    int n = 0;
    for (; n < 6; n++) {
        WriteName(n);
        WaitForWholeRound();
        EXPECT_TRUE(Attached()) << n;
        AdvanceClock(1);
    }
    WriteName(n++);
    ExpectDetachedAfterTwoQuietSeconds();

    // An open handle holds the flush off, however long the wallet has been quiet.
    {
        CWalletDB walletdb(strFile);
        ASSERT_TRUE(walletdb.WriteName(Address(1000), "open"));
        WaitForWholeRound();
        AdvanceClock(5);
        WaitForWholeRound();
        WaitForWholeRound();
        EXPECT_TRUE(Attached());
    }
    EXPECT_TRUE(DetachedSoon());

    // Copied alone while the environment still runs, the file verifies and loads.
    const fs::path pathCopyDir = pathDataDir / "copy";
    fs::create_directories(pathCopyDir);
    fs::copy_file(PathOf(strFile), pathCopyDir / strFile);
    StopFlushThread();
    const std::string strLog = log.Text();
    EXPECT_NE(strLog.find("Flushing wallet.dat\n"), std::string::npos);
    EXPECT_NE(strLog.find("Flushed wallet.dat "), std::string::npos);

    EXPECT_EQ(VerifyWithTool(pathCopyDir / strFile), 0);
    ResetBitdbForTests();
    mapArgs["-datadir"] = pathCopyDir.string();
    ClearDatadirCache();
    CWallet walletCopy(strFile);
    bool fFirstRun = false;
    EXPECT_EQ(walletCopy.LoadWallet(fFirstRun), WALLET_LOAD_OK);
    EXPECT_EQ(walletCopy.mapAddressBook.size(), (size_t)n + 1);
    ResetBitdbForTests();
}

// What start-up wrote before the thread began (a new wallet) is flushed 2 seconds after
// the thread starts (by the node's clock), without waiting for a later change.
TEST_F(WalletFlushTest, WritesBeforeTheThreadStartedAreFlushedToo)
{
    for (int n = 0; n < 3; n++)
        WriteName(n);
    ASSERT_TRUE(Attached());
    StartFlushThread();
    ExpectDetachedAfterTwoQuietSeconds();
}

TEST_F(WalletFlushTest, BackupToADirectoryOrAFile)
{
    for (int n = 0; n < 50; n++)
        WriteName(n);
    const std::vector<CDBEnv::KeyValPair> vRecords = AllRecords(strFile);
    const fs::path pathDir = pathDataDir / "backups";
    fs::create_directories(pathDir);
    const fs::path pathFile = pathDir / "older.dat";
    {
        std::ofstream file(pathFile.string());
        file << "an older backup";
    }

    CWallet wallet(strFile);
    {
        LogCapture log;
        EXPECT_TRUE(BackupWallet(wallet, pathDir.string()));
        EXPECT_TRUE(log.Contains("copied wallet.dat to " + (pathDir / strFile).string() + "\n"));
    }
    EXPECT_TRUE(BackupWallet(wallet, pathFile.string()));
    for (const fs::path& path : {pathDir / strFile, pathFile}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(VerifyWithTool(path), 0);
        const auto vDumped = DumpWithTool(path);
        ASSERT_EQ(vDumped.size(), vRecords.size());
        for (size_t i = 0; i < vRecords.size(); i++) {
            EXPECT_EQ(vDumped[i].first, HexStr(vRecords[i].first));
            EXPECT_EQ(vDumped[i].second, HexStr(vRecords[i].second));
        }
        struct stat st;
        ASSERT_EQ(stat(path.string().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(TempFiles(pathDir).empty());
    // The wallet goes on being used after its backup.
    WriteName(99);
    EXPECT_EQ(AllRecords(strFile).size(), vRecords.size() + 1);

    // A wallet without a file has nothing to copy.
    CWallet walletMemory;
    EXPECT_FALSE(BackupWallet(walletMemory, (pathDir / "memory.dat").string()));
    EXPECT_FALSE(fs::exists(pathDir / "memory.dat"));
}

TEST_F(WalletFlushTest, BackupWaitsUntilNoHandleUsesTheFile)
{
    CWallet wallet(strFile);
    const fs::path pathDest = pathDataDir / "backup.dat";
    std::future<bool> backup;
    {
        CWalletDB walletdb(strFile);
        ASSERT_TRUE(walletdb.WriteName("a", "b"));
        backup = std::async(std::launch::async, [&] { return BackupWallet(wallet, pathDest.string()); });
        EXPECT_EQ(backup.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    }
    ASSERT_EQ(backup.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(backup.get());
    EXPECT_EQ(VerifyWithTool(pathDest), 0);
}

// A destination that is the wallet file itself, however it is named, is refused: copying
// a file onto itself would empty it.
TEST_F(WalletFlushTest, BackupOntoTheWalletItselfIsRefused)
{
    for (int n = 0; n < 20; n++)
        WriteName(n);
    const std::vector<CDBEnv::KeyValPair> vRecords = AllRecords(strFile);
    CWallet wallet(strFile);
    fs::create_symlink(PathOf(strFile), pathDataDir / "link.dat");
    fs::create_directories(pathDataDir / "sub");
    for (const std::string& strDest : {pathDataDir.string(), PathOf(strFile).string(), (pathDataDir / "link.dat").string(),
                                       (pathDataDir / "sub" / ".." / strFile).string()}) {
        SCOPED_TRACE(strDest);
        const uintmax_t nSize = fs::file_size(PathOf(strFile));
        LogCapture log;
        std::string strError;
        EXPECT_FALSE(BackupWallet(wallet, strDest, strError));
        EXPECT_TRUE(log.Contains("it is the wallet file"));
        EXPECT_NE(strError.find("it is the wallet file"), std::string::npos) << strError;
        EXPECT_EQ(fs::file_size(PathOf(strFile)), nSize);
        EXPECT_EQ(VerifyWithTool(PathOf(strFile)), 0);
        EXPECT_EQ(AllRecords(strFile), vRecords);
        bitdb.Flush(false);
    }
    EXPECT_TRUE(TempFiles(pathDataDir).empty());
}

// A copy that fails half way (here: the file-size limit of the process stops it, as a
// full disk would) leaves the earlier backup at the destination as it was.
TEST_F(WalletFlushTest, FailedBackupKeepsTheEarlierOne)
{
    {
        CWalletDB walletdb(strFile);
        for (uint32_t n = 0; n < 400; n++)
            ASSERT_TRUE(walletdb.WriteTx(NumberedTx(n).GetHash(), NumberedTx(n)));
    }
    const fs::path pathDest = pathDataDir / "backup.dat";
    {
        CWallet wallet(strFile);
        ASSERT_TRUE(BackupWallet(wallet, pathDest.string()));
    }
    const std::string strEarlier = FileBytes(pathDest);
    ASSERT_GT(strEarlier.size(), 65536u);
    // The environment is closed, so the child touches no file but the copy's.
    ResetBitdbForTests();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 32768;
        setrlimit(RLIMIT_FSIZE, &limit);
        CWallet wallet(strFile);
        LogCapture log;
        const bool fCopied = BackupWallet(wallet, pathDest.string());
        const bool fLogged = log.Contains("error copying wallet.dat to " + pathDest.string() + " - ");
        _exit(!fCopied && fLogged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FileBytes(pathDest), strEarlier);
    EXPECT_TRUE(TempFiles(pathDataDir).empty());
}

TEST_F(WalletFlushTest, BackupToAnotherFileSystem)
{
    struct stat stData, stShm;
    if (stat("/dev/shm", &stShm) != 0 || stat(pathDataDir.string().c_str(), &stData) != 0 || stShm.st_dev == stData.st_dev)
        GTEST_SKIP() << "no second file system";
    for (int n = 0; n < 20; n++)
        WriteName(n);
    const std::vector<CDBEnv::KeyValPair> vRecords = AllRecords(strFile);
    const fs::path pathDir = fs::path("/dev/shm") / fs::unique_path("quarnel_backup_%%%%-%%%%");
    fs::create_directories(pathDir);
    CWallet wallet(strFile);
    EXPECT_TRUE(BackupWallet(wallet, pathDir.string()));
    EXPECT_EQ(VerifyWithTool(pathDir / strFile), 0);
    EXPECT_EQ(DumpWithTool(pathDir / strFile).size(), vRecords.size());
    fs::remove_all(pathDir);
}

// Every refusal and failure of a backup says why, with the system's reason where there
// is one; nothing is left at the destination or beside it.
TEST_F(WalletFlushTest, BackupFailuresSayWhy)
{
    WriteName(1);
    CWallet wallet(strFile);
    fs::create_directories(PathOf("database"));
    const fs::path pathReadOnly = pathDataDir / "readonly";
    fs::create_directories(pathReadOnly);
    fs::permissions(pathReadOnly, fs::owner_read | fs::owner_exe);
    struct Case {
        fs::path dest;
        std::string strWhy;
    };
    std::vector<Case> vCases = {
        {pathDataDir / "missing" / "backup.dat", "No such file or directory"},
        {PathOf("database") / "log.0000000001", "it is in the wallet database's log directory"},
        {PathOf("db.log"), "it is the wallet database's error file"},
    };
    // Root may write anywhere: the permission case means nothing then.
    if (geteuid() != 0)
        vCases.push_back({pathReadOnly / "backup.dat", "Permission denied"});
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.dest.string());
        const bool fExisted = fs::exists(c.dest);
        std::string strError;
        EXPECT_FALSE(BackupWallet(wallet, c.dest.string(), strError));
        EXPECT_NE(strError.find(c.strWhy), std::string::npos) << strError;
        EXPECT_EQ(fs::exists(c.dest), fExisted);
        if (fs::is_directory(c.dest.parent_path())) {
            EXPECT_TRUE(TempFiles(c.dest.parent_path()).empty());
        }
    }
    fs::permissions(pathReadOnly, fs::owner_all);
    EXPECT_FALSE(fs::exists(PathOf(TEMP_FILES_LIST)));
}

namespace {

class ReplacingFileTest : public DBTestingSetup
{
protected:
    static std::string Bytes(const fs::path& path) { return FileBytes(path); }
    static unsigned int Mode(const fs::path& path)
    {
        struct stat st;
        return stat(path.string().c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
};

} // namespace

TEST_F(ReplacingFileTest, ReplacesWholeWithOwnerOnlyModeOrLeavesTheDestination)
{
    const fs::path pathDest = pathDataDir / "dump.txt";
    {
        std::ofstream file(pathDest.string());
        file << "an older file";
    }
    fs::permissions(pathDest, fs::owner_read | fs::owner_write | fs::group_read | fs::others_read);
    ASSERT_EQ(Mode(pathDest), 0644u);

    std::string strError;
    {
        CReplacingFile file;
        ASSERT_TRUE(file.Open(pathDest, strError)) << strError;
        // The name is on the list before the file exists, and the destination is as it was.
        EXPECT_TRUE(fs::exists(PathOf(TEMP_FILES_LIST)));
        ASSERT_EQ(TempFiles(pathDataDir).size(), 1u);
        EXPECT_EQ(Mode(pathDataDir / TempFiles(pathDataDir)[0]), 0600u);
        ASSERT_TRUE(file.Write("new ", 4, strError));
        ASSERT_TRUE(file.Write("bytes", 5, strError));
        EXPECT_EQ(Bytes(pathDest), "an older file");
        ASSERT_TRUE(file.Commit(strError)) << strError;
    }
    EXPECT_EQ(Bytes(pathDest), "new bytes");
    EXPECT_EQ(Mode(pathDest), 0600u);
    EXPECT_TRUE(TempFiles(pathDataDir).empty());
    EXPECT_FALSE(fs::exists(PathOf(TEMP_FILES_LIST)));

    // Dropped without a commit: nothing changes.
    {
        CReplacingFile file;
        ASSERT_TRUE(file.Open(pathDest, strError));
        ASSERT_TRUE(file.Write("lost", 4, strError));
    }
    EXPECT_EQ(Bytes(pathDest), "new bytes");
    EXPECT_TRUE(TempFiles(pathDataDir).empty());

    // A destination that cannot take the rename (a directory) and one in a missing
    // directory: false with the system's reason.
    fs::create_directories(pathDataDir / "adir");
    {
        CReplacingFile file;
        ASSERT_TRUE(file.Open(pathDataDir / "adir", strError));
        ASSERT_TRUE(file.Write("x", 1, strError));
        EXPECT_FALSE(file.Commit(strError));
        EXPECT_NE(strError.find("Is a directory"), std::string::npos) << strError;
    }
    EXPECT_TRUE(fs::is_directory(pathDataDir / "adir"));
    {
        CReplacingFile file;
        EXPECT_FALSE(file.Open(pathDataDir / "missing" / "dump.txt", strError));
        EXPECT_NE(strError.find("No such file or directory"), std::string::npos) << strError;
    }
    EXPECT_TRUE(TempFiles(pathDataDir).empty());
    EXPECT_FALSE(fs::exists(PathOf(TEMP_FILES_LIST)));
}

// A copy killed half way leaves its temporary file, listed; the next start removes it,
// and a copy a rewrite left, but nothing else, not even a listed file of another form.
TEST_F(ReplacingFileTest, WhatAKilledCopyLeftGoesAtTheNextStart)
{
    const fs::path pathBackups = pathDataDir / "backups";
    fs::create_directories(pathBackups);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        CReplacingFile file;
        std::string strError;
        const std::string strPart(100000, 'k');
        if (!file.Open(pathBackups / "wallet.dat", strError) || !file.Write(strPart.data(), strPart.size(), strError))
            _exit(5);
        const char ch = 1;
        if (write(fds[1], &ch, 1) != 1)
            _exit(4);
        while (true)
            pause();
    }
    close(fds[1]);
    char ch = 0;
    ASSERT_EQ(read(fds[0], &ch, 1), 1);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_EQ(TempFiles(pathBackups).size(), 1u);
    const fs::path pathLeft = pathBackups / TempFiles(pathBackups)[0];
    EXPECT_EQ(fs::file_size(pathLeft), 100000u);

    // Not of the temporary form, though listed; of the form, though not listed.
    const fs::path pathListedOther = pathBackups / "keep.dat";
    const fs::path pathUnlisted = pathBackups / "wallet.dat.0123abcd.tmp";
    for (const fs::path& path : {pathListedOther, pathUnlisted})
        std::ofstream(path.string()) << "keep";
    {
        std::ofstream list(PathOf(TEMP_FILES_LIST).string(), std::ios::app);
        list << pathListedOther.string() << "\n";
    }
    std::ofstream(PathOf("wallet.dat.rewrite").string()) << "rewrite";
    std::ofstream(PathOf("other.dat.rewrite").string()) << "keep";

    LogCapture log;
    RemoveLeftoverTempFiles("wallet.dat");
    EXPECT_FALSE(fs::exists(pathLeft));
    EXPECT_TRUE(log.Contains("Removed " + pathLeft.string() + ", left by a copy that was cut short\n")) << log.Text();
    EXPECT_FALSE(fs::exists(PathOf("wallet.dat.rewrite")));
    EXPECT_TRUE(log.Contains("left by a rewrite that was cut short\n"));
    for (const fs::path& path : {pathListedOther, pathUnlisted, PathOf("other.dat.rewrite")})
        EXPECT_TRUE(fs::exists(path)) << path.string();
    EXPECT_FALSE(fs::exists(PathOf(TEMP_FILES_LIST)));
}

TEST_F(ReplacingFileTest, WhatBelongsToTheWalletEnvironment)
{
    {
        CWalletDB walletdb("wallet.dat", "cr+");
        CWalletDB walletdbOther("other.dat", "cr+");
    }
    fs::create_symlink(PathOf("wallet.dat"), pathDataDir / "link.dat");
    fs::create_hard_link(PathOf("wallet.dat"), pathDataDir / "hard.dat");
    fs::create_directories(pathDataDir / "sub");
    struct Case {
        fs::path dest;
        const char* pszWhy; // null: outside
    };
    const std::vector<Case> vCases = {
        {PathOf("wallet.dat"), "it is the wallet file"},
        {pathDataDir / "sub" / ".." / "wallet.dat", "it is the wallet file"},
        {pathDataDir / "link.dat", "it is the wallet file"},
        {pathDataDir / "hard.dat", "it is the wallet file"},
        {PathOf("other.dat"), "it is a file of the wallet database"},
        {PathOf("db.log"), "it is the wallet database's error file"},
        {PathOf("database"), "it is in the wallet database's log directory"},
        {PathOf("database") / "log.0000000001", "it is in the wallet database's log directory"},
        {PathOf("database") / "new" / "dump.txt", "it is in the wallet database's log directory"},
        {pathDataDir / "sub" / "wallet.dat", nullptr},
        {pathDataDir / "dump.txt", nullptr},
        {pathDataDir / "sub" / "database", nullptr},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.dest.string());
        std::string strWhy;
        EXPECT_EQ(IsInWalletEnvironment(c.dest, "wallet.dat", strWhy), c.pszWhy != nullptr);
        if (c.pszWhy) {
            EXPECT_EQ(strWhy, c.pszWhy);
        }
    }
}
