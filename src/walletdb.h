// The wallet file ("wallet.dat" by default): the values of its small records (key-pool
// entries, key metadata, accounts, legacy keys, accounting entries) and CWalletDB, the
// handle through which the wallet writes and reads single records.
//
// Every key starts with the record type as a serialized string ("tx" is the bytes 02 74
// 78) followed by the record's identifier, if any:
//   "name" address -> label            "tx" hash -> CWalletTx
//   "acentry" account, number -> CAccountingEntry           "acc" account -> CAccount
//   "key" pubkey -> private key, check hash                 "wkey" pubkey -> CWalletKey
//   "ckey" pubkey -> encrypted key     "keymeta" pubkey -> CKeyMetadata
//   "mkey" id -> CMasterKey            "cscript" script hash -> script
//   "pool" index -> CKeyPool           "defaultkey" -> pubkey    "bestblock" -> locator
//   "orderposnext" -> int64            "version", "minversion" -> int
#ifndef QUARNEL_WALLETDB_H
#define QUARNEL_WALLETDB_H

#include "db.h"
#include "key.h"

#include <boost/filesystem/path.hpp>
#include "serialize.h"
#include "utiltime.h"
#include "wallettx.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

class CBlockLocator;
class CMasterKey;
class CWallet;
class CScript;
class uint160;
class uint256;

// A key-pool entry: a key made in advance, with the time it was made.
class CKeyPool
{
public:
    int64_t nTime;
    CPubKey vchPubKey;

    CKeyPool() { nTime = GetTime(); }
    explicit CKeyPool(const CPubKey& vchPubKeyIn) : nTime(GetTime()), vchPubKey(vchPubKeyIn) {}

    // The leading version is the writing stream's; readers skip it.
    IMPLEMENT_SERIALIZE(
        if (!(nType & STREAM_HASH))
            READWRITE(nVersion);
        READWRITE(nTime);
        READWRITE(vchPubKey);)
};

// A key's record version (always 1) and creation time (0 = unknown).
class CKeyMetadata
{
public:
    static const int CURRENT_VERSION = 1;
    int nVersion;
    int64_t nCreationTime;

    CKeyMetadata() : nVersion(CURRENT_VERSION), nCreationTime(0) {}
    explicit CKeyMetadata(int64_t nCreationTimeIn) : nVersion(CURRENT_VERSION), nCreationTime(nCreationTimeIn) {}

    IMPLEMENT_SERIALIZE(
        READWRITE(this->nVersion);
        READWRITE(nCreationTime);)
};

// The receiving key of a named account; a fresh one holds an invalid key.
class CAccount
{
public:
    CPubKey vchPubKey;

    CAccount() { SetNull(); }
    void SetNull() { vchPubKey = CPubKey(); }

    IMPLEMENT_SERIALIZE(
        if (!(nType & STREAM_HASH))
            READWRITE(nVersion);
        READWRITE(vchPubKey);)
};

// The value of the legacy "wkey" record: read by the loader, never written. The key
// bytes live in locked memory, wiped when released.
class CWalletKey
{
public:
    CPrivKey vchSecretKey;
    int64_t nCreatedTime;
    int64_t nExpiryTime;
    std::string strNote;

    CWalletKey() : nCreatedTime(0), nExpiryTime(0) {}

    IMPLEMENT_SERIALIZE(
        if (!(nType & STREAM_HASH))
            READWRITE(nVersion);
        READWRITE(vchSecretKey);
        READWRITE(nCreatedTime);
        READWRITE(nExpiryTime);
        READWRITE(strNote);)
};

// One side of a move between two accounts. The account name lives in the record's key,
// the extra values and the order position are packed into the stored comment behind a
// zero byte (so a comment of the user's own is cut at its first zero byte when read).
class CAccountingEntry
{
public:
    std::string strAccountName;
    int64_t nAmountMoved;
    int64_t nEntryTime;
    std::string strOtherAccountName;
    std::string strEntryComment;
    std::map<std::string, std::string> mapEntryValues;
    // -1 = no position.
    int64_t nOrderIndex;
    // From the record's key when listed; memory only.
    uint64_t nEntryNumber;
    // Bytes found after the packed values; kept and written back unchanged.
    std::vector<char> vExtraBytes;

    CAccountingEntry() { SetNull(); }

    void SetNull()
    {
        strAccountName.clear();
        nAmountMoved = 0;
        nEntryTime = 0;
        strOtherAccountName.clear();
        strEntryComment.clear();
        mapEntryValues.clear();
        nOrderIndex = -1;
        nEntryNumber = 0;
        vExtraBytes.clear();
    }

    // Stored: the stream's version (not when hashing), the amount, the time, the other
    // account, and the comment with, when there are extra values (the position counts as
    // "n") or extra bytes, a zero byte, the values as a map and the extra bytes.
    unsigned int GetSerializeSize(int nType, int nVersion) const { return SizeBySerializing(*this, nType, nVersion); }

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        if (!(nType & STREAM_HASH))
            SerializeInto(s, nVersion, nType, nVersion);
        SerializeInto(s, nAmountMoved, nType, nVersion);
        SerializeInto(s, nEntryTime, nType, nVersion);
        SerializeInto(s, strOtherAccountName, nType, nVersion);
        SerializeInto(s, StoredComment(nType, nVersion), nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        if (!(nType & STREAM_HASH)) {
            int nVersionDummy;
            UnserializeFrom(s, nVersionDummy, nType, nVersion);
        }
        UnserializeFrom(s, nAmountMoved, nType, nVersion);
        UnserializeFrom(s, nEntryTime, nType, nVersion);
        UnserializeFrom(s, strOtherAccountName, nType, nVersion);
        std::string strComment;
        UnserializeFrom(s, strComment, nType, nVersion);
        TakeStoredComment(strComment, nType, nVersion);
    }

private:
    std::string StoredComment(int nType, int nVersion) const;
    // Splits a stored comment into the comment, the values, the position and the extra
    // bytes; a malformed packed part throws the stream's failure.
    void TakeStoredComment(const std::string& strComment, int nType, int nVersion);
};

// The result of loading a wallet file (and of reordering its transactions).
enum WalletLoadStatus {
    WALLET_LOAD_OK = 0,
    // A key record failed, the scan itself failed, or an unexpected exception.
    WALLET_LOAD_CORRUPT = 1,
    // Only records of other types failed (see -rescan for transactions).
    WALLET_LOAD_NONCRITICAL_ERROR = 2,
    // "minversion" is above CLIENT_VERSION.
    WALLET_LOAD_TOO_NEW = 3,
    // Reordering could not write a record back.
    WALLET_LOAD_WRITE_FAILED = 4,
    // An encrypted wallet of version 40000 or 50000: the file must be rewritten.
    WALLET_LOAD_NEED_REWRITE = 5,
};

// Whether the file was read into the wallet, perhaps with non-critical errors. Start-up
// neither writes to a wallet that was not nor connects it to the chain.
inline bool IsWalletLoaded(WalletLoadStatus nStatus)
{
    return nStatus == WALLET_LOAD_OK || nStatus == WALLET_LOAD_NONCRITICAL_ERROR;
}

// The highest accounting entry number in use: loading raises it to the largest found in
// the file, WriteAccountingEntry without a number takes the next one. Guarded by the
// wallet's cs_wallet, under which both run.
extern uint64_t nAccountingEntryNumber;

// A handle on the wallet file (see CDB), mode "r+" by default. Every operation reports
// failure by its result only. Writers marked "counts" bump nWalletDBUpdated first,
// whether or not the write succeeds. Without overwrite an existing record is kept and
// the write fails.
class CWalletDB : public CDB
{
public:
    explicit CWalletDB(const std::string& strFilename, const char* pszMode = "r+") : CDB(strFilename, pszMode) {}

    // Counts.
    bool WriteName(const std::string& strAddress, const std::string& strName);
    bool EraseName(const std::string& strAddress);
    bool WriteTx(const uint256& hash, const CWalletTx& wtx);
    bool EraseTx(const uint256& hash);
    // A key's records go into the file together or not at all: in the handle's open
    // transaction when there is one (its owner aborts it on failure), else in one of
    // their own, aborted on any failure.
    //
    // "keymeta", then "key" with the check hash (double SHA-256 of the public key then
    // the private key); neither replaces an existing record. Counts.
    bool WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta);
    // WriteKey for a key the wallet adds, except that a "keymeta" record with no "key",
    // "ckey" or "wkey" record beside it is replaced: older versions wrote the two
    // records apart, and a process killed between them left such metadata behind,
    // which would refuse the key for ever. Counts.
    bool WriteNewKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta);
    // "keymeta" (replaced), then "ckey" (not replaced), then erases the plain "key" and
    // "wkey" records of the key, so none is left. Counts.
    bool WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, const CKeyMetadata& keyMeta);
    bool WriteMasterKey(unsigned int nID, const CMasterKey& kMasterKey);
    // Does not replace a stored script. Counts.
    bool WriteCScript(const uint160& hash, const CScript& redeemScript);
    bool WriteBestBlock(const CBlockLocator& locator);
    bool ReadBestBlock(CBlockLocator& locator);
    bool WriteOrderPosNext(int64_t nOrderPosNext);
    bool WriteDefaultKey(const CPubKey& vchPubKey);
    bool ReadPool(int64_t nPool, CKeyPool& keypool);
    bool WritePool(int64_t nPool, const CKeyPool& keypool);
    bool ErasePool(int64_t nPool);

    // Do not count.
    bool WriteMinVersion(int nVersion);
    // On false the account holds the invalid key.
    bool ReadAccount(const std::string& strAccount, CAccount& account);
    bool WriteAccount(const std::string& strAccount, const CAccount& account);
    bool WriteAccountingEntry(uint64_t nAccEntryNum, const CAccountingEntry& acentry);
    // Under the next number: nAccountingEntryNumber is raised first.
    bool WriteAccountingEntry(const CAccountingEntry& acentry);

    // Appends the account's entries ("*": every account's) in key order: by the
    // serialized name (length byte first), then by the number's little-endian bytes.
    // Throws std::runtime_error when the file cannot be scanned or an entry not decoded.
    void ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& acentries);
    int64_t GetAccountCreditDebit(const std::string& strAccount);

    // Loading and recovery (walletload.cpp, see walletload.h).

    // Reads every record into the wallet in one cursor scan (cs_wallet held for the scan
    // only), then, when nothing failed, writes back converted transactions, stamps
    // "version" and reorders. The handle must be writable.
    WalletLoadStatus LoadWallet(CWallet* pwallet);
    // Gives every transaction and every entry of the account "" without an order
    // position one in time order, shifting the existing positions past them, and writes
    // back what changed and "orderposnext". Takes cs_wallet. WALLET_LOAD_OK, or
    // WALLET_LOAD_WRITE_FAILED at the first failed write, or
    // WALLET_LOAD_NONCRITICAL_ERROR when the entries cannot be listed.
    WalletLoadStatus ReorderTransactions(CWallet* pwallet);

    // Moves the file aside inside the environment as "wallet.<unix time>.bak" and
    // rebuilds it from what the aggressive salvage reads there, keeping with fOnlyKeys
    // only the key records that load. True when the salvage was clean and every kept
    // record was stored. Runs at start-up with no CDB on the file, possibly inside
    // CDBEnv::Verify with cs_db held; takes the locks of a throw-away wallet.
    static bool Recover(CDBEnv& dbenv, const std::string& filename, bool fOnlyKeys);
    // The same, telling the backup's name (empty when the original is back in place)
    // and, on failure, why. A salvage that fails puts the original back under its name,
    // unchanged, and leaves no other file behind; so does a file that is no Berkeley DB
    // database at all, which is not touched.
    static bool Recover(CDBEnv& dbenv, const std::string& filename, bool fOnlyKeys, std::string& strBackup,
                        std::string& strError);
    // The recover function of CDBEnv::Verify: Recover keeping every record.
    static bool Recover(CDBEnv& dbenv, const std::string& filename);

private:
    // Runs fnWrites inside the open transaction, or else inside one of its own that is
    // committed when fnWrites succeeds, aborted otherwise, and run again when Berkeley
    // DB broke a deadlock with it.
    bool AllOrNothing(const std::function<bool()>& fnWrites);
    bool WriteKeyRecords(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta,
                         bool fReplaceLoneMetadata);
    // Whether the file holds the key itself in any form ("key", "ckey", "wkey").
    bool HasKeyRecord(const CPubKey& vchPubKey);
};

// The wallet flush thread's body: once the wallet file has not changed for 2 to 3
// seconds and no CDB is open on any file, detaches it from the environment so that the
// file on disk is complete by itself. Returns at once unless it is the process's first
// run and -flushwallet is on; otherwise ends only by thread interruption.
void ThreadFlushWalletDB(const std::string& strFile);

// Copies the wallet's file to strDest (a file, or a directory to put a file of the
// wallet's name in), replacing an older copy there only once the new one is complete.
// Waits until no CDB uses the file, then holds cs_db for the copy. False without a file,
// when strDest lies in the wallet's database environment (see
// IsInWalletEnvironment), or when the copy fails (nothing at strDest is changed then);
// strError then says why, with the system's reason.
bool BackupWallet(const CWallet& wallet, const std::string& strDest, std::string& strError);
bool BackupWallet(const CWallet& wallet, const std::string& strDest);

// Whether a file written at pathDest could damage the wallet's database environment in
// the data directory: the wallet file strWalletFile (under any name that leads to it),
// another file the environment knows, its region files ("__db.*"), its error file
// "db.log", or anything in its log directory "database". strWhy then says which, as the
// end of a sentence.
bool IsInWalletEnvironment(const boost::filesystem::path& pathDest, const std::string& strWalletFile,
                           std::string& strWhy);

// A new file that takes the place of its destination only once it is complete and on
// the disk: written under a temporary name beside the destination ("<name>.<8 hex
// digits>.tmp", readable by its owner only, so the destination ends with mode 0600
// whatever it had), flushed, then renamed over it. The temporary name is first added to
// the list of such names in the data directory (TEMP_FILES_LIST), so that the next
// start removes what a copy cut short by a crash left (RemoveLeftoverTempFiles). Every
// failure gives false with strError naming the file and the system's reason; the
// temporary file is then removed and the destination left as it was. Not shared between
// threads.
class CReplacingFile
{
public:
    CReplacingFile() = default;
    // Discards an uncommitted file.
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    bool Open(const boost::filesystem::path& pathDestIn, std::string& strError);
    bool Write(const void* pData, size_t nSize, std::string& strError);
    // fsync, rename over the destination, fsync of its directory.
    bool Commit(std::string& strError);
    void Discard();

    const boost::filesystem::path& Destination() const { return pathDest; }

private:
    boost::filesystem::path pathDest;
    boost::filesystem::path pathTemp;
    int fd = -1;
};

// The list of temporary names (one absolute path a line) that copies in progress
// write; in the network's data directory.
static const char TEMP_FILES_LIST[] = "tmpfiles.txt";

// At start-up, before the environment opens: removes every file the list names that
// still exists (only names of the temporary form, never anything else) and the list
// itself, and a copy "<wallet file>.rewrite" that a rewrite cut short left. Each removal
// is logged.
void RemoveLeftoverTempFiles(const std::string& strWalletFile);

#endif // QUARNEL_WALLETDB_H
