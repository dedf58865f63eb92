// One RPC connection, as the server and the command-line client both see it: a TCP
// socket whose blocking reads and writes give up after a spell of silence or when the
// server stops, optionally wrapped in TLS; the stream device that reads and writes
// through it (doing the TLS handshake on first use); and the server's accepted
// connection with its buffered text stream.
//
// This header pulls in Boost.Asio and its TLS layer: only the RPC server, the client,
// their tests and benchmarks include it.
#ifndef QUARNEL_RPCCONNECTION_H
#define QUARNEL_RPCCONNECTION_H

#include <atomic>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/iostreams/concepts.hpp>
#include <boost/iostreams/stream.hpp>

// The server's stop, as every blocked connection sees it. Fire wakes every wait on
// every socket that shares it, at once and for good. Thread-safe.
class CRPCStopSignal
{
public:
    CRPCStopSignal();
    ~CRPCStopSignal();
    CRPCStopSignal(const CRPCStopSignal&) = delete;
    CRPCStopSignal& operator=(const CRPCStopSignal&) = delete;

    void Fire();
    bool Fired() const { return fFired.load(std::memory_order_acquire); }
    // Readable from the moment Fire has run; -1 when none could be made, in which case
    // waits only notice the stop when their time-out passes.
    int Descriptor() const { return fd; }

private:
    std::atomic<bool> fFired{false};
    int fd;
};

// A TCP socket with blocking reads and writes that end with an error when nothing could
// be read (or written) for nTimeoutMs milliseconds (-1: wait for ever) or when the stop
// signal fires. It serves as the next layer of a TLS stream, so the handshake and TLS
// records are bounded the same way. One thread uses a socket at a time.
class CRPCSocket
{
public:
    typedef boost::asio::ip::tcp::socket socket_type;
    typedef socket_type::lowest_layer_type lowest_layer_type;
    typedef socket_type::executor_type executor_type;

    explicit CRPCSocket(boost::asio::io_context& io) : sock(io) {}

    // Applies to the waits that start afterwards.
    void SetLimits(int nTimeoutMsIn, std::shared_ptr<const CRPCStopSignal> stopIn)
    {
        nTimeoutMs = nTimeoutMsIn;
        stop = std::move(stopIn);
    }

    lowest_layer_type& lowest_layer() { return sock.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return sock.lowest_layer(); }
    executor_type get_executor() { return sock.get_executor(); }

    template <typename MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec)
    {
        while (true) {
            if (!Prepare(true, ec))
                return 0;
            const size_t n = sock.read_some(buffers, ec);
            if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again)
                return n;
            if (!Wait(true, ec))
                return 0;
        }
    }

    template <typename ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec)
    {
        while (true) {
            if (!Prepare(false, ec))
                return 0;
            const size_t n = sock.write_some(buffers, ec);
            if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again)
                return n;
            if (!Wait(false, ec))
                return 0;
        }
    }

private:
    socket_type sock;
    int nTimeoutMs = -1;
    std::shared_ptr<const CRPCStopSignal> stop;
    bool fNonBlocking = false;

    // Puts the socket in non-blocking mode on first use, so that every wait goes
    // through Wait. A read is refused once the stop has fired; a write is not, so a
    // reply already made (to "stop" itself, say) still goes out unless it has to wait.
    bool Prepare(bool fRead, boost::system::error_code& ec);
    // Waits until the socket is readable (or writable), the stop fires or the time-out
    // passes; false with ec set in the last two cases.
    bool Wait(bool fRead, boost::system::error_code& ec);
};

typedef boost::asio::ssl::stream<CRPCSocket> CRPCSSLStream;

// A bidirectional stream device over a TLS stream that may also bypass TLS. The first
// read does the handshake in the server role, the first write in the client role (a
// server always reads first, a client always writes first). Copies share the stream
// but each has its own handshake flag: use it through one stream only.
//
// A read that meets the end of the connection (also a TLS peer that closes without
// saying goodbye) returns end of input. Any other failure, a time-out and the stop
// included, throws boost::system::system_error naming the step ("handshake",
// "read_some", "write"); the iostream above marks itself bad, so to a reader it looks
// like the end of the input as well.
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

// One connection accepted by the RPC server, owned by the worker that serves it.
class AcceptedConnection
{
public:
    virtual ~AcceptedConnection() {}

    virtual std::iostream& stream() = 0;
    // The peer's IP address as text: dotted decimal, or compressed IPv6 with "%" and
    // the scope (interface name, else number) when it has one.
    virtual std::string peer_address_to_string() const = 0;
    // Flushes and closes the stream; the socket closes with the object.
    virtual void close() = 0;
};

class AcceptedConnectionImpl : public AcceptedConnection
{
public:
    AcceptedConnectionImpl(boost::asio::io_context& io, boost::asio::ssl::context& context, bool fUseSSL)
        : sslStream(io, context), _d(sslStream, fUseSSL), _stream(_d, STREAM_BUFFER_SIZE) {}

    std::iostream& stream() override { return _stream; }
    std::string peer_address_to_string() const override;
    void close() override;

    boost::asio::ip::tcp::endpoint peer; // filled by the accept
    CRPCSSLStream sslStream;

private:
    // Each buffer's worth of a reply is one write call: a block with its transactions
    // is megabytes of text.
    static const std::streamsize STREAM_BUFFER_SIZE = 65536;

    SSLIOStreamDevice _d;
    boost::iostreams::stream<SSLIOStreamDevice> _stream;
};

#endif // QUARNEL_RPCCONNECTION_H
