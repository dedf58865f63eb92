// The wallet object on real wallet files: versions and what they store, the default key,
// the best chain, cached amounts, key generation with its records, scripts, the loader's
// entry points, and the address book with its notification.
#include "wallet.h"

#include "base58.h"
#include "chain.h"
#include "core.h"
#include "hash.h"
#include "script.h"
#include "test/log_capture.h"
#include "test/wallet_test_util.h"
#include "utiltime.h"
#include "walletdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using namespace wallet_test;

namespace {

// The tests drive a CWallet through its calls and check both the object's own state and, where a
// file is involved, the records read back through a separate CWalletDB handle on strFile.
// WalletTest takes the wallet and file name from WalletTestingSetup and adds helpers for a
// generated key and the stored version. WalletLockContractTest builds on it with the lock checker
// set to throw; AddressBookTest builds on it with a receiver that collects notifications in
// vNotifications, compared later by index. Address book calls there are made without cs_wallet
// held, since the receiver checks that the lock is free.
CScript ScriptOfSize(size_t nSize)
{
    // OP_NOP is a one-byte opcode, and the pointer constructor takes the bytes as they are, so 520
    // gives a script of exactly 520 bytes. Pushing the vector with << would add a length prefix
    // and shift the size.
    const std::vector<unsigned char> vch(nSize, OP_NOP);
    return CScript(vch.data(), vch.data() + vch.size());
}

class WalletTest : public WalletTestingSetup
{
protected:
    // The stored "minversion", or -1 when there is none.
    int StoredMinVersion()
    {
        int nVersion = -1;
        // Opened read-only and closed on return, so the check adds no record and keeps no handle
        // open across the next wallet call.
        CWalletDB walletdb(strFile, "r");
        if (!walletdb.Read(std::string("minversion"), nVersion))
            return -1;
        return nVersion;
    }

    CPubKey NewKey()
    {
        // GenerateNewKey requires its caller to hold cs_wallet. The lock ends with the return, so
        // a test can go straight on to calls that are made without it.
        LOCK(wallet->cs_wallet);
        return wallet->GenerateNewKey();
    }
};

TEST_F(WalletTest, NewWalletsStartAtTheBaseVersion)
{
    CWallet walletMemory;
    // Both elements need the one type CWallet* for the braced list to deduce. The base state is
    // expected to be the same with and without a file.
    for (CWallet* pwallet : {static_cast<CWallet*>(wallet.get()), &walletMemory}) {
        EXPECT_EQ(pwallet->GetVersion(), 10500);
        LOCK(pwallet->cs_wallet);
        EXPECT_TRUE(pwallet->CanSupportFeature(WALLET_FEATURE_BASE));
        EXPECT_FALSE(pwallet->CanSupportFeature(WALLET_FEATURE_ENCRYPTION));
    }
    EXPECT_TRUE(wallet->fHasFile);
    EXPECT_EQ(wallet->strFileName, "wallet.dat");
    EXPECT_FALSE(walletMemory.fHasFile);
    EXPECT_TRUE(walletMemory.strFileName.empty());
    EXPECT_FALSE(wallet->pubkeyDefault.IsValid());
    EXPECT_EQ(wallet->nFirstKeyTime, 0);
    EXPECT_EQ(wallet->nNextOrderPos, 0);
    EXPECT_EQ(wallet->nLastMasterKeyId, 0u);
}

TEST_F(WalletTest, SetMinVersionRaisesVersionAndMaximumAndStoresOnlyAboveEncryption)
{
    struct Case {
        int nMaxBefore;           // 0: leave the new wallet's maximum
        WalletFeature nVersion;
        bool fOwnHandle;          // pass a handle of the test's own
        bool fExplicit;
        // An nStored of -1 means that no minversion record may exist, which is the value
        // StoredMinVersion returns for that.
        int nVersionAfter, nMaxAfter, nStored;
    };
    const Case cases[] = {
        // An explicit upgrade beyond the maximum goes to the latest.
        {0, WALLET_FEATURE_ENCRYPTION, true, true, 60000, 60000, 60000},
        // Allowed up to encryption: exactly that, and nothing stored.
        {40000, WALLET_FEATURE_ENCRYPTION, true, true, 40000, 40000, -1},
        // Not explicit: the version asked for, the maximum raised with it, stored through a
        // handle of the wallet's own.
        {0, WALLET_FEATURE_COMPRESSED_KEYS, false, false, 60000, 60000, 60000},
        {0, WALLET_FEATURE_ENCRYPTION, false, false, 40000, 40000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nMaxBefore << " " << c.nVersion << " " << c.fExplicit);
        // The wallet is destroyed before the environment is reset and its file removed, so no
        // object is left using the old ones. Each case then starts from version 10500 without a
        // minversion record; otherwise the 60000 stored by the first case would still be there
        // when the second expects -1.
        wallet.reset();
        ResetBitdbForTests();
        boost::filesystem::remove(PathOf(strFile));
        { CWalletDB walletdb(strFile, "cr+"); }
        wallet = std::make_unique<TestWallet>(strFile);
        if (c.nMaxBefore) {
            ASSERT_TRUE(wallet->SetMaxVersion(c.nMaxBefore));
        }
        if (c.fOwnHandle) {
            // The handle lives only for this block, so it is closed before StoredMinVersion opens
            // its own.
            CWalletDB walletdb(strFile);
            EXPECT_TRUE(wallet->SetMinVersion(c.nVersion, &walletdb, c.fExplicit));
        } else {
            EXPECT_TRUE(wallet->SetMinVersion(c.nVersion, nullptr, c.fExplicit));
        }
        EXPECT_EQ(wallet->GetVersion(), c.nVersionAfter);
        // The boundary lies at the version just reached, because a maximum below the version in
        // use is refused. In the second case 39999 is refused and 40000 accepted.
        EXPECT_FALSE(wallet->SetMaxVersion(c.nMaxAfter - 1));
        EXPECT_TRUE(wallet->SetMaxVersion(c.nMaxAfter));
        EXPECT_EQ(StoredMinVersion(), c.nStored);
    }
}

TEST_F(WalletTest, VersionNeverFallsAndMaximumNeverBelowIt)
{
    // The starting version 10500 is the floor for the maximum: one less is refused, the same value
    // is accepted.
    EXPECT_FALSE(wallet->SetMaxVersion(10499));
    EXPECT_TRUE(wallet->SetMaxVersion(10500));
    EXPECT_TRUE(wallet->SetMinVersion(WALLET_FEATURE_COMPRESSED_KEYS));
    // Asking for less changes nothing and writes nothing new.
    {
        CWalletDB walletdb(strFile);
        // A marker that differs from both the current 60000 and the requested 40000, so any
        // rewrite by the lower request would show in the read-back.
        ASSERT_TRUE(walletdb.WriteMinVersion(12345));
    }
    EXPECT_TRUE(wallet->SetMinVersion(WALLET_FEATURE_ENCRYPTION, nullptr, true));
    EXPECT_EQ(wallet->GetVersion(), 60000);
    EXPECT_EQ(StoredMinVersion(), 12345);
    EXPECT_FALSE(wallet->SetMaxVersion(59999));
    // The maximum may lie above the version. At 70000 it is still under the 80000 loaded next, so
    // that load has to lift both.
    EXPECT_TRUE(wallet->SetMaxVersion(70000));
    {
        LOCK(wallet->cs_wallet);
        EXPECT_TRUE(wallet->CanSupportFeature(WALLET_FEATURE_LATEST));
        // The loader takes the file's version as it is and raises the maximum to it.
        EXPECT_TRUE(wallet->LoadMinVersion(80000));
    }
    EXPECT_EQ(wallet->GetVersion(), 80000);
    EXPECT_FALSE(wallet->SetMaxVersion(79999));
}

TEST_F(WalletTest, MemoryOnlyWalletWritesNothing)
{
    // With the environment reset and the file gone, an open environment or an existing file at the
    // end could only come from the calls on walletMemory in between.
    ResetBitdbForTests();
    boost::filesystem::remove(PathOf(strFile));
    CWallet walletMemory;
    EXPECT_TRUE(walletMemory.SetMinVersion(WALLET_FEATURE_COMPRESSED_KEYS));
    EXPECT_EQ(walletMemory.GetVersion(), 60000);
    CKey key;
    key.MakeNewKey(true);
    EXPECT_TRUE(walletMemory.SetDefaultKey(key.GetPubKey()));
    EXPECT_EQ(walletMemory.GetDefaultKey(), key.GetPubKey());
    walletMemory.SetBestChain(CBlockLocator());
    CPubKey pubkey;
    {
        LOCK(walletMemory.cs_wallet);
        pubkey = walletMemory.GenerateNewKey();
    }
    EXPECT_TRUE(walletMemory.HaveKey(pubkey.GetID()));
    EXPECT_TRUE(walletMemory.AddCScript(CScript() << OP_TRUE));
    // Nothing opened the environment, let alone a file.
    EXPECT_FALSE(bitdb.fEnvOpen);
    EXPECT_FALSE(boost::filesystem::exists(PathOf(strFile)));
}

TEST_F(WalletTest, DefaultKeyIsStoredBeforeItIsTaken)
{
    CKey key;
    key.MakeNewKey(true);
    EXPECT_TRUE(wallet->SetDefaultKey(key.GetPubKey()));
    EXPECT_EQ(wallet->GetDefaultKey(), key.GetPubKey());
    CPubKey pubkeyStored;
    CWalletDB walletdb(strFile, "r");
    ASSERT_TRUE(walletdb.Read(std::string("defaultkey"), pubkeyStored));
    EXPECT_EQ(pubkeyStored, key.GetPubKey());
}

TEST_F(WalletTest, DefaultKeyStaysWhenItsRecordCannotBeWritten)
{
    CKey key;
    key.MakeNewKey(true);
    ASSERT_TRUE(wallet->SetDefaultKey(key.GetPubKey()));
    // A wallet that has a file but whose handle writes nothing.
    CWallet walletNoName("wallet.dat");
    // Clearing the name after construction leaves fHasFile set, so SetDefaultKey still tries to
    // write, but through a handle that has no file behind it.
    walletNoName.strFileName.clear();
    CKey key2;
    key2.MakeNewKey(true);
    EXPECT_FALSE(walletNoName.SetDefaultKey(key2.GetPubKey()));
    // A new wallet has no valid default key, so a valid one here would mean that the member was
    // assigned although the write had failed.
    EXPECT_FALSE(walletNoName.GetDefaultKey().IsValid());
}

TEST_F(WalletTest, BestChainIsRecorded)
{
    CBlockLocator locator;
    // Three different hashes, so a lost or reordered entry shows in the comparison.
    locator.vBlockHashes = {uint256(1), uint256(2), uint256(3)};
    wallet->SetBestChain(locator);
    CBlockLocator locatorStored;
    CWalletDB walletdb(strFile, "r");
    ASSERT_TRUE(walletdb.ReadBestBlock(locatorStored));
    EXPECT_EQ(locatorStored.vBlockHashes, locator.vBlockHashes);
}

TEST_F(WalletTest, MarkDirtyClearsEveryCache)
{
    LOCK(wallet->cs_wallet);
    for (int i = 0; i < 3; i++) {
        CTransaction tx;
        // The lock time is part of the transaction hash. Without a different one for each round,
        // the three otherwise equal transactions would share a single mapWallet entry.
        tx.nLockTime = i;
        CWalletTx wtx(wallet.get(), tx);
        // The flags are set by hand, so each starts out true without an amount having been
        // computed. The check below looks at the flags alone, as a cached amount counts only while
        // its flag is true.
        wtx.fDebitCacheValid = wtx.fCreditCacheValid = wtx.fAvailableCacheValid = wtx.fChangeCacheValid = true;
        wtx.nCreditCache = 5;
        wallet->mapWallet[tx.GetHash()] = wtx;
    }
    wallet->MarkDirty();
    for (const auto& item : wallet->mapWallet) {
        EXPECT_FALSE(item.second.fDebitCacheValid);
        EXPECT_FALSE(item.second.fCreditCacheValid);
        EXPECT_FALSE(item.second.fAvailableCacheValid);
        EXPECT_FALSE(item.second.fChangeCacheValid);
    }
}

TEST_F(WalletTest, TransactionWritesItsRecordToItsWalletsFile)
{
    CTransaction tx;
    tx.vout.emplace_back(5, CScript() << OP_TRUE);
    CWalletTx wtx(wallet.get(), tx);
    // The transaction hash does not cover this map, so reading the comment back shows that the
    // wallet's additions are stored along with the bare transaction.
    wtx.mapExtraValues["comment"] = "hello";
    ASSERT_TRUE(wtx.WriteToDisk());
    CWalletTx wtxStored;
    CWalletDB walletdb(strFile, "r");
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("tx"), tx.GetHash()), wtxStored));
    EXPECT_EQ(wtxStored.GetHash(), tx.GetHash());
    EXPECT_EQ(wtxStored.mapExtraValues["comment"], "hello");

    // A default-constructed entry belongs to no wallet and so has no file to go to; the write
    // answers false.
    CWalletTx wtxUnbound;
    EXPECT_FALSE(wtxUnbound.WriteToDisk());
}

//
// Keys
//

TEST_F(WalletTest, GeneratedKeysAreCompressedOnlyFromTheirVersionOn)
{
    const CPubKey pubkeyOld = NewKey();
    EXPECT_FALSE(pubkeyOld.IsCompressed());
    EXPECT_EQ(wallet->GetVersion(), 10500);
    EXPECT_EQ(StoredMinVersion(), -1);

    // This lifts only the ceiling. Generating the next key then uses the compressed form and takes
    // the version, and its record, from 10500 to 60000.
    ASSERT_TRUE(wallet->SetMaxVersion(WALLET_FEATURE_COMPRESSED_KEYS));
    const CPubKey pubkeyNew = NewKey();
    EXPECT_TRUE(pubkeyNew.IsCompressed());
    EXPECT_EQ(wallet->GetVersion(), 60000);
    EXPECT_EQ(StoredMinVersion(), 60000);
}

TEST_F(WalletTest, GeneratedKeyIsStoredWithItsMetadata)
{
    ASSERT_TRUE(wallet->SetMaxVersion(WALLET_FEATURE_LATEST));
    const CPubKey pubkey = NewKey();
    // Moving the clock by 100 seconds gives the keys different creation times, so it shows that
    // nFirstKeyTime keeps the earlier one and is not overwritten by the later.
    SetMockTime(WALLET_TEST_TIME + 100);
    const CPubKey pubkeyLater = NewKey();
    EXPECT_EQ(wallet->nFirstKeyTime, WALLET_TEST_TIME);
    {
        LOCK(wallet->cs_wallet);
        EXPECT_EQ(wallet->mapMetadata[pubkey.GetID()].nCreationTime, WALLET_TEST_TIME);
        EXPECT_EQ(wallet->mapMetadata[pubkeyLater.GetID()].nCreationTime, WALLET_TEST_TIME + 100);
    }

    CKey key;
    ASSERT_TRUE(wallet->GetKey(pubkey.GetID(), key));
    EXPECT_EQ(key.GetPubKey(), pubkey);

    CWalletDB walletdb(strFile, "r");
    CKeyMetadata metadata;
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("keymeta"), pubkey), metadata));
    EXPECT_EQ(metadata.nVersion, 1);
    EXPECT_EQ(metadata.nCreationTime, WALLET_TEST_TIME);
    std::pair<CPrivKey, uint256> stored;
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("key"), pubkey), stored));
    EXPECT_TRUE(stored.first == key.GetPrivKey());
    // The hash stored beside the private key covers the public key bytes followed by the private
    // key bytes. The order is part of the record format: swapped, the hash would not match.
    std::vector<unsigned char> vchBoth(pubkey.begin(), pubkey.end());
    vchBoth.insert(vchBoth.end(), stored.first.begin(), stored.first.end());
    EXPECT_EQ(stored.second, Hash(vchBoth.begin(), vchBoth.end()));
    // Two generated keys give two key and two keymeta records. The single minversion comes from
    // the step to 60000, and version is already in a newly created file.
    EXPECT_EQ(RecordTypeCounts(strFile), (std::map<std::string, int>{{"key", 2}, {"keymeta", 2}, {"minversion", 1}, {"version", 1}}));
}

TEST_F(WalletTest, ImportedKeyWithoutMetadataIsStoredWithUnknownTime)
{
    CKey key;
    key.MakeNewKey(true);
    ASSERT_TRUE(wallet->AddKey(key));
    CWalletDB walletdb(strFile, "r");
    // Starts at 5 so that the 0 expected below must have come from the record and not from the
    // object's initial state.
    CKeyMetadata metadata(5);
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("keymeta"), key.GetPubKey()), metadata));
    EXPECT_EQ(metadata.nCreationTime, 0);
    EXPECT_TRUE(walletdb.Exists(std::make_pair(std::string("key"), key.GetPubKey())));
    // A second add of the same key keeps its records and reports the refused write.
    EXPECT_FALSE(wallet->AddKey(key));
}

TEST_F(WalletTest, GeneratingOnALockedStoreThrowsAndEncryptedKeysAreStoredEncrypted)
{
    ASSERT_TRUE(wallet->SetMaxVersion(WALLET_FEATURE_LATEST));
    const CPubKey pubkeyPlain = NewKey();
    ASSERT_TRUE(wallet->EncryptStore());
    ASSERT_TRUE(wallet->IsLocked());
    try {
        // A locked store cannot encrypt the new private key, so adding it fails, and
        // GenerateNewKey turns that into an exception instead of returning a key that was not
        // saved.
        NewKey();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CWallet::GenerateNewKey() : AddKey failed");
    }

    ASSERT_TRUE(wallet->UnlockStore());
    const CPubKey pubkeyCrypted = NewKey();
    CWalletDB walletdb(strFile, "r");
    // pubkeyPlain was stored under "key" before the store was encrypted. Its absence there shows
    // that encryption replaces the plain record and does not merely add a ckey beside it. The
    // keymeta record keeps its creation time through this.
    for (const CPubKey& pubkey : {pubkeyPlain, pubkeyCrypted}) {
        EXPECT_FALSE(walletdb.Exists(std::make_pair(std::string("key"), pubkey)));
        EXPECT_TRUE(walletdb.Exists(std::make_pair(std::string("ckey"), pubkey)));
        CKeyMetadata metadata;
        ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("keymeta"), pubkey), metadata));
        EXPECT_EQ(metadata.nCreationTime, WALLET_TEST_TIME);
        CKey key;
        EXPECT_TRUE(wallet->GetKey(pubkey.GetID(), key));
    }
}

TEST_F(WalletTest, ScriptsUpToTheElementLimitAreStored)
{
    const CScript script520 = ScriptOfSize(520);
    // One byte past the limit. A redeem script is pushed as a single stack element when it is
    // spent, so a longer one could not be used; it must reach neither the key store nor the file.
    const CScript script521 = ScriptOfSize(521);
    EXPECT_TRUE(wallet->AddCScript(script520));
    EXPECT_FALSE(wallet->AddCScript(script521));
    EXPECT_TRUE(wallet->HaveCScript(CScriptID(Hash160(script520))));
    EXPECT_FALSE(wallet->HaveCScript(CScriptID(Hash160(script521))));
    CWalletDB walletdb(strFile, "r");
    CScript scriptStored;
    ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("cscript"), Hash160(script520)), scriptStored));
    EXPECT_EQ(scriptStored, script520);
    EXPECT_FALSE(walletdb.Exists(std::make_pair(std::string("cscript"), Hash160(script521))));
}

TEST_F(WalletTest, LoaderEntryPointsWriteNothing)
{
    const CScript script520 = ScriptOfSize(520);
    const CScript script521 = ScriptOfSize(521);
    CKey key;
    key.MakeNewKey(true);
    // These bytes are no real ciphertext. That LoadCryptedKey accepts them shows that loading does
    // not try to decrypt.
    const std::vector<unsigned char> vchCrypted(48, 0x5a);
    // Held for the rest of the test because the loader calls require cs_wallet from their caller.
    LOCK(wallet->cs_wallet);
    {
        LogCapture log;
        EXPECT_TRUE(wallet->LoadCScript(script520));
        // The oversized script still answers true, so a loader would not take it for a failure,
        // yet it is left out of the key store, as the HaveCScript check below shows.
        EXPECT_TRUE(wallet->LoadCScript(script521));
        const std::string strAddress = CTovisanAddress(CScriptID(Hash160(script521))).ToString();
        // Comparing the whole captured text also proves that the 520-byte script logged nothing.
        EXPECT_EQ(log.Text(), "LoadCScript: Warning: This wallet contains a redeemScript of size 521 which exceeds "
                              "maximum size 520 thus can never be redeemed. Do not use address " +
                                  strAddress + ".\n");
    }
    EXPECT_TRUE(wallet->HaveCScript(CScriptID(Hash160(script520))));
    EXPECT_FALSE(wallet->HaveCScript(CScriptID(Hash160(script521))));

    EXPECT_TRUE(wallet->LoadCryptedKey(key.GetPubKey(), vchCrypted));
    EXPECT_TRUE(wallet->IsCrypted());
    EXPECT_TRUE(wallet->HaveKey(key.GetPubKey().GetID()));

    // Unknown times leave the first key time alone; the earliest known one wins.
    struct {
        // The rows run in order on one wallet. 0 leaves 0; 500 is taken as the first known time;
        // 700 is later and ignored; the next 0 means unknown and does not count as the earliest;
        // 300 then replaces 500.
        int64_t nTime, nFirstAfter;
    } const times[] = {{0, 0}, {500, 500}, {700, 500}, {0, 500}, {300, 300}};
    for (const auto& t : times) {
        CKey keyMeta;
        keyMeta.MakeNewKey(true);
        EXPECT_TRUE(wallet->LoadKeyMetadata(keyMeta.GetPubKey(), CKeyMetadata(t.nTime)));
        EXPECT_EQ(wallet->mapMetadata[keyMeta.GetPubKey().GetID()].nCreationTime, t.nTime);
        EXPECT_EQ(wallet->nFirstKeyTime, t.nFirstAfter);
    }

    EXPECT_EQ(RecordTypeCounts(strFile), (std::map<std::string, int>{{"version", 1}}));
}

#ifdef DEBUG_LOCKORDER

// The checker throws instead of stopping the process, for these tests.
class WalletLockContractTest : public WalletTest
{
protected:
    void SetUp() override
    {
        WalletTest::SetUp();
        // Set only after the base setup, so that a lock error during setup still stops the
        // process.
        g_debug_lockorder_abort = false;
    }
    void TearDown() override
    {
        // The flag is global and would otherwise carry over into later tests. It is restored
        // before the base teardown, which then runs under the usual behaviour.
        g_debug_lockorder_abort = true;
        WalletTest::TearDown();
    }
};

TEST_F(WalletLockContractTest, CallersHoldTheLocksTheContractsName)
{
    CKey key;
    key.MakeNewKey(true);
    // No lock is held for this group, so each call has to be stopped by its own lock check.
    EXPECT_THROW(wallet->GenerateNewKey(), std::logic_error);
    EXPECT_THROW(wallet->CanSupportFeature(WALLET_FEATURE_BASE), std::logic_error);
    EXPECT_THROW(wallet->LoadMinVersion(60000), std::logic_error);
    EXPECT_THROW(wallet->LoadKeyMetadata(key.GetPubKey(), CKeyMetadata(1)), std::logic_error);
    EXPECT_THROW(wallet->LoadCryptedKey(key.GetPubKey(), std::vector<unsigned char>(48, 1)), std::logic_error);
    EXPECT_THROW(wallet->LoadCScript(CScript() << OP_TRUE), std::logic_error);
    std::map<CKeyID, int64_t> mapKeyBirth;
    {
        LOCK(wallet->cs_wallet);
        // GetKeyBirthTimes needs both locks: cs_wallet alone fails here and cs_main alone fails
        // below, while GenerateNewKey is content with cs_wallet.
        EXPECT_THROW(wallet->GetKeyBirthTimes(mapKeyBirth), std::logic_error);
        EXPECT_NO_THROW(wallet->GenerateNewKey());
    }
    {
        LOCK(cs_main);
        EXPECT_THROW(wallet->GetKeyBirthTimes(mapKeyBirth), std::logic_error);
    }
    // The single locks above were released with their scopes, so both can be taken here in the
    // order cs_main, then cs_wallet.
    LOCK2(cs_main, wallet->cs_wallet);
    EXPECT_NO_THROW(wallet->GetKeyBirthTimes(mapKeyBirth));
}

#endif // DEBUG_LOCKORDER

//
// The address book
//

struct Notification {
    CWallet* pwallet;
    // Address and label are kept by value, because the receiver gets them as references that need
    // not outlive the call.
    CTxDestination address;
    std::string strLabel;
    bool fIsMine;
    ChangeType status;
};

class AddressBookTest : public WalletTest
{
protected:
    void SetUp() override
    {
        WalletTest::SetUp();
        // The base setup has to run first, since it provides the wallet whose signal is connected
        // here.
        ConnectReceiver(*wallet);
    }

    void ConnectReceiver(CWallet& w)
    {
        w.NotifyAddressBookChanged.connect(
            [this](CWallet* pwallet, const CTxDestination& address, const std::string& strLabel, bool fIsMine,
                   ChangeType status) {
                vNotifications.push_back({pwallet, address, strLabel, fIsMine, status});
                // Delivered with cs_wallet released: another thread can take it.
                EXPECT_TRUE(std::async(std::launch::async, [pwallet] {
                                // The attempt is made on a second thread because cs_wallet is
                                // recursive: the notifying thread would succeed even while still
                                // holding it. TRY_LOCK gives up at once, whereas a blocking lock
                                // would deadlock with the get() that waits for this thread.
                                TRY_LOCK(pwallet->cs_wallet, lockWallet);
                                return (bool)lockWallet;
                            }).get());
            });
    }

    void ExpectNotification(size_t i, CWallet* pwallet, const CTxDestination& address, const std::string& strLabel,
                            bool fIsMine, ChangeType status)
    {
        // Guards the index below. A failed ASSERT leaves only this helper, and the calling test
        // continues.
        ASSERT_LT(i, vNotifications.size());
        const Notification& n = vNotifications[i];
        EXPECT_EQ(n.pwallet, pwallet);
        EXPECT_TRUE(n.address == address);
        EXPECT_EQ(n.strLabel, strLabel);
        EXPECT_EQ(n.fIsMine, fIsMine);
        EXPECT_EQ(n.status, status);
    }

    bool StoredName(const CTxDestination& address, std::string& strLabel)
    {
        CWalletDB walletdb(strFile, "r");
        // The record is keyed by the text form of the address, while mapAddressBook is keyed by
        // the destination itself.
        return walletdb.Read(std::make_pair(std::string("name"), CTovisanAddress(address).ToString()), strLabel);
    }

    std::vector<Notification> vNotifications;
};

TEST_F(AddressBookTest, OwnKeyIsNewThenUpdated)
{
    const CTxDestination address = NewKey().GetID();
    EXPECT_TRUE(wallet->SetAddressBookName(address, "savings"));
    EXPECT_TRUE(wallet->SetAddressBookName(address, "rainy day"));
    ASSERT_EQ(vNotifications.size(), 2u);
    ExpectNotification(0, wallet.get(), address, "savings", true, CT_NEW);
    ExpectNotification(1, wallet.get(), address, "rainy day", true, CT_UPDATED);
    std::string strLabel;
    ASSERT_TRUE(StoredName(address, strLabel));
    EXPECT_EQ(strLabel, "rainy day");
    // Taken only after the last address book call; held earlier, it would make the receiver's lock
    // attempt fail.
    LOCK(wallet->cs_wallet);
    EXPECT_EQ(wallet->mapAddressBook[address], "rainy day");
}

TEST_F(AddressBookTest, OwnershipFollowsTheKeyStore)
{
    CKey keyOther;
    keyOther.MakeNewKey(true);
    const CScript script = CScript() << OP_TRUE;
    const CTxDestination addressOther = keyOther.GetPubKey().GetID();
    const CTxDestination addressScript = CScriptID(Hash160(script));
    EXPECT_TRUE(wallet->SetAddressBookName(addressOther, "shop"));
    EXPECT_TRUE(wallet->SetAddressBookName(addressScript, ""));
    // Holding the script is what makes its address the wallet's own. Ownership is worked out at
    // each call, so repeating the same empty label now reports true, and the existing entry makes
    // it an update.
    ASSERT_TRUE(wallet->AddCScript(script));
    EXPECT_TRUE(wallet->SetAddressBookName(addressScript, ""));
    ASSERT_EQ(vNotifications.size(), 3u);
    ExpectNotification(0, wallet.get(), addressOther, "shop", false, CT_NEW);
    // An empty label is stored and announced like any other.
    ExpectNotification(1, wallet.get(), addressScript, "", false, CT_NEW);
    ExpectNotification(2, wallet.get(), addressScript, "", true, CT_UPDATED);
    // Starts as "x" so that the empty string expected below must have been read from the record.
    std::string strLabel = "x";
    ASSERT_TRUE(StoredName(addressScript, strLabel));
    EXPECT_EQ(strLabel, "");
}

TEST_F(AddressBookTest, DeletingAnnouncesAndErasesAlsoWhatIsNotThere)
{
    const CTxDestination address = NewKey().GetID();
    CKey keyOther;
    keyOther.MakeNewKey(true);
    const CTxDestination addressAbsent = keyOther.GetPubKey().GetID();
    ASSERT_TRUE(wallet->SetAddressBookName(address, "mine"));
    EXPECT_TRUE(wallet->DelAddressBookName(address));
    // This address was never in the book, yet the call succeeds and notifies just as for an
    // existing entry.
    EXPECT_TRUE(wallet->DelAddressBookName(addressAbsent));
    ASSERT_EQ(vNotifications.size(), 3u);
    // Index 0 holds the CT_NEW from setting the label. A deletion carries an empty label, not the
    // "mine" that was removed.
    ExpectNotification(1, wallet.get(), address, "", true, CT_DELETED);
    ExpectNotification(2, wallet.get(), addressAbsent, "", false, CT_DELETED);
    std::string strLabel;
    EXPECT_FALSE(StoredName(address, strLabel));
    LOCK(wallet->cs_wallet);
    EXPECT_TRUE(wallet->mapAddressBook.empty());
}

TEST_F(AddressBookTest, MemoryOnlyWalletChangesTheBookAndNotifiesButReportsNoRecord)
{
    CWallet walletMemory;
    // The fixture connected only its own wallet, so this one needs a connection too. The pwallet
    // field then tells which of the two sent a notification.
    ConnectReceiver(walletMemory);
    CPubKey pubkey;
    {
        LOCK(walletMemory.cs_wallet);
        pubkey = walletMemory.GenerateNewKey();
    }
    const CTxDestination address = pubkey.GetID();
    // The false reports only that no record was written; the entry is already in mapAddressBook
    // and the receiver has been called. Callers cannot read it as "nothing changed".
    EXPECT_FALSE(walletMemory.SetAddressBookName(address, "scratch"));
    {
        LOCK(walletMemory.cs_wallet);
        EXPECT_EQ(walletMemory.mapAddressBook[address], "scratch");
    }
    EXPECT_FALSE(walletMemory.DelAddressBookName(address));
    ASSERT_EQ(vNotifications.size(), 2u);
    ExpectNotification(0, &walletMemory, address, "scratch", true, CT_NEW);
    ExpectNotification(1, &walletMemory, address, "", true, CT_DELETED);
    LOCK(walletMemory.cs_wallet);
    EXPECT_TRUE(walletMemory.mapAddressBook.empty());
}

} // namespace
