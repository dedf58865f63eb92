// The "alert" message: accepted alerts relayed once to every peer they concern, refused
// ones scored, alerts already exchanged with a peer ignored, stored alerts offered at
// the handshake, and the rules of relaying to one peer (in effect, version known, once,
// applies to the peer or to us or still within its relay time).
#include "alert.h"
#include "msgalert.h"
#include "msghandler.h"
#include "net.h"
#include "test/alert_test_util.h"
#include "test/log_capture.h"
#include "test/msghandler_test_util.h"
#include "utiltime.h"
#include "version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace alert_test;
using namespace msg_test;

namespace {

class MsgAlertTest : public MsgTestingSetup
{
protected:
    static bool SendAlert(CNode& node, const CAlert& alert)
    {
        return Deliver(node, "alert", Payload(PROTOCOL_VERSION, alert));
    }
    // The hashes of the alerts queued for the peer, taken out of its queue.
    static std::vector<uint256> SentAlerts(CNode& node)
    {
        std::vector<uint256> vHashes;
        for (const ReceivedMessage& msg : TakeSent(node)) {
            if (msg.strCommand != "alert")
                continue;
            CDataStream ss((const char*)msg.vchPayload.data(), (const char*)msg.vchPayload.data() + msg.vchPayload.size(),
                           STREAM_NETWORK, PROTOCOL_VERSION);
            CAlert alert;
            ss >> alert;
            EXPECT_TRUE(ss.empty());
            vHashes.push_back(alert.GetHash());
        }
        return vHashes;
    }
};

TEST_F(MsgAlertTest, AcceptedAlertsAreRelayedOnceAndRefusedOnesScored)
{
    CNode* pnodeFrom = AddConnectedPeer("9.9.9.9");
    CNode* pnodeOther = AddConnectedPeer("9.9.9.8");
    CNode* pnodeNew = AddPeer("9.9.9.7"); // no version yet

    const CAlert alert = SignedAlert(AlertContent(1, nNow + 1000));
    const uint256 hash = alert.GetHash();
    ASSERT_TRUE(SendAlert(*pnodeFrom, alert));
    EXPECT_EQ(CAlert::getAlertByHash(hash).nID, 1);
    EXPECT_EQ(SentAlerts(*pnodeOther), std::vector<uint256>({hash}));
    EXPECT_TRUE(SentAlerts(*pnodeFrom).empty());
    EXPECT_TRUE(SentAlerts(*pnodeNew).empty());
    EXPECT_EQ(pnodeNew->setAlertKnown.count(hash), 0u);

    // Back from the peer we sent it to, or again from its sender: ignored, unscored.
    ASSERT_TRUE(SendAlert(*pnodeOther, alert));
    ASSERT_TRUE(SendAlert(*pnodeFrom, alert));
    EXPECT_EQ(pnodeOther->nMisbehavior, 0);
    EXPECT_EQ(pnodeFrom->nMisbehavior, 0);
    EXPECT_TRUE(SentAlerts(*pnodeOther).empty());
    EXPECT_TRUE(SentAlerts(*pnodeFrom).empty());

    // A peer that finishes its handshake now is offered it.
    Deliver(*pnodeNew, "version", VersionPayload(VersionFields()));
    EXPECT_EQ(SentAlerts(*pnodeNew), std::vector<uint256>({hash}));

    // Refused: a foreign key, an expired alert, one already cancelled. Ten refusals ban.
    CKey keyOther;
    keyOther.MakeNewKey(false);
    CUnsignedAlert contentCancelling = AlertContent(20, nNow + 1000);
    contentCancelling.nCancel = 10;
    ASSERT_TRUE(SendAlert(*pnodeFrom, SignedAlert(contentCancelling)));
    TakeSent(*pnodeOther);
    const CAlert vRefused[] = {
        SignedAlert(AlertContent(2, nNow + 1000), keyOther),
        SignedAlert(AlertContent(3, nNow)),
        SignedAlert(AlertContent(4, nNow + 1000)), // cancelled by alert 20
    };
    for (const CAlert& refused : vRefused) {
        LogCapture log;
        EXPECT_TRUE(SendAlert(*pnodeOther, refused));
        EXPECT_FALSE(log.Contains("FAILED"));
    }
    EXPECT_EQ(pnodeOther->nMisbehavior, 30);
    EXPECT_TRUE(SentAlerts(*pnodeFrom).empty());
    for (int i = 0; i < 7; i++)
        SendAlert(*pnodeOther, vRefused[i % 3]);
    EXPECT_EQ(pnodeOther->nMisbehavior, 100);
    EXPECT_TRUE(pnodeOther->fDisconnect);
    EXPECT_TRUE(CNode::IsBanned(pnodeOther->addr));
}

TEST_F(MsgAlertTest, RelayToOnePeer)
{
    CNode* pnode = AddConnectedPeer("9.9.9.9"); // "/Tester:1.0/", version 20001
    CNode* pnodeNew = AddPeer("9.9.9.8");

    auto Signed = [](int nID, const std::string& strSubVer, int64_t nRelayUntil) {
        CUnsignedAlert content = AlertContent(nID, nNow + 1000);
        if (!strSubVer.empty())
            content.setSubVer = {strSubVer};
        content.nRelayUntil = nRelayUntil;
        CAlert alert = Received(SignedAlert(content));
        EXPECT_TRUE(alert.CheckSignature());
        return alert;
    };

    // Applies to the peer: sent once.
    const CAlert alertPeer = Signed(1, "/Tester:1.0/", 0);
    EXPECT_FALSE(alertPeer.RelayTo(pnodeNew)); // no version yet, and not marked known
    EXPECT_EQ(pnodeNew->setAlertKnown.size(), 0u);
    EXPECT_TRUE(alertPeer.RelayTo(pnode));
    EXPECT_FALSE(alertPeer.RelayTo(pnode));
    EXPECT_EQ(SentAlerts(*pnode).size(), 1u);

    // Applies to us only, or within its relay time: sent.
    EXPECT_TRUE(Signed(2, "/Quarnel Core:0.16.1/", 0).RelayTo(pnode));
    EXPECT_TRUE(Signed(3, "/Other:1.0/", nNow + 1).RelayTo(pnode));
    EXPECT_EQ(SentAlerts(*pnode).size(), 2u);

    // Neither, at its relay time: not sent, yet marked known for good.
    const CAlert alertNeither = Signed(4, "/Other:1.0/", nNow);
    EXPECT_FALSE(alertNeither.RelayTo(pnode));
    EXPECT_EQ(pnode->setAlertKnown.count(alertNeither.GetHash()), 1u);
    SetMockTime(nNow - 10);
    EXPECT_FALSE(alertNeither.RelayTo(pnode));
    SetMockTime(nNow);
    EXPECT_TRUE(SentAlerts(*pnode).empty());

    // Out of effect: never sent.
    SetMockTime(nNow + 1000);
    EXPECT_FALSE(Signed(5, "", 0).RelayTo(pnode));
    EXPECT_TRUE(SentAlerts(*pnode).empty());
}

} // namespace
