// The wallet's storage engine: one transactional Berkeley DB environment per process
// (CDBEnv, the global bitdb) in the network's data directory, its log in "database" and
// its error output in "db.log", and CDB, the short-lived handle through which code reads
// and writes the records of one database file of that environment.
//
// Many CDB objects share one open Berkeley DB handle per file; the environment counts
// their uses, and a file no handle uses can be detached (checkpointed, log sequence
// numbers reset, closed), after which it is complete on its own and may be copied.
// Record keys and values are the disk serialization (STREAM_DISK, CLIENT_VERSION).
#ifndef QUARNEL_DB_H
#define QUARNEL_DB_H

#include "serialize.h"
#include "sync.h"
#include "version.h"

#include <db_cxx.h>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Bumped by every counting writer of the wallet file; the flush thread detaches the file
// once it has stopped changing for a while. Atomic: writers run on several threads.
extern std::atomic<unsigned int> nWalletDBUpdated;

// The cache size, in MiB, that -dbcache defaults to and that replaces a value the
// environment cannot use.
static const int DEFAULT_DB_CACHE = 25;

// The process's Berkeley DB environment. Opened once (by start-up, or by the first CDB)
// and closed by the final flush or at exit. cs_db guards the two maps and every
// multi-step operation on files; it is a leaf lock (recursive, so Rewrite may construct a
// CDB while holding it, and a recover function run by Verify may call Salvage).
class CDBEnv
{
public:
    enum VerifyResult {
        VERIFY_RESULT_OK = 0,
        VERIFY_RESULT_RECOVERED = 1,
        VERIFY_RESULT_FAILED = 2,
    };

    // A record as stored: serialized key, serialized value.
    typedef std::pair<std::vector<unsigned char>, std::vector<unsigned char>> KeyValPair;

    bool fEnvOpen;
    bool fMockEnv;
    boost::filesystem::path pathEnvHome;
    std::string strEnvHome;
    CCriticalSection cs_db;
    // Built with DB_CXX_NO_EXCEPTIONS: every call reports failure by its result. A handle
    // whose open failed, or that was closed, is replaced by a fresh one (under cs_db),
    // since Berkeley DB allows nothing but close on such a handle.
    std::unique_ptr<DbEnv> dbenv;
    // File name -> CDB objects using it; 0 = known and unused; absent = never opened or
    // detached. Guarded by cs_db.
    std::map<std::string, int> mapFileUseCount;
    // File name -> the one open handle of the file (null once closed). Guarded by cs_db.
    std::map<std::string, Db*> mapDbHandles;

    CDBEnv();
    ~CDBEnv();
    CDBEnv(const CDBEnv&) = delete;
    CDBEnv& operator=(const CDBEnv&) = delete;

    // Opens the environment over pathEnvHome (true at once when already open). Creates
    // "database" when missing (a filesystem error propagates). An interruption point.
    // A -dbcache that Berkeley DB cannot use (below 1, more than the machine's memory, or
    // one the open fails with) is replaced by DEFAULT_DB_CACHE with a log line.
    bool Open(const boost::filesystem::path& pathEnv);
    // A private in-memory environment with no files; throws std::runtime_error when
    // already open or when Berkeley DB refuses.
    void MakeMock();
    // Closes the environment once; later calls do nothing. Unless in memory, also
    // removes Berkeley DB's region files from the home. No CDB may be alive: the file
    // handles still open are closed with it. False when Berkeley DB's close failed (the
    // environment counts as closed anyway).
    bool EnvShutdown();
    void Close() { EnvShutdown(); }
    // Detaches every file no CDB uses. With fShutdown and no file left in use, also
    // closes the environment and then removes every log file: each file is complete
    // on its own by then, and the logs still hold the bytes of what was erased or
    // overwritten (the plain keys of a wallet since encrypted).
    void Flush(bool fShutdown);
    // Closes the file's shared handle; its use count is left alone. False when Berkeley
    // DB could not write the file's pages while closing it (the log still holds them).
    bool CloseDb(const std::string& strFile);
    // Closes and removes the file through the environment; true when removed.
    bool RemoveDb(const std::string& strFile);
    // Unconditional checkpoint, then (unless in memory) resets the file's log sequence
    // numbers so that it no longer needs the environment's logs. False when either
    // failed (a full disk): the file is then not complete on its own and must not be
    // copied, nor the logs removed.
    bool CheckpointLSN(const std::string& strFile);
    // CloseDb, CheckpointLSN and forgetting the use count: the file is complete on its
    // own when this returns true. The caller holds cs_db and no CDB uses the file.
    bool DetachDb(const std::string& strFile);

    // Berkeley DB's verification of a file no CDB uses (asserted). On failure runs
    // recoverFunc, if any, with cs_db still held.
    typedef bool (*RecoverFunc)(CDBEnv& dbenv, const std::string& strFile);
    VerifyResult Verify(const std::string& strFile, RecoverFunc recoverFunc);
    // The same with a recover function that carries state of its own (what it did).
    VerifyResult Verify(const std::string& strFile, const std::function<bool(CDBEnv&, const std::string&)>& recoverFunc);
    // Appends the records Berkeley DB's salvage can read from a file no CDB uses
    // (asserted), in dump order. True only when the file verified clean: with fAggressive
    // a damaged file still yields what could be read, and false.
    bool Salvage(const std::string& strFile, bool fAggressive, std::vector<KeyValPair>& vResult);

    // A transaction with no parent, or null when Berkeley DB refuses.
    DbTxn* TxnBegin(int flags = DB_TXN_WRITE_NOSYNC);

private:
    // "db.log", where Berkeley DB writes its error texts; kept open while the object lives.
    FILE* fileErr;

    // Configures dbenv and opens it over strEnvHome; on failure replaces the handle by a
    // fresh one. Returns Berkeley DB's result.
    int OpenEnvHandle(int nCacheMiB, unsigned int nEnvFlags, const boost::filesystem::path& pathLogDir);
    void DiscardEnvHandle();
};

extern CDBEnv bitdb;

// Berkeley DB's text for one of its results (for a positive one, the system's).
std::string DbErrorText(int nError);

// The key (a serialized string, without its length byte) of the record that marks a
// file whose free pages may still hold erased secrets: the switch to encrypted keys
// writes it in its database transaction, and only a finished rewrite, which never
// copies it, takes it away again.
static const char REWRITE_MARKER_KEY[] = "needrewrite";

// One use of a database file of bitdb: construct it on the stack, do a few operations,
// let it go. Not shared between threads; several objects, on any threads, may use one
// file at once. Modes: 'c' creates a missing file (stamped with "version"), '+' or 'w'
// make the handle writable; anything else is read-only, and writing through a
// read-only handle is a programming error (asserted).
class CDB
{
protected:
    Db* pDbHandle;
    std::string strDbFile;
    DbTxn* pActiveTxn;
    bool fReadOnlyHandle;
    // Berkeley DB's result of the last write, erase or transaction call that failed
    // (0: none failed); kept so that a caller can say why.
    int nLastError;

public:
    // An empty file name makes an object that holds nothing (every operation fails).
    // Throws std::runtime_error when the environment or the file cannot be opened; the
    // use count is then as it was.
    explicit CDB(const std::string& strFilename, const char* pszMode = "r+");
    ~CDB() { Close(); }
    CDB(const CDB&) = delete;
    CDB& operator=(const CDB&) = delete;

    // Ends this object's use of the file: aborts an open transaction and checkpoints
    // (always for a writable handle; a read-only one only after -dblogsize MiB or a
    // minute). The shared handle stays open.
    void Close();

    // Serialized keys and values pass through these buffers; each is wiped once Berkeley
    // DB is done with it, and every buffer a stream gives up is wiped on release. Room
    // for most records at once: what is reserved is wiped too, so more would cost time.
    static const unsigned int KEY_RESERVE = 128;
    static const unsigned int VALUE_RESERVE = 512;

    // True when the record exists and decodes; an undecodable value gives false.
    template <typename K, typename T>
    bool Read(const K& key, T& value)
    {
        if (!pDbHandle)
            return false;
        CDataStream ssKey = KeyStream(key);
        std::vector<char, zero_after_free_allocator<char>> vchValue;
        if (!ReadRaw(ssKey, vchValue))
            return false;
        try {
            CDataStream ssValue(vchValue.data(), vchValue.data() + vchValue.size(), STREAM_DISK, CLIENT_VERSION);
            ssValue >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    // With fOverwrite false an existing record stays and the call returns false.
    template <typename K, typename T>
    bool Write(const K& key, const T& value, bool fOverwrite = true)
    {
        if (!pDbHandle)
            return false;
        assert(!fReadOnlyHandle && "Write called on database in read-only mode");
        CDataStream ssKey = KeyStream(key);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        ssValue.reserve(VALUE_RESERVE);
        ssValue << value;
        return WriteRaw(ssKey, ssValue, fOverwrite);
    }

    // True also when there was nothing to erase.
    template <typename K>
    bool Erase(const K& key)
    {
        if (!pDbHandle)
            return false;
        assert(!fReadOnlyHandle && "Erase called on database in read-only mode");
        CDataStream ssKey = KeyStream(key);
        return EraseRaw(ssKey);
    }

    template <typename K>
    bool Exists(const K& key)
    {
        if (!pDbHandle)
            return false;
        CDataStream ssKey = KeyStream(key);
        return ExistsRaw(ssKey);
    }

protected:
    template <typename K>
    static CDataStream KeyStream(const K& key)
    {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey.reserve(KEY_RESERVE);
        ssKey << key;
        return ssKey;
    }

    // The untyped forms the templates above end in; each wipes what it handed to
    // Berkeley DB.
    bool ReadRaw(CDataStream& ssKey, std::vector<char, zero_after_free_allocator<char>>& vchValue);
    bool WriteRaw(CDataStream& ssKey, CDataStream& ssValue, bool fOverwrite);
    bool EraseRaw(CDataStream& ssKey);
    bool ExistsRaw(CDataStream& ssKey);

public:
    // A cursor over the whole file, inside the handle's transaction when one is open;
    // the caller closes it (Dbc::close), before the transaction ends. Null without a
    // handle or when Berkeley DB refuses.
    Dbc* GetCursor();
    // Moves the cursor (fFlags: DB_NEXT, DB_SET_RANGE, ...) and puts the record into the
    // two streams, emptied first. For the positioning operations the unread bytes of
    // ssKey (and, for DB_GET_BOTH*, of ssValue) are the search. Returns 0, DB_NOTFOUND at
    // the end, Berkeley DB's code on failure, or 99999 when no data came back.
    int ReadAtCursor(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int fFlags = DB_NEXT);

    // One transaction per handle: every read and write goes into it until it is
    // committed or aborted (Close aborts it). A failed commit leaves nothing of the
    // transaction in the file.
    bool TxnBegin();
    bool TxnCommit();
    bool TxnAbort();
    bool HasActiveTxn() const { return pActiveTxn != nullptr; }

    // The result of the last failed write, erase or transaction call (0: none), and its
    // text (the system's, such as "No space left on device", for file errors).
    int GetLastError() const { return nLastError; }
    std::string GetLastErrorText() const;

    bool WriteVersion(int nVersion) { return Write(std::string("version"), nVersion); }

    // Copies the file record by record, leaving out every record whose key starts with
    // pszSkip (when given) and the rewrite marker (REWRITE_MARKER_KEY), and stamping
    // "version" with CLIENT_VERSION, then puts the copy in the file's place. Waits until no CDB uses the file, so the calling thread
    // must hold none on it. The original stays whole until the finished copy is renamed
    // over it, so the file opens whenever the process dies. False on failure, with the
    // original left as it was.
    static bool Rewrite(const std::string& strFile, const char* pszSkip = nullptr);
};

#endif // QUARNEL_DB_H
