// Wallet encryption on real wallet files: what the file holds afterwards (master key,
// encrypted keys, a new pool, the version), that no plain secret survives in the file
// or, after an orderly shutdown, anywhere in the data directory, unlocking and changing
// the passphrase, the failures that must leave the wallet unencrypted, the iteration
// count's arithmetic, and processes killed in the middle of encrypting.
#include "wallet.h"

#include "crypter.h"
#include "test/log_capture.h"
#include "test/wallet_test_util.h"
#include "util.h"
#include "walletdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace wallet_test;

namespace {

// The tests encrypt with this passphrase. The passphrase-change test spells the same text out
// again as its starting point, so the two must stay equal.
const SecureString PASSPHRASE("correct horse");

// Test wallet whose "mkey" writes can be made to fail.
class FaultyWallet : public TestWallet
{
public:
    using TestWallet::TestWallet;
    // Off at first, so keys can be made and encrypted normally; a test switches it on just before
    // the call that has to fail and off again for the retry.
    bool fFailMasterKeyWrite = false;

protected:
    bool WriteMasterKeyRecord(CWalletDB& walletdb, unsigned int nID, const CMasterKey& kMasterKey) override
    {
        // Returns before the base class runs, so the refused record never reaches the file and the
        // caller sees an ordinary failed write.
        if (fFailMasterKeyWrite)
            return false;
        return TestWallet::WriteMasterKeyRecord(walletdb, nID, kMasterKey);
    }
};

// The file's "mkey" records and "ckey" values (by public key).
struct CryptRecords {
    std::map<unsigned int, CMasterKey> mapMasterKeys;
    std::map<CPubKey, std::vector<unsigned char>> mapCryptedKeys;
};

// Sorts the file's records by type. The type string is already consumed when the callback runs, so
// the next read from ssKey gives the record's id or public key. Other record types are skipped.
CryptRecords ReadCryptRecords(const std::string& strFile)
{
    CryptRecords records;
    ForEachRecord(strFile, [&](const std::string& strType, CDataStream& ssKey, CDataStream& ssValue) {
        if (strType == "mkey") {
            unsigned int nID;
            ssKey >> nID;
            ssValue >> records.mapMasterKeys[nID];
        } else if (strType == "ckey") {
            CPubKey pubkey;
            ssKey >> pubkey;
            ssValue >> records.mapCryptedKeys[pubkey];
        }
    });
    return records;
}

// The master key a record yields under the passphrase; empty when it does not decrypt.
CKeyingMaterial DecryptMasterKey(const CMasterKey& kMasterKey, const SecureString& strPassphrase)
{
    CKeyingMaterial vMasterKey;
    CCrypter crypter;
    // Salt, iteration count and method come from the stored record itself, so success shows that
    // the file holds what is needed to unlock it. A failed step may leave partial output, hence
    // the clear. Callers still check for 32 bytes and try the result on the keys.
    if (!crypter.SetKeyFromPassphrase(strPassphrase, kMasterKey.vchKeySalt, kMasterKey.nDeriveIterations,
                                      kMasterKey.nDeriveMethod) ||
        !crypter.Decrypt(kMasterKey.vchEncryptedKey, vMasterKey))
        vMasterKey.clear();
    return vMasterKey;
}

// Whether every encrypted key decrypts under the master key to a secret of its own
// public key.
bool AllKeysDecrypt(const CryptRecords& records, const CKeyingMaterial& vMasterKey)
{
    // With no "ckey" records the loop does not run and the answer is true, so a test that needs
    // keys to be present has to check their number separately.
    for (const auto& item : records.mapCryptedKeys) {
        CKeyingMaterial vchSecret;
        // The hash of the public key goes in as the initialization vector, which ties each value
        // to its own record: a value filed under another key fails here or in the comparison of
        // public keys below.
        if (!DecryptSecret(vMasterKey, item.second, item.first.GetHash(), vchSecret) || vchSecret.size() != 32)
            return false;
        CKey key;
        // One secret has a compressed and an uncompressed public key. The form has to be taken
        // from the record, or a correct secret would give a public key that compares unequal.
        key.SetFromSecret(vchSecret.begin(), vchSecret.end(), item.first.IsCompressed());
        if (!key.IsValid() || key.GetPubKey() != item.first)
            return false;
    }
    return true;
}

// Reads the bytes unchanged, zero bytes included. A file that cannot be opened gives an empty
// string, so a caller looking for the absence of something must first check that it got any
// contents.
std::string ReadWholeFile(const boost::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The files under dir (recursively) holding any of the byte strings.
std::vector<std::string> FilesHolding(const boost::filesystem::path& dir, const std::vector<std::string>& vNeedles)
{
    std::vector<std::string> vFound;
    // The walk goes into subdirectories too, so the database's log files are searched along with
    // the wallet file.
    for (boost::filesystem::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (!boost::filesystem::is_regular_file(it->path()))
            continue;
        const std::string strContents = ReadWholeFile(it->path());
        for (const std::string& strNeedle : vNeedles)
            if (strContents.find(strNeedle) != std::string::npos) {
                vFound.push_back(it->path().string());
                // One match is enough: a file is listed once, however many of the strings it
                // holds.
                break;
            }
    }
    return vFound;
}

class WalletCryptTest : public WalletTestingSetup
{
protected:
    void SetUp() override
    {
        WalletTestingSetup::SetUp();
        // Encrypting replaces the key pool with one of this many new keys, so the value sets how
        // many encrypted keys are added to those the wallet had. Tests that count on another size
        // set it again before encrypting.
        mapArgs["-keypool"] = "5";
    }

    // Makes nKeys keys in the pool (plain) and returns each key's secret by identifier.
    std::map<CKeyID, std::string> MakeKeys(CWallet& w, unsigned int nKeys)
    {
        // TopUpKeyPool makes one key more than the number it is given, so a call for 6 keys passes
        // 5. The wallet must hold no keys beforehand, or the count check below fails, and nKeys
        // must be at least 1, since 0 - 1 wraps round to a huge unsigned number.
        std::map<CKeyID, std::string> mapSecrets;
        LOCK(w.cs_wallet);
        w.TopUpKeyPool(nKeys - 1);
        std::set<CKeyID> setKeys;
        w.GetKeys(setKeys);
        for (const CKeyID& keyID : setKeys) {
            CKey key;
            EXPECT_TRUE(w.GetKey(keyID, key));
            // The raw secret bytes, with the length passed explicitly because a secret may contain
            // zero bytes. In this form they can be compared with a key read later and searched for
            // in a file.
            mapSecrets[keyID] = std::string((const char*)key.begin(), key.size());
        }
        EXPECT_EQ(mapSecrets.size(), nKeys);
        return mapSecrets;
    }

    std::set<int64_t> Pool()
    {
        // The set is copied under the lock, so the caller can compare it without holding
        // cs_wallet.
        LOCK(wallet->cs_wallet);
        return wallet->setKeyPool;
    }

    int MinVersionRecord()
    {
        int nVersion = 0;
        CWalletDB(strFile, "r").Read(std::string("minversion"), nVersion);
        return nVersion;
    }
};

TEST_F(WalletCryptTest, EncryptingAPlainWalletLeavesOnlyEncryptedKeysAMasterKeyAndANewPool)
{
    // Six plain keys, all of them in the pool. Raising -keypool to 100 afterwards gives the new
    // pool a size that cannot be mistaken for the old one.
    const std::map<CKeyID, std::string> mapSecrets = MakeKeys(*wallet, 6);
    ASSERT_EQ(wallet->GetVersion(), WALLET_FEATURE_BASE);
    mapArgs["-keypool"] = "100";

    LogCapture log;
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_TRUE(log.Contains("Encrypting Wallet with an nDeriveIterations of "));
    log.Text();

    EXPECT_TRUE(wallet->IsCrypted());
    EXPECT_TRUE(wallet->IsLocked());
    // Encrypting raised the version from the base asserted above, and the file has to carry the
    // same number as the wallet in memory.
    EXPECT_EQ(wallet->GetVersion(), WALLET_FEATURE_COMPRESSED_KEYS);
    EXPECT_EQ(MinVersionRecord(), 60000);

    // The pool is new: exactly 100 entries from 1, none of them an old key.
    std::set<int64_t> setExpected;
    for (int64_t n = 1; n <= 100; n++)
        setExpected.insert(n);
    EXPECT_EQ(Pool(), setExpected);
    EXPECT_EQ(PoolRecordIndexes(strFile), setExpected);
    // The old pool keys were stored in the clear, so none of them may be handed out again from the
    // new pool.
    for (const int64_t n : setExpected)
        EXPECT_EQ(mapSecrets.count(PoolRecordKey(strFile, n).GetID()), 0u);

    const std::map<std::string, int> mapCounts = RecordTypeCounts(strFile);
    EXPECT_EQ(mapCounts.count("key"), 0u);
    EXPECT_EQ(mapCounts.at("mkey"), 1);
    // The 6 old keys, now encrypted, plus the 100 of the new pool.
    EXPECT_EQ(mapCounts.at("ckey"), 106);

    const CryptRecords records = ReadCryptRecords(strFile);
    ASSERT_EQ(records.mapMasterKeys.size(), 1u);
    const CMasterKey& kMasterKey = records.mapMasterKeys.begin()->second;
    EXPECT_EQ(records.mapMasterKeys.begin()->first, 1u);
    EXPECT_EQ(kMasterKey.vchKeySalt.size(), 8u);
    EXPECT_EQ(kMasterKey.nDeriveMethod, 0u);
    EXPECT_GE(kMasterKey.nDeriveIterations, 25000u);
    // The 32-byte master key fills two 16-byte cipher blocks exactly, and padding then adds a
    // whole third one: 48 bytes. The 32-byte secrets below come to the same size.
    EXPECT_EQ(kMasterKey.vchEncryptedKey.size(), 48u);
    for (const auto& item : records.mapCryptedKeys)
        EXPECT_EQ(item.second.size(), 48u);
    const CKeyingMaterial vMasterKey = DecryptMasterKey(kMasterKey, PASSPHRASE);
    ASSERT_EQ(vMasterKey.size(), 32u);
    EXPECT_TRUE(AllKeysDecrypt(records, vMasterKey));

    // The old keys come back whole once unlocked.
    EXPECT_FALSE(wallet->Unlock(SecureString("wrong")));
    // A wrong passphrase must not leave the wallet half open.
    EXPECT_TRUE(wallet->IsLocked());
    ASSERT_TRUE(wallet->Unlock(PASSPHRASE));
    for (const auto& item : mapSecrets) {
        CKey key;
        ASSERT_TRUE(wallet->GetKey(item.first, key));
        EXPECT_EQ(std::string((const char*)key.begin(), key.size()), item.second);
    }

    // No plain secret in the file now, nor anywhere in the data directory once the
    // environment has shut down in order.
    std::vector<std::string> vSecrets;
    for (const auto& item : mapSecrets)
        vSecrets.push_back(item.second);
    const std::string strStored = ReadWholeFile(PathOf(strFile));
    // An unreadable file would come back empty, and the searches below would then pass without
    // having looked at anything.
    ASSERT_FALSE(strStored.empty());
    for (const std::string& strSecret : vSecrets)
        EXPECT_EQ(strStored.find(strSecret), std::string::npos);
    // The wallet goes first so that nothing uses the file when the environment closes. The
    // directory can be searched only after that shutdown: until then the database's logs may still
    // hold the plain keys MakeKeys wrote.
    wallet.reset();
    bitdb.Flush(true);
    EXPECT_FALSE(bitdb.fEnvOpen);
    EXPECT_EQ(FilesHolding(pathDataDir, vSecrets), std::vector<std::string>());
}

// The switch to encrypted keys leaves a marker in its transaction that only the rewrite
// takes away; a process that died in between finds it at its next load, which rewrites
// the file then.
TEST_F(WalletCryptTest, ARewriteThatDidNotHappenIsDoneAtTheNextLoad)
{
    const std::map<CKeyID, std::string> mapSecrets = MakeKeys(*wallet, 4);
    mapArgs["-keypool"] = "5";
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_FALSE(CWalletDB(strFile, "r").Exists(std::string(REWRITE_MARKER_KEY)));
    // Taken while the marker is absent, so the comparison after the load shows both that the
    // rewrite dropped the marker and that it changed no other record.
    const std::vector<CDBEnv::KeyValPair> vRecords = db_test::AllRecords(strFile);
    {
        CWalletDB walletdb(strFile);
        // Puts the marker back by hand, which leaves the file as a process that died before the
        // rewrite would have left it.
        ASSERT_TRUE(walletdb.Write(std::string(REWRITE_MARKER_KEY), 1));
    }
    // Detaches the file so that the second wallet loads it afresh.
    bitdb.Flush(false);

    TestWallet loaded(strFile);
    bool fFirstRun = false;
    LogCapture log;
    // The rewrite happens inside LoadWallet, which still has to report a normal load.
    EXPECT_EQ(loaded.LoadWallet(fFirstRun), WALLET_LOAD_OK);
    EXPECT_TRUE(log.Contains("wallet.dat was encrypted but not rewritten yet; rewriting it now\n")) << log.Text();
    EXPECT_TRUE(log.Contains("Rewriting wallet.dat...\n"));
    EXPECT_FALSE(CWalletDB(strFile, "r").Exists(std::string(REWRITE_MARKER_KEY)));
    EXPECT_EQ(db_test::AllRecords(strFile), vRecords);
    EXPECT_TRUE(loaded.IsCrypted());
    EXPECT_EQ(loaded.setKeyPool.size(), 5u);
}

TEST_F(WalletCryptTest, AWalletAlreadyAtTheLatestVersionWritesNoNewMinVersion)
{
    {
        LOCK(wallet->cs_wallet);
        // Has to come before the keys are made: with the higher maximum, making keys takes the
        // version to 60000 at once, whereas in the first test it stayed at the base until
        // encryption.
        wallet->SetMaxVersion(WALLET_FEATURE_LATEST);
    }
    MakeKeys(*wallet, 3);
    ASSERT_EQ(wallet->GetVersion(), 60000);
    // With the record erased, a "minversion" found after encrypting could only have been written
    // by the encryption itself.
    ASSERT_TRUE(CWalletDB(strFile).Erase(std::string("minversion")));

    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_EQ(wallet->GetVersion(), 60000);
    EXPECT_EQ(RecordTypeCounts(strFile).count("minversion"), 0u);
}

TEST_F(WalletCryptTest, EncryptingTwiceChangesNothing)
{
    MakeKeys(*wallet, 2);
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    const CryptRecords before = ReadCryptRecords(strFile);
    // A different passphrase, so that a second encryption that went through would show: the stored
    // master key would differ and the final Unlock with the first passphrase would fail.
    EXPECT_FALSE(wallet->EncryptWallet(SecureString("other")));
    const CryptRecords after = ReadCryptRecords(strFile);
    ASSERT_EQ(after.mapMasterKeys.size(), 1u);
    EXPECT_EQ(after.mapMasterKeys.begin()->second.vchEncryptedKey,
              before.mapMasterKeys.begin()->second.vchEncryptedKey);
    EXPECT_EQ(after.mapCryptedKeys, before.mapCryptedKeys);
    EXPECT_EQ(wallet->nLastMasterKeyId, 1u);
    EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
}

TEST_F(WalletCryptTest, UnlockWithoutMasterKeyRecordsFails)
{
    EXPECT_FALSE(wallet->Unlock(PASSPHRASE));
    // This switches the key store to encrypted without creating a master key, so Unlock has no
    // record to try the passphrase on. The call before it covers a wallet that is not encrypted at
    // all.
    ASSERT_TRUE(wallet->EncryptStore());
    EXPECT_FALSE(wallet->Unlock(PASSPHRASE));
    EXPECT_TRUE(wallet->IsLocked());
}

TEST_F(WalletCryptTest, ChangingThePassphraseKeepsTheLockStateAndReplacesTheStoredRecord)
{
    MakeKeys(*wallet, 2);
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));

    // One attempted change. A successful change keeps the lock state it found; a failed one leaves
    // the wallet locked even if it was unlocked before, as the third case shows.
    struct Case {
        bool fUnlockedBefore;
        const char* pszOld;
        const char* pszNew;
        bool fResult;
        bool fLockedAfter;
    };
    // The order matters: each case starts from the passphrase the earlier ones left. The second
    // case's old passphrase is the first one's new one, and the last two fail against "third one".
    const Case cases[] = {
        {true, "correct horse", "battery staple", true, false},
        {false, "battery staple", "third one", true, true},
        {true, "not it", "never used", false, true},
        {false, "not it", "never used", false, true},
    };
    // The passphrase in force, moved on only when a change succeeds.
    std::string strCurrent = "correct horse";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszOld) + " -> " + c.pszNew);
        if (c.fUnlockedBefore)
            ASSERT_TRUE(wallet->Unlock(SecureString(strCurrent.c_str())));
        else
            wallet->Lock();
        // Each round ends with the wallet unlocked, so the lock state has to be set explicitly
        // just before this call.
        EXPECT_EQ(wallet->ChangeWalletPassphrase(SecureString(c.pszOld), SecureString(c.pszNew)), c.fResult);
        EXPECT_EQ(wallet->IsLocked(), c.fLockedAfter);
        if (c.fResult)
            strCurrent = c.pszNew;

        // The file and the wallet both answer to the current passphrase only.
        const CryptRecords records = ReadCryptRecords(strFile);
        ASSERT_EQ(records.mapMasterKeys.size(), 1u);
        EXPECT_GE(records.mapMasterKeys.begin()->second.nDeriveIterations, 25000u);
        const CKeyingMaterial vMasterKey =
            DecryptMasterKey(records.mapMasterKeys.begin()->second, SecureString(strCurrent.c_str()));
        ASSERT_EQ(vMasterKey.size(), 32u);
        EXPECT_TRUE(AllKeysDecrypt(records, vMasterKey));
        wallet->Lock();
        // After a success the replaced passphrase must be refused; after a failure it is the
        // proposed one that must not have taken effect. In the first case that is "correct horse",
        // in the third "never used".
        EXPECT_FALSE(wallet->Unlock(SecureString(c.fResult ? c.pszOld : c.pszNew)));
        EXPECT_TRUE(wallet->Unlock(SecureString(strCurrent.c_str())));
    }
}

TEST_F(WalletCryptTest, AFailedMasterKeyWriteLeavesTheWalletUnencrypted)
{
    FaultyWallet faulty(strFile);
    const std::map<CKeyID, std::string> mapSecrets = MakeKeys(faulty, 4);
    // Counted after the keys are made, so that equality later means the failed attempt was undone
    // in the file as a whole.
    const std::map<std::string, int> mapBefore = RecordTypeCounts(strFile);

    faulty.fFailMasterKeyWrite = true;
    EXPECT_FALSE(faulty.EncryptWallet(PASSPHRASE));
    EXPECT_FALSE(faulty.IsCrypted());
    // The record and its number also have to be taken back in memory, or the retry below would use
    // number 2.
    EXPECT_TRUE(faulty.mapMasterKeyRecords.empty());
    EXPECT_EQ(faulty.nLastMasterKeyId, 0u);
    EXPECT_EQ(RecordTypeCounts(strFile), mapBefore);
    for (const auto& item : mapSecrets) {
        CKey key;
        // No Unlock is needed here: the keys are still held in the clear.
        EXPECT_TRUE(faulty.GetKey(item.first, key));
    }

    // Nothing of the failed attempt stays behind: the next one uses record 1.
    faulty.fFailMasterKeyWrite = false;
    ASSERT_TRUE(faulty.EncryptWallet(PASSPHRASE));
    const CryptRecords records = ReadCryptRecords(strFile);
    ASSERT_EQ(records.mapMasterKeys.size(), 1u);
    EXPECT_EQ(records.mapMasterKeys.begin()->first, 1u);

    // A passphrase change whose record cannot be written fails and changes nothing.
    faulty.fFailMasterKeyWrite = true;
    EXPECT_FALSE(faulty.ChangeWalletPassphrase(PASSPHRASE, SecureString("new")));
    // The wallet was locked after encryption, and the failed change leaves it so.
    EXPECT_TRUE(faulty.IsLocked());
    EXPECT_FALSE(faulty.Unlock(SecureString("new")));
    EXPECT_TRUE(faulty.Unlock(PASSPHRASE));
    EXPECT_EQ(ReadCryptRecords(strFile).mapMasterKeys.begin()->second.vchEncryptedKey,
              records.mapMasterKeys.begin()->second.vchEncryptedKey);
}

TEST_F(WalletCryptTest, AFileThatCannotBeOpenedLeavesTheWalletUnencryptedAndForgetsTheRecord)
{
    MakeKeys(*wallet, 2);
    // The file must be detached before it is removed, so that EncryptWallet has to open it again
    // and finds it missing.
    bitdb.Flush(false);
    ASSERT_TRUE(boost::filesystem::remove(PathOf(strFile)));

    EXPECT_FALSE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_FALSE(wallet->IsCrypted());
    EXPECT_TRUE(wallet->mapMasterKeyRecords.empty());
    EXPECT_EQ(wallet->nLastMasterKeyId, 0u);
    // The failed open must not create a new, empty wallet file in place of the missing one.
    EXPECT_FALSE(boost::filesystem::exists(PathOf(strFile)));
}

TEST(DeriveIterationsTest, TimingArithmetic)
{
    // The expected result averages the count tried with the count that would take 100 ms, with
    // 25000 as the lower limit. For 30000 iterations in 1000 ms that is (30000 + 3000) / 2 =
    // 16500, raised to 25000.
    struct Case {
        unsigned int nCount;
        int64_t nElapsed;
        unsigned int nExpected;
    };
    // In the last two cases the product wraps at 32 bits but the sum does not: 4000000000 +
    // 568041472 = 4568041472 is above 4294967296, and its half, 2284020736, is the expected value.
    const Case cases[] = {
        {250000, 100, 250000},             // on target stays
        {250000, 50, 375000},              // (250000 + 25000000 / 50) / 2
        {250000, 0, 25000},                // 0 ms: infinite, ends at the minimum
        {0, 0, 25000},                     // 0 / 0
        {30000, 1000, 25000},              // below the minimum
        {50000000, 1, 377516352},          // 50000000 * 100 wraps to 705032704
        {4000000000u, 1, 2284020736u},     // 4e9 * 100 wraps to 568041472
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeriveIterationsSecondRun(c.nCount, c.nElapsed), c.nExpected) << c.nCount << " " << c.nElapsed;

    // The conversion drops the fraction, turns infinity into 0 and keeps the low 32 bits of larger
    // values, so 4294967303.9 becomes 7.
    EXPECT_EQ(DeriveIterationsFromDouble(2500000.0 / 3.0), 833333u);
    EXPECT_EQ(DeriveIterationsFromDouble(2500000.0 / 0.0), 0u);
    EXPECT_EQ(DeriveIterationsFromDouble(4294967296.0 + 7.9), 7u);
}

// Children encrypt a wallet of their own and are killed at random moments; each file
// must then be wholly plain, or wholly encrypted with the master key that opens every
// encrypted key.
TEST(WalletCryptKillTest, KilledWhileEncryptingLeavesAPlainOrAWhollyEncryptedFile)
{
    // With an error code passed, a system without /dev/shm falls back to the temporary directory
    // instead of throwing.
    boost::system::error_code ec;
    const boost::filesystem::path base =
        (boost::filesystem::is_directory("/dev/shm", ec) ? boost::filesystem::path("/dev/shm")
                                                         : boost::filesystem::temp_directory_path()) /
        boost::filesystem::unique_path("quarnel_crypt_%%%%-%%%%");
    const std::string strFile = "wallet.dat";
    // One more than -keypool, because TopUpKeyPool makes one key beyond its target.
    const unsigned int nKeys = 21;
    mapArgs["-keypool"] = "20";

    // Runs in each child: makes a wallet with a full plain pool, reports that it is ready,
    // encrypts, reports the result and then waits to be killed.
    auto fnEncrypt = [&](int fdReport) {
        ResetBitdbForTests();
        { CWalletDB walletdb(strFile, "cr+"); }
        TestWallet w(strFile);
        {
            LOCK(w.cs_wallet);
            w.TopUpKeyPool();
        }
        // Reported only once the plain pool is complete, so a file killed before the switch holds
        // all 21 keys and not some part of them.
        const uint32_t nReady = db_test::KILLED_CHILD_READY;
        if (write(fdReport, &nReady, sizeof(nReady)) != sizeof(nReady))
            _exit(4);
        // 1 stands for success and 2 for failure; the parent counts only the ones as finished.
        const uint32_t nDone = w.EncryptWallet(PASSPHRASE) ? 1 : 2;
        if (write(fdReport, &nDone, sizeof(nDone)) != sizeof(nDone))
            _exit(4);
        // Waiting here keeps the child from leaving the scope and closing its wallet in order, so
        // even a finished encryption ends with a kill.
        while (true)
            pause();
    };

    // One encryption timed in this process sets the window the kills spread over: five
    // children at once take longer, so it is stretched.
    const boost::filesystem::path dirTimed = base / "timed";
    boost::filesystem::create_directories(dirTimed);
    mapArgs["-datadir"] = dirTimed.string();
    // GetDataDir remembers its answer, so each change of -datadir has to be followed by this call.
    ClearDatadirCache();
    int64_t nMicros;
    {
        ResetBitdbForTests();
        { CWalletDB walletdb(strFile, "cr+"); }
        TestWallet w(strFile);
        {
            LOCK(w.cs_wallet);
            w.TopUpKeyPool();
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(w.EncryptWallet(PASSPHRASE));
        nMicros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    }
    ResetBitdbForTests();

    // Seeded differently on each run, so repeated runs stop the encryption at different points.
    std::mt19937 rng(std::random_device{}());
    int nPlain = 0, nEncrypted = 0, nFinished = 0;
    for (int nRound = 0; nRound < 4; nRound++) {
        std::vector<boost::filesystem::path> vDirs;
        for (int i = 0; i < 5; i++) {
            vDirs.push_back(base / strprintf("r%d_%d", nRound, i));
            boost::filesystem::create_directories(vDirs.back());
        }
        // The window is three times the single run: one that took 200 ms passes 600000
        // microseconds. Some children are then likely to be stopped midway and others after they
        // have finished.
        const auto vReports = db_test::RunAndKillChildren(vDirs, fnEncrypt, true, (int)(nMicros * 3), rng);
        for (size_t i = 0; i < vDirs.size(); i++) {
            SCOPED_TRACE(vDirs[i].string());
            // A child killed before its encryption returned has reported nothing, so the report
            // may be empty.
            if (!vReports[i].empty() && vReports[i][0] == 1)
                nFinished++;
            ResetBitdbForTests();
            mapArgs["-datadir"] = vDirs[i].string();
            ClearDatadirCache();
            // Opening the environment over what the killed child left runs the database's
            // recovery, which has to happen before the file is verified or read.
            ASSERT_TRUE(bitdb.Open(GetDataDir()));
            EXPECT_EQ(bitdb.Verify(strFile, nullptr), CDBEnv::VERIFY_RESULT_OK);
            const std::map<std::string, int> mapCounts = RecordTypeCounts(strFile);
            const CryptRecords records = ReadCryptRecords(strFile);
            // One encrypted key is enough to call the file encrypted; the checks in each branch
            // then rule out any mixture of the two states.
            if (mapCounts.count("ckey") == 0) {
                nPlain++;
                EXPECT_EQ(mapCounts.count("mkey"), 0u);
                EXPECT_EQ(mapCounts.at("key"), (int)nKeys);
            } else {
                nEncrypted++;
                EXPECT_EQ(mapCounts.count("key"), 0u);
                // The old pool (nKeys entries of the old keys) went with the switch: the
                // pool is the -keypool new keys, each encrypted from the start.
                EXPECT_EQ(records.mapCryptedKeys.size(), nKeys + 20);
                EXPECT_EQ(mapCounts.at("pool"), 20);
                ASSERT_EQ(records.mapMasterKeys.size(), 1u);
                const CKeyingMaterial vMasterKey = DecryptMasterKey(records.mapMasterKeys.begin()->second, PASSPHRASE);
                ASSERT_EQ(vMasterKey.size(), 32u);
                EXPECT_TRUE(AllKeysDecrypt(records, vMasterKey));
            }
        }
    }
    // The environment is closed before its directories are removed, and the arguments are cleared
    // so that later tests do not inherit them.
    ResetBitdbForTests();
    mapArgs.erase("-keypool");
    mapArgs.erase("-datadir");
    ClearDatadirCache();
    boost::filesystem::remove_all(base, ec);
    // Four rounds of five children, each file counted once as plain or encrypted.
    EXPECT_EQ(nPlain + nEncrypted, 20);
    std::cout << "killed while encrypting: " << nPlain << " plain, " << nEncrypted << " encrypted (" << nFinished
              << " had finished); window " << nMicros / 1000 << " ms\n";
}

} // namespace
