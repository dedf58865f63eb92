// The RPC benchmarks' loopback set-up: the node's RPC server in the benchmark process
// (regression-test network, four workers), a bare HTTP echo on the same connection code
// to hold it against, and a plain blocking client that reads whole replies. Both
// servers start once per process and stop at exit, so every benchmark of one run shares
// them.
#ifndef QUARNEL_BENCH_BENCH_RPC_UTIL_H
#define QUARNEL_BENCH_BENCH_RPC_UTIL_H

#include "chainparams.h"
#include "rpcconnection.h"
#include "rpchttpserver.h"
#include "rpcprotocol.h"
#include "util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace bench_rpc {

namespace asio = boost::asio;
using asio::ip::tcp;

// A bare HTTP server on the node's connection code (the same I/O thread, limits and
// hand-over to four workers): every request is answered with its own body, nothing
// checked, so set against the node's server it shows what the server's own work
// (credentials, JSON, dispatch) costs.
class EchoServer : public CHTTPHandler
{
public:
    explicit EchoServer(int nThreads) : server(*this, nullptr, CHTTPLimits())
    {
        server.Listen(tcp::endpoint(asio::ip::address_v4::loopback(), 0), false, nullptr);
        port = server.Port();
        server.Start(nThreads);
    }
    ~EchoServer() { server.Stop(); }

    int port;

    bool Allowed(const asio::ip::address&) override { return true; }
    std::string ReplyForbidden() override { return ""; }
    Verdict CheckHead(const CHTTPRequest&) override { return Verdict(); }
    void HandleRequest(CHTTPRequest& request, CHTTPReply& reply) override
    {
        reply.strText = HTTPReply(HTTP_OK, request.strBody, request.fKeepAlive);
    }

private:
    CHTTPServer server;
};

// The node's server on a loopback port, regression-test network, four workers.
class RPCServer
{
public:
    RPCServer()
    {
        SelectParams(CChainParams::REGTEST_NETWORK);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::close(fd);
        mapArgs["-rpcuser"] = "bench";
        mapArgs["-rpcpassword"] = "a-password-long-enough-for-no-wait";
        mapArgs["-rpcport"] = std::to_string(port);
        mapArgs["-rpcthreads"] = "4";
        StartRPCThreads();
        if (ShutdownRequested())
            abort();
    }
    ~RPCServer() { StopRPCThreads(); }

    int port;
};

inline std::once_flag onceServers;
inline std::unique_ptr<EchoServer> pEcho;
inline std::unique_ptr<RPCServer> pRPC;

inline void StartServers()
{
    std::call_once(onceServers, []() {
        pEcho = std::make_unique<EchoServer>(4);
        pRPC = std::make_unique<RPCServer>();
        std::atexit([]() {
            pRPC.reset();
            pEcho.reset();
        });
    });
}

// A request with the benchmark's credentials.
inline std::string RequestText(const std::string& strBody, bool fKeepAlive)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Authorization: Basic " + EncodeBase64("bench:a-password-long-enough-for-no-wait") + "\r\n" +
           (fKeepAlive ? "" : "Connection: close\r\n") + "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
}

// A plain blocking client connection that reads whole replies.
class Client
{
public:
    explicit Client(int nPort)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            abort();
    }
    ~Client() { ::close(fd); }

    // Sends the request and reads its reply; false when the reply is not a 200.
    bool Call(const std::string& strRequest)
    {
        if (send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strRequest.size()))
            return false;
        size_t nHeaderEnd;
        while ((nHeaderEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill())
                return false;
        const size_t nLengthPos = buffer.find("Content-Length: ");
        const size_t nTotal = nHeaderEnd + 4 + std::stoul(buffer.substr(nLengthPos + 16));
        while (buffer.size() < nTotal)
            if (!Fill())
                return false;
        const bool fOk = buffer.compare(9, 3, "200") == 0;
        buffer.erase(0, nTotal);
        return fOk;
    }

private:
    int fd;
    std::string buffer;

    bool Fill()
    {
        char buf[16384];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        buffer.append(buf, static_cast<size_t>(n));
        return true;
    }
};

} // namespace bench_rpc

#endif // QUARNEL_BENCH_BENCH_RPC_UTIL_H
