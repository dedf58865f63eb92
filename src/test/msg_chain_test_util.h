// Message handling against a real chain: socketless peers on a node fixture (the block
// harness or the transaction fixture), with helpers that deliver one message, run one
// sending pass or one visit of the message thread, and decode what the peer was sent.
// The fixtures do not hold cs_main in the test body, so that message handling takes it
// in the node's own order (a peer's receive lock first).
#ifndef QUARNEL_TEST_MSG_CHAIN_TEST_UTIL_H
#define QUARNEL_TEST_MSG_CHAIN_TEST_UTIL_H

#include "msgblock.h"
#include "msghandler.h"
#include "msginv.h"
#include "net.h"
#include "relay.h"
#include "test/blockchain_harness.h"
#include "test/msghandler_test_util.h"
#include "test/reset_hooks.h"
#include "test/txvalidation_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace msgchain_test
{

using net_test::ReceivedMessage;

// The payload's fields read back in their network form.
template <typename T>
T Decode(const std::vector<unsigned char>& vch)
{
    CDataStream ss((const char*)vch.data(), (const char*)vch.data() + vch.size(), STREAM_NETWORK, PROTOCOL_VERSION);
    T value;
    ss >> value;
    return value;
}

template <typename... Args>
std::vector<unsigned char> Payload(const Args&... args)
{
    return msg_test::Payload(PROTOCOL_VERSION, args...);
}

// The messages of one command, in the order sent.
inline std::vector<ReceivedMessage> OfCommand(const std::vector<ReceivedMessage>& vMsg, const std::string& strCommand)
{
    std::vector<ReceivedMessage> vResult;
    for (const ReceivedMessage& msg : vMsg)
        if (msg.strCommand == strCommand)
            vResult.push_back(msg);
    return vResult;
}

// The process state message handling keeps beside the chain: relay map, request map,
// trickle salt, pools.
inline void ResetMessageState()
{
    ClearRelayForTests();
    ClearAlreadyAskedForForTests();
    SetInventorySaltForTests(uint256(0));
    fImporting = false;
}

// The driving side, shared by the fixtures below.
class MsgDriver
{
public:
    // Hands the message to the peer and lets the message thread visit it once.
    static bool Deliver(CNode& node, const char* pszCommand, const std::vector<unsigned char>& vchPayload = {})
    {
        return msg_test::Deliver(node, pszCommand, vchPayload);
    }
    // One visit of the message thread with nothing new received (serves queued requests).
    static void Visit(CNode& node)
    {
        LOCK(node.cs_vRecvMsg);
        ProcessMessages(&node);
    }
    // One sending pass for the peer.
    static void Pass(CNode& node, bool fTrickle = false)
    {
        LOCK(node.cs_vSend);
        SendMessages(&node, fTrickle);
    }
    static std::vector<ReceivedMessage> Sent(CNode& node) { return msg_test::TakeSent(node); }
};

// Peers without sockets, past their handshake (nVersion set), listed in vNodes.
class MsgBlockSetup : public harness::BlockChainHarness, public MsgDriver
{
protected:
    explicit MsgBlockSetup(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : BlockChainHarness(network)
    {
        fHoldMainLock = false;
    }
    void SetUp() override
    {
        BlockChainHarness::SetUp();
        ResetMessageState();
    }
    void TearDown() override
    {
        ResetMessageState();
        BlockChainHarness::TearDown();
    }
};

class MsgTxSetup : public txtest::TxChainSetup, public MsgDriver
{
protected:
    MsgTxSetup() { fHoldMainLock = false; }
    void SetUp() override
    {
        TxChainSetup::SetUp();
        ResetMessageState();
    }
    void TearDown() override
    {
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        vPeers.clear();
        ResetMessageState();
        CNode::ClearBanned();
        TxChainSetup::TearDown();
    }
    CNode* AddPeer(const char* pszIP)
    {
        vPeers.push_back(std::make_unique<CNode>(INVALID_SOCKET, msg_test::AddressOf(pszIP)));
        CNode* pnode = vPeers.back().get();
        pnode->nVersion = PROTOCOL_VERSION;
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }
    std::vector<std::unique_ptr<CNode>> vPeers;
};

} // namespace msgchain_test

#endif // QUARNEL_TEST_MSG_CHAIN_TEST_UTIL_H
