// The address manager: keyed bucket hashes, adding, promotion to the tried table and its
// collisions, staleness and chances, selection, getaddr samples, and a long replayable
// randomized run that checks every invariant of the tables.
#include "addrman.h"

#include "hash.h"
#include "random.h"
#include "test/addrman_test_util.h"
#include "test/log_capture.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

const int64_t nNow = ADDRMAN_TEST_NOW;

CNetAddr V4(const std::string& str)
{
    struct in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, str.c_str(), &a), 1) << str;
    return CNetAddr(a);
}

CAddress Addr(const std::string& str, unsigned short nPort = 7867, uint32_t nTime = nNow - 100)
{
    CAddress addr(CService(V4(str), nPort));
    addr.nTime = nTime;
    return addr;
}

// A manager whose random draws replay from a seed and whose key is fixed, with its
// tables open to inspection.
class TestAddrMan : public CAddrMan
{
public:
    explicit TestAddrMan(uint32_t nSeed = 42) : rng(nSeed)
    {
        LOCK(cs);
        nBucketKey = uint256(0x5eedULL);
        nBucketKey.begin()[31] = 0x9a;
    }

    uint256 Key() const
    {
        LOCK(cs);
        return nBucketKey;
    }
    int NewCount() const
    {
        LOCK(cs);
        return nNew;
    }
    int TriedCount() const
    {
        LOCK(cs);
        return nTried;
    }
    // A copy of the entry for addr's IP; false when absent.
    bool GetInfo(const CNetAddr& addr, CAddrInfo& info)
    {
        LOCK(cs);
        CAddrInfo* pinfo = Find(addr);
        if (!pinfo)
            return false;
        info = *pinfo;
        return true;
    }
    void SetInfo(const CNetAddr& addr, const std::function<void(CAddrInfo&)>& f)
    {
        LOCK(cs);
        CAddrInfo* pinfo = Find(addr);
        ASSERT_NE(pinfo, nullptr);
        f(*pinfo);
    }
    int TriedSlot(int nBucket, int nPos) const
    {
        LOCK(cs);
        return vvTried[nBucket][nPos];
    }
    int IdOf(const CNetAddr& addr)
    {
        LOCK(cs);
        int nId = -1;
        Find(addr, &nId);
        return nId;
    }

    std::mt19937 rng;

protected:
    int RandomInt(int nMax) override { return nMax <= 1 ? 0 : std::uniform_int_distribution<int>(0, nMax - 1)(rng); }
};

// Double SHA-256 of the bytes, first 8 digest bytes little-endian.
uint64_t Low64(const std::vector<unsigned char>& vch)
{
    const uint256 h = Hash(vch.begin(), vch.end());
    uint64_t n = 0;
    for (int i = 7; i >= 0; i--)
        n = (n << 8) | h.begin()[i];
    return n;
}

void Append(std::vector<unsigned char>& v, const std::vector<unsigned char>& w)
{
    v.insert(v.end(), w.begin(), w.end());
}

void AppendLE(std::vector<unsigned char>& v, uint64_t n, int nBytes)
{
    for (int i = 0; i < nBytes; i++)
        v.push_back((n >> (8 * i)) & 0xff);
}

// A byte vector as serialized: its length (all below 253 here), then the bytes.
std::vector<unsigned char> Counted(const std::vector<unsigned char>& w)
{
    std::vector<unsigned char> v(1, (unsigned char)w.size());
    Append(v, w);
    return v;
}

class AddrManTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMockTime(nNow);
        seed_insecure_rand(true);
    }
    void TearDown() override { SetMockTime(0); }
};

} // namespace

TEST_F(AddrManTest, KeyedBucketHashesFollowTheirByteLayouts)
{
    TestAddrMan addrman;
    const uint256 key = addrman.Key();
    const std::vector<unsigned char> vchKey(key.begin(), key.end());

    const CAddrInfo info(Addr("250.1.2.3", 7867), V4("99.88.1.1"));
    const std::vector<unsigned char> vchAddrKey = info.GetKey();
    ASSERT_EQ(vchAddrKey.size(), 18u);

    std::vector<unsigned char> v = vchKey;
    Append(v, Counted(vchAddrKey));
    const uint64_t h1 = Low64(v);
    v = vchKey;
    Append(v, Counted(info.GetGroup()));
    AppendLE(v, h1 % 8, 8);
    const int nTriedBucket = Low64(v) % 256;
    EXPECT_EQ(info.GetTriedBucket(key), nTriedBucket);

    const std::vector<unsigned char> vchSourceGroup = V4("5.6.7.8").GetGroup();
    v = vchKey;
    Append(v, Counted(info.GetGroup()));
    Append(v, Counted(vchSourceGroup));
    const uint64_t h1New = Low64(v);
    v = vchKey;
    Append(v, Counted(vchSourceGroup));
    AppendLE(v, h1New % 64, 8);
    const int nNewBucket = Low64(v) % 1024;
    EXPECT_EQ(info.GetNewBucket(key, V4("5.6.7.8")), nNewBucket);

    // Without a source the entry's own source is used.
    EXPECT_EQ(info.GetNewBucket(key), info.GetNewBucket(key, V4("99.88.1.1")));

    for (bool fNew : {true, false}) {
        v = vchKey;
        v.push_back(fNew ? 'N' : 'K');
        AppendLE(v, 777, 4);
        Append(v, Counted(vchAddrKey));
        EXPECT_EQ(info.GetBucketPosition(key, fNew, 777), (int)(Low64(v) % 64));
    }

    // Another key gives other places.
    uint256 key2 = key;
    key2.begin()[0] ^= 1;
    int nSame = 0;
    for (uint32_t n = 0; n < 64; n++) {
        const CAddrInfo i(AddrN(n * 65536), V4("5.6.7.8"));
        nSame += i.GetNewBucket(key, V4("5.6.7.8")) == i.GetNewBucket(key2, V4("5.6.7.8"));
    }
    EXPECT_LT(nSame, 4);
}

TEST_F(AddrManTest, GroupsReachOnlyAFewBuckets)
{
    const uint256 key = TestAddrMan().Key();
    // One address group (a /16) spreads over at most 8 tried buckets.
    std::set<int> setTried;
    for (uint32_t n = 0; n < 2000; n++)
        setTried.insert(CAddrInfo(AddrN(n), V4("5.6.7.8")).GetTriedBucket(key));
    EXPECT_LE(setTried.size(), 8u);
    EXPECT_GE(setTried.size(), 6u);

    // Addresses from one source group reach at most 64 new buckets.
    std::set<int> setNew;
    for (uint32_t n = 0; n < 4000; n++)
        setNew.insert(CAddrInfo(AddrN(n * 65536 + n), V4("5.6.7.8")).GetNewBucket(key));
    EXPECT_LE(setNew.size(), 64u);
    EXPECT_GE(setNew.size(), 56u);

    // One address reported by many source groups reaches many new buckets.
    std::set<int> setBySource;
    for (uint32_t n = 0; n < 500; n++)
        setBySource.insert(CAddrInfo(AddrN(1), AddrN(n * 65536)).GetNewBucket(key));
    EXPECT_GT(setBySource.size(), 64u);
}

TEST_F(AddrManTest, AddNewAndKnownAddresses)
{
    TestAddrMan addrman;
    const CNetAddr source = V4("252.5.1.1");

    EXPECT_FALSE(addrman.Add(Addr("10.0.0.1"), source));
    EXPECT_EQ(addrman.size(), 0u);

    const std::string strLog = WithDebugLog("addrman", [&] { EXPECT_TRUE(addrman.Add(Addr("250.1.1.1"), source)); });
    EXPECT_NE(strLog.find("Added 250.1.1.1:7867 from 252.5.1.1: 0 tried, 1 new\n"), std::string::npos) << strLog;
    EXPECT_EQ(addrman.size(), 1u);
    EXPECT_EQ(addrman.NewCount(), 1);

    // The same IP on another port is the same entry; the stored port stays.
    EXPECT_FALSE(addrman.Add(Addr("250.1.1.1", 9999), source));
    EXPECT_EQ(addrman.size(), 1u);
    EXPECT_EQ(addrman.NewCount(), 1);
    CAddrInfo info;
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
    EXPECT_EQ(info.GetPort(), 7867);
    EXPECT_EQ(info.addrSource, source);
    EXPECT_EQ(addrman.CheckInvariants(), "");

    // A penalty sets a new entry's time back, never below 0.
    ASSERT_TRUE(addrman.Add(Addr("250.1.1.2", 7867, 1000), source, 5000));
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.2"), info));
    EXPECT_EQ(info.nTime, 0u);

    // The vector form counts what it created.
    const std::string strLog2 = WithDebugLog("addrman", [&] {
        EXPECT_TRUE(addrman.Add({Addr("250.2.1.1"), Addr("10.1.1.1"), Addr("250.1.1.1"), Addr("250.3.1.1")}, source));
        EXPECT_FALSE(addrman.Add({Addr("10.2.2.2")}, source));
    });
    EXPECT_NE(strLog2.find("Added 2 addresses from 252.5.1.1: 0 tried, 4 new\n"), std::string::npos) << strLog2;
    EXPECT_EQ(addrman.CheckInvariants(), "");
}

TEST_F(AddrManTest, KnownAddressTimesAndServices)
{
    struct Case {
        uint32_t nStored;
        uint32_t nGiven;
        int64_t nPenalty;
        uint32_t nWant;
    };
    const uint32_t nRecent = nNow - 600;         // under a day old: interval one hour
    const uint32_t nOld = nNow - 3 * 24 * 3600;  // older: interval one day
    const Case cases[] = {
        {nRecent - 3600, nRecent, 0, nRecent - 3600},        // exactly the interval: unchanged
        {nRecent - 3601, nRecent, 0, nRecent},               // beyond it: raised
        {nRecent - 3700, nRecent, 200, nRecent - 3700},      // the penalty counts against it
        {nRecent - 3900, nRecent, 200, nRecent - 200},       // raised to the time less the penalty
        {nOld - 86400, nOld, 0, nOld - 86400},
        {nOld - 86401, nOld, 0, nOld},
        {nOld - 7200, nOld, 0, nOld - 7200},                 // an hour is not enough for an old time
        {nRecent, 0, 0, nRecent},                            // a time of 0 changes nothing
    };
    for (const Case& c : cases) {
        TestAddrMan addrman;
        const CNetAddr source = V4("252.5.1.1");
        ASSERT_TRUE(addrman.Add(Addr("250.1.1.1", 7867, c.nStored), source));
        CAddress given = Addr("250.1.1.1", 7867, c.nGiven);
        given.nServices = 4;
        addrman.Add(given, source, c.nPenalty);
        CAddrInfo info;
        ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
        EXPECT_EQ(info.nTime, c.nWant) << c.nStored << " " << c.nGiven;
        // Services always merge.
        EXPECT_EQ(info.nServices, (uint64_t)(NODE_NETWORK | 4));
    }
}

TEST_F(AddrManTest, FurtherReferencesAreEverHarderToGet)
{
    TestAddrMan addrman;
    // The same address with ever newer times from many source groups.
    ASSERT_TRUE(addrman.Add(Addr("250.1.1.1", 7867, nNow - 100000), V4("1.1.1.1")));
    for (uint32_t n = 0; n < 2000; n++)
        addrman.Add(Addr("250.1.1.1", 7867, nNow - 99999 + n), AddrN(n * 65536 + 1));
    CAddrInfo info;
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
    EXPECT_GT(info.nRefCount, 1);
    EXPECT_LE(info.nRefCount, ADDRMAN_NEW_BUCKETS_PER_ADDRESS);
    EXPECT_EQ(addrman.CheckInvariants(), "");
}

TEST_F(AddrManTest, GoodMovesToTried)
{
    TestAddrMan addrman;
    const CNetAddr source = V4("252.5.1.1");
    ASSERT_TRUE(addrman.Add(Addr("250.1.1.1"), source));

    // Unknown addresses, and the known IP on another port, change nothing.
    addrman.Good(CService(V4("250.9.9.9"), 7867), nNow);
    addrman.Good(CService(V4("250.1.1.1"), 7868), nNow);
    EXPECT_EQ(addrman.TriedCount(), 0);
    CAddrInfo info;
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
    EXPECT_EQ(info.nLastGood, 0);

    addrman.Attempt(CService(V4("250.1.1.1"), 7867), nNow - 50);
    const std::string strLog =
        WithDebugLog("addrman", [&] { addrman.Good(CService(V4("250.1.1.1"), 7867), nNow - 10); });
    EXPECT_NE(strLog.find("Moving 250.1.1.1:7867 to tried\n"), std::string::npos) << strLog;
    EXPECT_EQ(addrman.NewCount(), 0);
    EXPECT_EQ(addrman.TriedCount(), 1);
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
    EXPECT_TRUE(info.fInTried);
    EXPECT_EQ(info.nLastGood, nNow - 10);
    EXPECT_EQ(info.nLastTried, nNow - 10);
    EXPECT_EQ(info.nTime, (uint32_t)(nNow - 10));
    EXPECT_EQ(info.nTries, 0);
    EXPECT_EQ(addrman.CheckInvariants(), "");

    // A second Good only refreshes the times.
    const std::string strLog2 = WithDebugLog("addrman", [&] { addrman.Good(CService(V4("250.1.1.1"), 7867), nNow); });
    EXPECT_EQ(strLog2.find("Moving"), std::string::npos);
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
    EXPECT_EQ(info.nLastGood, nNow);
    EXPECT_EQ(addrman.TriedCount(), 1);

    // Attempts and connections.
    addrman.Attempt(CService(V4("250.1.1.1"), 7868), nNow); // another port: ignored
    addrman.Attempt(CService(V4("250.1.1.1"), 7867), nNow + 5);
    addrman.Attempt(CService(V4("250.1.1.1"), 7867), nNow + 6);
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
    EXPECT_EQ(info.nTries, 2);
    EXPECT_EQ(info.nLastTried, nNow + 6);
    addrman.Connected(CService(V4("250.1.1.1"), 7867), nNow + 1200);
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
    EXPECT_EQ(info.nTime, (uint32_t)nNow); // not more than 20 minutes
    addrman.Connected(CService(V4("250.1.1.1"), 7867), nNow + 1201);
    ASSERT_TRUE(addrman.GetInfo(V4("250.1.1.1"), info));
    EXPECT_EQ(info.nTime, (uint32_t)(nNow + 1201));
}

TEST_F(AddrManTest, TriedCollisionSendsTheOccupantBack)
{
    TestAddrMan addrman;
    const uint256 key = addrman.Key();
    const CNetAddr source = V4("252.5.1.1");
    // Two addresses of one group whose tried places coincide.
    const CAddrInfo first(AddrN(0), source);
    const int nBucket = first.GetTriedBucket(key);
    const int nPos = first.GetBucketPosition(key, false, nBucket);
    const CAddress second = FindSlotCollider(key, source, false);
    ASSERT_TRUE(second.IsValid());

    ASSERT_TRUE(addrman.Add(AddrN(0), source));
    ASSERT_TRUE(addrman.Add(second, source));
    addrman.Good(AddrN(0), nNow);
    EXPECT_EQ(addrman.TriedSlot(nBucket, nPos), addrman.IdOf(AddrN(0)));
    addrman.Good(second, nNow);
    EXPECT_EQ(addrman.TriedSlot(nBucket, nPos), addrman.IdOf(second));

    // The first is back in the new table, in the slot its own source selects.
    CAddrInfo info;
    ASSERT_TRUE(addrman.GetInfo(AddrN(0), info));
    EXPECT_FALSE(info.fInTried);
    EXPECT_EQ(info.nRefCount, 1);
    EXPECT_EQ(addrman.TriedCount(), 1);
    EXPECT_EQ(addrman.NewCount(), 1);
    EXPECT_EQ(addrman.CheckInvariants(), "");
}

TEST_F(AddrManTest, TerribleEntries)
{
    struct Case {
        std::string strWhat;
        int64_t nLastTried;
        int64_t nTimeAgo; // nTime = now - this; a value of nNow gives nTime 0
        int64_t nLastGood;
        int nTries;
        bool fTerrible;
    };
    const Case cases[] = {
        {"fresh", 0, 100, 0, 0, false},
        {"tried 30 s ago, never seen", nNow - 30, nNow, 0, 5, false},
        {"time 0", 0, nNow, 0, 0, true},
        {"time 601 s ahead", 0, -601, 0, 0, true},
        {"time 600 s ahead", 0, -600, 0, 0, false},
        {"not seen for 30 days and a second", 0, 2592001, 0, 0, true},
        {"not seen for exactly 30 days", 0, 2592000, 0, 0, false},
        {"never connected, 3 attempts", nNow - 100, 100, 0, 3, true},
        {"never connected, 2 attempts", nNow - 100, 100, 0, 2, false},
        {"10 failures, last success 8 days ago", nNow - 100, 100, nNow - 8 * 86400, 10, true},
        {"9 failures, last success 8 days ago", nNow - 100, 100, nNow - 8 * 86400, 9, false},
        {"10 failures, last success 6 days ago", nNow - 100, 100, nNow - 6 * 86400, 10, false},
    };
    for (const Case& c : cases) {
        CAddrInfo info(Addr("250.1.1.1"), V4("252.5.1.1"));
        info.nLastTried = c.nLastTried;
        info.nTime = (uint32_t)(nNow - c.nTimeAgo);
        info.nLastGood = c.nLastGood;
        info.nTries = c.nTries;
        EXPECT_EQ(info.IsTerrible(nNow), c.fTerrible) << c.strWhat;
    }
}

TEST_F(AddrManTest, Chances)
{
    CAddrInfo info(Addr("250.1.1.1"), V4("252.5.1.1"));
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), 1.0);
    info.nLastTried = nNow - 599;
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), 0.01);
    info.nLastTried = nNow - 600;
    info.nTries = 3;
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), std::pow(0.66, 3));
    info.nTries = 20;
    info.nLastTried = nNow - 1;
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), std::pow(0.66, 8) * 0.01);
}

TEST_F(AddrManTest, SelectFollowsTablesAndChances)
{
    {
        TestAddrMan addrman;
        const CAddress empty = addrman.Select();
        EXPECT_EQ((const CService&)empty, CService());
        EXPECT_EQ(empty.nTime, 100000000u);
    }

    // Only new entries, then only tried entries: always from the table that has them.
    TestAddrMan addrman;
    ASSERT_TRUE(addrman.Add(Addr("250.1.1.1"), V4("252.5.1.1")));
    for (int i = 0; i < 20; i++)
        EXPECT_EQ((const CService&)addrman.Select(), (const CService&)Addr("250.1.1.1"));
    addrman.Good(Addr("250.1.1.1"), nNow - 3600);
    ASSERT_EQ(addrman.NewCount(), 0);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ((const CService&)addrman.Select(), (const CService&)Addr("250.1.1.1"));

    // With both tables filled each is chosen about half the time. (Many entries each,
    // so the walk over empty slots stays short.)
    TestAddrMan both;
    for (uint32_t n = 0; n < 400; n++)
        both.Add(AddrN(n * 65536 + 1), V4("252.5.1.1"));
    for (uint32_t n = 0; n < 400; n += 2)
        both.Good(AddrN(n * 65536 + 1), nNow - 3600);
    ASSERT_GT(both.TriedCount(), 150);
    ASSERT_GT(both.NewCount(), 150);
    const int nDraws = 2000;
    int nTriedPicks = 0;
    for (int i = 0; i < nDraws; i++) {
        CAddrInfo info;
        ASSERT_TRUE(both.GetInfo(both.Select(), info));
        nTriedPicks += info.fInTried;
    }
    EXPECT_NEAR(nTriedPicks, nDraws / 2, nDraws / 10);

    // Entries tried within ten minutes have 1/100 of the chance of fresh ones. With the
    // acceptance factor growing by 1.2 per rejection they win about 1 % of the draws when
    // they hold half the table.
    TestAddrMan chances;
    for (uint32_t n = 0; n < 400; n++)
        chances.Add(AddrN(n * 65536 + 1), V4("252.5.1.1"));
    std::set<CService> setLow;
    for (uint32_t n = 0; n < 400; n += 2) {
        chances.Attempt(AddrN(n * 65536 + 1), nNow - 10);
        setLow.insert(AddrN(n * 65536 + 1));
    }
    int nLowPicks = 0;
    for (int i = 0; i < nDraws; i++)
        nLowPicks += setLow.count(chances.Select());
    EXPECT_GT(nLowPicks, 0);
    EXPECT_LT(nLowPicks, nDraws * 4 / 100);

    // Equal chances share about equally.
    for (uint32_t n = 1; n < 400; n += 2)
        chances.Attempt(AddrN(n * 65536 + 1), nNow - 10);
    nLowPicks = 0;
    for (int i = 0; i < nDraws; i++)
        nLowPicks += setLow.count(chances.Select());
    EXPECT_NEAR(nLowPicks, nDraws / 2, nDraws / 10);
}

TEST_F(AddrManTest, GetAddrSamplesWithoutTerribleEntries)
{
    TestAddrMan addrman;
    for (uint32_t n = 0; n < 100; n++)
        addrman.Add(AddrN(n * 256 * 256 + n), AddrN(n * 65536 * 7));
    const size_t nEntries = addrman.size();
    ASSERT_GT(nEntries, 90u);
    std::vector<CAddress> vAddr = addrman.GetAddr();
    EXPECT_EQ(vAddr.size(), 23 * nEntries / 100);
    std::set<CService> setSeen(vAddr.begin(), vAddr.end());
    EXPECT_EQ(setSeen.size(), vAddr.size());

    // Make every other entry terrible: none of those is returned.
    for (uint32_t n = 0; n < 100; n += 2) {
        if (addrman.IdOf(AddrN(n * 256 * 256 + n)) >= 0)
            addrman.SetInfo(AddrN(n * 256 * 256 + n), [](CAddrInfo& info) { info.nTime = 0; });
    }
    vAddr = addrman.GetAddr();
    EXPECT_LE(vAddr.size(), 23 * nEntries / 100);
    for (const CAddress& addr : vAddr)
        EXPECT_NE(addr.nTime, 0u);
    EXPECT_EQ(addrman.size(), nEntries); // skipped, not removed
    EXPECT_EQ(addrman.CheckInvariants(), "");

    TestAddrMan big;
    for (uint32_t n = 0; n < 20000; n++)
        big.Add(AddrN(n * 251), AddrN(n % 64 * 65536));
    ASSERT_GT(big.size(), 11000u);
    EXPECT_EQ(big.GetAddr().size(), 2500u);
}

TEST_F(AddrManTest, RandomizedRunKeepsEveryInvariant)
{
    // A replayable run: the manager's draws, the operations and the fast generator all
    // come from fixed seeds. Few address groups and sources, so buckets fill, slots are
    // contested and tried places collide.
    TestAddrMan addrman(20240601);
    std::mt19937 rng(7);
    auto Draw = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    auto RandomAddr = [&]() {
        CAddress addr = AddrN(Draw(6) * 65536 + Draw(3000), 7867 + Draw(2));
        addr.nTime = nNow - Draw(40 * 86400);
        if (Draw(50) == 0)
            addr.nTime = 0;
        addr.nServices = Draw(4);
        return addr;
    };

    const int nOps = 100000;
    int nGoodMoves = 0;
    for (int i = 0; i < nOps; i++) {
        const uint32_t nOp = Draw(1000);
        if (nOp < 700) {
            addrman.Add(RandomAddr(), AddrN(Draw(20) * 65536 + 1), Draw(3) == 0 ? Draw(7200) : 0);
        } else if (nOp < 710) {
            std::vector<CAddress> vAddr;
            for (int j = 0; j < 10; j++)
                vAddr.push_back(RandomAddr());
            addrman.Add(vAddr, AddrN(Draw(20) * 65536 + 1));
        } else if (nOp < 725) {
            const CAddress addr = addrman.Select();
            const int nTriedBefore = addrman.TriedCount();
            addrman.Good(addr, nNow - Draw(86400));
            nGoodMoves += addrman.TriedCount() != nTriedBefore;
        } else if (nOp < 850) {
            addrman.Attempt(addrman.Select(), nNow - Draw(3600));
        } else if (nOp < 950) {
            addrman.Connected(RandomAddr(), nNow - Draw(3600));
        } else if (nOp < 999) {
            const CAddress addr = addrman.Select();
            ASSERT_TRUE(addrman.size() == 0 || addr.IsRoutable());
        } else {
            const std::vector<CAddress> vAddr = addrman.GetAddr();
            ASSERT_LE(vAddr.size(), 23 * addrman.size() / 100 + 1);
        }
        if (i % 5000 == 4999) {
            ASSERT_EQ(addrman.CheckInvariants(), "") << "after operation " << i;
        }
    }
    EXPECT_EQ(addrman.CheckInvariants(), "");
    EXPECT_GT(addrman.TriedCount(), 100);
    EXPECT_GT(addrman.NewCount(), 1000);
    EXPECT_GT(nGoodMoves, 100);

    // What it serializes reads back into a consistent manager with the same body.
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << addrman;
    const std::string strBody = ss.str();
    TestAddrMan loaded;
    ss >> loaded;
    EXPECT_EQ(loaded.CheckInvariants(), "");
    EXPECT_EQ(loaded.size(), addrman.size());
    CDataStream ss2(STREAM_DISK, CLIENT_VERSION);
    ss2 << loaded;
    EXPECT_EQ(ss2.str(), strBody);
}
