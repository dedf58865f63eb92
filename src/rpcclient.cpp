/*
 * Turns command-line words into one JSON-RPC request and the reply into printed text and an exit
 * status. CommandLineRPC drives the run: it passes the words to RPCConvertValues, which consults
 * the constant table built at startup, and then hands the typed parameters to CallRPC, which opens
 * a connection of its own for the request. Conversion comes first, so a mistyped parameter fails
 * before anything is sent. Client failures travel up as exceptions to CommandLineRPC, while an
 * error reported by the server arrives as a normal reply with its "error" member set.
 */
#include "rpcclient.h"

#include "chainparams.h"
#include "rpcconnection.h"
#include "rpcprotocol.h"
#include "util.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include <boost/iostreams/stream.hpp>

using namespace json;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// A position without a row is sent as a JSON string. Without its row, "getblockhash 5" would send
// "5" in quotes, which the command's get_int does not take. A command that reads something other
// than a string therefore needs one row for each such position.
const CRPCConvertParam vRPCConvertParams[] = {
    {"stop", 0, RPCParamKind::ANY},
    {"getaddednodeinfo", 0, RPCParamKind::BOOL},
    {"sendtoaddress", 1, RPCParamKind::NUMBER},
    {"burn", 0, RPCParamKind::NUMBER},
    {"settxfee", 0, RPCParamKind::NUMBER},
    {"getreceivedbyaddress", 1, RPCParamKind::INT},
    {"getreceivedbyaccount", 1, RPCParamKind::INT},
    {"listreceivedbyaddress", 0, RPCParamKind::INT},
    {"listreceivedbyaddress", 1, RPCParamKind::BOOL},
    {"listreceivedbyaccount", 0, RPCParamKind::INT},
    {"listreceivedbyaccount", 1, RPCParamKind::BOOL},
    {"getbalance", 1, RPCParamKind::INT},
    {"getblock", 1, RPCParamKind::BOOL},
    {"getblockbynumber", 0, RPCParamKind::INT},
    {"getblockbynumber", 1, RPCParamKind::BOOL},
    {"getblockhash", 0, RPCParamKind::INT},
    {"move", 2, RPCParamKind::NUMBER},
    {"move", 3, RPCParamKind::INT},
    {"sendfrom", 2, RPCParamKind::NUMBER},
    {"sendfrom", 3, RPCParamKind::INT},
    {"listtransactions", 1, RPCParamKind::INT},
    {"listtransactions", 2, RPCParamKind::INT},
    {"listaccounts", 0, RPCParamKind::INT},
    {"walletpassphrase", 1, RPCParamKind::INT},
    {"walletpassphrase", 2, RPCParamKind::BOOL},
    {"getblocktemplate", 0, RPCParamKind::OBJECT},
    {"listsinceblock", 1, RPCParamKind::INT},
    {"sendalert", 2, RPCParamKind::INT},
    {"sendalert", 3, RPCParamKind::INT},
    {"sendalert", 4, RPCParamKind::INT},
    {"sendalert", 5, RPCParamKind::INT},
    {"sendalert", 6, RPCParamKind::INT},
    {"sendmany", 1, RPCParamKind::OBJECT},
    {"sendmany", 2, RPCParamKind::INT},
    {"reservebalance", 0, RPCParamKind::BOOL},
    {"reservebalance", 1, RPCParamKind::NUMBER},
    {"addmultisigaddress", 0, RPCParamKind::INT},
    {"addmultisigaddress", 1, RPCParamKind::ARRAY},
    {"listunspent", 0, RPCParamKind::INT},
    {"listunspent", 1, RPCParamKind::INT},
    {"listunspent", 2, RPCParamKind::ARRAY},
    {"getrawtransaction", 1, RPCParamKind::INT},
    {"createrawtransaction", 0, RPCParamKind::ARRAY},
    {"createrawtransaction", 1, RPCParamKind::OBJECT},
    {"signrawtransaction", 1, RPCParamKind::ARRAY},
    {"signrawtransaction", 2, RPCParamKind::ARRAY},
    {"keypoolrefill", 0, RPCParamKind::INT},
    {"importprivkey", 2, RPCParamKind::BOOL},
    {"checkkernel", 0, RPCParamKind::ARRAY},
    {"checkkernel", 1, RPCParamKind::BOOL},
    {"submitblock", 1, RPCParamKind::OBJECT},
};
// Counted here because the header declares the array without a size, so sizeof cannot work on it
// elsewhere.
const size_t nRPCConvertParams = sizeof(vRPCConvertParams) / sizeof(vRPCConvertParams[0]);

// Assignment through operator[] means that if a method and position were listed twice, the later
// row would win.
CRPCConvertTable::CRPCConvertTable()
{
    for (size_t i = 0; i < nRPCConvertParams; i++)
        members[{vRPCConvertParams[i].methodName, vRPCConvertParams[i].paramIdx}] = vRPCConvertParams[i].kind;
}

// Must stay below the array and its count, which its constructor reads.
const CRPCConvertTable rpcCvtTable;

namespace {

// NUMBER takes both numeric types because 5 is read as an integer and 5.0 as a real; INT therefore
// refuses 5.0, and BOOL refuses 1.
bool IsKind(const Value& value, RPCParamKind kind)
{
    switch (kind) {
    case RPCParamKind::ANY: return true;
    case RPCParamKind::INT: return value.type() == int_type;
    case RPCParamKind::NUMBER: return value.type() == int_type || value.type() == real_type;
    case RPCParamKind::BOOL: return value.type() == bool_type;
    case RPCParamKind::ARRAY: return value.type() == array_type;
    case RPCParamKind::OBJECT: return value.type() == obj_type;
    }
    return false;
}

const char* KindName(RPCParamKind kind)
{
    switch (kind) {
    case RPCParamKind::ANY: return "a JSON value";
    case RPCParamKind::INT: return "an integer";
    case RPCParamKind::NUMBER: return "a number";
    case RPCParamKind::BOOL: return "true or false";
    case RPCParamKind::ARRAY: return "an array";
    case RPCParamKind::OBJECT: return "an object";
    }
    return "";
}

} // namespace

// For getblock, position 0 has no row and stays a string, while position 1 turns the word true
// into a JSON boolean. "getblockhash 1.5" fails with "parameter 1 of getblockhash must be an
// integer".
Array RPCConvertValues(const std::string& strMethod, const std::vector<std::string>& strParams)
{
    Array params;
    params.reserve(strParams.size());
    for (size_t idx = 0; idx < strParams.size(); idx++) {
        const std::string& strVal = strParams[idx];
        // Left unset on purpose of the lookup: convert fills it only on a hit, and a miss
        // continues before it is read.
        RPCParamKind kind;
        if (!rpcCvtTable.convert(strMethod, static_cast<int>(idx), &kind)) {
            params.push_back(strVal);
            continue;
        }
        // The whole word is one value: "1,5" (a decimal comma) or "5abc" is no number
        // cut short, but a mistake.
        Value jVal;
        if (!read_whole_string(strVal, jVal))
            throw std::runtime_error(std::string("Error parsing JSON:") + strVal);
        if (!jVal.is_null() && !IsKind(jVal, kind))
            throw std::runtime_error(strprintf("Error parsing JSON:%s (parameter %u of %s must be %s)", strVal, idx + 1,
                                               strMethod, KindName(kind)));
        params.push_back(std::move(jVal));
    }
    return params;
}

// Either credential alone is enough to go on; only when both are empty is the call refused. After
// connecting, the request is written once and never repeated.
Object CallRPC(const std::string& strMethod, const Array& params)
{
    const std::string strUser = GetArg("-rpcuser", "");
    const std::string strPassword = GetArg("-rpcpassword", "");
    if (strUser.empty() && strPassword.empty())
        throw std::runtime_error(strprintf(
            _("You must set rpcpassword=<password> in the configuration file:\n%s\n"
              "If the file does not exist, create it with owner-readable-only file permissions."),
            GetConfigFile().string()));

    const bool fUseSSL = GetBoolArg("-rpcssl", false);
    asio::io_context io_service;
    // No certificate, authority or verification: the handshake takes whatever the
    // server presents.
    ssl::context context(ssl::context::sslv23);
    context.set_options(ssl::context::no_sslv2);
    CRPCSSLStream sslStream(io_service, context);
    // Built on the objects declared above it, so it has to come after them and is destroyed before
    // them.
    boost::iostreams::stream<SSLIOStreamDevice> stream(SSLIOStreamDevice(sslStream, fUseSSL));

    const bool fWait = GetBoolArg("-rpcwait", false);
    const std::string strHost = GetArg("-rpcconnect", "127.0.0.1");
    const std::string strPort = GetArg("-rpcport", itostr(Params().DefaultRPCPort()));
    while (!stream->connect(strHost, strPort)) {
        if (!fWait)
            throw std::runtime_error("couldn't connect to server");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }

    std::map<std::string, std::string> mapRequestHeaders;
    mapRequestHeaders["Authorization"] = "Basic " + EncodeBase64(strUser + ":" + strPassword);

    const std::string strRequest = JSONRPCRequest(strMethod, params, 1);
    // The handshake, due before the first write, is done here rather than inside the
    // write, where the stream would swallow its failure into a bad state: the reason
    // is the client's to report.
    stream->handshake(ssl::stream_base::client);
    // The stream is buffered; without the flush the request could stay in memory while the read
    // below waits for an answer.
    stream << HTTPPost(strRequest, mapRequestHeaders) << std::flush;

    int nProto = 0;
    // The status line comes first on the wire, and the protocol number read from it is needed to
    // read the rest of the message.
    const int nStatus = ReadHTTPStatus(stream, nProto);
    std::map<std::string, std::string> mapHeaders;
    std::string strReply;
    ReadHTTPMessage(stream, mapHeaders, strReply, nProto);

    // Tested ahead of the general status check, which would also catch 401 but with a less helpful
    // text. The empty-body test comes last, so a bare error status is still reported by its
    // number.
    if (nStatus == HTTP_UNAUTHORIZED)
        throw std::runtime_error("incorrect rpcuser or rpcpassword (authorization failed)");
    // The server sends JSON-RPC errors with 400, 404 and 500.
    if (nStatus > HTTP_BAD_REQUEST && nStatus != HTTP_NOT_FOUND && nStatus != HTTP_INTERNAL_SERVER_ERROR)
        throw std::runtime_error(strprintf("server returned HTTP error %d", nStatus));
    if (strReply.empty())
        throw std::runtime_error("no response from server");

    Value valReply;
    if (!read_string(strReply, valReply))
        throw std::runtime_error("couldn't parse reply from server");
    // A reference into valReply, which ends with this function; returning by value copies the
    // object out in time.
    const Object& reply = valReply.get_obj();
    if (reply.empty())
        throw std::runtime_error("expected reply to have result, error and id properties");
    return reply;
}

int CommandLineRPC(int argc, char* argv[])
{
    std::string strPrint;
    int nRet = 0;
    try {
        // Only the leading options; a word beginning with "-" after the method is a parameter.
        while (argc > 1 && argv[1][0] == '-') {
            // Moving argv along with argc keeps the next word at argv[1]: "prog -rpcwait
            // getblockcount" goes from argc 3 to 2, with the method in argv[1].
            argc--;
            argv++;
        }
        if (argc < 2)
            throw std::runtime_error("too few parameters");

        const std::string strMethod = argv[1];
        // With no parameters argc is 2, both ends are the same address and the vector is empty.
        const std::vector<std::string> strParams(&argv[2], &argv[argc]);
        const Array params = RPCConvertValues(strMethod, strParams);

        const Object reply = CallRPC(strMethod, params);
        const Value& result = find_value(reply, "result");
        const Value& error = find_value(reply, "error");

        if (!error.is_null()) {
            strPrint = "error: " + write_string(error, false);
            // An error that is no object, or has no integer code, throws here and ends as a client
            // failure with 87. Otherwise a code of -5 becomes exit status 5.
            const int code = find_value(error.get_obj(), "code").get_int();
            // The absolute value of the most negative code does not fit an int.
            nRet = code == INT_MIN ? INT_MAX : (code < 0 ? -code : code);
        } else if (result.is_null()) {
            strPrint = "";
        } else if (result.type() == str_type) {
            strPrint = result.get_str();
        } else {
            strPrint = write_string(result, true);
        }
    } catch (const std::exception& e) {
        // Replaces whatever text was already prepared, so only the failure is printed.
        strPrint = std::string("error: ") + e.what();
        nRet = 87;
    } catch (...) {
        PrintException(nullptr, "CommandLineRPC()");
    }

    if (!strPrint.empty()) {
        FILE* out = nRet == 0 ? stdout : stderr;
        // Written by length, not as a format string, so percent signs and zero bytes in a result
        // come out unchanged.
        fwrite(strPrint.data(), 1, strPrint.size(), out);
        fputc('\n', out);
        fflush(out);
    }
    return nRet;
}
