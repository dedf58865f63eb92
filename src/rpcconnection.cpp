#include "rpcconnection.h"

#include "rpcprotocol.h"
#include "util.h"

#include <algorithm>
#include <chrono>
#include <future>

#include <malloc.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

//
// The client's stream device
//

void SSLIOStreamDevice::handshake(asio::ssl::stream_base::handshake_type role)
{
    if (!fNeedHandshake)
        return;
    fNeedHandshake = false;
    stream.handshake(role);
}

std::streamsize SSLIOStreamDevice::read(char* s, std::streamsize n)
{
    handshake(asio::ssl::stream_base::server);
    boost::system::error_code ec;
    const size_t nRead = fUseSSL ? stream.read_some(asio::buffer(s, n), ec)
                                 : stream.next_layer().read_some(asio::buffer(s, n), ec);
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return -1;
    if (ec)
        throw boost::system::system_error(ec, "read_some");
    return static_cast<std::streamsize>(nRead);
}

std::streamsize SSLIOStreamDevice::write(const char* s, std::streamsize n)
{
    handshake(asio::ssl::stream_base::client);
    if (fUseSSL)
        return static_cast<std::streamsize>(asio::write(stream, asio::buffer(s, n)));
    return static_cast<std::streamsize>(asio::write(stream.next_layer(), asio::buffer(s, n)));
}

bool SSLIOStreamDevice::connect(const std::string& strServer, const std::string& strPort)
{
    tcp::resolver resolver(stream.get_executor());
    const tcp::resolver::results_type endpoints = resolver.resolve(strServer, strPort, tcp::resolver::address_configured);
    for (const auto& entry : endpoints) {
        boost::system::error_code ec;
        stream.lowest_layer().close(ec);
        stream.lowest_layer().connect(entry.endpoint(), ec);
        if (!ec)
            return true;
    }
    return false;
}

bool IsLoopbackAddress(const asio::ip::address& address)
{
    if (address.is_v4())
        return (address.to_v4().to_uint() & 0xff000000) == 0x7f000000;
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return IsLoopbackAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    return v6.is_loopback() && v6.scope_id() == 0;
}

bool CHTTPRequest::ClientGone() const
{
    if (fEndSeen)
        return true;
    if (fdSocket < 0)
        return false;
    // POLLRDHUP: the peer has sent its FIN, whether or not bytes are still waiting
    // before it.
    pollfd pfd = {fdSocket, POLLIN | POLLRDHUP, 0};
    if (poll(&pfd, 1, 0) <= 0)
        return false;
    return (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

//
// One connection of the server. Everything here runs on the I/O thread, except the
// request handed to a worker, which owns its own copy of what it needs; while it is
// out, nothing on the I/O thread touches the socket.
//

namespace {

// A read takes at most this much at a time while the head is awaited.
const size_t HEAD_READ_CHUNK = 4096;
// A body is read into its own buffer in steps that grow with it, from this size on.
const size_t BODY_READ_CHUNK = 65536;
// After a request or reply of this many bytes the allocator gives its free memory back
// to the system: a large request leaves many small blocks behind.
const size_t TRIM_AFTER_BYTES = 1 << 20;
// How long a closing connection keeps reading (and dropping) what its client still
// sends, so that the reply is not lost to a reset: until the client has been silent
// for LINGER_SILENCE_MS, LINGER_MAX_MS at most.
const int LINGER_SILENCE_MS = 2000;
const int LINGER_MAX_MS = 10000;

// Whether a equals the lower-case text b, letter case aside.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        const char ch = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (ch != b[i])
            return false;
    }
    return true;
}

} // namespace

class CHTTPConnection : public std::enable_shared_from_this<CHTTPConnection>
{
public:
    explicit CHTTPConnection(CHTTPServer& serverIn) : socket(serverIn.ioService), server(serverIn), timer(serverIn.ioService) {}

    tcp::socket socket;
    tcp::endpoint peer; // filled by the accept

    // A connection whose peer may use the server: TLS handshake, then requests.
    void Start()
    {
        if (!server.pTLS) {
            ReadRequest();
            return;
        }
        tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *server.pTLS);
        state = State::Handshake;
        SetDeadline(server.limits.nHeadMs);
        tls->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const boost::system::error_code& error) {
            if (self->state != State::Handshake)
                return;
            if (error)
                self->CloseNow();
            else
                self->ReadRequest();
        });
    }

    // A peer the server does not talk to: the text (none under TLS), then close.
    void Refuse(const std::string& strReply)
    {
        fUnread = true;
        if (strReply.empty() || server.pTLS)
            CloseNow();
        else
            WriteFinal(strReply, 0);
    }

    // The server stops. WAITING: a connection that waits for its client ends now; one
    // whose request is out, or whose reply is on its way, ends after the reply.
    // UNANSWERED (the workers have ended): a request still out will have no reply.
    // ALL: every connection ends now.
    enum class StopLevel { WAITING, UNANSWERED, ALL };
    void Stop(StopLevel level)
    {
        if (level == StopLevel::ALL || (level == StopLevel::UNANSWERED && state != State::Writing) ||
            (state != State::Queued && state != State::Writing))
            CloseNow();
    }

    // The worker's reply.
    void OnReply(CHTTPReply&& reply)
    {
        if (state != State::Queued)
            return;
        if (reply.fDrop) {
            CloseNow();
            return;
        }
        nRequestBytes += reply.strText.size();
        const bool fClose = reply.fClose || !fKeepAlive || fEndSeen || fBodyUnread || server.fStopping;
        Write(std::move(reply.strText), [fClose](CHTTPConnection& self) {
            self.TrimAfterLargeRequest();
            if (fClose)
                self.Finish();
            else
                self.ReadRequest();
        });
    }

private:
    enum class State { Handshake, Idle, Head, Body, Queued, Writing, Lingering, Closed };

    CHTTPServer& server;
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls; // over the socket, when the server speaks TLS
    asio::steady_timer timer;
    unsigned nTimerGeneration = 0;
    State state = State::Idle;

    // Bytes read and not used yet: the head being read, or what a client sent ahead
    // of the request being answered.
    std::string strIn;
    size_t nScanned = 0;   // bytes of strIn searched for line ends
    size_t nLineStart = 0; // where the line being read starts
    int nHeaderLines = 0;
    bool fRequestLine = false; // the request line has been read

    CHTTPRequest request;
    bool fKeepAlive = false;
    bool fEndSeen = false;    // the client's end of the stream was read
    bool fBodyUnread = false; // the request's body was not (wholly) read
    bool fUnread = false;     // the client may have sent bytes no one will read
    size_t nRequestBytes = 0;

    std::string strOut;
    size_t nOutSent = 0;
    std::function<void(CHTTPConnection&)> afterWrite;
    char lingerBuffer[4096];
    std::chrono::steady_clock::time_point lingerEnd;

    template <typename Buffers, typename Handler>
    void AsyncReadSome(const Buffers& buffers, Handler&& handler)
    {
        if (tls)
            tls->async_read_some(buffers, std::forward<Handler>(handler));
        else
            socket.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <typename Buffers, typename Handler>
    void AsyncWriteSome(const Buffers& buffers, Handler&& handler)
    {
        if (tls)
            tls->async_write_some(buffers, std::forward<Handler>(handler));
        else
            socket.async_write_some(buffers, std::forward<Handler>(handler));
    }

    void SetDeadline(int nMs)
    {
        const unsigned nGeneration = ++nTimerGeneration;
        timer.expires_after(std::chrono::milliseconds(nMs));
        timer.async_wait([self = shared_from_this(), nGeneration](const boost::system::error_code& error) {
            if (!error && nGeneration == self->nTimerGeneration)
                self->CloseNow();
        });
    }

    void CancelDeadline()
    {
        ++nTimerGeneration;
        boost::system::error_code ec;
        timer.cancel(ec);
    }

    void CloseNow()
    {
        if (state == State::Closed)
            return;
        state = State::Closed;
        CancelDeadline();
        boost::system::error_code ec;
        socket.close(ec);
        server.Remove(shared_from_this());
    }

    // The end of a connection whose last reply has gone out.
    void Finish()
    {
        if (!fUnread && strIn.empty()) {
            CloseNow();
            return;
        }
        // The client may still be sending: had the socket been closed with its bytes
        // unread, the system would answer with a reset, which can overtake the reply.
        state = State::Lingering;
        boost::system::error_code ec;
        socket.shutdown(tcp::socket::shutdown_send, ec);
        strIn = std::string();
        lingerEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(LINGER_MAX_MS);
        Linger();
    }

    void Linger()
    {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(lingerEnd - std::chrono::steady_clock::now()).count();
        SetDeadline(static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(LINGER_SILENCE_MS, nLeft))));
        socket.async_read_some(asio::buffer(lingerBuffer), [self = shared_from_this()](const boost::system::error_code& error, size_t) {
            if (self->state != State::Lingering)
                return;
            if (error)
                self->CloseNow();
            else
                self->Linger();
        });
    }

    //
    // Reading a request
    //

    void ReadRequest()
    {
        if (server.fStopping) {
            CloseNow();
            return;
        }
        request = CHTTPRequest();
        request.peer = peer.address();
        nScanned = nLineStart = 0;
        nHeaderLines = 0;
        fRequestLine = false;
        fBodyUnread = false;
        nRequestBytes = 0;
        if (strIn.empty()) {
            state = State::Idle;
            SetDeadline(server.limits.nIdleMs);
            ReadHeadBytes();
            return;
        }
        // A client that sent ahead: its bytes start the head, and so its time.
        state = State::Head;
        SetDeadline(server.limits.nHeadMs);
        if (!ScanHead())
            ReadHeadBytes();
    }

    void ReadHeadBytes()
    {
        const size_t nOld = strIn.size();
        strIn.resize(nOld + HEAD_READ_CHUNK);
        AsyncReadSome(asio::buffer(&strIn[nOld], HEAD_READ_CHUNK),
                      [self = shared_from_this(), nOld](const boost::system::error_code& error, size_t nRead) {
                          self->OnHeadBytes(nOld, error, nRead);
                      });
    }

    void OnHeadBytes(size_t nOld, const boost::system::error_code& error, size_t nRead)
    {
        if (state != State::Idle && state != State::Head)
            return;
        strIn.resize(nOld + nRead);
        if (error) {
            if (!IsEnd(error) || strIn.empty()) {
                CloseNow();
                return;
            }
            // Cut off within the head: what arrived is the whole head, its last line
            // included.
            fEndSeen = true;
            if (nLineStart < strIn.size()) {
                const bool fTerminator = fRequestLine && strIn.size() - nLineStart == 1 && strIn[nLineStart] == '\r';
                if (!fTerminator && !TakeLine(nLineStart, strIn.size()))
                    return;
            }
            HeadComplete(strIn.size());
            return;
        }
        if (state == State::Idle) {
            // The first byte of a request: the head must now arrive within its time.
            state = State::Head;
            SetDeadline(server.limits.nHeadMs);
        }
        if (!ScanHead())
            ReadHeadBytes();
    }

    static bool IsEnd(const boost::system::error_code& error)
    {
        return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
    }

    // Takes the complete lines in strIn; true when the head ended or the connection
    // was closed, false when more bytes are needed.
    bool ScanHead()
    {
        while (true) {
            const size_t nNewLine = strIn.find('\n', nScanned);
            if (nNewLine == std::string::npos) {
                nScanned = strIn.size();
                if (strIn.size() - nLineStart > MAX_HTTP_LINE_LENGTH) {
                    CloseNow();
                    return true;
                }
                return false;
            }
            nScanned = nNewLine + 1;
            const size_t nLength = nNewLine - nLineStart;
            if (nLength > MAX_HTTP_LINE_LENGTH) {
                CloseNow();
                return true;
            }
            if (fRequestLine && (nLength == 0 || (nLength == 1 && strIn[nLineStart] == '\r'))) {
                HeadComplete(nNewLine + 1);
                return true;
            }
            if (!TakeLine(nLineStart, nNewLine))
                return true;
            nLineStart = nNewLine + 1;
        }
    }

    // One line of the head, [nStart, nEnd); false when it ended the connection.
    bool TakeLine(size_t nStart, size_t nEnd)
    {
        if (nStart > nEnd)
            return true;
        const std::string strLine = strIn.substr(nStart, nEnd - nStart);
        if (!fRequestLine) {
            fRequestLine = true;
            if (!ParseHTTPRequestLine(strLine, request.nProto, request.strMethod, request.strURI)) {
                CloseNow();
                return false;
            }
            return true;
        }
        if (nStart == nEnd)
            return true;
        if (++nHeaderLines > MAX_HTTP_HEADER_LINES) {
            CloseNow();
            return false;
        }
        ParseHTTPHeaderLine(strLine, request.mapHeaders, request.nContentLength);
        return true;
    }

    void HeadComplete(size_t nHeadEnd)
    {
        if (!fRequestLine) {
            CloseNow();
            return;
        }
        strIn.erase(0, nHeadEnd);
        NormaliseConnectionHeader(request.mapHeaders, request.nProto);
        fKeepAlive = request.mapHeaders["connection"] == "keep-alive";
        request.fKeepAlive = fKeepAlive;

        CHTTPHandler::Verdict verdict = server.handler.CheckHead(request);
        if (!verdict.strReply.empty()) {
            fUnread = true;
            WriteFinal(verdict.strReply, verdict.nDelayMs);
            return;
        }

        const int nLength = request.nContentLength;
        if (static_cast<unsigned int>(nLength) > MAX_HTTP_BODY_SIZE) {
            request.fBodyTooLarge = true;
            fBodyUnread = fUnread = true;
            Dispatch();
            return;
        }
        const size_t nWanted = nLength > 0 ? static_cast<size_t>(nLength) : 0;
        const size_t nTaken = std::min(nWanted, strIn.size());
        request.strBody.assign(strIn, 0, nTaken);
        strIn.erase(0, nTaken);
        if (fEndSeen)
            request.strBody.resize(nWanted, '\0'); // cut short by the end of the stream
        if (request.strBody.size() == nWanted) {
            Dispatch();
            return;
        }
        state = State::Body;
        fBodyUnread = true;
        SetDeadline(server.limits.nBodyMs);
        const auto itExpect = request.mapHeaders.find("expect");
        if (itExpect != request.mapHeaders.end() && request.nProto >= 1 && EqualsNoCase(itExpect->second, "100-continue")) {
            // The client waits for this before it sends a body.
            strOut = "HTTP/1.1 100 Continue\r\n\r\n";
            nOutSent = 0;
            WriteInterim();
            return;
        }
        ReadBodyBytes();
    }

    void WriteInterim()
    {
        AsyncWriteSome(asio::buffer(strOut.data() + nOutSent, strOut.size() - nOutSent),
                       [self = shared_from_this()](const boost::system::error_code& error, size_t nWritten) {
                           if (self->state != State::Body)
                               return;
                           if (error) {
                               self->CloseNow();
                               return;
                           }
                           self->nOutSent += nWritten;
                           if (self->nOutSent < self->strOut.size())
                               self->WriteInterim();
                           else
                               self->ReadBodyBytes();
                       });
    }

    void ReadBodyBytes()
    {
        std::string& strBody = request.strBody;
        const size_t nWanted = static_cast<size_t>(request.nContentLength);
        const size_t nHave = strBody.size();
        // Steps that grow with the body, so a large one takes few reads, while memory
        // follows what has arrived rather than what was announced.
        const size_t nStep = std::min(nWanted - nHave, std::max(BODY_READ_CHUNK, nHave));
        if (strBody.capacity() < nHave + nStep)
            strBody.reserve(std::min(nWanted, std::max(nHave + nStep, 2 * strBody.capacity())));
        strBody.resize(nHave + nStep);
        AsyncReadSome(asio::buffer(&strBody[nHave], nStep), [self = shared_from_this(), nHave](const boost::system::error_code& error, size_t nRead) {
            self->OnBodyBytes(nHave, error, nRead);
        });
    }

    void OnBodyBytes(size_t nHave, const boost::system::error_code& error, size_t nRead)
    {
        if (state != State::Body)
            return;
        std::string& strBody = request.strBody;
        const size_t nWanted = static_cast<size_t>(request.nContentLength);
        strBody.resize(nHave + nRead);
        if (error) {
            if (!IsEnd(error)) {
                CloseNow();
                return;
            }
            // Cut short by the end of the stream: the rest is zero bytes.
            fEndSeen = true;
            strBody.resize(nWanted, '\0');
        }
        if (strBody.size() < nWanted) {
            ReadBodyBytes();
            return;
        }
        fBodyUnread = false;
        Dispatch();
    }

    // The request goes to the workers, in the order requests complete.
    void Dispatch()
    {
        state = State::Queued;
        CancelDeadline();
        request.fdSocket = static_cast<int>(socket.native_handle());
        request.fEndSeen = fEndSeen;
        nRequestBytes = request.strBody.size();
        asio::post(server.workerService, [self = shared_from_this(), req = std::move(request)]() mutable {
            CHTTPReply reply;
            try {
                self->server.handler.HandleRequest(req, reply);
            } catch (const std::exception& e) {
                LogPrintf("ThreadRPCServer: request from %s failed: %s\n", req.peer.to_string(), e.what());
                reply = CHTTPReply();
                reply.fDrop = true;
            }
            // Freed here, before the reply is written: a large body or value is done with.
            req = CHTTPRequest();
            asio::post(self->server.ioService, [self, reply = std::move(reply)]() mutable { self->OnReply(std::move(reply)); });
        });
        request = CHTTPRequest();
    }

    //
    // Writing
    //

    // A reply after which the connection ends, nDelayMs from now.
    void WriteFinal(const std::string& strReply, int nDelayMs)
    {
        if (nDelayMs <= 0) {
            state = State::Queued; // Write expects a request out
            Write(std::string(strReply), [](CHTTPConnection& self) { self.Finish(); });
            return;
        }
        state = State::Queued;
        const unsigned nGeneration = ++nTimerGeneration;
        timer.expires_after(std::chrono::milliseconds(nDelayMs));
        timer.async_wait([self = shared_from_this(), nGeneration, strReply](const boost::system::error_code& error) {
            if (error || nGeneration != self->nTimerGeneration || self->state != State::Queued)
                return;
            self->Write(std::string(strReply), [](CHTTPConnection& conn) { conn.Finish(); });
        });
    }

    void Write(std::string&& strText, std::function<void(CHTTPConnection&)> then)
    {
        state = State::Writing;
        strOut = std::move(strText);
        nOutSent = 0;
        afterWrite = std::move(then);
        WriteSome();
    }

    void WriteSome()
    {
        SetDeadline(server.limits.nWriteMs);
        AsyncWriteSome(asio::buffer(strOut.data() + nOutSent, strOut.size() - nOutSent),
                       [self = shared_from_this()](const boost::system::error_code& error, size_t nWritten) {
                           self->OnWritten(error, nWritten);
                       });
    }

    void OnWritten(const boost::system::error_code& error, size_t nWritten)
    {
        if (state != State::Writing)
            return;
        if (error) {
            CloseNow();
            return;
        }
        nOutSent += nWritten;
        if (nOutSent < strOut.size()) {
            WriteSome();
            return;
        }
        CancelDeadline();
        strOut = std::string();
        std::function<void(CHTTPConnection&)> then = std::move(afterWrite);
        afterWrite = nullptr;
        then(*this);
    }

    void TrimAfterLargeRequest()
    {
        if (nRequestBytes >= TRIM_AFTER_BYTES)
            malloc_trim(0);
        nRequestBytes = 0;
    }
};

//
// The server
//

CHTTPServer::CHTTPServer(CHTTPHandler& handlerIn, asio::ssl::context* pTLSIn, const CHTTPLimits& limitsIn)
    : handler(handlerIn), pTLS(pTLSIn), limits(limitsIn)
{
}

CHTTPServer::~CHTTPServer()
{
    Stop();
}

void CHTTPServer::Listen(const tcp::endpoint& endpoint, bool fV6Only, boost::system::error_code* pv6OnlyError)
{
    auto acceptor = std::make_shared<tcp::acceptor>(ioService);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (pv6OnlyError)
        acceptor->set_option(asio::ip::v6_only(fV6Only), *pv6OnlyError);
    acceptor->bind(endpoint);
    acceptor->listen(128);
    vAcceptors.push_back(acceptor);
}

void CHTTPServer::Start(int nWorkers)
{
    fStarted = true;
    for (const auto& acceptor : vAcceptors)
        Accept(acceptor);
    ioWork = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(ioService.get_executor());
    workerWork = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(workerService.get_executor());
    ioThread = std::make_unique<boost::thread>([this]() {
        while (true) {
            try {
                ioService.run();
                return;
            } catch (const std::exception& e) {
                PrintExceptionContinue(&e, "RPC I/O");
            }
        }
    });
    for (int i = 0; i < std::max(nWorkers, 1); i++) {
        workers.create_thread([this]() {
            while (true) {
                try {
                    workerService.run();
                    return;
                } catch (const std::exception& e) {
                    PrintExceptionContinue(&e, "RPCWorker");
                }
            }
        });
    }
}

void CHTTPServer::Accept(const std::shared_ptr<tcp::acceptor>& acceptor)
{
    auto conn = std::make_shared<CHTTPConnection>(*this);
    acceptor->async_accept(conn->socket, conn->peer, [this, acceptor, conn](const boost::system::error_code& error) {
        OnAccept(acceptor, conn, error);
    });
}

void CHTTPServer::OnAccept(const std::shared_ptr<tcp::acceptor>& acceptor, const std::shared_ptr<CHTTPConnection>& conn,
                           const boost::system::error_code& error)
{
    if (error == asio::error::operation_aborted || fStopping || !acceptor->is_open())
        return;
    if (error) {
        if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space || error == asio::error::no_memory ||
            error.value() == ENFILE) {
            // Out of descriptors or memory: the connection waits in the backlog, and
            // accepting again at once would only spin.
            auto pause = std::make_shared<asio::steady_timer>(ioService, std::chrono::milliseconds(100));
            pause->async_wait([this, acceptor, pause](const boost::system::error_code& ec) {
                if (!ec && !fStopping && acceptor->is_open())
                    Accept(acceptor);
            });
            return;
        }
        Accept(acceptor);
        return;
    }
    Accept(acceptor);

    boost::system::error_code ec;
    const size_t nOpen = setConnections.size();
    if (nOpen >= limits.nMaxConnections ||
        (nOpen + limits.nLoopbackReserve >= limits.nMaxConnections && !IsLoopbackAddress(conn->peer.address()))) {
        conn->socket.close(ec);
        return;
    }
    // A reply may leave in several writes; with Nagle's rule the last short piece would
    // wait for the client's delayed acknowledgement.
    conn->socket.set_option(tcp::no_delay(true), ec);
    setConnections.insert(conn);
    nConnections = setConnections.size();
    if (!handler.Allowed(conn->peer.address()))
        conn->Refuse(handler.ReplyForbidden());
    else
        conn->Start();
}

void CHTTPServer::Remove(const std::shared_ptr<CHTTPConnection>& conn)
{
    setConnections.erase(conn);
    nConnections = setConnections.size();
    // The last reply of a stopping server is out.
    if (fFinishing && setConnections.empty())
        ioService.stop();
}

size_t CHTTPServer::Connections()
{
    return nConnections.load();
}

int CHTTPServer::Port() const
{
    boost::system::error_code ec;
    return vAcceptors.empty() ? 0 : vAcceptors[0]->local_endpoint(ec).port();
}

void CHTTPServer::Stop()
{
    if (!fStarted) {
        vAcceptors.clear();
        return;
    }
    fStarted = false;

    // Runs fn on the I/O thread and waits for it.
    const auto OnIOThread = [this](const std::function<void()>& fn) {
        std::promise<void> done;
        asio::post(ioService, [&]() {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    };

    // No new connection or request; the connections that wait for their client end.
    OnIOThread([this]() {
        fStopping = true;
        boost::system::error_code ec;
        for (const auto& acceptor : vAcceptors)
            acceptor->close(ec);
        const std::set<std::shared_ptr<CHTTPConnection>> setCopy = setConnections;
        for (const auto& conn : setCopy)
            conn->Stop(CHTTPConnection::StopLevel::WAITING);
    });

    // The commands being run finish and hand their replies to the I/O thread; the
    // requests no worker has taken are dropped with the service.
    workerWork.reset();
    workerService.stop();
    workers.join_all();

    // The replies go out within a second; then everything ends.
    asio::steady_timer last(ioService);
    OnIOThread([this, &last]() {
        fFinishing = true;
        const std::set<std::shared_ptr<CHTTPConnection>> setCopy = setConnections;
        for (const auto& conn : setCopy)
            conn->Stop(CHTTPConnection::StopLevel::UNANSWERED);
        if (setConnections.empty()) {
            ioService.stop();
            return;
        }
        last.expires_after(std::chrono::seconds(1));
        last.async_wait([this](const boost::system::error_code& error) {
            if (error)
                return;
            const std::set<std::shared_ptr<CHTTPConnection>> setLeft = setConnections;
            for (const auto& conn : setLeft)
                conn->Stop(CHTTPConnection::StopLevel::ALL);
            ioService.stop();
        });
    });
    ioThread->join();
    ioThread.reset();
    ioWork.reset();
    setConnections.clear();
    vAcceptors.clear();
}
