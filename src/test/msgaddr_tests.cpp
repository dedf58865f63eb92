// Address messages: the size limit and its score, the time given to addresses with a
// doubtful one, what reaches the address manager, which addresses are relayed and to
// how many peers, "getaddr" answered only to inbound peers with recent addresses, the
// batches the sending step sends, and the daily refresh of our own address.
#include "addrman.h"
#include "chain.h"
#include "checkpoints.h"
#include "msgaddr.h"
#include "msghandler.h"
#include "net.h"
#include "netlocal.h"
#include "test/addrman_test_util.h"
#include "test/log_capture.h"
#include "test/msghandler_test_util.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace msg_test;

namespace {

static_assert(ADDRMAN_TEST_NOW == 1700000000, "the address helpers and this fixture share the clock");

// Address n of these tests, each in a group of its own, so that the address manager has
// room for all of them (n below 2048 is routable).
CAddress Addr(uint32_t n)
{
    return AddrN((n << 16) | 1);
}

class MsgAddrTest : public MsgTestingSetup
{
protected:
    void SetUp() override
    {
        MsgTestingSetup::SetUp();
        SetReachable(NETWORK_IPV4);
    }

    // n addresses from Addr(nFirst), each seen nAge seconds before now.
    static std::vector<CAddress> Addresses(uint32_t nFirst, size_t n, int64_t nAge = 60)
    {
        std::vector<CAddress> vAddr;
        for (size_t i = 0; i < n; i++) {
            CAddress addr = Addr(nFirst + i);
            addr.nTime = (uint32_t)(nNow - nAge);
            vAddr.push_back(addr);
        }
        return vAddr;
    }
    static bool SendAddr(CNode& node, const std::vector<CAddress>& vAddr)
    {
        return Deliver(node, "addr", Payload(PROTOCOL_VERSION, vAddr));
    }
    // The peers (by address) that have addr queued.
    static std::set<std::string> QueuedAt(const std::vector<CNode*>& vPeers, const CAddress& addr)
    {
        std::set<std::string> setPeers;
        for (CNode* pnode : vPeers)
            for (const CAddress& addrQueued : pnode->vAddrToSend)
                if (addrQueued == addr)
                    setPeers.insert(pnode->addr.ToString());
        return setPeers;
    }
    static void SendPass(CNode& node, bool fTrickle)
    {
        LOCK(node.cs_vSend);
        SendMessages(&node, fTrickle);
    }
    static std::vector<std::vector<CAddress>> SentAddr(CNode& node)
    {
        std::vector<std::vector<CAddress>> vvAddr;
        for (const ReceivedMessage& msg : TakeSent(node)) {
            if (msg.strCommand != "addr")
                continue;
            CDataStream ss((const char*)msg.vchPayload.data(), (const char*)msg.vchPayload.data() + msg.vchPayload.size(),
                           STREAM_NETWORK, PROTOCOL_VERSION);
            std::vector<CAddress> vAddr;
            ss >> vAddr;
            vvAddr.push_back(vAddr);
        }
        return vvAddr;
    }
};

TEST_F(MsgAddrTest, ListSizesAndTheGetAddrFlag)
{
    CNode* pnode = AddConnectedPeer("9.9.9.9");
    const size_t nKnown = addrman.size(); // the peer's own address
    {
        LogCapture log;
        EXPECT_TRUE(SendAddr(*pnode, Addresses(0, 1001)));
        EXPECT_TRUE(log.Contains("ERROR: message addr size() = 1001\n"));
        EXPECT_TRUE(log.Contains("Misbehaving: 9.9.9.9:18444 (0 -> 20)\n")) << log.Text();
        EXPECT_TRUE(log.Contains("ProcessMessage(addr, "));
    }
    EXPECT_EQ(addrman.size(), nKnown);
    EXPECT_EQ(pnode->nMisbehavior, 20);

    // A full answer leaves the request open; a shorter one closes it. (The address
    // manager keeps only some of a thousand addresses of one group from one source.)
    pnode->fGetAddr = true;
    EXPECT_TRUE(SendAddr(*pnode, Addresses(0, 1000)));
    EXPECT_TRUE(pnode->fGetAddr);
    EXPECT_GT(addrman.size(), nKnown);
    EXPECT_NE(AddrManSnapshot().Entry(Addr(0)), nullptr);
    EXPECT_TRUE(SendAddr(*pnode, Addresses(1000, 999)));
    EXPECT_FALSE(pnode->fGetAddr);
    EXPECT_EQ(pnode->nMisbehavior, 20);
    EXPECT_FALSE(pnode->fDisconnect);

    // Five 1001-entry lists ban the peer at the default score.
    for (int i = 0; i < 4; i++)
        SendAddr(*pnode, Addresses(0, 1001));
    EXPECT_TRUE(pnode->fDisconnect);
    EXPECT_TRUE(CNode::IsBanned(pnode->addr));

    // A list cut inside a record stores nothing.
    CNode* pnodeCut = AddConnectedPeer("9.9.9.8");
    std::vector<unsigned char> vch = Payload(PROTOCOL_VERSION, Addresses(5000, 3));
    vch.resize(vch.size() - 1);
    const size_t nBefore = addrman.size();
    LogCapture log;
    EXPECT_TRUE(Deliver(*pnodeCut, "addr", vch));
    EXPECT_TRUE(log.Contains("end of data"));
    EXPECT_EQ(addrman.size(), nBefore);
}

TEST_F(MsgAddrTest, DoubtfulTimesBecomeFiveDaysAgo)
{
    CNode* pnode = AddConnectedPeer("9.9.9.9");
    std::vector<CAddress> vAddr = Addresses(0, 5);
    vAddr[0].nTime = 100000000;
    vAddr[1].nTime = 100000001;
    vAddr[2].nTime = nNow + 601;
    vAddr[3].nTime = nNow + 600;
    vAddr[4].nTime = nNow - 3600;
    ASSERT_TRUE(SendAddr(*pnode, vAddr));

    // Stored two hours older than their (mended) time, from the sending peer.
    const int64_t nPenalty = 2 * 60 * 60;
    const int64_t vExpected[] = {nNow - 432000, 100000001, nNow - 432000, nNow + 600, nNow - 3600};
    AddrManSnapshot snapshot;
    for (size_t i = 0; i < vAddr.size(); i++) {
        const CAddrInfo* pinfo = snapshot.Entry(vAddr[i]);
        ASSERT_NE(pinfo, nullptr) << i;
        EXPECT_EQ((int64_t)pinfo->nTime, vExpected[i] - nPenalty) << i;
        EXPECT_EQ(pinfo->addrSource.ToString(), "9.9.9.9");
    }
}

TEST_F(MsgAddrTest, FreshRoutableAddressesGoToTwoPeers)
{
    // The sender is not listed, so every choice falls on one of the listed peers.
    CNode sender(INVALID_SOCKET, AddressOf("9.9.9.9"), "", true);
    Handshake(sender);
    std::vector<CNode*> vPeers;
    for (const char* pszIP : {"2.0.0.1", "2.0.0.2", "2.0.0.3", "2.0.0.4"})
        vPeers.push_back(AddConnectedPeer(pszIP));
    // A peer before its version takes no part.
    CNode* pnodeNew = AddPeer("2.0.0.5");

    struct Case {
        const char* pszName;
        int64_t nAge;
        size_t nList;
        bool fGetAddr;
        const char* pszIP;
        size_t nPeers;
        bool fStored;
    };
    const Case cases[] = {
        {"fresh", 599, 1, false, nullptr, 2, true},
        {"seen too long ago", 601, 1, false, nullptr, 0, true},
        {"ten in a list", 60, 10, false, nullptr, 2, true},
        {"eleven in a list", 60, 11, false, nullptr, 0, true},
        {"answer to our getaddr", 60, 1, true, nullptr, 0, true},
        {"not routable", 60, 1, false, "10.1.2.3", 0, false},
        // Unreachable networks are relayed to one peer and never stored.
        {"unreachable", 60, 1, false, "fd87:d87e:eb43::1", 1, false},
    };
    uint32_t nNext = 0;
    for (const Case& c : cases) {
        // An empty address manager for each case, so that no earlier address takes the
        // slot of the one looked for.
        addrman.Clear();
        std::vector<CAddress> vAddr = Addresses(nNext, c.nList, c.nAge);
        nNext += c.nList;
        if (c.pszIP)
            vAddr[0] = CAddress(CService(c.pszIP, 18444));
        vAddr[0].nTime = (uint32_t)(nNow - c.nAge);
        sender.fGetAddr = c.fGetAddr;
        ASSERT_TRUE(SendAddr(sender, vAddr)) << c.pszName;
        EXPECT_EQ(QueuedAt(vPeers, vAddr[0]).size(), c.nPeers) << c.pszName;
        EXPECT_TRUE(pnodeNew->vAddrToSend.empty()) << c.pszName;
        EXPECT_EQ(AddrManSnapshot().Entry(vAddr[0]) != nullptr, c.fStored) << c.pszName;
    }

    // Within the day the same address goes to the same peers, however often it comes.
    const CAddress addr = Addresses(500, 1)[0];
    ASSERT_TRUE(SendAddr(sender, {addr}));
    const std::set<std::string> setFirst = QueuedAt(vPeers, addr);
    for (CNode* pnode : vPeers)
        pnode->vAddrToSend.clear();
    SetMockTime(nNow + 10);
    std::vector<CAddress> vAgain(1, addr);
    vAgain[0].nTime = nNow + 10;
    ASSERT_TRUE(SendAddr(sender, vAgain));
    EXPECT_EQ(QueuedAt(vPeers, addr), setFirst);
}

TEST_F(MsgAddrTest, TheSenderKnowsWhatItSent)
{
    // Listed and chosen, the sender is skipped: it knows the address.
    CNode* pnodeA = AddConnectedPeer("2.0.0.1");
    CNode* pnodeB = AddConnectedPeer("2.0.0.2");
    ASSERT_TRUE(SendAddr(*pnodeA, Addresses(0, 1, 60)));
    EXPECT_TRUE(pnodeA->vAddrToSend.empty());
    EXPECT_EQ(pnodeB->vAddrToSend.size(), 1u);

    // The only peer: nothing relayed, still stored.
    ResetNetForTests();
    CNode* pnodeOnly = AddConnectedPeer("2.0.0.3");
    ASSERT_TRUE(SendAddr(*pnodeOnly, Addresses(1, 1, 60)));
    EXPECT_TRUE(pnodeOnly->vAddrToSend.empty());
    EXPECT_NE(AddrManSnapshot().Entry(Addr(1)), nullptr);
}

TEST_F(MsgAddrTest, OneShotPeerEndsWithItsFirstAddr)
{
    CNode* pnode = AddConnectedPeer("9.9.9.9");
    pnode->fOneShot = true;
    ASSERT_TRUE(SendAddr(*pnode, Addresses(0, 3)));
    EXPECT_TRUE(pnode->fDisconnect);
}

TEST_F(MsgAddrTest, GetAddrAnsweredOnlyToInboundPeersWithRecentAddresses)
{
    CNode* pnodeIn = AddConnectedPeer("9.9.9.9", /*fInbound=*/true);
    CNode* pnodeOut = AddConnectedPeer("9.9.9.8", /*fInbound=*/false);
    // One address per group, so that the address manager keeps nearly all of them.
    const CNetAddr source = Addr(3000);
    for (uint32_t i = 0; i < 400; i++) {
        CAddress addr = Addr(i);
        addr.nTime = (uint32_t)(nNow - (i < 200 ? 1 : 8) * 24 * 60 * 60);
        addrman.Add(addr, source);
    }
    const CAddress addrQueued = Addr(50000);

    pnodeOut->PushAddress(addrQueued);
    ASSERT_TRUE(Deliver(*pnodeOut, "getaddr"));
    ASSERT_EQ(pnodeOut->vAddrToSend.size(), 1u);

    pnodeIn->PushAddress(addrQueued);
    ASSERT_TRUE(Deliver(*pnodeIn, "getaddr"));
    // About 23% of 400, only those seen within the last seven days.
    EXPECT_GT(pnodeIn->vAddrToSend.size(), 20u);
    EXPECT_LE(pnodeIn->vAddrToSend.size(), 92u);
    for (const CAddress& addr : pnodeIn->vAddrToSend) {
        EXPECT_FALSE(addr == addrQueued);
        EXPECT_GT((int64_t)addr.nTime, nNow - 7 * 24 * 60 * 60);
    }
    // Nothing leaves before the peer's trickle pass.
    SendPass(*pnodeIn, false);
    EXPECT_TRUE(SentAddr(*pnodeIn).empty());
    SendPass(*pnodeIn, true);
    const std::vector<std::vector<CAddress>> vvSent = SentAddr(*pnodeIn);
    ASSERT_EQ(vvSent.size(), 1u);
    EXPECT_GT(vvSent[0].size(), 20u);
}

TEST_F(MsgAddrTest, QueuedAddressesGoOutInBatchesOnTheTricklePass)
{
    CNode* pnode = AddConnectedPeer("9.9.9.9");
    for (const CAddress& addr : Addresses(0, 2500))
        pnode->PushAddress(addr);
    SendPass(*pnode, false);
    EXPECT_TRUE(SentAddr(*pnode).empty());
    EXPECT_EQ(pnode->vAddrToSend.size(), 2500u);

    SendPass(*pnode, true);
    const std::vector<std::vector<CAddress>> vvSent = SentAddr(*pnode);
    ASSERT_EQ(vvSent.size(), 3u);
    EXPECT_EQ(vvSent[0].size(), 1000u);
    EXPECT_EQ(vvSent[1].size(), 1000u);
    EXPECT_EQ(vvSent[2].size(), 500u);
    EXPECT_TRUE(vvSent[2].back() == Addr(2499));
    EXPECT_EQ(vvSent[0][0].nTime, (uint32_t)(nNow - 60)); // with their times
    EXPECT_TRUE(pnode->vAddrToSend.empty());

    // What it knows now is not sent again.
    pnode->vAddrToSend = Addresses(2499, 2);
    SendPass(*pnode, true);
    const std::vector<std::vector<CAddress>> vvAgain = SentAddr(*pnode);
    ASSERT_EQ(vvAgain.size(), 1u);
    ASSERT_EQ(vvAgain[0].size(), 1u);
    EXPECT_TRUE(vvAgain[0][0] == Addr(2500));
}

TEST_F(MsgAddrTest, OwnAddressRefreshedDaily)
{
    // Out of the initial download: the test network has no checkpoints, and the tip is
    // recent.
    SelectParams(CChainParams::TEST_NETWORK);
    CBlockIndex indexTip;
    indexTip.nTime = (unsigned int)nNow;
    {
        LOCK(cs_main);
        pindexBest = &indexTip;
    }
    const int nBestHeightSaved = nBestHeight;
    {
        LOCK(cs_main);
        nBestHeight = 0;
    }
    ResetInitialBlockDownloadForTests();
    ASSERT_FALSE(IsInitialBlockDownload());
    const CService addrLocal("8.8.4.4", GetListenPort());
    ASSERT_TRUE(AddLocal(addrLocal, ADDR_SCORE_MANUAL));

    CNode* pnodeA = AddConnectedPeer("9.9.9.9");
    CNode* pnodeB = AddConnectedPeer("9.9.9.8");
    const CAddress addrKnown = Addr(7);
    pnodeA->setAddrKnown.insert(addrKnown);
    auto Queued = [&](CNode* pnode) { return QueuedAt({pnode}, CAddress(addrLocal)).size(); };

    // While another thread holds the peer list, the refresh waits.
    WhileHeldElsewhere(cs_vNodes, [&] { SendPass(*pnodeA, false); });
    EXPECT_EQ(Queued(pnodeA) + Queued(pnodeB), 0u);

    // Every peer hears of us; the first time, what peers know stays.
    SendPass(*pnodeA, false);
    EXPECT_EQ(Queued(pnodeA), 1u);
    EXPECT_EQ(Queued(pnodeB), 1u);
    EXPECT_EQ(pnodeA->setAddrKnown.count(addrKnown), 1u);
    pnodeA->vAddrToSend.clear();
    pnodeB->vAddrToSend.clear();

    SetMockTime(nNow + 24 * 60 * 60);
    SendPass(*pnodeB, false);
    EXPECT_EQ(Queued(pnodeA) + Queued(pnodeB), 0u);

    // A day later again, and what peers know is forgotten.
    SetMockTime(nNow + 24 * 60 * 60 + 1);
    indexTip.nTime = (unsigned int)(nNow + 24 * 60 * 60);
    SendPass(*pnodeB, false);
    EXPECT_EQ(Queued(pnodeA), 1u);
    EXPECT_EQ(Queued(pnodeB), 1u);
    EXPECT_EQ(pnodeA->setAddrKnown.count(addrKnown), 0u);

    {
        LOCK(cs_main);
        pindexBest = nullptr;
        nBestHeight = nBestHeightSaved;
    }
    ResetInitialBlockDownloadForTests();
}

} // namespace
