// The key pool on real wallet files: top-up numbering and log lines, handing out,
// reserving, keeping and returning, entries never overwritten while reserved, damaged
// "pool" records, a locked encrypted store, oldest-entry times, reserve-key listings,
// key birth times on a chain, and the lock order under threads.
#include "walletkeys.h"

#include "main.h"
#include "test/blockchain_harness.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "test/wallet_test_util.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace wallet_test;

namespace {

// Works on a real wallet file and compares two views of the pool: the index set in memory and the
// "pool" records on disk. They differ while an entry is reserved, since its index leaves the set
// but its record stays in the file.
class KeyPoolTest : public WalletTestingSetup
{
protected:
    // The option is looked up when the pool is used, so a test can change the target between two
    // calls on the same wallet.
    void SetKeyPool(int n) { mapArgs["-keypool"] = strprintf("%d", n); }

    // Returns a copy taken under cs_wallet, so callers can compare it after the lock is released.
    std::set<int64_t> Pool()
    {
        LOCK(wallet->cs_wallet);
        return wallet->setKeyPool;
    }

    // Reads the indexes from the file and not from the wallet, so a change made only in memory
    // shows up as a difference from Pool().
    std::set<int64_t> Records() { return PoolRecordIndexes(strFile); }

    // Reserves an entry; its index (-1: none) and key.
    std::pair<int64_t, CPubKey> Reserve()
    {
        // Reserving tops the pool up first when it is short, so a call can also add entries at the
        // end. The entry stays reserved until the test passes its index to KeepKey or ReturnKey.
        int64_t nIndex = 0;
        CKeyPool keypool;
        wallet->ReserveKeyFromKeyPool(nIndex, keypool);
        return {nIndex, keypool.vchPubKey};
    }

    // The message must match exactly. An exception that is not a std::runtime_error is not caught
    // here and fails the test by itself.
    template <typename F>
    void ExpectRuntimeError(F f, const std::string& strWhat)
    {
        try {
            f();
            ADD_FAILURE() << "no exception, expected " << strWhat;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), strWhat);
        }
    }
};

// A top-up fills to one more than the target: -keypool=3 gives entries 1 to 4.
TEST_F(KeyPoolTest, TopUpFillsToTargetPlusOneFromOne)
{
    SetKeyPool(3);
    {
        LogCapture log;
        EXPECT_TRUE(wallet->TopUpKeyPool());
        // The size in each log line counts the entry just added.
        EXPECT_EQ(log.Text(), "keypool added key 1, size=1\nkeypool added key 2, size=2\n"
                              "keypool added key 3, size=3\nkeypool added key 4, size=4\n");
    }
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(Records(), (std::set<int64_t>{1, 2, 3, 4}));
    // Each entry's key is in the store, with the time the entry was made.
    std::set<CKeyID> setKeyIDs;
    for (int64_t n = 1; n <= 4; n++) {
        CKeyPool keypool;
        CWalletDB walletdb(strFile, "r");
        ASSERT_TRUE(walletdb.ReadPool(n, keypool));
        EXPECT_EQ(keypool.nTime, WALLET_TEST_TIME);
        // HaveKey asks the store in memory; the two Exists checks below ask the file for the key
        // and its metadata.
        EXPECT_TRUE(wallet->HaveKey(keypool.vchPubKey.GetID()));
        EXPECT_TRUE(walletdb.Exists(std::make_pair(std::string("key"), keypool.vchPubKey)));
        EXPECT_TRUE(walletdb.Exists(std::make_pair(std::string("keymeta"), keypool.vchPubKey)));
        setKeyIDs.insert(keypool.vchPubKey.GetID());
    }
    // Four distinct IDs show that no key was written under two indexes.
    EXPECT_EQ(setKeyIDs.size(), 4u);

    // Read before the key is taken, because keeping the entry erases its record.
    const CPubKey pubkey1 = PoolRecordKey(strFile, 1);
    CPubKey pubkey;
    {
        LogCapture log;
        ASSERT_TRUE(wallet->GetKeyFromPool(pubkey));
        // The pool is full with four entries, so no "added" line comes first. Taking a key is a
        // reservation followed at once by a keep.
        EXPECT_EQ(log.Text(), "keypool reserve 1\nkeypool keep 1\n");
    }
    EXPECT_EQ(pubkey, pubkey1);
    EXPECT_EQ(Pool(), (std::set<int64_t>{2, 3, 4}));
    EXPECT_EQ(Records(), (std::set<int64_t>{2, 3, 4}));

    // The next reservation tops up first.
    {
        LogCapture log;
        // Three entries are left where four are wanted, so 5 is added before the lowest index, 2,
        // is handed out. That leaves 3, 4 and 5.
        EXPECT_EQ(Reserve().first, 2);
        EXPECT_EQ(log.Text(), "keypool added key 5, size=4\nkeypool reserve 2\n");
    }
    // An explicit size wins over -keypool.
    EXPECT_TRUE(wallet->TopUpKeyPool(6));
    // A size of 6 means seven entries. Three are there, so 6 to 9 are added.
    EXPECT_EQ(Pool(), (std::set<int64_t>{3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(KeyPoolTest, TopUpStopsWhenTheNodeIsAskedToStop)
{
    ASSERT_TRUE(wallet->TopUpKeyPool(3));
    const std::set<int64_t> before = Pool();
    // The request is set before the top-up, which must then give up without adding a single key,
    // although 100000 were asked for.
    StartShutdown();
    const bool fFilled = wallet->TopUpKeyPool(100000);
    // The flag is global, so it is cleared before the checks; a failing check cannot leave it set
    // for the code that follows.
    fRequestShutdown = false;
    EXPECT_FALSE(fFilled);
    EXPECT_EQ(Pool(), before);
    EXPECT_EQ(Records(), before);
    // Once the request is gone the pool fills as asked.
    EXPECT_TRUE(wallet->TopUpKeyPool(8));
    EXPECT_EQ(Pool().size(), 9u);
}

// Unlike a top-up, NewKeyPool writes the target itself and not one more: 3 gives three entries.
TEST_F(KeyPoolTest, NewKeyPoolReplacesThePoolWithExactlyTheTarget)
{
    SetKeyPool(5);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    // Numbering starts at 1 again, so the indexes alone cannot show a replacement. The old keys
    // are remembered to prove that the new records hold other ones.
    std::set<CPubKey> setOldKeys;
    for (int64_t n : Pool())
        setOldKeys.insert(PoolRecordKey(strFile, n));
    SetKeyPool(3);
    {
        LogCapture log;
        EXPECT_TRUE(wallet->NewKeyPool());
        EXPECT_EQ(log.Text(), "CWallet::NewKeyPool wrote 3 new keys\n");
    }
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(Records(), (std::set<int64_t>{1, 2, 3}));
    for (int64_t n = 1; n <= 3; n++)
        EXPECT_EQ(setOldKeys.count(PoolRecordKey(strFile, n)), 0u);
}

// With a target of zero or less, NewKeyPool only erases, while a top-up still makes one entry. The
// second pass starts with the entry left by the first, so it also checks that this one is erased.
TEST_F(KeyPoolTest, ZeroOrNegativeKeyPoolStillTopsUpOne)
{
    for (int n : {0, -5}) {
        SCOPED_TRACE(n);
        SetKeyPool(n);
        EXPECT_TRUE(wallet->NewKeyPool());
        EXPECT_TRUE(Pool().empty());
        EXPECT_TRUE(Records().empty());
        EXPECT_TRUE(wallet->TopUpKeyPool());
        EXPECT_EQ(Pool(), (std::set<int64_t>{1}));
        EXPECT_EQ(Records(), (std::set<int64_t>{1}));
    }
}

TEST_F(KeyPoolTest, ReservedEntryIsKeptOrReturned)
{
    // Ten entries, 1 to 10. Each of the six takings below removes the lowest and, from the second
    // on, first adds one at the end, which leaves 7 to 15; the next top-up adds 16.
    SetKeyPool(9);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    // Six entries in use for good, so the next reservation hands out 7.
    for (int i = 0; i < 6; i++) {
        CPubKey pubkey;
        ASSERT_TRUE(wallet->GetKeyFromPool(pubkey));
    }
    // Full, so that the reservation below does not top up first.
    ASSERT_TRUE(wallet->TopUpKeyPool());
    const std::set<int64_t> setPool = Pool();
    const std::set<int64_t> setRecords = Records();
    ASSERT_EQ(*setPool.begin(), 7);

    auto reserved = Reserve();
    ASSERT_EQ(reserved.first, 7);
    EXPECT_EQ(reserved.second, PoolRecordKey(strFile, 7));
    EXPECT_EQ(Pool().count(7), 0u);
    // The index is enough to return an entry: its record never left the file, so only the set in
    // memory has to change.
    wallet->ReturnKey(7);
    EXPECT_EQ(Pool(), setPool);
    EXPECT_EQ(Records(), setRecords);

    // The return made the pool full again, so this reservation adds nothing either and gets 7 once
    // more.
    reserved = Reserve();
    ASSERT_EQ(reserved.first, 7);
    wallet->KeepKey(7);
    EXPECT_EQ(Pool().count(7), 0u);
    EXPECT_EQ(Records().count(7), 0u);
    // PoolRecordKey gives an invalid key when there is no record.
    EXPECT_FALSE(PoolRecordKey(strFile, 7).IsValid());
}

// A key whose pool entry the file does not let go of (a full disk) is not handed out:
// the entry stays in the pool and in the file, the error says why, and the next call,
// once the disk takes writes, hands out that same entry. So does a reserved key that
// CReserveKey could not keep.
TEST_F(KeyPoolTest, AKeyTheFileCannotKeepIsNotHandedOut)
{
    // The pool is filled to its four entries beforehand, so taking a key needs no top-up and the
    // first write to fail is the one that removes the entry.
    SetKeyPool(3);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    const std::set<int64_t> setPool = Pool();
    const std::set<int64_t> setRecords = Records();
    const CPubKey pubkeyFirst = PoolRecordKey(strFile, *setPool.begin());

    CPubKey pubkey;
    std::string strError;
    FailDbWritesForTests(0, ENOSPC);
    EXPECT_FALSE(wallet->GetKeyFromPool(pubkey, strError));
    // Writes work again from here on. This has to come before the checks and the second attempt,
    // which need a working file.
    FailDbWritesForTests(-1, 0);
    EXPECT_EQ(strError, "the key could not be taken out of the key pool in the wallet file (No space left on device)");
    EXPECT_EQ(Pool(), setPool);
    EXPECT_EQ(Records(), setRecords);

    {
        CReserveKey reservekey(wallet.get());
        ASSERT_TRUE(reservekey.GetReservedKey(pubkey));
        EXPECT_EQ(reservekey.GetPoolIndex(), *setPool.begin());
        FailDbWritesForTests(0, ENOSPC);
        // A failed keep must leave the object holding its entry, as the index check below shows.
        // Only then can the destructor put the entry back at the end of this scope.
        EXPECT_FALSE(reservekey.KeepKey());
        FailDbWritesForTests(-1, 0);
        EXPECT_EQ(reservekey.GetPoolIndex(), *setPool.begin());
    }
    EXPECT_EQ(Pool(), setPool);
    EXPECT_EQ(Records(), setRecords);

    ASSERT_TRUE(wallet->GetKeyFromPool(pubkey, strError));
    // Neither failed attempt used up the entry, so the key handed out is still the first one.
    EXPECT_EQ(pubkey, pubkeyFirst);
    EXPECT_EQ(Records().count(*setPool.begin()), 0u);
}

// CReserveKey gives its entry back when it goes out of scope, unless KeepKey was called before.
TEST_F(KeyPoolTest, ReserveKeyObjectReturnsUnlessKept)
{
    SetKeyPool(2);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    CPubKey pubkey1;
    {
        CReserveKey reservekey(wallet.get());
        ASSERT_TRUE(reservekey.GetReservedKey(pubkey1));
        // Later calls give the same key without reserving again.
        CPubKey pubkeyAgain;
        ASSERT_TRUE(reservekey.GetReservedKey(pubkeyAgain));
        EXPECT_EQ(pubkeyAgain, pubkey1);
        // The pool had entries 1 to 3. Only 1 is missing after two calls, so the second one
        // reserved nothing.
        EXPECT_EQ(Pool(), (std::set<int64_t>{2, 3}));
    }
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2, 3}));
    {
        CReserveKey reservekey(wallet.get());
        CPubKey pubkey;
        ASSERT_TRUE(reservekey.GetReservedKey(pubkey));
        EXPECT_EQ(pubkey, pubkey1);
        // After a successful keep the object holds nothing. The calls below and the destructor
        // must not put index 1 back, because its record is gone.
        reservekey.KeepKey();
        // Nothing left to return or keep.
        reservekey.ReturnKey();
        reservekey.KeepKey();
    }
    EXPECT_EQ(Pool(), (std::set<int64_t>{2, 3}));
    EXPECT_EQ(Records(), (std::set<int64_t>{2, 3}));
}

TEST_F(KeyPoolTest, NewEntriesNeverTakeTheNumberOfAReservedOne)
{
    // A target of 0 makes a pool of one entry, so reserving it empties the set.
    SetKeyPool(0);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    auto reserved = Reserve();
    ASSERT_EQ(reserved.first, 1);
    ASSERT_TRUE(Pool().empty());

    // The set ran empty while entry 1 is reserved: the top-up goes on from 2, and
    // returning 1 leaves two whole entries with keys of their own.
    ASSERT_TRUE(wallet->TopUpKeyPool());
    // An empty set does not mean that 1 is free. Reusing it would overwrite the reserved record,
    // and the key already handed out would lose its entry.
    EXPECT_EQ(Pool(), (std::set<int64_t>{2}));
    EXPECT_EQ(PoolRecordKey(strFile, 1), reserved.second);
    wallet->ReturnKey(1);
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2}));
    EXPECT_EQ(Records(), (std::set<int64_t>{1, 2}));
    EXPECT_EQ(PoolRecordKey(strFile, 1), reserved.second);
    EXPECT_NE(PoolRecordKey(strFile, 2), reserved.second);

    // A new pool is numbered around the reserved entry...
    reserved = Reserve();
    // Two entries are more than the one wanted at target 0, so nothing is added and the lowest is
    // reserved again.
    ASSERT_EQ(reserved.first, 1);
    SetKeyPool(3);
    ASSERT_TRUE(wallet->NewKeyPool());
    // Entry 2 is erased and three new ones are numbered from the first index that is not reserved.
    // Record 1 survives in the file without being in the set.
    EXPECT_EQ(Pool(), (std::set<int64_t>{2, 3, 4}));
    EXPECT_EQ(Records(), (std::set<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(PoolRecordKey(strFile, 1), reserved.second);

    // ...and keeping it erases only its own record; then nothing is reserved and a new
    // pool is numbered from 1.
    wallet->KeepKey(1);
    EXPECT_EQ(Records(), (std::set<int64_t>{2, 3, 4}));
    ASSERT_TRUE(wallet->NewKeyPool());
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(Records(), (std::set<int64_t>{1, 2, 3}));
}

// Each case spoils record 1 and expects both listing and reserving to throw with a definite
// message. The wallet must stay usable afterwards.
TEST_F(KeyPoolTest, DamagedPoolRecordsAreFailuresNotCrashes)
{
    SetKeyPool(1);
    // A valid key that is never added to the wallet, so its record reads well but the store does
    // not know the key.
    CKey keyForeign;
    keyForeign.MakeNewKey(true);
    struct Case {
        const char* pszName;
        // What replaces record 1; empty: the record is erased.
        std::vector<unsigned char> vchValue;
        const char* pszReserve;
        const char* pszList;
    };
    CDataStream ssInvalid(STREAM_DISK, CLIENT_VERSION);
    ssInvalid << CKeyPool(); // an invalid key: written as length 0
    CDataStream ssForeign(STREAM_DISK, CLIENT_VERSION);
    ssForeign << CKeyPool(keyForeign.GetPubKey());
    CDataStream ssLong(STREAM_DISK, CLIENT_VERSION);
    // The fields of a pool entry written by hand: version, time and key bytes. At 70 bytes the key
    // is longer than any public key, which has 65 at most.
    ssLong << (int)CLIENT_VERSION << (int64_t)WALLET_TEST_TIME << std::vector<unsigned char>(70, 0x02);
    const Case cases[] = {
        {"missing", {}, "ReserveKeyFromKeyPool() : read failed", "GetAllReserveKeyHashes() : read failed"},
        {"cut", {0x01, 0x02}, "ReserveKeyFromKeyPool() : read failed", "GetAllReserveKeyHashes() : read failed"},
        {"invalid key", {ssInvalid.begin(), ssInvalid.end()}, "ReserveKeyFromKeyPool() : unknown key in key pool",
         "GetAllReserveKeyHashes() : unknown key in key pool"},
        {"overlong key", {ssLong.begin(), ssLong.end()}, "ReserveKeyFromKeyPool() : unknown key in key pool",
         "GetAllReserveKeyHashes() : unknown key in key pool"},
        {"foreign key", {ssForeign.begin(), ssForeign.end()}, "ReserveKeyFromKeyPool() : unknown key in key pool",
         "GetAllReserveKeyHashes() : unknown key in key pool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        {
            LOCK(wallet->cs_wallet);
            // Drops what the previous case left in memory; the file is not touched here. The new
            // pool must hold entry 1 again, since a reservation takes the lowest index and has to
            // meet the damaged record.
            wallet->setKeyPool.clear();
        }
        ASSERT_TRUE(wallet->NewKeyPool());
        {
            CWalletDB walletdb(strFile);
            if (c.vchValue.empty()) {
                ASSERT_TRUE(walletdb.ErasePool(1));
            } else {
                // The raw bytes as the value of the record.
                CDataStream ssValue(c.vchValue, STREAM_DISK, CLIENT_VERSION);
                // The index is cast because its width is part of the serialized record key; a
                // plain int would write a different record and leave the real one intact.
                ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("pool"), (int64_t)1), ssValue));
            }
        }
        std::set<CKeyID> setKeyIDs;
        // Listing comes before reserving, because the failed reservation takes entry 1 out of the
        // pool and the listing would no longer meet it.
        ExpectRuntimeError([&] { wallet->GetAllReserveKeys(setKeyIDs); }, c.pszList);
        // Starts at 0 so that the check for -1 proves the call set it before throwing.
        int64_t nIndex = 0;
        CKeyPool keypool;
        ExpectRuntimeError([&] { wallet->ReserveKeyFromKeyPool(nIndex, keypool); }, c.pszReserve);
        EXPECT_EQ(nIndex, -1);
        // The damaged entry is out of the pool; the rest goes on.
        EXPECT_EQ(Pool().count(1), 0u);
        // The failed call had already topped up before it read record 1, so a whole entry with a
        // higher index is there to hand out.
        EXPECT_GT(Reserve().first, 1);
    }
}

TEST_F(KeyPoolTest, LockedStoreHandsOutWhatIsLeftThenFallsBackToTheDefaultKey)
{
    SetKeyPool(2);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    std::vector<CPubKey> vPoolKeys;
    for (int64_t n : Pool())
        vPoolKeys.push_back(PoolRecordKey(strFile, n));
    // Encrypting also leaves the store locked. The three pool entries stay as they are, with the
    // same public keys.
    ASSERT_TRUE(wallet->EncryptStore());
    ASSERT_TRUE(wallet->IsLocked());

    EXPECT_FALSE(wallet->TopUpKeyPool());
    EXPECT_EQ(GetTime(), WALLET_TEST_TIME);
    // The clock moves on, but the oldest time must remain that of the entries made earlier.
    SetMockTime(WALLET_TEST_TIME + 50);
    EXPECT_EQ(wallet->GetOldestKeyPoolTime(), WALLET_TEST_TIME);
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2, 3}));

    for (const CPubKey& pubkeyExpected : vPoolKeys) {
        CPubKey pubkey;
        // Handing out an existing entry works while locked, although the pool cannot be refilled.
        // The keys come in index order until none is left.
        ASSERT_TRUE(wallet->GetKeyFromPool(pubkey));
        EXPECT_EQ(pubkey, pubkeyExpected);
    }
    EXPECT_TRUE(Records().empty());
    CPubKey pubkey;
    EXPECT_FALSE(wallet->GetKeyFromPool(pubkey));
    // With an empty pool the answer is the current time, not the time of an entry.
    EXPECT_EQ(wallet->GetOldestKeyPoolTime(), WALLET_TEST_TIME + 50);

    {
        CReserveKey reservekey(wallet.get());
        // No default key has been set yet, so there is nothing to fall back to.
        EXPECT_FALSE(reservekey.GetReservedKey(pubkey));
    }
    ASSERT_TRUE(wallet->SetDefaultKey(vPoolKeys[0]));
    {
        CReserveKey reservekey(wallet.get());
        LogCapture log;
        ASSERT_TRUE(reservekey.GetReservedKey(pubkey));
        EXPECT_EQ(pubkey, vPoolKeys[0]);
        EXPECT_EQ(log.Text(),
                  "CReserveKey::GetReservedKey(): Warning: Using default key instead of a new key, top up your keypool!\n");
        // The default key has no pool entry behind it, so keeping it must not touch any record.
        reservekey.KeepKey();
    }
    EXPECT_TRUE(Records().empty());

    // A new pool cannot be made while locked: the old one is erased and the pool stays
    // empty. Unlocked, the store makes encrypted keys for it.
    EXPECT_FALSE(wallet->NewKeyPool());
    ASSERT_TRUE(wallet->UnlockStore());
    {
        CReserveKey reservekey(wallet.get());
        // The pool is empty, so this reservation has to make entries 1 to 3 first. The key must be
        // a new one and not one already used.
        ASSERT_TRUE(reservekey.GetReservedKey(pubkey));
        EXPECT_TRUE(std::find(vPoolKeys.begin(), vPoolKeys.end(), pubkey) == vPoolKeys.end());
    }
    // The object above was not kept, so its destructor has returned entry 1.
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2, 3}));
    const std::map<std::string, int> mapCounts = RecordTypeCounts(strFile);
    EXPECT_EQ(mapCounts.count("key"), 0u);
    // Three keys of the first pool, encrypted in place, and three made after unlocking. No plain
    // "key" record may remain.
    EXPECT_EQ(mapCounts.at("ckey"), 6);
}

TEST_F(KeyPoolTest, OldestTimeIsThatOfTheFirstEntryLeftInThePool)
{
    SetKeyPool(1);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    SetMockTime(WALLET_TEST_TIME + 600);
    // Entries 1 and 2 carry the first time. This call fills up to four, so 3 and 4 carry the time
    // 600 seconds later.
    ASSERT_TRUE(wallet->TopUpKeyPool(3));
    EXPECT_EQ(wallet->GetOldestKeyPoolTime(), WALLET_TEST_TIME);
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2, 3, 4}));
    CPubKey pubkey;
    ASSERT_TRUE(wallet->GetKeyFromPool(pubkey));
    ASSERT_TRUE(wallet->GetKeyFromPool(pubkey));
    // Four entries are above the target of two, so taking 1 and 2 adds nothing. The first one left
    // is 3, made at the later time.
    EXPECT_EQ(wallet->GetOldestKeyPoolTime(), WALLET_TEST_TIME + 600);
}

TEST_F(KeyPoolTest, ReserveKeysAreListedAndAddedAtTheEnd)
{
    SetKeyPool(2);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    std::set<CKeyID> setExpected;
    for (int64_t n : Pool())
        setExpected.insert(PoolRecordKey(strFile, n).GetID());
    // The set starts with an ID that is not in the pool; it must be gone afterwards, because the
    // listing replaces the contents and does not add to them.
    std::set<CKeyID> setKeyIDs = {CKeyID()};
    wallet->GetAllReserveKeys(setKeyIDs);
    EXPECT_EQ(setKeyIDs, setExpected);

    CPubKey pubkey;
    {
        LOCK(wallet->cs_wallet);
        pubkey = wallet->GenerateNewKey();
    }
    SetMockTime(WALLET_TEST_TIME + 9);
    // The pool holds 1 to 3, so the key goes in after the last index, as 4.
    EXPECT_EQ(wallet->AddReserveKey(CKeyPool(pubkey)), 4);
    EXPECT_EQ(Pool(), (std::set<int64_t>{1, 2, 3, 4}));
    CKeyPool keypool;
    CWalletDB walletdb(strFile, "r");
    ASSERT_TRUE(walletdb.ReadPool(4, keypool));
    EXPECT_EQ(keypool.vchPubKey, pubkey);
    // The entry has the time at which the CKeyPool was made, not the earlier time at which its key
    // was generated.
    EXPECT_EQ(keypool.nTime, WALLET_TEST_TIME + 9);
    wallet->GetAllReserveKeys(setKeyIDs);
    setExpected.insert(pubkey.GetID());
    EXPECT_EQ(setKeyIDs, setExpected);
}

TEST_F(KeyPoolTest, MemoryOnlyWalletHasNoPoolToWrite)
{
    CWallet walletMemory;
    // Pool entries live in the file only; without one a top-up cannot keep them.
    ExpectRuntimeError([&] { walletMemory.TopUpKeyPool(); }, "TopUpKeyPool() : writing generated key failed");
    // The failed write must not leave an index in the set, as no record would stand behind it.
    EXPECT_TRUE(walletMemory.setKeyPool.empty());
}

//
// Locks
//

TEST_F(KeyPoolTest, ThreadsAddingKeysToAnUnlockedEncryptedStoreKeepTheLockOrder)
{
    // Several threads mix operations that take cs_main, cs_wallet and the store's lock by
    // different routes. The test has to finish without a deadlock and without handing out a key
    // twice.
    SetKeyPool(5);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    ASSERT_TRUE(wallet->EncryptStore());
    ASSERT_TRUE(wallet->UnlockStore());

    const int nThreads = 4;
    const int nPerThread = 20;
    std::vector<std::vector<CPubKey>> vKeys(nThreads);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < nThreads; t++) {
        vThreads.emplace_back([&, t] {
            for (int i = 0; i < nPerThread; i++) {
                CPubKey pubkey;
                // Each thread starts at another case and moves on by one per step, so different
                // routes overlap. With 20 steps a thread runs each case five times.
                switch ((t + i) % 4) {
                case 0: // cs_wallet, cs_KeyStore, then the file from inside the store's lock
                    EXPECT_TRUE(wallet->GetKeyFromPool(pubkey));
                    break;
                case 1: { // cs_main before the wallet
                    LOCK(cs_main);
                    CReserveKey reservekey(wallet.get());
                    EXPECT_TRUE(reservekey.GetReservedKey(pubkey));
                    // Without this the destructor would return the key, another thread could get
                    // the same one, and the count of distinct keys below would fall short.
                    reservekey.KeepKey();
                    break;
                }
                case 2: { // a key added from outside, without cs_wallet held
                    CKey key;
                    key.MakeNewKey(true);
                    EXPECT_TRUE(wallet->AddKey(key));
                    pubkey = key.GetPubKey();
                    break;
                }
                default: {
                    std::set<CKeyID> setKeyIDs;
                    wallet->GetAllReserveKeys(setKeyIDs);
                    EXPECT_TRUE(wallet->TopUpKeyPool());
                    // Taken only after the listing and the top-up; GenerateNewKey is called with
                    // cs_wallet held.
                    LOCK(wallet->cs_wallet);
                    pubkey = wallet->GenerateNewKey();
                }
                }
                // Each thread appends only to its own vector, and the outer one was sized before
                // the threads started, so no lock is needed.
                vKeys[t].push_back(pubkey);
            }
        });
    }
    for (std::thread& thread : vThreads)
        thread.join();

    std::set<CPubKey> setAll;
    for (const auto& v : vKeys)
        setAll.insert(v.begin(), v.end());
    // Four threads with 20 steps give 80 keys, and all of them must differ.
    EXPECT_EQ(setAll.size(), (size_t)(nThreads * nPerThread));
    CWalletDB walletdb(strFile, "r");
    for (const CPubKey& pubkey : setAll) {
        EXPECT_TRUE(wallet->HaveKey(pubkey.GetID()));
        EXPECT_TRUE(walletdb.Exists(std::make_pair(std::string("ckey"), pubkey)));
    }
    // Each reservation was kept, so no record may be left in the file without its index in the
    // set.
    EXPECT_EQ(Records(), Pool());
}

//
// Key birth times
//

class KeyBirthTest : public harness::BlockChainHarness
{
protected:
    void SetUp() override
    {
        // The database environment is reset before the chain is set up, and the wallet is opened
        // last, on the file created just before.
        ResetBitdbForTests();
        BlockChainHarness::SetUp();
        {
            // The "c" in the mode creates the file. The inner scope closes this handle before the
            // wallet opens the same file.
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        wallet = std::make_unique<CWallet>("wallet.dat");
    }

    void TearDown() override
    {
        // The wallet has to go before the database environment it uses is reset.
        wallet.reset();
        ResetBitdbForTests();
        BlockChainHarness::TearDown();
    }

    // AddKey records no creation time, unlike GenerateNewKey, so the birth time of such a key has
    // to be worked out from the chain.
    CPubKey AddKeyWithoutTime()
    {
        CKey key;
        key.MakeNewKey(true);
        EXPECT_TRUE(wallet->AddKey(key));
        return key.GetPubKey();
    }

    // A wallet transaction paying pubkey in the block of pindex.
    void AddPayment(const CPubKey& pubkey, const CBlockIndex* pindex, int nSalt)
    {
        CTransaction tx;
        // The salt makes the transaction hashes differ. Without it, two payments to one key would
        // share a hash and the second would replace the first in mapWallet.
        tx.nLockTime = nSalt;
        // An output that pays no wallet key comes first, so the paying one is found only if the
        // outputs after the first are looked at too.
        tx.vout.emplace_back(1000, CScript() << OP_TRUE);
        tx.vout.emplace_back(1000, GetScriptForDestination(pubkey.GetID()));
        CWalletTx wtx(wallet.get(), tx);
        wtx.hashBlock = pindex->GetBlockHash();
        LOCK(wallet->cs_wallet);
        wallet->mapWallet[tx.GetHash()] = wtx;
    }

    std::unique_ptr<CWallet> wallet;
};

TEST_F(KeyBirthTest, UnknownTimesComeFromTheEarliestPayingBlockBelowTheTipLessTwoHours)
{
    MinePoW(160);
    CBlockIndex* pindexTip = Tip();
    ASSERT_EQ(pindexTip->nHeight, 160);
    // A block beside the main chain's block 159 (a different coinbase value).
    CBlock blockFork = NewPoWBlock(pindexTip->pprev->pprev, {}, {POW_BLOCK_REWARD - 1});
    // The fork block builds on height 158, while the main chain already reaches 160, so it is
    // accepted but stays off the main chain.
    ASSERT_TRUE(Submit(blockFork));
    CBlockIndex* pindexFork = Index(blockFork);
    ASSERT_NE(pindexFork, nullptr);
    ASSERT_FALSE(pindexFork->IsInMainChain());

    CPubKey pubkeyTimed;
    {
        LOCK(wallet->cs_wallet);
        pubkeyTimed = wallet->GenerateNewKey();
    }
    const CPubKey pubkeyUnpaid = AddKeyWithoutTime();
    const CPubKey pubkeyPaidEarly = AddKeyWithoutTime();
    const CPubKey pubkeyPaidLate = AddKeyWithoutTime();
    const CPubKey pubkeyPaidOffChain = AddKeyWithoutTime();

    CBlockIndex* pindex5;
    CBlockIndex* pindex9;
    CBlockIndex* pindex16;
    CBlockIndex* pindex150;
    {
        LOCK(cs_main);
        pindex5 = FindBlockByHeight(5);
        pindex9 = FindBlockByHeight(9);
        pindex16 = FindBlockByHeight(16);
        pindex150 = FindBlockByHeight(150);
    }
    // Two payments to the same key, in blocks 9 and 5: the earlier block must decide, whatever
    // order they are found in.
    AddPayment(pubkeyPaidEarly, pindex9, 1);
    AddPayment(pubkeyPaidEarly, pindex5, 2);
    AddPayment(pubkeyPaidLate, pindex150, 3);
    // A block outside the main chain must not count, so this key is treated like an unpaid one.
    AddPayment(pubkeyPaidOffChain, pindexFork, 4);
    // This key has a recorded time, which must win over the payment in block 5.
    AddPayment(pubkeyTimed, pindex5, 5);

    // The entry put in here must disappear: the result replaces what the map held.
    std::map<CKeyID, int64_t> mapKeyBirth = {{CKeyID(), 1}};
    {
        // cs_main is taken before cs_wallet, the same order as in the thread test above.
        LOCK2(cs_main, wallet->cs_wallet);
        wallet->GetKeyBirthTimes(mapKeyBirth);
    }
    // The starting point is 144 blocks below the tip: 160 - 144 = 16. The 7200 seconds are the two
    // hours taken off a block's time. Block 150 lies above 16, so the key paid there keeps this
    // value, while block 5 lies below and gives an earlier one.
    const int64_t nCandidate = pindex16->GetBlockTime() - 7200;
    EXPECT_EQ(mapKeyBirth, (std::map<CKeyID, int64_t>{
                               {pubkeyTimed.GetID(), GetTime()},
                               {pubkeyUnpaid.GetID(), nCandidate},
                               {pubkeyPaidEarly.GetID(), pindex5->GetBlockTime() - 7200},
                               {pubkeyPaidLate.GetID(), nCandidate},
                               {pubkeyPaidOffChain.GetID(), nCandidate},
                           }));
}

TEST_F(KeyBirthTest, ShortChainStartsAtTheGenesisBlock)
{
    // A tip at height 3 has no block 144 below it, so the starting point stops at the genesis
    // block, and the two hours are still taken off.
    MinePoW(3);
    const CPubKey pubkey = AddKeyWithoutTime();
    std::map<CKeyID, int64_t> mapKeyBirth;
    LOCK2(cs_main, wallet->cs_wallet);
    wallet->GetKeyBirthTimes(mapKeyBirth);
    EXPECT_EQ(mapKeyBirth, (std::map<CKeyID, int64_t>{{pubkey.GetID(), pindexGenesisBlock->GetBlockTime() - 7200}}));
}

} // namespace
