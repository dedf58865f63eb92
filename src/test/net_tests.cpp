// The connection manager: the peer object (inventory, requests, misbehaviour, bans,
// statistics), framing of outgoing and incoming messages, and the socket, message and
// connection threads run inside the test process against loopback sockets of the
// test's own. Nothing leaves the machine: peers are on 127.0.0.1, an address the node
// might pick from the address manager is an onion address reachable only through a
// proxy that the test itself plays, and no name is ever resolved.
#include "addrdb.h"
#include "addrman.h"
#include "chain.h"
#include "chainparams.h"
#include "hash.h"
#include "net.h"
#include "netlocal.h"
#include "protocol.h"
#include "random.h"
#include "serialize.h"
#include "test/chain_test_util.h"
#include "test/log_capture.h"
#include "test/net_test_util.h"
#include "ui_interface.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace net_test;

namespace {

CAddress AddressOf(const char* pszIP, unsigned short nPort = 7867)
{
    struct in_addr ip;
    EXPECT_EQ(inet_pton(AF_INET, pszIP, &ip), 1);
    return CAddress(CService(ip, nPort));
}

CAddress LoopbackAddress(unsigned short nPort)
{
    return AddressOf("127.0.0.1", nPort);
}

std::vector<unsigned char> Bytes(const std::string& str)
{
    return std::vector<unsigned char>(str.begin(), str.end());
}

void WriteLE32Test(unsigned char* p, uint32_t n)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(n >> (8 * i));
}

// Reads what the socket pair's other end received so far.
std::vector<unsigned char> ReadAvailable(int fd)
{
    std::vector<unsigned char> vch(1 << 16);
    const ssize_t n = recv(fd, vch.data(), vch.size(), MSG_DONTWAIT);
    vch.resize(n > 0 ? (size_t)n : 0);
    return vch;
}

// Whether another thread could take the lock now (the lock is recursive, so the
// calling thread always could).
bool LockFreeForOthers(CCriticalSection& cs)
{
    bool fFree = false;
    std::thread([&] {
        TRY_LOCK(cs, lock);
        fFree = lock;
    }).join();
    return fFree;
}

// The names of this process's threads that begin with "quarnel-", in creation order
// (thread ids grow as threads are made).
std::vector<std::string> NodeThreadsByAge()
{
    std::vector<std::pair<long, std::string>> vThreads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return {};
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string strName;
        std::getline(file, strName);
        if (strName.rfind("quarnel-", 0) == 0)
            vThreads.emplace_back(atol(entry->d_name), strName);
    }
    closedir(dir);
    std::sort(vThreads.begin(), vThreads.end());
    std::vector<std::string> vNames;
    for (const auto& thread : vThreads)
        vNames.push_back(thread.second);
    return vNames;
}

//
// Sets and maps with bounds
//

TEST(NetMruSetTest, ForgetsTheOldestBeyondItsSize)
{
    mruset<int> set(3);
    EXPECT_TRUE(set.insert(1));
    EXPECT_TRUE(set.insert(2));
    EXPECT_TRUE(set.insert(3));
    // Known already: nothing changes, its age neither.
    EXPECT_FALSE(set.insert(1));
    EXPECT_TRUE(set.insert(4));
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(1), 0u);
    for (int i : {2, 3, 4})
        EXPECT_EQ(set.count(i), 1u) << i;

    // A smaller bound forgets the oldest at once; 0 is no bound.
    set.max_size(1);
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.count(4), 1u);
    mruset<int> setUnbounded(0);
    for (int i = 0; i < 10000; i++)
        setUnbounded.insert(i);
    EXPECT_EQ(setUnbounded.size(), 10000u);

    // A peer's known addresses: 5000, by address and port only.
    mruset<CAddress> setAddr(MAX_ADDR_KNOWN);
    for (unsigned int i = 0; i <= MAX_ADDR_KNOWN; i++)
        setAddr.insert(AddressOf("1.2.3.4", 1000 + i));
    EXPECT_EQ(setAddr.size(), MAX_ADDR_KNOWN);
    EXPECT_EQ(setAddr.count(AddressOf("1.2.3.4", 1000)), 0u);
    CAddress addrOtherTime = AddressOf("1.2.3.4", 1001);
    addrOtherTime.nTime = 12345;
    addrOtherTime.nServices = 0;
    EXPECT_EQ(setAddr.count(addrOtherTime), 1u);
}

TEST(NetLimitedMapTest, ForgetsTheSmallestValue)
{
    limitedmap<int, int64_t> map(3);
    map.set(1, 100);
    map.set(2, 50);
    map.set(3, 200);
    map.set(2, 300); // updated, now the newest
    map.set(4, 250); // forgets 1 (100)
    int64_t n = 0;
    EXPECT_FALSE(map.get(1, n));
    EXPECT_TRUE(map.get(2, n));
    EXPECT_EQ(n, 300);
    EXPECT_EQ(map.size(), 3u);
    map.erase(3);
    map.erase(99);
    EXPECT_EQ(map.size(), 2u);
    map.set(5, 1);
    map.set(6, 2); // forgets 5 (1), the smallest
    EXPECT_EQ(map.count(5), 0u);
    EXPECT_EQ(map.count(6), 1u);
    EXPECT_EQ(map.count(4), 1u);
}

//
// Incoming messages
//

class NetReceiveTest : public ::testing::Test
{
protected:
    void SetUp() override { SelectParams(CChainParams::MAIN_NETWORK); }
};

TEST_F(NetReceiveTest, ByteAtATimeAndTwoMessagesInOneRead)
{
    std::vector<unsigned char> vchPing(8, 0x42);
    std::vector<unsigned char> vchInv = ParseHex("01" "02000000" "0101010101010101010101010101010101010101010101010101010101010101");
    std::vector<unsigned char> vchStream = Frame("ping", vchPing);
    const std::vector<unsigned char> vchVerack = Frame("verack", {});
    const std::vector<unsigned char> vchInvMsg = Frame("inv", vchInv);
    vchStream.insert(vchStream.end(), vchVerack.begin(), vchVerack.end());
    vchStream.insert(vchStream.end(), vchInvMsg.begin(), vchInvMsg.end());

    // Chunkings: one byte at a time, all at once, and cuts inside a header and a payload.
    const std::vector<std::vector<size_t>> vChunkings = {
        std::vector<size_t>(vchStream.size(), 1),
        {vchStream.size()},
        {10, 30, 30, vchStream.size() - 70},
        {32, 24, vchStream.size() - 56},
    };
    for (const std::vector<size_t>& vChunks : vChunkings) {
        CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
        size_t nPos = 0;
        for (size_t nChunk : vChunks) {
            ASSERT_TRUE(node.ReceiveMsgBytes((const char*)&vchStream[nPos], nChunk));
            nPos += nChunk;
        }
        ASSERT_EQ(node.vRecvMsg.size(), 3u) << vChunks.size();
        const char* pszCommands[] = {"ping", "verack", "inv"};
        const std::vector<unsigned char>* pvchPayloads[] = {&vchPing, nullptr, &vchInv};
        for (int i = 0; i < 3; i++) {
            const CNetMessage& msg = node.vRecvMsg[i];
            EXPECT_TRUE(msg.IsComplete());
            EXPECT_EQ(msg.hdr.GetCommand(), pszCommands[i]);
            EXPECT_NE(msg.nRecvTimeMicros, 0);
            const std::string strPayload = pvchPayloads[i] ? std::string(pvchPayloads[i]->begin(), pvchPayloads[i]->end()) : "";
            EXPECT_EQ(msg.ssPayload.str(), strPayload);
            EXPECT_EQ(msg.ssPayload.GetVersion(), INIT_PROTO_VERSION);
        }
    }

    // A message without its last byte waits, and the next read completes it.
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    ASSERT_TRUE(node.ReceiveMsgBytes((const char*)vchVerack.data(), 23));
    ASSERT_EQ(node.vRecvMsg.size(), 1u);
    EXPECT_FALSE(node.vRecvMsg[0].IsComplete());
    EXPECT_EQ(node.vRecvMsg[0].nRecvTimeMicros, 0);
    ASSERT_TRUE(node.ReceiveMsgBytes((const char*)&vchVerack[23], 1));
    EXPECT_TRUE(node.vRecvMsg[0].IsComplete());
    EXPECT_TRUE(node.ReceiveMsgBytes(nullptr, 0));
    EXPECT_EQ(node.vRecvMsg.size(), 1u);
}

TEST_F(NetReceiveTest, SizeLimitAndPayloadGrowth)
{
    // The largest payload a header may state is accepted, one byte more refused.
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    std::vector<unsigned char> vchHeader = Frame("block", {});
    WriteLE32Test(&vchHeader[16], 33554432);
    ASSERT_TRUE(node.ReceiveMsgBytes((const char*)vchHeader.data(), 24));
    ASSERT_EQ(node.vRecvMsg.size(), 1u);
    EXPECT_TRUE(node.vRecvMsg[0].fInData);
    EXPECT_EQ(node.vRecvMsg[0].ssPayload.size(), 0u);

    // The payload buffer grows 256 KiB ahead of what arrived, never beyond the size.
    const std::vector<char> vchData(1000, 'x');
    ASSERT_TRUE(node.ReceiveMsgBytes(vchData.data(), vchData.size()));
    EXPECT_EQ(node.vRecvMsg[0].ssPayload.size(), 1000u + 262144u);
    EXPECT_EQ(node.GetTotalRecvSize(), 1000u + 262144u + 24u);
    EXPECT_EQ(node.vRecvMsg[0].nPayloadPos, 1000u);

    CNode nodeSmall(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    WriteLE32Test(&vchHeader[16], 1500);
    ASSERT_TRUE(nodeSmall.ReceiveMsgBytes((const char*)vchHeader.data(), 24));
    ASSERT_TRUE(nodeSmall.ReceiveMsgBytes(vchData.data(), vchData.size()));
    EXPECT_EQ(nodeSmall.vRecvMsg[0].ssPayload.size(), 1500u);

    CNode nodeRefused(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    WriteLE32Test(&vchHeader[16], 33554433);
    EXPECT_FALSE(nodeRefused.ReceiveMsgBytes((const char*)vchHeader.data(), 24));
    // Refused as soon as the header is whole, whatever follows in the same read.
    CNode nodeRefused2(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    vchHeader.insert(vchHeader.end(), 100, 'y');
    EXPECT_FALSE(nodeRefused2.ReceiveMsgBytes((const char*)vchHeader.data(), vchHeader.size()));
}

TEST_F(NetReceiveTest, ReceiveVersionReachesQueuedMessages)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    const std::vector<unsigned char> vchVerack = Frame("verack", {});
    ASSERT_TRUE(node.ReceiveMsgBytes((const char*)vchVerack.data(), vchVerack.size()));
    ASSERT_TRUE(node.ReceiveMsgBytes((const char*)vchVerack.data(), 10));
    node.SetRecvVersion(PROTOCOL_VERSION);
    EXPECT_EQ(node.nRecvVersion, PROTOCOL_VERSION);
    for (const CNetMessage& msg : node.vRecvMsg) {
        EXPECT_EQ(msg.ssPayload.GetVersion(), PROTOCOL_VERSION);
        EXPECT_EQ(msg.ssHeader.GetVersion(), PROTOCOL_VERSION);
    }
    ASSERT_TRUE(node.ReceiveMsgBytes((const char*)&vchVerack[10], vchVerack.size() - 10));
    ASSERT_TRUE(node.ReceiveMsgBytes((const char*)vchVerack.data(), vchVerack.size()));
    ASSERT_EQ(node.vRecvMsg.size(), 3u);
    EXPECT_EQ(node.vRecvMsg[2].ssPayload.GetVersion(), PROTOCOL_VERSION);
}

//
// The peer
//

class NetNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CChainParams::MAIN_NETWORK);
        SetMockTime(1700000000);
        ClearAlreadyAskedForForTests();
        CNode::ClearBanned();
    }
    void TearDown() override
    {
        ClearAlreadyAskedForForTests();
        CNode::ClearBanned();
        GetNodeSignals().GetHeight.disconnect_all_slots();
        for (const char* pszOption : {"-banscore", "-bantime", "-maxsendbuffer", "-dropmessagestest"})
            mapArgs.erase(pszOption);
        SetMockTime(0);
    }
};

TEST_F(NetNodeTest, NewPeerDefaults)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    EXPECT_EQ(node.strAddrName, "10.1.2.3:7867");
    EXPECT_EQ(node.nVersion, 0);
    EXPECT_EQ(node.nStartingHeight, -1);
    EXPECT_EQ(node.nMisbehavior, 0);
    EXPECT_EQ(node.nRecvVersion, INIT_PROTO_VERSION);
    EXPECT_EQ(node.ssSend.GetVersion(), INIT_PROTO_VERSION);
    EXPECT_EQ(node.ssSend.GetType(), STREAM_NETWORK);
    EXPECT_EQ(node.nConnTime, 1700000000);
    EXPECT_EQ(node.nLastSend, 0);
    EXPECT_EQ(node.nLastRecv, 0);
    EXPECT_FALSE(node.fDisconnect);
    EXPECT_FALSE(node.fInbound);
    EXPECT_FALSE(node.fNetworkNode);
    EXPECT_FALSE(node.fOneShot);
    EXPECT_FALSE(node.fStartSync);
    EXPECT_FALSE(node.grantOutbound);
    EXPECT_EQ(node.setInventoryKnown.max_size(), 1000u);
    EXPECT_EQ(node.GetRefCount(), 0);
    node.AddRef();
    EXPECT_EQ(node.GetRefCount(), 1);
    node.Release();
    EXPECT_EQ(node.GetRefCount(), 0);
    EXPECT_EQ(CNode(INVALID_SOCKET, AddressOf("10.1.2.3"), "peer.example").strAddrName, "peer.example");

    struct in6_addr ip6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:4860::1", &ip6), 1);
    EXPECT_EQ(CNode(INVALID_SOCKET, CAddress(CService(ip6, 7867))).strAddrName, "[2001:4860::1]:7867");

    // Identifiers grow with each peer made.
    CNode nodeLater(INVALID_SOCKET, AddressOf("10.1.2.3"));
    EXPECT_GT(nodeLater.GetId(), node.GetId());

    // The known-inventory bound follows -maxsendbuffer.
    mapArgs["-maxsendbuffer"] = "50";
    EXPECT_EQ(SendBufferSize(), 50000u);
    EXPECT_EQ(CNode(INVALID_SOCKET, AddressOf("10.1.2.3")).setInventoryKnown.max_size(), 50u);
    // A 32-bit product.
    mapArgs["-maxsendbuffer"] = "4294968";
    EXPECT_EQ(SendBufferSize(), (unsigned int)(4294968ULL * 1000ULL));
}

TEST_F(NetNodeTest, OutboundPeerSendsItsVersionFirst)
{
    GetNodeSignals().GetHeight.connect([] { return 1234; });
    struct Case {
        const char* pszPeer;
        const char* pszYou; // the receiver address we tell the peer
    };
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4:7867"},
        // Not routable: the peer learns nothing from it.
        {"10.1.2.3", "0.0.0.0:0"},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        CNode node(fds[0], AddressOf(c.pszPeer), "", false);
        const std::vector<ReceivedMessage> vMsg = ReadMessages(fds[1], 1, 1000);
        ASSERT_EQ(vMsg.size(), 1u);
        EXPECT_EQ(vMsg[0].strCommand, "version");
        EXPECT_TRUE(vMsg[0].fChecksumOk);

        CDataStream ss((const char*)vMsg[0].vchPayload.data(), (const char*)vMsg[0].vchPayload.data() + vMsg[0].vchPayload.size(),
                       STREAM_NETWORK, INIT_PROTO_VERSION);
        int nVersion;
        uint64_t nServices, nNonce;
        int64_t nTime;
        CAddress addrYou, addrMe;
        std::string strSubVer;
        int nHeight;
        ss >> nVersion >> nServices >> nTime >> addrYou;
        // The two addresses take the 26-byte form of the handshake.
        EXPECT_EQ(ss.size(), 26u + 8u + 1u + 21u + 4u);
        ss >> addrMe >> nNonce >> strSubVer >> nHeight;
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(nVersion, 20001);
        EXPECT_EQ(nServices, nLocalServices);
        EXPECT_EQ(nTime, 1700000000);
        EXPECT_EQ(addrYou.ToString(), c.pszYou);
        EXPECT_EQ(addrYou.nTime, 100000000u);
        EXPECT_EQ(nNonce, nLocalHostNonce.load());
        EXPECT_EQ(strSubVer, "/Quarnel Core:0.16.1/");
        EXPECT_EQ(nHeight, 1234);
        EXPECT_TRUE(node.vSendMsg.empty());
        close(fds[1]);
    }

    // Inbound peers, and peers without a socket, send nothing when made.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CNode nodeInbound(fds[0], AddressOf("1.2.3.4"), "", true);
    EXPECT_TRUE(ReadAvailable(fds[1]).empty());
    close(fds[1]);
    CNode nodeNoSocket(INVALID_SOCKET, AddressOf("1.2.3.4"), "", false);
    EXPECT_TRUE(nodeNoSocket.vSendMsg.empty());
}

TEST_F(NetNodeTest, InventoryTheyKnowIsNotAnnounced)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    const CInv invA(MSG_BLOCK, uint256(1)), invB(MSG_BLOCK, uint256(2));
    node.AddInventoryKnown(invA);
    node.PushInventory(invA);
    node.PushInventory(invB);
    ASSERT_EQ(node.vInventoryToSend.size(), 1u);
    EXPECT_EQ(node.vInventoryToSend[0], invB);
    // Known by item: a transaction of the same hash is another item.
    node.PushInventory(CInv(MSG_TX, uint256(1)));
    EXPECT_EQ(node.vInventoryToSend.size(), 2u);
    // The queue may hold an item twice; the sending step filters.
    node.PushInventory(invB);
    EXPECT_EQ(node.vInventoryToSend.size(), 3u);
}

TEST_F(NetNodeTest, RequestsAreOrderedAndRetriedAfterTwoMinutes)
{
    CNode node1(INVALID_SOCKET, AddressOf("10.1.2.3"));
    CNode node2(INVALID_SOCKET, AddressOf("10.1.2.4"));
    const CInv inv(MSG_BLOCK, uint256(7)), invOther(MSG_BLOCK, uint256(8));
    // A second back, so the request is due at once.
    const int64_t t0 = (1700000000LL - 1) * 1000000;

    node1.AskFor(inv);
    node1.AskFor(invOther);
    ASSERT_EQ(node1.mapAskFor.size(), 2u);
    // Strictly after one another within the same second, in call order.
    auto it = node1.mapAskFor.begin();
    EXPECT_EQ(it->first, t0);
    EXPECT_EQ(it->second, inv);
    ++it;
    EXPECT_EQ(it->first, t0 + 1);
    EXPECT_EQ(it->second, invOther);

    // The same item from another peer waits two minutes after its first request, and
    // two minutes after that from a third attempt.
    node2.AskFor(inv);
    node2.AskFor(inv);
    ASSERT_EQ(node2.mapAskFor.size(), 2u);
    EXPECT_EQ(node2.mapAskFor.begin()->first, t0 + ASK_FOR_RETRY_MICROS);
    EXPECT_EQ(node2.mapAskFor.rbegin()->first, t0 + 2 * ASK_FOR_RETRY_MICROS);
    {
        LOCK(cs_mapAlreadyAskedFor);
        int64_t nTime = 0;
        ASSERT_TRUE(mapAlreadyAskedFor.get(inv, nTime));
        EXPECT_EQ(nTime, t0 + 2 * ASK_FOR_RETRY_MICROS);
    }

    // Long after, the request goes out at once.
    SetMockTime(1700001000);
    CNode node3(INVALID_SOCKET, AddressOf("10.1.2.5"));
    node3.AskFor(inv);
    EXPECT_EQ(node3.mapAskFor.begin()->first, (1700001000LL - 1) * 1000000);

    const std::string strLog = WithDebugLog("net", [&] { node3.AskFor(invOther); });
    EXPECT_NE(strLog.find(strprintf("askfor %s   %d (22:13:19)\n", invOther.ToString(), t0 + 1)), std::string::npos) << strLog;
}

TEST_F(NetNodeTest, RequestMapsStayBoundedUnderEndlessInventory)
{
    // A peer announcing new random items without end.
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    std::mt19937 rand(42);
    CInv invFirst, invLast;
    for (size_t i = 0; i < 2 * MAX_ALREADY_ASKED_FOR + 1000; i++) {
        uint256 hash;
        for (int j = 0; j < 8; j++)
            ((uint32_t*)hash.begin())[j] = rand();
        const CInv inv(MSG_TX, hash);
        if (i == 0)
            invFirst = inv;
        invLast = inv;
        node.AskFor(inv);
        // As the sending step does, requests that are due leave the peer's map.
        if (node.mapAskFor.size() >= 1000) {
            LOCK(node.cs_inventory);
            node.mapAskFor.clear();
        }
    }
    LOCK(cs_mapAlreadyAskedFor);
    EXPECT_EQ(mapAlreadyAskedFor.size(), MAX_ALREADY_ASKED_FOR);
    EXPECT_EQ(mapAlreadyAskedFor.count(invFirst), 0u);
    EXPECT_EQ(mapAlreadyAskedFor.count(invLast), 1u);

    // A peer whose requests are never sent: its own map stops growing too.
    CNode nodeStuck(INVALID_SOCKET, AddressOf("10.1.2.4"));
    for (size_t i = 0; i < MAX_ASK_FOR + 10; i++)
        nodeStuck.AskFor(CInv(MSG_BLOCK, uint256(i + 1)));
    EXPECT_EQ(nodeStuck.mapAskFor.size(), MAX_ASK_FOR);
}

TEST_F(NetNodeTest, MisbehaviourBansAtTheBanScore)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    LogCapture log;
    EXPECT_FALSE(node.Misbehaving(1));
    EXPECT_FALSE(node.Misbehaving(98));
    EXPECT_FALSE(node.fDisconnect);
    EXPECT_FALSE(CNode::IsBanned(node.addr));
    EXPECT_TRUE(node.Misbehaving(1));
    EXPECT_TRUE(node.fDisconnect);
    EXPECT_TRUE(CNode::IsBanned(node.addr));
    EXPECT_EQ(node.nMisbehavior, 100);
    const std::string strLog = log.Text();
    EXPECT_NE(strLog.find("Misbehaving: 10.1.2.3:7867 (0 -> 1)\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Misbehaving: 10.1.2.3:7867 (99 -> 100) DISCONNECTING\n"), std::string::npos) << strLog;

    // At once for a score of 100.
    CNode nodeOther(INVALID_SOCKET, AddressOf("10.1.2.9"));
    EXPECT_TRUE(nodeOther.Misbehaving(100));

    // The ban lasts -bantime (default a day); another peer on the same address is banned
    // too, whatever its port.
    EXPECT_TRUE(CNode::IsBanned(AddressOf("10.1.2.3", 1234)));
    SetMockTime(1700000000 + DEFAULT_BANTIME - 1);
    EXPECT_TRUE(CNode::IsBanned(node.addr));
    SetMockTime(1700000000 + DEFAULT_BANTIME);
    EXPECT_FALSE(CNode::IsBanned(node.addr));
}

TEST_F(NetNodeTest, BanScoreAndTimeFromOptionsAndLongerBanKept)
{
    mapArgs["-banscore"] = "10";
    mapArgs["-bantime"] = "1000";
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    EXPECT_FALSE(node.Misbehaving(9));
    EXPECT_TRUE(node.Misbehaving(1));
    SetMockTime(1700000000 + 999);
    EXPECT_TRUE(CNode::IsBanned(node.addr));
    SetMockTime(1700000000 + 1000);
    EXPECT_FALSE(CNode::IsBanned(node.addr));

    // A shorter ban does not cut a longer one short.
    SetMockTime(1700000000);
    mapArgs["-bantime"] = "5000";
    CNode::Ban(node.addr);
    mapArgs["-bantime"] = "10";
    CNode::Ban(node.addr);
    SetMockTime(1700000000 + 4999);
    EXPECT_TRUE(CNode::IsBanned(node.addr));
}

TEST_F(NetNodeTest, LocalPeersAreOnlyWarnedAbout)
{
    for (const char* pszIP : {"127.0.0.1", "127.5.6.7", "0.0.0.0"}) {
        CNode node(INVALID_SOCKET, AddressOf(pszIP));
        LogCapture log;
        EXPECT_FALSE(node.Misbehaving(1000)) << pszIP;
        EXPECT_TRUE(log.Contains(strprintf("Warning: Local node %s misbehaving (delta: 1000)!\n", node.strAddrName))) << pszIP;
        EXPECT_EQ(node.nMisbehavior, 0);
        EXPECT_FALSE(node.fDisconnect);
        EXPECT_FALSE(CNode::IsBanned(node.addr));
    }
    struct in6_addr ip6 = IN6ADDR_LOOPBACK_INIT;
    CNode node6(INVALID_SOCKET, CAddress(CService(ip6, 7867)));
    EXPECT_FALSE(node6.Misbehaving(1000));
    EXPECT_EQ(node6.nMisbehavior, 0);
}

TEST_F(NetNodeTest, StatisticsSnapshot)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    node.nVersion = 20001;
    node.strSubVer = "/x:1/";
    node.nStartingHeight = 77;
    node.nBytesSent = 5;
    node.nBytesRecv = 6;
    node.nPingUsecTime = 250000;
    CNodeStats stats;
    node.copyStats(stats);
    EXPECT_EQ(stats.nNodeId, node.GetId());
    EXPECT_EQ(stats.strAddrName, "10.1.2.3:7867");
    EXPECT_EQ(stats.nVersion, 20001);
    EXPECT_EQ(stats.strSubVer, "/x:1/");
    EXPECT_TRUE(stats.fInbound);
    EXPECT_EQ(stats.nStartingHeight, 77);
    EXPECT_EQ(stats.nBytesSent, 5u);
    EXPECT_EQ(stats.nBytesRecv, 6u);
    EXPECT_EQ(stats.nConnTime, 1700000000);
    EXPECT_FALSE(stats.fSyncNode);
    EXPECT_DOUBLE_EQ(stats.dPingTime, 0.25);
    // No ping outstanding, no local address reported.
    EXPECT_EQ(stats.dPingWait, 0);
    EXPECT_EQ(stats.strAddrLocal, "");

    node.nPingNonceSent = 99;
    node.nPingUsecStart = GetTimeMicros() - 2000000;
    node.addrLocal = AddressOf("1.2.3.4", 1234);
    pnodeSync = &node;
    node.copyStats(stats);
    pnodeSync = nullptr;
    EXPECT_GE(stats.dPingWait, 2.0);
    EXPECT_LT(stats.dPingWait, 60.0);
    EXPECT_EQ(stats.strAddrLocal, "1.2.3.4:1234");
    EXPECT_TRUE(stats.fSyncNode);
}

//
// Framing of outgoing messages
//

// A value whose encoding fails half-way.
struct ThrowingValue {
    unsigned int GetSerializeSize(int, int) const { return 1; }
    template <typename Stream>
    void Serialize(Stream& s, int, int) const
    {
        s << (unsigned char)1;
        throw std::ios_base::failure("encoding refused");
    }
};

TEST_F(NetNodeTest, MessagesGoOutFramedWithSizeAndChecksum)
{
    SelectParams(CChainParams::TEST_NETWORK);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CNode node(fds[0], AddressOf("10.1.2.3"), "", true);
    const uint64_t nTotalSentBefore = CNode::GetTotalBytesSent();

    const uint256 hash(0x1234);
    node.PushMessage("getblocks", CBlockLocator(std::vector<uint256>{uint256(5)}), hash);
    std::vector<unsigned char> vchSent = ReadAvailable(fds[1]);

    // The payload is written with the peer's send version (the handshake's until it
    // settles another).
    CDataStream ssPayload(STREAM_NETWORK, INIT_PROTO_VERSION);
    ssPayload << CBlockLocator(std::vector<uint256>{uint256(5)}) << hash;
    const uint256 hashPayload = Hash(ssPayload.begin(), ssPayload.end());
    CDataStream ssExpect(STREAM_NETWORK, PROTOCOL_VERSION);
    CMessageHeader hdr("getblocks", ssPayload.size());
    memcpy(&hdr.nChecksum, hashPayload.begin(), 4);
    ssExpect << hdr;
    ssExpect.write(&ssPayload[0], ssPayload.size());
    EXPECT_EQ(HexStr(vchSent), HexStr(ssExpect.begin(), ssExpect.end()));
    EXPECT_TRUE(node.vSendMsg.empty());
    EXPECT_EQ(node.nSendSize, 0u);
    EXPECT_EQ(node.nBytesSent, (uint64_t)ssExpect.size());
    EXPECT_EQ(node.nLastSend, 1700000000);
    EXPECT_EQ(CNode::GetTotalBytesSent(), nTotalSentBefore + ssExpect.size());

    // A message without payload carries the checksum of the empty string.
    node.PushMessage("verack");
    vchSent = ReadAvailable(fds[1]);
    ASSERT_EQ(vchSent.size(), 24u);
    EXPECT_EQ(HexStr(vchSent.begin() + 16, vchSent.end()), "000000005df6e0e2");

    // A failed encoding leaves nothing behind and the next message goes out whole.
    EXPECT_THROW(node.PushMessage("ping", ThrowingValue()), std::ios_base::failure);
    EXPECT_EQ(node.ssSend.size(), 0u);
    EXPECT_TRUE(LockFreeForOthers(node.cs_vSend));
    EXPECT_TRUE(ReadAvailable(fds[1]).empty());
    node.PushMessage("ping", (uint64_t)7);
    EXPECT_EQ(ReadAvailable(fds[1]).size(), 24u + 8u);

    close(fds[1]);
    SelectParams(CChainParams::MAIN_NETWORK);
}

TEST_F(NetNodeTest, FailedPushLeavesTheQueueAsItWas)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    node.PushMessage("verack");
    node.PushMessage("ping", (uint64_t)7);
    ASSERT_EQ(node.vSendMsg.size(), 2u);
    EXPECT_EQ(node.nSendSize, 24u + 32u);
    EXPECT_EQ(node.nBytesSent, 0u);

    EXPECT_THROW(node.PushMessage("ping", (uint64_t)8, ThrowingValue()), std::ios_base::failure);
    EXPECT_EQ(node.vSendMsg.size(), 2u);
    EXPECT_EQ(node.nSendSize, 24u + 32u);
    EXPECT_EQ(node.ssSend.size(), 0u);
    EXPECT_TRUE(LockFreeForOthers(node.cs_vSend));

    // While a message is built, the send lock is held from its start to its end.
    node.BeginMessage("tx");
    EXPECT_FALSE(LockFreeForOthers(node.cs_vSend));
    node.ssSend << (uint32_t)5;
    node.EndMessage();
    EXPECT_TRUE(LockFreeForOthers(node.cs_vSend));
    node.BeginMessage("tx");
    node.AbortMessage();
    EXPECT_TRUE(LockFreeForOthers(node.cs_vSend));
    EXPECT_EQ(node.vSendMsg.size(), 3u);
}

TEST_F(NetNodeTest, DropMessagesTestDropsEveryMessage)
{
    mapArgs["-dropmessagestest"] = "1";
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CNode node(fds[0], AddressOf("10.1.2.3"), "", true);
    const std::string strLog = WithDebugLog("net", [&] {
        node.PushMessage("ping", (uint64_t)7);
        node.PushMessage("verack");
    });
    EXPECT_TRUE(ReadAvailable(fds[1]).empty());
    EXPECT_TRUE(node.vSendMsg.empty());
    EXPECT_TRUE(LockFreeForOthers(node.cs_vSend));
    EXPECT_NE(strLog.find("sending: ping dropmessages DROPPING SEND MESSAGE\n(aborted)\n"), std::string::npos) << strLog;

    // One in N: with 2, some go and some are dropped.
    mapArgs["-dropmessagestest"] = "2";
    for (int i = 0; i < 64; i++)
        node.PushMessage("verack");
    const size_t nSent = ReadAvailable(fds[1]).size() / 24;
    EXPECT_GT(nSent, 0u);
    EXPECT_LT(nSent, 64u);
    close(fds[1]);
}

TEST_F(NetNodeTest, PartialWritesKeepTheirPlace)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int nSmall = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &nSmall, sizeof(nSmall));
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
    CNode node(fds[0], AddressOf("10.1.2.3"), "", true);

    std::vector<unsigned char> vchPayload(300000);
    for (size_t i = 0; i < vchPayload.size(); i++)
        vchPayload[i] = (unsigned char)(i * 7);
    CDataStream ssPayload(vchPayload, STREAM_NETWORK, PROTOCOL_VERSION);
    node.PushMessage("block", ssPayload);
    node.PushMessage("verack");
    const size_t nTotal = 24 + vchPayload.size() + 24;
    ASSERT_EQ(node.vSendMsg.size(), 2u);
    EXPECT_GT(node.nSendOffset, 0u);
    EXPECT_EQ(node.nSendSize, nTotal);

    std::vector<unsigned char> vchReceived;
    for (int i = 0; i < 100000 && vchReceived.size() < nTotal; i++) {
        const std::vector<unsigned char> vch = ReadAvailable(fds[1]);
        vchReceived.insert(vchReceived.end(), vch.begin(), vch.end());
        LOCK(node.cs_vSend);
        const size_t nSizeBefore = node.nSendSize;
        SocketSendData(&node);
        if (node.vSendMsg.size() == 2) {
            EXPECT_EQ(node.nSendSize, nSizeBefore);
        }
    }
    EXPECT_TRUE(node.vSendMsg.empty());
    EXPECT_EQ(node.nSendOffset, 0u);
    EXPECT_EQ(node.nSendSize, 0u);
    std::vector<unsigned char> vchExpect = Frame("block", vchPayload);
    const std::vector<unsigned char> vchVerack = Frame("verack", {});
    vchExpect.insert(vchExpect.end(), vchVerack.begin(), vchVerack.end());
    EXPECT_TRUE(vchReceived == vchExpect);
    close(fds[1]);
}

// Messages pushed from several threads at once reach the socket whole and in each
// thread's order.
TEST_F(NetNodeTest, ConcurrentPushesStayWhole)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CNode node(fds[0], AddressOf("10.1.2.3"), "", true);
    const int nPerThread = 300;
    std::vector<ReceivedMessage> vMsg;
    std::thread reader([&] { vMsg = ReadMessages(fds[1], 3 * nPerThread, 20000); });
    std::vector<std::thread> vPushers;
    for (int t = 0; t < 3; t++) {
        vPushers.emplace_back([&, t] {
            for (int i = 0; i < nPerThread; i++) {
                std::vector<unsigned char> vch(100 + (i * 37 + t * 11) % 3000, (unsigned char)t);
                node.PushMessage("tx", t, i, vch);
                // As the socket thread would, keep the queue moving.
                TRY_LOCK(node.cs_vSend, lockSend);
                if (lockSend)
                    SocketSendData(&node);
            }
        });
    }
    for (std::thread& pusher : vPushers)
        pusher.join();
    while (true) {
        LOCK(node.cs_vSend);
        SocketSendData(&node);
        if (node.vSendMsg.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();

    ASSERT_EQ(vMsg.size(), 3u * nPerThread);
    int nNext[3] = {0, 0, 0};
    for (const ReceivedMessage& msg : vMsg) {
        ASSERT_TRUE(msg.fChecksumOk);
        ASSERT_EQ(msg.strCommand, "tx");
        CDataStream ss((const char*)msg.vchPayload.data(), (const char*)msg.vchPayload.data() + msg.vchPayload.size(), STREAM_NETWORK,
                       INIT_PROTO_VERSION);
        int t, i;
        std::vector<unsigned char> vch;
        ss >> t >> i >> vch;
        ASSERT_TRUE(t >= 0 && t < 3);
        EXPECT_EQ(i, nNext[t]++);
        EXPECT_EQ(vch.size(), 100u + (i * 37 + t * 11) % 3000);
        EXPECT_TRUE(std::all_of(vch.begin(), vch.end(), [t](unsigned char ch) { return ch == t; }));
    }
    close(fds[1]);
}

class NetGetBlocksTest : public chain_test::ChainTestingSetup
{
};

TEST_F(NetGetBlocksTest, SameRequestIsNotRepeated)
{
    LOCK(cs_main);
    const std::vector<CBlockIndex*> vChain = chain_test::BuildTestChain(20);
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    const uint256 hashStop(99);

    PushGetBlocks(&node, vChain[19], hashStop);
    ASSERT_EQ(node.vSendMsg.size(), 1u);
    // The payload: the locator from the begin entry, then the stop hash.
    CDataStream ssPayload(STREAM_NETWORK, INIT_PROTO_VERSION);
    ssPayload << CBlockLocator(vChain[19]) << hashStop;
    const CSerializeData& msg = node.vSendMsg[0];
    EXPECT_EQ(std::string(msg.begin() + 4, msg.begin() + 13), "getblocks");
    EXPECT_EQ(std::string(msg.begin() + 24, msg.end()), ssPayload.str());

    PushGetBlocks(&node, vChain[19], hashStop);
    EXPECT_EQ(node.vSendMsg.size(), 1u);
    PushGetBlocks(&node, vChain[19], uint256(100));
    EXPECT_EQ(node.vSendMsg.size(), 2u);
    PushGetBlocks(&node, vChain[18], uint256(100));
    EXPECT_EQ(node.vSendMsg.size(), 3u);
    EXPECT_EQ(node.pindexLastGetBlocksBegin, vChain[18]);
    EXPECT_EQ(node.hashLastGetBlocksEnd, uint256(100));
}

TEST(NetNodeAddressTest, PushAddressSkipsInvalidAndKnown)
{
    CNode node(INVALID_SOCKET, AddressOf("9.9.9.9"));
    node.PushAddress(AddressOf("0.0.0.0"));
    EXPECT_TRUE(node.vAddrToSend.empty());
    node.PushAddress(AddressOf("1.2.3.4"));
    EXPECT_EQ(node.vAddrToSend.size(), 1u);
    node.setAddrKnown.insert(AddressOf("1.2.3.5"));
    node.PushAddress(AddressOf("1.2.3.5"));
    EXPECT_EQ(node.vAddrToSend.size(), 1u);
    EXPECT_EQ(node.setAddrKnown.max_size(), MAX_ADDR_KNOWN);
    EXPECT_FALSE(node.fHandshakeDone);
    EXPECT_FALSE(node.addrLocal.IsValid());
}

} // namespace
