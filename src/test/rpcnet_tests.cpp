// The network commands through the command table, on peers listed in vNodes by the test
// (and, for onetry, real loopback connections to a listener of the test's own): help
// texts and table rows, peer forms and their presence rules, the added-node list with its
// errors and both getaddednodeinfo forms, onetry peers freed once they disconnect, traffic
// totals, network state, pings, and the three unlocked commands answering while another
// thread holds cs_main. No name is resolved and nothing leaves the machine.
#include "alert.h"
#include "chain.h"
#include "json.h"
#include "key.h"
#include "rpcprotocol.h"
#include "rpcserver.h"
#include "test/alert_test_util.h"
#include "test/net_test_util.h"
#include "test/rpc_command_util.h"
#include "timedata.h"
#include "utilstrencodings.h"
#include "version.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace json;
using rpc_test::Call;
using rpc_test::Keys;
using rpc_test::Reply;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (GCC installs no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes handed out by the allocator and not yet given back: under AddressSanitizer its own
// count (freed blocks wait in its quarantine, which the count leaves out), else glibc's.
size_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Counts bytes in use in the allocator's arenas; large blocks mapped on their own are not in
    // this figure. The fields of mallinfo2 are size_t, so they do not wrap at 2 GB as the int
    // fields of mallinfo do.
    return mallinfo2().uordblks;
#endif
}

// Returns a copy made under the lock, in list order, so callers can compare it at leisure without
// holding cs_vAddedNodes.
std::vector<std::string> AddedNodes()
{
    LOCK(cs_vAddedNodes);
    return vAddedNodes;
}

// Peers made here have no connection behind them: tests write their fields directly and then read
// them back through the commands.
class RPCNetTest : public net_test::NetTestingSetup
{
protected:
    // A peer without a socket at the address, listed in vNodes; ResetNetForTests frees it.
    CNode* AddPeer(const char* pszIPPort, bool fInbound = false)
    {
        // The returned pointer is for setting fields only. The list keeps the node, so a test must
        // not delete it.
        CNode* pnode = new CNode(INVALID_SOCKET, CAddress(CService(pszIPPort)), "", fInbound);
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }
};

// Compared with the table's help byte for byte, spacing included, so a change to the command's
// help text has to be made here too.
const char* const pszNetworkInfoHelp =
    "getnetworkinfo\n"
    "Returns an object containing various state info regarding P2P networking.\n"
    "\n"
    "Result:\n"
    "{\n"
    "  \"version\": xxxxx,                 (numeric) the server version\n"
    "  \"protocolversion\": xxxxx,         (numeric) the protocol version\n"
    "  \"timeoffset\": xxxxx,              (numeric) the time offset\n"
    "  \"connections\": xxxxx,             (numeric) the number of connections\n"
    "  \"proxy\": \"host:port\",             (string, optional) the proxy used by the server\n"
    "    \"address\": \"xxxx\",              (string) network address\n"
    "    \"port\": xxx,                    (numeric) network port\n"
    "    \"score\": xxx                    (numeric) relative score\n"
    "  \"alerts\": [,                      (array) list of alerts on network\n"
    "    \"alertid\": \"xxx\",               (numeric) the ID number for this alert\n"
    "    \"priority\": xxx,                (numeric) the alert priority\n"
    "    \"minver\": xxx                   (numeric) the minimum protocal version this effects\n"
    "    \"maxver\": xxx                   (numeric) the maximum protocal version this effects\n"
    "    \"relayuntil\": xxx               (numeric) relay this alert to other nodes until this time\n"
    "    \"expiration\": xxx               (numeric) when this alert will expire\n"
    "    \"statusbar\": \"xxxx\",            (string) status bar & tooltip string displayed\n"
    "  ]\n"
    "}\n"
    "\n"
    "Examples:\n";

// Needs no peers and so no fixture: each call made here ends in a parameter error before the
// command does any work.
TEST(RPCNetTableTest, RowsAndHelpTexts)
{
    // fUnlocked is the expected fRunsUnlocked: true for a command the dispatcher runs without
    // taking its locks.
    struct Row {
        const char* name;
        bool fUnlocked;
        const char* pszHelp;
    };
    const Row rows[] = {
        {"getconnectioncount", false, "getconnectioncount\nReturns the number of connections to other nodes."},
        {"ping", false,
         "ping\nRequests that a ping be sent to all other nodes, to measure ping time.\nResults provided in getpeerinfo, "
         "pingtime and pingwait fields are decimal seconds.\nPing command is handled in queue with all other commands, so it "
         "measures processing backlog, not just network ping."},
        {"addnode", true,
         "addnode <node> <add|remove|onetry>\nAttempts add or remove <node> from the addnode list or try a connection to <node> "
         "once."},
        {"getaddednodeinfo", true,
         "getaddednodeinfo <dns> [node]\nReturns information about the given added node, or all added nodes\n(note that onetry "
         "addnodes are not listed here)\nIf dns is false, only a list of added nodes will be provided,\notherwise connected "
         "information will also be available."},
        {"getnettotals", true, "getnettotals\nReturns information about network traffic, including bytes in, bytes out,\nand current time."},
        {"getpeerinfo", false, "getpeerinfo\nReturns data about each connected network node."},
        {"getnetworkinfo", false, pszNetworkInfoHelp},
    };
    for (const Row& row : rows) {
        const CRPCCommand* pcmd = tableRPC[row.name];
        // ASSERT rather than EXPECT, because the lines below dereference the pointer.
        ASSERT_NE(pcmd, nullptr) << row.name;
        EXPECT_TRUE(pcmd->fSafeModeOk) << row.name;
        EXPECT_EQ(pcmd->fRunsUnlocked, row.fUnlocked) << row.name;
        EXPECT_FALSE(pcmd->fNeedsWallet) << row.name;
        EXPECT_EQ(tableRPC.help(row.name), row.pszHelp) << row.name;
    }
    // sendalert alone is refused in safe mode.
    const CRPCCommand* pcmdAlert = tableRPC["sendalert"];
    ASSERT_NE(pcmdAlert, nullptr);
    EXPECT_FALSE(pcmdAlert->fSafeModeOk);
    EXPECT_FALSE(pcmdAlert->fRunsUnlocked);
    EXPECT_FALSE(pcmdAlert->fNeedsWallet);
    EXPECT_EQ(tableRPC.help("sendalert"),
              "sendalert <message> <privatekey> <minver> <maxver> <priority> <id> [cancelupto]\n"
              "<message> is the alert text message\n"
              "<privatekey> is hex string of alert master private key\n"
              "<minver> is the minimum applicable internal client version\n"
              "<maxver> is the maximum applicable internal client version\n"
              "<priority> is integer priority number\n"
              "<id> is the alert id\n"
              "[cancelupto] cancels all alert id's up to this number\n"
              "Returns true or false.");

    // Too many parameters, too few, or a mode word not spelled exactly in lower case ("Add" is not
    // "add"): each is answered with code -1 and the command's whole help text. sendalert has five
    // values here where six are required.
    const std::vector<std::pair<const char*, Array>> wrong = {
        {"getconnectioncount", {1}},
        {"ping", {1}},
        {"getpeerinfo", {1}},
        {"getnettotals", {1}},
        {"getnetworkinfo", {1}},
        {"addnode", {"127.0.0.1"}},
        {"addnode", {"127.0.0.1", "add", "x"}},
        {"addnode", {"127.0.0.1", "Add"}},
        {"addnode", {"127.0.0.1", "ADD"}},
        {"addnode", {"127.0.0.1", "Remove"}},
        {"addnode", {"127.0.0.1", "OneTry"}},
        {"addnode", {"127.0.0.1", ""}},
        {"getaddednodeinfo", {}},
        {"getaddednodeinfo", {true, "a", "b"}},
        {"sendalert", {"text", "00", 0, 1, 2}},
    };
    for (const auto& w : wrong) {
        const Reply reply = Call(w.first, w.second);
        EXPECT_EQ(reply.nCode, -1) << w.first << " " << write_string(Value(w.second));
        EXPECT_EQ(reply.strMessage, tableRPC.help(w.first)) << w.first << " " << write_string(Value(w.second));
    }
    // Several of the refused addnode calls carried a valid node name; none of them may have
    // reached the list.
    EXPECT_TRUE(AddedNodes().empty());

    // Parameters of another type: the JSON library's error.
    EXPECT_EQ(Call("addnode", {"a", 1}).strMessage, "value is type int, expected str");
    // The node name is type-checked as well as the mode: the integer 1 is not turned into the text
    // "1".
    EXPECT_EQ(Call("addnode", {1, "add"}).strMessage, "value is type int, expected str");
    EXPECT_EQ(Call("getaddednodeinfo", {"true"}).strMessage, "value is type str, expected bool");
    // The quoted "0" stands in the place of minver. It is not converted to a number, and the type
    // error comes before the key text is judged.
    EXPECT_EQ(Call("sendalert", {"text", "00", "0", 1, 2, 3}).strMessage, "value is type str, expected int");
}

TEST_F(RPCNetTest, ConnectionCountAndPing)
{
    EXPECT_EQ(write_string(Call("getconnectioncount").result), "0");
    EXPECT_TRUE(Call("ping").result.is_null()); // no peers: nothing to do

    // One outbound and one inbound peer: both count as connections and both must get the ping
    // request.
    CNode* pnode1 = AddPeer("10.0.0.1:17867");
    CNode* pnode2 = AddPeer("10.0.0.2:17867", true);
    EXPECT_EQ(write_string(Call("getconnectioncount").result), "2");
    EXPECT_FALSE(pnode1->fPingQueued);
    const Reply reply = Call("ping");
    EXPECT_EQ(reply.nCode, 0);
    EXPECT_TRUE(reply.result.is_null());
    // The command only marks the peers. No ping is sent within this test, since the peers have no
    // sockets and no network thread is started here.
    EXPECT_TRUE(pnode1->fPingQueued);
    EXPECT_TRUE(pnode2->fPingQueued);
}

TEST_F(RPCNetTest, PeerInfo)
{
    EXPECT_EQ(write_string(Call("getpeerinfo").result), "[]");

    // Each number set below differs from the others, so two fields swapped in the reply would show
    // in the exact comparison further down.
    CNode* pnode1 = AddPeer("10.0.0.1:17867");
    pnode1->nServices = 1;
    pnode1->nVersion = 20001;
    pnode1->strSubVer = "/Quarnel Core:0.16.1/";
    pnode1->nStartingHeight = 42;
    pnode1->nMisbehavior = 7;
    pnode1->nPeerTimeOffset = -3;
    pnode1->nLastSend = 1700000001;
    pnode1->nLastRecv = 1700000002;
    pnode1->nConnTime = 1700000000;
    // Larger than 32 bits can hold: a cut to 32 bits would print 705032704 instead.
    pnode1->nBytesSent = 5000000000ULL;
    pnode1->nBytesRecv = 12;
    pnode1->nPingUsecTime = 1500000;

    CNode* pnode2 = AddPeer("[2001:db8::1]:17867", true);
    // Nine hex digits, one more than the eight to which the first peer's value is padded.
    pnode2->nServices = 0x123456789ULL;
    pnode2->addrLocal = CService("10.1.2.3:17867");
    // A nonce other than zero marks a ping still waiting for its answer. With the start set 2.5
    // seconds back, pingwait has a known lower bound without any sleeping.
    pnode2->nPingNonceSent = 99;
    pnode2->nPingUsecStart = GetTimeMicros() - 2500000;
    // Makes the second peer the sync node; its syncnode must be true while the first peer's stays
    // false.
    pnodeSync = pnode2;

    const Reply reply = Call("getpeerinfo");
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    // A reference into reply, as are the peer objects taken from it; reply has to outlive them.
    const Array& peers = reply.result.get_array();
    ASSERT_EQ(peers.size(), 2u);

    const Object& peer1 = peers[0].get_obj();
    EXPECT_EQ(Keys(peer1), (std::vector<std::string>{"addr", "services", "lastsend", "lastrecv", "bytessent", "bytesrecv",
                                                     "conntime", "timeoffset", "pingtime", "version", "subver", "inbound",
                                                     "startingheight", "banscore", "syncnode"}));
    // The full text also fixes what the key list cannot: services padded to eight hex digits,
    // times as plain integers, and the ping time of 1500000 microseconds written as 1.50000000
    // seconds.
    EXPECT_EQ(write_string(peer1),
              "{\"addr\":\"10.0.0.1:17867\",\"services\":\"00000001\",\"lastsend\":1700000001,\"lastrecv\":1700000002,"
              "\"bytessent\":5000000000,\"bytesrecv\":12,\"conntime\":1700000000,\"timeoffset\":-3,\"pingtime\":1.50000000,"
              "\"version\":20001,\"subver\":\"/Quarnel Core:0.16.1/\",\"inbound\":false,\"startingheight\":42,\"banscore\":7,"
              "\"syncnode\":false}");

    // A local address and an outstanding ping add their keys in their places.
    const Object& peer2 = peers[1].get_obj();
    EXPECT_EQ(Keys(peer2), (std::vector<std::string>{"addr", "addrlocal", "services", "lastsend", "lastrecv", "bytessent",
                                                     "bytesrecv", "conntime", "timeoffset", "pingtime", "pingwait", "version",
                                                     "subver", "inbound", "startingheight", "banscore", "syncnode"}));
    EXPECT_EQ(find_value(peer2, "addr").get_str(), "[2001:db8::1]:17867");
    EXPECT_EQ(find_value(peer2, "addrlocal").get_str(), "10.1.2.3:17867");
    // Eight digits is a minimum width, not a cut: all nine are printed.
    EXPECT_EQ(find_value(peer2, "services").get_str(), "123456789");
    // No ping of this peer has been answered, so pingtime is present and zero, while pingwait
    // carries the running wait.
    EXPECT_EQ(find_value(peer2, "pingtime").get_real(), 0.0);
    EXPECT_GE(find_value(peer2, "pingwait").get_real(), 2.5);
    // A loose upper bound for a slow machine, yet tight enough to catch a value left in
    // microseconds, which would be at least 2500000.
    EXPECT_LT(find_value(peer2, "pingwait").get_real(), 60.0);
    EXPECT_TRUE(find_value(peer2, "inbound").get_bool());
    // The test never set the height: -1 is what a peer shows before its height is known.
    EXPECT_EQ(find_value(peer2, "startingheight").get_int(), -1);
    EXPECT_TRUE(find_value(peer2, "syncnode").get_bool());
}

TEST_F(RPCNetTest, AddAndRemoveNodes)
{
    EXPECT_TRUE(Call("addnode", {"node-a.example:17867", "add"}).result.is_null());
    EXPECT_TRUE(Call("addnode", {"10.0.0.5", "add"}).result.is_null());
    EXPECT_TRUE(Call("addnode", {"node-c.example", "add"}).result.is_null());
    // Entries keep the order of adding and exactly the text given, with or without a port.
    EXPECT_EQ(AddedNodes(), (std::vector<std::string>{"node-a.example:17867", "10.0.0.5", "node-c.example"}));

    Reply reply = Call("addnode", {"10.0.0.5", "add"});
    EXPECT_EQ(reply.nCode, RPC_CLIENT_NODE_ALREADY_ADDED);
    EXPECT_EQ(reply.strMessage, "Error: Node already added");
    // Names are compared as text: another case or another port is another entry.
    EXPECT_TRUE(Call("addnode", {"NODE-C.example", "add"}).result.is_null());

    // Each differs from a listed entry in one way: letter case, a missing port, another port, an
    // added port; the last resembles none. No default port is filled in for the comparison.
    for (const char* psz : {"Node-a.example:17867", "node-a.example", "node-a.example:17868", "10.0.0.5:17867", "nothing"}) {
        reply = Call("addnode", {psz, "remove"});
        EXPECT_EQ(reply.nCode, RPC_CLIENT_NODE_NOT_ADDED) << psz;
        EXPECT_EQ(reply.strMessage, "Error: Node has not been added.") << psz;
    }
    EXPECT_TRUE(Call("addnode", {"10.0.0.5", "remove"}).result.is_null());
    // Taking an entry from the middle leaves the others in order, and the upper-case name is still
    // an entry of its own at the end.
    EXPECT_EQ(AddedNodes(), (std::vector<std::string>{"node-a.example:17867", "node-c.example", "NODE-C.example"}));
}

TEST_F(RPCNetTest, OneTryConnectsOnceAndAddsNothing)
{
    net_test::Listener listener;
    // This exact text is used for dialling, for the name stored with the peer and for the repeated
    // call, so all three can be matched.
    const std::string strDest = net_test::LoopbackName(listener.nPort);
    const Reply reply = Call("addnode", {strDest, "onetry"});
    EXPECT_EQ(reply.nCode, 0) << reply.strMessage;
    EXPECT_TRUE(reply.result.is_null());
    // Accepting on the listener proves that a real connection was made, not just a peer listed. A
    // failure here does not end the test, hence the check of the descriptor before it is closed at
    // the end.
    const int fdFirst = listener.Accept(5000);
    EXPECT_GE(fdFirst, 0);
    {
        LOCK(cs_vNodes);
        // Stops the test when the list is empty, as the lines below index its first entry.
        ASSERT_EQ(vNodes.size(), 1u);
        EXPECT_EQ(vNodes[0]->strAddrName, strDest);
        EXPECT_FALSE(vNodes[0]->fInbound);
        // One reference, backing the peer's place in the list: it keeps the peer from
        // being closed as idle, and the socket thread drops it when the peer goes.
        EXPECT_EQ(vNodes[0]->GetRefCount(), 1);
        EXPECT_TRUE(vNodes[0]->fNetworkNode);
        EXPECT_FALSE(vNodes[0]->fOneShot);
    }
    EXPECT_TRUE(AddedNodes().empty());
    EXPECT_EQ(write_string(Call("getaddednodeinfo", {false}).result), "{}");

    // The name is connected already: nothing is dialled.
    EXPECT_TRUE(Call("addnode", {strDest, "onetry"}).result.is_null());
    // Gives a second connection 300 ms to turn up; the unchanged node count below confirms that no
    // second peer was listed either.
    EXPECT_FALSE(listener.Pending(300));
    EXPECT_EQ(net_test::NodeCount(), 1u);

    // Nothing listens here: still null, and still nothing added.
    net_test::Listener closed;
    // The port was held by a listener of this test a moment ago and is then given up, so the
    // connection attempt should be refused at once instead of running into a timeout.
    const std::string strClosed = net_test::LoopbackName(closed.nPort);
    closed.Stop();
    const Reply refused = Call("addnode", {strClosed, "onetry"});
    // A failed attempt is not reported as an error: the caller gets the same null as after a
    // successful one.
    EXPECT_EQ(refused.nCode, 0);
    EXPECT_TRUE(refused.result.is_null());
    EXPECT_TRUE(AddedNodes().empty());
    EXPECT_EQ(net_test::NodeCount(), 1u);
    if (fdFirst >= 0)
        close(fdFirst);
}

TEST_F(RPCNetTest, OneTryPeersAreFreedOnceTheyDisconnect)
{
    // Listeners that take every connection and close it at once. While a peer of a name is
    // still listed, onetry does not dial that name again: the calls go round several
    // listeners, so that one peer's removal need not be waited for.
    std::vector<std::unique_ptr<net_test::Listener>> vListeners;
    std::vector<std::string> vDest;
    for (int i = 0; i < 20; i++) {
        vListeners.push_back(std::make_unique<net_test::Listener>());
        vDest.push_back(net_test::LoopbackName(vListeners.back()->nPort));
    }
    // Shared between the test thread and the closer thread without a mutex, hence atomic.
    std::atomic<bool> fStop{false};
    std::atomic<int> nAccepted{0};
    std::thread closer([&] {
        std::vector<struct pollfd> vPoll;
        for (const auto& listener : vListeners)
            vPoll.push_back({listener->fd, POLLIN, 0});
        while (!fStop) {
            // The 20 ms limit lets the loop look at fStop again when no connection comes; a
            // timeout returns 0 and an error -1, and both just go round again.
            if (poll(vPoll.data(), vPoll.size(), 20) <= 0)
                continue;
            for (const struct pollfd& pfd : vPoll) {
                if (!(pfd.revents & POLLIN))
                    continue;
                const int fd = accept4(pfd.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // Closing our end is what makes the peer disconnect, so the socket thread
                    // finds the closed connection and removes the peer.
                    close(fd);
                    ++nAccepted;
                }
            }
        }
    });
    net_test::Threads threads;
    // Without this thread nothing would notice the closed sockets, and the peers would stay in
    // vNodes.
    threads.group.create_thread(&ThreadSocketHandler);

    // Until the listeners have taken nTotal connections in all (a minute at most), then
    // until no peer is left.
    size_t nCall = 0;
    // nTotal is the running total since the start, not a number of further connections. Accepted
    // connections are counted rather than calls, because a call for a name that is still listed
    // succeeds without dialling. False means a command error, too few connections in time, or
    // peers left over.
    auto ConnectUntil = [&](int nTotal) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (nAccepted < nTotal && std::chrono::steady_clock::now() < end) {
            // nCall lives outside the lambda, so a later run carries on with the next name. With
            // 20 names, calls 0 to 19 take each name once and call 20 returns to the first.
            const Reply reply = Call("addnode", {vDest[nCall++ % vDest.size()], "onetry"});
            if (reply.nCode != 0)
                return false;
            // After each full round of the 20 names, a short sleep gives the closer and socket
            // threads time to remove peers, so the next round finds names free to dial.
            if (nCall % vDest.size() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The wait for an empty list starts only when the count was reached; after a timeout the
        // lambda returns false at once.
        return nAccepted >= nTotal && net_test::WaitFor([] { return net_test::NodeCount() == 0; }, 10000);
    };
    // The first connections warm up what stays for the process (log buffers, caches).
    ASSERT_TRUE(ConnectUntil(100));
    // Measured with no peer listed and after the first hundred connections, so that memory
    // allocated once and kept is part of the baseline.
    const size_t nBefore = AllocatedBytes();

    // The total includes the hundred from before: these are a thousand more connections.
    ASSERT_TRUE(ConnectUntil(1100)) << nAccepted.load() << " connections";
    EXPECT_EQ(net_test::NodeCount(), 0u);
    // A kept peer costs a few kilobytes, a thousand of them megabytes. The socket thread
    // frees a removed peer on one of its next passes.
    const size_t nNoise = 128 * 1024;
    // Leaving vNodes and being freed are separate steps, so the figure is polled for up to ten
    // seconds instead of being read once.
    const bool fBack = net_test::WaitFor([&] { return AllocatedBytes() < nBefore + nNoise; }, 10000);
    EXPECT_TRUE(fBack) << "before " << nBefore << " bytes, after " << AllocatedBytes();

    // The closer thread uses the listeners, the flag and the counter by reference, so it is joined
    // while they still exist.
    fStop = true;
    closer.join();
    threads.Stop();
}

TEST_F(RPCNetTest, AddedNodeInfoWithoutLookups)
{
    // The two forms differ even when empty: an object for a plain list of names, an array when
    // connection details are asked for.
    EXPECT_EQ(write_string(Call("getaddednodeinfo", {false}).result), "{}");
    EXPECT_EQ(write_string(Call("getaddednodeinfo", {true}).result), "[]");

    Call("addnode", {"10.0.0.1", "add"});
    Call("addnode", {"node.example.invalid", "add"});
    // The key "addednode" repeats within one object. The JSON library here keeps every pair in
    // order; a reader that holds one value per key would see just one of the nodes.
    EXPECT_EQ(write_string(Call("getaddednodeinfo", {false}).result),
              "{\"addednode\":\"10.0.0.1\",\"addednode\":\"node.example.invalid\"}");
    EXPECT_EQ(write_string(Call("getaddednodeinfo", {false, "node.example.invalid"}).result),
              "{\"addednode\":\"node.example.invalid\"}");
    const Reply notAdded = Call("getaddednodeinfo", {true, "10.0.0.2"});
    // Asking about a node that is not on the list is an error with the same code and text as
    // removing one, not an empty result.
    EXPECT_EQ(notAdded.nCode, RPC_CLIENT_NODE_NOT_ADDED);
    EXPECT_EQ(notAdded.strMessage, "Error: Node has not been added.");
}

TEST_F(RPCNetTest, AddedNodeInfoWithConnections)
{
    ASSERT_FALSE(fNameLookup); // a host name resolves to nothing: no query leaves the machine
    // The expected texts below contain this port wherever an entry was added without one, so they
    // hold only for this network.
    ASSERT_EQ(Params().DefaultPeerPort(), 18444);
    for (const char* psz : {"10.0.0.1", "node.example.invalid", "10.0.0.2:7000", "[2001:db8::7]:17000", "10.0.0.3"})
        ASSERT_TRUE(Call("addnode", {psz, "add"}).result.is_null());
    AddPeer("10.0.0.1:18444");       // the default port of the network
    AddPeer("10.0.0.2:7000", true);  // inbound
    AddPeer("10.0.0.3:18445");       // same address, another port

    const Reply reply = Call("getaddednodeinfo", {true});
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    // The name that does not resolve comes first; then the others in list order.
    EXPECT_EQ(write_string(reply.result),
              "[{\"addednode\":\"node.example.invalid\",\"connected\":false,\"addresses\":[]},"
              "{\"addednode\":\"10.0.0.1\",\"connected\":true,\"addresses\":[{\"address\":\"10.0.0.1:18444\",\"connected\":\"outbound\"}]},"
              "{\"addednode\":\"10.0.0.2:7000\",\"connected\":true,\"addresses\":[{\"address\":\"10.0.0.2:7000\",\"connected\":\"inbound\"}]},"
              "{\"addednode\":\"[2001:db8::7]:17000\",\"connected\":false,\"addresses\":[{\"address\":\"[2001:db8::7]:17000\",\"connected\":\"false\"}]},"
              "{\"addednode\":\"10.0.0.3\",\"connected\":false,\"addresses\":[{\"address\":\"10.0.0.3:18444\",\"connected\":\"false\"}]}]");

    // Naming one node gives the same array form with a single element, equal to its element in the
    // full list.
    EXPECT_EQ(write_string(Call("getaddednodeinfo", {true, "10.0.0.2:7000"}).result),
              "[{\"addednode\":\"10.0.0.2:7000\",\"connected\":true,\"addresses\":[{\"address\":\"10.0.0.2:7000\",\"connected\":\"inbound\"}]}]");
}

TEST_F(RPCNetTest, NetTotalsGrow)
{
    // Clock readings before and after the call enclose the reported time, so no tolerance has to
    // be guessed.
    const int64_t calledAt = GetTimeMillis();
    const Reply before = Call("getnettotals");
    const int64_t answeredAt = GetTimeMillis();
    ASSERT_EQ(before.nCode, 0);
    const Object& obj = before.result.get_obj();
    EXPECT_EQ(Keys(obj), (std::vector<std::string>{"totalbytesrecv", "totalbytessent", "timemillis"}));
    EXPECT_GE(find_value(obj, "timemillis").get_int64(), calledAt);
    EXPECT_LE(find_value(obj, "timemillis").get_int64(), answeredAt);

    // The totals belong to the whole process and may already hold traffic from other tests, so the
    // differences are checked below instead of fixed values. Unequal amounts, 1000 and 3, would
    // reveal the two directions swapped.
    CNode::RecordBytesRecv(1000);
    CNode::RecordBytesSent(3);
    // Kept in a variable because the next line refers to an object inside it.
    const Reply replyAfter = Call("getnettotals");
    const Object& after = replyAfter.result.get_obj();
    EXPECT_EQ(find_value(after, "totalbytesrecv").get_uint64(), find_value(obj, "totalbytesrecv").get_uint64() + 1000);
    EXPECT_EQ(find_value(after, "totalbytessent").get_uint64(), find_value(obj, "totalbytessent").get_uint64() + 3);
}

TEST_F(RPCNetTest, NetworkInfo)
{
    Reply reply = Call("getnetworkinfo");
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    // The time offset is read at run time, as it is state shared by the process; the other values
    // are fixed. An unset proxy still has its key, with empty text.
    EXPECT_EQ(write_string(reply.result), "{\"version\":160100,\"protocolversion\":20001,\"timeoffset\":" +
                                              std::to_string(GetTimeOffset()) +
                                              ",\"connections\":0,\"proxy\":\"\",\"alerts\":[]}");

    AddPeer("10.0.0.1:17867");
    // With different proxies for the two networks, the single proxy field must show the IPv4 one.
    ASSERT_TRUE(SetProxy(NETWORK_IPV4, CService("127.0.0.1:9050")));
    ASSERT_TRUE(SetProxy(NETWORK_IPV6, CService("[::1]:9051")));
    reply = Call("getnetworkinfo");
    EXPECT_EQ(find_value(reply.result.get_obj(), "connections").get_int(), 1);
    EXPECT_EQ(find_value(reply.result.get_obj(), "proxy").get_str(), "127.0.0.1:9050");

    // Clears both proxies first, so that the value checked next can come only from the new IPv4
    // setting. That proxy is itself reached over IPv6 and must keep its brackets.
    ResetProxiesForTests();
    ASSERT_TRUE(SetProxy(NETWORK_IPV4, CService("[::1]:9051")));
    EXPECT_EQ(find_value(Call("getnetworkinfo").result.get_obj(), "proxy").get_str(), "[::1]:9051");
}

// Alerts live in a map shared by the whole process, so it is emptied before and after each test;
// otherwise one test's alert would appear in another's getnetworkinfo.
class RPCAlertTest : public RPCNetTest
{
protected:
    void SetUp() override
    {
        RPCNetTest::SetUp();
        // Without this option, storing an alert starts no external command during the tests.
        mapArgs.erase("-alertnotify");
        ClearAlerts();
    }
    void TearDown() override
    {
        // Runs before the base class takes the network state down, the reverse of the order in
        // SetUp.
        ClearAlerts();
        RPCNetTest::TearDown();
    }
    static void ClearAlerts()
    {
        LOCK(cs_mapAlerts);
        mapAlerts.clear();
    }
    // The map is ordered by hash, so with several alerts the IDs would not come out in numeric
    // order. The tests here expect at most one at a time.
    static std::vector<int> StoredIDs()
    {
        std::vector<int> v;
        LOCK(cs_mapAlerts);
        for (const std::pair<const uint256, CAlert>& item : mapAlerts)
            v.push_back(item.second.nID);
        return v;
    }
    // The private key in its serialized form as hex, which is how sendalert takes it.
    static std::string KeyHex(const CKey& key)
    {
        const CPrivKey vch = key.GetPrivKey();
        return HexStr(vch.begin(), vch.end());
    }
};

TEST_F(RPCAlertTest, SignedWithTheNetworksKeyStoredListedAndRelayed)
{
    CNode* pnodeReady = AddPeer("10.0.0.1:18444");
    // A version set by hand stands for a finished version exchange; the second peer is left
    // without one.
    pnodeReady->nVersion = PROTOCOL_VERSION;
    CNode* pnodeNoVersion = AddPeer("10.0.0.2:18444");
    // Neither peer has a socket to drain its queue, so a message relayed to it shows as growth of
    // nSendSize.
    const size_t nReadyBefore = pnodeReady->nSendSize;
    const size_t nNoVersionBefore = pnodeNoVersion->nSendSize;
    const std::string strKey = KeyHex(alert_test::TestNetAlertKey());

    // Taken before the call: it is the lower bound for the two expiry times checked below.
    const int64_t nStart = GetAdjustedTime();
    Reply reply = Call("sendalert", {"Upgrade now", strKey, 0, 999999, 5000, 7, 0});
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    // The last parameter was 0, so the reply has no nCancel; the second alert below shows the key
    // appearing.
    EXPECT_EQ(write_string(reply.result), "{\"strStatusBar\":\"Upgrade now\",\"nVersion\":20001,\"nMinVer\":0,"
                                          "\"nMaxVer\":999999,\"nPriority\":5000,\"nID\":7}");
    EXPECT_EQ(StoredIDs(), std::vector<int>{7});

    // Sent to the peer that finished its version message, not to the other.
    EXPECT_GT(pnodeReady->nSendSize.load(), nReadyBefore);
    EXPECT_EQ(pnodeNoVersion->nSendSize.load(), nNoVersionBefore);
    {
        LOCK(cs_mapAlerts);
        // The peer remembers which alerts it has been given. The set is read under cs_mapAlerts,
        // the same lock as the alert map.
        EXPECT_EQ(pnodeReady->setAlertKnown.size(), 1u);
    }

    const Reply info = Call("getnetworkinfo");
    const Array& alerts = find_value(info.result.get_obj(), "alerts").get_array();
    ASSERT_EQ(alerts.size(), 1u);
    const Object& alert = alerts[0].get_obj();
    EXPECT_EQ(Keys(alert), (std::vector<std::string>{"AlertID", "Priority", "MinVer", "MaxVer", "RelayUntil", "Expiration",
                                                    "StatusBar"}));
    EXPECT_EQ(find_value(alert, "AlertID").get_int(), 7);
    EXPECT_EQ(find_value(alert, "Priority").get_int(), 5000);
    EXPECT_EQ(find_value(alert, "MaxVer").get_int(), 999999);
    EXPECT_EQ(find_value(alert, "StatusBar").get_str(), "Upgrade now");
    for (const char* pszKey : {"RelayUntil", "Expiration"}) {
        const int64_t n = find_value(alert, pszKey).get_int64();
        // 31536000 seconds is 365 days of 86400. The alert's own clock reading falls between
        // nStart and now, so both times must lie between those two moments plus a year.
        EXPECT_GE(n, nStart + 31536000) << pszKey;
        EXPECT_LE(n, GetAdjustedTime() + 31536000) << pszKey;
    }

    // cancelupto above 0 shows in the reply, and the earlier alert goes.
    reply = Call("sendalert", {"Second", strKey, 0, 999999, 10, 8, 7});
    ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
    EXPECT_EQ(Keys(reply.result.get_obj()),
              (std::vector<std::string>{"strStatusBar", "nVersion", "nMinVer", "nMaxVer", "nPriority", "nID", "nCancel"}));
    EXPECT_EQ(find_value(reply.result.get_obj(), "nCancel").get_int(), 7);
    // The second alert cancels IDs up to 7, which takes in the first one; only its own ID 8 stays
    // in the map.
    EXPECT_EQ(StoredIDs(), std::vector<int>{8});
}

TEST_F(RPCAlertTest, WrongOrUnusableKeysStoreNothing)
{
    CNode* pnode = AddPeer("10.0.0.1:18444");
    pnode->nVersion = PROTOCOL_VERSION;
    const size_t nBefore = pnode->nSendSize;

    CKey keyOther;
    keyOther.MakeNewKey(false);
    // A well-formed key that is not the network's can sign, so this call gets past signing and
    // fails when the alert is processed. The message therefore differs from the one in the loop
    // below.
    Reply reply = Call("sendalert", {"Not ours", KeyHex(keyOther), 0, 999999, 10, 9});
    EXPECT_EQ(reply.nCode, -1);
    EXPECT_EQ(reply.strMessage, "Failed to process alert.\n");

    // No usable key comes out of these texts, so the command stops at signing and never reaches
    // the processing step.
    for (const char* pszKey : {"", "00", "zz", "30020100"}) {
        reply = Call("sendalert", {"No key", pszKey, 0, 999999, 10, 9});
        EXPECT_EQ(reply.nCode, -1) << pszKey;
        EXPECT_EQ(reply.strMessage, "Unable to sign alert, check private key?\n") << pszKey;
    }
    EXPECT_TRUE(StoredIDs().empty());
    // An unchanged queue shows that refused alerts were not relayed either, although this peer
    // would have been sent a valid one.
    EXPECT_EQ(pnode->nSendSize.load(), nBefore);
}

// Holds cs_main on a thread of its own until told to let go, or until a deadline, so a
// command that waits for it fails the test instead of hanging it.
class MainLockHolder
{
public:
    // Returns only once the thread has reported that it owns cs_main, so code after the
    // construction can rely on the lock being taken.
    MainLockHolder()
    {
        thread = std::thread([this]() {
            LOCK(cs_main);
            {
                std::unique_lock<std::mutex> lock(mutex);
                fHeld = true;
                cond.notify_all();
                // Waiting gives up the inner mutex but not cs_main, which stays locked until this
                // function ends. The predicate also covers a release signalled before the wait
                // began.
                cond.wait_for(lock, std::chrono::seconds(20), [this]() { return fRelease; });
            }
        });
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this]() { return fHeld; });
    }
    // A test that leaves early through a failed ASSERT still frees cs_main and joins the thread.
    ~MainLockHolder() { Release(); }

    // May be called more than once: the test calls it and the destructor does so again, when the
    // thread is no longer joinable and the join is skipped.
    void Release()
    {
        {
            // The flag is set under the mutex so that the waiting thread cannot check it, miss the
            // change and then sleep through the notification.
            std::lock_guard<std::mutex> lock(mutex);
            fRelease = true;
        }
        cond.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    bool fHeld = false;
    bool fRelease = false;
    std::thread thread;
};

TEST_F(RPCNetTest, UnlockedCommandsAnswerWhileTheChainIsLocked)
{
    // Nobody accepts on this listener in this test; the system completes the connection from the
    // listen queue, which is enough for onetry.
    net_test::Listener listener;
    const std::string strDest = net_test::LoopbackName(listener.nPort);
    AddPeer("10.0.0.1:18444");

    // From here until Release, a command that needs cs_main blocks.
    MainLockHolder holder;
    const std::vector<std::pair<const char*, Array>> calls = {
        {"addnode", {"10.0.0.1", "add"}},
        {"addnode", {strDest, "onetry"}},
        {"getaddednodeinfo", {true}},
        {"getaddednodeinfo", {false, "10.0.0.1"}},
        {"addnode", {"10.0.0.1", "remove"}},
        {"getnettotals", {}},
    };
    for (const auto& c : calls) {
        // launch::async forces a separate thread; a deferred call would not run during wait_for
        // and would never be ready.
        std::future<Reply> answer = std::async(std::launch::async, [&c]() { return Call(c.first, c.second); });
        // If a command does block, leaving the test destroys the future first, and that waits for
        // the command to end. The holder's 20-second deadline is what lets it end.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.first << " waited for cs_main";
        const Reply reply = answer.get();
        EXPECT_EQ(reply.nCode, 0) << c.first << ": " << reply.strMessage;
    }
    EXPECT_EQ(net_test::NodeCount(), 2u); // the onetry peer joined

    // A command that runs under the dispatcher's locks waits: the holder does hold it.
    std::future<Reply> locked = std::async(std::launch::async, []() { return Call("getconnectioncount"); });
    // Being still unanswered after 300 ms is the expected result; without this check the loop
    // above would also pass if cs_main were not held at all.
    EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    holder.Release();
    // The same call answers once the lock is free, so it was waiting for cs_main and had not
    // failed for another reason.
    ASSERT_EQ(locked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(write_string(locked.get().result), "2");
}

} // namespace
