// Importing blocks from files of block records (the -loadblock files and a
// "bootstrap.dat" in the data directory) on a thread of their own. Every block goes
// through ProcessBlock as if a peer had sent it, with no peer to ask for a missing
// parent; fImporting (blockaccept.h) tells the rest of the node that an import runs.
#ifndef QUARNEL_BLOCKIMPORT_H
#define QUARNEL_BLOCKIMPORT_H

#include <cstdio>
#include <vector>

#include <boost/filesystem/path.hpp>

// Holds fImporting set for its lifetime. Only the import thread makes one, and never two
// at once: the constructor asserts the flag is clear, the destructor that it is set.
class CImportingNow
{
public:
    CImportingNow();
    ~CImportingNow();
    CImportingNow(const CImportingNow&) = delete;
    CImportingNow& operator=(const CImportingNow&) = delete;
};

// Imports the blocks of one file of block records, with any bytes between records; takes
// fileIn over and closes it (a null handle imports nothing). True when ProcessBlock took
// at least one block. A record that cannot be read or decoded ends the file with a log
// line, keeping the blocks before it. Takes cs_main around each block only; a pending
// thread interruption is raised from it.
bool LoadExternalBlockFile(FILE* fileIn);

// The import thread's body, named "quarnel-loadblk": the given files in order (one that
// cannot be opened is skipped), then the network's "bootstrap.dat", which is renamed to
// "bootstrap.dat.old" afterwards whatever it held. An interruption ends it at once,
// leaving "bootstrap.dat" in place.
void ThreadImport(std::vector<boost::filesystem::path> vImportFiles);

#endif // QUARNEL_BLOCKIMPORT_H
