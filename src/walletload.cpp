// Loading the wallet file into a CWallet (one cursor scan, statuses, upgrades and
// reordering) and rebuilding a damaged file from what Berkeley DB's salvage still reads.
#include "walletload.h"

#include "base58.h"
#include "crypter.h"
#include "hash.h"
#include "main.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletdb.h"

#include <boost/filesystem.hpp>
#include <boost/thread/exceptions.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>

namespace {

// Legacy "tx" records whose fReceivedAtTxTime holds a version of the old layout: such a
// record may carry three more fields at its end.
const unsigned int LEGACY_TX_VERSION_MIN = 31404;
const unsigned int LEGACY_TX_VERSION_MAX = 31703;

// Closes a cursor on every way out of a scan.
struct CursorCloser {
    Dbc* pcursor;
    ~CursorCloser()
    {
        if (pcursor)
            pcursor->close();
    }
};

// The "tx" record. A transaction that does not decode, check, or match its key's hash
// leaves no entry behind (a half-read one would be taken for the wallet's own).
bool ReadTxRecord(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss, std::string& strErr)
{
    uint256 hash;
    ssKey >> hash;
    pwallet->InvalidateTrust();
    const auto itInserted = pwallet->mapWallet.emplace(hash, CWalletTx());
    CWalletTx& wtx = itInserted.first->second;
    try {
        ssValue >> wtx;
        if (!CheckTransaction(wtx) || wtx.GetHash() != hash) {
            pwallet->mapWallet.erase(itInserted.first);
            return false;
        }
        wtx.BindToWallet(pwallet);

        if (wtx.fReceivedAtTxTime >= LEGACY_TX_VERSION_MIN && wtx.fReceivedAtTxTime <= LEGACY_TX_VERSION_MAX) {
            const unsigned int nOldVersion = wtx.fReceivedAtTxTime;
            if (ssValue.empty()) {
                strErr = strprintf("LoadWallet() repairing tx ver=%d %s", nOldVersion, hash.ToString());
                wtx.fReceivedAtTxTime = 0;
            } else {
                char fTmp;
                char fUnused;
                std::string strSendingAccount;
                ssValue >> fTmp >> fUnused >> strSendingAccount;
                wtx.strSendingAccount = strSendingAccount;
                strErr = strprintf("LoadWallet() upgrading tx ver=%d %d '%s' %s", nOldVersion, (int)fTmp, strSendingAccount,
                                   hash.ToString());
                wtx.fReceivedAtTxTime = fTmp;
            }
            wss.vTxToRewrite.push_back(hash);
        }
    } catch (...) {
        pwallet->mapWallet.erase(itInserted.first);
        throw;
    }

    if (wtx.nOrderIndex == -1)
        wss.fNeedsReorder = true;
    return true;
}

// "key" and "wkey": a plain private key with its public key and, in newer files, the
// double SHA-256 of both, which spares the expensive consistency check.
bool ReadPlainKeyRecord(CWallet* pwallet, const std::string& strType, CDataStream& ssKey, CDataStream& ssValue,
                        CWalletScanState& wss, std::string& strErr)
{
    CPubKey vchPubKey;
    ssKey >> vchPubKey;
    if (!vchPubKey.IsValid()) {
        strErr = "Error reading wallet database: CPubKey corrupt";
        return false;
    }

    CPrivKey pkey;
    if (strType == "key") {
        wss.nPlainKeys++;
        ssValue >> pkey;
    } else {
        CWalletKey wkey;
        ssValue >> wkey;
        pkey = wkey.vchSecretKey;
    }

    // Older files have no check hash; a cut one counts as none.
    uint256 hash;
    if (ssValue.size() >= hash.size())
        ssValue >> hash;

    bool fSkipCheck = false;
    if (hash != 0) {
        if (Hash(vchPubKey.begin(), vchPubKey.end(), pkey.begin(), pkey.end()) != hash) {
            strErr = "Error reading wallet database: CPubKey/CPrivKey corrupt";
            return false;
        }
        fSkipCheck = true;
    }

    CKey key;
    if (!key.Load(pkey, vchPubKey, fSkipCheck)) {
        strErr = "Error reading wallet database: CPrivKey corrupt";
        return false;
    }
    // The key store only: loading writes nothing.
    pwallet->InvalidateTrust();
    if (!pwallet->CCryptoKeyStore::AddKeyPubKey(key, vchPubKey)) {
        strErr = "Error reading wallet database: LoadKey failed";
        return false;
    }
    return true;
}

bool ReadKeyValueInner(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                       std::string& strType, std::string& strErr)
{
    ssKey >> strType;
    if (strType == "name") {
        std::string strAddress;
        ssKey >> strAddress;
        std::string strName;
        ssValue >> strName;
        pwallet->mapAddressBook[CTovisanAddress(strAddress).Get()] = strName;
    } else if (strType == "tx") {
        return ReadTxRecord(pwallet, ssKey, ssValue, wss, strErr);
    } else if (strType == "acentry") {
        std::string strAccount;
        ssKey >> strAccount;
        uint64_t nNumber;
        ssKey >> nNumber;
        if (nNumber > nAccountingEntryNumber)
            nAccountingEntryNumber = nNumber;
        if (!wss.fNeedsReorder) {
            CAccountingEntry acentry;
            ssValue >> acentry;
            if (acentry.nOrderIndex == -1)
                wss.fNeedsReorder = true;
        }
    } else if (strType == "key" || strType == "wkey") {
        return ReadPlainKeyRecord(pwallet, strType, ssKey, ssValue, wss, strErr);
    } else if (strType == "mkey") {
        unsigned int nID;
        ssKey >> nID;
        CMasterKey kMasterKey;
        ssValue >> kMasterKey;
        if (pwallet->mapMasterKeyRecords.count(nID) != 0) {
            strErr = strprintf("Error reading wallet database: duplicate CMasterKey id %u", nID);
            return false;
        }
        pwallet->mapMasterKeyRecords[nID] = kMasterKey;
        if (pwallet->nLastMasterKeyId < nID)
            pwallet->nLastMasterKeyId = nID;
    } else if (strType == "ckey") {
        std::vector<unsigned char> vchPubKey;
        ssKey >> vchPubKey;
        std::vector<unsigned char> vchPrivKey;
        ssValue >> vchPrivKey;
        wss.nCryptedKeys++;
        const CPubKey pubkey(vchPubKey);
        // An invalid public key would be filed under the identifier of no bytes, and
        // could become the entry that unlocking tests the passphrase on.
        if (!pubkey.IsValid() || !pwallet->LoadCryptedKey(pubkey, vchPrivKey)) {
            strErr = "Error reading wallet database: LoadCryptedKey failed";
            return false;
        }
        wss.fSawCryptedKey = true;
    } else if (strType == "keymeta") {
        CPubKey vchPubKey;
        ssKey >> vchPubKey;
        CKeyMetadata keyMeta;
        ssValue >> keyMeta;
        wss.nKeyMetaRecords++;
        pwallet->LoadKeyMetadata(vchPubKey, keyMeta);
        if (pwallet->nFirstKeyTime == 0 || keyMeta.nCreationTime < pwallet->nFirstKeyTime)
            pwallet->nFirstKeyTime = keyMeta.nCreationTime;
    } else if (strType == "defaultkey") {
        ssValue >> pwallet->pubkeyDefault;
    } else if (strType == "pool") {
        int64_t nIndex;
        ssKey >> nIndex;
        CKeyPool keypool;
        ssValue >> keypool;
        pwallet->setKeyPool.insert(nIndex);
        // Until its "keymeta" record (read later) replaces it, the pool entry's time is
        // the best birth time there is for the key.
        const CKeyID keyid = keypool.vchPubKey.GetID();
        if (pwallet->mapMetadata.count(keyid) == 0)
            pwallet->mapMetadata[keyid] = CKeyMetadata(keypool.nTime);
    } else if (strType == "version") {
        ssValue >> wss.nStoredVersion;
        if (wss.nStoredVersion == 10300)
            wss.nStoredVersion = 300;
    } else if (strType == "cscript") {
        uint160 hash;
        ssKey >> hash;
        CScript script;
        ssValue >> script;
        if (!pwallet->LoadCScript(script)) {
            strErr = "Error reading wallet database: LoadCScript failed";
            return false;
        }
    } else if (strType == "orderposnext") {
        ssValue >> pwallet->nNextOrderPos;
    }
    return true;
}

} // namespace

bool IsKeyType(const std::string& strType)
{
    return strType == "key" || strType == "wkey" || strType == "mkey" || strType == "ckey";
}

bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss, std::string& strType,
                  std::string& strErr)
{
    AssertLockHeld(pwallet->cs_wallet);
    try {
        return ReadKeyValueInner(pwallet, ssKey, ssValue, wss, strType, strErr);
    } catch (...) {
        return false;
    }
}

WalletLoadStatus CWalletDB::LoadWallet(CWallet* pwallet)
{
    CWalletScanState wss;
    bool fNoncriticalErrors = false;
    WalletLoadStatus result = WALLET_LOAD_OK;

    try {
        LOCK(pwallet->cs_wallet);
        // A file without "defaultkey" reads as a first run.
        pwallet->pubkeyDefault = CPubKey();

        int nMinVersion = 0;
        if (Read(std::string("minversion"), nMinVersion)) {
            if (nMinVersion > CLIENT_VERSION)
                return WALLET_LOAD_TOO_NEW;
            pwallet->LoadMinVersion(nMinVersion);
        }

        Dbc* pcursor = GetCursor();
        if (!pcursor) {
            LogPrintf("Error getting wallet database cursor\n");
            return WALLET_LOAD_CORRUPT;
        }
        CursorCloser closer{pcursor};

        while (true) {
            CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
            CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
            const int ret = ReadAtCursor(pcursor, ssKey, ssValue, DB_NEXT);
            if (ret == DB_NOTFOUND)
                break;
            if (ret != 0) {
                LogPrintf("Error reading next record from wallet database\n");
                return WALLET_LOAD_CORRUPT;
            }

            std::string strType, strErr;
            if (!ReadKeyValue(pwallet, ssKey, ssValue, wss, strType, strErr)) {
                // Keys are the wallet; anything else can be rebuilt (transactions by a
                // rescan of the chain).
                if (IsKeyType(strType)) {
                    result = WALLET_LOAD_CORRUPT;
                } else {
                    fNoncriticalErrors = true;
                    if (strType == "tx")
                        SoftSetBoolArg("-rescan", true);
                }
            }
            if (!strErr.empty())
                LogPrintf("%s\n", strErr);
        }
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        result = WALLET_LOAD_CORRUPT;
    }

    if (fNoncriticalErrors && result == WALLET_LOAD_OK)
        result = WALLET_LOAD_NONCRITICAL_ERROR;

    // A damaged wallet is neither rewritten nor upgraded.
    if (result != WALLET_LOAD_OK)
        return result;

    LogPrintf("nFileVersion = %d\n", wss.nStoredVersion);
    LogPrintf("Keys: %u plaintext, %u encrypted, %u w/ metadata, %u total\n", wss.nPlainKeys, wss.nCryptedKeys,
              wss.nKeyMetaRecords, wss.nPlainKeys + wss.nCryptedKeys);

    {
        LOCK(pwallet->cs_wallet);
        // A key without metadata has no known birth time: a rescan must skip no block.
        if (wss.nPlainKeys + wss.nCryptedKeys != wss.nKeyMetaRecords)
            pwallet->nFirstKeyTime = 1;

        for (const uint256& hash : wss.vTxToRewrite) {
            const auto it = pwallet->mapWallet.find(hash);
            if (it != pwallet->mapWallet.end())
                WriteTx(hash, it->second);
        }
    }

    // Encrypted wallets of these versions may hold unencrypted pool keys in their file.
    if (wss.fSawCryptedKey && (wss.nStoredVersion == 40000 || wss.nStoredVersion == 50000))
        return WALLET_LOAD_NEED_REWRITE;

    if (wss.nStoredVersion < CLIENT_VERSION)
        WriteVersion(CLIENT_VERSION);

    if (wss.fNeedsReorder)
        return ReorderTransactions(pwallet);
    return WALLET_LOAD_OK;
}

WalletLoadStatus CWalletDB::ReorderTransactions(CWallet* pwallet)
{
    LOCK(pwallet->cs_wallet);

    // One item of the ordering: a transaction (with its hash) or an accounting entry.
    struct OrderItem {
        const uint256* phash;
        CWalletTx* pwtx;
        CAccountingEntry* pacentry;
    };
    // Equal times stay in insertion order: transactions by hash, then the entries as
    // listed.
    std::multimap<int64_t, OrderItem> mapByTime;
    for (auto& item : pwallet->mapWallet)
        mapByTime.emplace((int64_t)item.second.nReceivedTime, OrderItem{&item.first, &item.second, nullptr});

    std::list<CAccountingEntry> acentries;
    try {
        ListAccountCreditDebit("", acentries);
    } catch (const std::exception& e) {
        // An entry the scan did not decode (it stops decoding them once a reorder is
        // due) may be damaged; that is no reason to refuse the wallet.
        LogPrintf("ReorderTransactions() : %s\n", e.what());
        return WALLET_LOAD_NONCRITICAL_ERROR;
    }
    for (CAccountingEntry& entry : acentries)
        mapByTime.emplace(entry.nEntryTime, OrderItem{nullptr, nullptr, &entry});

    auto writeBack = [&](const OrderItem& item) {
        if (item.pwtx)
            return WriteTx(*item.phash, *item.pwtx);
        return WriteAccountingEntry(item.pacentry->nEntryNumber, *item.pacentry);
    };

    pwallet->nNextOrderPos = 0;
    // Positions handed out so far; every existing position at or above one of them
    // moves up by one for each.
    std::vector<int64_t> vAssigned;
    for (auto& entry : mapByTime) {
        const OrderItem& item = entry.second;
        int64_t& nOrderPos = item.pwtx ? item.pwtx->nOrderIndex : item.pacentry->nOrderIndex;
        if (nOrderPos == -1) {
            nOrderPos = pwallet->nNextOrderPos++;
            vAssigned.push_back(nOrderPos);
            if (!writeBack(item))
                return WALLET_LOAD_WRITE_FAILED;
        } else {
            int64_t nShift = 0;
            for (const int64_t nAssigned : vAssigned)
                if (nOrderPos >= nAssigned)
                    nShift++;
            nOrderPos += nShift;
            pwallet->nNextOrderPos = std::max(pwallet->nNextOrderPos, nOrderPos + 1);
            if (nShift == 0)
                continue;
            if (!writeBack(item))
                return WALLET_LOAD_WRITE_FAILED;
        }
    }
    WriteOrderPosNext(pwallet->nNextOrderPos);
    return WALLET_LOAD_OK;
}

//
// Recovery
//

namespace fs = boost::filesystem;

// Whether the file begins with the meta page of a Berkeley DB B-tree database (its
// magic number, in either byte order, 12 bytes in). strError says why not.
static bool IsBtreeDatabaseFile(const fs::path& path, std::string& strError)
{
    std::ifstream file(path.string(), std::ios::binary);
    if (!file) {
        strError = strprintf("%s: %s", path.string(), strerror(errno));
        return false;
    }
    unsigned char header[16] = {};
    errno = 0;
    if (!file.read((char*)header, sizeof(header))) {
        // A directory opens but cannot be read: a failed read is the system's error, not a
        // short file.
        const int nReadError = errno;
        if (file.bad())
            strError = strprintf("%s: %s", path.string(), nReadError ? strerror(nReadError) : "read error");
        else
            strError = strprintf("%s is not a wallet database file (it is too short)", path.filename().string());
        return false;
    }
    static const uint32_t BTREE_MAGIC = 0x053162;
    const uint32_t nLittle = header[12] | (header[13] << 8) | (header[14] << 16) | ((uint32_t)header[15] << 24);
    const uint32_t nBig = header[15] | (header[14] << 8) | (header[13] << 16) | ((uint32_t)header[12] << 24);
    if (nLittle != BTREE_MAGIC && nBig != BTREE_MAGIC) {
        strError = strprintf("%s is not a wallet database file", path.filename().string());
        return false;
    }
    return true;
}

bool CWalletDB::Recover(CDBEnv& dbenv, const std::string& filename, bool fOnlyKeys, std::string& strBackup,
                        std::string& strError)
{
    // A file that is no database at all has nothing to salvage; it stays as it is.
    if (!IsBtreeDatabaseFile(dbenv.pathEnvHome / filename, strError)) {
        LogPrintf("Cannot salvage %s: %s\n", filename, strError);
        return false;
    }

    // Whatever the wallet file is called, the damaged copy is kept under this name.
    const std::string newFilename = strprintf("wallet.%d.bak", GetTime());

    const int result = dbenv.dbenv->dbrename(nullptr, filename.c_str(), nullptr, newFilename.c_str(), DB_AUTO_COMMIT);
    if (result != 0) {
        strError = strprintf("cannot rename %s to %s: %s", filename, newFilename, DbErrorText(result));
        LogPrintf("Failed to rename %s to %s: %s\n", filename, newFilename, DbErrorText(result));
        return false;
    }
    LogPrintf("Renamed %s to %s\n", filename, newFilename);
    strBackup = newFilename;

    // A salvage that did not succeed leaves no file under the wallet's name that a later
    // start would take for the wallet: the original goes back, unchanged.
    auto fnRestore = [&](const std::string& strWhy) {
        strError = strWhy;
        dbenv.dbenv->dbremove(nullptr, filename.c_str(), nullptr, DB_AUTO_COMMIT);
        const int ret = dbenv.dbenv->dbrename(nullptr, newFilename.c_str(), nullptr, filename.c_str(), DB_AUTO_COMMIT);
        if (ret != 0) {
            strError += strprintf("; the original is kept as %s (it could not be renamed back: %s)", newFilename,
                                  DbErrorText(ret));
            LogPrintf("Failed to rename %s back to %s: %s\n", newFilename, filename, DbErrorText(ret));
        } else {
            LogPrintf("Renamed %s back to %s\n", newFilename, filename);
            strBackup.clear();
        }
        return false;
    };

    std::vector<CDBEnv::KeyValPair> salvagedData;
    // The salvaged values hold private keys: wiped on every way out.
    struct Wiper {
        std::vector<CDBEnv::KeyValPair>& v;
        ~Wiper()
        {
            for (CDBEnv::KeyValPair& row : v)
                OPENSSL_cleanse(row.second.data(), row.second.size());
        }
    } wiper{salvagedData};
    bool fSuccess = dbenv.Salvage(newFilename, true, salvagedData);
    if (salvagedData.empty()) {
        LogPrintf("Salvage(aggressive) found no records in %s.\n", newFilename);
        return fnRestore("Berkeley DB's salvage found no records in it");
    }
    LogPrintf("Salvage(aggressive) found %u records\n", salvagedData.size());

    std::unique_ptr<Db> pdbCopy(new Db(dbenv.dbenv.get(), DB_CXX_NO_EXCEPTIONS));
    // Berkeley DB's own (negative) codes are failures too: the handle is unusable then.
    int ret = pdbCopy->open(nullptr, filename.c_str(), "main", DB_BTREE, DB_CREATE, 0);
    if (ret != 0) {
        LogPrintf("Cannot create database file %s\n", filename);
        pdbCopy->close(0);
        return fnRestore(strprintf("cannot create a new %s: %s", filename, DbErrorText(ret)));
    }

    // Sifting with the loader needs a wallet to load into; it is thrown away.
    CWallet dummyWallet;
    CWalletScanState wss;

    std::string strFailure = fSuccess ? std::string() : std::string("Berkeley DB's salvage found damage it could not read past");
    DbTxn* ptxn = dbenv.TxnBegin();
    for (CDBEnv::KeyValPair& row : salvagedData) {
        if (fOnlyKeys) {
            CDataStream ssKey(row.first, STREAM_DISK, CLIENT_VERSION);
            CDataStream ssValue(row.second, STREAM_DISK, CLIENT_VERSION);
            std::string strType, strErr;
            // Only key records are kept; the others are not even decoded (an accounting
            // entry would raise the entry number for a record that is dropped).
            try {
                CDataStream ssType(row.first, STREAM_DISK, CLIENT_VERSION);
                ssType >> strType;
            } catch (const std::exception&) {
                continue;
            }
            if (!IsKeyType(strType))
                continue;
            bool fReadOK;
            {
                LOCK(dummyWallet.cs_wallet);
                fReadOK = ReadKeyValue(&dummyWallet, ssKey, ssValue, wss, strType, strErr);
            }
            if (!fReadOK) {
                LogPrintf("WARNING: CWalletDB::Recover skipping %s: %s\n", strType, strErr);
                continue;
            }
        }
        Dbt datKey(row.first.data(), row.first.size());
        Dbt datValue(row.second.data(), row.second.size());
        // A record salvaged twice keeps its first copy; that refusal is no failure.
        const int ret2 = pdbCopy->put(ptxn, &datKey, &datValue, DB_NOOVERWRITE);
        if (ret2 != 0 && ret2 != DB_KEYEXIST) {
            fSuccess = false;
            if (strFailure.empty())
                strFailure = strprintf("a record could not be stored: %s", DbErrorText(ret2));
        }
    }
    if (ptxn && (ret = ptxn->commit(0)) != 0) {
        fSuccess = false;
        if (strFailure.empty())
            strFailure = strprintf("the records could not be stored: %s", DbErrorText(ret));
    }
    if ((ret = pdbCopy->close(0)) != 0) {
        fSuccess = false;
        if (strFailure.empty())
            strFailure = strprintf("the new %s could not be written: %s", filename, DbErrorText(ret));
    }
    pdbCopy.reset();
    if (!fSuccess)
        return fnRestore(strFailure);
    return true;
}

bool CWalletDB::Recover(CDBEnv& dbenv, const std::string& filename, bool fOnlyKeys)
{
    std::string strBackup, strError;
    return Recover(dbenv, filename, fOnlyKeys, strBackup, strError);
}

bool CWalletDB::Recover(CDBEnv& dbenv, const std::string& filename)
{
    return CWalletDB::Recover(dbenv, filename, false);
}
