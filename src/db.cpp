#include "db.h"

#include "util.h"

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

std::atomic<unsigned int> nWalletDBUpdated{0};

CDBEnv bitdb;

std::string DbErrorText(int nError)
{
    return DbEnv::strerror(nError);
}

// Writes made to fail, as on a full disk (FailDbWritesForTests): how many more writes,
// erases and commits succeed before every later one fails with nInjectedError; -1 =
// none fails.
static std::atomic<int> nWritesBeforeFailure{-1};
static std::atomic<int> nInjectedError{0};

// Declared for tests in test/reset_hooks.h.
void FailDbWritesForTests(int nAfter, int nError)
{
    nInjectedError = nError;
    nWritesBeforeFailure = nAfter;
}

// True, with the error in ret, when the next write is to fail.
static bool InjectedFailure(int& ret)
{
    int nLeft = nWritesBeforeFailure.load();
    while (nLeft > 0 && !nWritesBeforeFailure.compare_exchange_weak(nLeft, nLeft - 1)) {
    }
    if (nLeft != 0)
        return false;
    ret = nInjectedError;
    return true;
}

// Hands Berkeley DB the bytes of a stream (null for none).
static void* StreamData(CDataStream& ss)
{
    return ss.empty() ? nullptr : &ss[0];
}

static void WipeDbt(Dbt& dbt)
{
    if (dbt.get_data() != nullptr && dbt.get_size() > 0)
        OPENSSL_cleanse(dbt.get_data(), dbt.get_size());
}

// Wipes and frees what Berkeley DB allocated for a DB_DBT_MALLOC result. pInput is the
// buffer the caller passed in: operations that leave the Dbt alone return it unchanged,
// and it is not Berkeley DB's to free.
static void FreeDbt(Dbt& dbt, const void* pInput = nullptr)
{
    if (dbt.get_data() == nullptr || dbt.get_data() == pInput)
        return;
    WipeDbt(dbt);
    free(dbt.get_data());
    dbt.set_data(nullptr);
}

//
// CDBEnv
//

CDBEnv::CDBEnv() : fEnvOpen(false), fMockEnv(false), dbenv(new DbEnv(DB_CXX_NO_EXCEPTIONS)), fileErr(nullptr)
{
}

CDBEnv::~CDBEnv()
{
    EnvShutdown();
    if (fileErr != nullptr)
        fclose(fileErr);
}

void CDBEnv::DiscardEnvHandle()
{
    dbenv->close(0);
    dbenv.reset(new DbEnv(DB_CXX_NO_EXCEPTIONS));
}

// The cache the environment is given for a -dbcache value. Berkeley DB takes the
// number unchecked: a negative value reads as terabytes, and a cache beyond the
// machine's memory makes the open run for minutes or fail. Either would stop start-up
// (which then moves the log directory aside), so such values fall back to the default.
static int UsableDbCacheMiB(int64_t nRequested)
{
    int64_t nLimit = std::numeric_limits<int>::max();
    const long nPages = sysconf(_SC_PHYS_PAGES);
    const long nPageSize = sysconf(_SC_PAGESIZE);
    if (nPages > 0 && nPageSize > 0)
        nLimit = std::min<int64_t>(nLimit, ((int64_t)nPages * nPageSize) >> 20);
    if (nRequested >= 1 && nRequested <= nLimit)
        return (int)nRequested;
    LogPrintf("Database cache of %d MiB cannot be used; using %d MiB\n", nRequested, DEFAULT_DB_CACHE);
    return DEFAULT_DB_CACHE;
}

int CDBEnv::OpenEnvHandle(int nCacheMiB, unsigned int nEnvFlags, const fs::path& pathLogDir)
{
    dbenv->set_lg_dir(pathLogDir.string().c_str());
    dbenv->set_cachesize(nCacheMiB / 1024, (nCacheMiB % 1024) * 1048576, 1);
    dbenv->set_lg_bsize(1048576);
    dbenv->set_lg_max(10485760);
    dbenv->set_lk_max_locks(10000);
    dbenv->set_lk_max_objects(10000);
    // Writers on different threads may share a file; when their page locks cross,
    // Berkeley DB picks one to fail (see RetryOnDeadlock) instead of both waiting forever.
    dbenv->set_lk_detect(DB_LOCK_DEFAULT);
    if (fileErr != nullptr)
        dbenv->set_errfile(fileErr);
    dbenv->set_flags(DB_AUTO_COMMIT, 1);
    dbenv->set_flags(DB_TXN_WRITE_NOSYNC, 1);
    dbenv->log_set_config(DB_LOG_AUTO_REMOVE, 1);
    const int ret = dbenv->open(strEnvHome.c_str(),
                                DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_RECOVER | nEnvFlags,
                                S_IRUSR | S_IWUSR);
    if (ret != 0)
        DiscardEnvHandle();
    return ret;
}

bool CDBEnv::Open(const fs::path& pathIn)
{
    LOCK(cs_db);
    if (fEnvOpen)
        return true;

    boost::this_thread::interruption_point();

    pathEnvHome = pathIn;
    strEnvHome = pathIn.string();
    const fs::path pathLogDir = pathIn / "database";
    TryCreateDirectory(pathLogDir);
    const fs::path pathErrorFile = pathIn / "db.log";
    LogPrintf("dbenv.open LogDir=%s ErrorFile=%s\n", pathLogDir.string(), pathErrorFile.string());

    if (fileErr != nullptr)
        fclose(fileErr);
    fileErr = fopen(pathErrorFile.string().c_str(), "a");

    unsigned int nEnvFlags = 0;
    if (GetBoolArg("-privdb", true))
        nEnvFlags |= DB_PRIVATE;

    const int nCacheMiB = UsableDbCacheMiB(GetArg("-dbcache", (int64_t)DEFAULT_DB_CACHE));
    int ret = OpenEnvHandle(nCacheMiB, nEnvFlags, pathLogDir);
    if (ret != 0 && nCacheMiB != DEFAULT_DB_CACHE) {
        LogPrintf("Database cache of %d MiB failed (%s); retrying with %d MiB\n", nCacheMiB, DbEnv::strerror(ret), DEFAULT_DB_CACHE);
        ret = OpenEnvHandle(DEFAULT_DB_CACHE, nEnvFlags, pathLogDir);
    }
    if (ret != 0)
        return error("CDB() : error %s (%d) opening database environment", DbEnv::strerror(ret), ret);

    fEnvOpen = true;
    fMockEnv = false;
    return true;
}

void CDBEnv::MakeMock()
{
    LOCK(cs_db);
    if (fEnvOpen)
        throw std::runtime_error("CDBEnv::MakeMock(): already initialized");

    boost::this_thread::interruption_point();

    LogPrint("db", "CDBEnv::MakeMock()\n");

    dbenv->set_cachesize(1, 0, 1);
    dbenv->set_lg_bsize(41943040);
    dbenv->set_lg_max(10485760);
    dbenv->set_lk_max_locks(10000);
    dbenv->set_lk_max_objects(10000);
    dbenv->set_lk_detect(DB_LOCK_DEFAULT);
    dbenv->set_flags(DB_AUTO_COMMIT, 1);
    dbenv->log_set_config(DB_LOG_IN_MEMORY, 1);
    const int ret = dbenv->open(nullptr,
                                DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_PRIVATE,
                                S_IRUSR | S_IWUSR);
    // Berkeley DB's own (negative) codes are failures too: such a handle is unusable.
    if (ret != 0) {
        DiscardEnvHandle();
        throw std::runtime_error(strprintf("CDBEnv::MakeMock(): error %d opening database environment", ret));
    }

    fEnvOpen = true;
    fMockEnv = true;
}

bool CDBEnv::EnvShutdown()
{
    LOCK(cs_db);
    if (!fEnvOpen)
        return true;

    fEnvOpen = false;
    // Handles still open here belong to no CDB (none may outlive the environment);
    // Berkeley DB would close them behind their C++ objects' backs.
    for (auto& item : mapDbHandles) {
        if (item.second != nullptr) {
            item.second->close(0);
            delete item.second;
            item.second = nullptr;
        }
    }
    const int ret = dbenv->close(0);
    if (ret != 0)
        LogPrintf("EnvShutdown exception: %s (%d)\n", DbEnv::strerror(ret), ret);
    if (!fMockEnv)
        DbEnv(DB_CXX_NO_EXCEPTIONS).remove(strEnvHome.c_str(), 0);
    dbenv.reset(new DbEnv(DB_CXX_NO_EXCEPTIONS));
    return ret == 0;
}

bool CDBEnv::CloseDb(const std::string& strFile)
{
    LOCK(cs_db);
    int ret = 0;
    auto it = mapDbHandles.find(strFile);
    if (it != mapDbHandles.end() && it->second != nullptr) {
        Db* pdb = it->second;
        // Closing writes the file's dirty pages.
        ret = pdb->close(0);
        delete pdb;
        it->second = nullptr;
        if (ret != 0)
            LogPrintf("CDBEnv::CloseDb : %s: %s\n", strFile, DbErrorText(ret));
    }
    return ret == 0;
}

bool CDBEnv::RemoveDb(const std::string& strFile)
{
    CloseDb(strFile);

    LOCK(cs_db);
    const int rc = dbenv->dbremove(nullptr, strFile.c_str(), nullptr, DB_AUTO_COMMIT);
    return rc == 0;
}

bool CDBEnv::CheckpointLSN(const std::string& strFile)
{
    int ret = dbenv->txn_checkpoint(0, 0, 0);
    if (ret != 0) {
        LogPrintf("CDBEnv::CheckpointLSN : checkpoint failed: %s\n", DbErrorText(ret));
        return false;
    }
    if (fMockEnv)
        return true;
    ret = dbenv->lsn_reset(strFile.c_str(), 0);
    if (ret != 0) {
        LogPrintf("CDBEnv::CheckpointLSN : %s: %s\n", strFile, DbErrorText(ret));
        return false;
    }
    return true;
}

bool CDBEnv::DetachDb(const std::string& strFile)
{
    LOCK(cs_db);
    const bool fClosed = CloseDb(strFile);
    const bool fReset = CheckpointLSN(strFile);
    mapFileUseCount.erase(strFile);
    return fClosed && fReset;
}

CDBEnv::VerifyResult CDBEnv::Verify(const std::string& strFile, RecoverFunc recoverFunc)
{
    if (recoverFunc == nullptr)
        return Verify(strFile, std::function<bool(CDBEnv&, const std::string&)>());
    return Verify(strFile, std::function<bool(CDBEnv&, const std::string&)>(recoverFunc));
}

CDBEnv::VerifyResult CDBEnv::Verify(const std::string& strFile,
                                    const std::function<bool(CDBEnv&, const std::string&)>& recoverFunc)
{
    LOCK(cs_db);
    assert(mapFileUseCount.count(strFile) == 0);

    // Berkeley DB destroys the handle in verify, whatever the result.
    Db db(dbenv.get(), DB_CXX_NO_EXCEPTIONS);
    const int result = db.verify(strFile.c_str(), nullptr, nullptr, 0);
    if (result == 0)
        return VERIFY_RESULT_OK;
    if (!recoverFunc)
        return VERIFY_RESULT_FAILED;

    const bool fRecovered = recoverFunc(*this, strFile);
    return fRecovered ? VERIFY_RESULT_RECOVERED : VERIFY_RESULT_FAILED;
}

bool CDBEnv::Salvage(const std::string& strFile, bool fAggressive, std::vector<KeyValPair>& vResult)
{
    LOCK(cs_db);
    assert(mapFileUseCount.count(strFile) == 0);

    unsigned int flags = DB_SALVAGE;
    if (fAggressive)
        flags |= DB_AGGRESSIVE;

    std::stringstream strDump;

    Db db(dbenv.get(), DB_CXX_NO_EXCEPTIONS);
    const int result = db.verify(strFile.c_str(), nullptr, &strDump, flags);
    if (result == DB_VERIFY_BAD) {
        LogPrintf("Error: Salvage found errors, all data may not be recoverable.\n");
        if (!fAggressive) {
            LogPrintf("Error: Rerun with aggressive mode to ignore errors and continue.\n");
            return false;
        }
    }
    if (result != 0 && result != DB_VERIFY_BAD) {
        LogPrintf("ERROR: db salvage failed: %d\n", result);
        return false;
    }

    // The dump: header lines up to "HEADER=END", then a key line and a value line per
    // record (hex digits after a space), then "DATA=END". A dump cut after a key line
    // ends the list there rather than pairing the key with a stale value. When the
    // database's meta page is lost, the aggressive salvage prints the records it still
    // finds without any header: they are taken from the start.
    std::string strLine;
    bool fHeader = false;
    while (std::getline(strDump, strLine)) {
        if (strLine == "HEADER=END") {
            fHeader = true;
            break;
        }
    }
    if (!fHeader) {
        strDump.clear();
        strDump.seekg(0);
    }
    std::string keyHex, valueHex;
    while (std::getline(strDump, keyHex) && keyHex != "DATA=END") {
        if (!std::getline(strDump, valueHex))
            break;
        vResult.push_back(make_pair(ParseHex(keyHex), ParseHex(valueHex)));
    }

    return result == 0;
}

DbTxn* CDBEnv::TxnBegin(int flags)
{
    DbTxn* ptxn = nullptr;
    const int ret = dbenv->txn_begin(nullptr, &ptxn, flags);
    if (ptxn == nullptr || ret != 0)
        return nullptr;
    return ptxn;
}

void CDBEnv::Flush(bool fShutdown)
{
    const int64_t nStart = GetTimeMillis();
    LogPrint("db", "Flush(%s)%s\n", fShutdown ? "true" : "false", fEnvOpen ? "" : " db not started");
    if (!fEnvOpen)
        return;
    {
        LOCK(cs_db);
        // Whether every file is complete on its own: only then may the logs go.
        bool fAllDetached = true;
        auto mi = mapFileUseCount.begin();
        while (mi != mapFileUseCount.end()) {
            const std::string strFile = mi->first;
            const int nRefCount = mi->second;
            LogPrint("db", "%s refcount=%d\n", strFile, nRefCount);
            if (nRefCount == 0) {
                if (!CloseDb(strFile))
                    fAllDetached = false;
                LogPrint("db", "%s checkpoint\n", strFile);
                const int retCheckpoint = dbenv->txn_checkpoint(0, 0, 0);
                LogPrint("db", "%s detach\n", strFile);
                const int retReset = fMockEnv ? 0 : dbenv->lsn_reset(strFile.c_str(), 0);
                if (retCheckpoint != 0 || retReset != 0) {
                    LogPrintf("Flush : %s not detached: %s\n", strFile, DbErrorText(retCheckpoint ? retCheckpoint : retReset));
                    fAllDetached = false;
                }
                LogPrint("db", "%s closed\n", strFile);
                mapFileUseCount.erase(mi++);
            } else {
                mi++;
            }
        }
        LogPrint("db", "DBFlush(%s)%s ended %15dms\n", fShutdown ? "true" : "false", fEnvOpen ? "" : " db not started", GetTimeMillis() - nStart);
        if (fShutdown && mapFileUseCount.empty()) {
            char** listp = nullptr;
            dbenv->log_archive(&listp, DB_ARCH_REMOVE);
            if (listp != nullptr)
                free(listp);
            // Every file was detached above, so after a clean close no log is needed
            // for recovery; the last one would otherwise keep old record bytes.
            std::vector<std::string> vLogs;
            listp = nullptr;
            if (!fMockEnv && dbenv->log_archive(&listp, DB_ARCH_ABS | DB_ARCH_LOG) == 0 && listp != nullptr) {
                for (char** pp = listp; *pp != nullptr; pp++)
                    vLogs.emplace_back(*pp);
            }
            if (listp != nullptr)
                free(listp);
            // A file that could not take its pages (a full disk) still needs the logs:
            // the next open's recovery puts them in.
            if (EnvShutdown() && fAllDetached) {
                for (const std::string& strLog : vLogs) {
                    boost::system::error_code ec;
                    fs::remove(strLog, ec);
                }
            }
        }
    }
}

//
// CDB
//

CDB::CDB(const std::string& strFilename, const char* pszMode)
    : pDbHandle(nullptr), pActiveTxn(nullptr), nLastError(0)
{
    fReadOnlyHandle = (!strchr(pszMode, '+') && !strchr(pszMode, 'w'));
    if (strFilename.empty())
        return;

    const bool fCreate = strchr(pszMode, 'c') != nullptr;
    unsigned int nFlags = DB_THREAD;
    if (fCreate)
        nFlags |= DB_CREATE;

    LOCK(bitdb.cs_db);
    if (!bitdb.Open(GetDataDir()))
        throw std::runtime_error("env open failed");

    strDbFile = strFilename;
    const bool fNewEntry = bitdb.mapFileUseCount.count(strDbFile) == 0;
    ++bitdb.mapFileUseCount[strDbFile];

    auto itHandle = bitdb.mapDbHandles.find(strDbFile);
    if (itHandle != bitdb.mapDbHandles.end() && itHandle->second != nullptr) {
        pDbHandle = itHandle->second;
        return;
    }

    // Undoes this object's use when the file cannot be opened, so it holds nothing and
    // the environment's books are as they were.
    auto fail = [&](const std::string& strError) {
        if (fNewEntry)
            bitdb.mapFileUseCount.erase(strDbFile);
        else
            --bitdb.mapFileUseCount[strDbFile];
        strDbFile.clear();
        throw std::runtime_error(strError);
    };

    std::unique_ptr<Db> pdb(new Db(bitdb.dbenv.get(), DB_CXX_NO_EXCEPTIONS));
    if (bitdb.fMockEnv) {
        DbMpoolFile* mpf = pdb->get_mpf();
        if (mpf == nullptr || mpf->set_flags(DB_MPOOL_NOFILE, 1) != 0)
            fail(strprintf("CDB : Failed to configure for no temp file backing for database %s", strFilename));
    }

    const int ret = pdb->open(nullptr,                                          // no transaction
                              bitdb.fMockEnv ? nullptr : strFilename.c_str(),  // file
                              bitdb.fMockEnv ? strFilename.c_str() : "main",   // database inside it
                              DB_BTREE, nFlags, 0);
    if (ret != 0)
        fail(strprintf("CDB : Error %d, can't open database %s", ret, strFilename));

    pDbHandle = pdb.release();
    if (fCreate && !Exists(std::string("version"))) {
        const bool fTmp = fReadOnlyHandle;
        fReadOnlyHandle = false;
        WriteVersion(CLIENT_VERSION);
        fReadOnlyHandle = fTmp;
    }
    bitdb.mapDbHandles[strDbFile] = pDbHandle;
}

void CDB::Close()
{
    if (!pDbHandle)
        return;
    if (pActiveTxn)
        pActiveTxn->abort();
    pActiveTxn = nullptr;
    pDbHandle = nullptr;

    // A writer checkpoints every time; a reader only after -dblogsize MiB of log or a
    // minute, so frequent readers do not flush the cache.
    unsigned int nMinutes = 0;
    unsigned int nKBytes = 0;
    if (fReadOnlyHandle) {
        nMinutes = 1;
        nKBytes = (unsigned int)GetArg("-dblogsize", (int64_t)100) * 1024u;
    }
    bitdb.dbenv->txn_checkpoint(nKBytes, nMinutes, 0);

    LOCK(bitdb.cs_db);
    --bitdb.mapFileUseCount[strDbFile];
}

// An operation outside a handle transaction is a transaction of its own: when Berkeley
// DB picks it to break a deadlock it has been undone whole, and is run again. Inside a
// handle transaction the deadlock is the caller's, who must abort.
template <typename Op>
static int RetryOnDeadlock(DbTxn* pActiveTxn, Op op)
{
    int ret = op();
    for (int nTry = 1; ret == DB_LOCK_DEADLOCK && pActiveTxn == nullptr && nTry < 100; nTry++)
        ret = op();
    return ret;
}

bool CDB::ReadRaw(CDataStream& ssKey, std::vector<char, zero_after_free_allocator<char>>& vchValue)
{
    Dbt datKey(StreamData(ssKey), ssKey.size());
    Dbt datValue;
    datValue.set_flags(DB_DBT_MALLOC);
    const int ret = RetryOnDeadlock(pActiveTxn, [&] { return pDbHandle->get(pActiveTxn, &datKey, &datValue, 0); });
    WipeDbt(datKey);
    if (datValue.get_data() == nullptr)
        return false;
    const char* p = (const char*)datValue.get_data();
    vchValue.assign(p, p + datValue.get_size());
    FreeDbt(datValue);
    return ret == 0;
}

bool CDB::WriteRaw(CDataStream& ssKey, CDataStream& ssValue, bool fOverwrite)
{
    Dbt datKey(StreamData(ssKey), ssKey.size());
    Dbt datValue(StreamData(ssValue), ssValue.size());
    int ret = 0;
    if (!InjectedFailure(ret))
        ret = RetryOnDeadlock(pActiveTxn, [&] { return pDbHandle->put(pActiveTxn, &datKey, &datValue, (fOverwrite ? 0 : DB_NOOVERWRITE)); });
    WipeDbt(datKey);
    WipeDbt(datValue);
    if (ret != 0)
        nLastError = ret;
    return ret == 0;
}

bool CDB::EraseRaw(CDataStream& ssKey)
{
    Dbt datKey(StreamData(ssKey), ssKey.size());
    int ret = 0;
    if (!InjectedFailure(ret))
        ret = RetryOnDeadlock(pActiveTxn, [&] { return pDbHandle->del(pActiveTxn, &datKey, 0); });
    WipeDbt(datKey);
    if (ret != 0 && ret != DB_NOTFOUND)
        nLastError = ret;
    return ret == 0 || ret == DB_NOTFOUND;
}

bool CDB::ExistsRaw(CDataStream& ssKey)
{
    Dbt datKey(StreamData(ssKey), ssKey.size());
    const int ret = RetryOnDeadlock(pActiveTxn, [&] { return pDbHandle->exists(pActiveTxn, &datKey, 0); });
    WipeDbt(datKey);
    return ret == 0;
}

Dbc* CDB::GetCursor()
{
    if (!pDbHandle)
        return nullptr;
    Dbc* pcursor = nullptr;
    // Inside the handle's transaction when one is open: a cursor outside it would wait
    // for ever on the pages the transaction has written.
    const int ret = pDbHandle->cursor(pActiveTxn, &pcursor, 0);
    if (ret != 0)
        return nullptr;
    return pcursor;
}

// Empties the stream and fills it with the bytes of a cursor result.
static void FillStream(CDataStream& ss, const Dbt& dbt, const void* pInput)
{
    ss.SetType(STREAM_DISK);
    const char* p = (const char*)dbt.get_data();
    if (p == pInput) {
        // The search bytes came back unchanged and live in the stream itself.
        std::vector<char, zero_after_free_allocator<char>> vch(p, p + dbt.get_size());
        ss.clear();
        ss.write(vch.data(), vch.size());
        return;
    }
    ss.clear();
    ss.write(p, dbt.get_size());
}

int CDB::ReadAtCursor(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int fFlags)
{
    Dbt datKey;
    const void* pKeyIn = nullptr;
    if (fFlags == DB_SET || fFlags == DB_SET_RANGE || fFlags == DB_GET_BOTH || fFlags == DB_GET_BOTH_RANGE) {
        pKeyIn = StreamData(ssKey);
        datKey.set_data(const_cast<void*>(pKeyIn));
        datKey.set_size(ssKey.size());
    }
    Dbt datValue;
    const void* pValueIn = nullptr;
    if (fFlags == DB_GET_BOTH || fFlags == DB_GET_BOTH_RANGE) {
        pValueIn = StreamData(ssValue);
        datValue.set_data(const_cast<void*>(pValueIn));
        datValue.set_size(ssValue.size());
    }
    datKey.set_flags(DB_DBT_MALLOC);
    datValue.set_flags(DB_DBT_MALLOC);
    const int ret = pcursor->get(&datKey, &datValue, fFlags);
    if (ret != 0)
        return ret;
    if (datKey.get_data() == nullptr || datValue.get_data() == nullptr) {
        FreeDbt(datKey, pKeyIn);
        FreeDbt(datValue, pValueIn);
        return 99999;
    }

    FillStream(ssKey, datKey, pKeyIn);
    FillStream(ssValue, datValue, pValueIn);

    FreeDbt(datKey, pKeyIn);
    FreeDbt(datValue, pValueIn);
    return 0;
}

bool CDB::TxnBegin()
{
    if (!pDbHandle || pActiveTxn)
        return false;
    DbTxn* ptxn = bitdb.TxnBegin();
    if (!ptxn)
        return false;
    pActiveTxn = ptxn;
    return true;
}

bool CDB::TxnCommit()
{
    if (!pDbHandle || !pActiveTxn)
        return false;
    int ret = 0;
    // Berkeley DB aborts a transaction whose commit fails; so does an injected failure.
    if (InjectedFailure(ret))
        pActiveTxn->abort();
    else
        ret = pActiveTxn->commit(0);
    pActiveTxn = nullptr;
    if (ret != 0)
        nLastError = ret;
    return ret == 0;
}

bool CDB::TxnAbort()
{
    if (!pDbHandle || !pActiveTxn)
        return false;
    const int ret = pActiveTxn->abort();
    pActiveTxn = nullptr;
    return ret == 0;
}

std::string CDB::GetLastErrorText() const
{
    return nLastError == 0 ? std::string() : DbErrorText(nLastError);
}

// The rewrite's copy is written outside the environment, so that neither its name nor
// its pages are known to the environment when the copy is renamed over the file; the
// file that results is complete on its own, like a detached one.

// Removes a copy left behind by a rewrite that was cut short: it may hold records that
// have since been erased from the file.
static void RemoveStaleCopy(const fs::path& pathCopy)
{
    boost::system::error_code ec;
    fs::remove(pathCopy, ec);
}

// Copies every record of the detached strFile into a new file at pathCopy. Called with
// cs_db held.
static bool CopyRecords(const std::string& strFile, const fs::path& pathCopy, const char* pszSkip)
{
    CDB db(strFile, "r");
    std::unique_ptr<Db> pdbCopy(new Db(nullptr, DB_CXX_NO_EXCEPTIONS));

    int ret = pdbCopy->open(nullptr, pathCopy.string().c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL, 0);
    if (ret != 0) {
        LogPrintf("Cannot create database file %s\n", pathCopy.filename().string());
        return false;
    }

    Dbc* pcursor = db.GetCursor();
    if (pcursor == nullptr)
        return false;

    const size_t nSkipLen = pszSkip ? strlen(pszSkip) : 0;
    static const char pszVersionKey[] = "\x07version";
    const size_t nVersionKeyLen = sizeof(pszVersionKey) - 1;
    const std::string strMarkerKey = std::string(1, (char)(sizeof(REWRITE_MARKER_KEY) - 1)) + REWRITE_MARKER_KEY;
    const size_t nMarkerKeyLen = strMarkerKey.size();
    bool fSuccess = true;
    while (fSuccess) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        ret = db.ReadAtCursor(pcursor, ssKey, ssValue, DB_NEXT);
        if (ret == DB_NOTFOUND)
            break;
        if (ret != 0) {
            fSuccess = false;
            break;
        }
        if (pszSkip && memcmp(StreamData(ssKey), pszSkip, std::min(ssKey.size(), nSkipLen)) == 0)
            continue;
        // The copy holds no erased bytes: the file it becomes needs no rewrite.
        if (ssKey.size() == nMarkerKeyLen && memcmp(&ssKey[0], strMarkerKey.data(), nMarkerKeyLen) == 0)
            continue;
        if (ssKey.size() >= nVersionKeyLen && memcmp(&ssKey[0], pszVersionKey, nVersionKeyLen) == 0) {
            ssValue.clear();
            ssValue << CLIENT_VERSION;
        }
        Dbt datKey(StreamData(ssKey), ssKey.size());
        Dbt datValue(StreamData(ssValue), ssValue.size());
        // Any refusal fails the copy: a copy missing a record must never replace the file.
        if (pdbCopy->put(nullptr, &datKey, &datValue, DB_NOOVERWRITE) != 0)
            fSuccess = false;
        WipeDbt(datKey);
        WipeDbt(datValue);
    }
    pcursor->close();
    if (!fSuccess)
        return false;

    db.Close();
    // Closing writes the copy's pages and forces them to the disk.
    ret = pdbCopy->close(0);
    pdbCopy.reset();
    return ret == 0;
}

bool CDB::Rewrite(const std::string& strFile, const char* pszSkip)
{
    while (true) {
        {
            LOCK(bitdb.cs_db);
            auto mi = bitdb.mapFileUseCount.find(strFile);
            if (mi == bitdb.mapFileUseCount.end() || mi->second == 0) {
                if (!bitdb.Open(GetDataDir()))
                    return false;
                // Detach the original: complete on its own, it stays the wallet until
                // the finished copy replaces it in one rename. One that is not (a
                // full disk) would be copied without what only the logs hold.
                if (!bitdb.DetachDb(strFile)) {
                    LogPrintf("Rewrite: %s could not be detached\n", strFile);
                    LogPrintf("Rewriting of %s.rewrite FAILED!\n", strFile);
                    return false;
                }

                LogPrintf("Rewriting %s...\n", strFile);
                const std::string strCopy = strFile + ".rewrite";
                const fs::path pathCopy = bitdb.pathEnvHome / strCopy;
                RemoveStaleCopy(pathCopy);
                bool fSuccess;
                try {
                    fSuccess = CopyRecords(strFile, pathCopy, pszSkip);
                } catch (const std::exception& e) {
                    LogPrintf("Rewrite: %s\n", e.what());
                    fSuccess = false;
                }
                // Both files are closed here; one rename puts the copy in place.
                bitdb.CloseDb(strFile);
                if (fSuccess) {
                    fSuccess = RenameOver(pathCopy, bitdb.pathEnvHome / strFile);
                    if (fSuccess)
                        SyncDirectory(bitdb.pathEnvHome);
                }
                if (!fSuccess) {
                    LogPrintf("Rewriting of %s FAILED!\n", strCopy);
                    RemoveStaleCopy(pathCopy);
                }
                bitdb.mapFileUseCount.erase(strFile);
                return fSuccess;
            }
        }
        boost::this_thread::sleep_for(boost::chrono::milliseconds(100));
    }
}
