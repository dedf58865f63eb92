// Keep-alive pings: when the sending step pings, how pings are answered, and how pongs
// are matched, with the five problems a pong can have, none of them scored.
#include "msghandler.h"
#include "msgping.h"
#include "net.h"
#include "test/log_capture.h"
#include "test/msghandler_test_util.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace msg_test;

namespace {

class MsgPingTest : public MsgTestingSetup
{
protected:
    // One sending pass; the nonce of the ping it sent, or 0.
    static uint64_t SendPass(CNode& node, bool fTrickle = false)
    {
        {
            LOCK(node.cs_vSend);
            SendMessages(&node, fTrickle);
        }
        uint64_t nNonce = 0;
        for (const ReceivedMessage& msg : TakeSent(node)) {
            if (msg.strCommand != "ping")
                continue;
            EXPECT_EQ(nNonce, 0u) << "two pings in one pass";
            CDataStream ss((const char*)msg.vchPayload.data(), (const char*)msg.vchPayload.data() + msg.vchPayload.size(),
                           STREAM_NETWORK, PROTOCOL_VERSION);
            ss >> nNonce;
            EXPECT_TRUE(ss.empty());
            EXPECT_NE(nNonce, 0u);
        }
        return nNonce;
    }
};

TEST_F(MsgPingTest, PingEveryTwoMinutesButNeverTwoOutstanding)
{
    CNode* pnode = AddConnectedPeer("1.2.3.4");

    // The first pass pings: no ping went out yet.
    const int64_t nBefore = GetTimeMicros();
    const uint64_t nNonce = SendPass(*pnode);
    const int64_t nAfter = GetTimeMicros();
    ASSERT_NE(nNonce, 0u);
    EXPECT_EQ(pnode->nPingNonceSent, nNonce);
    const int64_t nStart = pnode->nPingUsecStart;
    EXPECT_GE(nStart, nBefore);
    EXPECT_LE(nStart, nAfter);

    // Unanswered, however long ago: no second one. (The ping's clock is the real
    // microsecond clock, so the test moves the ping back instead of the clock forward.)
    pnode->nPingUsecStart = GetTimeMicros() - 10 * PING_INTERVAL_MICROS;
    EXPECT_EQ(SendPass(*pnode, true), 0u);

    // Answered: the next one 120 s after the last was sent, not before.
    ASSERT_TRUE(Deliver(*pnode, "pong", Payload(PROTOCOL_VERSION, nNonce)));
    EXPECT_EQ(pnode->nPingNonceSent, 0u);
    // A minute early (a margin a busy machine cannot eat up).
    pnode->nPingUsecStart = GetTimeMicros() - PING_INTERVAL_MICROS + 60000000;
    EXPECT_EQ(SendPass(*pnode), 0u);
    pnode->nPingUsecStart = GetTimeMicros() - PING_INTERVAL_MICROS - 1;
    const uint64_t nNonce2 = SendPass(*pnode);
    EXPECT_NE(nNonce2, 0u);
    EXPECT_NE(nNonce2, nNonce);

    // A ping the RPC layer asked for replaces the outstanding one.
    pnode->fPingQueued = true;
    const uint64_t nNonce3 = SendPass(*pnode);
    EXPECT_NE(nNonce3, 0u);
    EXPECT_EQ(pnode->nPingNonceSent, nNonce3);
    EXPECT_FALSE(pnode->fPingQueued);
    EXPECT_EQ(SendPass(*pnode), 0u);
}

TEST_F(MsgPingTest, PingIsAnsweredWithItsNonce)
{
    CNode* pnode = AddConnectedPeer("1.2.3.4");
    ASSERT_TRUE(Deliver(*pnode, "ping", Payload(PROTOCOL_VERSION, (uint64_t)0xdeadbeefcafef00dULL)));
    const std::vector<ReceivedMessage> vSent = TakeSent(*pnode);
    ASSERT_EQ(Commands(vSent), std::vector<std::string>({"pong"}));
    EXPECT_EQ(vSent[0].vchPayload, Payload(PROTOCOL_VERSION, (uint64_t)0xdeadbeefcafef00dULL));

    // Too short to carry a nonce: the message fails, nothing is answered.
    LogCapture log;
    EXPECT_TRUE(Deliver(*pnode, "ping", {1, 2, 3, 4}));
    EXPECT_TRUE(log.Contains("end of data"));
    EXPECT_TRUE(TakeSent(*pnode).empty());
}

TEST_F(MsgPingTest, PongsMatchTheOutstandingPing)
{
    struct Case {
        const char* pszName;
        bool fOutstanding;
        std::vector<unsigned char> vchPayload; // empty: the outstanding nonce
        int64_t nStartOffset;                  // ping sent this long before now (micros)
        const char* pszProblem;                // nullptr: none
        bool fFinished;
    };
    const uint64_t nSent = 0x0102030405060708ULL;
    const Case cases[] = {
        {"answer", true, {}, 250000, nullptr, true},
        {"other nonce", true, Payload(PROTOCOL_VERSION, (uint64_t)99), 250000, "Nonce mismatch", false},
        {"nonce zero", true, Payload(PROTOCOL_VERSION, (uint64_t)0), 250000, "Nonce zero", true},
        {"short", true, {1, 2, 3, 4}, 250000, "Short payload", true},
        {"unsolicited", false, Payload(PROTOCOL_VERSION, (uint64_t)99), 250000, "Unsolicited pong without ping", false},
        // The ping seems to have left after the answer came: the clock went back.
        {"clock", true, {}, -5000000, "Timing mishap", true},
    };
    for (const Case& c : cases) {
        CNode* pnode = AddConnectedPeer("1.2.3.4");
        pnode->nPingNonceSent = c.fOutstanding ? nSent : 0;
        pnode->nPingUsecStart = GetTimeMicros() - c.nStartOffset;
        const std::vector<unsigned char> vch = c.vchPayload.empty() ? Payload(PROTOCOL_VERSION, nSent) : c.vchPayload;

        const std::string strLog = WithDebugLog("net", [&] { EXPECT_TRUE(Deliver(*pnode, "pong", vch)); });
        if (c.pszProblem) {
            uint64_t nReceived = 0;
            if (vch.size() >= 8)
                CDataStream(vch, STREAM_NETWORK, PROTOCOL_VERSION) >> nReceived;
            const std::string strLine = strprintf("pong 1.2.3.4:18444 /Tester:1.0/: %s, %x expected, %x received, %u bytes\n",
                                                  c.pszProblem, c.fOutstanding ? nSent : 0, nReceived, vch.size());
            EXPECT_NE(strLog.find(strLine), std::string::npos) << c.pszName << "\n" << strLog;
        } else {
            EXPECT_EQ(strLog.find("pong 1.2.3.4"), std::string::npos) << c.pszName << "\n" << strLog;
            EXPECT_GE(pnode->nPingUsecTime, c.nStartOffset) << c.pszName;
            EXPECT_LT(pnode->nPingUsecTime, c.nStartOffset + 5000000) << c.pszName;
        }
        if (c.fFinished)
            EXPECT_EQ(pnode->nPingNonceSent, 0u) << c.pszName;
        else
            EXPECT_EQ(pnode->nPingNonceSent, c.fOutstanding ? nSent : 0) << c.pszName;
        if (c.pszProblem && c.fOutstanding) {
            EXPECT_EQ(pnode->nPingUsecTime, 0) << c.pszName;
        }
        // Never scored, never dropped.
        EXPECT_EQ(pnode->nMisbehavior, 0) << c.pszName;
        EXPECT_FALSE(pnode->fDisconnect) << c.pszName;
        EXPECT_TRUE(TakeSent(*pnode).empty()) << c.pszName;
    }
}

} // namespace
