// The node's own addresses: scores, the best address for a peer, the announced record,
// self-advertisement, and the limited and reachable switches.
#include "netlocal.h"

#include "chainparams.h"
#include "net.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "util.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

CService Serv(const std::string& str, unsigned short nPort = 7867)
{
    CService addr;
    EXPECT_TRUE(LookupNumeric(str.c_str(), addr, nPort)) << str;
    return addr;
}

class LocalAddressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetLocalAddressesForTests();
        fNoListenSaved = fNoListen;
        fNoListen = false;
        SetMockTime(1700000000);
    }
    void TearDown() override
    {
        ResetLocalAddressesForTests();
        fNoListen = fNoListenSaved;
        mapArgs.erase("-port");
        SetMockTime(0);
    }

    bool fNoListenSaved = false;
};

} // namespace

TEST_F(LocalAddressTest, AddLocalRefusesWhatPeersCannotUse)
{
    EXPECT_FALSE(AddLocal(Serv("192.168.1.5"), ADDR_SCORE_MANUAL));
    EXPECT_FALSE(AddLocal(Serv("127.0.0.1"), ADDR_SCORE_MANUAL));

    fDiscover = false;
    EXPECT_FALSE(AddLocal(Serv("1.2.3.4"), ADDR_SCORE_UPNP));
    EXPECT_TRUE(AddLocal(Serv("1.2.3.4"), ADDR_SCORE_MANUAL));
    fDiscover = true;

    SetLimited(NETWORK_IPV6);
    EXPECT_FALSE(AddLocal(Serv("2a01::1"), ADDR_SCORE_MANUAL));
    EXPECT_FALSE(IsLocal(Serv("2a01::1")));

    LogCapture log;
    EXPECT_TRUE(AddLocal(Serv("5.6.7.8", 9000), ADDR_SCORE_BIND));
    EXPECT_TRUE(log.Contains("AddLocal(5.6.7.8:9000,2)\n")) << log.Text();
    // Accepting an address makes its network reachable.
    EXPECT_TRUE(IsReachable(Serv("9.9.9.9")));
}

TEST_F(LocalAddressTest, ScoresGrowWithConfirmation)
{
    const CService addr = Serv("1.2.3.4", 7000);
    ASSERT_TRUE(AddLocal(addr, 1));
    EXPECT_EQ(GetnScore(addr), 1);
    ASSERT_TRUE(AddLocal(addr, 2));
    EXPECT_EQ(GetnScore(addr), 3);
    EXPECT_TRUE(AddLocal(addr, 1)); // accepted, but the entry is left alone
    EXPECT_EQ(GetnScore(addr), 3);
    ASSERT_TRUE(AddLocal(CService(addr, 7001), 3));
    EXPECT_EQ(GetnScore(addr), 4);

    // The port is ignored as a key; the last accepted port is kept.
    EXPECT_EQ(GetnScore(CService(addr, 1)), 4);
    EXPECT_TRUE(IsLocal(CService(addr, 1)));
    {
        LOCK(cs_mapLocalHost);
        ASSERT_EQ(mapLocalHost.size(), 1u);
        EXPECT_EQ(mapLocalHost.begin()->second.nLocalPort, 7001);
    }

    EXPECT_FALSE(SeenLocal(Serv("4.3.2.1")));
    EXPECT_EQ(GetnScore(Serv("4.3.2.1")), 0);
    EXPECT_FALSE(IsLocal(Serv("4.3.2.1")));
    EXPECT_TRUE(SeenLocal(addr));
    EXPECT_EQ(GetnScore(addr), 5);
    {
        LOCK(cs_mapLocalHost);
        EXPECT_EQ(mapLocalHost.size(), 1u);
    }

    // The form without a port takes the listening port.
    mapArgs["-port"] = "7444";
    EXPECT_EQ(GetListenPort(), 7444);
    ASSERT_TRUE(AddLocal((CNetAddr)Serv("8.8.4.4"), 1));
    {
        LOCK(cs_mapLocalHost);
        EXPECT_EQ(mapLocalHost[Serv("8.8.4.4")].nLocalPort, 7444);
    }
    mapArgs.erase("-port");
    EXPECT_EQ(GetListenPort(), Params().DefaultPeerPort());
}

TEST_F(LocalAddressTest, BestLocalAddressForAPeer)
{
    CService out;
    EXPECT_FALSE(GetLocal(out, nullptr));

    ASSERT_TRUE(AddLocal(Serv("1.2.3.4", 7001), 1));
    ASSERT_TRUE(AddLocal(Serv("2a01::5", 7002), 4));
    const CNetAddr peer6 = Serv("2a02::9");
    const CNetAddr peer4 = Serv("9.9.9.9");
    ASSERT_TRUE(GetLocal(out, &peer6));
    EXPECT_EQ(out, Serv("2a01::5", 7002)); // reachability 5 against 4
    ASSERT_TRUE(GetLocal(out, &peer4));
    EXPECT_EQ(out, Serv("1.2.3.4", 7001)); // 4 against 1

    // Equal reachability: the higher score wins; on a complete tie the lowest address.
    ASSERT_TRUE(AddLocal(Serv("1.2.3.5", 7003), 1));
    ASSERT_TRUE(GetLocal(out, &peer4));
    EXPECT_EQ(out, Serv("1.2.3.4", 7001));
    ASSERT_TRUE(SeenLocal(Serv("1.2.3.5")));
    ASSERT_TRUE(GetLocal(out, &peer4));
    EXPECT_EQ(out, Serv("1.2.3.5", 7003));

    fNoListen = true;
    EXPECT_FALSE(GetLocal(out, &peer4));
}

TEST_F(LocalAddressTest, AnnouncedRecord)
{
    // Nothing local: 0.0.0.0 on the listen port, with our services and the adjusted time.
    CAddress rec = GetLocalAddress(nullptr);
    EXPECT_EQ(rec.ToString(), "0.0.0.0:" + std::to_string(GetListenPort()));
    EXPECT_EQ(rec.nServices, nLocalServices);
    EXPECT_EQ(rec.nServices, (uint64_t)NODE_NETWORK);
    EXPECT_EQ(rec.nTime, 1700000000u);

    ASSERT_TRUE(AddLocal(Serv("1.2.3.4", 7001), 1));
    rec = GetLocalAddress(nullptr);
    EXPECT_EQ(rec.ToString(), "1.2.3.4:7001");

    fNoListen = true;
    rec = GetLocalAddress(nullptr);
    EXPECT_EQ(rec.ToString(), "0.0.0.0:" + std::to_string(GetListenPort()));
}

TEST_F(LocalAddressTest, LimitedAndReachable)
{
    SetLimited(NETWORK_UNROUTABLE, true);
    EXPECT_FALSE(IsLimited(NETWORK_UNROUTABLE));

    SetReachable(NETWORK_IPV6, true);
    EXPECT_TRUE(IsReachable(Serv("1.2.3.4")));
    EXPECT_TRUE(IsReachable(Serv("2a01::1")));
    SetReachable(NETWORK_IPV4, false);
    SetReachable(NETWORK_IPV6, false);
    EXPECT_FALSE(IsReachable(Serv("1.2.3.4"))); // IPv6 off leaves IPv4 as it was
    SetReachable(NETWORK_IPV4, true);
    SetReachable(NETWORK_IPV6, false);
    EXPECT_TRUE(IsReachable(Serv("1.2.3.4")));

    SetLimited(NETWORK_IPV4, true);
    EXPECT_TRUE(IsLimited(NETWORK_IPV4));
    EXPECT_TRUE(IsLimited(Serv("1.2.3.4")));
    EXPECT_FALSE(IsReachable(Serv("1.2.3.4"))); // reachable but limited
    SetLimited(NETWORK_IPV4, false);
    EXPECT_TRUE(IsReachable(Serv("1.2.3.4")));
}

TEST_F(LocalAddressTest, AdvertizeLocal)
{
    CNode node(INVALID_SOCKET, CAddress(Serv("9.9.9.9")));
    ASSERT_TRUE(AddLocal(Serv("1.2.3.4", 7001), ADDR_SCORE_MANUAL));

    // Not before the handshake.
    AdvertizeLocal(&node);
    EXPECT_TRUE(node.vAddrToSend.empty());

    node.fHandshakeDone = true;
    // The peer's view of us is not good (not routable): our own address goes out.
    node.addrLocal = Serv("10.0.0.1", 5);
    EXPECT_FALSE(IsPeerAddrLocalGood(&node));
    AdvertizeLocal(&node);
    ASSERT_EQ(node.vAddrToSend.size(), 1u);
    EXPECT_EQ(node.vAddrToSend[0].ToString(), "1.2.3.4:7001");
    EXPECT_EQ(node.vAddrToSend[0].nServices, nLocalServices);

    // A good view replaces our address now and then (half the time at this score); the
    // port stays ours.
    node.addrLocal = Serv("5.5.5.5", 5);
    EXPECT_TRUE(IsPeerAddrLocalGood(&node));
    int nPeerView = 0;
    for (int i = 0; i < 200; i++) {
        node.vAddrToSend.clear();
        AdvertizeLocal(&node);
        ASSERT_EQ(node.vAddrToSend.size(), 1u);
        if (node.vAddrToSend[0].ToString() == "5.5.5.5:7001")
            nPeerView++;
        else
            EXPECT_EQ(node.vAddrToSend[0].ToString(), "1.2.3.4:7001");
    }
    EXPECT_GT(nPeerView, 50);
    EXPECT_LT(nPeerView, 150);

    // Without a local address of our own the peer's view is taken every time.
    ResetLocalAddressesForTests();
    node.vAddrToSend.clear();
    AdvertizeLocal(&node);
    ASSERT_EQ(node.vAddrToSend.size(), 1u);
    EXPECT_EQ(node.vAddrToSend[0].ToString(), "5.5.5.5:" + std::to_string(GetListenPort()));

    // A view on a limited network, or discovery off, is not adopted; nothing routable
    // is left to announce.
    SetLimited(NETWORK_IPV4, true);
    EXPECT_FALSE(IsPeerAddrLocalGood(&node));
    SetLimited(NETWORK_IPV4, false);
    fDiscover = false;
    EXPECT_FALSE(IsPeerAddrLocalGood(&node));
    node.vAddrToSend.clear();
    AdvertizeLocal(&node);
    EXPECT_TRUE(node.vAddrToSend.empty());
    fDiscover = true;

    // A node that does not listen announces nothing.
    fNoListen = true;
    AdvertizeLocal(&node);
    EXPECT_TRUE(node.vAddrToSend.empty());
}
