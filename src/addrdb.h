// peers.dat: the address manager kept across restarts in the network's data directory.
//
// Layout: the network's 4-byte message start, the address manager's body (addrman.h),
// and the double SHA-256 of everything before it (32 bytes). A file is written under a
// temporary name in the same directory and renamed over the old one, so a crash while
// writing leaves the previous file whole. Neither operation throws: every problem is
// logged through error() and reported as false.
#ifndef QUARNEL_ADDRDB_H
#define QUARNEL_ADDRDB_H

#include <boost/filesystem/path.hpp>

class CAddrMan;

class CAddrDB
{
public:
    // The file "peers.dat" in GetDataDir(), fixed when the object is made.
    CAddrDB();

    // Holds the manager's lock only while its body is copied into memory.
    bool Write(const CAddrMan& addr);
    // Reads the file into addr. On any failure addr is left empty and consistent.
    bool Read(CAddrMan& addr);

    const boost::filesystem::path& GetPath() const { return pathAddr; }

private:
    boost::filesystem::path pathAddr;
};

#endif // QUARNEL_ADDRDB_H
