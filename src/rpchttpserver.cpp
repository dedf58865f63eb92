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
#include <memory>
#include <set>

#include <boost/asio/deadline_timer.hpp>
#include <boost/filesystem.hpp>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

using namespace json;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

std::atomic<int> nRPCIdleTimeoutMs{DEFAULT_RPC_IDLE_TIMEOUT_MS};
std::atomic<int> nRPCHeadTimeoutMs{DEFAULT_RPC_HEAD_TIMEOUT_MS};
std::atomic<int> nRPCBodyTimeoutMs{DEFAULT_RPC_BODY_TIMEOUT_MS};
std::atomic<int> nRPCMaxConnections{DEFAULT_RPC_MAX_CONNECTIONS};

namespace {

// Set by start before any thread of the server exists and cleared by stop after they
// have all ended; the server's threads only read them.
std::string strRPCUserColonPass;
bool fRPCPasswordShort = true; // the configured password has fewer than 20 characters
std::unique_ptr<ssl::context> rpc_ssl_context;
std::unique_ptr<CHTTPServer> rpc_server;
bool fRPCServerExists = false;

// Leaf lock: RPCRunLater runs under the dispatcher's locks, stop under none.
CCriticalSection cs_rpcTimers;
bool fRPCTimersOpen = false; // guarded by cs_rpcTimers; true while timers may be set
std::map<std::string, std::shared_ptr<asio::deadline_timer>> deadlineTimers; // guarded by cs_rpcTimers

// Commands that change nothing. Any other command is not run for a client that has
// closed its connection by the time a worker takes its request: a client that gave up
// waiting and asks again must not, say, pay twice. These are answered all the same,
// since a client may close only its sending side and still read the reply.
const std::set<std::string> setReadOnlyCommands = {
    "help", "getbestblockhash", "getblockcount", "getconnectioncount", "getpeerinfo", "getaddednodeinfo",
    "getnettotals", "getdifficulty", "getinfo", "getnetworkinfo", "getrawmempool", "getblock", "getblockbynumber",
    "getblockhash", "getrawtransaction", "createrawtransaction", "decoderawtransaction", "decodescript",
    "getcheckpoint", "validateaddress", "validatepubkey", "verifymessage", "getmininginfo", "getstakinginfo",
    "getaccount", "getaddressesbyaccount", "getreceivedbyaddress", "getreceivedbyaccount", "listreceivedbyaddress",
    "listreceivedbyaccount", "getbalance", "gettransaction", "listtransactions", "listaddressgroupings",
    "listaccounts", "listsinceblock", "listunspent", "getsubsidy", "getstakesubsidy", "checkwallet",
};

// Whether a request (an element of a batch) changes nothing when it runs: a known
// read-only command, or no valid request at all.
bool ChangesNothing(const Value& req)
{
    if (req.type() != obj_type)
        return true;
    const Value& method = find_value(req.get_obj(), "method");
    return method.type() != str_type || setReadOnlyCommands.count(method.get_str()) > 0;
}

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

Object JSONRPCExecOne(Value&& req)
{
    JSONRequest jreq;
    try {
        jreq.parse(std::move(req));
        const Value result = tableRPC.execute(jreq.strMethod, jreq.params);
        return JSONRPCReplyObj(result, Value::null, jreq.id);
    } catch (const Object& objError) {
        return JSONRPCReplyObj(Value::null, objError, jreq.id);
    } catch (const std::exception& e) {
        return JSONRPCReplyObj(Value::null, JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
    }
}

// The batch's reply text, each element's reply written as soon as it is made and
// freed with its request: a batch of large results never holds them all at once.
std::string JSONRPCExecBatch(Array&& vReq)
{
    std::string strReply = "[";
    for (size_t i = 0; i < vReq.size(); i++) {
        if (i > 0)
            strReply += ',';
        write(Value(JSONRPCExecOne(std::move(vReq[i]))), strReply);
        vReq[i] = Value();
    }
    strReply += "]\n";
    return strReply;
}

std::string ErrorReplyText(const Object& objError, const Value& id)
{
    const int nStatus = HTTPStatusFromRPCError(find_value(objError, "code").get_int());
    return HTTPReply(nStatus, JSONRPCReply(Value::null, objError, id), false);
}

// The node's policy over the connection layer: the address filter, the credentials
// from the head, and the JSON-RPC requests.
class CRPCRequestHandler : public CHTTPHandler
{
public:
    bool Allowed(const asio::ip::address& address) override { return ClientAllowed(address); }

    std::string ReplyForbidden() override { return HTTPReply(HTTP_FORBIDDEN, "", false); }

    Verdict CheckHead(const CHTTPRequest& request) override
    {
        Verdict verdict;
        if (request.strURI != "/") {
            verdict.strReply = HTTPReply(HTTP_NOT_FOUND, "", false);
        } else if (request.mapHeaders.count("authorization") == 0) {
            verdict.strReply = HTTPReply(HTTP_UNAUTHORIZED, "", false);
        } else if (!HTTPAuthorized(request.mapHeaders)) {
            LogPrintf("ThreadRPCServer incorrect password attempt from %s\n", request.peer.to_string());
            verdict.strReply = HTTPReply(HTTP_UNAUTHORIZED, "", false);
            // Slows down guessing of short passwords; long ones cannot be guessed anyway.
            // The wait holds the connection only, no thread.
            if (fRPCPasswordShort)
                verdict.nDelayMs = 250;
        }
        return verdict;
    }

    void HandleRequest(CHTTPRequest& request, CHTTPReply& reply) override
    {
        JSONRequest jreq;
        try {
            Value valRequest;
            bool fTooLarge = false;
            // A body announced beyond the bound was not read: it fails as JSON.
            const size_t nMaxBytes = std::max(MIN_RPC_DECODE_BYTES, MAX_RPC_DECODE_BYTES_PER_BYTE * request.strBody.size());
            if (!read_string(request.strBody, valRequest, nMaxBytes, &fTooLarge))
                throw JSONRPCError(RPC_PARSE_ERROR, fTooLarge ? "Request too large to decode" : "Parse error");
            request.strBody = std::string();

            std::string strReply;
            if (valRequest.type() == obj_type) {
                jreq.parse(std::move(valRequest));
                if (!setReadOnlyCommands.count(jreq.strMethod) && request.ClientGone()) {
                    LogPrint("rpc", "ThreadRPCServer: %s not run, its client has gone\n", jreq.strMethod);
                    reply.fDrop = true;
                    return;
                }
                // The result is freed after its text is made: a large one takes a while.
                Value result = tableRPC.execute(jreq.strMethod, jreq.params);
                jreq.params = Array();
                strReply = JSONRPCReply(result, Value::null, jreq.id);
            } else if (valRequest.type() == array_type) {
                Array& vReq = valRequest.get_array();
                if (vReq.size() > MAX_RPC_BATCH_SIZE)
                    throw JSONRPCError(RPC_INVALID_REQUEST, strprintf("Batch too large: at most %u requests", MAX_RPC_BATCH_SIZE));
                if (!std::all_of(vReq.begin(), vReq.end(), ChangesNothing) && request.ClientGone()) {
                    LogPrint("rpc", "ThreadRPCServer: batch not run, its client has gone\n");
                    reply.fDrop = true;
                    return;
                }
                strReply = JSONRPCExecBatch(std::move(vReq));
            } else {
                throw JSONRPCError(RPC_PARSE_ERROR, "Top-level object parse error");
            }
            reply.strText = HTTPReplyHead(HTTP_OK, strReply.size(), request.fKeepAlive);
            reply.strText.reserve(reply.strText.size() + strReply.size());
            reply.strText += strReply;
        } catch (const Object& objError) {
            // An error reply always ends the connection, also when keep-alive was asked for.
            reply.strText = ErrorReplyText(objError, jreq.id);
            reply.fClose = true;
        } catch (const std::exception& e) {
            reply.strText = ErrorReplyText(JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
            reply.fClose = true;
        }
    }
};

CRPCRequestHandler rpcRequestHandler;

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

// A path from an option, taken under the network's data directory when relative.
boost::filesystem::path DataDirPath(const std::string& strArg, const std::string& strDefault)
{
    boost::filesystem::path path(GetArg(strArg, strDefault));
    if (!path.is_absolute())
        path = GetDataDir() / path;
    return path;
}

// The reason the TLS library gives for a failed load, without the step's name.
std::string TLSFailure(const boost::system::system_error& e)
{
    const std::string strReason = e.code().message();
    return strReason.empty() ? e.what() : strReason;
}

// Loads the certificate chain and private key named by the options. A file that is
// missing is only logged (handshakes then fail); one that exists and does not load is
// a message box naming it, and false.
bool LoadTLSFiles(ssl::context& context)
{
    const boost::filesystem::path pathCertFile = DataDirPath("-rpcsslcertificatechainfile", "server.cert");
    if (boost::filesystem::exists(pathCertFile)) {
        try {
            context.use_certificate_chain_file(pathCertFile.string());
        } catch (const boost::system::system_error& e) {
            uiInterface.ThreadSafeMessageBox(strprintf(_("The RPC server's TLS certificate chain file %s cannot be loaded: %s"),
                                                       pathCertFile.string(), TLSFailure(e)),
                                             "", CClientUIInterface::MSGBOX_ERROR);
            return false;
        }
    } else {
        LogPrintf("ThreadRPCServer ERROR: missing server certificate file %s\n", pathCertFile.string());
    }

    const boost::filesystem::path pathPKFile = DataDirPath("-rpcsslprivatekeyfile", "server.pem");
    if (boost::filesystem::exists(pathPKFile)) {
        try {
            context.use_private_key_file(pathPKFile.string(), ssl::context::pem);
        } catch (const boost::system::system_error& e) {
            uiInterface.ThreadSafeMessageBox(strprintf(_("The RPC server's TLS private key file %s cannot be loaded: %s"),
                                                       pathPKFile.string(), TLSFailure(e)),
                                             "", CClientUIInterface::MSGBOX_ERROR);
            return false;
        }
    } else {
        LogPrintf("ThreadRPCServer ERROR: missing server private key file %s\n", pathPKFile.string());
    }
    return true;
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
    stream << ErrorReplyText(objError, id) << std::flush;
}

size_t RPCConnectionCount()
{
    return rpc_server ? rpc_server->Connections() : 0;
}

bool StartRPCThreads()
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
        return false;
    }

    assert(!fRPCServerExists);
    fRPCServerExists = true;
    rpc_ssl_context = std::make_unique<ssl::context>(ssl::context::sslv23_server);

    const bool fUseSSL = GetBoolArg("-rpcssl", false);
    if (fUseSSL) {
        rpc_ssl_context->set_options(ssl::context::no_sslv2);
        if (!LoadTLSFiles(*rpc_ssl_context)) {
            StartShutdown();
            return false;
        }
        const std::string strCiphers = GetArg("-rpcsslciphers", "TLSv1.2+HIGH:TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!3DES:@STRENGTH");
        SSL_CTX_set_cipher_list(rpc_ssl_context->native_handle(), strCiphers.c_str());
    }

    CHTTPLimits limits;
    limits.nIdleMs = nRPCIdleTimeoutMs.load();
    limits.nHeadMs = nRPCHeadTimeoutMs.load();
    limits.nBodyMs = nRPCBodyTimeoutMs.load();
    limits.nWriteMs = nRPCIdleTimeoutMs.load();
    limits.nMaxConnections = static_cast<size_t>(std::max(1, nRPCMaxConnections.load()));
    limits.nLoopbackReserve = std::min<size_t>(RPC_LOOPBACK_RESERVE, limits.nMaxConnections - 1);
    rpc_server = std::make_unique<CHTTPServer>(rpcRequestHandler, fUseSSL ? rpc_ssl_context.get() : nullptr, limits);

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
        rpc_server->Listen(endpoint6, fLoopback, &v6_only_error);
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
            rpc_server->Listen(endpoint4, false, nullptr);
            fListening = true;
        } catch (const boost::system::system_error& e) {
            strErr = strprintf(_("An error occurred while setting up the RPC port %u for listening on IPv4: %s"),
                               nPort, e.what());
            // The command-line client connects to 127.0.0.1: a loopback server left on ::1
            // alone would be out of its reach, and whatever holds the IPv4 port (often a
            // second node on the same port) would get this node's commands instead.
            if (fLoopback)
                fListening = false;
        }
    }

    if (!fListening) {
        uiInterface.ThreadSafeMessageBox(strErr, "", CClientUIInterface::MSGBOX_ERROR);
        StartShutdown();
        return false;
    }

    {
        LOCK(cs_rpcTimers);
        fRPCTimersOpen = true;
    }
    // At least one worker, whatever -rpcthreads says: without one nothing is served.
    rpc_server->Start(static_cast<int>(std::min<int64_t>(std::max<int64_t>(GetArg("-rpcthreads", 4), 1), 1024)));
    return true;
}

void StopRPCThreads()
{
    if (!fRPCServerExists)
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

    if (rpc_server) {
        rpc_server->Stop();
        rpc_server.reset();
    }
    rpc_ssl_context.reset();
    fRPCServerExists = false;
}

void RPCRunLater(const std::string& name, std::function<void()> func, int64_t nSeconds)
{
    LOCK(cs_rpcTimers);
    if (!fRPCTimersOpen)
        return;
    std::shared_ptr<asio::deadline_timer>& timer = deadlineTimers[name];
    if (!timer)
        timer = std::make_shared<asio::deadline_timer>(rpc_server->WorkerService());
    // Setting the expiry cancels a wait still pending: its handler sees the abort and
    // does nothing, so only the latest function of a name runs.
    // The clock counts microseconds up to the year 9999: a delay from outside must not
    // overflow it.
    const int64_t nDelay = std::min(std::max<int64_t>(nSeconds, 0), MAX_RPC_TIMER_SECONDS);
    timer->expires_from_now(boost::posix_time::seconds(nDelay));
    timer->async_wait([func = std::move(func)](const boost::system::error_code& error) { RPCRunHandler(error, func); });
}
