#include "rpchttpserver.h"

#include "base58.h"
#include "chainparams.h"
#include "random.h"
#include "rpcconnection.h"
#include "rpcprotocol.h"
#include "rpcserver.h"
#include "sync.h"
#include "ui_interface.h"
#include "util.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

using namespace json;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

std::atomic<int> nRPCIdleTimeoutMs{DEFAULT_RPC_IDLE_TIMEOUT_MS};

namespace {

// Set by start before any worker exists and cleared by stop after they have all ended;
// the workers only read them.
std::string strRPCUserColonPass;
bool fRPCPasswordShort = true; // the configured password has fewer than 20 characters
std::unique_ptr<asio::io_context> rpc_io_service;
std::unique_ptr<ssl::context> rpc_ssl_context;
std::unique_ptr<boost::thread_group> rpc_worker_group;
std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> rpc_work;
std::shared_ptr<CRPCStopSignal> rpc_stop;

// Leaf lock: RPCRunLater runs under the dispatcher's locks, stop under none.
CCriticalSection cs_rpcTimers;
bool fRPCTimersOpen = false; // guarded by cs_rpcTimers; true while timers may be set
std::map<std::string, std::shared_ptr<asio::deadline_timer>> deadlineTimers; // guarded by cs_rpcTimers

// The time taken depends on the lengths only, never on where the texts differ.
bool TimingResistantEqual(const std::string& a, const std::string& b)
{
    if (b.empty())
        return a.empty();
    size_t accumulator = a.size() ^ b.size();
    for (size_t i = 0; i < a.size(); i++)
        accumulator |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i % b.size()]);
    return accumulator == 0;
}

Object JSONRPCExecOne(const Value& req)
{
    JSONRequest jreq;
    try {
        jreq.parse(req);
        const Value result = tableRPC.execute(jreq.strMethod, jreq.params);
        return JSONRPCReplyObj(result, Value::null, jreq.id);
    } catch (const Object& objError) {
        return JSONRPCReplyObj(Value::null, objError, jreq.id);
    } catch (const std::exception& e) {
        return JSONRPCReplyObj(Value::null, JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
    }
}

std::string JSONRPCExecBatch(const Array& vReq)
{
    Array ret;
    ret.reserve(vReq.size());
    for (const Value& req : vReq)
        ret.push_back(JSONRPCExecOne(req));
    return write_string(Value(std::move(ret))) + "\n";
}

// Serves every request of one connection until it ends. An error reply, a request that
// does not ask for keep-alive, a failed write and anything unreadable end it.
void ServiceConnection(AcceptedConnection* conn)
{
    std::iostream& stream = conn->stream();
    while (true) {
        int nProto = 0;
        std::map<std::string, std::string> mapHeaders;
        std::string strRequest, strMethod, strURI;

        // Unreadable, cut off, beyond the bounds, silent or stopped: no reply.
        if (!ReadHTTPRequest(stream, nProto, strMethod, strURI, mapHeaders, strRequest))
            break;

        if (strURI != "/") {
            stream << HTTPReply(HTTP_NOT_FOUND, "", false) << std::flush;
            break;
        }
        if (mapHeaders.count("authorization") == 0) {
            stream << HTTPReply(HTTP_UNAUTHORIZED, "", false) << std::flush;
            break;
        }
        if (!HTTPAuthorized(mapHeaders)) {
            LogPrintf("ThreadRPCServer incorrect password attempt from %s\n", conn->peer_address_to_string());
            // Slows down guessing of short passwords; long ones cannot be guessed anyway.
            if (fRPCPasswordShort)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            stream << HTTPReply(HTTP_UNAUTHORIZED, "", false) << std::flush;
            break;
        }

        const bool fKeepAlive = mapHeaders["connection"] != "close";

        JSONRequest jreq;
        try {
            Value valRequest;
            if (!read_string(strRequest, valRequest))
                throw JSONRPCError(RPC_PARSE_ERROR, "Parse error");

            // The result is freed after the reply has left: a large one takes a while.
            Value result;
            std::string strReply;
            if (valRequest.type() == obj_type) {
                jreq.parse(valRequest);
                result = tableRPC.execute(jreq.strMethod, jreq.params);
                strReply = JSONRPCReply(result, Value::null, jreq.id);
            } else if (valRequest.type() == array_type) {
                strReply = JSONRPCExecBatch(valRequest.get_array());
            } else {
                throw JSONRPCError(RPC_PARSE_ERROR, "Top-level object parse error");
            }
            stream << HTTPReplyHead(HTTP_OK, strReply.size(), fKeepAlive) << strReply << std::flush;
        } catch (const Object& objError) {
            ErrorReply(stream, objError, jreq.id);
            break;
        } catch (const std::exception& e) {
            ErrorReply(stream, JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
            break;
        }
        if (!fKeepAlive || !stream.good())
            break;
    }
}

void RPCListen(std::shared_ptr<tcp::acceptor> acceptor, ssl::context& context, bool fUseSSL);

void RPCAcceptHandler(std::shared_ptr<tcp::acceptor> acceptor, ssl::context& context, bool fUseSSL,
                      std::shared_ptr<AcceptedConnectionImpl> conn, const boost::system::error_code& error)
{
    // Keep accepting while this connection is served.
    if (error != asio::error::operation_aborted && acceptor->is_open())
        RPCListen(acceptor, context, fUseSSL);

    if (error)
        return;

    // A reply leaves in several writes (head, then the body a buffer at a time); with
    // Nagle's rule the last short piece would wait for the client's delayed
    // acknowledgement, up to 40 ms per reply.
    boost::system::error_code ecNoDelay;
    conn->sslStream.lowest_layer().set_option(tcp::no_delay(true), ecNoDelay);

    try {
        if (!ClientAllowed(conn->peer.address())) {
            // Under TLS nothing is written: the handshake would have to come first.
            if (!fUseSSL)
                conn->stream() << HTTPReply(HTTP_FORBIDDEN, "", false) << std::flush;
            return;
        }
        ServiceConnection(conn.get());
        conn->close();
    } catch (const std::exception& e) {
        // Only a connection is lost; the server goes on.
        LogPrintf("ThreadRPCServer: connection from %s ended: %s\n", conn->peer_address_to_string(), e.what());
    }
}

void RPCListen(std::shared_ptr<tcp::acceptor> acceptor, ssl::context& context, bool fUseSSL)
{
    asio::io_context& io = static_cast<asio::io_context&>(acceptor->get_executor().context());
    auto conn = std::make_shared<AcceptedConnectionImpl>(io, context, fUseSSL);
    conn->sslStream.next_layer().SetLimits(nRPCIdleTimeoutMs.load(), rpc_stop);
    acceptor->async_accept(conn->sslStream.lowest_layer(), conn->peer,
                           [acceptor, &context, fUseSSL, conn](const boost::system::error_code& error) {
                               RPCAcceptHandler(acceptor, context, fUseSSL, conn, error);
                           });
}

// Opens, binds and listens on the endpoint and starts accepting; throws
// boost::system::system_error on failure. pv6OnlyError: for IPv6, set the IPv6-only
// option to fV6Only and report its failure there instead of throwing.
void ListenOn(const tcp::endpoint& endpoint, bool fUseSSL, bool fV6Only, boost::system::error_code* pv6OnlyError)
{
    auto acceptor = std::make_shared<tcp::acceptor>(*rpc_io_service);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (pv6OnlyError)
        acceptor->set_option(asio::ip::v6_only(fV6Only), *pv6OnlyError);
    acceptor->bind(endpoint);
    acceptor->listen(128);
    RPCListen(acceptor, *rpc_ssl_context, fUseSSL);
}

void RPCRunHandler(const boost::system::error_code& error, const std::function<void()>& func)
{
    if (error)
        return;
    try {
        func();
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "RPCRunHandler");
    }
}

void RPCWorker(asio::io_context* io)
{
    while (true) {
        try {
            io->run();
            return;
        } catch (const std::exception& e) {
            PrintExceptionContinue(&e, "RPCWorker");
        }
    }
}

// A path from an option, taken under the network's data directory when relative.
boost::filesystem::path DataDirPath(const std::string& strArg, const std::string& strDefault)
{
    boost::filesystem::path path(GetArg(strArg, strDefault));
    if (!path.is_absolute())
        path = GetDataDir() / path;
    return path;
}

} // namespace

// Test hook (test/reset_hooks.h).
void SetRPCCredentialsForTests(const std::string& strUserColonPass)
{
    strRPCUserColonPass = strUserColonPass;
}

bool ClientAllowed(const asio::ip::address& address)
{
    if (address.is_v6()) {
        const asio::ip::address_v6 v6 = address.to_v6();
        if (v6.is_v4_mapped())
            return ClientAllowed(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
        // IPv4-compatible: ::a.b.c.d, but not :: or ::1.
        const asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
        bool fLeadingZeros = true;
        for (int i = 0; i < 12; i++)
            fLeadingZeros = fLeadingZeros && bytes[i] == 0;
        const bool fLowBytesOnly = bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] <= 1;
        if (fLeadingZeros && !fLowBytesOnly)
            return ClientAllowed(asio::ip::address_v4({bytes[12], bytes[13], bytes[14], bytes[15]}));
    }

    if (address == asio::ip::address_v4::loopback() || address == asio::ip::address_v6::loopback() ||
        (address.is_v4() && (address.to_v4().to_uint() & 0xff000000) == 0x7f000000))
        return true;

    const std::string strAddress = address.to_string();
    const auto it = mapMultiArgs.find("-rpcallowip");
    if (it != mapMultiArgs.end()) {
        for (const std::string& strAllow : it->second)
            if (WildcardMatch(strAddress, strAllow))
                return true;
    }
    return false;
}

bool HTTPAuthorized(const std::map<std::string, std::string>& mapHeaders)
{
    const auto it = mapHeaders.find("authorization");
    const std::string strAuth = it == mapHeaders.end() ? "" : it->second;
    if (strAuth.compare(0, 6, "Basic ") != 0)
        return false;
    const std::string strUserPass = DecodeBase64(TrimWhiteSpace(strAuth.substr(6)));
    return TimingResistantEqual(strUserPass, strRPCUserColonPass);
}

void ErrorReply(std::ostream& stream, const Object& objError, const Value& id)
{
    const int nStatus = HTTPStatusFromRPCError(find_value(objError, "code").get_int());
    stream << HTTPReply(nStatus, JSONRPCReply(Value::null, objError, id), false) << std::flush;
}

void StartRPCThreads()
{
    const std::string strUser = GetArg("-rpcuser", "");
    const std::string strPassword = GetArg("-rpcpassword", "");
    strRPCUserColonPass = strUser + ":" + strPassword;
    fRPCPasswordShort = strPassword.size() < 20;

    if ((strPassword.empty() || strPassword == strUser) && Params().RequireRPCPassword()) {
        unsigned char rand_pwd[32];
        GetRandBytes(rand_pwd, sizeof(rand_pwd));
        const std::string strOffered = EncodeBase58(&rand_pwd[0], &rand_pwd[0] + sizeof(rand_pwd));
        OPENSSL_cleanse(rand_pwd, sizeof(rand_pwd));

        std::string strWhatAmI = "To use quarneld";
        if (mapArgs.count("-server"))
            strWhatAmI = strprintf(_("To use the %s option"), "\"-server\"");
        else if (mapArgs.count("-daemon"))
            strWhatAmI = strprintf(_("To use the %s option"), "\"-daemon\"");
        uiInterface.ThreadSafeMessageBox(
            strprintf(_("%s, you must set a rpcpassword in the configuration file:\n"
                        "%s\n"
                        "It is recommended you use the following random password:\n"
                        "rpcuser=quarnelrpc\n"
                        "rpcpassword=%s\n"
                        "(you do not need to remember this password)\n"
                        "The username and password MUST NOT be the same.\n"
                        "If the file does not exist, create it with owner-readable-only file permissions.\n"
                        "It is also recommended to set alertnotify so you are notified of problems;\n") +
                          "for example: alertnotify=echo %%s | mail -s \"Quarnel Alert\" admin@example.com\n",
                      strWhatAmI, GetConfigFile().string(), strOffered),
            "", CClientUIInterface::MSGBOX_ERROR);
        StartShutdown();
        return;
    }

    assert(!rpc_io_service);
    rpc_io_service = std::make_unique<asio::io_context>();
    rpc_ssl_context = std::make_unique<ssl::context>(ssl::context::sslv23_server);
    rpc_stop = std::make_shared<CRPCStopSignal>();

    const bool fUseSSL = GetBoolArg("-rpcssl", false);
    if (fUseSSL) {
        rpc_ssl_context->set_options(ssl::context::no_sslv2);

        const boost::filesystem::path pathCertFile = DataDirPath("-rpcsslcertificatechainfile", "server.cert");
        if (boost::filesystem::exists(pathCertFile))
            rpc_ssl_context->use_certificate_chain_file(pathCertFile.string());
        else
            LogPrintf("ThreadRPCServer ERROR: missing server certificate file %s\n", pathCertFile.string());

        const boost::filesystem::path pathPKFile = DataDirPath("-rpcsslprivatekeyfile", "server.pem");
        if (boost::filesystem::exists(pathPKFile))
            rpc_ssl_context->use_private_key_file(pathPKFile.string(), ssl::context::pem);
        else
            LogPrintf("ThreadRPCServer ERROR: missing server private key file %s\n", pathPKFile.string());

        const std::string strCiphers = GetArg("-rpcsslciphers", "TLSv1.2+HIGH:TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!3DES:@STRENGTH");
        SSL_CTX_set_cipher_list(rpc_ssl_context->native_handle(), strCiphers.c_str());
    }

    // Loopback only, unless some peer elsewhere is to be allowed.
    const bool fLoopback = !mapArgs.count("-rpcallowip");
    const unsigned short nPort = static_cast<unsigned short>(GetArg("-rpcport", Params().DefaultRPCPort()));
    bool fListening = false;
    std::string strErr;

    // IPv6 first: on all addresses it can take IPv4 as well.
    boost::system::error_code v6_only_error;
    const tcp::endpoint endpoint6(fLoopback ? asio::ip::address(asio::ip::address_v6::loopback())
                                            : asio::ip::address(asio::ip::address_v6::any()),
                                  nPort);
    try {
        ListenOn(endpoint6, fUseSSL, fLoopback, &v6_only_error);
        fListening = true;
    } catch (const boost::system::system_error& e) {
        strErr = strprintf(_("An error occurred while setting up the RPC port %u for listening on IPv6, falling back to IPv4: %s"),
                           nPort, e.what());
    }

    if (!fListening || fLoopback || v6_only_error) {
        const tcp::endpoint endpoint4(fLoopback ? asio::ip::address(asio::ip::address_v4::loopback())
                                                : asio::ip::address(asio::ip::address_v4::any()),
                                      nPort);
        try {
            ListenOn(endpoint4, fUseSSL, false, nullptr);
            fListening = true;
        } catch (const boost::system::system_error& e) {
            strErr = strprintf(_("An error occurred while setting up the RPC port %u for listening on IPv4: %s"),
                               nPort, e.what());
        }
    }

    if (!fListening) {
        uiInterface.ThreadSafeMessageBox(strErr, "", CClientUIInterface::MSGBOX_ERROR);
        StartShutdown();
        return;
    }

    {
        LOCK(cs_rpcTimers);
        fRPCTimersOpen = true;
    }
    rpc_work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(rpc_io_service->get_executor());
    rpc_worker_group = std::make_unique<boost::thread_group>();
    // At least one worker, whatever -rpcthreads says: without one nothing is served.
    for (int64_t i = 0; i == 0 || i < GetArg("-rpcthreads", 4); i++)
        rpc_worker_group->create_thread([io = rpc_io_service.get()]() { RPCWorker(io); });
}

void StopRPCThreads()
{
    if (!rpc_io_service)
        return;

    // Under the lock, so a command setting a timer right now either finishes first and
    // its timer is dropped here, or finds the timers closed and sets none.
    {
        LOCK(cs_rpcTimers);
        fRPCTimersOpen = false;
        for (auto& item : deadlineTimers) {
            boost::system::error_code ec;
            item.second->cancel(ec);
        }
        deadlineTimers.clear();
    }

    rpc_work.reset();
    rpc_io_service->stop();
    // Wakes the workers that wait on a client (also one idling between keep-alive
    // requests), so joining takes no longer than the commands being run.
    rpc_stop->Fire();
    if (rpc_worker_group) {
        rpc_worker_group->join_all();
        rpc_worker_group.reset();
    }

    // Destroying the service closes the listeners and drops their pending accepts.
    rpc_io_service.reset();
    rpc_ssl_context.reset();
    rpc_stop.reset();
}

void RPCRunLater(const std::string& name, std::function<void()> func, int64_t nSeconds)
{
    LOCK(cs_rpcTimers);
    if (!fRPCTimersOpen)
        return;
    std::shared_ptr<asio::deadline_timer>& timer = deadlineTimers[name];
    if (!timer)
        timer = std::make_shared<asio::deadline_timer>(*rpc_io_service);
    // Setting the expiry cancels a wait still pending: its handler sees the abort and
    // does nothing, so only the latest function of a name runs.
    // The clock counts microseconds up to the year 9999: a delay from outside must not
    // overflow it.
    const int64_t nDelay = std::min(std::max<int64_t>(nSeconds, 0), MAX_RPC_TIMER_SECONDS);
    timer->expires_from_now(boost::posix_time::seconds(nDelay));
    timer->async_wait([func = std::move(func)](const boost::system::error_code& error) { RPCRunHandler(error, func); });
}
