// The numbered block files "blk0001.dat", "blk0002.dat", ... in the network's data
// directory: every accepted block is appended as one record (message start, 32-bit size,
// the block's disk encoding) and read back by the position the index keeps. Files are
// only appended to. Appending takes a leaf lock of this file (writers also hold cs_main);
// every read opens a handle of its own, so readers need no lock. Records and files only: reading the block an index
// entry names is the chain's (ReadBlockFromDisk with a CBlockIndex, chain.h).
#ifndef QUARNEL_BLOCKFILE_H
#define QUARNEL_BLOCKFILE_H

#include "serialize.h"
#include "strprintf.h"

#include <cstdint>
#include <cstdio>
#include <string>

class CBlock;
class CTransaction;

// A file that has reached this size takes no further record; the test is made before a
// record is appended, so a file may end beyond it by one record.
static const unsigned int MAX_BLOCKFILE_SIZE = 0x7D000000;
// CheckDiskSpace keeps this much free beyond what the caller is about to write.
static const uint64_t nMinDiskSpace = 2 * 1024 * 1024;

// Where a transaction lies in the block files: the file, the offset of the encoding of
// the block that holds it and the offset of its own encoding. nFile 0xFFFFFFFF is null.
// Stored as the three fields, 12 bytes.
class CDiskTxPos
{
public:
    unsigned int nFile;
    unsigned int nBlockPos;
    unsigned int nTxPos;

    CDiskTxPos() { SetNull(); }
    CDiskTxPos(unsigned int nFileIn, unsigned int nBlockPosIn, unsigned int nTxPosIn)
        : nFile(nFileIn), nBlockPos(nBlockPosIn), nTxPos(nTxPosIn)
    {
    }

    IMPLEMENT_SERIALIZE(READWRITE(nFile); READWRITE(nBlockPos); READWRITE(nTxPos);)

    void SetNull()
    {
        nFile = (unsigned int)-1;
        nBlockPos = 0;
        nTxPos = 0;
    }
    bool IsNull() const { return (nFile == (unsigned int)-1); }

    friend bool operator==(const CDiskTxPos& a, const CDiskTxPos& b)
    {
        return (a.nFile == b.nFile && a.nBlockPos == b.nBlockPos && a.nTxPos == b.nTxPos);
    }
    friend bool operator!=(const CDiskTxPos& a, const CDiskTxPos& b) { return !(a == b); }

    std::string ToString() const
    {
        return strprintf("(nFile=%u, nBlockPos=%u, nTxPos=%u)", nFile, nBlockPos, nTxPos);
    }
};

// Opens block file nFile with the C mode pszMode; with a non-zero position and a mode
// without 'a' or 'w' seeks there. Null for numbers 0 and 0xFFFFFFFF, a file that cannot
// be opened or a failed seek. Logs nothing; the caller closes the handle.
FILE* OpenBlockFile(unsigned int nFile, unsigned int nBlockPos, const char* pszMode = "rb");

// A handle for appending to the first file, from the current one on, that is not full,
// positioned at its end, with its number in nFileRet; null (and 0) on failure. Another
// append may follow as soon as it returns: records are written by WriteBlockToDisk.
FILE* AppendBlockFile(unsigned int& nFileRet);

// Appends the block as one record and returns the file and the offset of its encoding.
// The record is flushed; with fSync it is also forced to stable storage (the chain decides
// when: IsBlockFileSyncDue). One record is written whole before another append starts. A
// write that fails part-way throws the stream's exception.
bool WriteBlockToDisk(const CBlock& block, unsigned int& nFileRet, unsigned int& nBlockPosRet, bool fSync);

// Fills the block from the encoding at (nFile, nBlockPos): the header alone when
// fReadTransactions is false, else the whole block with its proof of work checked
// (proof-of-work blocks other than the genesis block). A damaged or short record gives
// false with the reason logged, never an exception.
bool ReadBlockFromDisk(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions = true);
// The whole block at (nFile, nBlockPos) without its proof of work computed again: for
// blocks the node has accepted (a wallet rescan reads thousands), which the caller checks
// against their index entry's hash (see ReadAcceptedBlockFromDisk in chain.h).
bool ReadAcceptedBlockRecord(CBlock& block, unsigned int nFile, unsigned int nBlockPos);

// Fills the transaction from the encoding at pos; false with the reason logged.
bool ReadTransactionFromDisk(CTransaction& tx, const CDiskTxPos& pos);

// Reads transactions as ReadTransactionFromDisk does, with the same results and messages,
// but keeps the file of the last read open for the next: the inputs of a block mostly lie
// in one or two files, and opening a file costs more than reading a transaction from it.
// Meant for the span of one caller's work (a block's inputs), on one thread. Records are
// only ever appended, so a handle kept open reads what a new one would.
class CBlockFileReader
{
public:
    CBlockFileReader() = default;
    ~CBlockFileReader();
    CBlockFileReader(const CBlockFileReader&) = delete;
    CBlockFileReader& operator=(const CBlockFileReader&) = delete;

    bool ReadTransaction(CTransaction& tx, const CDiskTxPos& pos);

private:
    unsigned int nFileOpen = 0;
    FILE* file = nullptr;
};

// Whether the data directory's volume has nMinDiskSpace plus nAdditionalBytes free.
// When it has not: the warning "Error: Disk space is low!" goes to strMiscWarning, the
// log and an error message box, and a shutdown is requested. The box is shown from a
// thread of its own (the caller may hold cs_main), so it may arrive after the return. A
// failing space query throws boost::filesystem::filesystem_error.
bool CheckDiskSpace(uint64_t nAdditionalBytes = 0);
// The decision of CheckDiskSpace for a given free figure, with the same warning.
bool CheckDiskSpace(uint64_t nAdditionalBytes, uint64_t nFreeBytesAvailable);

#endif // QUARNEL_BLOCKFILE_H
