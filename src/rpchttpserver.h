// The RPC server: listens on the RPC port (loopback only unless -rpcallowip is given),
// optionally under TLS, refuses peers the address filter does not allow, checks the
// Basic credentials, and answers single JSON-RPC requests and batches through
// tableRPC, keeping a connection open while the client asks for keep-alive. Its
// connections are read and written on one I/O thread; its worker threads run the
// requests and the named one-shot timers that commands set.
//
// Start-up calls StartRPCThreads once the network runs; shutdown calls StopRPCThreads
// first. Start and stop run on one thread (the program's entry); everything else here
// may be called from any thread while the server runs.
#ifndef QUARNEL_RPCHTTPSERVER_H
#define QUARNEL_RPCHTTPSERVER_H

#include "json.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>

// Declared only, to keep Boost.Asio out of the files that start, stop or set timers.
namespace boost {
namespace asio {
namespace ip {
class address;
} // namespace ip
} // namespace asio
} // namespace boost

// Starts the server from the options (-rpcuser, -rpcpassword, -rpcport, -rpcallowip,
// -rpcthreads, -rpcssl and its files and ciphers). A missing or weak password on a
// network that requires one, a TLS certificate or key file that exists but does not
// load, or no port to listen on, is shown as an error message box and requests
// shutdown. Returns whether the server runs. Must not be called while the server runs.
//
// Connections are read on an I/O thread of the server's own; the -rpcthreads workers
// only run complete requests whose credentials were checked from their head before the
// body was read. A worker that takes a request of a client that has closed its
// connection meanwhile runs it only if it changes nothing.
bool StartRPCThreads();
// Stops the server: drops the named timers, stops accepting, ends the connections that
// wait for their client (also those idling between keep-alive requests), lets the
// commands being run finish and their replies go out, drops the requests no worker
// has taken, and joins every thread. Does nothing when the server is not running.
void StopRPCThreads();

// Runs func once on a worker thread, outside the command dispatcher's locks, nSeconds
// from now; a later call with the same name replaces a pending one. Ignored while the
// server is not running, so a command that races with stop never leaves a timer behind.
// Any 64-bit delay is taken: a negative one runs at once, and one beyond
// MAX_RPC_TIMER_SECONDS waits that long (the clock cannot count further).
static const int64_t MAX_RPC_TIMER_SECONDS = 100LL * 365 * 24 * 60 * 60;
void RPCRunLater(const std::string& name, std::function<void()> func, int64_t nSeconds);

// Whether a peer may use the server: loopback always, others when their address text
// matches a -rpcallowip mask. IPv4-mapped and IPv4-compatible IPv6 addresses are
// judged as the IPv4 address they carry.
bool ClientAllowed(const boost::asio::ip::address& address);
// Whether the headers (names lower-cased) carry the configured Basic credentials. The
// comparison's time depends on the lengths only.
bool HTTPAuthorized(const std::map<std::string, std::string>& mapHeaders);
// Writes one error reply (HTTP 400 for -32600, 404 for -32601, 500 otherwise, without
// keep-alive) and flushes.
void ErrorReply(std::ostream& stream, const json::Object& objError, const json::Value& id);

// A batch may hold at most this many requests; a longer one is answered with the
// error -32600 "Batch too large: at most 1000 requests" and none of it runs.
static const size_t MAX_RPC_BATCH_SIZE = 1000;

// A request body is refused with the error -32700 "Request too large to decode" when
// its JSON value would hold more than this many bytes of memory per byte of its text
// (and more than MIN_RPC_DECODE_BYTES in all): only texts of many tiny values come near
// it, and it keeps the memory of reading any request within 16 times its size.
static const size_t MAX_RPC_DECODE_BYTES_PER_BYTE = 12;
static const size_t MIN_RPC_DECODE_BYTES = 1 << 20;

// Time limits, in milliseconds, read when the server starts (tests shorten them):
// silence before the first byte of a request (also between keep-alive requests); from
// a request's first byte (or a TLS connection's acceptance) to the end of its head;
// from the end of the head to the end of the body. None is reset by further bytes.
static const int DEFAULT_RPC_IDLE_TIMEOUT_MS = 30000;
static const int DEFAULT_RPC_HEAD_TIMEOUT_MS = 30000;
static const int DEFAULT_RPC_BODY_TIMEOUT_MS = 120000;
extern std::atomic<int> nRPCIdleTimeoutMs;
extern std::atomic<int> nRPCHeadTimeoutMs;
extern std::atomic<int> nRPCBodyTimeoutMs;

// At most this many connections are open at once, of which the last
// RPC_LOOPBACK_RESERVE only to clients on loopback; one beyond is closed at once.
// Read when the server starts (tests lower it).
static const int DEFAULT_RPC_MAX_CONNECTIONS = 400;
static const int RPC_LOOPBACK_RESERVE = 64;
extern std::atomic<int> nRPCMaxConnections;

// Open connections of the running server (0 when stopped).
size_t RPCConnectionCount();

#endif // QUARNEL_RPCHTTPSERVER_H
