// The RPC server: listens on the RPC port (loopback only unless -rpcallowip is given),
// optionally under TLS, refuses peers the address filter does not allow, checks the
// Basic credentials, and answers single JSON-RPC requests and batches through
// tableRPC, keeping a connection open while the client asks for keep-alive. Its worker
// threads share one asynchronous I/O service, which also runs the named one-shot
// timers that commands set.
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
// network that requires one, or no port to listen on, is shown as an error message
// box and requests shutdown; a TLS certificate or key file that exists but does not
// load throws boost::system::system_error. Returns whether the server runs. Must not be
// called while the server runs.
bool StartRPCThreads();
// Stops the server: drops the named timers, ends the connections being served (also
// those idling between keep-alive requests), joins the workers and closes the
// listeners. Does nothing when the server is not running.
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

// A connection on which nothing could be read or written for this many milliseconds is
// closed, so a silent client cannot hold a worker. Read when a connection is accepted;
// tests shorten it.
static const int DEFAULT_RPC_IDLE_TIMEOUT_MS = 30000;
extern std::atomic<int> nRPCIdleTimeoutMs;

#endif // QUARNEL_RPCHTTPSERVER_H
