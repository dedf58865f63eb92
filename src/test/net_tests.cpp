// The peer object as the chain uses it: inventory items and message headers, the
// bounded sets, announcements and requests, misbehaviour and bans, and messages queued
// and written to a socket.
#include "chain.h"
#include "chainparams.h"
#include "hash.h"
#include "net.h"
#include "protocol.h"
#include "serialize.h"
#include "test/chain_test_util.h"
#include "test/reset_hooks.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

CAddress AddressOf(const char* pszIP, unsigned short nPort = 7867)
{
    struct in_addr ip;
    EXPECT_EQ(inet_pton(AF_INET, pszIP, &ip), 1);
    return CAddress(CService(ip, nPort));
}

TEST(NetInvTest, EncodingOrderAndText)
{
    uint256 hash;
    hash.begin()[0] = 0xAB;
    hash.begin()[31] = 0x01;
    const CInv inv(MSG_BLOCK, hash);

    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << inv;
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "02000000" + HexStr(hash.begin(), hash.end()));
    CInv invRead;
    ss >> invRead;
    EXPECT_EQ(invRead, inv);

    EXPECT_EQ(inv.ToString(), "block " + hash.ToString());
    EXPECT_EQ(CInv(MSG_TX, hash).ToString(), "tx " + hash.ToString());
    EXPECT_EQ(CInv(7, hash).ToString(), "type 7 " + hash.ToString());
    EXPECT_STREQ(CInv(MSG_TX, hash).GetCommand(), "tx");
    EXPECT_THROW(CInv(0, hash).GetCommand(), std::out_of_range);
    EXPECT_TRUE(CInv(MSG_TX, hash).IsKnownType());
    EXPECT_FALSE(CInv(3, hash).IsKnownType());

    // By type first, then by hash.
    const uint256 hashSmall(1);
    EXPECT_TRUE(CInv(MSG_TX, hash) < CInv(MSG_BLOCK, hashSmall));
    EXPECT_TRUE(CInv(MSG_BLOCK, hashSmall) < CInv(MSG_BLOCK, hash));
    EXPECT_FALSE(CInv(MSG_BLOCK, hash) < CInv(MSG_BLOCK, hash));
}

TEST(NetMessageHeaderTest, LayoutAndValidity)
{
    SelectParams(CChainParams::MAIN_NETWORK);
    CMessageHeader hdr("getblocks", 0x01020304);
    hdr.nChecksum = 0xAABBCCDD;
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << hdr;
    ASSERT_EQ(ss.size(), (size_t)CMessageHeader::HEADER_SIZE);
    const unsigned char* pchStart = Params().NetMagic();
    EXPECT_EQ(HexStr(ss.begin(), ss.end()),
              HexStr(pchStart, pchStart + 4) + HexStr(std::string("getblocks")) + "000000" + "04030201" + "ddccbbaa");
    EXPECT_EQ(hdr.GetCommand(), "getblocks");
    EXPECT_TRUE(hdr.IsValid());

    struct Case {
        const char* name;
        const char* pszCommand;
        unsigned int nSize;
        bool fOtherMagic;
        bool fValid;
    };
    const Case cases[] = {
        {"twelve characters", "abcdefghijkl", 0, false, true},
        {"longest payload", "block", CMessageHeader::MAX_SIZE, false, true},
        {"payload too large", "block", CMessageHeader::MAX_SIZE + 1, false, false},
        {"another network", "block", 0, true, false},
        {"control character", "bl\x01ock", 0, false, false},
    };
    for (const Case& c : cases) {
        CMessageHeader h(c.pszCommand, c.nSize);
        if (c.fOtherMagic)
            h.pchMessageStart[0] ^= 0x01;
        EXPECT_EQ(h.IsValid(), c.fValid) << c.name;
    }
    // Padding must be NULs only.
    CMessageHeader hPad("tx", 0);
    hPad.pchCommand[5] = 'x';
    EXPECT_FALSE(hPad.IsValid());
    // A longer command is cut to twelve characters.
    EXPECT_EQ(CMessageHeader("abcdefghijklmnop", 0).GetCommand(), "abcdefghijkl");
}

TEST(NetMruSetTest, ForgetsTheOldestBeyondItsSize)
{
    mruset<int> set(3);
    EXPECT_TRUE(set.insert(1));
    EXPECT_TRUE(set.insert(2));
    EXPECT_FALSE(set.insert(1));
    EXPECT_TRUE(set.insert(3));
    EXPECT_TRUE(set.insert(4));
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(1), 0u);
    for (int i : {2, 3, 4})
        EXPECT_EQ(set.count(i), 1u) << i;
}

class NetNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMockTime(1700000000);
        ClearAlreadyAskedForForTests();
        CNode::ClearBanned();
    }
    void TearDown() override
    {
        ClearAlreadyAskedForForTests();
        CNode::ClearBanned();
        mapArgs.erase("-banscore");
        mapArgs.erase("-bantime");
        SetMockTime(0);
    }
};

TEST_F(NetNodeTest, NewPeerDefaults)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    EXPECT_EQ(node.addrName, "10.1.2.3:7867");
    EXPECT_EQ(node.nVersion, 0);
    EXPECT_EQ(node.nStartingHeight, -1);
    EXPECT_EQ(node.nMisbehavior, 0);
    EXPECT_FALSE(node.fDisconnect);
    EXPECT_EQ(node.GetRefCount(), 0);
    node.AddRef();
    EXPECT_EQ(node.GetRefCount(), 1);
    node.Release();
    EXPECT_EQ(node.GetRefCount(), 0);
    EXPECT_EQ(CNode(INVALID_SOCKET, AddressOf("10.1.2.3"), "peer.example").addrName, "peer.example");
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
    // Known by hash: the same hash as a transaction is not announced either.
    node.PushInventory(CInv(MSG_TX, uint256(1)));
    EXPECT_EQ(node.vInventoryToSend.size(), 1u);
    EXPECT_EQ(node.setInventoryKnown.max_size(), MAX_INVENTORY_KNOWN);
}

TEST_F(NetNodeTest, RequestsAreOrderedAndRetriedAfterTwoMinutes)
{
    CNode node1(INVALID_SOCKET, AddressOf("10.1.2.3"));
    CNode node2(INVALID_SOCKET, AddressOf("10.1.2.4"));
    const CInv inv(MSG_BLOCK, uint256(7)), invOther(MSG_BLOCK, uint256(8));
    const int64_t nNow = 1700000000LL * 1000000;

    node1.AskFor(inv);
    node1.AskFor(invOther);
    ASSERT_EQ(node1.mapAskFor.size(), 2u);
    // Strictly after one another within the same second.
    auto it = node1.mapAskFor.begin();
    EXPECT_EQ(it->first, nNow);
    EXPECT_EQ(it->second, inv);
    ++it;
    EXPECT_EQ(it->first, nNow + 1);
    EXPECT_EQ(it->second, invOther);

    // The same item from another peer waits two minutes after its first request, and
    // two minutes after that from a third attempt.
    node2.AskFor(inv);
    node2.AskFor(inv);
    ASSERT_EQ(node2.mapAskFor.size(), 2u);
    EXPECT_EQ(node2.mapAskFor.begin()->first, nNow + ASK_FOR_RETRY_MICROS);
    EXPECT_EQ(node2.mapAskFor.rbegin()->first, nNow + 2 * ASK_FOR_RETRY_MICROS);

    // Long after, the request goes out at once.
    SetMockTime(1700001000);
    CNode node3(INVALID_SOCKET, AddressOf("10.1.2.5"));
    node3.AskFor(inv);
    EXPECT_EQ(node3.mapAskFor.begin()->first, 1700001000LL * 1000000);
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
        EXPECT_TRUE(log.Contains(strprintf("Warning: Local node %s misbehaving (delta: 1000)!\n", node.addrName))) << pszIP;
        EXPECT_EQ(node.nMisbehavior, 0);
        EXPECT_FALSE(node.fDisconnect);
        EXPECT_FALSE(CNode::IsBanned(node.addr));
    }
    struct in6_addr ip6 = IN6ADDR_LOOPBACK_INIT;
    CNode node6(INVALID_SOCKET, CAddress(CService(ip6, 7867)));
    EXPECT_FALSE(node6.Misbehaving(1000));
    EXPECT_EQ(node6.nMisbehavior, 0);
}

// Reads what the socket pair's other end received so far.
std::vector<unsigned char> ReadAvailable(int fd)
{
    std::vector<unsigned char> vch(1 << 16);
    const ssize_t n = recv(fd, vch.data(), vch.size(), MSG_DONTWAIT);
    vch.resize(n > 0 ? (size_t)n : 0);
    return vch;
}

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
    CNode node(fds[0], AddressOf("10.1.2.3"));

    const uint256 hash(0x1234);
    node.PushMessage("getblocks", CBlockLocator(std::vector<uint256>{uint256(5)}), hash);
    std::vector<unsigned char> vchSent = ReadAvailable(fds[1]);

    CDataStream ssPayload(STREAM_NETWORK, PROTOCOL_VERSION);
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
    EXPECT_EQ(node.nSendBytes, (uint64_t)ssExpect.size());

    // A message without payload carries the checksum of the empty string.
    node.PushMessage("verack");
    vchSent = ReadAvailable(fds[1]);
    ASSERT_EQ(vchSent.size(), 24u);
    EXPECT_EQ(HexStr(vchSent.begin() + 16, vchSent.end()), "000000005df6e0e2");

    // A failed encoding leaves nothing behind and the next message goes out whole.
    EXPECT_THROW(node.PushMessage("ping", ThrowingValue()), std::ios_base::failure);
    EXPECT_EQ(node.ssSend.size(), 0u);
    EXPECT_TRUE(ReadAvailable(fds[1]).empty());
    node.PushMessage("ping", (uint64_t)7);
    EXPECT_EQ(ReadAvailable(fds[1]).size(), 24u + 8u);

    close(fds[1]);
    SelectParams(CChainParams::MAIN_NETWORK);
}

TEST_F(NetNodeTest, MessagesWaitWithoutASocket)
{
    CNode node(INVALID_SOCKET, AddressOf("10.1.2.3"));
    node.PushMessage("verack");
    node.PushMessage("ping", (uint64_t)7);
    ASSERT_EQ(node.vSendMsg.size(), 2u);
    EXPECT_EQ(node.nSendSize, 24u + 32u);
    EXPECT_EQ(node.nSendBytes, 0u);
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
    CDataStream ssPayload(STREAM_NETWORK, PROTOCOL_VERSION);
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

} // namespace
