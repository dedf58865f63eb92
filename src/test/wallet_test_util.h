// Test support for the wallet object: a wallet whose key store can be encrypted,
// unlocked and locked the way wallet encryption does it, a fixture with a fresh data
// directory and a file-backed wallet in it, and readers of the wallet file's records.
#ifndef QUARNEL_TEST_WALLET_TEST_UTIL_H
#define QUARNEL_TEST_WALLET_TEST_UTIL_H

#include "crypter.h"
#include "random.h"
#include "standard.h"
#include "test/db_test_util.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletdb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace wallet_test {

// Mock time the fixture starts at.
static const int64_t WALLET_TEST_TIME = 1700000000;

// A CWallet whose key store's own encryption is reachable: EncryptStore encrypts every
// key under a random master key (each encrypted key reaching the wallet's AddCryptedKey,
// under cs_wallet as encryption holds it) and leaves the store locked.
class TestWallet : public CWallet
{
public:
    using CWallet::CWallet;

    bool EncryptStore()
    {
        vMasterKeyTest.resize(WALLET_CRYPTO_KEY_SIZE);
        GetRandBytes(vMasterKeyTest.data(), (int)vMasterKeyTest.size());
        {
            LOCK(cs_wallet);
            if (!EncryptKeys(vMasterKeyTest))
                return false;
        }
        return Lock();
    }
    bool UnlockStore() { return Unlock(vMasterKeyTest); }
    // The master key, for another wallet loaded from the same file.
    const CKeyingMaterial& MasterKey() const { return vMasterKeyTest; }
    bool UnlockWith(const CKeyingMaterial& vMasterKey) { return Unlock(vMasterKey); }

private:
    CKeyingMaterial vMasterKeyTest;
};

// A fresh data directory with an existing, empty "wallet.dat" and a wallet of it;
// the clock is mocked at WALLET_TEST_TIME. TearDown deletes the wallet, then resets the
// environment and the options the tests set.
class WalletTestingSetup : public db_test::DBTestingSetup
{
protected:
    explicit WalletTestingSetup(bool fPreferTmpfsIn = false) : DBTestingSetup(fPreferTmpfsIn) {}

    void SetUp() override
    {
        DBTestingSetup::SetUp();
        SetMockTime(WALLET_TEST_TIME);
        {
            CWalletDB walletdb(strFile, "cr+");
        }
        wallet = std::make_unique<TestWallet>(strFile);
    }

    void TearDown() override
    {
        wallet.reset();
        mapArgs.erase("-keypool");
        SetMockTime(0);
        DBTestingSetup::TearDown();
    }

    const std::string strFile = "wallet.dat";
    std::unique_ptr<TestWallet> wallet;
};

// Calls fn(type, key stream after the type, value stream) for every record of the file,
// in key order. A key that is no record type (a piece of a damaged page that an
// aggressive salvage kept) comes with the type "".
template <typename F>
void ForEachRecord(const std::string& strFile, F fn)
{
    for (const CDBEnv::KeyValPair& record : db_test::AllRecords(strFile)) {
        CDataStream ssKey(record.first, STREAM_DISK, CLIENT_VERSION), ssValue(record.second, STREAM_DISK, CLIENT_VERSION);
        std::string strType;
        try {
            ssKey >> strType;
        } catch (const std::exception&) {
            strType.clear();
        }
        fn(strType, ssKey, ssValue);
    }
}

// The address book as the wallet file holds it: address text -> label.
inline std::map<std::string, std::string> AddressBookInFile(const std::string& strFile)
{
    std::map<std::string, std::string> names;
    ForEachRecord(strFile, [&](const std::string& type, CDataStream& key, CDataStream& value) {
        if (type != "name")
            return;
        std::string strAddress, strName;
        key >> strAddress;
        value >> strName;
        names[strAddress] = strName;
    });
    return names;
}

// A fresh own key's pay-to-key-hash script, with an address-book entry when label is
// given (an own address in the book is not change).
inline CScript NewOwnScript(CWallet& wallet, const char* label = nullptr)
{
    CPubKey pub;
    {
        LOCK(wallet.cs_wallet);
        pub = wallet.GenerateNewKey();
    }
    if (label)
        wallet.SetAddressBookName(pub.GetID(), label);
    return GetScriptForDestination(pub.GetID());
}

// A pay-to-key-hash script of a key no wallet holds.
inline CScript NewForeignScript()
{
    CKey key;
    key.MakeNewKey(true);
    return GetScriptForDestination(key.GetPubKey().GetID());
}

// The record types of the file with how many records each has.
inline std::map<std::string, int> RecordTypeCounts(const std::string& strFile)
{
    std::map<std::string, int> mapCounts;
    ForEachRecord(strFile, [&](const std::string& strType, CDataStream&, CDataStream&) { mapCounts[strType]++; });
    return mapCounts;
}

// The indexes of the file's "pool" records.
inline std::set<int64_t> PoolRecordIndexes(const std::string& strFile)
{
    std::set<int64_t> setIndexes;
    CWalletDB walletdb(strFile, "r");
    Dbc* pcursor = walletdb.GetCursor();
    EXPECT_NE(pcursor, nullptr);
    if (!pcursor)
        return setIndexes;
    unsigned int fFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
        if (fFlags == DB_SET_RANGE)
            ssKey << std::string("pool");
        if (walletdb.ReadAtCursor(pcursor, ssKey, ssValue, fFlags) != 0)
            break;
        fFlags = DB_NEXT;
        std::string strType;
        ssKey >> strType;
        if (strType != "pool")
            break;
        int64_t nIndex;
        ssKey >> nIndex;
        setIndexes.insert(nIndex);
    }
    pcursor->close();
    return setIndexes;
}

// The public key of pool record nIndex; invalid when there is none.
inline CPubKey PoolRecordKey(const std::string& strFile, int64_t nIndex)
{
    CKeyPool keypool;
    CWalletDB walletdb(strFile, "r");
    if (!walletdb.ReadPool(nIndex, keypool))
        return CPubKey();
    return keypool.vchPubKey;
}

} // namespace wallet_test

#endif // QUARNEL_TEST_WALLET_TEST_UTIL_H
