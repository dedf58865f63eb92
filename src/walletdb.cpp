/*
 * Turns the wallet's typed records into Berkeley DB reads and writes through CDB, and looks after
 * the wallet file as a whole. Most record writers bump nWalletDBUpdated before they write; the
 * flush thread polls that count and detaches the file from the environment once it has stopped
 * changing. The flush thread and BackupWallet both work under bitdb.cs_db and only while use
 * counts are zero, so neither meets an open handle. A backup is copied through CReplacingFile,
 * which lists its temporary name on disk before creating the file, and RemoveLeftoverTempFiles
 * works through that list at the next start.
 */
#include "walletdb.h"

#include "core.h"
#include "crypter.h"
#include "hash.h"
#include "script.h"
#include "threading.h"
#include "uint256.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <openssl/crypto.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace fs = boost::filesystem;

uint64_t nAccountingEntryNumber = 0;

//
// CAccountingEntry
//

std::string CAccountingEntry::StoredComment(int nType, int nVersion) const
{
    // Works on a copy: the order position goes into the stored map under "n", while the entry's
    // own mapEntryValues stays without it.
    std::map<std::string, std::string> mapStored = mapEntryValues;
    WriteOrderPos(nOrderIndex, mapStored);

    std::string strComment = strEntryComment;
    // With nothing to pack, the comment is stored bare, without a zero byte. When only extra bytes
    // exist, an empty map is still written ahead of them, because TakeStoredComment expects a map
    // right after the separator.
    if (!mapStored.empty() || !vExtraBytes.empty()) {
        CDataStream ss(nType, nVersion);
        // The length is given explicitly because the separator is itself a zero byte.
        ss.write("\0", 1);
        ss << mapStored;
        ss.write(vExtraBytes.data(), vExtraBytes.size());
        strComment.append(ss.str());
    }
    return strComment;
}

// Undoes StoredComment. The old values and extra bytes are cleared first, so an entry object that
// is read into twice keeps nothing from the first record.
void CAccountingEntry::TakeStoredComment(const std::string& strComment, int nType, int nVersion)
{
    const size_t nSepPos = strComment.find('\0');
    mapEntryValues.clear();
    vExtraBytes.clear();
    if (nSepPos != std::string::npos) {
        CDataStream ss(strComment.data() + nSepPos + 1, strComment.data() + strComment.size(), nType, nVersion);
        ss >> mapEntryValues;
        // Whatever the stream still holds after the map is kept as raw bytes, so that writing the
        // entry back does not lose it.
        vExtraBytes.assign(ss.begin(), ss.end());
    }
    // Has to run before "n" is erased below, since the position is taken from the map.
    // StoredComment puts it back from nOrderIndex.
    ReadOrderPos(nOrderIndex, mapEntryValues);
    // For "rent", a zero byte and a map, nSepPos is 4 and the comment becomes "rent". Without a
    // separator nSepPos is npos, and substr returns the whole string.
    strEntryComment = strComment.substr(0, nSepPos);
    mapEntryValues.erase("n");
}

//
// CWalletDB
//

bool CWalletDB::WriteName(const std::string& strAddress, const std::string& strName)
{
    // The flush thread compares this count with the value it last flushed, so counting a write
    // that then fails costs no more than a needless flush.
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("name"), strAddress), strName);
}

bool CWalletDB::EraseName(const std::string& strAddress)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("name"), strAddress));
}

bool CWalletDB::WriteTx(const uint256& hash, const CWalletTx& wtx)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("tx"), hash), wtx);
}

bool CWalletDB::EraseTx(const uint256& hash)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("tx"), hash));
}

// fnWrites may run several times, so it must do nothing that an aborted transaction does not take
// back. Inside a caller's transaction it runs once, with no commit, abort or retry here; the
// caller must abort when the result is false.
bool CWalletDB::AllOrNothing(const std::function<bool()>& fnWrites)
{
    if (HasActiveTxn())
        return fnWrites();
    const int nErrorBefore = nLastError;
    for (int nTry = 1;; nTry++) {
        // Cleared for each try, so that the deadlock test below sees only an error of this try and
        // not one left by an earlier operation.
        nLastError = 0;
        if (!TxnBegin())
            break;
        if (fnWrites() && TxnCommit()) {
            // A successful try may have recorded an error on the way, such as the DB_KEYEXIST that
            // WriteKeyRecords gets before it replaces lone metadata. Restoring the old value keeps
            // that from looking like a failure.
            nLastError = nErrorBefore;
            return true;
        }
        // The transaction is still open when fnWrites failed, but a failed commit may already have
        // ended it.
        if (HasActiveTxn())
            TxnAbort();
        // Berkeley DB broke a deadlock with another writer by failing this transaction:
        // nothing of it is in the file, so it runs again.
        if (nLastError != DB_LOCK_DEADLOCK || nTry >= 100)
            break;
    }
    // The last try failed without recording an error, so the value from before the call is put
    // back in place of the zero set above.
    if (nLastError == 0)
        nLastError = nErrorBefore;
    return false;
}

// Must run inside a transaction, which AllOrNothing provides: if the "key" record is refused after
// "keymeta" was written, only the abort takes the metadata back.
bool CWalletDB::WriteKeyRecords(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta,
                                bool fReplaceLoneMetadata)
{
    const auto keyMetaKey = std::make_pair(std::string("keymeta"), vchPubKey);
    // Tried without overwriting first. Only a refusal because the record exists can lead to the
    // replacing write; any other error fails at once.
    if (!Write(keyMetaKey, keyMeta, false)) {
        // Metadata with no key record of any kind beside it is what a writer killed
        // between the two records left (they were once written apart); it describes
        // no key the file holds.
        if (!fReplaceLoneMetadata || GetLastError() != DB_KEYEXIST || HasKeyRecord(vchPubKey) ||
            !Write(keyMetaKey, keyMeta, true))
            return false;
    }

    // The loader checks the pair against this hash instead of deriving the public key.
    const uint256 hashCheck = Hash(vchPubKey.begin(), vchPubKey.end(), vchPrivKey.begin(), vchPrivKey.end());
    // An existing "key" record is not replaced: the write fails, and with it the whole pair.
    return Write(std::make_pair(std::string("key"), vchPubKey), std::make_pair(vchPrivKey, hashCheck), false);
}

bool CWalletDB::HasKeyRecord(const CPubKey& vchPubKey)
{
    for (const char* pszType : {"key", "ckey", "wkey"})
        if (Exists(std::make_pair(std::string(pszType), vchPubKey)))
            return true;
    return false;
}

bool CWalletDB::WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta)
{
    nWalletDBUpdated++;
    return AllOrNothing([&] { return WriteKeyRecords(vchPubKey, vchPrivKey, keyMeta, false); });
}

bool CWalletDB::WriteNewKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta)
{
    nWalletDBUpdated++;
    return AllOrNothing([&] { return WriteKeyRecords(vchPubKey, vchPrivKey, keyMeta, true); });
}

bool CWalletDB::WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, const CKeyMetadata& keyMeta)
{
    nWalletDBUpdated++;
    return AllOrNothing([&] {
        // Overwrites, because a key that was stored in plain form before already has its metadata
        // in the file.
        if (!Write(std::make_pair(std::string("keymeta"), vchPubKey), keyMeta))
            return false;
        if (!Write(std::make_pair(std::string("ckey"), vchPubKey), vchCryptedSecret, false))
            return false;
        Erase(std::make_pair(std::string("key"), vchPubKey));
        Erase(std::make_pair(std::string("wkey"), vchPubKey));
        return true;
    });
}

bool CWalletDB::WriteMasterKey(unsigned int nID, const CMasterKey& kMasterKey)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("mkey"), nID), kMasterKey, true);
}

bool CWalletDB::WriteCScript(const uint160& hash, const CScript& redeemScript)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("cscript"), hash), redeemScript, false);
}

bool CWalletDB::WriteBestBlock(const CBlockLocator& locator)
{
    nWalletDBUpdated++;
    return Write(std::string("bestblock"), locator);
}

bool CWalletDB::ReadBestBlock(CBlockLocator& locator)
{
    return Read(std::string("bestblock"), locator);
}

bool CWalletDB::WriteOrderPosNext(int64_t nOrderPosNext)
{
    nWalletDBUpdated++;
    return Write(std::string("orderposnext"), nOrderPosNext);
}

bool CWalletDB::WriteDefaultKey(const CPubKey& vchPubKey)
{
    nWalletDBUpdated++;
    return Write(std::string("defaultkey"), vchPubKey);
}

bool CWalletDB::ReadPool(int64_t nPool, CKeyPool& keypool)
{
    return Read(std::make_pair(std::string("pool"), nPool), keypool);
}

bool CWalletDB::WritePool(int64_t nPool, const CKeyPool& keypool)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("pool"), nPool), keypool);
}

bool CWalletDB::ErasePool(int64_t nPool)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("pool"), nPool));
}

bool CWalletDB::WriteMinVersion(int nVersion)
{
    // Not counted, so this write alone does not make the flush thread detach the file.
    return Write(std::string("minversion"), nVersion);
}

bool CWalletDB::ReadAccount(const std::string& strAccount, CAccount& account)
{
    account.SetNull();
    return Read(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccount(const std::string& strAccount, const CAccount& account)
{
    return Write(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccountingEntry(uint64_t nAccEntryNum, const CAccountingEntry& acentry)
{
    // The account name stands before the number in the key, so an account's entries lie next to
    // each other, which ListAccountCreditDebit relies on. The name is not part of the stored
    // value.
    return Write(std::make_tuple(std::string("acentry"), acentry.strAccountName, nAccEntryNum), acentry);
}

bool CWalletDB::WriteAccountingEntry(const CAccountingEntry& acentry)
{
    // With the counter at 7 the entry is stored under 8. The number stays used even when the write
    // fails.
    return WriteAccountingEntry(++nAccountingEntryNumber, acentry);
}

void CWalletDB::ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries)
{
    const bool fAllAccounts = (strAccount == "*");

    Dbc* pcursor = GetCursor();
    if (!pcursor)
        throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");
    // The cursor is closed on every way out, a record that does not decode included.
    struct CursorCloser {
        Dbc* p;
        ~CursorCloser() { p->close(); }
    } closer{pcursor};

    // The first read jumps to the first key not below the one built here; later reads step on with
    // DB_NEXT.
    unsigned int fFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        // Number 0 sorts before every other number of the account. For "*" the empty name
        // serializes to a single zero length byte, which sorts before every other name, so the
        // scan starts at the first entry of all.
        if (fFlags == DB_SET_RANGE)
            ssKey << std::make_tuple(std::string("acentry"), (fAllAccounts ? std::string() : strAccount), uint64_t(0));
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        const int ret = ReadAtCursor(pcursor, ssKey, ssValue, fFlags);
        fFlags = DB_NEXT;
        if (ret == DB_NOTFOUND)
            break;
        if (ret != 0)
            throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : error scanning DB");

        std::string strType;
        ssKey >> strType;
        // Keys sort by type, so the first other type ends the scan. After the last "acentry" that
        // can be a "cscript" record, whose type also has seven letters and so the same length
        // byte.
        if (strType != "acentry")
            break;
        CAccountingEntry acentry;
        ssKey >> acentry.strAccountName;
        // One account's entries are contiguous, so the first different name means that there are
        // no more.
        if (!fAllAccounts && acentry.strAccountName != strAccount)
            break;

        // Decoding the value leaves strAccountName alone, so the name just taken from the key
        // survives.
        ssValue >> acentry;
        // The key stream is read strictly in order, type, account, number, so this must follow the
        // account name.
        ssKey >> acentry.nEntryNumber;
        entries.push_back(acentry);
    }
}

// Gives 0 for an account without entries. An exception from the listing passes through to the
// caller, so a partial sum is never returned.
int64_t CWalletDB::GetAccountCreditDebit(const std::string& strAccount)
{
    std::list<CAccountingEntry> entries;
    ListAccountCreditDebit(strAccount, entries);

    int64_t nCreditDebit = 0;
    for (const CAccountingEntry& entry : entries)
        nCreditDebit += entry.nAmountMoved;
    return nCreditDebit;
}

//
// The flush thread
//

// Set by the first run of the flush thread in the process.
static std::atomic<bool> fFlushThreadStarted{false};
// The rounds the flush thread has begun, so that tests can wait for its next look at the
// wallet instead of guessing with the clock.
static std::atomic<unsigned int> nFlushRoundsBegun{0};

// Declared for tests in test/reset_hooks.h.
void ResetFlushWalletDBForTests()
{
    fFlushThreadStarted = false;
}

unsigned int FlushWalletDBRoundsForTests()
{
    return nFlushRoundsBegun;
}

void ThreadFlushWalletDB(const std::string& strFile)
{
    RenameThread("quarnel-wallet");
    // The exchange sets the flag and reads its old value in one step, so of two threads starting
    // together only one goes on.
    if (fFlushThreadStarted.exchange(true))
        return;
    if (!GetBoolArg("-flushwallet", true))
        return;

    unsigned int nLastSeen = nWalletDBUpdated;
    // Nothing flushed yet: what start-up wrote before this thread began (a new wallet's
    // keys, a rescan) is flushed too once the wallet has been quiet, not only at the next
    // change, so that the file is complete on its own soon after every start.
    unsigned int nLastFlushed = 0;
    int64_t nLastWalletUpdate = GetTime();
    int64_t nNextTry = 0;
    while (true) {
        nFlushRoundsBegun++;
        // An interruption point, reached while no lock is held; this is where an interrupted
        // thread normally ends.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(500));

        // One snapshot serves the whole round. A write counted after it leaves nLastFlushed behind
        // the counter, so a later round flushes again.
        const unsigned int nUpdated = nWalletDBUpdated;
        if (nLastSeen != nUpdated) {
            nLastSeen = nUpdated;
            nLastWalletUpdate = GetTime();
        }
        // Goes on only when something is unflushed, the count has been still and no retry delay is
        // running. A change noticed at second 100 allows a flush from second 102; a flush that
        // failed at second 200 is not repeated before 230.
        if (nLastFlushed == nUpdated || GetTime() - nLastWalletUpdate < 2 || GetTime() < nNextTry)
            continue;

        // Gives up instead of waiting, so that a thread busy with the database is not held up.
        // Once taken, the lock lasts to the end of the round, which keeps the use counts valid
        // during the detach.
        TRY_LOCK(bitdb.cs_db, lockDb);
        if (!lockDb)
            continue;
        // Detaching needs every handle closed: a file in use is flushed by its handle's
        // own checkpoints, and this thread never waits for one.
        int nRefCount = 0;
        for (const auto& item : bitdb.mapFileUseCount)
            nRefCount += item.second;
        if (nRefCount != 0)
            continue;

        // A last chance to stop before the flush, which may take long.
        boost::this_thread::interruption_point();
        // BackupWallet erases the entry after detaching the file, so a missing one is normal and
        // the round is simply skipped.
        const auto mi = bitdb.mapFileUseCount.find(strFile);
        if (mi == bitdb.mapFileUseCount.end())
            continue;
        LogPrint("db", "Flushing wallet.dat\n");
        const int64_t nStart = GetTimeMillis();
        // A flush the disk could not take (full) is tried again a while later.
        if (bitdb.DetachDb(strFile))
            nLastFlushed = nUpdated;
        else
            nNextTry = GetTime() + 30;
        LogPrint("db", "Flushed wallet.dat %dms\n", GetTimeMillis() - nStart);
    }
}

//
// Files that replace others whole
//

static std::string SystemError(const fs::path& path, int nErrno)
{
    return strprintf("%s: %s", path.string(), strerror(nErrno));
}

namespace {

// Guards the list of temporary files and the count of copies that use it; a leaf lock.
CCriticalSection cs_tempFiles;
int nTempFilesActive = 0; // guarded by cs_tempFiles

fs::path TempFilesListPath()
{
    return GetDataDir() / TEMP_FILES_LIST;
}

// Adds an absolute path to the list, on the disk before the file is made.
bool RegisterTempFile(const fs::path& pathTemp, std::string& strError)
{
    LOCK(cs_tempFiles);
    const fs::path pathList = TempFilesListPath();
    // Appending lets the names of several copies in progress stand in the list together.
    const int fd = open(pathList.string().c_str(), O_WRONLY | O_APPEND | O_CREAT, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        strError = SystemError(pathList, errno);
        return false;
    }
    const std::string strLine = pathTemp.string() + "\n";
    // A partly written line counts as a failure, since the next start could not find the file by
    // it.
    bool fOk = write(fd, strLine.data(), strLine.size()) == (ssize_t)strLine.size();
    if (fOk && fsync(fd) != 0)
        fOk = false;
    // Saved before close, which may change errno. It can be 0 after a short write, for which EIO
    // is reported below.
    const int nErrno = errno;
    close(fd);
    if (!fOk) {
        strError = SystemError(pathList, nErrno ? nErrno : EIO);
        return false;
    }
    // Counted only on success, so a caller must call UnregisterTempFile exactly once for each true
    // result and not at all after false.
    nTempFilesActive++;
    return true;
}

// Once no copy is in progress the list names nothing that still exists: it goes.
void UnregisterTempFile()
{
    LOCK(cs_tempFiles);
    // With two copies active, the first to finish leaves the count at 1 and the list in place,
    // because the other copy still needs its line there.
    if (--nTempFilesActive > 0)
        return;
    nTempFilesActive = 0;
    boost::system::error_code ec;
    // The error_code form does not throw when the removal fails, which matters because this also
    // runs from the destructor of CReplacingFile.
    fs::remove(TempFilesListPath(), ec);
}

// "<name>.<8 hex digits>.tmp", the names CReplacingFile gives.
bool IsTempFileName(const std::string& strName)
{
    // The dot, eight digits and ".tmp" make 13 characters. "wallet.dat.1a2b3c4d.tmp" has 23, so
    // nDot is 10, the digits are at 11 to 18 and ".tmp" starts at 19. A name of 13 characters or
    // fewer has nothing before the dot and is refused.
    static const size_t nSuffix = 1 + 8 + 4;
    if (strName.size() <= nSuffix || strName.compare(strName.size() - 4, 4, ".tmp") != 0)
        return false;
    const size_t nDot = strName.size() - nSuffix;
    if (strName[nDot] != '.')
        return false;
    // The cast is needed because isxdigit is undefined for negative char values.
    for (size_t i = nDot + 1; i < nDot + 9; i++)
        if (!isxdigit((unsigned char)strName[i]))
            return false;
    return true;
}

} // namespace

CReplacingFile::~CReplacingFile()
{
    Discard();
}

bool CReplacingFile::Open(const fs::path& pathDestIn, std::string& strError)
{
    Discard();
    pathDest = pathDestIn;
    // The list is read by a later process, perhaps with another working directory, and
    // RemoveLeftoverTempFiles skips relative paths.
    const fs::path pathAbsolute = fs::absolute(pathDest);
    // Placed in the destination's own directory, because rename cannot move a file to another file
    // system.
    const fs::path pathCandidate =
        pathAbsolute.parent_path() / fs::unique_path(pathAbsolute.filename().string() + ".%%%%%%%%.tmp");
    // Listed before it is created: a crash in between leaves a name without a file, not a file
    // that nobody knows of.
    if (!RegisterTempFile(pathCandidate, strError))
        return false;
    // O_EXCL makes the call fail if anything already has this name, a symbolic link included, so
    // no existing file is written to.
    fd = open(pathCandidate.string().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        strError = SystemError(pathCandidate, errno);
        // pathTemp is not set yet, so Discard would not give the registration back; it has to be
        // done here.
        UnregisterTempFile();
        return false;
    }
    // From here on a non-empty pathTemp means that there is a file to remove and a registration to
    // give back, which is how Discard reads it.
    pathTemp = pathCandidate;
    return true;
}

bool CReplacingFile::Write(const void* pData, size_t nSize, std::string& strError)
{
    // True before Open, and also after a failed write or a commit. A caller that goes on after a
    // failure gets false again.
    if (fd < 0) {
        strError = SystemError(pathTemp.empty() ? pathDest : pathTemp, EBADF);
        return false;
    }
    const char* p = (const char*)pData;
    while (nSize > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        const ssize_t nWritten = write(fd, p, nSize);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0) {
            // The message is built before Discard, which clears pathTemp and may change errno. A
            // write of zero bytes sets no errno and is reported as a full disk.
            strError = SystemError(pathTemp, nWritten < 0 ? errno : ENOSPC);
            Discard();
            return false;
        }
        p += nWritten;
        nSize -= nWritten;
    }
    return true;
}

bool CReplacingFile::Commit(std::string& strError)
{
    if (fd < 0) {
        strError = SystemError(pathTemp.empty() ? pathDest : pathTemp, EBADF);
        return false;
    }
    // The data must be on the disk before the rename; otherwise a crash could leave the
    // destination's name on an incomplete file, with the old one gone.
    if (fsync(fd) != 0) {
        strError = SystemError(pathTemp, errno);
        Discard();
        return false;
    }
    const int ret = close(fd);
    // Reset even when close failed, so that Discard does not close the same number again, which
    // might by then belong to another file.
    fd = -1;
    if (ret != 0) {
        strError = SystemError(pathTemp, errno);
        Discard();
        return false;
    }
    if (rename(pathTemp.string().c_str(), pathDest.string().c_str()) != 0) {
        strError = SystemError(pathDest, errno);
        Discard();
        return false;
    }
    // Cleared so that the destructor's Discard neither looks for the old name nor unregisters a
    // second time.
    pathTemp.clear();
    UnregisterTempFile();
    // The rename is a change to the directory, so the directory must be synced too for the new
    // name to survive a crash.
    SyncDirectory(fs::absolute(pathDest).parent_path());
    return true;
}

// Can be called repeatedly: each half acts only while its member still holds something, and then
// resets it. The destination is not touched.
void CReplacingFile::Discard()
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    if (!pathTemp.empty()) {
        boost::system::error_code ec;
        fs::remove(pathTemp, ec);
        pathTemp.clear();
        UnregisterTempFile();
    }
}

// Must run before any copy starts, because the file of a copy in progress would match the same
// tests and be removed.
void RemoveLeftoverTempFiles(const std::string& strWalletFile)
{
    boost::system::error_code ec;
    const fs::path pathList = TempFilesListPath();
    {
        // A missing list just leaves the stream in a failed state, so the loop does not run. The
        // block closes the list before it is deleted.
        std::ifstream file(pathList.string());
        std::string strLine;
        while (std::getline(file, strLine)) {
            const fs::path path(strLine);
            // Only what this program names so, and only a plain file (never what a
            // link leads to).
            if (!path.is_absolute() || !IsTempFileName(path.filename().string()))
                continue;
            if (fs::symlink_status(path, ec).type() != fs::regular_file)
                continue;
            if (fs::remove(path, ec))
                LogPrintf("Removed %s, left by a copy that was cut short\n", path.string());
        }
    }
    fs::remove(pathList, ec);

    // This name is fixed and does not come from the list, so it is looked for separately, again
    // without following a link.
    const fs::path pathRewrite = GetDataDir() / (strWalletFile + ".rewrite");
    if (fs::symlink_status(pathRewrite, ec).type() == fs::regular_file && fs::remove(pathRewrite, ec))
        LogPrintf("Removed %s, left by a rewrite that was cut short\n", pathRewrite.string());
}

bool IsInWalletEnvironment(const fs::path& pathDest, const std::string& strWalletFile, std::string& strWhy)
{
    boost::system::error_code ec;
    // Resolves links and dots in the part of a path that exists and keeps the rest, so a
    // destination not created yet can be compared too.
    const fs::path pathHome = fs::weakly_canonical(GetDataDir(), ec);
    const fs::path pathTarget = fs::weakly_canonical(fs::absolute(pathDest), ec);

    // Starts with the wallet file, so it is protected even when the environment has no entry for
    // it.
    std::set<std::string> setFiles = {strWalletFile};
    {
        // BackupWallet calls this with cs_db already held, so the lock has to be one that the same
        // thread can take again.
        LOCK(bitdb.cs_db);
        for (const auto& item : bitdb.mapFileUseCount)
            setFiles.insert(item.first);
        for (const auto& item : bitdb.mapDbHandles)
            setFiles.insert(item.first);
    }
    for (const std::string& strFile : setFiles) {
        const fs::path pathFile = pathHome / strFile;
        // The path comparison also works for a file that does not exist yet; equivalent catches an
        // existing file under another name, such as a hard link.
        if (pathTarget == fs::weakly_canonical(pathFile, ec) || fs::equivalent(pathFile, pathDest, ec)) {
            strWhy = strFile == strWalletFile ? "it is the wallet file" : "it is a file of the wallet database";
            return true;
        }
    }
    if (pathTarget == pathHome / "db.log" || fs::equivalent(pathHome / "db.log", pathDest, ec)) {
        strWhy = "it is the wallet database's error file";
        return true;
    }
    // The environment's shared regions ("__db.001", ...), which -privdb=0 puts beside
    // the wallet.
    if (pathTarget.parent_path() == pathHome && pathTarget.filename().string().compare(0, 5, "__db.") == 0) {
        strWhy = "it is a file of the wallet database";
        return true;
    }
    const fs::path pathLogDir = fs::weakly_canonical(pathHome / "database", ec);
    // Climbs from the target towards the root, so depth does not matter: for "database/sub/x"
    // under the data directory, x and sub are tested first and "database" matches.
    for (fs::path p = pathTarget; !p.empty(); p = p.parent_path()) {
        if (p == pathLogDir) {
            strWhy = "it is in the wallet database's log directory";
            return true;
        }
        // Stops at a root that is its own parent, where the loop would otherwise never end.
        if (p == p.parent_path())
            break;
    }
    return false;
}

//
// Backup
//

// Copies pathSrc to pathDest through a CReplacingFile: a copy cut short leaves pathDest
// as it was. Works across file systems.
static bool CopyFileReplacing(const fs::path& pathSrc, const fs::path& pathDest, std::string& strError)
{
    const int fdSrc = open(pathSrc.string().c_str(), O_RDONLY | O_CLOEXEC);
    if (fdSrc < 0) {
        strError = SystemError(pathSrc, errno);
        return false;
    }
    CReplacingFile fileDest;
    bool fOk = fileDest.Open(pathDest, strError);
    std::vector<char> buf(1 << 16);
    // When Open failed the loop is skipped, but the buffer is still wiped and the source closed
    // below.
    while (fOk) {
        const ssize_t nRead = read(fdSrc, buf.data(), buf.size());
        if (nRead == 0)
            break;
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            strError = SystemError(pathSrc, errno);
            fOk = false;
            break;
        }
        fOk = fileDest.Write(buf.data(), nRead, strError);
    }
    // The file holds keys.
    OPENSSL_cleanse(buf.data(), buf.size());
    close(fdSrc);
    // Without a commit, the destructor of fileDest removes the temporary file on return.
    return fOk && fileDest.Commit(strError);
}

bool BackupWallet(const CWallet& wallet, const std::string& strDest, std::string& strError)
{
    if (!wallet.fHasFile) {
        strError = "the wallet has no file";
        return false;
    }
    const std::string& strFile = wallet.strFileName;
    // Looks again every 100 ms until no handle uses the file, with no time limit. cs_db is
    // released before each sleep so that other threads can finish and close their handles.
    while (true) {
        {
            LOCK(bitdb.cs_db);
            const auto mi = bitdb.mapFileUseCount.find(strFile);
            if (mi == bitdb.mapFileUseCount.end() || mi->second == 0) {
                const fs::path pathSrc = GetDataDir() / strFile;
                fs::path pathDest(strDest);
                boost::system::error_code ec;
                // With the directory "/backup" and the file "wallet.dat" the copy becomes
                // "/backup/wallet.dat". This comes before the environment check, which needs the
                // final path.
                if (fs::is_directory(pathDest, ec))
                    pathDest /= strFile;

                // Replacing the file with itself, or writing into the environment's
                // logs, would damage the wallet.
                std::string strWhy;
                if (IsInWalletEnvironment(pathDest, strFile, strWhy)) {
                    strError = strprintf("%s: %s", pathDest.string(), strWhy);
                    LogPrintf("error copying wallet.dat to %s - %s\n", pathDest.string(), strWhy);
                    return false;
                }
                // Detached, the file is complete on its own; holding cs_db keeps every
                // handle off it until the copy is made. A file that could not be
                // detached lacks what only the logs hold.
                if (bitdb.fEnvOpen && !bitdb.DetachDb(strFile)) {
                    strError = strprintf("%s could not be written completely (see db.log)", strFile);
                    LogPrintf("error copying wallet.dat to %s - %s\n", pathDest.string(), strError);
                    return false;
                }
                // Drops the entry of the detached file, so the flush thread passes over the file
                // while it has none. mi is invalid from here on.
                bitdb.mapFileUseCount.erase(strFile);

                if (!CopyFileReplacing(pathSrc, pathDest, strError)) {
                    LogPrintf("error copying wallet.dat to %s - %s\n", pathDest.string(), strError);
                    return false;
                }
                LogPrintf("copied wallet.dat to %s\n", pathDest.string());
                return true;
            }
        }
        // Outside the block that holds cs_db, and an interruption point, so a waiting backup can
        // be ended by interrupting its thread.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(100));
    }
}

bool BackupWallet(const CWallet& wallet, const std::string& strDest)
{
    std::string strError;
    return BackupWallet(wallet, strDest, strError);
}

// Declared for tests in test/reset_hooks.h.
void ResetBitdbForTests()
{
    bitdb.EnvShutdown();
    LOCK(bitdb.cs_db);
    bitdb.mapFileUseCount.clear();
    bitdb.mapDbHandles.clear();
    bitdb.fMockEnv = false;
    // A flush thread started afterwards begins with nLastFlushed at 0, so with this count also at
    // 0 it finds nothing to flush until the first counted write.
    nWalletDBUpdated = 0;
    nAccountingEntryNumber = 0;
}
