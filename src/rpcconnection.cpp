#include "rpcconnection.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>

namespace asio = boost::asio;

CRPCStopSignal::CRPCStopSignal() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CRPCStopSignal::~CRPCStopSignal()
{
    if (fd >= 0)
        ::close(fd);
}

void CRPCStopSignal::Fire()
{
    fFired.store(true, std::memory_order_release);
    if (fd >= 0) {
        // Never read back: the descriptor stays readable, so every later wait wakes too.
        const uint64_t nOne = 1;
        while (::write(fd, &nOne, sizeof(nOne)) < 0 && errno == EINTR) {}
    }
}

bool CRPCSocket::Prepare(bool fRead, boost::system::error_code& ec)
{
    if (fRead && stop && stop->Fired()) {
        ec = asio::error::operation_aborted;
        return false;
    }
    if (!fNonBlocking) {
        sock.non_blocking(true, ec);
        if (ec)
            return false;
        fNonBlocking = true;
    }
    return true;
}

bool CRPCSocket::Wait(bool fRead, boost::system::error_code& ec)
{
    pollfd fds[2];
    fds[0].fd = sock.native_handle();
    fds[0].events = fRead ? POLLIN : POLLOUT;
    fds[0].revents = 0;
    nfds_t nfds = 1;
    if (stop && stop->Descriptor() >= 0) {
        fds[1].fd = stop->Descriptor();
        fds[1].events = POLLIN;
        fds[1].revents = 0;
        nfds = 2;
    }
    // A wait interrupted by a signal starts over with the whole time-out: silence is
    // measured from the last byte, so this only ever waits longer, never shorter.
    int nReady;
    do {
        nReady = poll(fds, nfds, nTimeoutMs);
    } while (nReady < 0 && errno == EINTR);

    if (nReady < 0) {
        ec = boost::system::error_code(errno, boost::system::system_category());
        return false;
    }
    if (nReady == 0) {
        ec = asio::error::timed_out;
        return false;
    }
    if ((nfds == 2 && fds[1].revents != 0) || (stop && stop->Fired())) {
        ec = asio::error::operation_aborted;
        return false;
    }
    // Readable, writable, or an error or hang-up that the next call reports.
    return true;
}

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
    asio::ip::tcp::resolver resolver(stream.get_executor());
    const asio::ip::tcp::resolver::results_type endpoints =
        resolver.resolve(strServer, strPort, asio::ip::tcp::resolver::address_configured);
    for (const auto& entry : endpoints) {
        boost::system::error_code ec;
        stream.lowest_layer().close(ec);
        stream.lowest_layer().connect(entry.endpoint(), ec);
        if (!ec)
            return true;
    }
    return false;
}

std::string AcceptedConnectionImpl::peer_address_to_string() const
{
    return peer.address().to_string();
}

void AcceptedConnectionImpl::close()
{
    try {
        _stream.close();
    } catch (const std::exception&) {
        // The peer is gone; there is nothing left to flush to.
    }
}
