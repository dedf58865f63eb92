// RPC connections, as the command-line client and the server see them.
//
// The client (CallRPC) speaks through SSLIOStreamDevice: blocking reads and writes on
// one TCP socket, optionally inside TLS, under a buffered iostream.
//
// The server side is CHTTPServer: an HTTP/1.x server whose connections are read and
// written asynchronously on one I/O thread, so that waiting for a client's bytes
// never occupies a thread that runs commands. Only a request whose head its handler
// has accepted (checked before the body is read) and whose body has arrived whole
// goes to one of the worker threads, in the order the requests completed. Every
// connection is bounded: the head must arrive within a fixed time of its first byte,
// the body within a fixed time of the head, a connection waiting for a request is
// closed after a spell of silence, and the number of open connections is capped,
// with room kept for clients on loopback.
//
// This header pulls in Boost.Asio and its TLS layer: only the RPC server, the client,
// their tests and benchmarks include it.
#ifndef QUARNEL_RPCCONNECTION_H
#define QUARNEL_RPCCONNECTION_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/iostreams/concepts.hpp>
#include <boost/thread/thread.hpp>

typedef boost::asio::ssl::stream<boost::asio::ip::tcp::socket> CRPCSSLStream;

// A bidirectional stream device over a TLS stream that may also bypass TLS, for the
// command-line client. The first read does the handshake in the server role, the
// first write in the client role (a server always reads first, a client always
// writes first). Copies share the stream but each has its own handshake flag: use it
// through one stream only.
//
// A read that meets the end of the connection (also a TLS peer that closes without
// saying goodbye) returns end of input. Any other failure throws
// boost::system::system_error naming the step ("handshake", "read_some", "write"); the
// iostream above marks itself bad, so to a reader it looks like the end of the input.
class SSLIOStreamDevice : public boost::iostreams::device<boost::iostreams::bidirectional>
{
public:
    SSLIOStreamDevice(CRPCSSLStream& streamIn, bool fUseSSLIn)
        : fNeedHandshake(fUseSSLIn), fUseSSL(fUseSSLIn), stream(streamIn) {}

    void handshake(boost::asio::ssl::stream_base::handshake_type role);
    std::streamsize read(char* s, std::streamsize n);
    std::streamsize write(const char* s, std::streamsize n);

    // Resolves host and port (a number or a service name; only address families that
    // are configured on the machine) and connects to the first address that accepts.
    // False when none did; a failed resolution throws (message "resolve: ...").
    bool connect(const std::string& strServer, const std::string& strPort);

private:
    bool fNeedHandshake;
    bool fUseSSL;
    CRPCSSLStream& stream;
};

// Whether an address is this machine's own: 127.0.0.0/8, ::1, or either of them
// IPv4-mapped.
bool IsLoopbackAddress(const boost::asio::ip::address& address);

// One request as the server read it.
struct CHTTPRequest {
    int nProto = 0;        // the minor version after "HTTP/1." (0 without one)
    std::string strMethod; // "GET" or "POST"
    std::string strURI;    // begins with "/"
    // Names lower-cased, values trimmed; "connection" normalised to "close" or
    // "keep-alive" (matched without regard to letter case).
    std::map<std::string, std::string> mapHeaders;
    int nContentLength = 0;   // as announced (ReadHTTPHeaders' reading)
    bool fBodyTooLarge = false; // announced beyond MAX_HTTP_BODY_SIZE: the body was not read
    std::string strBody;      // the body; filled up with zero bytes when the client ended early
    bool fKeepAlive = false;
    boost::asio::ip::address peer;

    // Whether the client has gone: it closed (or half-closed) the connection, or the
    // connection broke, before the request was handed on. Checks the socket afresh;
    // call it on the worker before running something that cannot be undone.
    bool ClientGone() const;

private:
    friend class CHTTPConnection;
    int fdSocket = -1;
    bool fEndSeen = false; // the end of the stream was read
};

// What a worker makes of a request.
struct CHTTPReply {
    std::string strText;  // the whole HTTP reply
    bool fClose = false;  // close the connection after it (it also closes without keep-alive)
    bool fDrop = false;   // send nothing at all and close
};

// The server's policy: which peers it talks to, which requests it reads on, what it
// answers. Allowed and CheckHead run on the I/O thread and must not block;
// HandleRequest runs on a worker.
class CHTTPHandler
{
public:
    virtual ~CHTTPHandler() {}

    // Whether a peer may use the server at all. A refused peer gets ReplyForbidden
    // (none under TLS) and the connection closes.
    virtual bool Allowed(const boost::asio::ip::address& address) = 0;
    virtual std::string ReplyForbidden() = 0;

    // Once a request's head has arrived, before its body is read: an empty text lets
    // the body be read and the request go to a worker; any other text is written as
    // the reply, nDelayMs later, and the connection closes.
    struct Verdict {
        std::string strReply;
        int nDelayMs = 0;
    };
    virtual Verdict CheckHead(const CHTTPRequest& request) = 0;

    // The reply to a whole request, on a worker.
    virtual void HandleRequest(CHTTPRequest& request, CHTTPReply& reply) = 0;
};

class CHTTPConnection;

// The time limits and the connection cap. The limits apply to connections accepted
// after they are set.
struct CHTTPLimits {
    int nIdleMs = 30000;  // silence before the first byte of a request (also between keep-alive requests)
    int nHeadMs = 30000;  // from a request's first byte (or a TLS connection's acceptance) to the end of its head
    int nBodyMs = 120000; // from the end of the head to the end of the body
    int nWriteMs = 30000; // silence while a reply is being written
    size_t nMaxConnections = 400;  // open connections at most; beyond, a new one is closed at once
    size_t nLoopbackReserve = 64;  // of those, kept for peers on loopback
};

// An HTTP server on one I/O thread and a pool of worker threads. Listen and Start are
// called once, in that order, from one thread; Stop (also from the destructor) ends
// everything and may be called in any state, also after a failed Listen. Apart from
// Stop, the handler is called only between Start and the end of Stop.
class CHTTPServer
{
public:
    // pTLS: the TLS context every connection speaks through, or null for plain HTTP.
    // The handler and the context outlive the server.
    CHTTPServer(CHTTPHandler& handler, boost::asio::ssl::context* pTLS, const CHTTPLimits& limits);
    ~CHTTPServer();
    CHTTPServer(const CHTTPServer&) = delete;
    CHTTPServer& operator=(const CHTTPServer&) = delete;

    // Opens, binds and listens (backlog 128) on the endpoint, reusing the address;
    // accepting starts with Start. For IPv6, pv6OnlyError non-null sets the IPv6-only
    // option to fV6Only and reports its failure there. Throws
    // boost::system::system_error.
    void Listen(const boost::asio::ip::tcp::endpoint& endpoint, bool fV6Only, boost::system::error_code* pv6OnlyError);
    // Starts accepting on every listener, the I/O thread and nWorkers workers (one at
    // least).
    void Start(int nWorkers);
    // Stops accepting, ends the connections that wait for a client, lets the commands
    // being run finish and their replies go out (within about a second), drops the
    // requests no worker has taken, and joins every thread.
    void Stop();

    // The workers' own service: a timer set on it runs its handler on a worker.
    boost::asio::io_context& WorkerService() { return workerService; }
    // Open connections (tests).
    size_t Connections();
    // The port of the first listener (for one bound to port 0).
    int Port() const;

private:
    friend class CHTTPConnection;

    CHTTPHandler& handler;
    boost::asio::ssl::context* const pTLS;
    const CHTTPLimits limits;

    boost::asio::io_context ioService{1};  // sockets and their timers: the I/O thread alone runs it
    boost::asio::io_context workerService; // requests and named timers: the workers
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> ioWork, workerWork;
    std::unique_ptr<boost::thread> ioThread;
    boost::thread_group workers;
    bool fStarted = false;

    std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> vAcceptors;
    // The I/O thread's: the open connections; whether the server is stopping, and
    // whether its workers have ended (the I/O thread ends with the last connection).
    std::set<std::shared_ptr<CHTTPConnection>> setConnections;
    bool fStopping = false;
    bool fFinishing = false;
    std::atomic<size_t> nConnections{0};

    void Accept(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor);
    void OnAccept(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor,
                  const std::shared_ptr<CHTTPConnection>& conn, const boost::system::error_code& error);
    void Remove(const std::shared_ptr<CHTTPConnection>& conn);
};

#endif // QUARNEL_RPCCONNECTION_H
