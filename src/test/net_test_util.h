// Loopback helpers for the connection manager's tests: a listener and clients of the
// test's own on 127.0.0.1, whole messages framed and read back on raw sockets, the
// network threads run inside the test process, and a fixture that puts the network
// layer's globals back as a fresh process has them. Nothing here leaves the machine.
#ifndef QUARNEL_TEST_NET_TEST_UTIL_H
#define QUARNEL_TEST_NET_TEST_UTIL_H

#include "addrman.h"
#include "chainparams.h"
#include "hash.h"
#include "net.h"
#include "netbase.h"
#include "netlocal.h"
#include "serialize.h"
#include "test/reset_hooks.h"
#include "util.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace net_test
{

// Polls pred every 10 ms until it holds or nMillis pass; whether it held.
inline bool WaitFor(const std::function<bool()>& pred, int64_t nMillis = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMillis);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline unsigned short LocalPort(int fd)
{
    struct sockaddr_in sa;
    socklen_t len = sizeof(sa);
    EXPECT_EQ(getsockname(fd, (struct sockaddr*)&sa, &len), 0);
    return ntohs(sa.sin_port);
}

// A listening socket on 127.0.0.1, or another loopback address (port 0: any free port).
// Stop() closes it; a listener made again on the same port takes over, as a peer coming
// back would.
class Listener
{
public:
    explicit Listener(unsigned short nPortIn = 0, const char* pszIP = "127.0.0.1") : strIP(pszIP) { Start(nPortIn); }
    ~Listener() { Stop(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void Start(unsigned short nPortIn)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int nOne = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(nPortIn);
        EXPECT_EQ(inet_pton(AF_INET, strIP.c_str(), &sa.sin_addr), 1);
        EXPECT_EQ(bind(fd, (struct sockaddr*)&sa, sizeof(sa)), 0) << strerror(errno);
        EXPECT_EQ(listen(fd, 16), 0);
        nPort = LocalPort(fd);
    }
    void Stop()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // The next connection within nMillis, or -1.
    int Accept(int nMillis = 5000)
    {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, nMillis) != 1)
            return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Whether a connection waits to be accepted within nMillis.
    bool Pending(int nMillis)
    {
        struct pollfd pfd = {fd, POLLIN, 0};
        return poll(&pfd, 1, nMillis) == 1;
    }

    std::string strIP;
    int fd = -1;
    unsigned short nPort = 0;
};

// A client connected to 127.0.0.1:nPort, or -1.
inline int ConnectTo(unsigned short nPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&sa, sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// "127.0.0.1:<port>"
inline std::string LoopbackName(unsigned short nPort)
{
    return strprintf("127.0.0.1:%u", nPort);
}

inline bool SendAll(int fd, const std::vector<unsigned char>& vch)
{
    size_t nDone = 0;
    while (nDone < vch.size()) {
        const ssize_t n = send(fd, vch.data() + nDone, vch.size() - nDone, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        nDone += n;
    }
    return true;
}

// Whether the other end closed the connection within nMillis (data before the end is
// skipped).
inline bool ClosedByPeer(int fd, int nMillis = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMillis);
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) == 1) {
            const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                return true;
        }
    }
    return false;
}

// A whole message in the selected network's framing.
inline std::vector<unsigned char> Frame(const char* pszCommand, const std::vector<unsigned char>& vchPayload)
{
    CMessageHeader hdr(pszCommand, vchPayload.size());
    const uint256 hash = Hash(vchPayload.begin(), vchPayload.end());
    memcpy(&hdr.nChecksum, hash.begin(), sizeof(hdr.nChecksum));
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << hdr;
    std::vector<unsigned char> vch(ss.begin(), ss.end());
    vch.insert(vch.end(), vchPayload.begin(), vchPayload.end());
    return vch;
}

struct ReceivedMessage {
    std::string strCommand;
    std::vector<unsigned char> vchPayload;
    bool fChecksumOk;
};

// Cuts the whole messages at the front of vchBuf out of it, appending them to vMsg; an
// incomplete message stays in vchBuf.
inline void CutMessages(std::vector<unsigned char>& vchBuf, std::vector<ReceivedMessage>& vMsg)
{
    while (vchBuf.size() >= (size_t)CMessageHeader::HEADER_SIZE) {
        CDataStream ss((const char*)vchBuf.data(), (const char*)vchBuf.data() + CMessageHeader::HEADER_SIZE, STREAM_NETWORK,
                       PROTOCOL_VERSION);
        CMessageHeader hdr;
        ss >> hdr;
        if (vchBuf.size() < CMessageHeader::HEADER_SIZE + (size_t)hdr.nMessageSize)
            break;
        ReceivedMessage msg;
        msg.strCommand = hdr.GetCommand();
        msg.vchPayload.assign(vchBuf.begin() + CMessageHeader::HEADER_SIZE, vchBuf.begin() + CMessageHeader::HEADER_SIZE + hdr.nMessageSize);
        const uint256 hash = Hash(msg.vchPayload.begin(), msg.vchPayload.end());
        msg.fChecksumOk = memcmp(hash.begin(), &hdr.nChecksum, 4) == 0;
        vMsg.push_back(msg);
        vchBuf.erase(vchBuf.begin(), vchBuf.begin() + CMessageHeader::HEADER_SIZE + hdr.nMessageSize);
    }
}

// Reads from fd until nCount whole messages arrived (or nMillis passed) and returns them.
inline std::vector<ReceivedMessage> ReadMessages(int fd, size_t nCount, int nMillis = 5000)
{
    std::vector<ReceivedMessage> vMsg;
    std::vector<unsigned char> vchBuf;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMillis);
    while (vMsg.size() < nCount && std::chrono::steady_clock::now() < end) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 20) == 1) {
            unsigned char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0)
                vchBuf.insert(vchBuf.end(), buf, buf + n);
        }
        CutMessages(vchBuf, vMsg);
    }
    return vMsg;
}

// Network threads run inside the test; interrupted and joined when it ends at the
// latest, so a failed assertion never leaves one running.
class Threads
{
public:
    ~Threads() { Stop(); }
    boost::thread_group group;
    void Stop()
    {
        group.interrupt_all();
        group.join_all();
    }
};

inline size_t NodeCount()
{
    LOCK(cs_vNodes);
    return vNodes.size();
}

// The network layer as a fresh process has it, on the regression-test network, with
// options, debug categories, mock time and handlers put back afterwards. The test stops
// every thread it started before the fixture's TearDown runs (Threads does so when it
// is a member of the test body).
class NetTestingSetup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CChainParams::REGTEST_NETWORK);
        ClearDatadirCache();
        mapArgsSaved = mapArgs;
        mapMultiArgsSaved = mapMultiArgs;
        fDebugSaved = fDebug;
        ResetNetForTests();
        ResetLocalAddressesForTests();
        ResetProxiesForTests();
        addrman.Clear();
        fDiscover = false;
        GetNodeSignals().ProcessMessages.disconnect_all_slots();
        GetNodeSignals().SendMessages.disconnect_all_slots();
        GetNodeSignals().GetHeight.disconnect_all_slots();
        GetNodeSignals().IsImporting.disconnect_all_slots();
    }
    void TearDown() override
    {
        GetNodeSignals().ProcessMessages.disconnect_all_slots();
        GetNodeSignals().SendMessages.disconnect_all_slots();
        GetNodeSignals().GetHeight.disconnect_all_slots();
        GetNodeSignals().IsImporting.disconnect_all_slots();
        ResetNetForTests();
        ResetLocalAddressesForTests();
        ResetProxiesForTests();
        addrman.Clear();
        mapArgs = mapArgsSaved;
        mapMultiArgs = mapMultiArgsSaved;
        fDebug = fDebugSaved;
        fDiscover = true;
        SetMockTime(0);
        SelectParams(CChainParams::MAIN_NETWORK);
        ClearDatadirCache();
    }

    // Sets a single-valued option (as "-name=value" on the command line would).
    void SetOption(const std::string& strName, const std::string& strValue)
    {
        mapArgs[strName] = strValue;
        mapMultiArgs[strName].push_back(strValue);
    }
    // Turns on the "net" debug category for threads started afterwards.
    void DebugNet()
    {
        fDebug = true;
        mapMultiArgs["-debug"] = {"net"};
    }
    // Message handling that accepts everything and sends nothing, so the message thread
    // keeps peers connected.
    void ConnectAcceptingHandlers()
    {
        GetNodeSignals().ProcessMessages.connect([](CNode*) { return true; });
        GetNodeSignals().SendMessages.connect([](CNode*, bool) { return true; });
    }

private:
    std::map<std::string, std::string> mapArgsSaved;
    std::map<std::string, std::vector<std::string>> mapMultiArgsSaved;
    bool fDebugSaved = false;
};

} // namespace net_test

#endif // QUARNEL_TEST_NET_TEST_UTIL_H
