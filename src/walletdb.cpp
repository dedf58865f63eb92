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
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    std::map<std::string, std::string> mapStored = mapEntryValues;
    WriteOrderPos(nOrderIndex, mapStored);

    std::string strComment = strEntryComment;
    if (!mapStored.empty() || !vExtraBytes.empty()) {
        CDataStream ss(nType, nVersion);
        ss.write("\0", 1);
        ss << mapStored;
        ss.write(vExtraBytes.data(), vExtraBytes.size());
        strComment.append(ss.str());
    }
    return strComment;
}

void CAccountingEntry::TakeStoredComment(const std::string& strComment, int nType, int nVersion)
{
    const size_t nSepPos = strComment.find('\0');
    mapEntryValues.clear();
    vExtraBytes.clear();
    if (nSepPos != std::string::npos) {
        CDataStream ss(strComment.data() + nSepPos + 1, strComment.data() + strComment.size(), nType, nVersion);
        ss >> mapEntryValues;
        vExtraBytes.assign(ss.begin(), ss.end());
    }
    ReadOrderPos(nOrderIndex, mapEntryValues);
    strEntryComment = strComment.substr(0, nSepPos);
    mapEntryValues.erase("n");
}

//
// CWalletDB
//

bool CWalletDB::WriteName(const std::string& strAddress, const std::string& strName)
{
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

bool CWalletDB::WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta)
{
    nWalletDBUpdated++;

    if (!Write(std::make_pair(std::string("keymeta"), vchPubKey), keyMeta, false))
        return false;

    // The loader checks the pair against this hash instead of deriving the public key.
    const uint256 hashCheck = Hash(vchPubKey.begin(), vchPubKey.end(), vchPrivKey.begin(), vchPrivKey.end());
    return Write(std::make_pair(std::string("key"), vchPubKey), std::make_pair(vchPrivKey, hashCheck), false);
}

bool CWalletDB::WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, const CKeyMetadata& keyMeta)
{
    nWalletDBUpdated++;

    if (!Write(std::make_pair(std::string("keymeta"), vchPubKey), keyMeta))
        return false;

    if (!Write(std::make_pair(std::string("ckey"), vchPubKey), vchCryptedSecret, false))
        return false;

    Erase(std::make_pair(std::string("key"), vchPubKey));
    Erase(std::make_pair(std::string("wkey"), vchPubKey));
    return true;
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
    return Write(std::make_tuple(std::string("acentry"), acentry.strAccountName, nAccEntryNum), acentry);
}

bool CWalletDB::WriteAccountingEntry(const CAccountingEntry& acentry)
{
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

    unsigned int fFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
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
        if (strType != "acentry")
            break;
        CAccountingEntry acentry;
        ssKey >> acentry.strAccountName;
        if (!fAllAccounts && acentry.strAccountName != strAccount)
            break;

        ssValue >> acentry;
        ssKey >> acentry.nEntryNumber;
        entries.push_back(acentry);
    }
}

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

// Declared for tests in test/reset_hooks.h.
void ResetFlushWalletDBForTests()
{
    fFlushThreadStarted = false;
}

void ThreadFlushWalletDB(const std::string& strFile)
{
    RenameThread("quarnel-wallet");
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
    while (true) {
        boost::this_thread::sleep_for(boost::chrono::milliseconds(500));

        const unsigned int nUpdated = nWalletDBUpdated;
        if (nLastSeen != nUpdated) {
            nLastSeen = nUpdated;
            nLastWalletUpdate = GetTime();
        }
        if (nLastFlushed == nUpdated || GetTime() - nLastWalletUpdate < 2)
            continue;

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

        boost::this_thread::interruption_point();
        const auto mi = bitdb.mapFileUseCount.find(strFile);
        if (mi == bitdb.mapFileUseCount.end())
            continue;
        LogPrint("db", "Flushing wallet.dat\n");
        nLastFlushed = nUpdated;
        const int64_t nStart = GetTimeMillis();
        bitdb.CloseDb(strFile);
        bitdb.CheckpointLSN(strFile);
        bitdb.mapFileUseCount.erase(mi);
        LogPrint("db", "Flushed wallet.dat %dms\n", GetTimeMillis() - nStart);
    }
}

//
// Backup
//

// fsync of a directory, so that a rename in it survives a power cut.
static void SyncDirectory(const fs::path& path)
{
    const int fd = open(path.empty() ? "." : path.string().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Copies pathSrc to pathDest through a new file beside pathDest that replaces it in one
// rename once its bytes are on the disk: a copy cut short leaves pathDest as it was.
// Works across file systems. The copy is readable by its owner only (it holds keys).
static bool CopyFileReplacing(const fs::path& pathSrc, const fs::path& pathDest, std::string& strError)
{
    const int fdSrc = open(pathSrc.string().c_str(), O_RDONLY);
    if (fdSrc < 0) {
        strError = strprintf("%s: %s", pathSrc.string(), strerror(errno));
        return false;
    }
    const fs::path pathTemp = pathDest.parent_path() / fs::unique_path(pathDest.filename().string() + ".%%%%%%%%.tmp");
    const int fdTemp = open(pathTemp.string().c_str(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fdTemp < 0) {
        strError = strprintf("%s: %s", pathTemp.string(), strerror(errno));
        close(fdSrc);
        return false;
    }

    bool fOk = true;
    std::vector<char> buf(1 << 16);
    while (fOk) {
        const ssize_t nRead = read(fdSrc, buf.data(), buf.size());
        if (nRead == 0)
            break;
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            strError = strprintf("%s: %s", pathSrc.string(), strerror(errno));
            fOk = false;
            break;
        }
        for (ssize_t nDone = 0; nDone < nRead;) {
            const ssize_t nWritten = write(fdTemp, buf.data() + nDone, nRead - nDone);
            if (nWritten < 0) {
                if (errno == EINTR)
                    continue;
                strError = strprintf("%s: %s", pathTemp.string(), strerror(errno));
                fOk = false;
                break;
            }
            nDone += nWritten;
        }
    }
    OPENSSL_cleanse(buf.data(), buf.size());
    close(fdSrc);
    if (fOk && fsync(fdTemp) != 0) {
        strError = strprintf("%s: %s", pathTemp.string(), strerror(errno));
        fOk = false;
    }
    if (close(fdTemp) != 0 && fOk) {
        strError = strprintf("%s: %s", pathTemp.string(), strerror(errno));
        fOk = false;
    }
    if (fOk && rename(pathTemp.string().c_str(), pathDest.string().c_str()) != 0) {
        strError = strprintf("%s: %s", pathDest.string(), strerror(errno));
        fOk = false;
    }
    if (!fOk) {
        boost::system::error_code ec;
        fs::remove(pathTemp, ec);
        return false;
    }
    SyncDirectory(pathDest.parent_path());
    return true;
}

bool BackupWallet(const CWallet& wallet, const std::string& strDest)
{
    if (!wallet.fHasFile)
        return false;
    const std::string& strFile = wallet.strFileName;
    while (true) {
        {
            LOCK(bitdb.cs_db);
            const auto mi = bitdb.mapFileUseCount.find(strFile);
            if (mi == bitdb.mapFileUseCount.end() || mi->second == 0) {
                // Detached, the file is complete on its own; holding cs_db keeps every
                // handle off it until the copy is made.
                if (bitdb.fEnvOpen) {
                    bitdb.CloseDb(strFile);
                    bitdb.CheckpointLSN(strFile);
                }
                bitdb.mapFileUseCount.erase(strFile);

                const fs::path pathSrc = GetDataDir() / strFile;
                fs::path pathDest(strDest);
                boost::system::error_code ec;
                if (fs::is_directory(pathDest, ec))
                    pathDest /= strFile;

                // Replacing the file with itself would leave it empty.
                if (fs::equivalent(pathSrc, pathDest, ec)) {
                    LogPrintf("error copying wallet.dat to %s - it is the wallet file itself\n", pathDest.string());
                    return false;
                }
                std::string strError;
                if (!CopyFileReplacing(pathSrc, pathDest, strError)) {
                    LogPrintf("error copying wallet.dat to %s - %s\n", pathDest.string(), strError);
                    return false;
                }
                LogPrintf("copied wallet.dat to %s\n", pathDest.string());
                return true;
            }
        }
        boost::this_thread::sleep_for(boost::chrono::milliseconds(100));
    }
}

// Declared for tests in test/reset_hooks.h.
void ResetBitdbForTests()
{
    bitdb.EnvShutdown();
    LOCK(bitdb.cs_db);
    bitdb.mapFileUseCount.clear();
    bitdb.mapDbHandles.clear();
    bitdb.fMockEnv = false;
    nWalletDBUpdated = 0;
    nAccountingEntryNumber = 0;
}
