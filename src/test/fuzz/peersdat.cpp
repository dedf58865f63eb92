// The file peers.dat read into the address manager at start-up. An input is either the
// whole file (first byte odd), so the checksum and network tests are reached, or the
// manager's body (first byte even), which the target frames with the network's magic and
// a correct checksum so that every input reaches the body's reader. Whatever the file
// holds, the manager must come out consistent, keep working, and survive its own
// peers.dat form.
#include "test/fuzz/fuzz.h"

#include "addrdb.h"
#include "addrman.h"
#include "chainparams.h"
#include "hash.h"
#include "netbase.h"
#include "serialize.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include <boost/filesystem.hpp>

#include <arpa/inet.h>

#include <cstdio>
#include <ios>

namespace {

void Init()
{
    boost::filesystem::create_directories(GetDataDir());
    SetMockTime(1700000000);
}

void WriteFile(const boost::filesystem::path& path, const std::vector<unsigned char>& vch)
{
    FILE* file = fopen(path.string().c_str(), "wb");
    if (!file)
        fuzz::Fail(__FILE__, __LINE__, "cannot write " + path.string());
    if (!vch.empty() && fwrite(vch.data(), 1, vch.size(), file) != vch.size())
        fuzz::Fail(__FILE__, __LINE__, "cannot write " + path.string());
    fclose(file);
}

void CheckConsistent(const CAddrMan& addrman)
{
    const std::string strBroken = addrman.CheckInvariants();
    if (!strBroken.empty())
        fuzz::Fail(__FILE__, __LINE__, "address manager inconsistent: " + strBroken);
}

} // namespace

FUZZ_TARGET_INIT(peersdat, Init)
{
    if (size == 0)
        return;
    std::vector<unsigned char> vchFile(data + 1, data + size);
    if ((data[0] & 1) == 0) {
        std::vector<unsigned char> vchFramed(Params().NetMagic(), Params().NetMagic() + 4);
        vchFramed.insert(vchFramed.end(), vchFile.begin(), vchFile.end());
        const uint256 hash = Hash(vchFramed.begin(), vchFramed.end());
        vchFramed.insert(vchFramed.end(), hash.begin(), hash.end());
        vchFile.swap(vchFramed);
    }
    CAddrDB adb;
    WriteFile(adb.GetPath(), vchFile);

    CAddrMan addrman;
    const bool fRead = adb.Read(addrman);
    CheckConsistent(addrman);
    if (!fRead) {
        FUZZ_CHECK(addrman.size() == 0);
        return;
    }

    // The manager at work: what the outbound-connection thread and the address messages
    // do with it.
    const int64_t nNow = GetAdjustedTime();
    for (int i = 0; i < 4 && addrman.size() > 0; i++) {
        const CAddress addr = addrman.Select();
        addrman.Attempt(addr, nNow);
        if (i & 1)
            addrman.Good(addr, nNow);
        else
            addrman.Connected(addr, nNow);
    }
    (void)addrman.GetAddr();
    struct in_addr ipSource, ip;
    inet_pton(AF_INET, "1.2.3.4", &ipSource);
    inet_pton(AF_INET, "5.6.7.8", &ip);
    addrman.Add(CAddress(CService(ip, 7867)), CNetAddr(ipSource), 7200);
    CheckConsistent(addrman);

    // Written and read back: the same number of addresses.
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << addrman;
    CAddrMan addrmanAgain;
    ss >> addrmanAgain;
    CheckConsistent(addrmanAgain);
    FUZZ_CHECK(addrmanAgain.size() == addrman.size());
}
