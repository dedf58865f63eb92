// Message handling: the processing loop's checks (message start, header, checksum, one
// message per visit, the send-buffer stop, exceptions), dispatch by command with the
// rule that only "version" comes first, the version handshake in both directions with
// obsolete peers and self-connections, the user agent as stored, and the sending step's
// gate. Peers have no socket; what the node sends them is read from their queues. The
// last tests run the network threads in the test process against loopback sockets.
#include "addrman.h"
#include "chain.h"
#include "msghandler.h"
#include "msgping.h"
#include "net.h"
#include "netlocal.h"
#include "protocol.h"
#include "test/log_capture.h"
#include "test/msghandler_test_util.h"
#include "test/net_test_util.h"
#include "timedata.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace msg_test;

namespace {

CDataStream PayloadStream(const ReceivedMessage& msg, int nVersion)
{
    return CDataStream((const char*)msg.vchPayload.data(), (const char*)msg.vchPayload.data() + msg.vchPayload.size(),
                       STREAM_NETWORK, nVersion);
}

class MsgHandlerTest : public MsgTestingSetup
{
};

TEST_F(MsgHandlerTest, InboundHandshake)
{
    CNode* pnode = AddPeer("1.2.3.4", /*fInbound=*/true);
    VersionFields v;
    v.addrFrom = pnode->addr; // it listens where it connects from
    v.nTime = nNow + 30;
    {
        LogCapture log;
        ASSERT_TRUE(Deliver(*pnode, "version", VersionPayload(v)));
        EXPECT_TRUE(log.Contains("receive version message: version 20001, blocks=100, us=5.6.7.8:18444, "
                                 "them=1.2.3.4:18444, peer=1.2.3.4:18444\n"))
            << log.Text();
    }

    // Our version after theirs, then verack; no request for addresses from an inbound
    // peer.
    const std::vector<ReceivedMessage> vSent = TakeSent(*pnode);
    ASSERT_EQ(Commands(vSent), std::vector<std::string>({"version", "verack"}));
    CDataStream ss = PayloadStream(vSent[0], INIT_PROTO_VERSION);
    int nVersion;
    uint64_t nServices;
    int64_t nTime;
    CAddress addrYou;
    ss >> nVersion >> nServices >> nTime >> addrYou;
    EXPECT_EQ(nVersion, PROTOCOL_VERSION);
    EXPECT_EQ(addrYou.ToString(), "1.2.3.4:18444");

    EXPECT_EQ(pnode->nVersion, 20001);
    EXPECT_EQ(pnode->nServices, (uint64_t)NODE_NETWORK);
    EXPECT_FALSE(pnode->fClient);
    EXPECT_EQ(pnode->strSubVer, "/Tester:1.0/");
    EXPECT_EQ(pnode->nStartingHeight, 100);
    EXPECT_EQ(pnode->addrLocal.ToString(), "5.6.7.8:18444");
    EXPECT_TRUE(pnode->fHandshakeDone);
    EXPECT_FALSE(pnode->fGetAddr);
    EXPECT_EQ(pnode->nPeerTimeOffset, 30);
    EXPECT_EQ(pnode->ssSend.GetVersion(), PROTOCOL_VERSION);
    // Reception switches with the peer's verack.
    EXPECT_EQ(pnode->nRecvVersion, INIT_PROTO_VERSION);
    ASSERT_TRUE(Deliver(*pnode, "verack"));
    EXPECT_EQ(pnode->nRecvVersion, PROTOCOL_VERSION);
    EXPECT_TRUE(TakeSent(*pnode).empty());

    // Its listening address is known and good now.
    AddrManSnapshot snapshot;
    const CAddrInfo* pinfo = snapshot.Entry(pnode->addr);
    ASSERT_NE(pinfo, nullptr);
    EXPECT_TRUE(pinfo->fInTried);
    EXPECT_EQ(pinfo->addrSource.ToString(), "1.2.3.4");

    // A sender address of another IP is not taken on the peer's word.
    CNode* pnodeOther = AddPeer("1.2.3.5", true);
    VersionFields vOther;
    vOther.addrFrom = AddressOf("9.8.7.6");
    ASSERT_TRUE(Deliver(*pnodeOther, "version", VersionPayload(vOther)));
    EXPECT_EQ(AddrManSnapshot().Entry(vOther.addrFrom), nullptr);
    EXPECT_EQ(AddrManSnapshot().Entry(pnodeOther->addr), nullptr);
}

TEST_F(MsgHandlerTest, OutboundHandshakeAsksForAddresses)
{
    CNode* pnode = AddPeer("1.2.3.4", /*fInbound=*/false);
    addrman.Add(pnode->addr, pnode->addr);
    VersionFields v;
    v.nVersion = 20050; // a newer peer: we keep speaking our version
    v.nServices = 0;    // serves no blocks
    ASSERT_TRUE(Deliver(*pnode, "version", VersionPayload(v)));

    const std::vector<ReceivedMessage> vSent = TakeSent(*pnode);
    EXPECT_EQ(Commands(vSent), std::vector<std::string>({"verack", "getaddr"}));
    EXPECT_TRUE(pnode->fGetAddr);
    EXPECT_TRUE(pnode->fClient);
    EXPECT_EQ(pnode->ssSend.GetVersion(), PROTOCOL_VERSION);
    EXPECT_TRUE(AddrManSnapshot().Entry(pnode->addr)->fInTried);
    ASSERT_TRUE(Deliver(*pnode, "verack"));
    EXPECT_EQ(pnode->nRecvVersion, PROTOCOL_VERSION);
}

TEST_F(MsgHandlerTest, VersionForms)
{
    struct Case {
        const char* pszName;
        int nVersion;
        int nFields;
        bool fResult;
        bool fDisconnect;
        const char* pszLog;
    };
    const Case cases[] = {
        {"obsolete", 20000, 8, false, true, "partner 1.2.3.4:18444 using obsolete version 20000; disconnecting\n"},
        {"negative", -1, 8, false, true, "partner 1.2.3.4:18444 using obsolete version -1; disconnecting\n"},
        {"current", 20001, 8, true, false, "receive version message: version 20001, blocks=100"},
        // Ends after the receiver's address: no nonce, no user agent, no height.
        {"short", 20001, 4, true, false,
         "receive version message: version 20001, blocks=-1, us=5.6.7.8:18444, them=[::]:0, peer=1.2.3.4:18444\n"},
        {"cut inside the nonce", 20001, 5, false, false, "caught, normally caused by a message being shorter"},
    };
    int n = 0;
    for (const Case& c : cases) {
        CNode* pnode = AddPeer(strprintf("1.2.3.%d", 4 + n++).c_str(), true);
        pnode->addr = AddressOf("1.2.3.4");
        VersionFields v;
        v.nVersion = c.nVersion;
        std::vector<unsigned char> vch = VersionPayload(v, c.nFields);
        if (c.nFields == 5)
            vch.insert(vch.end(), {1, 2, 3}); // three bytes of the nonce
        LogCapture log;
        EXPECT_EQ(Deliver(*pnode, "version", vch), true) << c.pszName; // only a foreign start is false
        EXPECT_TRUE(log.Contains(c.pszLog)) << c.pszName << ": " << log.Text();
        EXPECT_EQ(log.Contains("ProcessMessage(version, "), !c.fResult) << c.pszName;
        EXPECT_EQ(pnode->fDisconnect.load(), c.fDisconnect) << c.pszName;
        EXPECT_EQ(pnode->nVersion, c.nVersion) << c.pszName;
        EXPECT_EQ(pnode->fHandshakeDone, c.fResult) << c.pszName;
        if (c.nFields == 4) {
            EXPECT_EQ(pnode->strSubVer, "");
            EXPECT_EQ(pnode->nStartingHeight, -1);
        }
    }
}

TEST_F(MsgHandlerTest, OnlyVersionComesFirstAndOnlyOnce)
{
    CNode* pnode = AddPeer("1.2.3.4", true);
    {
        LogCapture log;
        EXPECT_TRUE(Deliver(*pnode, "ping", Payload(INIT_PROTO_VERSION, (uint64_t)7)));
        EXPECT_TRUE(log.Contains("Misbehaving: 1.2.3.4:18444 (0 -> 1)\n")) << log.Text();
        EXPECT_TRUE(log.Contains("ProcessMessage(ping, 8 bytes) FAILED\n"));
    }
    // Unknown commands count too; the peer stays.
    EXPECT_TRUE(Deliver(*pnode, "whatever"));
    EXPECT_EQ(pnode->nMisbehavior, 2);
    EXPECT_FALSE(pnode->fDisconnect);
    EXPECT_TRUE(TakeSent(*pnode).empty());

    Handshake(*pnode);
    EXPECT_EQ(pnode->nMisbehavior, 2);
    LogCapture log;
    EXPECT_TRUE(Deliver(*pnode, "version", VersionPayload(VersionFields())));
    EXPECT_TRUE(log.Contains("ProcessMessage(version, "));
    EXPECT_EQ(pnode->nMisbehavior, 3);
    EXPECT_TRUE(TakeSent(*pnode).empty());

    // Past the handshake anything unknown is ignored.
    EXPECT_TRUE(Deliver(*pnode, "whatever", {1, 2, 3}));
    EXPECT_TRUE(Deliver(*pnode, "notfound", {0}));
    EXPECT_EQ(pnode->nMisbehavior, 3);
}

// A stream of faulty messages: each bad checksum, bad header and malformed payload
// scores 1, so a remote peer is banned at the ban score; the lines about them are rationed
// per minute, and the number left out is logged once the next minute begins.
TEST_F(MsgHandlerTest, FaultsAreScoredAndTheirLinesRationed)
{
    SetMockTime(1700000000);
    SetOption("-banscore", "100000");
    CNode* pnode = AddConnectedPeer("1.2.3.4");
    std::vector<unsigned char> vchBad = net_test::Frame("ping", Payload(PROTOCOL_VERSION, (uint64_t)1));
    vchBad[CMessageHeader::CHECKSUM_OFFSET] ^= 1;
    std::vector<unsigned char> vchStream;
    for (int n = 0; n < 300; n++)
        vchStream.insert(vchStream.end(), vchBad.begin(), vchBad.end());
    {
        LogCapture log;
        ASSERT_TRUE(DeliverBytes(*pnode, vchStream));
        // A malformed payload: a ping shorter than its nonce.
        ASSERT_TRUE(Deliver(*pnode, "ping", {1, 2, 3}));
        EXPECT_EQ(pnode->nMisbehavior, 301);
        const std::string strText = log.Text();
        size_t nLines = 0;
        for (size_t pos = strText.find('\n'); pos != std::string::npos; pos = strText.find('\n', pos + 1))
            nLines++;
        EXPECT_LE(nLines, (size_t)FAULT_LOG_LINES_PER_MINUTE + 5) << strText;
        EXPECT_TRUE(log.Contains("CHECKSUM ERROR"));
    }
    SetMockTime(1700000000 + 61);
    LogCapture log;
    ASSERT_TRUE(DeliverBytes(*pnode, vchBad));
    EXPECT_TRUE(log.Contains("more log lines about faults of 1.2.3.4 left out in the last minute\n")) << log.Text();
    EXPECT_TRUE(log.Contains("CHECKSUM ERROR"));

    // At the default ban score a remote peer goes after 100 of them.
    SetOption("-banscore", "100");
    CNode* pnodeBanned = AddConnectedPeer("1.2.3.5");
    std::vector<unsigned char> vch100;
    for (int n = 0; n < 100; n++)
        vch100.insert(vch100.end(), vchBad.begin(), vchBad.end());
    ASSERT_TRUE(DeliverBytes(*pnodeBanned, vch100));
    EXPECT_TRUE(pnodeBanned->fDisconnect);
    EXPECT_TRUE(CNode::IsBanned(pnodeBanned->addr));
}

TEST_F(MsgHandlerTest, SelfConnectionIsDropped)
{
    struct Case {
        uint64_t nOurNonce;
        uint64_t nTheirNonce;
        bool fSelf;
    };
    const Case cases[] = {
        {0x1122334455667788ULL, 0x1122334455667788ULL, true},
        {0x1122334455667788ULL, 0x1122334455667789ULL, false},
        // 0 and 1 are what peers without nonces send.
        {1, 1, false},
        {0, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        CNode* pnode = AddPeer(strprintf("1.2.3.%d", 4 + n++).c_str(), true);
        nLocalHostNonce = c.nOurNonce;
        VersionFields v;
        v.nNonce = c.nTheirNonce;
        LogCapture log;
        EXPECT_TRUE(Deliver(*pnode, "version", VersionPayload(v)));
        EXPECT_EQ(log.Contains(strprintf("connected to self at %s, disconnecting\n", pnode->addr.ToString())), c.fSelf)
            << log.Text();
        EXPECT_EQ(pnode->fDisconnect.load(), c.fSelf);
        EXPECT_EQ(pnode->fHandshakeDone, !c.fSelf);
        EXPECT_EQ(TakeSent(*pnode).empty(), c.fSelf);
    }
}

TEST_F(MsgHandlerTest, UserAgentIsCappedAndCleaned)
{
    struct Case {
        std::string strSent;
        std::string strStored;
    };
    const Case cases[] = {
        {"/Tester:1.0/", "/Tester:1.0/"},
        {"/Evil\n2024-01-01 Misbehaving: forged\r\x1b[31m/", "/Evil2024-01-01 Misbehaving: forged[31m/"},
        {std::string("/a\0b\x7f/", 6), "/ab/"},
        {std::string(300, 'x'), std::string(256, 'x')},
        {"/caf\xc3\xa9/", "/caf\xc3\xa9/"},
    };
    int n = 0;
    for (const Case& c : cases) {
        CNode* pnode = AddPeer(strprintf("1.2.3.%d", 4 + n++).c_str(), true);
        VersionFields v;
        v.strSubVer = c.strSent;
        ASSERT_TRUE(Deliver(*pnode, "version", VersionPayload(v)));
        EXPECT_EQ(pnode->strSubVer, c.strStored);
        CNodeStats stats;
        pnode->copyStats(stats);
        EXPECT_EQ(stats.strSubVer, c.strStored);
    }
}

TEST_F(MsgHandlerTest, OneMessagePerVisitAndTheHeaderChecks)
{
    CNode* pnode = AddConnectedPeer("1.2.3.4");
    auto Ping = [](uint64_t nNonce) { return net_test::Frame("ping", Payload(PROTOCOL_VERSION, nNonce)); };
    auto Pongs = [&] {
        std::vector<uint64_t> vNonces;
        for (const ReceivedMessage& msg : TakeSent(*pnode)) {
            EXPECT_EQ(msg.strCommand, "pong");
            uint64_t nNonce;
            PayloadStream(msg, PROTOCOL_VERSION) >> nNonce;
            vNonces.push_back(nNonce);
        }
        return vNonces;
    };

    // Two whole messages in one read: one per visit.
    std::vector<unsigned char> vch = Ping(1);
    const std::vector<unsigned char> vch2 = Ping(2);
    vch.insert(vch.end(), vch2.begin(), vch2.end());
    ASSERT_TRUE(DeliverBytes(*pnode, vch));
    EXPECT_EQ(Pongs(), std::vector<uint64_t>({1}));
    ASSERT_TRUE(DeliverBytes(*pnode, {}));
    EXPECT_EQ(Pongs(), std::vector<uint64_t>({2}));

    // A bad checksum or a bad command is dropped and the next message handled at once.
    std::vector<unsigned char> vchBad = Ping(3);
    vchBad[CMessageHeader::CHECKSUM_OFFSET] ^= 1;
    std::vector<unsigned char> vchBadCommand = Ping(4);
    vchBadCommand[CMessageHeader::MESSAGE_START_SIZE + 1] = '\n';
    vch = vchBad;
    vch.insert(vch.end(), vchBadCommand.begin(), vchBadCommand.end());
    const std::vector<unsigned char> vch5 = Ping(5);
    vch.insert(vch.end(), vch5.begin(), vch5.end());
    {
        LogCapture log;
        ASSERT_TRUE(DeliverBytes(*pnode, vch));
        EXPECT_TRUE(log.Contains("ProcessMessages(ping, 8 bytes) : CHECKSUM ERROR nChecksum=")) << log.Text();
        EXPECT_TRUE(log.Contains("\n\nPROCESSMESSAGE: ERRORS IN HEADER png\n\n\n")) << log.Text();
    }
    EXPECT_EQ(Pongs(), std::vector<uint64_t>({5}));
    // Each is a fault of the peer, scored as misbehaviour.
    EXPECT_EQ(pnode->nMisbehavior, 2);

    // Nothing is handled while the peer's queue of our messages is full; a message not
    // yet complete waits.
    pnode->nSendSize = SendBufferSize();
    ASSERT_TRUE(DeliverBytes(*pnode, Ping(6)));
    EXPECT_TRUE(Pongs().empty());
    pnode->nSendSize = 0;
    const std::vector<unsigned char> vch7 = Ping(7);
    ASSERT_TRUE(DeliverBytes(*pnode, std::vector<unsigned char>(vch7.begin(), vch7.end() - 1)));
    EXPECT_EQ(Pongs(), std::vector<uint64_t>({6}));
    ASSERT_TRUE(DeliverBytes(*pnode, {}));
    EXPECT_TRUE(Pongs().empty());
    ASSERT_TRUE(DeliverBytes(*pnode, {vch7.back()}));
    EXPECT_EQ(Pongs(), std::vector<uint64_t>({7}));

    // Another network's message start ends the connection, however good the rest.
    SelectParams(CChainParams::TEST_NETWORK);
    const std::vector<unsigned char> vchForeign = Ping(8);
    SelectParams(CChainParams::REGTEST_NETWORK);
    LogCapture log;
    EXPECT_FALSE(DeliverBytes(*pnode, vchForeign));
    EXPECT_TRUE(log.Contains("\n\nPROCESSMESSAGE: INVALID MESSAGESTART\n\n"));
    EXPECT_TRUE(Pongs().empty());
}

TEST_F(MsgHandlerTest, PeerExceptionsAreLoggedNotShownToTheUser)
{
    CNode* pnode = AddConnectedPeer("1.2.3.4");
    struct Case {
        const char* pszCommand;
        std::vector<unsigned char> vchPayload;
        const char* pszLog;
    };
    const Case cases[] = {
        {"ping", {1, 2, 3, 4},
         "ProcessMessages(ping, 4 bytes) : Exception 'CDataStream::read() : end of data' caught, normally caused by a "
         "message being shorter than its stated length\n"},
        {"addr", {0xfe, 0x00, 0x00, 0x00, 0x10},
         "ProcessMessages(addr, 5 bytes) : Exception 'ReadCompactSize() : size too large' caught\n"},
        // A length in a longer form than needed: a stream failure of another kind.
        {"addr", {0xfd, 0x01, 0x00}, "non-canonical ReadCompactSize()"},
    };
    strMiscWarning = "";
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_TRUE(Deliver(*pnode, c.pszCommand, c.vchPayload));
        EXPECT_TRUE(log.Contains(c.pszLog)) << log.Text();
        EXPECT_TRUE(log.Contains(strprintf("ProcessMessage(%s, %u bytes) FAILED\n", c.pszCommand, c.vchPayload.size())));
        EXPECT_EQ(strMiscWarning.get(), "") << c.pszCommand;
        EXPECT_FALSE(pnode->fDisconnect);
    }
}

TEST_F(MsgHandlerTest, DropMessagesTestDropsReceivedMessages)
{
    CNode* pnode = AddConnectedPeer("1.2.3.4");
    mapArgs["-dropmessagestest"] = "1";
    LogCapture log;
    EXPECT_TRUE(Deliver(*pnode, "ping", Payload(PROTOCOL_VERSION, (uint64_t)7)));
    EXPECT_TRUE(log.Contains("dropmessagestest DROPPING RECV MESSAGE\n"));
    EXPECT_TRUE(TakeSent(*pnode).empty());
}

TEST_F(MsgHandlerTest, OutboundNetworkPeersRefreshTheirAddress)
{
    CNode* pnode = AddPeer("1.2.3.4", false);
    CAddress addr = pnode->addr;
    addr.nTime = nNow - 24 * 60 * 60;
    addrman.Add(addr, addr);
    {
        LOCK(cs_vNodes);
        pnode->fNetworkNode = true;
    }
    auto LastSeen = [&] { return AddrManSnapshot().Entry(addr)->nTime; };
    ASSERT_EQ(LastSeen(), (unsigned int)(nNow - 24 * 60 * 60));
    Handshake(*pnode);
    EXPECT_EQ(LastSeen(), (unsigned int)nNow);

    SetMockTime(nNow + 3600);
    EXPECT_TRUE(Deliver(*pnode, "pong", Payload(PROTOCOL_VERSION, (uint64_t)1)));
    EXPECT_EQ(LastSeen(), (unsigned int)nNow);
    EXPECT_TRUE(Deliver(*pnode, "ping", Payload(PROTOCOL_VERSION, (uint64_t)1)));
    EXPECT_EQ(LastSeen(), (unsigned int)(nNow + 3600));
}

TEST_F(MsgHandlerTest, NothingIsSentBeforeTheVersionOrWhileTheChainIsBusy)
{
    CNode* pnode = AddPeer("1.2.3.4", true);
    {
        LOCK(pnode->cs_vSend);
        EXPECT_TRUE(SendMessages(pnode, true));
    }
    EXPECT_TRUE(TakeSent(*pnode).empty());

    EXPECT_TRUE(Deliver(*pnode, "version", VersionPayload(VersionFields())));
    TakeSent(*pnode);
    WhileHeldElsewhere(cs_main, [&] {
        LOCK(pnode->cs_vSend);
        EXPECT_TRUE(SendMessages(pnode, true));
    });
    EXPECT_TRUE(TakeSent(*pnode).empty());
    {
        LOCK(pnode->cs_vSend);
        EXPECT_TRUE(SendMessages(pnode, true));
    }
    EXPECT_EQ(Commands(TakeSent(*pnode)), std::vector<std::string>({"ping"}));
}

TEST_F(MsgHandlerTest, RegisteringConnectsTheFourSignals)
{
    CNodeSignals& signals = GetNodeSignals();
    RegisterNodeSignals(signals);
    EXPECT_EQ(signals.ProcessMessages.num_slots(), 1u);
    EXPECT_EQ(signals.SendMessages.num_slots(), 1u);
    {
        LOCK(cs_main);
        EXPECT_EQ(*signals.GetHeight(), nBestHeight);
    }
    EXPECT_EQ(*signals.IsImporting(), false);
    CNodeStateStats stats;
    EXPECT_TRUE(GetNodeStateStats(1, stats));
    UnregisterNodeSignals(signals);
    EXPECT_TRUE(signals.ProcessMessages.empty());
    EXPECT_TRUE(signals.SendMessages.empty());
    EXPECT_TRUE(signals.GetHeight.empty());
    EXPECT_TRUE(signals.IsImporting.empty());
}

//
// With the network threads, over loopback
//

class MsgHandlerLoopbackTest : public MsgTestingSetup
{
protected:
    void SetUp() override
    {
        MsgTestingSetup::SetUp();
        SetMockTime(0); // the socket thread's time-outs run on the real clock here
        RegisterNodeSignals(GetNodeSignals());
        DebugNet(); // before the threads start: each reads the categories once
    }
    void TearDown() override
    {
        threads.Stop(); // before the globals they use are put back
        MsgTestingSetup::TearDown();
    }

    // Listens on a free loopback port and runs the socket and message threads; the port.
    unsigned short StartNetwork()
    {
        std::string strError;
        EXPECT_TRUE(BindListenPort(CService("127.0.0.1", 0), strError)) << strError;
        if (vhListenSocket.empty())
            return 0;
        threads.group.create_thread([] { ThreadSocketHandler(); });
        threads.group.create_thread([] { ThreadMessageHandler(); });
        return net_test::LocalPort(vhListenSocket[0]);
    }

    net_test::Threads threads;
};

TEST_F(MsgHandlerLoopbackTest, HandshakeBothWaysAndTheSelfConnection)
{
    using namespace net_test;
    const unsigned short nPort = StartNetwork();
    ASSERT_NE(nPort, 0);

    LogCapture log;
    // A peer of the test's own connects to us.
    const int fd = ConnectTo(nPort);
    ASSERT_GE(fd, 0);
    VersionFields v;
    v.addrMe = AddressOf("127.0.0.1", nPort);
    v.addrFrom = AddressOf("127.0.0.1", 1);
    ASSERT_TRUE(SendAll(fd, Frame("version", VersionPayload(v))));
    // Our version and verack, then the first sending pass pings (all three may come in
    // one read).
    std::vector<ReceivedMessage> vMsg = ReadMessages(fd, 3);
    ASSERT_EQ(Commands(vMsg), std::vector<std::string>({"version", "verack", "ping"})) << log.Text();
    ASSERT_TRUE(SendAll(fd, Frame("verack", {})));
    uint64_t nNonce;
    PayloadStream(vMsg[2], PROTOCOL_VERSION) >> nNonce;
    ASSERT_TRUE(SendAll(fd, Frame("pong", Payload(PROTOCOL_VERSION, nNonce))));
    ASSERT_TRUE(WaitFor([&] {
        LOCK(cs_vNodes);
        return vNodes.size() == 1 && vNodes[0]->nPingNonceSent == 0 && vNodes[0]->nPingUsecTime > 0;
    }));

    // We connect to ourselves: the inbound side sees our own nonce.
    CNode* pnodeSelf = ConnectNode(AddressOf("127.0.0.1", nPort));
    ASSERT_NE(pnodeSelf, nullptr);
    // (The capture ends when its text is first read: the log is looked at afterwards.)
    EXPECT_TRUE(WaitFor([&] { return pnodeSelf->fDisconnect.load(); }));
    EXPECT_TRUE(WaitFor([&] { return ClosedByPeer(fd, 10) == false && NodeCount() <= 2; }));
    {
        LOCK(cs_vNodes);
        pnodeSelf->Release();
    }
    EXPECT_TRUE(log.Contains("connected to self at 127.0.0.1:")) << log.Text();
    EXPECT_TRUE(log.Contains("receive version message: version 20001, blocks=100, us=127.0.0.1:" + std::to_string(nPort)));
    threads.Stop();
    close(fd);
}

// A peer of the test's own sends malformed and random traffic over loopback: what the
// loop only drops or logs leaves the connection up (and still answering), a foreign
// message start, an oversize header or an obsolete version ends it, and the node goes on
// to complete a handshake with a well-formed peer. Bounded by a fixed count of messages
// and every wait's time-out.
TEST_F(MsgHandlerLoopbackTest, MalformedTrafficLeavesTheNodeServing)
{
    using namespace net_test;
    const unsigned short nPort = StartNetwork();
    ASSERT_NE(nPort, 0);

    VersionFields v;
    v.addrMe = AddressOf("127.0.0.1", nPort);
    auto Connect = [&](bool fHandshake) {
        const int fd = ConnectTo(nPort);
        EXPECT_GE(fd, 0);
        if (fHandshake) {
            EXPECT_TRUE(SendAll(fd, Frame("version", VersionPayload(v))));
            EXPECT_TRUE(SendAll(fd, Frame("verack", {})));
        }
        return fd;
    };
    // Whether the node sends a pong with that nonce, or a message of that command, within
    // the time-out; other messages are skipped.
    auto Receives = [](int fd, const std::string& strCommand, uint64_t nPongNonce = 0) {
        std::vector<unsigned char> vchBuf;
        std::vector<ReceivedMessage> vMsg;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            for (const ReceivedMessage& msg : vMsg) {
                if (msg.strCommand != strCommand)
                    continue;
                if (strCommand != "pong")
                    return true;
                uint64_t nNonce = 0;
                if (msg.vchPayload.size() >= sizeof(nNonce))
                    PayloadStream(msg, PROTOCOL_VERSION) >> nNonce;
                if (nNonce == nPongNonce)
                    return true;
            }
            vMsg.clear();
            struct pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 20) == 1) {
                unsigned char buf[65536];
                const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (n == 0)
                    return false;
                if (n > 0)
                    vchBuf.insert(vchBuf.end(), buf, buf + n);
            }
            CutMessages(vchBuf, vMsg);
        }
        return false;
    };
    auto Ping = [](uint64_t nNonce) { return Frame("ping", Payload(PROTOCOL_VERSION, nNonce)); };

    std::vector<unsigned char> vchBadChecksum = Ping(1);
    vchBadChecksum[CMessageHeader::CHECKSUM_OFFSET] ^= 0x55;
    std::vector<unsigned char> vchBadCommand = Ping(1);
    vchBadCommand[CMessageHeader::MESSAGE_START_SIZE + 5] = 'x'; // after the NUL
    std::vector<unsigned char> vchOversize = Frame("ping", {});
    const uint32_t nHuge = CMessageHeader::MAX_SIZE + 1;
    memcpy(&vchOversize[CMessageHeader::MESSAGE_SIZE_OFFSET], &nHuge, sizeof(nHuge));
    SelectParams(CChainParams::TEST_NETWORK);
    const std::vector<unsigned char> vchForeign = Ping(1);
    SelectParams(CChainParams::REGTEST_NETWORK);
    VersionFields vObsolete = v;
    vObsolete.nVersion = 20000;

    struct Case {
        const char* pszName;
        bool fHandshake; // sent after a handshake
        std::vector<unsigned char> vch;
        bool fDropped;
        const char* pszLog;
    };
    const Case cases[] = {
        {"before version", false, Ping(1), false, "misbehaving (delta: 1)"},
        {"bad checksum", true, vchBadChecksum, false, "CHECKSUM ERROR"},
        {"bad command", true, vchBadCommand, false, "ERRORS IN HEADER"},
        {"truncated", true, Frame("ping", {1, 2, 3}), false, "normally caused by a message being shorter"},
        {"unknown command", true, Frame("nosuch", {1, 2, 3}), false, "received: nosuch (3 bytes)"},
        {"oversize", true, vchOversize, true, ""},
        {"foreign start", true, vchForeign, true, "PROCESSMESSAGE: INVALID MESSAGESTART"},
        {"obsolete", false, Frame("version", VersionPayload(vObsolete)), true, "using obsolete version 20000"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const int fd = Connect(c.fHandshake);
        ASSERT_TRUE(SendAll(fd, c.vch)) << c.pszName;
        if (c.fDropped) {
            EXPECT_TRUE(ClosedByPeer(fd)) << c.pszName;
        } else if (c.fHandshake) {
            // Still served: a ping sent after the bad message is answered.
            ASSERT_TRUE(SendAll(fd, Ping(2)));
            EXPECT_TRUE(Receives(fd, "pong", 2)) << c.pszName;
        } else {
            ASSERT_TRUE(SendAll(fd, Frame("version", VersionPayload(v))));
            EXPECT_TRUE(Receives(fd, "verack")) << c.pszName;
        }
        close(fd);
        EXPECT_TRUE(log.Contains(c.pszLog)) << c.pszName << ": " << log.Text();
    }

    // Random commands and payloads, some with a broken checksum, after a handshake.
    {
        const int fd = Connect(true);
        const char* const vCommands[] = {"version", "verack", "addr", "getaddr", "ping", "pong", "alert", "inv", "zz"};
        std::mt19937 rng(19);
        for (int i = 0; i < 300; i++) {
            std::vector<unsigned char> vchPayload(rng() % 80);
            for (unsigned char& ch : vchPayload)
                ch = (unsigned char)rng();
            std::vector<unsigned char> vch = Frame(vCommands[rng() % 9], vchPayload);
            if (rng() % 8 == 0)
                vch[CMessageHeader::CHECKSUM_OFFSET] ^= 1;
            ASSERT_TRUE(SendAll(fd, vch)) << i;
        }
        ASSERT_TRUE(SendAll(fd, Ping(3)));
        EXPECT_TRUE(Receives(fd, "pong", 3));
        close(fd);
    }

    // A well-formed peer is still welcome.
    const int fd = Connect(false);
    ASSERT_TRUE(SendAll(fd, Frame("version", VersionPayload(v))));
    std::vector<ReceivedMessage> vMsg = ReadMessages(fd, 2);
    ASSERT_GE(vMsg.size(), 2u);
    EXPECT_EQ(vMsg[0].strCommand, "version");
    EXPECT_EQ(vMsg[1].strCommand, "verack");
    close(fd);
    threads.Stop();
}

} // namespace
