// The block and transaction index: a LevelDB store in "txleveldb" of the network's data
// directory holding the transaction index, one record per known block, the best chain's
// hash, the highest invalid trust and the layout version. CTxDB is the short-lived access
// object that code constructs on its stack; all of them share one process-wide handle.
// Every key and value is the disk serialization (type STREAM_DISK, the client version).
#ifndef QUARNEL_TXDB_LEVELDB_H
#define QUARNEL_TXDB_LEVELDB_H

#include "blockfile.h"
#include "serialize.h"
#include "uint256.h"
#include "version.h"

#include <leveldb/options.h>

#include <cassert>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CBigNum;
class COutPoint;
class CTransaction;
class CTxDB;

namespace leveldb
{
class DB;
class WriteBatch;
} // namespace leveldb

// The layout of the records; an older stored version wipes the index and the block files.
static const int DATABASE_VERSION = 70510;

// Where a main-chain transaction lies and, per output, where its spender lies (null while
// unspent). The leading version field is the writer's stream version, ignored when read.
class CTxIndex
{
public:
    CDiskTxPos pos;
    std::vector<CDiskTxPos> vSpent;

    CTxIndex() { SetNull(); }
    CTxIndex(const CDiskTxPos& posIn, unsigned int nOutputs) : pos(posIn) { vSpent.resize(nOutputs); }

    IMPLEMENT_SERIALIZE(
        if (!(nType & STREAM_HASH))
            READWRITE(nVersion);
        READWRITE(pos);
        READWRITE(vSpent);)

    void SetNull()
    {
        pos.SetNull();
        vSpent.clear();
    }
    bool IsNull() const { return pos.IsNull(); }

    friend bool operator==(const CTxIndex& a, const CTxIndex& b)
    {
        return (a.pos == b.pos && a.vSpent == b.vSpent);
    }
    friend bool operator!=(const CTxIndex& a, const CTxIndex& b) { return !(a == b); }
};

// Access to the index. Modes: "r" read only, "r+" read and write (the default), "cr+"
// create when missing. The first object of the process opens the shared handle (and
// checks the layout version; an older layout is wiped); later ones reuse it. An object
// and its batch belong to one thread; LevelDB serialises the shared handle itself.
//
// Between TxnBegin and TxnCommit/TxnDiscard writes and erasures gather in the object's
// batch; reads through the same object see them, other objects do not. Pending writes
// are also indexed by key, so a read through a long batch costs no more than a short one.
class CTxDB
{
public:
    // Throws std::runtime_error when the database cannot be opened or its version record
    // cannot be read; throws boost::filesystem errors from a wipe.
    explicit CTxDB(const char* pszMode = "r+");
    // Drops an open batch unwritten; the shared handle stays open.
    ~CTxDB();
    CTxDB(const CTxDB&) = delete;
    CTxDB& operator=(const CTxDB&) = delete;

    // Closes the shared handle and frees its cache and filter; this object's batch goes.
    // Nothing in the node calls it; tests use it to move to a fresh data directory.
    void Close();

    // A second TxnBegin without a commit or discard is a programming error (assert).
    bool TxnBegin();
    // Writes the batch atomically; the batch is gone afterwards whatever the outcome. Once
    // the write succeeded, runs the actions queued by OnCommit in their order (what they
    // throw is passed on; the rest of them are then dropped).
    bool TxnCommit();
    bool TxnDiscard();

    // Queues fn to run when the open batch commits; a discarded batch (TxnDiscard, a
    // failed commit, Close or the object's end) drops it unrun. For notifications that
    // must not announce what the batch may still undo.
    void OnCommit(std::function<void()> fn);

    bool WriteVersion(int nVersion);

    // Resets txindex to the null record first.
    bool ReadTxIndex(const uint256& hash, CTxIndex& txindex);
    bool UpdateTxIndex(const uint256& hash, const CTxIndex& txindex);
    bool AddTxIndex(const CTransaction& tx, const CDiskTxPos& pos, int nHeight);
    bool EraseTxIndex(const CTransaction& tx);
    bool ContainsTx(const uint256& hash);
    // The transaction at its indexed position in the block files; false when it has no
    // record or cannot be read.
    bool ReadDiskTx(const uint256& hash, CTransaction& tx, CTxIndex& txindex);
    bool ReadDiskTx(const uint256& hash, CTransaction& tx);
    bool ReadDiskTx(const COutPoint& outpoint, CTransaction& tx, CTxIndex& txindex);
    bool ReadDiskTx(const COutPoint& outpoint, CTransaction& tx);
    // Keyed by the record's GetBlockHash, which hashes the header of a fresh record. The
    // record type (CDiskBlockIndex) is the chain's; the index only stores it.
    template <typename DiskBlockIndex>
    bool WriteBlockIndex(const DiskBlockIndex& blockindex)
    {
        return Write(std::make_pair(std::string("blockindex"), blockindex.GetBlockHash()), blockindex);
    }
    bool ReadHashBestChain(uint256& hashBestChain);
    bool WriteHashBestChain(const uint256& hashBestChain);
    bool ReadBestInvalidTrust(CBigNum& bnBestInvalidTrust);
    bool WriteBestInvalidTrust(const CBigNum& bnBestInvalidTrust);

    // Calls fn with the value of every stored record from the key ssStartKey on, in key
    // order, while the key begins with the string strType; reads the database itself, not
    // the open batch. A pending thread interruption is raised between records; what fn
    // throws is passed on. False when the database is not open.
    bool ScanRecords(const CDataStream& ssStartKey, const std::string& strType,
                     const std::function<void(CDataStream& ssValue)>& fn);

    // Looks an encoded key up in the open batch: true when the batch touches it, with the
    // last operation's value in *pvalue or *pfDeleted set for an erasure.
    bool ScanBatch(const CDataStream& key, std::string* pvalue, bool* pfDeleted) const;

    // The raw record operations; keys and values are serialized for the disk.
    template <typename K, typename T>
    bool Read(const K& key, T& value)
    {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey.reserve(1000);
        ssKey << key;
        std::string strValue;
        if (!ReadRaw(ssKey, strValue))
            return false;
        try {
            CDataStream ssValue(strValue.data(), strValue.data() + strValue.size(), STREAM_DISK, CLIENT_VERSION);
            ssValue >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    template <typename K, typename T>
    bool Write(const K& key, const T& value)
    {
        assert(!fReadOnly && "Write called on database in read-only mode");
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey.reserve(1000);
        ssKey << key;
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        ssValue.reserve(10000);
        ssValue << value;
        return WriteRaw(ssKey, ssValue);
    }

    template <typename K>
    bool Erase(const K& key)
    {
        if (!pdb)
            return false;
        assert(!fReadOnly && "Erase called on database in read-only mode");
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey.reserve(1000);
        ssKey << key;
        return EraseRaw(ssKey);
    }

    // True when the batch's last operation on the key is a write; otherwise asks the
    // database, where anything but "not found" (a read error too) counts as present.
    template <typename K>
    bool Exists(const K& key)
    {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey.reserve(1000);
        ssKey << key;
        return ExistsRaw(ssKey);
    }

private:
    struct PendingBatch;

    leveldb::DB* pdb;
    leveldb::WriteBatch* activeBatch;
    // The operations of activeBatch by key, last one winning.
    std::unique_ptr<PendingBatch> pending;
    // What runs once activeBatch has committed.
    std::vector<std::function<void()>> vOnCommit;
    leveldb::Options options;
    bool fReadOnly;
    int nVersion;

    bool ReadRaw(const CDataStream& key, std::string& value) const;
    bool WriteRaw(const CDataStream& key, const CDataStream& value);
    bool EraseRaw(const CDataStream& key);
    bool ExistsRaw(const CDataStream& key) const;
};

#endif // QUARNEL_TXDB_LEVELDB_H
