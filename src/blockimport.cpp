#include "blockimport.h"

#include "blockaccept.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "threading.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <exception>

#include <sys/types.h>

// The scan reads windows of this size; consecutive windows overlap by the message start's
// length less one, so a message start is never split between two of them.
static const size_t IMPORT_WINDOW_SIZE = 65536;

CImportingNow::CImportingNow()
{
    assert(!fImporting);
    fImporting = true;
}

CImportingNow::~CImportingNow()
{
    assert(fImporting);
    fImporting = false;
}

bool LoadExternalBlockFile(FILE* fileIn)
{
    const int64_t nStart = GetTimeMillis();
    int nLoaded = 0;
    {
        CAutoFile blkdat(fileIn, STREAM_DISK, CLIENT_VERSION);
        try {
            const MessageStartChars& pchMessageStart = Params().NetMagic();
            const size_t nMagic = sizeof(MessageStartChars);
            std::vector<unsigned char> vchWindow(IMPORT_WINDOW_SIZE);
            // 64 bits: an external file may pass 4 GiB, and a 32-bit position would wrap
            // back to its start and scan it again without end.
            uint64_t nPos = 0;
            bool fEnd = blkdat.IsNull();
            while (!fEnd && blkdat.good()) {
                boost::this_thread::interruption_point();

                // Find the next message start; nPos ends on the size field after it.
                while (true) {
                    if (fseeko(blkdat.Get(), (off_t)nPos, SEEK_SET) != 0) {
                        fEnd = true;
                        break;
                    }
                    const size_t nRead = fread(vchWindow.data(), 1, vchWindow.size(), blkdat.Get());
                    if (nRead <= 8) {
                        fEnd = true;
                        break;
                    }
                    const unsigned char* pFind =
                        (const unsigned char*)memchr(vchWindow.data(), pchMessageStart[0], nRead + 1 - nMagic);
                    if (pFind) {
                        const size_t nOffset = (size_t)(pFind - vchWindow.data());
                        if (memcmp(pFind, pchMessageStart, nMagic) == 0) {
                            nPos += nOffset + nMagic;
                            break;
                        }
                        nPos += nOffset + 1;
                    } else {
                        nPos += vchWindow.size() - nMagic + 1;
                    }
                    boost::this_thread::interruption_point();
                }
                if (fEnd)
                    break;

                if (fseeko(blkdat.Get(), (off_t)nPos, SEEK_SET) != 0)
                    break;
                unsigned int nSize = 0;
                blkdat >> nSize;
                if (nSize > 0 && nSize <= MAX_BLOCK_SIZE) {
                    CBlock block;
                    blkdat >> block;
                    LOCK(cs_main);
                    // A refused block leaves nPos on its size field, so the next scan looks
                    // inside it: a record may start there if this one was cut short.
                    if (ProcessBlock(nullptr, &block)) {
                        nLoaded++;
                        nPos += 4 + nSize;
                    }
                }
            }
        } catch (const std::exception&) {
            LogPrintf("%s() : Deserialize or I/O error caught during load\n", "LoadExternalBlockFile");
        }
    }
    LogPrintf("Loaded %i blocks from external file in %dms\n", nLoaded, GetTimeMillis() - nStart);
    return nLoaded > 0;
}

void ThreadImport(std::vector<boost::filesystem::path> vImportFiles)
{
    RenameThread("quarnel-loadblk");
    CImportingNow imp;

    for (const boost::filesystem::path& path : vImportFiles) {
        FILE* file = fopen(path.string().c_str(), "rb");
        if (file)
            LoadExternalBlockFile(file);
    }

    // Imported once: the rename keeps the next start from reading it again.
    const boost::filesystem::path pathBootstrap = GetDataDir() / "bootstrap.dat";
    boost::system::error_code ec;
    if (boost::filesystem::exists(pathBootstrap, ec)) {
        FILE* file = fopen(pathBootstrap.string().c_str(), "rb");
        if (file) {
            const boost::filesystem::path pathBootstrapOld = GetDataDir() / "bootstrap.dat.old";
            LoadExternalBlockFile(file);
            RenameOver(pathBootstrap, pathBootstrapOld);
        }
    }
}
