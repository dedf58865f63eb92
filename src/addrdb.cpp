/*
 * Saves the address manager to a file and loads it back. Write gathers the whole image in memory,
 * appends its hash, puts it on disk under a temporary name and then renames it into place. Read
 * goes the other way: it checks the hash before it parses a byte of the body, then the network's
 * message start, and only then fills the manager. The path, set in the constructor, is the only
 * state kept between calls.
 */
#include "addrdb.h"

#include "addrman.h"
#include "chainparams.h"
#include "hash.h"
#include "random.h"
#include "strprintf.h"
#include "util.h"
#include "version.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstring>
#include <exception>

#include <unistd.h>

// The double SHA-256 that closes the file.
static const uintmax_t CHECKSUM_SIZE = 32;

CAddrDB::CAddrDB()
{
    pathAddr = GetDataDir() / "peers.dat";
}

bool CAddrDB::Write(const CAddrMan& addr)
{
    unsigned char randv[2];
    try {
        GetRandBytes(randv, sizeof(randv));
    } catch (const rand_error& e) {
        return error("CAddrman::Write() : %s", e.what());
    }
    // The two random bytes make a 16-bit suffix, low byte first: 0x34 and 0x12 give
    // peers.dat.1234.
    const std::string strTmp = strprintf("peers.dat.%04x", (unsigned int)(randv[0] | (randv[1] << 8)));
    const boost::filesystem::path pathTmp = pathAddr.parent_path() / strTmp;

    CDataStream ssPeers(STREAM_DISK, CLIENT_VERSION);
    ssPeers.write((const char*)Params().NetMagic(), sizeof(MessageStartChars));
    ssPeers << addr;
    const uint256 hash = Hash(ssPeers.begin(), ssPeers.end());
    ssPeers << hash;

    FILE* file = fopen(pathTmp.string().c_str(), "wb");
    if (file == nullptr)
        return error("CAddrman::Write() : open failed");

    // A short write, or a flush that fails (a full disk), must never reach the rename:
    // the previous file would be replaced by a truncated one.
    bool fOk = fwrite(&ssPeers[0], 1, ssPeers.size(), file) == ssPeers.size();
    fOk = fOk && fflush(file) == 0 && fsync(fileno(file)) == 0;
    // fclose stands first in the condition so that the file is closed even when an earlier step
    // has failed.
    fOk = (fclose(file) == 0) && fOk;
    if (!fOk) {
        boost::system::error_code ec;
        boost::filesystem::remove(pathTmp, ec);
        return error("CAddrman::Write() : I/O error");
    }

    if (!RenameOver(pathTmp, pathAddr)) {
        boost::system::error_code ec;
        boost::filesystem::remove(pathTmp, ec);
        return error("CAddrman::Write() : Rename-into-place failed");
    }
    return true;
}

bool CAddrDB::Read(CAddrMan& addr)
{
    // Whatever fails, the caller goes on with an empty manager.
    struct ClearOnFailure {
        CAddrMan& addr;
        bool fOk = false;
        ~ClearOnFailure()
        {
            if (!fOk)
                addr.Clear();
        }
    } guard{addr};

    FILE* file = fopen(pathAddr.string().c_str(), "rb");
    if (file == nullptr)
        return error("CAddrman::Read() : open failed");

    CDataStream ssPeers(STREAM_DISK, CLIENT_VERSION);
    uint256 hashIn;
    {
        CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION);
        boost::system::error_code ec;
        const uintmax_t nFileSize = boost::filesystem::file_size(pathAddr, ec);
        size_t nDataSize = 0;
        // Without this test a file shorter than the hash would wrap the unsigned subtraction to a
        // huge size. A 100-byte file leaves 68 bytes of data; one of 32 bytes or fewer leaves
        // none.
        if (!ec && nFileSize > CHECKSUM_SIZE)
            nDataSize = nFileSize - CHECKSUM_SIZE;
        try {
            ssPeers.resize(nDataSize);
            if (nDataSize > 0)
                filein.read(&ssPeers[0], nDataSize);
            filein >> hashIn;
        } catch (const std::exception&) {
            return error("CAddrman::Read() 2 : I/O error or stream data corrupted");
        }
    }

    if (hashIn != Hash(ssPeers.begin(), ssPeers.end()))
        return error("CAddrman::Read() : checksum mismatch; data corrupted");

    try {
        unsigned char pchMsgTmp[4];
        ssPeers >> FLATDATA(pchMsgTmp);
        // A file from another network can pass the checksum, so its message start is compared
        // before its addresses are read.
        if (memcmp(pchMsgTmp, Params().NetMagic(), sizeof(pchMsgTmp)) != 0)
            return error("CAddrman::Read() : invalid network magic number");
        ssPeers >> addr;
    } catch (const std::exception&) {
        return error("CAddrman::Read() : I/O error or stream data corrupted");
    }
    guard.fOk = true;
    return true;
}
