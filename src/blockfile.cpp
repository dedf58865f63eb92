#include "blockfile.h"

#include "chainparams.h"
#include "core.h"
#include "sync.h"
#include "ui_interface.h"
#include "util.h"
#include "version.h"

#include <boost/filesystem.hpp>

#include <cstring>
#include <exception>
#include <system_error>

// Serialises appending: the number of the file that takes the next record, and each
// record from its first byte to its last. A leaf lock; writers hold cs_main around it.
static Mutex cs_BlockFileAppend;
// The file that takes the next record. Starts at 1 in every process and only grows, so
// after a restart the full files are skipped one by one.
static unsigned int nCurrentBlockFile = 1; // guarded by cs_BlockFileAppend

static boost::filesystem::path BlockFilePath(unsigned int nFile)
{
    return GetDataDir() / strprintf("blk%04u.dat", nFile);
}

FILE* OpenBlockFile(unsigned int nFile, unsigned int nBlockPos, const char* pszMode)
{
    if ((nFile < 1) || (nFile == (unsigned int)-1))
        return nullptr;
    FILE* file = fopen(BlockFilePath(nFile).string().c_str(), pszMode);
    if (!file)
        return nullptr;
    if (nBlockPos != 0 && !strchr(pszMode, 'a') && !strchr(pszMode, 'w')) {
        if (fseek(file, nBlockPos, SEEK_SET) != 0) {
            fclose(file);
            return nullptr;
        }
    }
    return file;
}

static FILE* AppendBlockFileLocked(unsigned int& nFileRet) EXCLUSIVE_LOCKS_REQUIRED(cs_BlockFileAppend)
{
    AssertLockHeld(cs_BlockFileAppend);
    nFileRet = 0;
    while (true) {
        FILE* file = OpenBlockFile(nCurrentBlockFile, 0, "ab");
        if (!file)
            return nullptr;
        if (fseek(file, 0, SEEK_END) != 0) {
            fclose(file);
            return nullptr;
        }
        // Checked before the record is written, so a file ends at most one record beyond.
        if (ftell(file) < (long)MAX_BLOCKFILE_SIZE) {
            nFileRet = nCurrentBlockFile;
            return file;
        }
        fclose(file);
        nCurrentBlockFile++;
    }
}

FILE* AppendBlockFile(unsigned int& nFileRet)
{
    LOCK(cs_BlockFileAppend);
    return AppendBlockFileLocked(nFileRet);
}

bool WriteBlockToDisk(const CBlock& block, unsigned int& nFileRet, unsigned int& nBlockPosRet, bool fSync)
{
    LOCK(cs_BlockFileAppend);
    CAutoFile fileout(AppendBlockFileLocked(nFileRet), STREAM_DISK, CLIENT_VERSION);
    if (fileout.IsNull())
        return error("CBlock::WriteToDisk() : AppendBlockFile failed");

    const unsigned int nSize = block.GetSerializeSize(fileout.GetType(), fileout.GetVersion());
    const MessageStartChars& pchMessageStart = Params().NetMagic();
    fileout.write((const char*)pchMessageStart, sizeof(pchMessageStart));
    fileout << nSize;

    const long fileOutPos = ftell(fileout.Get());
    if (fileOutPos < 0)
        return error("CBlock::WriteToDisk() : ftell failed");
    nBlockPosRet = (unsigned int)fileOutPos;
    fileout << block;

    fflush(fileout.Get());
    if (fSync)
        FileCommit(fileout.Get());

    return true;
}

// The genesis headers of the test networks do not meet their own targets; the genesis
// block is valid by definition.
static bool IsGenesisOfThisNetwork(const CBlock& block)
{
    return block.hashPrevBlock == uint256() && block.GetHash() == Params().GenesisHash();
}

namespace {

// The encoding at (nFile, nBlockPos) into block; with fCheckPoW the proof of work of a
// whole proof-of-work block other than the genesis block is checked too.
bool ReadBlockRecord(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions, bool fCheckPoW)
{
    block.SetNull();

    const int nType = STREAM_DISK | (fReadTransactions ? 0 : STREAM_HEADER_ONLY);
    CAutoFile filein(OpenBlockFile(nFile, nBlockPos, "rb"), nType, CLIENT_VERSION);
    if (filein.IsNull())
        return error("CBlock::ReadFromDisk() : OpenBlockFile failed");

    try {
        filein >> block;
    } catch (const std::exception& e) {
        return error("%s() : deserialize or I/O error", "CBlock::ReadFromDisk");
    }

    // The genesis test comes first: the proof-of-work check logs its own failure.
    if (fCheckPoW && fReadTransactions && block.IsProofOfWork() && !IsGenesisOfThisNetwork(block) &&
        !CheckProofOfWork(block.GetPoWHash(), block.nBits))
        return error("CBlock::ReadFromDisk() : errors in block header");

    return true;
}

} // namespace

bool ReadBlockFromDisk(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions)
{
    return ReadBlockRecord(block, nFile, nBlockPos, fReadTransactions, true);
}

bool ReadAcceptedBlockRecord(CBlock& block, unsigned int nFile, unsigned int nBlockPos)
{
    return ReadBlockRecord(block, nFile, nBlockPos, true, false);
}

bool ReadTransactionFromDisk(CTransaction& tx, const CDiskTxPos& pos)
{
    CBlockFileReader reader;
    return reader.ReadTransaction(tx, pos);
}

CBlockFileReader::~CBlockFileReader()
{
    if (file)
        fclose(file);
}

bool CBlockFileReader::ReadTransaction(CTransaction& tx, const CDiskTxPos& pos)
{
    if (!file || nFileOpen != pos.nFile) {
        if (file)
            fclose(file);
        file = OpenBlockFile(pos.nFile, 0, "rb");
        nFileOpen = pos.nFile;
    }
    if (!file)
        return error("CTransaction::ReadFromDisk() : OpenBlockFile failed");
    // A short read before leaves the end-of-file mark; the seek clears it.
    if (fseek(file, pos.nTxPos, SEEK_SET) != 0)
        return error("CTransaction::ReadFromDisk() : fseek failed");

    CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION);
    bool fRead = true;
    try {
        filein >> tx;
    } catch (const std::exception& e) {
        fRead = false;
    }
    filein.release();
    if (!fRead) {
        // The handle's state after a failed read is not worth trusting for the next.
        fclose(file);
        file = nullptr;
        return error("%s() : deserialize or I/O error", "CTransaction::ReadFromDisk");
    }
    return true;
}

bool CheckDiskSpace(uint64_t nAdditionalBytes, uint64_t nFreeBytesAvailable)
{
    if (nFreeBytesAvailable >= nMinDiskSpace && nFreeBytesAvailable - nMinDiskSpace >= nAdditionalBytes)
        return true;

    std::string strMessage = _("Error: Disk space is low!");
    strMiscWarning = strMessage;
    LogPrintf("*** %s\n", strMessage);
    // Block acceptance asks with cs_main held: a modal box must not wait on it.
    try {
        ThreadSafeMessageBoxDetached(strMessage, "", MSGBOX_ERROR, "diskwarn");
    } catch (const std::system_error& e) {
        LogPrintf("CheckDiskSpace : cannot start the warning thread: %s\n", e.what());
    }
    StartShutdown();
    return false;
}

bool CheckDiskSpace(uint64_t nAdditionalBytes)
{
    const uint64_t nFreeBytesAvailable = boost::filesystem::space(GetDataDir()).available;
    return CheckDiskSpace(nAdditionalBytes, nFreeBytesAvailable);
}

// Declared for tests in test/reset_hooks.h.
void ResetBlockFilesForTests()
{
    LOCK(cs_BlockFileAppend);
    nCurrentBlockFile = 1;
}
