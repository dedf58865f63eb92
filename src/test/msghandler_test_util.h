// Message handling driven without sockets: peers with no socket listed in vNodes, whose
// queued output the test reads back as messages, and payloads built field by field.
// The fixture puts back what message handling changes in the process: alerts, the
// address relay's salt, the clock offset, the misc warning, and the network globals of
// NetTestingSetup.
#ifndef QUARNEL_TEST_MSGHANDLER_TEST_UTIL_H
#define QUARNEL_TEST_MSGHANDLER_TEST_UTIL_H

#include "addrman.h"
#include "alert.h"
#include "msgaddr.h"
#include "msghandler.h"
#include "net.h"
#include "protocol.h"
#include "serialize.h"
#include "test/net_test_util.h"
#include "test/reset_hooks.h"
#include "timedata.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace msg_test
{

using net_test::ReceivedMessage;

inline CAddress AddressOf(const char* pszIP, unsigned short nPort = 18444)
{
    struct in_addr ip;
    EXPECT_EQ(inet_pton(AF_INET, pszIP, &ip), 1) << pszIP;
    return CAddress(CService(ip, nPort));
}

// The fields in their wire form on a network stream of version nVersion.
template <typename... Args>
std::vector<unsigned char> Payload(int nVersion, const Args&... args)
{
    CDataStream ss(STREAM_NETWORK, nVersion);
    if constexpr (sizeof...(args) > 0)
        (ss << ... << args);
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// A "version" message's fields; the defaults make a well-formed one of a full node.
struct VersionFields {
    int nVersion = PROTOCOL_VERSION;
    uint64_t nServices = NODE_NETWORK;
    int64_t nTime = 0; // 0: GetTime()
    CAddress addrMe = AddressOf("5.6.7.8");
    CAddress addrFrom = AddressOf("1.2.3.4");
    uint64_t nNonce = 0x1122334455667788ULL;
    std::string strSubVer = "/Tester:1.0/";
    int nStartingHeight = 100;
};

// The payload as a peer sends it before the handshake (26-byte addresses), cut after
// nFields fields (8: all of them; 4: ends after the receiver's address).
inline std::vector<unsigned char> VersionPayload(const VersionFields& v, int nFields = 8)
{
    CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
    ss << v.nVersion << v.nServices << (v.nTime ? v.nTime : GetTime()) << v.addrMe;
    if (nFields > 4)
        ss << v.addrFrom;
    if (nFields > 5)
        ss << v.nNonce;
    if (nFields > 6)
        ss << v.strSubVer;
    if (nFields > 7)
        ss << v.nStartingHeight;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// Takes the messages queued on a peer without a socket out of its send queue.
inline std::vector<ReceivedMessage> TakeSent(CNode& node)
{
    std::vector<unsigned char> vch;
    {
        LOCK(node.cs_vSend);
        for (const CSerializeData& data : node.vSendMsg)
            vch.insert(vch.end(), data.begin(), data.end());
        node.vSendMsg.clear();
        node.nSendSize = 0;
        node.nSendOffset = 0;
    }
    std::vector<ReceivedMessage> vMsg;
    net_test::CutMessages(vch, vMsg);
    EXPECT_TRUE(vch.empty());
    return vMsg;
}

inline std::vector<std::string> Commands(const std::vector<ReceivedMessage>& vMsg)
{
    std::vector<std::string> vCommands;
    for (const ReceivedMessage& msg : vMsg)
        vCommands.push_back(msg.strCommand);
    return vCommands;
}

// Hands bytes to the peer as the socket thread would, then lets message handling process
// at most one message, as one visit of the message thread does; its result.
inline bool DeliverBytes(CNode& node, const std::vector<unsigned char>& vch)
{
    LOCK(node.cs_vRecvMsg);
    EXPECT_TRUE(node.ReceiveMsgBytes((const char*)vch.data(), vch.size()));
    return ProcessMessages(&node);
}

inline bool Deliver(CNode& node, const char* pszCommand, const std::vector<unsigned char>& vchPayload = {})
{
    return DeliverBytes(node, net_test::Frame(pszCommand, vchPayload));
}

// Completes the peer's side of the handshake: its "version", then "verack"; the
// messages it was sent meanwhile are dropped.
inline void Handshake(CNode& node, const VersionFields& v = VersionFields())
{
    EXPECT_TRUE(Deliver(node, "version", VersionPayload(v)));
    EXPECT_TRUE(Deliver(node, "verack"));
    TakeSent(node);
}

// Runs fn while another thread holds cs, as a busy thread elsewhere in the node would.
template <typename Fn>
void WhileHeldElsewhere(CCriticalSection& cs, Fn fn)
{
    std::atomic<bool> fHeld(false), fRelease(false);
    std::thread holder([&] {
        LOCK(cs);
        fHeld = true;
        while (!fRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!fHeld)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fn();
    fRelease = true;
    holder.join();
}

// A copy of what the address manager holds, taken through its peers.dat form.
class AddrManSnapshot : public CAddrMan
{
public:
    AddrManSnapshot()
    {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << addrman;
        ss >> *this;
    }
    // The entry of addr's IP (any port), or null.
    const CAddrInfo* Entry(const CNetAddr& addr)
    {
        LOCK(cs);
        return Find(addr);
    }
};

class MsgTestingSetup : public net_test::NetTestingSetup
{
protected:
    static const int64_t nNow = 1700000000;

    void SetUp() override
    {
        NetTestingSetup::SetUp();
        SetMockTime(nNow);
        ResetState();
        nNodeLifespan = 7;
    }
    void TearDown() override
    {
        ResetState();
        nNodeLifespan = 0;
        NetTestingSetup::TearDown();
    }

    // A peer without a socket at pszIP (outside the local ranges, so it is scored),
    // listed in vNodes; freed by the fixture.
    CNode* AddPeer(const char* pszIP, bool fInbound = true, unsigned short nPort = 18444)
    {
        CNode* pnode = new CNode(INVALID_SOCKET, AddressOf(pszIP, nPort), "", fInbound);
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }
    // A peer that finished its handshake with our defaults.
    CNode* AddConnectedPeer(const char* pszIP, bool fInbound = true)
    {
        CNode* pnode = AddPeer(pszIP, fInbound);
        VersionFields v;
        v.addrFrom = pnode->addr;
        Handshake(*pnode, v);
        return pnode;
    }

private:
    void ResetState()
    {
        {
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        ResetAddressRelayForTests();
        TestOnlyResetTimeData();
        strMiscWarning = "";
        mapArgs.erase("-alertnotify");
        mapArgs.erase("-testsafemode");
        mapArgs.erase("-dropmessagestest");
    }
};

} // namespace msg_test

#endif // QUARNEL_TEST_MSGHANDLER_TEST_UTIL_H
