// peers.dat: the exact layout and checksum, a write that replaces the old file only by a
// rename, and every refused file leaving an empty, consistent manager.
#include "addrdb.h"

#include "addrman.h"
#include "chainparams.h"
#include "hash.h"
#include "test/addrman_test_util.h"
#include "test/chain_test_util.h"
#include "test/log_capture.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

const int64_t nNow = ADDRMAN_TEST_NOW;

CNetAddr Source(uint32_t n)
{
    return AddrN(0xF00000 + n * 65536); // 1.240.0.0 and up
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream f(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& str)
{
    std::ofstream f(path.string(), std::ios::binary | std::ios::trunc);
    f.write(str.data(), str.size());
}

std::string Body(const CAddrMan& addrman)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << addrman;
    return ss.str();
}

std::string Magic(const CChainParams& params)
{
    return std::string((const char*)params.NetMagic(), 4);
}

// A complete file: magic, body and the checksum over both.
std::string File(const std::string& strBody, const std::string& strMagic = Magic(Params()))
{
    const std::string str = strMagic + strBody;
    const uint256 hash = Hash(str.begin(), str.end());
    return str + std::string((const char*)hash.begin(), 32);
}

// Builds a body field by field.
class BodyBuilder
{
public:
    BodyBuilder(int nVersionByte, int nKeySize, int nNew, int nTried, int nBuckets)
    {
        ss << (unsigned char)nVersionByte << (unsigned char)nKeySize;
        for (int i = 0; i < nKeySize; i++)
            ss << (unsigned char)(i + 1);
        ss << nNew << nTried << nBuckets;
    }
    // The key written by the constructor (with 32 bytes).
    static uint256 Key()
    {
        uint256 key;
        for (int i = 0; i < 32; i++)
            key.begin()[i] = (unsigned char)(i + 1);
        return key;
    }
    BodyBuilder& Entry(const CAddress& addr, const CNetAddr& source)
    {
        ss << CAddrInfo(addr, source);
        return *this;
    }
    BodyBuilder& Int(int n)
    {
        ss << n;
        return *this;
    }
    // Empty bucket lists for buckets [nFrom, nTo).
    BodyBuilder& EmptyBuckets(int nFrom, int nTo)
    {
        for (int b = nFrom; b < nTo; b++)
            ss << (int)0;
        return *this;
    }
    std::string str() const { return ss.str(); }

private:
    CDataStream ss{STREAM_DISK, CLIENT_VERSION};
};

class AddrDBTest : public chain_test::ChainTestingSetup
{
protected:
    void SetUp() override
    {
        ChainTestingSetup::SetUp();
        SetMockTime(nNow);
    }

    fs::path PeersDat() const { return GetDataDir() / "peers.dat"; }

    // Temporary files left in the data directory.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> v;
        for (fs::directory_iterator it(GetDataDir()); it != fs::directory_iterator(); ++it) {
            const std::string strName = it->path().filename().string();
            if (strName.rfind("peers.dat.", 0) == 0)
                v.push_back(strName);
        }
        return v;
    }

    // A manager with new and tried entries from several sources.
    static void Fill(CAddrMan& addrman, int nCount = 300)
    {
        for (int n = 0; n < nCount; n++)
            addrman.Add(AddrN(n * 4099), Source(n % 7));
        for (int n = 0; n < nCount; n += 5)
            addrman.Good(AddrN(n * 4099), nNow - 50);
    }

    // Reads what is on disk, expecting success and a consistent manager; returns the
    // "addrman" log.
    std::string ReadLogged(CAddrMan& addrman)
    {
        const std::string strLog = WithDebugLog("addrman", [&] { EXPECT_TRUE(CAddrDB().Read(addrman)); });
        EXPECT_EQ(addrman.CheckInvariants(), "");
        return strLog;
    }

    // Reads what is on disk into a filled manager; returns the log.
    std::string ReadExpectingFailure(const std::string& strWhat)
    {
        CAddrMan addrman;
        Fill(addrman, 30);
        LogCapture log;
        EXPECT_FALSE(CAddrDB().Read(addrman)) << strWhat;
        EXPECT_EQ(addrman.size(), 0u) << strWhat;
        EXPECT_EQ(addrman.CheckInvariants(), "") << strWhat;
        // Still usable.
        EXPECT_TRUE(addrman.Add(AddrN(5), Source(1))) << strWhat;
        EXPECT_EQ(addrman.CheckInvariants(), "") << strWhat;
        return log.Text();
    }
};

} // namespace

TEST_F(AddrDBTest, WrittenFileReadsBackTheSameTables)
{
    CAddrMan addrman;
    Fill(addrman);
    ASSERT_GT(addrman.size(), 250u);
    ASSERT_TRUE(CAddrDB().Write(addrman));
    EXPECT_TRUE(Leftovers().empty());

    CAddrMan loaded;
    ASSERT_TRUE(CAddrDB().Read(loaded));
    EXPECT_EQ(loaded.CheckInvariants(), "");
    EXPECT_EQ(loaded.size(), addrman.size());
    // Same key, entries, tried slots and new-table references: the same body.
    EXPECT_EQ(Body(loaded), Body(addrman));

    // An empty manager round-trips too.
    CAddrMan empty;
    ASSERT_TRUE(CAddrDB().Write(empty));
    ASSERT_TRUE(CAddrDB().Read(loaded));
    EXPECT_EQ(loaded.size(), 0u);
    EXPECT_EQ(Body(loaded), Body(empty));
}

TEST_F(AddrDBTest, ExactLayout)
{
    CAddrMan addrman;
    CAddress addr = AddrN(0x0a0b0c); // 1.10.11.12
    addr.nServices = 0x0102;
    addr.nTime = 0x61626364;
    ASSERT_TRUE(addrman.Add(addr, Source(3)));
    ASSERT_TRUE(addrman.Add(AddrN(0x200000), Source(3)));
    addrman.Good(AddrN(0x200000), 0x11223344);

    ASSERT_TRUE(CAddrDB().Write(addrman));
    const std::string strFile = ReadAll(PeersDat());
    const size_t nEntry = 62;
    ASSERT_EQ(strFile.size(), 4 + 1 + 1 + 32 + 4 + 4 + 4 + 2 * nEntry + 1024 * 4 + 4 + 32);

    EXPECT_EQ(strFile.substr(0, 4), Magic(Params()));
    EXPECT_EQ(HexStr(strFile.substr(4, 2)), "0120");
    // Counts: one new, one tried, then 1024 XOR 2^30.
    EXPECT_EQ(HexStr(strFile.substr(38, 12)), "01000000" "01000000" "00040040");
    // The new entry: stream version 160100, time, services, address, port big-endian,
    // source, last success, attempts.
    EXPECT_EQ(HexStr(strFile.substr(50, nEntry)), "64710200" "64636261" "0201000000000000"
                                                  "00000000000000000000ffff010a0b0c" "1ebb"
                                                  "00000000000000000000ffff01f30000" "0000000000000000" "00000000");
    // The tried entry records its success.
    EXPECT_EQ(HexStr(strFile.substr(50 + nEntry + 4 + 4 + 8 + 18 + 16, 12)), "4433221100000000" "00000000");
    // The bucket lists: one list holds index 0, all others are empty.
    const std::string strLists = strFile.substr(50 + 2 * nEntry, 1024 * 4 + 4);
    EXPECT_EQ(strLists.find(std::string("\x01\0\0\0\0\0\0\0", 8)) % 4, 0u);
    EXPECT_EQ(std::count(strLists.begin(), strLists.end(), '\0'), (long)(1024 * 4 + 4 - 1));
    // The checksum covers magic and body.
    const uint256 hash = Hash(strFile.begin(), strFile.end() - 32);
    EXPECT_EQ(strFile.substr(strFile.size() - 32), std::string((const char*)hash.begin(), 32));
}

TEST_F(AddrDBTest, WriteReplacesTheOldFileOnlyByRename)
{
    CAddrMan addrman;
    Fill(addrman, 20);
    ASSERT_TRUE(CAddrDB().Write(addrman));
    const std::string strOld = ReadAll(PeersDat());
    // A second name for the old file: a write in place would change it too.
    fs::create_hard_link(PeersDat(), GetDataDir() / "old.dat");

    addrman.Add(AddrN(999999), Source(1));
    ASSERT_TRUE(CAddrDB().Write(addrman));
    EXPECT_EQ(ReadAll(GetDataDir() / "old.dat"), strOld);
    EXPECT_NE(ReadAll(PeersDat()), strOld);
    EXPECT_TRUE(Leftovers().empty());

    // A rename that fails leaves no temporary file behind.
    fs::remove(PeersDat());
    fs::create_directories(PeersDat() / "in-the-way");
    LogCapture log;
    EXPECT_FALSE(CAddrDB().Write(addrman));
    EXPECT_TRUE(log.Contains("ERROR: CAddrman::Write() : Rename-into-place failed\n")) << log.Text();
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(AddrDBTest, RefusedFilesLeaveAnEmptyManager)
{
    CAddrMan good;
    Fill(good, 20);
    const std::string strBody = Body(good);
    const std::string strTest = File(strBody);

    // A file of the other test network.
    SelectParams(CChainParams::TEST_NETWORK);
    const std::string strOtherMagic = Magic(Params());
    SelectParams(CChainParams::REGTEST_NETWORK);
    ASSERT_NE(strOtherMagic, Magic(Params()));

    struct Case {
        std::string strWhat;
        std::string strFile; // "" = no file
        std::string strError;
    };
    std::string strFlipped = strTest;
    strFlipped[strFlipped.size() / 2] ^= 0x40;
    std::string strFlippedSum = strTest;
    strFlippedSum[strFlippedSum.size() - 1] ^= 1;
    const std::string strIO = "CAddrman::Read() : I/O error or stream data corrupted";
    const std::vector<Case> cases = {
        {"missing", "", "CAddrman::Read() : open failed"},
        {"byte changed", strFlipped, "CAddrman::Read() : checksum mismatch; data corrupted"},
        {"checksum changed", strFlippedSum, "CAddrman::Read() : checksum mismatch; data corrupted"},
        {"other network", File(strBody, strOtherMagic), "CAddrman::Read() : invalid network magic number"},
        {"10 bytes", strTest.substr(0, 10), "CAddrman::Read() 2 : I/O error or stream data corrupted"},
        {"empty", std::string(), "CAddrman::Read() 2 : I/O error or stream data corrupted"},
        {"key size 31", File(BodyBuilder(1, 31, 0, 0, 1024 ^ (1 << 30)).EmptyBuckets(0, 1024).str()), strIO},
        {"negative new count", File(BodyBuilder(1, 32, -1, 0, 1024 ^ (1 << 30)).EmptyBuckets(0, 1024).str()), strIO},
        {"new count beyond the table", File(BodyBuilder(1, 32, 65537, 0, 1024 ^ (1 << 30)).str()), strIO},
        {"huge new count", File(BodyBuilder(1, 32, 0x7fffffff, 0, 1024 ^ (1 << 30)).str()), strIO},
        {"negative tried count", File(BodyBuilder(1, 32, 0, -5, 1024 ^ (1 << 30)).EmptyBuckets(0, 1024).str()), strIO},
        {"tried count beyond the table", File(BodyBuilder(1, 32, 0, 16385, 1024 ^ (1 << 30)).str()), strIO},
        {"negative bucket count", File(BodyBuilder(1, 32, 0, 0, -7 ^ (1 << 30)).str()), strIO},
        {"bucket list longer than a bucket", File(BodyBuilder(1, 32, 0, 0, 1024 ^ (1 << 30)).Int(65).str()), strIO},
        {"negative bucket list", File(BodyBuilder(1, 32, 0, 0, 1024 ^ (1 << 30)).Int(-1).str()), strIO},
        {"fewer entries than counted",
         File(BodyBuilder(1, 32, 3, 0, 1024 ^ (1 << 30)).Entry(AddrN(1), Source(1)).str()), strIO},
        {"bucket lists cut short",
         File(BodyBuilder(1, 32, 1, 0, 1024 ^ (1 << 30)).Entry(AddrN(1), Source(1)).EmptyBuckets(0, 500).str()), strIO},
        {"body cut short", File(strBody.substr(0, strBody.size() - 1)), strIO},
    };
    for (const Case& c : cases) {
        fs::remove(PeersDat());
        if (!c.strFile.empty() || c.strWhat == "empty")
            WriteAll(PeersDat(), c.strFile);
        const std::string strLog = ReadExpectingFailure(c.strWhat);
        EXPECT_NE(strLog.find("ERROR: " + c.strError + "\n"), std::string::npos) << c.strWhat << "\n" << strLog;
    }
}

TEST_F(AddrDBTest, OtherLayoutsArePlacedAnew)
{
    const uint256 key = BodyBuilder::Key();
    // Two new entries that their own source places into one slot, and a third apart.
    const CNetAddr src = Source(2);
    const CAddress collider = FindSlotCollider(key, src, true);
    ASSERT_TRUE(collider.IsValid());

    struct Layout {
        int nVersion;
        int nBuckets;
    };
    for (const Layout& layout : {Layout{0, 1024}, Layout{1, 1000}, Layout{7, 1024}}) {
        // Any format but 1 stores the bucket count XOR 2^30.
        BodyBuilder body(layout.nVersion, 32, 3, 0, layout.nVersion == 0 ? layout.nBuckets : layout.nBuckets ^ (1 << 30));
        body.Entry(AddrN(0), src).Entry(collider, src).Entry(AddrN(0x300000), src);
        // The bucket lists name slots that would be wrong; they are read and ignored.
        for (int b = 0; b < layout.nBuckets; b++) {
            if (b == 3)
                body.Int(3).Int(0).Int(1).Int(2);
            else
                body.Int(0);
        }
        WriteAll(PeersDat(), File(body.str()));

        CAddrMan addrman;
        const std::string strLog = ReadLogged(addrman);
        EXPECT_EQ(addrman.size(), 2u) << layout.nVersion << " " << layout.nBuckets;
        EXPECT_NE(strLog.find("addrman lost 1 new and 0 tried addresses due to collisions\n"), std::string::npos) << strLog;
    }
}

TEST_F(AddrDBTest, CollidingTriedRecordsKeepTheFirst)
{
    const CAddress collider = FindSlotCollider(BodyBuilder::Key(), Source(1), false);
    ASSERT_TRUE(collider.IsValid());

    BodyBuilder body(1, 32, 0, 3, 1024 ^ (1 << 30));
    // The third repeats the first's address: dropped as well.
    body.Entry(AddrN(0), Source(1)).Entry(collider, Source(1)).Entry(AddrN(0, 9), Source(1)).EmptyBuckets(0, 1024);
    WriteAll(PeersDat(), File(body.str()));

    CAddrMan addrman;
    const std::string strLog = ReadLogged(addrman);
    ASSERT_EQ(addrman.size(), 1u);
    EXPECT_EQ((const CService&)addrman.Select(), (const CService&)AddrN(0));
    EXPECT_NE(strLog.find("addrman lost 0 new and 2 tried addresses due to collisions\n"), std::string::npos) << strLog;
}

TEST_F(AddrDBTest, BucketListIndexesOutOfRangeAreIgnored)
{
    // Entry 0 is listed in bucket 5 only (wherever its own source would put it), next to
    // an index equal to the count and a negative one; entry 1 is listed nowhere valid.
    BodyBuilder body(1, 32, 2, 0, 1024 ^ (1 << 30));
    body.Entry(AddrN(0), Source(1)).Entry(AddrN(0x400000), Source(1));
    for (int b = 0; b < 1024; b++) {
        if (b == 5)
            body.Int(3).Int(2).Int(0).Int(-1);
        else if (b == 6)
            body.Int(1).Int(-2);
        else
            body.Int(0);
    }
    WriteAll(PeersDat(), File(body.str()));

    CAddrMan addrman;
    const std::string strLog = ReadLogged(addrman);
    ASSERT_EQ(addrman.size(), 1u);
    EXPECT_EQ((const CService&)addrman.Select(), (const CService&)AddrN(0));
    EXPECT_NE(strLog.find("addrman lost 1 new and 0 tried addresses due to collisions\n"), std::string::npos) << strLog;

    // Written back, entry 0 sits in bucket 5 at its own position there.
    const std::string strOut = Body(addrman);
    const size_t nListsAt = 2 + 32 + 12 + 62;
    EXPECT_EQ(HexStr(strOut.substr(nListsAt + 5 * 4, 12)), "01000000" "00000000" "00000000");
}
