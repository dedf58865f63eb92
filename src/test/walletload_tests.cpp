// Loading the wallet file: every record of a wallet comes back, damaged and foreign
// records give their statuses and log lines and lose nothing, old layouts are repaired
// (transaction forms, "version", encrypted wallets that need a rewrite), order positions
// are assigned; and recovery of a damaged file from what salvage reads, also for
// randomly damaged files.
#include "walletload.h"

#include "base58.h"
#include "core.h"
#include "crypter.h"
#include "hash.h"
#include "key.h"
#include "script.h"
#include "test/db_test_util.h"
#include "test/log_capture.h"
#include "test/wallet_test_util.h"
#include "test/wallettx_test_util.h"
#include "uint256.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace db_test;
using namespace wallet_test;
namespace fs = boost::filesystem;

namespace {

// Reads the file in binary mode, so the comparisons that use it see exact contents. A file that
// cannot be opened gives an empty string and no error, so a comparison says something only when
// the file is known to exist.
std::string FileBytes(const boost::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The fixture for the load tests. The base class supplies the wallet and its file name; the
// helpers here write records straight into that file and load it into a second wallet object, so a
// test can compare what came back with the wallet that produced it.
class WalletLoadTest : public WalletTestingSetup
{
protected:
    void TearDown() override
    {
        // The argument map is global and a load may set "-rescan" in it, so it is cleared here;
        // otherwise the setting would carry over into the next test.
        mapArgs.erase("-rescan");
        WalletTestingSetup::TearDown();
    }

    // Loads the file into a fresh wallet of it.
    WalletLoadStatus LoadFresh(std::unique_ptr<TestWallet>& pwallet)
    {
        // The load goes straight to CWalletDB::LoadWallet, without the steps CWallet::LoadWallet
        // puts around it: there is no first-run flag, and after WALLET_LOAD_NEED_REWRITE the key
        // pool stays in the file. A wallet already held by the pointer is destroyed once the new
        // one exists.
        pwallet = std::make_unique<TestWallet>(strFile);
        CWalletDB walletdb(strFile, "cr+");
        return walletdb.LoadWallet(pwallet.get());
    }

    // Runs f with a writable handle on the file, which is created when missing.
    void WithDB(const std::function<void(CWalletDB&)>& f)
    {
        // The handle lives just as long as this call, so it is closed before the test goes on to
        // load or detach the file.
        CWalletDB walletdb(strFile, "cr+");
        f(walletdb);
    }

    // Starts again from a missing file and a closed environment.
    void RemoveFile()
    {
        // The environment is closed first, so that it no longer holds the file when the file is
        // removed.
        ResetBitdbForTests();
        fs::remove(PathOf(strFile));
    }

    // The key ids make two wallets comparable as sets, whatever order their keys were added in and
    // whether the stores are plain or encrypted.
    std::set<CKeyID> Keys(const CWallet& w)
    {
        std::set<CKeyID> setKeys;
        w.GetKeys(setKeys);
        return setKeys;
    }
};

// A fresh key with its record form.
struct TestKey {
    // The constructor fills the three members from one new key, so they belong together. Tests
    // build damaged records by mixing members of two such objects.
    CKey key;
    CPubKey pubkey;
    CPrivKey privkey;
    explicit TestKey(bool fCompressed = true)
    {
        key.MakeNewKey(fCompressed);
        pubkey = key.GetPubKey();
        privkey = key.GetPrivKey();
    }
    // The hash covers the public key followed by the private key, and a "key" record stores it
    // beside the private key. Because both go in, a record that pairs one key's secret with
    // another's hash is noticed on loading.
    uint256 CheckHash() const { return Hash(pubkey.begin(), pubkey.end(), privkey.begin(), privkey.end()); }
};

// The database key of a key record is the type string followed by the public key. Serialized, the
// string starts with its length, so "key" begins with byte 3, "ckey" with 4 and "keymeta" with 7;
// this decides the order in which a load meets the records.
std::pair<std::string, CPubKey> KeyKey(const std::string& strType, const CPubKey& pubkey)
{
    return std::make_pair(strType, pubkey);
}

// The stored form of a wallet transaction of the layout before fReceivedAtTxTime was a
// flag: that field holds the old version and three fields may follow.
RawBytes LegacyTxValue(const CWalletTx& wtx, unsigned int nOldVersion, bool fTrailing)
{
    // Works on a copy because the version number is put into the flag's field before serializing.
    // For nOldVersion 31500 the stored flag is therefore 31500, and with fTrailing the bytes 1 and
    // 0 and the account string come after the transaction.
    CWalletTx wtxOld = wtx;
    wtxOld.fReceivedAtTxTime = nOldVersion;
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << wtxOld;
    if (fTrailing)
        ss << (char)1 << (char)0 << std::string("old account");
    // The bytes are wrapped as they stand, so the record's value is exactly the old layout with
    // nothing added in front.
    return RawBytes(std::vector<unsigned char>(ss.begin(), ss.end()));
}

} // namespace

TEST_F(WalletLoadTest, EmptyFileLoadsAsAFirstRun)
{
    // The fixture's file already has a "version" record. It is erased so that the load starts from
    // no records at all, which the next line confirms.
    WithDB([](CWalletDB& db) { ASSERT_TRUE(db.Erase(std::string("version"))); });
    ASSERT_TRUE(AllRecords(strFile).empty());

    LogCapture log;
    // Starts as the opposite of the expected result, so a load that did not set the flag would
    // fail the test.
    bool fFirstRun = false;
    EXPECT_EQ(wallet->LoadWallet(fFirstRun), WALLET_LOAD_OK);
    EXPECT_TRUE(fFirstRun);
    // With no "version" record the file counts as version 0, which is below 160100, so the load
    // also writes the record that is read back at the end.
    EXPECT_TRUE(log.Contains("nFileVersion = 0\n"));
    EXPECT_TRUE(log.Contains("Keys: 0 plaintext, 0 encrypted, 0 w/ metadata, 0 total\n"));
    EXPECT_FALSE(wallet->GetDefaultKey().IsValid());
    int nVersion = 0;
    CWalletDB walletdb(strFile, "r");
    ASSERT_TRUE(walletdb.Read(std::string("version"), nVersion));
    EXPECT_EQ(nVersion, 160100);
}

TEST_F(WalletLoadTest, EveryRecordOfAWalletComesBack)
{
    // A wallet as it is used: compressed keys in the pool, a default key, an address
    // book with an entry of another party, a script, transactions with positions,
    // accounting entries (numbers 7 and 41), an account and a best block.
    CPubKey pubkeyDefault;
    {
        LOCK(wallet->cs_wallet);
        // The version limit is raised before any key is made, so the pool and the default key are
        // created under the newer features. The loaded wallet is expected to report 60000 from
        // what this stored.
        wallet->SetMaxVersion(WALLET_FEATURE_LATEST);
        ASSERT_TRUE(wallet->TopUpKeyPool(5));
        pubkeyDefault = wallet->GenerateNewKey();
    }
    ASSERT_TRUE(wallet->SetDefaultKey(pubkeyDefault));
    ASSERT_TRUE(wallet->SetAddressBookName(pubkeyDefault.GetID(), ""));
    // This key is not added to the wallet. Its address and account record must come back although
    // no private key goes with them.
    TestKey other;
    ASSERT_TRUE(wallet->SetAddressBookName(other.pubkey.GetID(), "friend"));
    const CScript script = CScript() << OP_TRUE;
    ASSERT_TRUE(wallet->AddCScript(script));
    CBlockLocator locator;
    locator.vBlockHashes = {uint256(7)};
    wallet->SetBestChain(locator);
    // These transactions have their positions already, the two entries below take 3 and 4, and the
    // stored next position is 5. Nothing lacks a position, so the load has no reason to renumber
    // and the file can be compared unchanged.
    std::vector<CWalletTx> vtx = {NumberedTx(0), NumberedTx(1), NumberedTx(2)};
    WithDB([&](CWalletDB& db) {
        for (const CWalletTx& wtx : vtx)
            ASSERT_TRUE(db.WriteTx(wtx.GetHash(), wtx));
        CAccountingEntry entry;
        entry.nAmountMoved = 5;
        entry.nOrderIndex = 3;
        ASSERT_TRUE(db.WriteAccountingEntry(41, entry));
        entry.nOrderIndex = 4;
        ASSERT_TRUE(db.WriteAccountingEntry(7, entry));
        ASSERT_TRUE(db.WriteOrderPosNext(5));
        CAccount account;
        account.vchPubKey = other.pubkey;
        ASSERT_TRUE(db.WriteAccount("friend", account));
    });
    // Taken before the load, to show afterwards that loading a complete and current file writes
    // nothing.
    const std::vector<CDBEnv::KeyValPair> vBefore = AllRecords(strFile);

    // The counter is global to the process. Setting it to 0 means the 41 expected after the load
    // can come just from the entry numbers in the file.
    nAccountingEntryNumber = 0;
    std::unique_ptr<TestWallet> loaded;
    ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);

    // Nothing needed writing back.
    EXPECT_EQ(AllRecords(strFile), vBefore);
    {
        // The lock covers the direct reads of the loaded wallet's members that follow.
        LOCK(loaded->cs_wallet);
        EXPECT_EQ(loaded->GetVersion(), 60000);
    EXPECT_EQ(Keys(*loaded), Keys(*wallet));
    for (const CKeyID& keyid : Keys(*wallet)) {
        CKey key1, key2;
        ASSERT_TRUE(wallet->GetKey(keyid, key1));
        ASSERT_TRUE(loaded->GetKey(keyid, key2));
        EXPECT_TRUE(key1 == key2);
        EXPECT_EQ(loaded->mapMetadata[keyid].nCreationTime, WALLET_TEST_TIME);
    }
    EXPECT_EQ(loaded->setKeyPool, wallet->setKeyPool);
    EXPECT_EQ(loaded->pubkeyDefault, pubkeyDefault);
    EXPECT_EQ(loaded->mapAddressBook, wallet->mapAddressBook);
    EXPECT_TRUE(loaded->HaveCScript(CScriptID(Hash160(script))));
    ASSERT_EQ(loaded->mapWallet.size(), 3u);
    for (const CWalletTx& wtx : vtx) {
        const CWalletTx& wtxLoaded = loaded->mapWallet.at(wtx.GetHash());
        // The owner pointer must be that of the new wallet, so the load has to attach each
        // transaction to the wallet it fills.
        EXPECT_EQ(wtxLoaded.pwallet, loaded.get());
        EXPECT_EQ(wtxLoaded.nOrderIndex, wtx.nOrderIndex);
        // Hashing the disk form of both transactions compares all serialized fields at once, so a
        // field lost on the way would show without being named here.
        EXPECT_EQ(SerializeHash(wtxLoaded, STREAM_DISK, CLIENT_VERSION), SerializeHash(wtx, STREAM_DISK, CLIENT_VERSION));
    }
    EXPECT_EQ(loaded->nNextOrderPos, 5);
    EXPECT_EQ(loaded->nFirstKeyTime, WALLET_TEST_TIME);
    }
    // Entry numbers continue after the largest in the file.
    EXPECT_EQ(nAccountingEntryNumber, 41u);
    CAccountingEntry entry;
    entry.strAccountName = "x";
    // This overload takes no number and draws the next one from the global counter: 41 becomes 42.
    // Had the counter stayed at 0, new entries would start at low numbers and could overwrite
    // stored ones.
    WithDB([&](CWalletDB& db) { ASSERT_TRUE(db.WriteAccountingEntry(entry)); });
    EXPECT_EQ(nAccountingEntryNumber, 42u);
    std::list<CAccountingEntry> entries;
    CWalletDB(strFile).ListAccountCreditDebit("x", entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().nEntryNumber, 42u);

    // The flag starts as true and must be cleared, because the file has a default key.
    bool fFirstRun = true;
    std::unique_ptr<TestWallet> again = std::make_unique<TestWallet>(strFile);
    EXPECT_EQ(again->LoadWallet(fFirstRun), WALLET_LOAD_OK);
    EXPECT_FALSE(fFirstRun);
}

TEST_F(WalletLoadTest, EncryptedWalletComesBackLockedAndUnlocks)
{
    {
        LOCK(wallet->cs_wallet);
        wallet->SetMaxVersion(WALLET_FEATURE_LATEST);
        // Asking for 3 leaves 4 keys in the pool, one more than the target, which is where the
        // counts of 4 below come from.
        ASSERT_TRUE(wallet->TopUpKeyPool(3));
    }
    ASSERT_TRUE(wallet->EncryptStore());
    // The master key records hold arbitrary bytes. They test that such records are loaded, and
    // take no part in unlocking, which uses the key from wallet->MasterKey().
    CMasterKey masterKey;
    masterKey.vchEncryptedKey = {1, 2, 3};
    masterKey.vchKeySalt = {4, 5};
    WithDB([&](CWalletDB& db) {
        // The ids 1 and 3 leave a gap, so the last id of 3 differs from the record count of 2. A
        // load that counted records instead of taking the largest id would fail.
        ASSERT_TRUE(db.WriteMasterKey(1, masterKey));
        ASSERT_TRUE(db.WriteMasterKey(3, masterKey));
    });
    const std::map<std::string, int> counts = RecordTypeCounts(strFile);
    // Encrypting replaced the plain "key" records, so no secret is left in the live records in
    // plain form.
    EXPECT_EQ(counts.count("key"), 0u);
    EXPECT_EQ(counts.at("ckey"), 4);

    std::unique_ptr<TestWallet> loaded;
    LogCapture log;
    ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
    EXPECT_TRUE(log.Contains("Keys: 0 plaintext, 4 encrypted, 4 w/ metadata, 4 total\n"));
    EXPECT_TRUE(loaded->IsCrypted());
    EXPECT_TRUE(loaded->IsLocked());
    EXPECT_EQ(loaded->nLastMasterKeyId, 3u);
    EXPECT_EQ(loaded->mapMasterKeyRecords.size(), 2u);
    EXPECT_EQ(loaded->mapMasterKeyRecords[1].vchKeySalt, masterKey.vchKeySalt);
    // Both wallets are unlocked before the private keys are compared, since a locked store cannot
    // hand out its secrets.
    ASSERT_TRUE(loaded->UnlockWith(wallet->MasterKey()));
    ASSERT_TRUE(wallet->UnlockStore());
    EXPECT_EQ(Keys(*loaded), Keys(*wallet));
    for (const CKeyID& keyid : Keys(*wallet)) {
        CKey key1, key2;
        ASSERT_TRUE(wallet->GetKey(keyid, key1));
        ASSERT_TRUE(loaded->GetKey(keyid, key2));
        EXPECT_TRUE(key1 == key2);
    }
}

// Hand-made records and the status, log line and -rescan they give. Nothing is lost:
// every readable key is loaded, and a wallet that did not load cleanly keeps its file
// exactly as it was.
TEST_F(WalletLoadTest, DamagedAndForeignRecords)
{
    // One row of the table: the records to add to the base wallet and what a load must then
    // report. An empty strLog means the log is not checked, and fRescan tells whether the load
    // must have turned on "-rescan".
    struct Case {
        const char* name;
        // Writes the case's records; fPlainKeys: the base wallet holds two plain keys.
        std::function<void(CWalletDB&)> fnWrite;
        bool fPlainKeys;
        WalletLoadStatus status;
        std::string strLog;
        bool fRescan;
    };
    // Two unrelated keys. Records that pair the public key of A with the secret or the check hash
    // of B are well formed but inconsistent.
    const TestKey keyA, keyB;
    const CWalletTx wtx1 = NumberedTx(1), wtx2 = NumberedTx(2);
    CMasterKey masterKey;
    masterKey.vchEncryptedKey = {9};
    // The base wallet gets a name for this address in each case, as a sign that loading went on
    // past the damaged record.
    const std::string strAddressA = CTovisanAddress(keyA.pubkey.GetID()).ToString();
    const std::vector<Case> vCases = {
        {"minversion above this version", [](CWalletDB& db) { db.WriteMinVersion(160101); }, true, WALLET_LOAD_TOO_NEW, "",
         false},
        {"minversion of this version", [](CWalletDB& db) { db.WriteMinVersion(160100); }, true, WALLET_LOAD_OK, "", false},
        {"key with a wrong check hash",
         [&](CWalletDB& db) { db.Write(KeyKey("key", keyA.pubkey), std::make_pair(keyA.privkey, keyB.CheckHash())); }, true,
         WALLET_LOAD_CORRUPT, "Error reading wallet database: CPubKey/CPrivKey corrupt\n", false},
        {"key without check hash", [&](CWalletDB& db) { db.Write(KeyKey("key", keyA.pubkey), keyA.privkey); }, true,
         WALLET_LOAD_OK, "", false},
        {"key without check hash whose secret is another key's",
         [&](CWalletDB& db) { db.Write(KeyKey("key", keyA.pubkey), keyB.privkey); }, true, WALLET_LOAD_CORRUPT,
         "Error reading wallet database: CPrivKey corrupt\n", false},
        {"key whose public key has no valid header",
         [&](CWalletDB& db) {
             // The bytes are a length of 0x21 (33) followed by 33 bytes, the first of them 05 and
             // the rest 11. The length fits a compressed public key, but 05 is not a header such a
             // key can have, so the public key is rejected before the secret is looked at.
             db.Write(std::make_pair(std::string("key"), RawBytes("2105" + std::string(64, '1'))), keyA.privkey);
         },
         true, WALLET_LOAD_CORRUPT, "Error reading wallet database: CPubKey corrupt\n", false},
        {"master key id twice (a key with a trailing byte reads as the same id)",
         [&](CWalletDB& db) {
             db.WriteMasterKey(1, masterKey);
             // The id is stored as four bytes, least significant first, so 1 is 01000000. The
             // fifth byte makes this a different database key, yet decoding reads four bytes and
             // gets 1 again, which is how one id can occur twice in a file.
             db.Write(std::make_pair(std::string("mkey"), RawBytes("0100000000")), masterKey);
         },
         true, WALLET_LOAD_CORRUPT, "Error reading wallet database: duplicate CMasterKey id 1\n", false},
        {"encrypted key after plain keys",
         [&](CWalletDB& db) { db.Write(KeyKey("ckey", keyA.pubkey), std::vector<unsigned char>(48, 7)); }, true,
         WALLET_LOAD_CORRUPT, "Error reading wallet database: LoadCryptedKey failed\n", false},
        {"encrypted key with an invalid public key",
         [&](CWalletDB& db) {
             // This case runs without plain keys. With them the well-formed encrypted key would
             // already fail, as in the case before, and the same log line would hide what the
             // invalid public key does.
             db.Write(KeyKey("ckey", keyA.pubkey), std::vector<unsigned char>(48, 7));
             // The three-byte vector is serialized as a length of 3 and the bytes 05 01 02, which
             // reads as a public key with no valid header.
             db.Write(std::make_pair(std::string("ckey"), std::vector<unsigned char>{5, 1, 2}), std::vector<unsigned char>(48, 7));
         },
         false, WALLET_LOAD_CORRUPT, "Error reading wallet database: LoadCryptedKey failed\n", false},
        {"transaction stored under another hash", [&](CWalletDB& db) { db.WriteTx(wtx1.GetHash(), wtx2); }, true,
         WALLET_LOAD_NONCRITICAL_ERROR, "", true},
        {"transaction cut short",
         [&](CWalletDB& db) {
             RawBytes value = RawBytes::Of(wtx1);
             // The key still carries the right hash and just the last three bytes of the value are
             // gone, so decoding runs out of data. A transaction can be found again in the block
             // chain, hence the non-critical status together with a rescan.
             value.vch.resize(value.vch.size() - 3);
             db.Write(std::make_pair(std::string("tx"), wtx1.GetHash()), value);
         },
         true, WALLET_LOAD_NONCRITICAL_ERROR, "", true},
        {"label that does not decode",
         [&](CWalletDB& db) {
             // The byte 05 announces a string of five characters and one follows, so reading the
             // label runs past the end. A rescan could not bring a label back, so none is asked
             // for.
             db.Write(std::make_pair(std::string("name"), CTovisanAddress(keyB.pubkey.GetID()).ToString()), RawBytes("05ab"));
         },
         true,
         WALLET_LOAD_NONCRITICAL_ERROR, "", false},
        {"script that does not decode",
         [&](CWalletDB& db) { db.Write(std::make_pair(std::string("cscript"), uint160(1)), RawBytes("ff")); }, true,
         WALLET_LOAD_NONCRITICAL_ERROR, "", false},
        {"record of an unknown type", [&](CWalletDB& db) { db.Write(std::string("zzz"), 1); }, true, WALLET_LOAD_OK, "",
         false},
        {"accounting entry that does not decode",
         [&](CWalletDB& db) { db.Write(std::make_tuple(std::string("acentry"), std::string("b"), (uint64_t)1), RawBytes("ff")); },
         true, WALLET_LOAD_NONCRITICAL_ERROR, "", false},
        {"accounting entry of another account that does not decode, after a reorder became due",
         [&](CWalletDB& db) {
             CWalletTx wtx = wtx1;
             // Position -1 marks a transaction without a position, which makes a reorder due. Its
             // record is read before the entry's, because the key of "tx" starts with byte 2 and
             // that of "acentry" with byte 7. From then on the entry's value is not needed to find
             // that out, so its damage goes unnoticed and the load reports OK.
             wtx.nOrderIndex = -1;
             db.WriteTx(wtx.GetHash(), wtx);
             db.Write(std::make_tuple(std::string("acentry"), std::string("b"), (uint64_t)1), RawBytes("ff"));
         },
         true, WALLET_LOAD_OK, "", false},
        {"accounting entry of the reordered account that does not decode",
         [&](CWalletDB& db) {
             CWalletTx wtx = wtx1;
             wtx.nOrderIndex = -1;
             db.WriteTx(wtx.GetHash(), wtx);
             // The account is now "", the one whose entries are numbered together with the
             // transactions. The reorder has to read this entry, so the damage comes to light
             // there and the message carries the prefix of ReorderTransactions.
             db.Write(std::make_tuple(std::string("acentry"), std::string(""), (uint64_t)1), RawBytes("ff"));
         },
         true, WALLET_LOAD_NONCRITICAL_ERROR, "ReorderTransactions() : ", false},
    };

    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        // A fresh file with the base wallet: two plain keys with their metadata (or
        // none), a name, a transaction.
        RemoveFile();
        // An earlier case may have turned the rescan on, and the check below would then see that
        // old setting.
        mapArgs.erase("-rescan");
        std::vector<TestKey> vBaseKeys;
        {
            // The handle is confined to this block so that it is closed before the file is read
            // and loaded.
            CWalletDB db(strFile, "cr+");
            if (c.fPlainKeys) {
                // Growing the vector default-constructs two TestKeys, and each constructor makes a
                // new key.
                vBaseKeys.resize(2);
                for (const TestKey& k : vBaseKeys)
                    ASSERT_TRUE(db.WriteKey(k.pubkey, k.privkey, CKeyMetadata(WALLET_TEST_TIME)));
            }
            ASSERT_TRUE(db.WriteName(strAddressA, "a"));
            // Number 3 does not collide with transactions 1 and 2 used by the cases, so it must
            // come through whatever they write.
            ASSERT_TRUE(db.WriteTx(NumberedTx(3).GetHash(), NumberedTx(3)));
            // The case's records are written last, but a load goes by key order, not by writing
            // order. Encrypted keys still come after the plain ones because "ckey" is the longer
            // string and its length byte sorts higher.
            c.fnWrite(db);
        }
        const std::vector<CDBEnv::KeyValPair> vBefore = AllRecords(strFile);

        std::unique_ptr<TestWallet> loaded;
        WalletLoadStatus status;
        std::string strLog;
        {
            LogCapture log;
            status = LoadFresh(loaded);
            strLog = log.Text();
        }
        EXPECT_EQ(status, c.status);
        if (!c.strLog.empty()) {
            EXPECT_NE(strLog.find(c.strLog), std::string::npos) << strLog;
        }
        // The default is false, so true can come just from the load having set the argument.
        EXPECT_EQ(GetBoolArg("-rescan", false), c.fRescan);
        if (status == WALLET_LOAD_TOO_NEW) {
            // Nothing was read.
            EXPECT_TRUE(Keys(*loaded).empty());
            EXPECT_TRUE(loaded->mapWallet.empty());
        } else {
            for (const TestKey& k : vBaseKeys)
                EXPECT_TRUE(loaded->HaveKey(k.pubkey.GetID()));
            EXPECT_EQ(loaded->mapWallet.count(NumberedTx(3).GetHash()), 1u);
            EXPECT_EQ(loaded->mapAddressBook.count(keyA.pubkey.GetID()), 1u);
        }
        // After an OK or non-critical load the file may have changed, for instance through
        // assigned positions. With the other statuses it must hold the same records as before.
        if (status != WALLET_LOAD_OK && status != WALLET_LOAD_NONCRITICAL_ERROR) {
            EXPECT_EQ(AllRecords(strFile), vBefore);
        }
        // A transaction that failed is not in the wallet.
        if (c.fRescan) {
            EXPECT_EQ(loaded->mapWallet.count(wtx1.GetHash()), 0u);
        }
    }
}

TEST_F(WalletLoadTest, RescanIsNotForcedWhenTheUserSaidNo)
{
    const CWalletTx wtx1 = NumberedTx(1), wtx2 = NumberedTx(2);
    WithDB([&](CWalletDB& db) { ASSERT_TRUE(db.WriteTx(wtx1.GetHash(), wtx2)); });
    // An explicit 0 is the user's choice. The load meets a transaction that would otherwise turn
    // the rescan on, and must keep this value.
    mapArgs["-rescan"] = "0";
    std::unique_ptr<TestWallet> loaded;
    EXPECT_EQ(LoadFresh(loaded), WALLET_LOAD_NONCRITICAL_ERROR);
    // The default of true makes the check strict: false can be returned just because the stored
    // "0" is still there.
    EXPECT_FALSE(GetBoolArg("-rescan", true));
    EXPECT_TRUE(loaded->mapWallet.empty());
}

TEST_F(WalletLoadTest, ObsoleteTransactionFormsAreConvertedAndWrittenBack)
{
    // 31500 with the three trailing fields, 31404 without them (the range's ends), and
    // values just outside the range that are left alone.
    std::vector<CWalletTx> vtx;
    for (uint32_t n = 0; n < 4; n++)
        vtx.push_back(NumberedTx(n));
    WithDB([&](CWalletDB& db) {
        // Of the four values, 31500 and 31703 are converted, while 31403 and 31704 stay as they
        // are. 31703 and 31704 are neighbours, so a limit that is off by one at the upper end
        // would show.
        ASSERT_TRUE(db.Write(std::make_pair(std::string("tx"), vtx[0].GetHash()), LegacyTxValue(vtx[0], 31500, true)));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("tx"), vtx[1].GetHash()), LegacyTxValue(vtx[1], 31703, false)));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("tx"), vtx[2].GetHash()), LegacyTxValue(vtx[2], 31403, false)));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("tx"), vtx[3].GetHash()), LegacyTxValue(vtx[3], 31704, false)));
    });

    std::unique_ptr<TestWallet> loaded;
    std::string strLog;
    {
        LogCapture log;
        ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
        strLog = log.Text();
    }
    // The 1 after the version is the first trailing byte, which becomes the new flag, and the
    // quoted text is the trailing account. Without trailing fields the message says "repairing"
    // and the flag becomes 0.
    EXPECT_NE(strLog.find("LoadWallet() upgrading tx ver=31500 1 'old account' " + vtx[0].GetHash().ToString() + "\n"),
              std::string::npos);
    EXPECT_NE(strLog.find("LoadWallet() repairing tx ver=31703 " + vtx[1].GetHash().ToString() + "\n"), std::string::npos);
    // No log line may name the hash of a transaction outside the range, whichever of the two
    // messages it would be.
    EXPECT_EQ(strLog.find(vtx[2].GetHash().ToString()), std::string::npos);
    EXPECT_EQ(strLog.find(vtx[3].GetHash().ToString()), std::string::npos);
    EXPECT_EQ(loaded->mapWallet.at(vtx[0].GetHash()).fReceivedAtTxTime, 1u);
    EXPECT_EQ(loaded->mapWallet.at(vtx[0].GetHash()).strSendingAccount, "old account");
    EXPECT_EQ(loaded->mapWallet.at(vtx[1].GetHash()).fReceivedAtTxTime, 0u);
    // Outside the range the number is taken as an ordinary flag value, so 31403 comes back
    // unchanged.
    EXPECT_EQ(loaded->mapWallet.at(vtx[2].GetHash()).fReceivedAtTxTime, 31403u);

    // Written back in the current layout: read again, nothing is converted.
    CWalletTx wtxExpected = vtx[0];
    wtxExpected.fReceivedAtTxTime = 1;
    wtxExpected.strSendingAccount = "old account";
    CWalletDB walletdb(strFile, "r");
    CWalletTx wtxStored;
    // Reads the record directly instead of through a load, since a load would convert an old form
    // again and hide that it had not been written back.
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("tx"), vtx[0].GetHash()), wtxStored));
    EXPECT_EQ(SerializeHash(wtxStored, STREAM_DISK, CLIENT_VERSION), SerializeHash(wtxExpected, STREAM_DISK, CLIENT_VERSION));
    // The object lives until the end of the test, so its handle is closed by hand before the next
    // load opens the file.
    walletdb.Close();
    std::unique_ptr<TestWallet> again;
    LogCapture log;
    ASSERT_EQ(LoadFresh(again), WALLET_LOAD_OK);
    EXPECT_FALSE(log.Contains("LoadWallet() upgrading"));
    EXPECT_FALSE(log.Contains("LoadWallet() repairing"));
}

TEST_F(WalletLoadTest, StaleVersionRecordIsRewritten)
{
    struct Case {
        int nStored;
        int nLogged;
    };
    // The four rows cover a stored version far below the current one, a lower one, the current one
    // and a higher one. 10300 is the value that is logged differently from how it is stored, as
    // 300.
    for (const Case& c : {Case{10300, 300}, Case{60000, 60000}, Case{160100, 160100}, Case{170000, 170000}}) {
        SCOPED_TRACE(c.nStored);
        WithDB([&](CWalletDB& db) { ASSERT_TRUE(db.WriteVersion(c.nStored)); });
        std::unique_ptr<TestWallet> loaded;
        LogCapture log;
        ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
        EXPECT_TRUE(log.Contains(strprintf("nFileVersion = %d\n", c.nLogged)));
        int nVersion = 0;
        ASSERT_TRUE(CWalletDB(strFile, "r").Read(std::string("version"), nVersion));
        // The record is raised but not lowered: 10300 and 60000 become 160100, while 170000,
        // written by a newer version, stays.
        EXPECT_EQ(nVersion, std::max(c.nStored, 160100));
    }
}

TEST_F(WalletLoadTest, FirstKeyTimeFollowsTheMetadata)
{
    // Five keys, four with metadata: a rescan must not skip any block.
    std::vector<TestKey> vKeys(5);
    // Records of one type lie in the file in the order of their public keys. Sorting the same way
    // makes vKeys[4] the last one read, which the zero time further down depends on.
    std::sort(vKeys.begin(), vKeys.end(), [](const TestKey& a, const TestKey& b) { return a.pubkey < b.pubkey; });
    WithDB([&](CWalletDB& db) {
        for (size_t i = 0; i < vKeys.size(); i++) {
            // WriteKey stores the key together with its metadata. The fifth key is written as a
            // bare "key" record, so the file has five keys and four "keymeta" records.
            if (i < 4)
                ASSERT_TRUE(db.WriteKey(vKeys[i].pubkey, vKeys[i].privkey, CKeyMetadata(WALLET_TEST_TIME + (int64_t)i)));
            else
                ASSERT_TRUE(db.Write(KeyKey("key", vKeys[i].pubkey), std::make_pair(vKeys[i].privkey, vKeys[i].CheckHash())));
        }
    });
    std::unique_ptr<TestWallet> loaded;
    {
        LogCapture log;
        ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
        EXPECT_TRUE(log.Contains("Keys: 5 plaintext, 0 encrypted, 4 w/ metadata, 5 total\n"));
    }
    // Five keys against four metadata records means that one creation time is unknown. The
    // first-key time is then 1, earlier than any real block, instead of the earliest known time.
    EXPECT_EQ(loaded->nFirstKeyTime, 1);

    // With metadata for the fifth key (the last in the file's order): the earliest time,
    // and a time of 0 (unknown) read last takes the first-key time back to 0.
    WithDB([&](CWalletDB& db) {
        // The times are now the test time plus 0, 1, 2, 3 and 10, so the earliest is the test time
        // itself.
        ASSERT_TRUE(db.Write(KeyKey("keymeta", vKeys[4].pubkey), CKeyMetadata(WALLET_TEST_TIME + 10)));
    });
    ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
    EXPECT_EQ(loaded->nFirstKeyTime, WALLET_TEST_TIME);
    WithDB([&](CWalletDB& db) { ASSERT_TRUE(db.Write(KeyKey("keymeta", vKeys[4].pubkey), CKeyMetadata(0))); });
    ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
    EXPECT_EQ(loaded->nFirstKeyTime, 0);

    // A pool entry's time stands in for a key without metadata; the key's own
    // "keymeta" (read after the pool) wins.
    const TestKey keyPoolOnly;
    WithDB([&](CWalletDB& db) {
        // Both pool entries carry the time 12345. The first names a key that has metadata of its
        // own, the second a key stored without any, so the two expectations below separate the
        // fallback from the override.
        CKeyPool keypool(vKeys[0].pubkey);
        keypool.nTime = 12345;
        ASSERT_TRUE(db.WritePool(1, keypool));
        keypool.vchPubKey = keyPoolOnly.pubkey;
        ASSERT_TRUE(db.WritePool(2, keypool));
        ASSERT_TRUE(db.Write(KeyKey("key", keyPoolOnly.pubkey), std::make_pair(keyPoolOnly.privkey, keyPoolOnly.CheckHash())));
    });
    ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
    EXPECT_EQ(loaded->mapMetadata[keyPoolOnly.pubkey.GetID()].nCreationTime, 12345);
    EXPECT_EQ(loaded->mapMetadata[vKeys[0].pubkey.GetID()].nCreationTime, WALLET_TEST_TIME);
    EXPECT_EQ(loaded->setKeyPool, (std::set<int64_t>{1, 2}));
}

TEST_F(WalletLoadTest, OldEncryptedWalletIsRewrittenWithoutItsPool)
{
    {
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->TopUpKeyPool(3));
    }
    ASSERT_TRUE(wallet->EncryptStore());
    const TestKey keyPool;
    // Each round puts the old version and the pool entries back, since the full load in the round
    // before raised the version and emptied the pool.
    for (const int nVersion : {40000, 50000}) {
        SCOPED_TRACE(nVersion);
        WithDB([&](CWalletDB& db) {
            ASSERT_TRUE(db.WriteVersion(nVersion));
            // The four entries share one public key that the wallet does not hold. For this test
            // it matters that pool entries exist, not which keys they name.
            for (int64_t n = 1; n <= 4; n++)
                ASSERT_TRUE(db.WritePool(n, CKeyPool(keyPool.pubkey)));
        });
        {
            std::unique_ptr<TestWallet> loaded;
            EXPECT_EQ(LoadFresh(loaded), WALLET_LOAD_NEED_REWRITE);
            int nStored = 0;
            ASSERT_TRUE(CWalletDB(strFile, "r").Read(std::string("version"), nStored));
            // The plain load reports the need but leaves the old version in place. If the program
            // stopped before the rewrite, the next start would see the need again.
            EXPECT_EQ(nStored, nVersion);
        }

        std::unique_ptr<TestWallet> loaded = std::make_unique<TestWallet>(strFile);
        bool fFirstRun = true;
        // The full load does the follow-up work: it drops the pool from memory and from the file,
        // and the current version is stored. The status is still NEED_REWRITE, so the caller
        // learns that it happened.
        EXPECT_EQ(loaded->LoadWallet(fFirstRun), WALLET_LOAD_NEED_REWRITE);
        EXPECT_FALSE(fFirstRun);
        EXPECT_TRUE(loaded->setKeyPool.empty());
        const std::map<std::string, int> counts = RecordTypeCounts(strFile);
        EXPECT_EQ(counts.count("pool"), 0u);
        // The rewrite must take away just the pool. The four encrypted keys and their metadata
        // have to survive it, or funds would be lost.
        EXPECT_EQ(counts.at("ckey"), 4);
        EXPECT_EQ(counts.at("keymeta"), 4);
        int nStored = 0;
        ASSERT_TRUE(CWalletDB(strFile, "r").Read(std::string("version"), nStored));
        EXPECT_EQ(nStored, 160100);
        // With the version now at 160100 the file loads normally, so the rewrite is not asked for
        // a second time.
        EXPECT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
    }
    // Without an encrypted key the version alone needs no rewrite.
    RemoveFile();
    WithDB([](CWalletDB& db) { ASSERT_TRUE(db.WriteVersion(50000)); });
    std::unique_ptr<TestWallet> loaded;
    EXPECT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
}

TEST_F(WalletLoadTest, ItemsWithoutPositionAreNumberedInTimeOrder)
{
    // Three transactions in time order holding 0, none and 1.
    std::vector<CWalletTx> vtx = {NumberedTx(10), NumberedTx(11), NumberedTx(12)};
    // The first transaction keeps 0. The second has no position and takes the next free one, 1.
    // The third held 1 and moves up by one to 2, so that time order and positions agree again and
    // 3 is the next free position.
    vtx[0].nOrderIndex = 0;
    vtx[1].nOrderIndex = -1;
    vtx[2].nOrderIndex = 1;
    WithDB([&](CWalletDB& db) {
        for (const CWalletTx& wtx : vtx)
            ASSERT_TRUE(db.WriteTx(wtx.GetHash(), wtx));
    });
    std::unique_ptr<TestWallet> loaded;
    ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
    EXPECT_EQ(loaded->mapWallet.at(vtx[0].GetHash()).nOrderIndex, 0);
    EXPECT_EQ(loaded->mapWallet.at(vtx[1].GetHash()).nOrderIndex, 1);
    EXPECT_EQ(loaded->mapWallet.at(vtx[2].GetHash()).nOrderIndex, 2);
    EXPECT_EQ(loaded->nNextOrderPos, 3);
    // Written back.
    int64_t nOrderPosNext = 0;
    // The next position is read from the file itself, because the member in memory would be right
    // even if nothing had been stored.
    ASSERT_TRUE(CWalletDB(strFile, "r").Read(std::string("orderposnext"), nOrderPosNext));
    EXPECT_EQ(nOrderPosNext, 3);
    std::unique_ptr<TestWallet> again;
    ASSERT_EQ(LoadFresh(again), WALLET_LOAD_OK);
    for (const CWalletTx& wtx : vtx)
        EXPECT_EQ(again->mapWallet.at(wtx.GetHash()).nOrderIndex, loaded->mapWallet.at(wtx.GetHash()).nOrderIndex);

    // Transactions and entries of the account "" that all lack a position, interleaved
    // in time; an entry of another account keeps none. Equal times keep transactions
    // (by hash) before entries.
    RemoveFile();
    std::vector<CWalletTx> vtx2 = {NumberedTx(20), NumberedTx(22), NumberedTx(24)};
    for (CWalletTx& wtx : vtx2)
        wtx.nOrderIndex = -1;
    WithDB([&](CWalletDB& db) {
        for (const CWalletTx& wtx : vtx2)
            ASSERT_TRUE(db.WriteTx(wtx.GetHash(), wtx));
        CAccountingEntry entry;
        // The account name is left empty, so these entries are ordered along with the
        // transactions. The same object is written twice, and each write gets a number of its own.
        for (const uint32_t nTime : {1546400021u, 1546400024u}) {
            entry.nEntryTime = nTime;
            ASSERT_TRUE(db.WriteAccountingEntry(entry));
        }
        entry.strAccountName = "other";
        entry.nEntryTime = 1;
        ASSERT_TRUE(db.WriteAccountingEntry(entry));
    });
    ASSERT_EQ(LoadFresh(loaded), WALLET_LOAD_OK);
    // Merged by time, the items are transaction 20, the entry at 1546400021, transaction 22,
    // transaction 24 and the entry at 1546400024. They receive 0 to 4 in that order; the last two
    // have equal times and the transaction goes first.
    EXPECT_EQ(loaded->mapWallet.at(vtx2[0].GetHash()).nOrderIndex, 0);
    EXPECT_EQ(loaded->mapWallet.at(vtx2[1].GetHash()).nOrderIndex, 2);
    EXPECT_EQ(loaded->mapWallet.at(vtx2[2].GetHash()).nOrderIndex, 3);
    std::list<CAccountingEntry> entries;
    // The "*" lists entries of all accounts, in file order: the two of the account "" come before
    // the one of "other", which keeps -1.
    CWalletDB(strFile).ListAccountCreditDebit("*", entries);
    ASSERT_EQ(entries.size(), 3u);
    std::vector<int64_t> vPositions;
    for (const CAccountingEntry& entry : entries)
        vPositions.push_back(entry.nOrderIndex);
    EXPECT_EQ(vPositions, (std::vector<int64_t>{1, 4, -1}));
    EXPECT_EQ(loaded->nNextOrderPos, 5);
}

TEST_F(WalletLoadTest, WalletLoadWalletReportsTheFirstRun)
{
    // A missing file is created and loads as a first run.
    wallet.reset();
    RemoveFile();
    wallet = std::make_unique<TestWallet>(strFile);
    bool fFirstRun = false;
    EXPECT_EQ(wallet->LoadWallet(fFirstRun), WALLET_LOAD_OK);
    EXPECT_TRUE(fFirstRun);
    EXPECT_TRUE(fs::exists(PathOf(strFile)));

    TestKey key;
    // Just the public key is stored and its secret is not in the wallet. A valid default key is
    // enough for the file not to count as a first run.
    ASSERT_TRUE(wallet->SetDefaultKey(key.pubkey));
    std::unique_ptr<TestWallet> loaded = std::make_unique<TestWallet>(strFile);
    fFirstRun = true;
    EXPECT_EQ(loaded->LoadWallet(fFirstRun), WALLET_LOAD_OK);
    EXPECT_FALSE(fFirstRun);
    EXPECT_EQ(loaded->GetDefaultKey(), key.pubkey);

    // A memory-only wallet loads nothing and leaves the flag alone.
    CWallet walletMemory;
    // Starts as true, so a memory-only wallet that cleared the flag would be noticed.
    fFirstRun = true;
    EXPECT_EQ(walletMemory.LoadWallet(fFirstRun), WALLET_LOAD_OK);
    EXPECT_TRUE(fFirstRun);

    // A file that is no database at all is refused, not thrown.
    {
        // The stream is closed at the end of the block, so the bytes are in the file before the
        // wallet tries to open it.
        std::ofstream file(PathOf("garbage.dat").string(), std::ios::binary);
        file << std::string(8192, 'x');
    }
    CWallet walletGarbage("garbage.dat");
    LogCapture log;
    EXPECT_EQ(walletGarbage.LoadWallet(fFirstRun), WALLET_LOAD_CORRUPT);
    // The flag was still true from the memory-only wallet. A failed load must clear it, or the
    // caller could take a damaged file for a new one and set up a wallet in its place.
    EXPECT_FALSE(fFirstRun);
    EXPECT_TRUE(log.Contains("CWallet::LoadWallet() : CDB : Error"));
}

//
// Recovery
//

namespace {

// Adds what the recovery tests need: releasing the file from the environment, and counting records
// by type.
class WalletRecoverTest : public WalletLoadTest
{
protected:
    // Leaves the file detached, as start-up finds it.
    void Detach()
    {
        bitdb.Flush(false);
        // Recovery renames the file, so no use count may be left for it, not even an entry of
        // zero. A failed ASSERT in a helper leaves just the helper, and the calling test goes on
        // with the failure recorded.
        ASSERT_EQ(bitdb.mapFileUseCount.count(strFile), 0u);
    }

    std::map<std::string, int> TypesOf(const std::vector<CDBEnv::KeyValPair>& vRecords)
    {
        std::map<std::string, int> mapCounts;
        for (const CDBEnv::KeyValPair& record : vRecords) {
            CDataStream ssKey(record.first, STREAM_DISK, CLIENT_VERSION);
            std::string strType;
            // Salvage can return fragments whose key is not a readable string. They are counted
            // under a name made from their bytes, so that they show up in a comparison instead of
            // ending the test with an exception.
            try {
                ssKey >> strType;
            } catch (const std::exception&) {
                strType = "undecodable " + HexStr(record.first);
            }
            mapCounts[strType]++;
        }
        return mapCounts;
    }
};

class WalletRecoverDamageTest : public WalletLoadTest
{
protected:
    // gtest constructs the fixture before it calls SetUp, so the switch is already set when set-up
    // begins.
    WalletRecoverDamageTest() { const_cast<bool&>(fPreferTmpfs) = true; }
};

} // namespace

TEST_F(WalletRecoverTest, KeysOnlyKeepsTheKeysThatLoadAndFullKeepsEverything)
{
    // One row gives the kind of wallet, whether just keys are to be kept, and the number of
    // records of each type that must remain afterwards. The bad key explains the plain rows: five
    // "key" records are in the file, and the keys-only recovery keeps the four that load.
    struct Case {
        const char* name;
        bool fEncrypted;
        bool fOnlyKeys;
        std::map<std::string, int> mapKept;
        std::string strWarning;
    };
    const std::string strBadKey = "WARNING: CWalletDB::Recover skipping key: Error reading wallet database: CPubKey/CPrivKey corrupt\n";
    const std::vector<Case> vCases = {
        {"plain, keys only", false, true, {{"key", 4}}, strBadKey},
        {"plain, everything",
         false,
         false,
         {{"key", 5}, {"keymeta", 4}, {"pool", 4}, {"tx", 2}, {"name", 1}, {"version", 1}, {"minversion", 1}},
         ""},
        {"encrypted, keys only", true, true, {{"ckey", 4}, {"mkey", 1}}, ""},
        {"encrypted, everything",
         true,
         false,
         {{"ckey", 4}, {"mkey", 1}, {"keymeta", 4}, {"pool", 4}, {"tx", 2}, {"name", 1}, {"version", 1}, {"minversion", 1}},
         ""},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        // The wallet object goes first, because its file is about to be removed.
        wallet.reset();
        RemoveFile();
        // The backup gets the same name in each round, so the one from the round before has to go,
        // or finding it later would prove nothing.
        fs::remove(PathOf("wallet.1700000000.bak"));
        // An empty function is enough: opening the handle creates the file that the new wallet
        // then works on.
        WithDB([](CWalletDB&) {});
        wallet = std::make_unique<TestWallet>(strFile);
        {
            LOCK(wallet->cs_wallet);
            wallet->SetMaxVersion(WALLET_FEATURE_LATEST);
            ASSERT_TRUE(wallet->TopUpKeyPool(3));
        }
        if (c.fEncrypted) {
            ASSERT_TRUE(wallet->EncryptStore());
        }
        const TestKey keyBad;
        WithDB([&](CWalletDB& db) {
            for (uint32_t n = 0; n < 2; n++)
                ASSERT_TRUE(db.WriteTx(NumberedTx(n).GetHash(), NumberedTx(n)));
            ASSERT_TRUE(db.WriteName("someone", "label"));
            if (c.fEncrypted) {
                ASSERT_TRUE(db.WriteMasterKey(1, CMasterKey()));
            } else {
                // The secret matches the public key and just the check hash is wrong. The
                // keys-only recovery must skip this record with a warning, while the full one
                // copies it unread.
                ASSERT_TRUE(db.Write(KeyKey("key", keyBad.pubkey), std::make_pair(keyBad.privkey, uint256(1))));
            }
        });
        Detach();
        // An aggressive salvage also returns what deleted records (the plain keys the
        // encryption replaced) left on free pages; a fresh copy of the live records keeps
        // what it finds exactly the records written.
        ASSERT_TRUE(CDB::Rewrite(strFile));
        Detach();
        const std::vector<CDBEnv::KeyValPair> vBefore = AllRecords(strFile);
        // Reading the records attached the file again, so it has to be released once more before
        // it is renamed.
        Detach();

        std::string strLog;
        {
            LogCapture log;
            EXPECT_TRUE(CWalletDB::Recover(bitdb, strFile, c.fOnlyKeys));
            strLog = log.Text();
        }
        EXPECT_NE(strLog.find("Renamed wallet.dat to wallet.1700000000.bak\n"), std::string::npos) << strLog;
        // The salvage must find exactly as many records as the rewritten file held, neither
        // leftovers of deleted ones nor fewer.
        EXPECT_NE(strLog.find(strprintf("Salvage(aggressive) found %u records\n", vBefore.size())), std::string::npos) << strLog;
        if (!c.strWarning.empty()) {
            EXPECT_NE(strLog.find(c.strWarning), std::string::npos) << strLog;
        }
        EXPECT_TRUE(fs::exists(PathOf("wallet.1700000000.bak")));

        // The kept records are the originals, byte for byte.
        const std::vector<CDBEnv::KeyValPair> vAfter = AllRecords(strFile);
        EXPECT_EQ(TypesOf(vAfter), c.mapKept);
        for (const CDBEnv::KeyValPair& record : vAfter)
            EXPECT_NE(std::find(vBefore.begin(), vBefore.end(), record), vBefore.end());

        // The keys all load; the wallet can be unlocked with its master key.
        std::unique_ptr<TestWallet> loaded;
        const WalletLoadStatus status = LoadFresh(loaded);
        // A full recovery of the plain wallet also copies the record with the wrong hash, so
        // loading reports corruption again. The other three cases hold no bad key afterwards and
        // load as OK.
        EXPECT_EQ(status, c.fOnlyKeys || c.fEncrypted ? WALLET_LOAD_OK : WALLET_LOAD_CORRUPT);
        if (c.fEncrypted) {
            ASSERT_TRUE(loaded->UnlockWith(wallet->MasterKey()));
            ASSERT_TRUE(wallet->UnlockStore());
        }
        // The bad key was written just to the file, so the original wallet does not know it. Equal
        // sets therefore show both that the good keys came back and that the bad one was not
        // accepted.
        EXPECT_EQ(Keys(*loaded), Keys(*wallet));
    }
}

TEST_F(WalletRecoverTest, EncryptedKeysAfterPlainOnesAreSkipped)
{
    const TestKey keyPlain, keyCrypted;
    WithDB([&](CWalletDB& db) {
        ASSERT_TRUE(db.WriteKey(keyPlain.pubkey, keyPlain.privkey, CKeyMetadata(1)));
        // The value is filler. It is refused because a plain key was accepted before it, and one
        // key store cannot hold both kinds.
        ASSERT_TRUE(db.Write(KeyKey("ckey", keyCrypted.pubkey), std::vector<unsigned char>(48, 1)));
    });
    Detach();
    LogCapture log;
    EXPECT_TRUE(CWalletDB::Recover(bitdb, strFile, true));
    EXPECT_TRUE(log.Contains("WARNING: CWalletDB::Recover skipping ckey: Error reading wallet database: LoadCryptedKey failed\n"));
    // One "key" record is left. The "keymeta" record that WriteKey added is gone as well, since a
    // keys-only recovery does not keep it.
    EXPECT_EQ(TypesOf(AllRecords(strFile)), (std::map<std::string, int>{{"key", 1}}));
}

TEST_F(WalletRecoverTest, FailuresLeaveTheOriginalAndSayWhy)
{
    // Uses the overload that reports the backup's name and the reason. In each of these failures
    // the name must come back empty, as no backup is left for the user to look for.
    auto recover = [&](const std::string& strName, std::string& strError) {
        std::string strBackup;
        const bool fOk = CWalletDB::Recover(bitdb, strName, false, strBackup, strError);
        EXPECT_EQ(strBackup, "");
        return fOk;
    };
    std::string strError;
    // No such file: nothing to rename.
    {
        LogCapture log;
        EXPECT_FALSE(recover("missing.dat", strError));
        EXPECT_NE(strError.find("No such file or directory"), std::string::npos) << strError;
        EXPECT_TRUE(log.Contains("Cannot salvage missing.dat: ")) << log.Text();
    }
    // A directory in its place says so rather than that a file is too short.
    {
        fs::create_directory(PathOf("dir.dat"));
        EXPECT_FALSE(recover("dir.dat", strError));
        EXPECT_NE(strError.find("Is a directory"), std::string::npos) << strError;
        EXPECT_TRUE(fs::is_directory(PathOf("dir.dat")));
    }
    // A short file is too short.
    {
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement.
        std::ofstream(PathOf("short.dat").string()) << "tiny";
        EXPECT_FALSE(recover("short.dat", strError));
        EXPECT_EQ(strError, "short.dat is not a wallet database file (it is too short)");
    }
    // A file that is no database at all is left as it is.
    {
        std::ofstream(PathOf("text.dat").string()) << "wallet? no, a text that is long enough to look at";
        // The contents are kept for comparison, since a refusal must not alter a file that may
        // belong to something else.
        const std::string strBytes = FileBytes(PathOf("text.dat"));
        LogCapture log;
        EXPECT_FALSE(recover("text.dat", strError));
        EXPECT_EQ(strError, "text.dat is not a wallet database file");
        EXPECT_FALSE(log.Contains("Failed to rename"));
        EXPECT_EQ(FileBytes(PathOf("text.dat")), strBytes);
    }
    // A file that never held a record (an erased record could come back: the aggressive
    // salvage reads deleted items too): the original is put back as it was, and no
    // backup stays.
    {
        // The file is made with Berkeley DB directly, because opening it through the wallet
        // classes could add a record such as "version". With DB_CXX_NO_EXCEPTIONS errors come back
        // as return codes, which the check on open relies on.
        Db db(bitdb.dbenv.get(), DB_CXX_NO_EXCEPTIONS);
        ASSERT_EQ(db.open(nullptr, "empty.dat", "main", DB_BTREE, DB_CREATE, 0), 0);
        db.close(0);
    }
    // Brings the file into its final state on disk, so that the bytes read next are those the
    // recovery will find.
    bitdb.Flush(false);
    const std::string strEmpty = FileBytes(PathOf("empty.dat"));
    {
        LogCapture log;
        EXPECT_FALSE(recover("empty.dat", strError));
        // The steps show in the log: the file is renamed to the backup, the salvage of the backup
        // finds nothing, and the backup is renamed back. The bytes and the missing backup are then
        // checked on disk.
        EXPECT_TRUE(log.Contains("Salvage(aggressive) found no records in wallet.1700000000.bak.\n")) << log.Text();
        EXPECT_TRUE(log.Contains("Renamed wallet.1700000000.bak back to empty.dat\n")) << log.Text();
        EXPECT_EQ(strError, "Berkeley DB's salvage found no records in it");
    }
    EXPECT_EQ(FileBytes(PathOf("empty.dat")), strEmpty);
    EXPECT_FALSE(fs::exists(PathOf("wallet.1700000000.bak")));
}

TEST_F(WalletRecoverTest, VerificationRebuildsAFileWithADamagedPage)
{
    std::vector<TestKey> vKeys(30);
    WithDB([&](CWalletDB& db) {
        for (const TestKey& k : vKeys)
            ASSERT_TRUE(db.WriteKey(k.pubkey, k.privkey, CKeyMetadata(WALLET_TEST_TIME)));
        for (uint32_t n = 0; n < 300; n++)
            ASSERT_TRUE(db.WriteTx(NumberedTx(n).GetHash(), NumberedTx(n)));
    });
    Detach();
    const std::vector<CDBEnv::KeyValPair> vBefore = AllRecords(strFile);
    // The environment is shut down before the file is changed behind its back. Pages it still had
    // in its cache could otherwise hide the damage or be written over it.
    bitdb.Flush(true);
    ResetBitdbForTests();

    // A page of transactions (the "tx" records come first in key order) overwritten.
    {
        // Opening for both reading and writing keeps the existing contents; opening for writing
        // alone would empty the file.
        std::fstream file(PathOf(strFile).string(), std::ios::in | std::ios::out | std::ios::binary);
        // The offset is 12288, so exactly one 4096-byte block is overwritten, the fourth in the
        // file.
        file.seekp(3 * 4096);
        const std::string strJunk(4096, '\x5a');
        file.write(strJunk.data(), strJunk.size());
    }
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    {
        LogCapture log;
        EXPECT_EQ(bitdb.Verify(strFile, CWalletDB::Recover), CDBEnv::VERIFY_RESULT_RECOVERED);
        EXPECT_TRUE(log.Contains("Renamed wallet.dat to wallet.1700000000.bak\n"));
    }
    // Without a recovery function the check cannot repair anything, so OK here means that the
    // rebuilt file is sound in itself.
    EXPECT_EQ(bitdb.Verify(strFile, nullptr), CDBEnv::VERIFY_RESULT_OK);
    // Every key and most transactions came back; the aggressive salvage also returns
    // pieces of the damaged page, which loading drops.
    const std::vector<CDBEnv::KeyValPair> vAfter = AllRecords(strFile);
    // Counts the original records that came back unchanged, by type. Fragments of the damaged page
    // match no original and are left out.
    std::map<std::string, int> mapWhole;
    for (const CDBEnv::KeyValPair& record : vBefore)
        if (std::find(vAfter.begin(), vAfter.end(), record) != vAfter.end())
            mapWhole[TypesOf({record}).begin()->first]++;
    EXPECT_EQ(mapWhole["key"], 30);
    EXPECT_EQ(mapWhole["keymeta"], 30);
    // One overwritten block may cost some of the 300 transactions, but fewer than 50 of them.
    EXPECT_GT(mapWhole["tx"], 250);

    std::unique_ptr<TestWallet> loaded;
    const WalletLoadStatus status = LoadFresh(loaded);
    EXPECT_TRUE(status == WALLET_LOAD_OK || status == WALLET_LOAD_NONCRITICAL_ERROR) << status;
    for (const TestKey& k : vKeys)
        EXPECT_TRUE(loaded->HaveKey(k.pubkey.GetID()));
    // The wallet holds as many transactions as came back whole, so no fragment was taken for a
    // transaction.
    EXPECT_EQ(loaded->mapWallet.size(), (size_t)mapWhole["tx"]);
}

TEST_F(WalletRecoverDamageTest, RandomlyDamagedFilesLoseNoReadableKey)
{
    std::set<CDBEnv::KeyValPair> setKeyRecords;
    {
        LOCK(wallet->cs_wallet);
        wallet->SetMaxVersion(WALLET_FEATURE_LATEST);
        // A target of 39 gives 40 keys, the number checked once the records are collected.
        ASSERT_TRUE(wallet->TopUpKeyPool(39));
    }
    WithDB([&](CWalletDB& db) {
        for (uint32_t n = 0; n < 150; n++)
            ASSERT_TRUE(db.WriteTx(NumberedTx(n).GetHash(), NumberedTx(n)));
        for (int i = 0; i < 30; i++)
            ASSERT_TRUE(db.WriteName(strprintf("address%d", i), strprintf("label %d", i)));
    });
    wallet.reset();
    bitdb.Flush(false);
    // Picks the plain key records by their serialized type, the length byte 3 followed by "key".
    // The length byte keeps out "keymeta" and "ckey", which start with 7 and 4.
    for (const CDBEnv::KeyValPair& record : AllRecords(strFile))
        if (record.first.size() > 4 && std::string(record.first.begin() + 1, record.first.begin() + 4) == "key" &&
            record.first[0] == 3)
            setKeyRecords.insert(record);
    ASSERT_EQ(setKeyRecords.size(), 40u);
    bitdb.Flush(true);
    ResetBitdbForTests();
    const fs::path pathGood = pathDataDir / "good.dat";
    // The intact file is moved aside and serves as the source for each trial, so damage does not
    // add up from one trial to the next.
    fs::rename(PathOf(strFile), pathGood);
    const uintmax_t nSize = fs::file_size(pathGood);

    // The fixed seed gives the same sequence of random numbers in each run, although the wallet's
    // keys are new each time.
    std::mt19937 rng(23);
    int nRecovered = 0, nFailed = 0, nKeysChecked = 0;
    for (int nTrial = 0; nTrial < 24; nTrial++) {
        const fs::path pathTrial = pathDataDir / strprintf("trial%d", nTrial);
        fs::create_directories(pathTrial);
        // Each trial has a directory of its own. The cached data directory must be cleared as
        // well, or the changed argument would not be noticed.
        mapArgs["-datadir"] = pathTrial.string();
        ClearDatadirCache();
        const fs::path pathWallet = pathTrial / strFile;
        fs::copy_file(pathGood, pathWallet);
        std::string strDamage;
        // The kinds take turns: 0 cuts the file, 1 overwrites a whole page, 2 overwrites 1 to 64
        // bytes.
        const int nKind = nTrial % 3;
        if (nKind == 0) {
            // At least the first 4096 bytes remain and at least one byte is lost.
            const uintmax_t nCut = std::uniform_int_distribution<uintmax_t>(4096, nSize - 1)(rng);
            fs::resize_file(pathWallet, nCut);
            strDamage = strprintf("cut at %d", nCut);
        } else {
            const bool fPage = nKind == 1;
            // Page damage starts at page 1 and leaves the first page alone; for a file of 40960
            // bytes the choice is from pages 1 to 9. The short damage may hit anywhere, the first
            // page included, and near the end it can make the file slightly longer.
            const long nOffset = fPage ? 4096 * std::uniform_int_distribution<long>(1, nSize / 4096 - 1)(rng)
                                       : std::uniform_int_distribution<long>(0, nSize - 1)(rng);
            const size_t nLen = fPage ? 4096 : std::uniform_int_distribution<size_t>(1, 64)(rng);
            std::string strJunk(nLen, '\0');
            for (char& ch : strJunk)
                ch = (char)rng();
            std::fstream file(pathWallet.string(), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(nOffset);
            file.write(strJunk.data(), strJunk.size());
            strDamage = strprintf("%d bytes at %d", nLen, nOffset);
        }
        SCOPED_TRACE(strDamage);

        // Taken before the environment opens, as the reference for a recovery that fails.
        const std::string strDamaged = FileBytes(pathWallet);
        ASSERT_TRUE(bitdb.Open(pathTrial));
        // Changes after every three trials, so both ways of recovering meet all three kinds of
        // damage: trials 0 to 2 verify first, 3 to 5 recover just the keys, and so on.
        const bool fOnlyKeys = (nTrial / 3) % 2 == 1;
        // Collects the records that could still be read from the damaged file. The wallet is held
        // to these and not to all 40 keys, since a key whose bytes were destroyed cannot come
        // back.
        std::set<CDBEnv::KeyValPair> setReadable;
        bool fUsable = true;
        if (fOnlyKeys) {
            fUsable = CWalletDB::Recover(bitdb, strFile, true);
        } else {
            const CDBEnv::VerifyResult result = bitdb.Verify(strFile, CWalletDB::Recover);
            fUsable = result != CDBEnv::VERIFY_RESULT_FAILED;
            if (result == CDBEnv::VERIFY_RESULT_OK) {
                // Damage the structure check does not see: the records as they are.
                for (const CDBEnv::KeyValPair& record : AllRecords(strFile))
                    setReadable.insert(record);
                bitdb.Flush(false);
            }
        }
        if (!fUsable) {
            // A salvage that failed left the damaged file as it was, and nothing else.
            nFailed++;
            EXPECT_EQ(FileBytes(pathWallet), strDamaged);
            EXPECT_FALSE(fs::exists(pathTrial / "wallet.1700000000.bak"));
        }
        // The backup's existence shows that a recovery took place. It is the damaged file itself,
        // so salvaging it again yields the records the recovery had to work with.
        if (fs::exists(pathTrial / "wallet.1700000000.bak")) {
            nRecovered++;
            std::vector<CDBEnv::KeyValPair> vSalvaged;
            bitdb.Salvage("wallet.1700000000.bak", true, vSalvaged);
            setReadable.insert(vSalvaged.begin(), vSalvaged.end());
        }

        if (fUsable) {
            std::unique_ptr<TestWallet> loaded;
            const WalletLoadStatus status = LoadFresh(loaded);
            if (fOnlyKeys) {
                // Records that would not load were skipped during the recovery, so a keys-only
                // result has to load without complaint.
                EXPECT_EQ(status, WALLET_LOAD_OK);
            }
            int nMinVersion = 0;
            const bool fTooNew = status == WALLET_LOAD_TOO_NEW;
            if (fTooNew) {
                // Damage can turn the stored minimum version into a larger number. The refusal is
                // accepted if the file really holds a value above 160100; the keys are then not
                // checked, because such a load reads none.
                EXPECT_TRUE(CWalletDB(strFile, "r").Read(std::string("minversion"), nMinVersion) && nMinVersion > 160100);
            } else {
                for (const CDBEnv::KeyValPair& record : setKeyRecords) {
                    // The whole record must match, key and value, so a key whose secret was
                    // damaged is not demanded from the wallet.
                    if (!setReadable.count(record))
                        continue;
                    CDataStream ssKey(record.first, STREAM_DISK, CLIENT_VERSION);
                    std::string strType;
                    CPubKey pubkey;
                    ssKey >> strType >> pubkey;
                    EXPECT_TRUE(loaded->HaveKey(pubkey.GetID()));
                    nKeysChecked++;
                }
            }
        }
        // The environment belongs to this trial's directory and must be closed before the next
        // trial opens its own.
        ResetBitdbForTests();
    }
    // Puts the argument back for whatever runs afterwards, and clears the cache so that the old
    // directory is looked up again.
    mapArgs["-datadir"] = pathDataDir.string();
    ClearDatadirCache();
    // Most trials needed a recovery, and most keys were checked.
    EXPECT_GT(nRecovered, 8);
    // The 24 trials with 40 keys make 960 possible checks, and more than 480 must have been made.
    // Without these lower limits the test could pass with hardly a key compared.
    EXPECT_GT(nKeysChecked, 24 * 40 / 2);
    // The three counts go into gtest's report, where a shift in how often recovery succeeds can be
    // seen even while the limits hold.
    RecordProperty("recovered", nRecovered);
    RecordProperty("failed", nFailed);
    RecordProperty("keys", nKeysChecked);
}
