// Message framing between two peers over a loopback TCP connection: one side frames
// and queues messages on its peer object (PushMessage, written to the socket as it
// takes them), the other cuts the bytes it reads into messages (ReceiveMsgBytes) and,
// with the argument 1, also checks each checksum as message processing then does.
// 100,000 small messages and 100 messages of 1 MB; for the large ones the same bytes
// are also copied with bare send/recv over the same connection in the same run, as the
// yardstick.
#include "chainparams.h"
#include "hash.h"
#include "net.h"
#include "serialize.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A connected pair of TCP sockets on 127.0.0.1.
struct LoopbackPair {
    int fdSend = -1, fdRecv = -1;

    LoopbackPair()
    {
        const int fdListen = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        if (bind(fdListen, (struct sockaddr*)&sa, sizeof(sa)) != 0 || listen(fdListen, 1) != 0 ||
            getsockname(fdListen, (struct sockaddr*)&sa, &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        fdSend = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fdSend, (struct sockaddr*)&sa, sizeof(sa)) != 0)
            throw std::runtime_error("cannot connect on loopback");
        fdRecv = accept(fdListen, nullptr, nullptr);
        close(fdListen);
    }
    ~LoopbackPair()
    {
        close(fdSend);
        close(fdRecv);
    }
};

void WaitFor(int fd, short events)
{
    struct pollfd pfd = {fd, events, 0};
    poll(&pfd, 1, 100);
}

// Frames nMessages messages of the payload on a peer over pair.fdSend while another
// thread cuts them out of pair.fdRecv (and checks their checksums); seconds taken.
double FramedTransfer(LoopbackPair& pair, const char* pszCommand, const CDataStream& ssPayload, int nMessages, bool fCheck)
{
    const CAddress addr(CService("127.0.0.1", 7867));
    // Inbound, so that it sends no "version" of its own. The pair keeps the socket.
    CNode nodeSend(INVALID_SOCKET, addr, "", true);
    nodeSend.hSocket = pair.fdSend;
    CNode nodeRecv(INVALID_SOCKET, addr, "", true);
    // Queued bytes the sender lets pile up before it waits for the socket, as the send
    // buffer limit does in the node.
    const size_t nQueueLimit = SendBufferSize();

    const auto start = std::chrono::steady_clock::now();
    int nReceived = 0, nBadChecksums = 0;
    std::thread receiver([&] {
        std::vector<char> vchBuf(SOCKET_READ_CHUNK);
        while (nReceived < nMessages) {
            const ssize_t n = recv(pair.fdRecv, vchBuf.data(), vchBuf.size(), MSG_DONTWAIT);
            if (n <= 0) {
                WaitFor(pair.fdRecv, POLLIN);
                continue;
            }
            LOCK(nodeRecv.cs_vRecvMsg);
            if (!nodeRecv.ReceiveMsgBytes(vchBuf.data(), n))
                throw std::runtime_error("framing error");
            while (!nodeRecv.vRecvMsg.empty() && nodeRecv.vRecvMsg.front().IsComplete()) {
                const CNetMessage& msg = nodeRecv.vRecvMsg.front();
                if (fCheck) {
                    const uint256 hash = Hash(msg.ssPayload.begin(), msg.ssPayload.begin() + msg.hdr.nMessageSize);
                    if (memcmp(hash.begin(), &msg.hdr.nChecksum, sizeof(msg.hdr.nChecksum)) != 0)
                        nBadChecksums++;
                }
                nodeRecv.vRecvMsg.pop_front();
                nReceived++;
            }
        }
    });

    auto pump = [&] {
        WaitFor(pair.fdSend, POLLOUT);
        LOCK(nodeSend.cs_vSend);
        SocketSendData(&nodeSend);
    };
    for (int i = 0; i < nMessages; i++) {
        while (nodeSend.nSendSize > nQueueLimit)
            pump();
        nodeSend.PushMessage(pszCommand, ssPayload);
    }
    while (nodeSend.nSendSize > 0)
        pump();
    receiver.join();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    nodeSend.hSocket = INVALID_SOCKET;
    if (nBadChecksums != 0)
        throw std::runtime_error("checksum mismatch");
    return dSeconds;
}

// The same number of bytes, nMessageBytes at a time, with bare send and recv.
double BareTransfer(LoopbackPair& pair, size_t nMessageBytes, int nMessages)
{
    const std::vector<char> vchMessage(nMessageBytes, 7);
    const size_t nTotal = nMessageBytes * nMessages;
    const auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        std::vector<char> vchBuf(SOCKET_READ_CHUNK);
        size_t nDone = 0;
        while (nDone < nTotal) {
            const ssize_t n = recv(pair.fdRecv, vchBuf.data(), vchBuf.size(), MSG_DONTWAIT);
            if (n <= 0)
                WaitFor(pair.fdRecv, POLLIN);
            else
                nDone += n;
        }
    });
    for (int i = 0; i < nMessages; i++) {
        size_t nSent = 0;
        while (nSent < nMessageBytes) {
            const ssize_t n = send(pair.fdSend, &vchMessage[nSent], nMessageBytes - nSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                WaitFor(pair.fdSend, POLLOUT);
            else
                nSent += n;
        }
    }
    receiver.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, int nMessages, size_t nMessageBytes, double dFramed, double dBare)
{
    const double dMessages = (double)nMessages * state.iterations();
    const double dMB = dMessages * nMessageBytes / 1e6;
    state.counters["msgs/s"] = dMessages / dFramed;
    state.counters["MB/s"] = dMB / dFramed;
    if (dBare > 0) {
        state.counters["bare_MB/s"] = dMB / dBare;
        state.counters["framed/bare"] = dBare / dFramed;
    }
}

void NetFrameSmallMessages(benchmark::State& state)
{
    SelectParams(CChainParams::MAIN_NETWORK);
    LoopbackPair pair;
    const int nMessages = 100000;
    CDataStream ssPayload(STREAM_NETWORK, PROTOCOL_VERSION);
    ssPayload << (uint64_t)0x1122334455667788ULL; // a "ping" nonce
    double dFramed = 0;
    for (auto _ : state) {
        const double d = FramedTransfer(pair, "ping", ssPayload, nMessages, state.range(0) != 0);
        state.SetIterationTime(d);
        dFramed += d;
    }
    Report(state, nMessages, CMessageHeader::HEADER_SIZE + ssPayload.size(), dFramed, 0);
}
BENCHMARK(NetFrameSmallMessages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Arg(0)->Arg(1);

void NetFrameLargeMessages(benchmark::State& state)
{
    SelectParams(CChainParams::MAIN_NETWORK);
    LoopbackPair pair;
    const int nMessages = 100;
    std::vector<unsigned char> vch(1000000);
    for (size_t i = 0; i < vch.size(); i++)
        vch[i] = (unsigned char)(i * 131 + (i >> 11));
    const CDataStream ssPayload(vch, STREAM_NETWORK, PROTOCOL_VERSION);
    const size_t nMessageBytes = CMessageHeader::HEADER_SIZE + ssPayload.size();
    double dFramed = 0, dBare = 0;
    for (auto _ : state) {
        const double d = FramedTransfer(pair, "block", ssPayload, nMessages, state.range(0) != 0);
        state.SetIterationTime(d);
        dFramed += d;
        dBare += BareTransfer(pair, nMessageBytes, nMessages);
    }
    Report(state, nMessages, nMessageBytes, dFramed, dBare);
}
BENCHMARK(NetFrameLargeMessages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10)->Arg(0)->Arg(1);

} // namespace
