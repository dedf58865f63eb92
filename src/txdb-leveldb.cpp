/*
 * Keeps the transaction index and the best-chain records in one LevelDB handle that CTxDB objects
 * share. The first construction opens it and checks the stored version, rebuilding an outdated
 * index; later ones only borrow the pointer. Between TxnBegin and TxnCommit, writes and erases
 * gather in a batch and in a map beside it, which ReadRaw consults before the database. TxnCommit
 * writes the batch and then runs the registered callbacks.
 */
#include "txdb-leveldb.h"

#include "bignum.h"
#include "core.h"
#include "util.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

// The process-wide handle and what it was opened with. Opened by the first CTxDB (at
// start-up, under cs_main) and kept until the process ends; csTxdbOpen only keeps two
// first constructions from racing.
static leveldb::DB* txdb = nullptr;
static leveldb::Cache* pcacheTxdb = nullptr;
static const leveldb::FilterPolicy* pfilterTxdb = nullptr;
static std::mutex csTxdbOpen;

// A write batch cannot be looked up by key, so its operations are mirrored here under the
// serialized key. A later operation on a key replaces the earlier one, as it does when the batch
// is applied.
struct CTxDB::PendingBatch {
    struct Op {
        bool fDeleted;
        std::string strValue;
    };
    std::unordered_map<std::string, Op> mapOps;
};

// The slice only points into the stream, which must outlive it unchanged. An empty stream has no
// first byte to point at.
static leveldb::Slice ToSlice(const CDataStream& ss)
{
    return leveldb::Slice(ss.empty() ? "" : &ss[0], ss.size());
}

static leveldb::Options GetOptions(bool fCreate)
{
    leveldb::Options options;
    if (pcacheTxdb == nullptr) {
        // The megabyte figure is widened before scaling: values of 2048 and above would
        // overflow 32 bits, and a value below 1 would make an unbounded cache.
        const int64_t nCacheMiB = std::max<int64_t>(1, GetArg("-dbcache", (int64_t)25));
        // Shifting by 20 turns MiB into bytes: the default 25 gives 26214400, and a setting of 0
        // becomes 1 MiB. The upper cap is 1 TiB.
        pcacheTxdb = leveldb::NewLRUCache((size_t)std::min<int64_t>(nCacheMiB, 1 << 20) << 20);
    }
    if (pfilterTxdb == nullptr)
        pfilterTxdb = leveldb::NewBloomFilterPolicy(10);
    options.block_cache = pcacheTxdb;
    options.filter_policy = pfilterTxdb;
    options.create_if_missing = fCreate;
    return options;
}

// Prepares "txleveldb" and opens it into txdb. With fRemoveOld the index and the block
// files go first; with fCreateBootstrap block file 1 survives as "bootstrap.dat" (unless
// one exists), so the chain can be imported again.
static void init_blockindex(const leveldb::Options& options, bool fRemoveOld, bool fCreateBootstrap)
{
    const boost::filesystem::path directory = GetDataDir() / "txleveldb";

    if (fRemoveOld) {
        boost::filesystem::remove_all(directory);
        // Block files are counted up from 1 and the first missing number ends the loop: with
        // blk0001, blk0002 and blk0004 present, blk0004 stays.
        for (unsigned int nFile = 1;; nFile++) {
            const boost::filesystem::path pathBlockFile = GetDataDir() / strprintf("blk%04u.dat", nFile);
            if (!boost::filesystem::exists(pathBlockFile))
                break;
            const boost::filesystem::path pathBootstrap = GetDataDir() / "bootstrap.dat";
            if (fCreateBootstrap && nFile == 1 && !boost::filesystem::exists(pathBootstrap))
                boost::filesystem::rename(pathBlockFile, pathBootstrap);
            else
                boost::filesystem::remove(pathBlockFile);
        }
    }

    boost::filesystem::create_directories(directory);
    LogPrintf("Opening LevelDB in %s\n", directory.string());
    leveldb::Status status = leveldb::DB::Open(options, directory.string(), &txdb);
    if (!status.ok()) {
        txdb = nullptr;
        throw std::runtime_error(strprintf("init_blockindex(): error opening database environment %s", status.ToString()));
    }
}

// The database goes before the cache and filter, which it uses but does not own. Callers hold
// csTxdbOpen, which is not recursive, so it must not be locked here.
static void CloseSharedHandle()
{
    delete txdb;
    txdb = nullptr;
    delete pcacheTxdb;
    pcacheTxdb = nullptr;
    delete pfilterTxdb;
    pfilterTxdb = nullptr;
}

// A mode without '+' or 'w' is read-only. The 'c' flag counts only for the construction that opens
// the database; when the handle already exists, the object takes it and skips the version check.
CTxDB::CTxDB(const char* pszMode) : pdb(nullptr), activeBatch(nullptr), fReadOnly(true), nVersion(0)
{
    assert(pszMode && "pszMode");
    fReadOnly = (!strchr(pszMode, '+') && !strchr(pszMode, 'w'));

    std::lock_guard<std::mutex> lock(csTxdbOpen);
    if (txdb) {
        pdb = txdb;
        return;
    }

    const bool fCreate = strchr(pszMode, 'c') != nullptr;
    options = GetOptions(fCreate);
    init_blockindex(options, false, false);
    pdb = txdb;

    CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
    ssKey << std::string("version");
    std::string strValue;
    leveldb::Status status = pdb->Get(leveldb::ReadOptions(), ToSlice(ssKey), &strValue);
    if (status.ok()) {
        try {
            CDataStream ssValue(strValue.data(), strValue.data() + strValue.size(), STREAM_DISK, CLIENT_VERSION);
            ssValue >> nVersion;
        } catch (const std::exception&) {
            nVersion = 0;
        }
        LogPrintf("Transaction index version is %d\n", nVersion);

        if (nVersion < DATABASE_VERSION) {
            LogPrintf("Required index version is %d, removing old database\n", DATABASE_VERSION);

            // LevelDB must let go of its files before the directory is removed. The cache and
            // filter are kept, because options still points to them.
            delete txdb;
            txdb = pdb = nullptr;
            delete activeBatch;
            activeBatch = nullptr;
            pending.reset();

            // The wiped directory is gone, so it is created anew whatever the mode.
            options.create_if_missing = true;
            init_blockindex(options, true, true);
            pdb = txdb;

            // Even an object opened for reading must stamp the new database, so the flag is lifted
            // for this one write.
            const bool fTmp = fReadOnly;
            fReadOnly = false;
            WriteVersion(DATABASE_VERSION);
            fReadOnly = fTmp;
        }
    } else if (status.IsNotFound()) {
        if (fCreate) {
            const bool fTmp = fReadOnly;
            fReadOnly = false;
            WriteVersion(DATABASE_VERSION);
            fReadOnly = fTmp;
        }
    } else {
        // A failing read says nothing about the layout: wiping here could destroy a sound
        // index and the block files behind it.
        const std::string strError = status.ToString();
        CloseSharedHandle();
        pdb = nullptr;
        throw std::runtime_error(strprintf("init_blockindex(): error reading the index version %s", strError));
    }

    LogPrintf("Opened LevelDB successfully\n");
}

// An uncommitted batch is dropped here without being written. The shared handle stays open, since
// other objects may be using it.
CTxDB::~CTxDB()
{
    delete activeBatch;
}

// This closes the database for the whole process: other CTxDB objects keep their old pointer, so
// they must not be used afterwards.
void CTxDB::Close()
{
    std::lock_guard<std::mutex> lock(csTxdbOpen);
    CloseSharedHandle();
    pdb = nullptr;
    delete activeBatch;
    activeBatch = nullptr;
    pending.reset();
    vOnCommit.clear();
}

// Declared for tests in test/reset_hooks.h.
void CloseTxDBForTests()
{
    std::lock_guard<std::mutex> lock(csTxdbOpen);
    CloseSharedHandle();
}

bool CTxDB::TxnBegin()
{
    assert(!activeBatch && "!activeBatch");
    activeBatch = new leveldb::WriteBatch();
    pending.reset(new PendingBatch());
    return true;
}

// LevelDB applies the batch as a whole or not at all. After a failure the batch is gone too, so
// the caller must start again from TxnBegin.
bool CTxDB::TxnCommit()
{
    assert(activeBatch && "activeBatch");
    leveldb::Status status = pdb ? pdb->Write(leveldb::WriteOptions(), activeBatch) : leveldb::Status::IOError("database closed");
    delete activeBatch;
    activeBatch = nullptr;
    pending.reset();
    std::vector<std::function<void()>> vRun;
    // Taking the list out first drops the callbacks if the write failed, and lets a callback start
    // its own transaction without changing the list being walked.
    vRun.swap(vOnCommit);
    if (!status.ok()) {
        LogPrintf("LevelDB batch commit failure: %s\n", status.ToString());
        return false;
    }
    for (const std::function<void()>& fn : vRun)
        fn();
    return true;
}

bool CTxDB::TxnDiscard()
{
    delete activeBatch;
    activeBatch = nullptr;
    pending.reset();
    vOnCommit.clear();
    return true;
}

void CTxDB::OnCommit(std::function<void()> fn)
{
    assert(activeBatch && "activeBatch");
    vOnCommit.push_back(std::move(fn));
}

// Returns whether the batch has an operation on the key, not whether the key exists: a pending
// erase gives true with *pfDeleted set and leaves *pvalue alone.
bool CTxDB::ScanBatch(const CDataStream& key, std::string* pvalue, bool* pfDeleted) const
{
    assert(activeBatch && "activeBatch");
    *pfDeleted = false;
    std::unordered_map<std::string, PendingBatch::Op>::const_iterator it = pending->mapOps.find(key.str());
    if (it == pending->mapOps.end())
        return false;
    if (it->second.fDeleted)
        *pfDeleted = true;
    else
        *pvalue = it->second.strValue;
    return true;
}

// A pending erase hides the stored record. A storage error also returns false, so only the log
// tells it apart from a missing key.
bool CTxDB::ReadRaw(const CDataStream& key, std::string& value) const
{
    if (activeBatch) {
        bool fDeleted = false;
        if (ScanBatch(key, &value, &fDeleted))
            return !fDeleted;
    }
    if (!pdb)
        return false;
    leveldb::Status status = pdb->Get(leveldb::ReadOptions(), ToSlice(key), &value);
    if (!status.ok()) {
        if (status.IsNotFound())
            return false;
        LogPrintf("LevelDB read failure: %s\n", status.ToString());
        return false;
    }
    return true;
}

bool CTxDB::WriteRaw(const CDataStream& key, const CDataStream& value)
{
    if (activeBatch) {
        activeBatch->Put(ToSlice(key), ToSlice(value));
        // Batch and map must change together. Writing 1 and then 2 to a key puts two operations in
        // the batch but leaves only 2 in the map, matching what the commit will store.
        PendingBatch::Op& op = pending->mapOps[key.str()];
        op.fDeleted = false;
        op.strValue = value.str();
        return true;
    }
    if (!pdb)
        return false;
    leveldb::Status status = pdb->Put(leveldb::WriteOptions(), ToSlice(key), ToSlice(value));
    if (!status.ok()) {
        LogPrintf("LevelDB write failure: %s\n", status.ToString());
        return false;
    }
    return true;
}

bool CTxDB::EraseRaw(const CDataStream& key)
{
    if (activeBatch) {
        activeBatch->Delete(ToSlice(key));
        PendingBatch::Op& op = pending->mapOps[key.str()];
        // The entry stays as a mark of deletion; without it ReadRaw would go on to the database
        // and return the old value.
        op.fDeleted = true;
        op.strValue.clear();
        return true;
    }
    leveldb::Status status = pdb->Delete(leveldb::WriteOptions(), ToSlice(key));
    return (status.ok() || status.IsNotFound());
}

bool CTxDB::ExistsRaw(const CDataStream& key) const
{
    if (activeBatch) {
        std::string value;
        bool fDeleted = false;
        if (ScanBatch(key, &value, &fDeleted) && !fDeleted)
            return true;
    }
    if (!pdb)
        return false;
    std::string value;
    leveldb::Status status = pdb->Get(leveldb::ReadOptions(), ToSlice(key), &value);
    return !status.IsNotFound();
}

bool CTxDB::WriteVersion(int nVersionIn)
{
    return Write(std::string("version"), nVersionIn);
}

bool CTxDB::ReadTxIndex(const uint256& hash, CTxIndex& txindex)
{
    // Clearing first keeps a failed lookup from leaving the caller's earlier contents in txindex.
    txindex.SetNull();
    return Read(std::make_pair(std::string("tx"), hash), txindex);
}

bool CTxDB::UpdateTxIndex(const uint256& hash, const CTxIndex& txindex)
{
    return Write(std::make_pair(std::string("tx"), hash), txindex);
}

bool CTxDB::AddTxIndex(const CTransaction& tx, const CDiskTxPos& pos, int nHeight)
{
    (void)nHeight;
    CTxIndex txindex(pos, tx.vout.size());
    return Write(std::make_pair(std::string("tx"), tx.GetHash()), txindex);
}

bool CTxDB::EraseTxIndex(const CTransaction& tx)
{
    return Erase(std::make_pair(std::string("tx"), tx.GetHash()));
}

bool CTxDB::ContainsTx(const uint256& hash)
{
    return Exists(std::make_pair(std::string("tx"), hash));
}

// The index gives the position, and the transaction is then read from disk there. An unknown hash
// returns false with tx already cleared.
bool CTxDB::ReadDiskTx(const uint256& hash, CTransaction& tx, CTxIndex& txindex)
{
    tx.SetNull();
    if (!ReadTxIndex(hash, txindex))
        return false;
    return ReadTransactionFromDisk(tx, txindex.pos);
}

bool CTxDB::ReadDiskTx(const uint256& hash, CTransaction& tx)
{
    CTxIndex txindex;
    return ReadDiskTx(hash, tx, txindex);
}

bool CTxDB::ReadDiskTx(const COutPoint& outpoint, CTransaction& tx, CTxIndex& txindex)
{
    return ReadDiskTx(outpoint.hash, tx, txindex);
}

bool CTxDB::ReadDiskTx(const COutPoint& outpoint, CTransaction& tx)
{
    CTxIndex txindex;
    return ReadDiskTx(outpoint.hash, tx, txindex);
}

bool CTxDB::ReadHashBestChain(uint256& hashBestChainOut)
{
    return Read(std::string("hashBestChain"), hashBestChainOut);
}

bool CTxDB::WriteHashBestChain(const uint256& hashBestChainIn)
{
    return Write(std::string("hashBestChain"), hashBestChainIn);
}

bool CTxDB::ReadBestInvalidTrust(CBigNum& bnBestInvalidTrust)
{
    return Read(std::string("bnBestInvalidTrust"), bnBestInvalidTrust);
}

bool CTxDB::WriteBestInvalidTrust(const CBigNum& bnBestInvalidTrust)
{
    return Write(std::string("bnBestInvalidTrust"), bnBestInvalidTrust);
}

// Keys begin with their serialized type, so records of one type lie together and the first key of
// another type ends the scan. The iterator reads the database alone: operations still pending in a
// batch are not seen.
bool CTxDB::ScanRecords(const CDataStream& ssStartKey, const std::string& strType,
                        const std::function<void(CDataStream& ssValue)>& fn)
{
    if (!pdb)
        return false;
    std::unique_ptr<leveldb::Iterator> iterator(pdb->NewIterator(leveldb::ReadOptions()));
    iterator->Seek(ToSlice(ssStartKey));
    for (; iterator->Valid(); iterator->Next()) {
        boost::this_thread::interruption_point();

        const leveldb::Slice sliceKey = iterator->key();
        CDataStream ssKey(sliceKey.data(), sliceKey.data() + sliceKey.size(), STREAM_DISK, CLIENT_VERSION);
        std::string strKeyType;
        try {
            ssKey >> strKeyType;
        } catch (const std::exception&) {
            break;
        }
        if (strKeyType != strType)
            break;

        const leveldb::Slice sliceValue = iterator->value();
        // The stream lives for this one step, so fn must take what it needs from it before
        // returning.
        CDataStream ssValue(sliceValue.data(), sliceValue.data() + sliceValue.size(), STREAM_DISK, CLIENT_VERSION);
        fn(ssValue);
    }
    return true;
}
