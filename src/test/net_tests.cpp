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
#include "core.h"
#include "hash.h"
#include "net.h"
#include "netlocal.h"
#include "protocol.h"
#include "random.h"
#include "relay.h"
#include "serialize.h"
#include "test/chain_test_util.h"
#include "test/log_capture.h"
#include "test/net_test_util.h"
#include "test/reset_hooks.h"
#include "ui_interface.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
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
        LOCK(node.cs_vRecvMsg);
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
    LOCK(node.cs_vRecvMsg);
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
    LOCK(node.cs_vRecvMsg);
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
    EXPECT_EQ(node.GetTotalRecvSize(), node.vRecvMsg[0].GetMemoryUsage());
    EXPECT_GE(node.GetTotalRecvSize(), sizeof(CNetMessage) + 1000u + 262144u + 24u);
    EXPECT_EQ(node.vRecvMsg[0].nPayloadPos, 1000u);

    CNode nodeSmall(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    LOCK(nodeSmall.cs_vRecvMsg);
    WriteLE32Test(&vchHeader[16], 1500);
    ASSERT_TRUE(nodeSmall.ReceiveMsgBytes((const char*)vchHeader.data(), 24));
    ASSERT_TRUE(nodeSmall.ReceiveMsgBytes(vchData.data(), vchData.size()));
    EXPECT_EQ(nodeSmall.vRecvMsg[0].ssPayload.size(), 1500u);

    CNode nodeRefused(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    LOCK(nodeRefused.cs_vRecvMsg);
    WriteLE32Test(&vchHeader[16], 33554433);
    EXPECT_FALSE(nodeRefused.ReceiveMsgBytes((const char*)vchHeader.data(), 24));
    // Refused as soon as the header is whole, whatever follows in the same read.
    CNode nodeRefused2(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    LOCK(nodeRefused2.cs_vRecvMsg);
    vchHeader.insert(vchHeader.end(), 100, 'y');
    EXPECT_FALSE(nodeRefused2.ReceiveMsgBytes((const char*)vchHeader.data(), vchHeader.size()));
}

// Queued messages count at what they occupy: an empty one costs its slot and its header
// buffer, several times its 24 bytes, so a flood of them reaches the limit at about the
// memory the limit names.
TEST_F(NetReceiveTest, TinyMessagesCountAtWhatTheyOccupy)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    LOCK(node.cs_vRecvMsg);
    std::vector<unsigned char> vchFlood;
    const std::vector<unsigned char> vchVerack = Frame("verack", {});
    const size_t nMessages = 10000;
    for (size_t i = 0; i < nMessages; i++)
        vchFlood.insert(vchFlood.end(), vchVerack.begin(), vchVerack.end());
    ASSERT_TRUE(node.ReceiveMsgBytes((const char*)vchFlood.data(), vchFlood.size()));
    ASSERT_EQ(node.vRecvMsg.size(), nMessages);
    const size_t nTotal = node.GetTotalRecvSize();
    // At least the message objects and a heap block for each header; not far beyond.
    EXPECT_GE(nTotal, nMessages * (sizeof(CNetMessage) + 32));
    EXPECT_LE(nTotal, nMessages * (sizeof(CNetMessage) + 64));
    EXPECT_GT(nTotal, 6 * vchFlood.size());

    // With the default limit of 5000000 bytes such a peer pins about that much, not the
    // 200,000 messages its bytes on the wire would allow.
    EXPECT_LT(5000000 / node.vRecvMsg.front().GetMemoryUsage(), 5000000 / 24 / 6);
}

TEST_F(NetReceiveTest, ReceiveVersionReachesQueuedMessages)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"), "", true);
    LOCK(node.cs_vRecvMsg);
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
        ClearPeerFaultLogForTests();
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

// The relay map keeps a transaction's first stored form for 15 minutes after its first
// relay; expired items leave only when a later relay runs. Every peer not known to have
// the item hears of it.
TEST_F(NetNodeTest, RelayMapKeepsFirstCopyAndExpiresLazily)
{
    ClearRelayForTests();
    CTransaction tx;
    tx.vin.push_back(CTxIn(uint256(5), 0));
    tx.vout.push_back(CTxOut(1, CScript()));
    const uint256 hash = tx.GetHash();
    const CInv inv(MSG_TX, hash);
    auto Stored = [&]() {
        LOCK(cs_mapRelay);
        std::map<CInv, CDataStream>::const_iterator it = mapRelay.find(inv);
        return it == mapRelay.end() ? std::string() : it->second.str();
    };

    // With no peers only the map fills; the stored bytes are the network form.
    RelayTransaction(tx, hash);
    CDataStream ssTx(STREAM_NETWORK, PROTOCOL_VERSION);
    ssTx << tx;
    EXPECT_EQ(Stored(), ssTx.str());

    CNode nodeKnows(INVALID_SOCKET, AddressOf("10.1.2.3"));
    CNode nodeNew(INVALID_SOCKET, AddressOf("10.1.2.4"));
    nodeKnows.AddInventoryKnown(inv);
    {
        LOCK(cs_vNodes);
        vNodes = {&nodeKnows, &nodeNew};
    }
    SetMockTime(GetTime() + 600);
    CDataStream ssOther(STREAM_NETWORK, PROTOCOL_VERSION);
    ssOther << std::string("another form");
    RelayTransaction(tx, hash, ssOther);
    EXPECT_EQ(Stored(), ssTx.str()) << "the first copy is kept";
    EXPECT_TRUE(nodeKnows.vInventoryToSend.empty());
    EXPECT_EQ(nodeNew.vInventoryToSend, std::vector<CInv>{inv});
    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }

    // 15 minutes after the first relay the item is still there until the next relay,
    // which erases it by the first expiry entry.
    SetMockTime(GetTime() - 600 + RELAY_EXPIRY_SECONDS + 1);
    EXPECT_EQ(Stored(), ssTx.str());
    CTransaction txOther = tx;
    txOther.vout[0].nValue = 2;
    RelayTransaction(txOther, txOther.GetHash());
    EXPECT_EQ(Stored(), std::string());
    {
        LOCK(cs_mapRelay);
        EXPECT_EQ(mapRelay.size(), 1u);
        EXPECT_EQ(vRelayExpiration.size(), 2u) << "the second entry of the first item is still queued";
    }
    ClearRelayForTests();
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
    {
        LOCK(cs_mapAlreadyAskedFor);
        EXPECT_EQ(mapAlreadyAskedFor.size(), MAX_ALREADY_ASKED_FOR);
        EXPECT_EQ(mapAlreadyAskedFor.count(invFirst), 0u);
        EXPECT_EQ(mapAlreadyAskedFor.count(invLast), 1u);
    }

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

static size_t CountOf(const std::string& strText, const std::string& str)
{
    size_t n = 0;
    for (size_t pos = strText.find(str); pos != std::string::npos; pos = strText.find(str, pos + 1))
        n++;
    return n;
}

// A local peer that keeps failing is let go after MAX_LOCAL_PEER_FAULTS faults, still
// unscored and not banned; the lines about its faults are rationed per minute and address,
// across connections, and the number left out is logged with the next minute's first line.
TEST_F(NetNodeTest, LocalPeersAreDisconnectedAfterBoundedFaultsWithRationedLogLines)
{
    SetMockTime(1700000000);
    CNode node(INVALID_SOCKET, AddressOf("127.0.0.1"));
    {
        LogCapture log;
        for (int n = 1; n < MAX_LOCAL_PEER_FAULTS; n++)
            EXPECT_FALSE(node.Misbehaving(1));
        EXPECT_FALSE(node.fDisconnect);
        EXPECT_FALSE(node.Misbehaving(1));
        EXPECT_TRUE(node.fDisconnect);
        EXPECT_EQ(node.nMisbehavior, 0);
        EXPECT_FALSE(CNode::IsBanned(node.addr));
        EXPECT_EQ(CountOf(log.Text(), "Warning: Local node 127.0.0.1:"), (size_t)FAULT_LOG_LINES_PER_MINUTE);
        EXPECT_TRUE(log.Contains(strprintf("Local node %s: %d faults, disconnecting\n", node.strAddrName, MAX_LOCAL_PEER_FAULTS)));
    }
    // Another connection from the address shares its ration.
    CNode node2(INVALID_SOCKET, AddressOf("127.0.0.1"));
    {
        LogCapture log;
        EXPECT_FALSE(node2.Misbehaving(1));
        EXPECT_FALSE(log.Contains("misbehaving"));
    }
    SetMockTime(1700000000 + 60);
    LogCapture log;
    EXPECT_FALSE(node2.Misbehaving(1));
    EXPECT_TRUE(log.Contains(strprintf("%d more log lines about faults of 127.0.0.1 left out in the last minute\n",
                                       MAX_LOCAL_PEER_FAULTS - FAULT_LOG_LINES_PER_MINUTE + 1)))
        << log.Text();
    EXPECT_TRUE(log.Contains("Warning: Local node 127.0.0.1:"));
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

//
// The socket thread
//

class NetSocketTest : public NetTestingSetup
{
protected:
    // A listening socket of the node on 127.0.0.1 and its port.
    unsigned short Listen()
    {
        std::string strError;
        EXPECT_TRUE(BindListenPort(CService("127.0.0.1", 0), strError)) << strError;
        return LocalPort(vhListenSocket.back());
    }
    // The one peer in vNodes, with a reference the test drops with Drop().
    CNode* WaitForOnePeer()
    {
        EXPECT_TRUE(WaitFor([] { return NodeCount() == 1; }));
        LOCK(cs_vNodes);
        if (vNodes.size() != 1)
            return nullptr;
        return vNodes[0]->AddRef();
    }
    static void Drop(CNode* pnode)
    {
        LOCK(cs_vNodes);
        pnode->Release();
    }
    static size_t CompleteMessages(CNode* pnode)
    {
        LOCK(pnode->cs_vRecvMsg);
        size_t n = 0;
        for (const CNetMessage& msg : pnode->vRecvMsg)
            n += msg.IsComplete();
        return n;
    }
};

TEST_F(NetSocketTest, AcceptsReadsAndWritesWholeMessages)
{
    std::vector<int> vCounts;
    std::mutex mutexCounts;
    boost::signals2::scoped_connection conn = uiInterface.NotifyNumConnectionsChanged.connect([&](int n) {
        std::lock_guard<std::mutex> lock(mutexCounts);
        vCounts.push_back(n);
    });
    const unsigned short nPort = Listen();
    Threads threads;
    threads.group.create_thread(&ThreadSocketHandler);

    const int fd = ConnectTo(nPort);
    ASSERT_GE(fd, 0);
    CNode* pnode = WaitForOnePeer();
    ASSERT_TRUE(pnode);
    EXPECT_TRUE(pnode->fInbound);
    EXPECT_EQ(pnode->strAddrName, strprintf("127.0.0.1:%u", LocalPort(fd)));
    // An inbound peer hears nothing from us before its own "version".
    EXPECT_TRUE(ReadMessages(fd, 1, 200).empty());

    const uint64_t nRecvBefore = CNode::GetTotalBytesRecv();
    std::vector<unsigned char> vch = Frame("ping", std::vector<unsigned char>(8, 1));
    const std::vector<unsigned char> vchVerack = Frame("verack", {});
    vch.insert(vch.end(), vchVerack.begin(), vchVerack.end());
    ASSERT_TRUE(SendAll(fd, vch));
    EXPECT_TRUE(WaitFor([&] { return CompleteMessages(pnode) == 2; }));
    EXPECT_EQ(pnode->nBytesRecv, vch.size());
    EXPECT_EQ(CNode::GetTotalBytesRecv(), nRecvBefore + vch.size());
    EXPECT_EQ(pnode->nLastRecv, GetTime());

    // A message larger than the socket takes at once is finished by the socket thread.
    std::vector<unsigned char> vchBig(3000000);
    for (size_t i = 0; i < vchBig.size(); i++)
        vchBig[i] = (unsigned char)(i >> 8);
    pnode->PushMessage("block", CDataStream(vchBig, STREAM_NETWORK, PROTOCOL_VERSION));
    pnode->PushMessage("pong", (uint64_t)7);
    const std::vector<ReceivedMessage> vMsg = ReadMessages(fd, 2);
    ASSERT_EQ(vMsg.size(), 2u);
    EXPECT_EQ(vMsg[0].strCommand, "block");
    EXPECT_TRUE(vMsg[0].vchPayload == vchBig);
    EXPECT_EQ(vMsg[1].strCommand, "pong");
    EXPECT_TRUE(vMsg[0].fChecksumOk && vMsg[1].fChecksumOk);
    EXPECT_TRUE(WaitFor([&] { return pnode->nSendSize == 0; }));

    // The peer leaves: its connection is removed and freed once we let it go.
    Drop(pnode);
    close(fd);
    EXPECT_TRUE(WaitFor([] { return NodeCount() == 0; }));
    threads.Stop();
    std::lock_guard<std::mutex> lock(mutexCounts);
    EXPECT_EQ(vCounts, std::vector<int>({1, 0}));
}

TEST_F(NetSocketTest, InboundLimitAndBans)
{
    SetOption("-maxconnections", "30");
    const unsigned short nPort = Listen();
    Threads threads;
    threads.group.create_thread(&ThreadSocketHandler);

    // 30 - 24 = 6 inbound slots.
    std::vector<int> vfd;
    for (size_t i = 1; i <= 6; i++) {
        vfd.push_back(ConnectTo(nPort));
        ASSERT_TRUE(WaitFor([i] { return NodeCount() == i; })) << i;
    }
    const int fdSeventh = ConnectTo(nPort);
    EXPECT_TRUE(ClosedByPeer(fdSeventh));
    EXPECT_EQ(NodeCount(), 6u);
    // The connected ones are unaffected.
    EXPECT_FALSE(ClosedByPeer(vfd[0], 200));
    close(fdSeventh);

    // A banned address is refused on any port, with a line in the log.
    for (int fd : vfd)
        close(fd);
    ASSERT_TRUE(WaitFor([] { return NodeCount() == 0; }));
    CNode::Ban(CNetAddr("127.0.0.1"));
    LogCapture log;
    const int fdBanned = ConnectTo(nPort);
    EXPECT_TRUE(ClosedByPeer(fdBanned));
    EXPECT_TRUE(log.Contains(strprintf("connection from 127.0.0.1:%u dropped (banned)\n", LocalPort(fdBanned)))) << log.Text();
    close(fdBanned);
    CNode::ClearBanned();

    // With -maxconnections at 24 or less no inbound connection stays.
    SetOption("-maxconnections", "24");
    const int fdNone = ConnectTo(nPort);
    EXPECT_TRUE(ClosedByPeer(fdNone));
    close(fdNone);
    EXPECT_EQ(NodeCount(), 0u);
}

TEST_F(NetSocketTest, FloodsAndRefusedHeadersDisconnect)
{
    SetOption("-maxreceivebuffer", "1"); // 1000 bytes unprocessed at most
    const unsigned short nPort = Listen();
    Threads threads;
    threads.group.create_thread(&ThreadSocketHandler);
    LogCapture log;

    // Small messages within the limit are fine.
    const int fdGood = ConnectTo(nPort);
    CNode* pnodeGood = WaitForOnePeer();
    ASSERT_TRUE(pnodeGood);
    ASSERT_TRUE(SendAll(fdGood, Frame("ping", std::vector<unsigned char>(8, 1))));
    EXPECT_TRUE(WaitFor([&] { return CompleteMessages(pnodeGood) == 1; }));

    // A message that states 100000 bytes buffers more than 1000 once its payload starts.
    const int fdFlood = ConnectTo(nPort);
    ASSERT_TRUE(WaitFor([] { return NodeCount() == 2; }));
    std::vector<unsigned char> vchFlood = Frame("block", std::vector<unsigned char>(100000, 2));
    vchFlood.resize(24 + 2000);
    ASSERT_TRUE(SendAll(fdFlood, vchFlood));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SendAll(fdFlood, std::vector<unsigned char>(100, 3));
    EXPECT_TRUE(ClosedByPeer(fdFlood));

    // A header stating more than 32 MiB.
    const int fdHuge = ConnectTo(nPort);
    ASSERT_TRUE(WaitFor([] { return NodeCount() == 2; }));
    std::vector<unsigned char> vchHuge = Frame("block", {});
    vchHuge[16] = 0x01;
    vchHuge[19] = 0x02; // 0x02000001
    ASSERT_TRUE(SendAll(fdHuge, vchHuge));
    EXPECT_TRUE(ClosedByPeer(fdHuge));

    EXPECT_TRUE(WaitFor([] { return NodeCount() == 1; }));
    EXPECT_FALSE(pnodeGood->fDisconnect);
    EXPECT_TRUE(log.Contains("socket recv flood control disconnect (")) << log.Text();
    Drop(pnodeGood);
    close(fdGood);
    close(fdFlood);
    close(fdHuge);
}

// A peer with output waiting is not read from until its queue drains, so a peer that
// does not read cannot make the node take in more.
TEST_F(NetSocketTest, PeerWithQueuedOutputIsNotRead)
{
    const unsigned short nPort = Listen();
    Threads threads;
    threads.group.create_thread(&ThreadSocketHandler);
    const int fd = ConnectTo(nPort);
    CNode* pnode = WaitForOnePeer();
    ASSERT_TRUE(pnode);

    // More than the socket buffers hold, while the peer does not read.
    const CDataStream ssBig(std::vector<unsigned char>(1000000, 5), STREAM_NETWORK, PROTOCOL_VERSION);
    for (int i = 0; i < 24; i++)
        pnode->PushMessage("block", ssBig);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GT(pnode->nSendSize, 0u);
    ASSERT_TRUE(SendAll(fd, Frame("verack", {})));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(CompleteMessages(pnode), 0u);

    const std::vector<ReceivedMessage> vMsg = ReadMessages(fd, 24, 20000);
    EXPECT_EQ(vMsg.size(), 24u);
    EXPECT_TRUE(WaitFor([&] { return CompleteMessages(pnode) == 1; }));
    Drop(pnode);
    close(fd);
}

// The message thread holds a peer's receive queue while it handles a message (a block
// takes milliseconds). Meanwhile the socket thread must neither spin on the peer's unread
// input nor lose it: it reads it once the queue is free, at once when the message thread
// wakes it after its visit, and within its wait time-out when nobody does.
TEST_F(NetSocketTest, BusyReceiveQueueIsNotPolledInALoop)
{
    const unsigned short nPort = Listen();
    Threads threads;
    boost::thread* pthreadSocket = threads.group.create_thread(&ThreadSocketHandler);
    clockid_t clockSocket;
    ASSERT_EQ(pthread_getcpuclockid(pthreadSocket->native_handle(), &clockSocket), 0);
    const auto CpuMillis = [&] {
        struct timespec ts;
        clock_gettime(clockSocket, &ts);
        return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    };
    const int fd = ConnectTo(nPort);
    CNode* pnode = WaitForOnePeer();
    ASSERT_TRUE(pnode);

    for (const bool fWake : {true, false}) {
        SCOPED_TRACE(fWake ? "woken by the message thread" : "not woken");
        const size_t nBefore = CompleteMessages(pnode);
        int64_t nCpuHeld;
        {
            LOCK(pnode->cs_vRecvMsg);
            ASSERT_TRUE(SendAll(fd, Frame("verack", {})));
            EXPECT_TRUE(WaitFor([&] { return pnode->fSocketWakeWanted.load(); }));
            const int64_t nCpuStart = CpuMillis();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            nCpuHeld = CpuMillis() - nCpuStart;
            EXPECT_EQ(pnode->vRecvMsg.size(), nBefore);
        }
        // A loop over the unread input would take the whole second of a core; waiting
        // for a wake-up takes next to nothing.
        EXPECT_LT(nCpuHeld, 500);
        if (fWake) {
            // What the message thread does after its visit to the peer.
            EXPECT_TRUE(pnode->fSocketWakeWanted.exchange(false));
            WakeSocketHandler();
        }
        EXPECT_TRUE(WaitFor([&] { return CompleteMessages(pnode) == nBefore + 1; }));
    }
    Drop(pnode);
    close(fd);
}

struct TimeoutCase {
    const char* name;
    bool fOutbound;
    int nVersion;
    // Applied once the peer exchanged one message each way at T.
    int64_t nLastSendAt, nLastRecvAt;
    bool fPing;
    int64_t nStillOpenAt; // 0: not checked
    int64_t nClosedAt;
    const char* pszLog;
};

TEST_F(NetSocketTest, SilentPeersTimeOut)
{
    const int64_t T = 1700000000;
    const TimeoutCase cases[] = {
        {"inbound, nothing either way", false, 0, -1, -1, false, T + 60, T + 61, "socket no message in first 60 seconds, 0 0\n"},
        {"outbound, only our version", true, 0, -1, -1, false, T + 60, T + 61, "socket no message in first 60 seconds, 0 1\n"},
        {"nothing sent for 20 minutes", false, 20001, T, T + 1201, false, T + 1200, T + 1201, "socket sending timeout: 1201s\n"},
        {"nothing received for 20 minutes", false, 20001, T + 1201, T, false, T + 1200, T + 1201, "socket receive timeout: 1201s\n"},
        {"an old peer gets 90 minutes", false, 20000, T + 5401, T, false, T + 5400, T + 5401, "socket receive timeout: 5401s\n"},
        {"an unanswered ping", false, 20001, T + 61, T + 61, true, 0, T + 61, "ping timeout: 1201."},
    };
    DebugNet();
    const unsigned short nPort = Listen();
    for (const TimeoutCase& c : cases) {
        SetMockTime(T);
        Listener listener;
        Threads threads;
        threads.group.create_thread(&ThreadSocketHandler);
        LogCapture log;

        int fd;
        CNode* pnode;
        if (c.fOutbound) {
            pnode = ConnectNode(LoopbackAddress(listener.nPort));
            ASSERT_TRUE(pnode) << c.name;
            fd = listener.Accept();
            EXPECT_EQ(ReadMessages(fd, 1).size(), 1u) << c.name;
        } else {
            fd = ConnectTo(nPort);
            pnode = WaitForOnePeer();
            ASSERT_TRUE(pnode) << c.name;
        }
        if (c.nLastSendAt >= 0) {
            ASSERT_TRUE(SendAll(fd, Frame("verack", {})));
            ASSERT_TRUE(WaitFor([&] { return pnode->nLastRecv != 0; }));
            pnode->PushMessage("verack");
            ReadMessages(fd, 1);
            pnode->nVersion = c.nVersion;
            pnode->nLastSend = c.nLastSendAt;
            pnode->nLastRecv = c.nLastRecvAt;
        }
        if (c.fPing) {
            pnode->nPingNonceSent = 1;
            pnode->nPingUsecStart = GetTimeMicros() - PING_TIMEOUT_MICROS - 1000000;
        }
        if (c.nStillOpenAt) {
            SetMockTime(c.nStillOpenAt);
            EXPECT_FALSE(ClosedByPeer(fd, 200)) << c.name;
            EXPECT_FALSE(pnode->fDisconnect) << c.name;
        }
        SetMockTime(c.nClosedAt);
        EXPECT_TRUE(ClosedByPeer(fd)) << c.name;
        EXPECT_TRUE(pnode->fDisconnect) << c.name;
        EXPECT_TRUE(log.Contains(c.pszLog)) << c.name << "\n" << log.Text();
        Drop(pnode);
        close(fd);
        EXPECT_TRUE(WaitFor([] { return NodeCount() == 0; }));
    }
}

// Other threads only mark a peer: its descriptor stays open, and so cannot be handed to
// a new connection, until the socket thread has taken the peer out of every list. A peer
// whose lock another thread holds is neither closed nor freed until the lock is free.
TEST_F(NetSocketTest, OnlyTheSocketThreadCloses)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    CNode* pnode = new CNode(fds[0], AddressOf("1.2.3.4"), "", true);
    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode->AddRef());
    }
    std::thread([pnode] { pnode->CloseSocketDisconnect(); }).join();
    EXPECT_TRUE(pnode->fDisconnect);
    EXPECT_EQ(pnode->hSocket, fds[0]);
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    const int fdNew = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(fdNew, fds[0]);
    close(fdNew);

    // Held send lock: taken out of vNodes but left open and allocated.
    std::unique_ptr<CCriticalBlock> lockSend(new CCriticalBlock(pnode->cs_vSend, "cs_vSend", __FILE__, __LINE__));
    Threads threads;
    threads.group.create_thread(&ThreadSocketHandler);
    EXPECT_TRUE(WaitFor([] { return NodeCount() == 0; }));
    EXPECT_FALSE(ClosedByPeer(fds[1], 300));
    EXPECT_TRUE(pnode->fDisconnect); // still allocated (the sanitizer would object)
    lockSend.reset();
    EXPECT_TRUE(ClosedByPeer(fds[1]));
    close(fds[1]);
}

// poll, not select: descriptors beyond FD_SETSIZE are served like any other.
TEST_F(NetSocketTest, ServesPeersOnDescriptorsAboveTheSelectLimit)
{
    const int nHeld = 1100;
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < (rlim_t)nHeld + 200) {
        if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < (rlim_t)nHeld + 200)
            GTEST_SKIP() << "the hard limit on open files (" << rl.rlim_max << ") is below " << nHeld + 200;
        rl.rlim_cur = nHeld + 200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    std::vector<int> vHeld;
    for (int i = 0; i < nHeld; i++) {
        vHeld.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(vHeld.back(), 0);
    }

    const unsigned short nPort = Listen();
    EXPECT_GE(vhListenSocket.back(), FD_SETSIZE);
    Listener listener;
    Threads threads;
    threads.group.create_thread(&ThreadSocketHandler);

    std::vector<int> vfd;
    for (size_t i = 1; i <= 4; i++) {
        vfd.push_back(ConnectTo(nPort));
        ASSERT_TRUE(WaitFor([i] { return NodeCount() == i; }));
    }
    CNode* pnodeOut = ConnectNode(LoopbackAddress(listener.nPort));
    ASSERT_TRUE(pnodeOut);
    const int fdOut = listener.Accept();
    EXPECT_EQ(ReadMessages(fdOut, 1).size(), 1u);

    std::vector<CNode*> vPeers;
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes)
            vPeers.push_back(pnode->AddRef());
    }
    for (int fd : vfd)
        ASSERT_TRUE(SendAll(fd, Frame("ping", std::vector<unsigned char>(8, 9))));
    ASSERT_TRUE(SendAll(fdOut, Frame("verack", {})));
    for (CNode* pnode : vPeers) {
        EXPECT_GE(pnode->hSocket, FD_SETSIZE);
        EXPECT_TRUE(WaitFor([&] { return CompleteMessages(pnode) == 1; })) << pnode->strAddrName;
        pnode->PushMessage("pong", (uint64_t)1);
    }
    for (int fd : vfd) {
        const std::vector<ReceivedMessage> vMsg = ReadMessages(fd, 1);
        ASSERT_EQ(vMsg.size(), 1u);
        EXPECT_EQ(vMsg[0].strCommand, "pong");
    }
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vPeers)
            pnode->Release();
        pnodeOut->Release();
    }
    threads.Stop();
    for (int fd : vfd)
        close(fd);
    close(fdOut);
    for (int fd : vHeld)
        close(fd);
}

TEST_F(NetSocketTest, BindingTheSameAddressTwiceFails)
{
    const unsigned short nPort = Listen();
    std::string strError;
    LogCapture log;
    EXPECT_FALSE(BindListenPort(CService("127.0.0.1", nPort), strError));
    const std::string strExpect = strprintf("Unable to bind to 127.0.0.1:%u on this computer. Quarnel is probably already running.", nPort);
    EXPECT_EQ(strError, strExpect);
    EXPECT_TRUE(log.Contains(strExpect + "\n"));
    EXPECT_EQ(vhListenSocket.size(), 1u);

    // The IPv6 wildcard takes only IPv6, so the IPv4 wildcard binds beside it.
    struct in6_addr any6 = IN6ADDR_ANY_INIT;
    struct in_addr any4;
    any4.s_addr = INADDR_ANY;
    Listener probe;
    const unsigned short nFree = probe.nPort;
    probe.Stop();
    if (BindListenPort(CService(any6, nFree), strError)) {
        EXPECT_TRUE(BindListenPort(CService(any4, nFree), strError)) << strError;
        EXPECT_EQ(vhListenSocket.size(), 3u);
    }

    // A Tor address cannot be bound.
    CNetAddr addrTor;
    ASSERT_TRUE(addrTor.SetSpecial("aaaaaaaaaaaaaaaa.onion"));
    EXPECT_FALSE(BindListenPort(CService(addrTor, 1), strError));
    EXPECT_EQ(strError, "Error: bind address family for aaaaaaaaaaaaaaaa.onion:1 not supported");
}

//
// The message thread
//

class NetMessageThreadTest : public NetTestingSetup
{
protected:
    // A peer without a socket, listed in vNodes as the socket thread lists an inbound
    // one; freed by the fixture.
    CNode* AddPeer(const char* pszIP)
    {
        CNode* pnode = new CNode(INVALID_SOCKET, AddressOf(pszIP), "", true);
        LOCK(cs_vNodes);
        vNodes.push_back(pnode->AddRef());
        return pnode;
    }
};

TEST_F(NetMessageThreadTest, VisitsEveryPeerWithOneTricklePeerPerPass)
{
    std::mutex mutex;
    std::vector<std::pair<CNode*, bool>> vSent;
    std::map<CNode*, int> mapProcessed;
    bool fRecvLockHeld = true, fSendLockHeld = true;
    GetNodeSignals().ProcessMessages.connect([&](CNode* pnode) {
        fRecvLockHeld &= !LockFreeForOthers(pnode->cs_vRecvMsg);
        std::lock_guard<std::mutex> lock(mutex);
        mapProcessed[pnode]++;
        return true;
    });
    GetNodeSignals().SendMessages.connect([&](CNode* pnode, bool fTrickle) {
        fSendLockHeld &= !LockFreeForOthers(pnode->cs_vSend);
        std::lock_guard<std::mutex> lock(mutex);
        vSent.emplace_back(pnode, fTrickle);
        return true;
    });
    CNode* pnode1 = AddPeer("1.1.1.1");
    CNode* pnode2 = AddPeer("2.2.2.2");
    CNode* pnode3 = AddPeer("3.3.3.3");
    pnode3->fDisconnect = true;
    Threads threads;
    threads.group.create_thread(&ThreadMessageHandler);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return vSent.size() >= 20;
    }));
    threads.Stop();

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(fRecvLockHeld);
    EXPECT_TRUE(fSendLockHeld);
    EXPECT_EQ(mapProcessed.count(pnode3), 0u);
    EXPECT_GE(mapProcessed[pnode1], 10);
    // Passes visit peer 1 and peer 2 in turn; one of the three listed is the trickle
    // peer of a pass, so at most one of the two sends is marked.
    int nTrickle = 0;
    for (size_t i = 0; i + 1 < vSent.size(); i += 2) {
        ASSERT_EQ(vSent[i].first, pnode1);
        ASSERT_EQ(vSent[i + 1].first, pnode2);
        EXPECT_LE(vSent[i].second + vSent[i + 1].second, 1);
        nTrickle += vSent[i].second + vSent[i + 1].second;
    }
    EXPECT_GT(nTrickle, 0);
    for (const auto& sent : vSent)
        EXPECT_NE(sent.first, pnode3);
}

TEST_F(NetMessageThreadTest, OnePeerIsAlwaysTheTricklePeer)
{
    std::atomic<int> nSends(0), nTrickles(0);
    ConnectAcceptingHandlers();
    GetNodeSignals().SendMessages.disconnect_all_slots();
    GetNodeSignals().SendMessages.connect([&](CNode*, bool fTrickle) {
        nSends++;
        nTrickles += fTrickle;
        return true;
    });
    AddPeer("1.1.1.1");
    Threads threads;
    threads.group.create_thread(&ThreadMessageHandler);
    EXPECT_TRUE(WaitFor([&] { return nSends >= 5; }));
    threads.Stop();
    EXPECT_EQ(nSends.load(), nTrickles.load());
}

TEST_F(NetMessageThreadTest, PeersAreDroppedWhenProcessingFails)
{
    // Without a handler every peer goes.
    CNode* pnode1 = AddPeer("1.1.1.1");
    {
        Threads threads;
        threads.group.create_thread(&ThreadMessageHandler);
        EXPECT_TRUE(WaitFor([&] { return pnode1->fDisconnect.load(); }));
    }
    // A handler's false drops that peer only.
    CNode* pnode2 = AddPeer("2.2.2.2");
    CNode* pnode3 = AddPeer("3.3.3.3");
    std::atomic<int> nCalls(0);
    GetNodeSignals().ProcessMessages.connect([&, pnode2](CNode* pnode) {
        nCalls++;
        return pnode != pnode2;
    });
    Threads threads;
    threads.group.create_thread(&ThreadMessageHandler);
    EXPECT_TRUE(WaitFor([&] { return pnode2->fDisconnect.load() && nCalls > 4; }));
    EXPECT_FALSE(pnode3->fDisconnect);
}

TEST_F(NetMessageThreadTest, ChoosesTheSyncPeer)
{
    std::atomic<bool> fImporting(false);
    GetNodeSignals().GetHeight.connect([] { return 1000; });
    GetNodeSignals().IsImporting.connect([&] { return fImporting.load(); });
    ConnectAcceptingHandlers();
    auto candidate = [&](const char* pszIP, int nHeight, int64_t nLastRecv) {
        CNode* pnode = AddPeer(pszIP);
        pnode->fHandshakeDone = true;
        pnode->nStartingHeight = nHeight;
        pnode->nLastRecv = nLastRecv;
        return pnode;
    };
    // Not candidates: too far behind, serving no blocks, one-shot, no handshake.
    candidate("1.1.1.1", 856, 900);
    candidate("1.1.1.2", 2000, 900)->fClient = true;
    candidate("1.1.1.3", 2000, 900)->fOneShot = true;
    candidate("1.1.1.4", 2000, 900)->fHandshakeDone = false;
    // Candidates: 143 behind is close enough; on equal times the first listed wins.
    CNode* pnodeBehind = candidate("2.2.2.1", 857, 100);
    CNode* pnodeFirst = candidate("2.2.2.2", 1000, 500);
    CNode* pnodeSecond = candidate("2.2.2.3", 1000, 500);

    fImporting = true;
    {
        Threads threads;
        threads.group.create_thread(&ThreadMessageHandler);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(pnodeSync.load(), nullptr);
    fImporting = false;

    Threads threads;
    threads.group.create_thread(&ThreadMessageHandler);
    ASSERT_TRUE(WaitFor([] { return pnodeSync.load() != nullptr; }));
    EXPECT_EQ(pnodeSync.load(), pnodeFirst);
    EXPECT_TRUE(pnodeFirst->fStartSync);
    EXPECT_FALSE(pnodeSecond->fStartSync);

    // While it stays, no other is chosen, however recent.
    pnodeSecond->nLastRecv = 10000;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pnodeSync.load(), pnodeFirst);

    // Once it is gone, the most recent of the rest.
    pnodeFirst->CloseSocketDisconnect();
    EXPECT_NE(pnodeSync.load(), pnodeFirst);
    ASSERT_TRUE(WaitFor([] { return pnodeSync.load() != nullptr; }));
    EXPECT_EQ(pnodeSync.load(), pnodeSecond);
    EXPECT_FALSE(pnodeBehind->fStartSync);
}

// A sync peer that stopped helping gives way to a candidate with more blocks than we have,
// once SYNC_PEER_STALL_SECONDS pass without a block or a new item from it; without such a
// candidate it stays. A candidate with more blocks is chosen before one with fewer, however
// recently the other was heard from.
TEST_F(NetMessageThreadTest, AStalledSyncPeerGivesWayToOneWithMoreBlocks)
{
    const int64_t nStart = 1700000000;
    SetMockTime(nStart);
    std::atomic<int> nHeight(0);
    GetNodeSignals().GetHeight.connect([&] { return nHeight.load(); });
    ConnectAcceptingHandlers();
    auto candidate = [&](const char* pszIP, int nStartingHeight, int64_t nLastRecv) {
        CNode* pnode = AddPeer(pszIP);
        pnode->fHandshakeDone = true;
        pnode->nStartingHeight = nStartingHeight;
        pnode->nLastRecv = nLastRecv;
        return pnode;
    };
    // Alone and empty, it is chosen: nobody has more.
    CNode* pnodeEmpty = candidate("2.2.2.1", 0, nStart);
    Threads threads;
    threads.group.create_thread(&ThreadMessageHandler);
    ASSERT_TRUE(WaitFor([&] { return pnodeSync.load() == pnodeEmpty; }));
    EXPECT_TRUE(pnodeEmpty->fStartSync);
    pnodeEmpty->fStartSync = false; // as the sending step would

    // A peer with as many blocks as we have does not replace it, stalled or not.
    CNode* pnodeLevel = candidate("2.2.2.2", 0, nStart + 100);
    SetMockTime(nStart + SYNC_PEER_STALL_SECONDS + 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pnodeSync.load(), pnodeEmpty);

    // One with more blocks replaces it only once it has been quiet long enough: news from it
    // restarts the count.
    CNode* pnodeFull = candidate("2.2.2.3", 2000, nStart);
    pnodeEmpty->nLastNewDataTime = nStart + SYNC_PEER_STALL_SECONDS + 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pnodeSync.load(), pnodeEmpty);
    SetMockTime(nStart + 2 * SYNC_PEER_STALL_SECONDS + 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pnodeSync.load(), pnodeEmpty);
    LogCapture log;
    SetMockTime(nStart + 2 * SYNC_PEER_STALL_SECONDS + 5);
    ASSERT_TRUE(WaitFor([&] { return pnodeSync.load() == pnodeFull; }));
    EXPECT_TRUE(pnodeFull->fStartSync);
    EXPECT_FALSE(pnodeEmpty->fStartSync);
    EXPECT_FALSE(pnodeLevel->fStartSync);
    EXPECT_FALSE(pnodeEmpty->fDisconnect) << "replaced, not dropped";
    EXPECT_TRUE(WaitFor([&] { return log.Contains("sync peer 2.2.2.1:"); }));

    // The new one keeps the place while it helps; once we have caught up with everybody,
    // nobody has more blocks and it stays even when quiet.
    nHeight = 2000;
    SetMockTime(nStart + 10 * SYNC_PEER_STALL_SECONDS);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pnodeSync.load(), pnodeFull);
    threads.Stop();

    // A fresh choice prefers the candidate with more blocks over a more recent one.
    ResetNetForTests();
    nHeight = 10;
    CNode* pnodeRecent = candidate("3.3.3.1", 10, nStart + 500);
    CNode* pnodeAhead = candidate("3.3.3.2", 11, nStart);
    Threads threads2;
    threads2.group.create_thread(&ThreadMessageHandler);
    ASSERT_TRUE(WaitFor([] { return pnodeSync.load() != nullptr; }));
    EXPECT_EQ(pnodeSync.load(), pnodeAhead);
    EXPECT_FALSE(pnodeRecent->fStartSync);
}

//
// Outbound connections, start and stop
//

class NetConnectTest : public NetTestingSetup
{
protected:
    // What a connection thread made of the peer it dialled, read under cs_vNodes.
    struct DialledPeer {
        bool fFound = false;
        bool fNetworkNode = false;
        bool fOneShot = false;
        bool fGrant = false;
    };
    // Waits until the peer FindNode(key) finds is marked as opened by
    // OpenNetworkConnection. Its version message is on the wire before that: the
    // constructor sends it, then ConnectNode puts the peer into vNodes, and only then
    // does OpenNetworkConnection mark it, so a peer seen talking is not yet a peer
    // the node lists or has marked.
    template <typename Key>
    static DialledPeer WaitForDialledPeer(const Key& key)
    {
        DialledPeer peer;
        WaitFor(
            [&] {
                LOCK(cs_vNodes);
                const CNode* pnode = FindNode(key);
                if (!pnode)
                    return false;
                peer.fFound = true;
                peer.fNetworkNode = pnode->fNetworkNode;
                peer.fOneShot = pnode->fOneShot;
                peer.fGrant = static_cast<bool>(pnode->grantOutbound);
                return peer.fNetworkNode;
            },
            20000);
        return peer;
    }

    void SetUp() override
    {
        NetTestingSetup::SetUp();
        SetOption("-dnsseed", "0");
        // The connection threads' pauses, shortened.
        CNetWaits waits;
        waits.nOpenConnectionsPass = 50;
        waits.nAddedNodeAttempt = 20;
        waits.nAddedNodePass = 200;
        SetNetWaitsForTests(waits);
    }
    // An address the node could pick from the address manager that no packet can reach
    // except through the proxy the test plays.
    static CAddress OnionAddress()
    {
        CNetAddr addr;
        EXPECT_TRUE(addr.SetSpecial("aaaaaaaaaaaaaaaa.onion"));
        return CAddress(CService(addr, Params().DefaultPeerPort()));
    }
};

TEST_F(NetConnectTest, ConnectNodeReusesPeersAndOpenRefusesKnownAddresses)
{
    Listener listener, listenerOther, listenerThird(0, "127.0.0.2");
    CNode* pnode = ConnectNode(LoopbackAddress(listener.nPort));
    ASSERT_TRUE(pnode);
    EXPECT_FALSE(pnode->fInbound);
    EXPECT_EQ(pnode->GetRefCount(), 1);
    EXPECT_EQ(pnode->strAddrName, LoopbackName(listener.nPort));
    const int fd = listener.Accept();
    const std::vector<ReceivedMessage> vMsg = ReadMessages(fd, 1);
    ASSERT_EQ(vMsg.size(), 1u);
    EXPECT_EQ(vMsg[0].strCommand, "version");

    // The same address and port: the same peer, one more reference, no new connection.
    EXPECT_EQ(ConnectNode(LoopbackAddress(listener.nPort)), pnode);
    EXPECT_EQ(pnode->GetRefCount(), 2);
    EXPECT_FALSE(listener.Pending(100));

    // The same address on another port, or a name in use: not dialled.
    EXPECT_FALSE(OpenNetworkConnection(LoopbackAddress(listenerOther.nPort)));
    EXPECT_FALSE(OpenNetworkConnection(CAddress(), nullptr, LoopbackName(listener.nPort).c_str()));
    EXPECT_FALSE(listenerOther.Pending(200));
    EXPECT_EQ(NodeCount(), 1u);

    // A banned address is not dialled.
    CNode::Ban(CNetAddr("127.0.0.2"));
    EXPECT_FALSE(OpenNetworkConnection(AddressOf("127.0.0.2", listenerThird.nPort)));
    CNode::ClearBanned();

    // A new one takes the outbound slot it is given.
    CountingSemaphore sem(1);
    CSemaphoreGrant grant(sem);
    ASSERT_TRUE(grant);
    EXPECT_TRUE(OpenNetworkConnection(AddressOf("127.0.0.2", listenerThird.nPort), &grant, nullptr, true));
    EXPECT_FALSE(grant);
    CNode* pnodeNew = FindNode(AddressOf("127.0.0.2", listenerThird.nPort));
    ASSERT_TRUE(pnodeNew);
    EXPECT_TRUE(pnodeNew->grantOutbound);
    EXPECT_TRUE(pnodeNew->fNetworkNode);
    EXPECT_TRUE(pnodeNew->fOneShot);
    EXPECT_EQ(pnodeNew->GetRefCount(), 1);
    EXPECT_FALSE(sem.try_wait());

    EXPECT_FALSE(ConnectNode(AddressOf("127.0.0.3", listenerOther.nPort)));
    // The peers are freed by the fixture; the slot goes back to this test's semaphore.
    LOCK(cs_vNodes);
    pnodeNew->grantOutbound.Release();
    EXPECT_TRUE(sem.try_wait());
    pnode->Release();
    pnode->Release();
    close(fd);
}

TEST_F(NetConnectTest, StartNodeStartsThreadsInOrderAndStopsThem)
{
    // One address known, so that DNS seeding waits before counting peers; on a network
    // the node does not use, so that nothing dials it.
    ASSERT_TRUE(addrman.Add(OnionAddress(), CNetAddr("127.0.0.1")));
    SetLimited(NETWORK_TOR);
    mapArgs.erase("-dnsseed");
    boost::filesystem::remove(GetDataDir() / "peers.dat");
    ConnectAcceptingHandlers();

    // The seed thread's wait, long enough that only an interruption ends it within the
    // bound below, however busy the machine.
    CNetWaits waits;
    waits.nOpenConnectionsPass = 50;
    waits.nAddedNodeAttempt = 20;
    waits.nAddedNodePass = 200;
    waits.nDNSSeedDelay = 600000;
    SetNetWaitsForTests(waits);
    Threads threads;
    StartNode(threads.group);
    // The kernel keeps 15 bytes of a thread's name.
    const std::vector<std::string> vExpect = {"quarnel-dnsseed", "quarnel-net",     "quarnel-addcon",
                                              "quarnel-opencon", "quarnel-msghand", "quarnel-dumpadd"};
    EXPECT_TRUE(WaitFor([&] { return NodeThreadsByAge() == vExpect; })) << testing::PrintToString(NodeThreadsByAge());

    {
        LogCapture log;
        const int64_t nStart = GetTimeMillis();
        threads.Stop();
        EXPECT_LT(GetTimeMillis() - nStart, 60000);
        EXPECT_TRUE(NodeThreadsByAge().empty());
        const std::string strLog = log.Text();
        for (const char* pszLine : {"dnsseed thread interrupt\n", "net thread interrupt\n", "addcon thread interrupt\n",
                                    "opencon thread interrupt\n", "msghand thread interrupt\n", "dumpaddr thread stop\n"})
            EXPECT_NE(strLog.find(pszLine), std::string::npos) << pszLine;
    }

    // The first periodic write is 15 minutes away; StopNode writes peers.dat.
    EXPECT_FALSE(boost::filesystem::exists(GetDataDir() / "peers.dat"));
    LogCapture log;
    EXPECT_TRUE(StopNode());
    EXPECT_TRUE(log.Contains("StopNode()\n"));
    CAddrMan addrmanRead;
    EXPECT_TRUE(CAddrDB().Read(addrmanRead));
    EXPECT_EQ(addrmanRead.size(), 1u);
}

TEST_F(NetConnectTest, DnsSeedZeroStartsNoSeedingThread)
{
    ConnectAcceptingHandlers();
    LogCapture log;
    Threads threads;
    StartNode(threads.group);
    EXPECT_TRUE(WaitFor([] { return NodeThreadsByAge().size() == 5; }));
    const std::vector<std::string> vNames = NodeThreadsByAge();
    EXPECT_EQ(std::count(vNames.begin(), vNames.end(), "quarnel-dnsseed"), 0);
    threads.Stop();
    EXPECT_TRUE(log.Contains("DNS seeding disabled\n"));
}

// -connect dials the destinations named and nothing else; without it the same node
// dials what the address manager offers (here through the test's proxy).
TEST_F(NetConnectTest, ConnectDialsOnlyWhatItNames)
{
    for (bool fConnect : {true, false}) {
        ResetNetForTests();
        addrman.Clear();
        Listener listenerNamed, listenerOther, listenerProxy;
        SetProxy(NETWORK_TOR, CService("127.0.0.1", listenerProxy.nPort));
        ASSERT_TRUE(addrman.Add(OnionAddress(), CNetAddr("127.0.0.1")));
        mapArgs.erase("-connect");
        mapMultiArgs.erase("-connect");
        if (fConnect)
            SetOption("-connect", LoopbackName(listenerNamed.nPort));
        ConnectAcceptingHandlers();

        Threads threads;
        StartNode(threads.group);
        if (fConnect) {
            const int fd = listenerNamed.Accept(3000);
            ASSERT_GE(fd, 0);
            const std::vector<ReceivedMessage> vMsg = ReadMessages(fd, 1);
            ASSERT_EQ(vMsg.size(), 1u);
            EXPECT_EQ(vMsg[0].strCommand, "version");
            EXPECT_FALSE(listenerProxy.Pending(1500));
            EXPECT_FALSE(listenerOther.Pending(0));
            close(fd);
        } else {
            // The onion address goes to the proxy: a SOCKS5 greeting arrives.
            const int fd = listenerProxy.Accept(5000);
            ASSERT_GE(fd, 0);
            std::vector<unsigned char> vchGreeting;
            EXPECT_TRUE(WaitFor([&] {
                const std::vector<unsigned char> vch = ReadAvailable(fd);
                vchGreeting.insert(vchGreeting.end(), vch.begin(), vch.end());
                return vchGreeting.size() >= 3;
            }));
            EXPECT_EQ(HexStr(vchGreeting), "050100");
            EXPECT_FALSE(listenerNamed.Pending(0));
            close(fd);
        }
        threads.Stop();
        ResetProxiesForTests();
    }
}

TEST_F(NetConnectTest, AddedNodeReconnectsWhenThePeerComesBack)
{
    Listener listener;
    const unsigned short nPort = listener.nPort;
    SetOption("-addnode", LoopbackName(nPort));
    ConnectAcceptingHandlers();
    Threads threads;
    StartNode(threads.group);

    const int fd1 = listener.Accept(20000);
    ASSERT_GE(fd1, 0);
    EXPECT_EQ(ReadMessages(fd1, 1).size(), 1u);
    EXPECT_TRUE(WaitForDialledPeer(LoopbackAddress(nPort)).fNetworkNode);
    {
        LOCK(cs_vAddedNodes);
        EXPECT_EQ(vAddedNodes, std::vector<std::string>({LoopbackName(nPort)}));
    }
    // Connected: left alone pass after pass.
    EXPECT_FALSE(listener.Pending(600));

    // The peer goes away for a while; attempts meanwhile are refused. The listener
    // closes first, so that no new attempt is taken between the two.
    listener.Stop();
    close(fd1);
    EXPECT_TRUE(WaitFor([] { return NodeCount() == 0; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    listener.Start(nPort);
    const int fd2 = listener.Accept(20000);
    ASSERT_GE(fd2, 0);
    const std::vector<ReceivedMessage> vMsg = ReadMessages(fd2, 1);
    ASSERT_EQ(vMsg.size(), 1u);
    EXPECT_EQ(vMsg[0].strCommand, "version");
    const DialledPeer peer = WaitForDialledPeer(LoopbackAddress(nPort));
    ASSERT_TRUE(peer.fFound);
    EXPECT_TRUE(peer.fNetworkNode);
    EXPECT_TRUE(peer.fGrant);
    EXPECT_FALSE(peer.fOneShot);
    threads.Stop();
    close(fd2);
}

TEST_F(NetConnectTest, OneShotIsDialledOnce)
{
    Listener listener;
    AddOneShot(LoopbackName(listener.nPort));
    ConnectAcceptingHandlers();
    Threads threads;
    StartNode(threads.group);
    const int fd = listener.Accept(20000);
    ASSERT_GE(fd, 0);
    const DialledPeer peer = WaitForDialledPeer(LoopbackName(listener.nPort));
    ASSERT_TRUE(peer.fFound);
    EXPECT_TRUE(peer.fOneShot);
    EXPECT_TRUE(peer.fGrant);
    EXPECT_EQ(NodeCount(), 1u);
    EXPECT_FALSE(listener.Pending(500));
    LOCK(cs_vOneShots);
    EXPECT_TRUE(vOneShots.empty());
    close(fd);
}

TEST_F(NetConnectTest, NoConnectionSlotsOpenNothing)
{
    Listener listener;
    const unsigned short nNodePort = [] {
        std::string strError;
        EXPECT_TRUE(BindListenPort(CService("127.0.0.1", 0), strError));
        return LocalPort(vhListenSocket.back());
    }();
    SetOption("-maxconnections", "0");
    SetOption("-addnode", LoopbackName(listener.nPort));
    AddOneShot(LoopbackName(listener.nPort));
    ConnectAcceptingHandlers();
    Threads threads;
    StartNode(threads.group);
    EXPECT_FALSE(listener.Pending(1500));
    // Inbound connections are refused as well.
    const int fd = ConnectTo(nNodePort);
    EXPECT_TRUE(ClosedByPeer(fd));
    close(fd);
    EXPECT_EQ(NodeCount(), 0u);

    // Threads waiting for a slot stop when interrupted (uninterrupted, they would wait
    // forever).
    const int64_t nStart = GetTimeMillis();
    threads.Stop();
    EXPECT_LT(GetTimeMillis() - nStart, 60000);
}

//
// DNS seeding
//

TEST_F(NetConnectTest, DnsSeedingWithoutSeedsOrWithPeersEnough)
{
    // The regression-test network has no seeds: nothing is looked up, at once.
    {
        LogCapture log;
        ThreadDNSAddressSeed();
        EXPECT_EQ(log.Text(), "Loading addresses from DNS seeds (could take a while)\n0 addresses found from DNS seeds\n");
    }

    // With addresses known and two peers connected after the wait, seeding is skipped.
    CNetWaits waits;
    waits.nDNSSeedDelay = 50;
    SetNetWaitsForTests(waits);
    ASSERT_TRUE(addrman.Add(OnionAddress(), CNetAddr("127.0.0.1")));
    for (const char* pszIP : {"1.1.1.1", "2.2.2.2"}) {
        LOCK(cs_vNodes);
        vNodes.push_back((new CNode(INVALID_SOCKET, AddressOf(pszIP), "", true))->AddRef());
    }
    {
        LogCapture log;
        ThreadDNSAddressSeed();
        EXPECT_EQ(log.Text(), "P2P peers available. Skipped DNS seeding.\n");
    }
    SetOption("-forcednsseed", "1");
    {
        LogCapture log;
        ThreadDNSAddressSeed();
        EXPECT_TRUE(log.Contains("0 addresses found from DNS seeds\n"));
    }
}

// Through a name proxy the seeds become one-shot destinations; no name is looked up here.
TEST_F(NetConnectTest, DnsSeedsThroughANameProxyBecomeOneShots)
{
    SelectParams(CChainParams::MAIN_NETWORK);
    ASSERT_EQ(Params().SeedHosts().size(), 1u);
    ASSERT_TRUE(SetNameProxy(CService("127.0.0.1", 9)));
    LogCapture log;
    ThreadDNSAddressSeed();
    EXPECT_TRUE(log.Contains("0 addresses found from DNS seeds\n"));
    LOCK(cs_vOneShots);
    EXPECT_EQ(std::vector<std::string>(vOneShots.begin(), vOneShots.end()), std::vector<std::string>({"seed.quarnel.invalid"}));
    EXPECT_EQ(addrman.size(), 0u);
}

} // namespace
